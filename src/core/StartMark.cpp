/*
 * Keeps a small text file that counts the starts of one build which have not yet been taken back
 * as good, and picks the kept earlier build once that count is too high. MarkStart reads the count
 * and either decides for the previous build or writes the count plus one and remembers this in
 * g_marked; ClearStartMark later writes zero to the same file. The mark carries the build's
 * identity, so its count lapses when the executable changes. MarkStart has to come before
 * ClearStartMark in a process, because without g_marked the latter does nothing.
 */
#include "core/StartMark.h"

#include "core/Environment.h"
#include "core/SafeFile.h"
#include "platform/Folders.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStartMark, "torvane.update", QtWarningMsg)

namespace {

const QString kPreviousSuffix = QStringLiteral(".previous");
// Counts beyond this say nothing more; the bound keeps a hand-edited number harmless.
constexpr int kMaxCount = 1000;

struct Marked {
    QString file;
    BuildIdentity build;
};
// The mark this process wrote for its own start. It is empty when no start was counted or the
// write failed, and ClearStartMark then leaves the file alone.
std::optional<Marked> g_marked;

bool WriteMark(const QString &file, const StartMark &mark)
{
    return WriteFileAtomically(file, FormatStartMark(mark), 0600);
}

}  // namespace

std::optional<BuildIdentity> IdentifyBuild(const QString &path)
{
    // Symbolic links are resolved first, so a launcher started through a link and one started
    // directly give the same identity. The canonical path is empty when the file does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat st;
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one number: 1700000000 s and 5 ns give 1700000000000000005.
    // That has 19 digits, the longest value ParseStartMark accepts.
    return BuildIdentity{canonical, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         quint64(st.st_ino)};
}

QByteArray FormatStartMark(const StartMark &mark)
{
    return "starts=" + QByteArray::number(mark.failedStarts) + "\nsize=" + QByteArray::number(mark.build.size) +
           "\nmodified=" + QByteArray::number(mark.build.modifiedNs) +
           "\ninode=" + QByteArray::number(mark.build.inode) + "\nbuild=" + QFile::encodeName(mark.build.path) + "\n";
}

