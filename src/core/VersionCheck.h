#pragma once
#include "core/LaunchConfig.h"

#include <QStringList>

#include <functional>

// Fetches the version file, fills the application's launch configuration and decides:
// the flag is set unless an update is due. `arguments` is the launcher's own argv. On a
// plain start (no arguments), `whileFetching` runs on this thread while the request is
// under way: work every following window needs, such as starting the web engine.
void RunVersionCheck(CGoToLoginFlag &window, const QStringList &arguments,
                     const std::function<void()> &whileFetching = {});

// True when `expected` names a digest other than that of the file at `path`. An empty
// `expected` or an unreadable file means no update.
bool IsUpdateDue(const QString &expected, const QString &path);

// Whether the file at `path` can be replaced by this user: the file and its folder are
// writable (the replacement is written beside it and renamed over it).
bool CanReplaceFile(const QString &path);

// The server address of the version file, without the cache-busting query.
QString VersionFileUrl();

// The version file this launcher keeps from its last check, in the data directory; empty
// without one.
QString HeldVersionFilePath();
// The announced build the last hand-over started and has not yet seen reach its version
// check: "digest=<md5>" in the data directory. Left behind, it says that build cannot start
// on this system, and the launcher does not offer it again while the version file names it.
QString UpdateTrialPath();
void BeginUpdateTrial(const QString &digest);
// The build on trial reached its version check (or is known good): the record goes.
void EndUpdateTrial();
// The digest a trial left behind; empty without one.
QString FailedTrialDigest();

// Whether an announced build is offered to this system: not one whose trial failed here, nor
// one that needs symbol versions (the version file's "exeneeds") the loaded libraries lack.
// Says why in the log when not.
bool MayOfferBuild(const QString &digest, const QString &needs);

// Whether the version file at `path` says the game draws with Stage3D: "stage3d=1" in its
// [update] section. Anything else, or no file, says no.
bool VersionFileAsksStage3d(const QString &path);
