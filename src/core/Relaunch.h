#pragma once
#include <QString>
#include <QStringList>

class CGoToLoginFlag;

// The tag and verbs of a relaunch command line.
inline constexpr const char *kVerbStartNewVersion = "StartNewVersion";
inline constexpr const char *kVerbReStart = "ReStart";
inline constexpr const char *kVerbRefresh = "refresh";
inline constexpr const char *kVerbExitGameToLogin = "ExitGameToLogin";
inline constexpr const char *kVerbStartTempPathFile = "StartTempPathFile";

// "Kelvo1.0 " + verb + " " + the path in double quotes.
QString BuildRelaunchCommandLine(const char *verb, const QString &path);
// Starts `executable` with that command line; the caller then ends its own process.
void Relaunch(const QString &executable, const char *verb, const QString &path);

// Runs for a launcher started with arguments: always goes to the login dialog; a copy
// that runs from the data directory first replaces the target with itself and hands
// over to it (or reports that it could not).
void HandleLaunchArguments(CGoToLoginFlag &window, const QStringList &arguments, const QString &dataDirectory,
                           const QString &ownPath);

// Keeps the launcher at `installed` as NAME.previous beside it (the one previous build, by
// the same atomic write), only when its start mark says its last start reached the version
// check: a build that fails never becomes the one to fall back on. Whether it was kept.
bool KeepPreviousBuild(const QString &installed, const QString &dataDirectory);

// Replaces `target` with a copy of `source` without ever leaving a half-written file at
// `target`: the copy is written beside it, keeps the run bits, and is renamed over it.
bool ReplaceFileAtomically(const QString &source, const QString &target);