std::optional<StartMark> ParseStartMark(const QByteArray &text)
{
    // Exactly the lines FormatStartMark writes, in its order: a file cut short or changed by
    // hand is no mark.
    if (!text.endsWith('\n'))
        return std::nullopt;
    // The final newline is dropped before splitting; otherwise the split would yield a sixth,
    // empty element and the count of five would not match.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    const char *keys[] = {"starts=", "size=", "modified=", "inode=", "build="};
    if (lines.size() != 5)
        return std::nullopt;
    QByteArray values[5];
    for (int i = 0; i < 5; ++i) {
        if (!lines[i].startsWith(keys[i]))
            return std::nullopt;
        values[i] = lines[i].mid(qsizetype(std::strlen(keys[i])));
    }
    // Checked by hand because the Qt conversions would also take a sign, which FormatStartMark
    // does not write for a count.
    const auto digits = [](const QByteArray &v) {
        return !v.isEmpty() && v.size() <= 19 &&
               std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (int i = 0; i < 4; ++i)
        if (!digits(values[i]))
            return std::nullopt;
    StartMark mark;
    // Up to four digits are converted, a longer value is put just over the limit without
    // converting it. So "1000" is accepted, while "1001" and "12345" both end as no mark.
    mark.failedStarts = values[0].size() <= 4 ? values[0].toInt() : kMaxCount + 1;
    if (mark.failedStarts > kMaxCount || !values[4].startsWith('/'))
        return std::nullopt;
    mark.build = {QFile::decodeName(values[4]), values[1].toLongLong(), values[2].toLongLong(),
                  values[3].toULongLong()};
    return mark;
}

QString StartMarkPath(const QString &dataDirectory)
{
    // The name is appended without a separator, so the directory must come with its trailing
    // slash.
    return dataDirectory.isEmpty() ? QString() : dataDirectory + QStringLiteral("startmark.txt");
}

QString PreviousBuildPath(const QString &installed)
{
    return installed + kPreviousSuffix;
}

bool IsPreviousBuildPath(const QString &path)
{
    // A name has to remain in front of the suffix: "/opt/game.previous" qualifies,
    // "/opt/.previous" does not.
    return path.endsWith(kPreviousSuffix) && path.size() > kPreviousSuffix.size() &&
           !path.chopped(kPreviousSuffix.size()).endsWith(u'/');
}

QString StandInTarget(const QString &ownPath)
{
    return IsPreviousBuildPath(ownPath) ? ownPath.chopped(kPreviousSuffix.size()) : ownPath;
}

namespace {

std::optional<StartMark> ReadMark(const QString &dataDirectory)
{
    QFile file(StartMarkPath(dataDirectory));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A mark is a few lines; anything larger is not one.
    return ParseStartMark(file.read(4096));
}

}  // namespace

int FailedStarts(const QString &dataDirectory, const BuildIdentity &build)
{
    // Path, size, modification time and inode must all agree. A replaced launcher therefore starts
    // again from 0 even though the old mark is still on disk.
    const std::optional<StartMark> mark = ReadMark(dataDirectory);
    return mark && mark->build == build ? mark->failedStarts : 0;
}

bool IsTrustedBuild(const QString &installed, const QString &dataDirectory)
{
    // Only the mark itself says a start reached the check: a build of a version that keeps
    // no mark, or one whose mark was lost, is not kept.
    const std::optional<BuildIdentity> build = IdentifyBuild(installed);
    // FailedStarts would not do here: it also answers 0 when there is no mark, and that case has
    // to be told apart from a recorded zero.
    const std::optional<StartMark> mark = ReadMark(dataDirectory);
    return build && mark && mark->build == *build && mark->failedStarts == 0;
}

StartDecision MarkStart(const QString &ownPath, const QString &dataDirectory, bool mayRunPrevious)
{
    // MarkStartOrRunPrevious can call this twice in one process, so what an earlier call
    // remembered must not outlive a call that counts nothing.
    g_marked.reset();
    StartDecision decision;
    if (ownPath.isEmpty() || dataDirectory.isEmpty() || IsPreviousBuildPath(ownPath) ||
        IsSameFolder(FolderOf(ownPath), dataDirectory))
        return decision;
    const QString markFile = StartMarkPath(dataDirectory);
    // A hand-over killed mid-write leaves its pending copies; their writers are gone.
    RemoveAbandonedPendingFiles(ownPath);
    RemoveAbandonedPendingFiles(PreviousBuildPath(ownPath));
    RemoveAbandonedPendingFiles(markFile);

    const std::optional<BuildIdentity> build = IdentifyBuild(ownPath);
    if (!build)
        return decision;
    decision.failedStarts = FailedStarts(dataDirectory, *build);
    // With a limit of 2, the first start writes 1 and the second writes 2. The third finds 2 and
    // asks for the previous build without writing, so the count stays at 2 and later starts go the
    // same way until the build changes.
    if (mayRunPrevious && decision.failedStarts >= kFailedStartsBeforeFallback) {
        const QString previous = PreviousBuildPath(ownPath);
        const QFileInfo info(previous);
        // A missing, empty or non-executable file is no fallback; the start is then counted and
        // goes on with the installed build.
        if (info.isFile() && info.isExecutable() && info.size() > 0) {
            decision.runPrevious = true;
            decision.previous = previous;
            return decision;
        }
    }
    // The count stops at kMaxCount because ParseStartMark refuses 1001: writing that would make
    // the mark unreadable and turn the count back to 0.
    if (WriteMark(markFile, {std::min(decision.failedStarts + 1, kMaxCount), *build}))
        g_marked = Marked{markFile, *build};
    return decision;
}

void ClearStartMark()
{
    if (!g_marked)
        return;
    // Zero is written instead of removing the file, since IsTrustedBuild needs a mark that names
    // the build. The identity is the one taken at the start, so a launcher replaced in the
    // meantime is not credited with this success.
    WriteMark(g_marked->file, {0, g_marked->build});
    g_marked.reset();
}

void MarkStartOrRunPrevious(char **argv)
{
    // A packaged launcher is never replaced by a hand-over, so it has no previous build.
    if (TORVANE_PACKAGED)
        return;
    const QString own = OwnExecutablePath();
    const StartDecision decision = MarkStart(own, GetDataDirectory());
    if (decision.failedStarts >= kFailedStartsBeforeFallback && !decision.runPrevious)
        qCWarning(lcStartMark) << "the launcher" << own << "did not reach its version check on its last"
                               << decision.failedStarts << "starts, and no previous build is kept beside it";
    if (!decision.runPrevious)
        return;
    qCWarning(lcStartMark) << "the launcher" << own << "did not reach its version check on its last"
                           << decision.failedStarts << "starts: running the previous build" << decision.previous
                           << "in its place";
    // Held in a variable so that the pointer handed to execv stays valid during the call. When
    // execv succeeds it does not return, and what follows is the failure path.
    const QByteArray previous = QFile::encodeName(decision.previous);
    ::execv(previous.constData(), argv);
    // Saved at once, because logging may change errno.
    const int error = errno;
    qCWarning(lcStartMark) << "the previous build did not start:" << std::strerror(error);
    // This build runs after all, so its start counts as any other.
    MarkStart(own, GetDataDirectory(), false);
}
