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
// A downloaded build the hand-over saw end before its version check (the loader refused it, or
// it died at once): "digest=<md5>" in the data directory, one build at a time. While the version
// file names that build, the launcher does not offer it again.
QString UnstartableBuildPath();
void RecordUnstartableBuild(const QString &digest);
// The digest recorded; empty without one.
QString UnstartableBuildDigest();

// Whether an announced build is offered to this system: not one recorded as unstartable, nor
// one that needs symbol versions (the version file's "exeneeds") the loaded libraries lack.
// Says why in the log when not.
bool MayOfferBuild(const QString &digest, const QString &needs);

// Whether the version file at `path` says the game draws with Stage3D: "stage3d=1" in its
// [update] section. Anything else, or no file, says no.
bool VersionFileAsksStage3d(const QString &path);
