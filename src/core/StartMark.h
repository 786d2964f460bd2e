#pragma once
// The installed launcher's start mark: how many of its starts in a row did not reach the
// version check. Two such starts (killed or crashed early) and the next start runs the
// previous build the last hand-over kept beside it, which can still check for an update.
#include <QByteArray>
#include <QString>

#include <optional>

// A build on disk, as the mark tells builds apart: a file replaced by a hand-over or by the
// player is another build, with a clean count.
struct BuildIdentity {
    QString path;  // canonical
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    bool operator==(const BuildIdentity &) const = default;
};
std::optional<BuildIdentity> IdentifyBuild(const QString &path);

struct StartMark {
    int failedStarts = 0;
    BuildIdentity build;
};
QByteArray FormatStartMark(const StartMark &mark);
// Nothing for text that is not a whole mark (a hand edit, another program's file).
std::optional<StartMark> ParseStartMark(const QByteArray &text);

inline constexpr int kFailedStartsBeforeFallback = 2;

QString StartMarkPath(const QString &dataDirectory);
// The build a hand-over keeps beside the installed launcher: NAME.previous.
QString PreviousBuildPath(const QString &installed);
bool IsPreviousBuildPath(const QString &path);
// The installed launcher a previous build stands in for; any other path as it is.
QString StandInTarget(const QString &ownPath);

// The starts in a row of `build` that did not reach the version check; 0 when the mark
// names another build or cannot be read.
int FailedStarts(const QString &dataDirectory, const BuildIdentity &build);
// Whether the hand-over may keep the launcher at `installed` as the previous build: the mark
// says its last start reached the version check.
bool IsTrustedBuild(const QString &installed, const QString &dataDirectory);

struct StartDecision {
    bool runPrevious = false;
    QString previous;
    int failedStarts = 0;  // before this start
};
// A start of the launcher at `ownPath`: only the installed launcher counts (not the
// download in the data folder, not a previous build). Removes what a killed hand-over left
// beside it, then either asks for the previous build (nothing written) or counts this
// start, which ClearStartMark() takes back once the version check is reached.
StartDecision MarkStart(const QString &ownPath, const QString &dataDirectory, bool mayRunPrevious = true);
// The version check is reached: this process's start, if it counted one, is good.
void ClearStartMark();

// main()'s first step, before anything else: counts the start of the installed launcher,
// or replaces this process with the previous build, run with the same arguments.
void MarkStartOrRunPrevious(char **argv);
