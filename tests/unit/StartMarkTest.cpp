// The start mark: starts of the installed launcher that did not reach the version check, and
// when the previous build runs instead.
#include "core/Relaunch.h"
#include "core/SafeFile.h"
#include "core/StartMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    f.setPermissions(mode);
}

QStringList Pending(const QString &folder)
{
    return QDir(folder).entryList({"*.new-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

class StartMarkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Installed().chopped(8)));
        ASSERT_TRUE(QDir().mkpath(Data()));
        Write(Installed(), "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override { ClearStartMark(); }
    QString Installed() const { return dir.path() + "/opt dir/torvane"; }
    QString Data() const { return dir.path() + "/data/"; }
    int Count() const { return FailedStarts(Data(), *IdentifyBuild(Installed())); }
    void AddPrevious() const
    {
        Write(PreviousBuildPath(Installed()), "#!/bin/sh\nexit 1\n", QFile::ReadOwner | QFile::ExeOwner);
    }

    QTemporaryDir dir;
};

}  // namespace

TEST(StartMarkFile, RoundTripsAndRefusesAnythingElse)
{
    const StartMark mark{3, {"/home/p/游戏 dir/torvane", 4619440, 1734131640123456789, 918273}};
    const QByteArray text = FormatStartMark(mark);
    const std::optional<StartMark> back = ParseStartMark(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->failedStarts, 3);
    EXPECT_EQ(back->build, mark.build);

    const QByteArray cases[] = {
        "",
        "garbage\n",
        text.chopped(1),                                    // cut short
        text.left(text.size() / 2),                         // half-written
        text + "extra=1\n",                                 // a line too many
        QByteArray(text).replace("starts=3", "starts=-1"),  // negative
        QByteArray(text).replace("starts=3", "starts=x"),
        QByteArray(text).replace("starts=3", "starts=99999999999999999999"),
        QByteArray(text).replace("size=", "Size="),
        QByteArray(text).replace("build=/", "build=relative/"),
        QByteArray(text).replace("inode=918273", "inode="),
        QByteArray(4096, 'x'),
    };
    for (const QByteArray &c : cases)
        EXPECT_FALSE(ParseStartMark(c)) << c.toStdString();
}

TEST(StartMarkFile, PreviousBuildPaths)
{
    EXPECT_EQ(PreviousBuildPath("/opt/t/torvane"), "/opt/t/torvane.previous");
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/t/torvane.previous", "/opt/t/torvane"},
        {"/opt/t/torvane", "/opt/t/torvane"},
        {"/opt/t/.previous", "/opt/t/.previous"},  // no launcher name before it
        {"/opt/t/torvane.previous2", "/opt/t/torvane.previous2"},
    };
    for (const auto &[path, target] : cases) {
        EXPECT_EQ(StandInTarget(path), target) << path;
        EXPECT_EQ(IsPreviousBuildPath(path), QString(path) != target) << path;
    }
}

// Starts that never reach the check count up; from the second in a row the previous build
// runs, and the count stays as it is meanwhile; reaching the check takes it back to 0.
TEST_F(StartMarkTest, TwoFailedStartsInARowGiveWayToThePreviousBuild)
{
    EXPECT_EQ(MarkStart(Installed(), Data()).failedStarts, 0);
    EXPECT_EQ(Count(), 1);
    const StartDecision second = MarkStart(Installed(), Data());
    EXPECT_EQ(second.failedStarts, 1);
    EXPECT_FALSE(second.runPrevious);
    EXPECT_EQ(Count(), 2);

    // Without a previous build nothing changes: the build starts, and counts.
    EXPECT_FALSE(MarkStart(Installed(), Data()).runPrevious);
    EXPECT_EQ(Count(), 3);
    ClearStartMark();
    EXPECT_EQ(Count(), 0);

    AddPrevious();
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(MarkStart(Installed(), Data()).runPrevious);
    for (int i = 0; i < 2; ++i) {
        const StartDecision d = MarkStart(Installed(), Data());
        EXPECT_TRUE(d.runPrevious);
        EXPECT_EQ(d.previous, PreviousBuildPath(Installed()));
        EXPECT_EQ(d.failedStarts, 2);
        EXPECT_EQ(Count(), 2);
        // A start that went to the previous build counted nothing to take back.
        ClearStartMark();
        EXPECT_EQ(Count(), 2);
    }
    // Asked not to fall back (the previous build would not start), the build counts on.
    EXPECT_FALSE(MarkStart(Installed(), Data(), false).runPrevious);
    EXPECT_EQ(Count(), 3);
    ClearStartMark();
    EXPECT_EQ(Count(), 0);
    EXPECT_FALSE(MarkStart(Installed(), Data()).runPrevious);
}

// A build replaced by a hand-over or reinstalled by the player starts with a clean count;
// so does one whose mark cannot be read. Neither is trusted before a start of its own reaches
// the check.
TEST_F(StartMarkTest, AnotherBuildOrAnUnreadableMarkStartsClean)
{
    AddPrevious();
    const QString mark = StartMarkPath(Data());
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"replaced by an atomic write", [&] { ASSERT_TRUE(ReplaceFileAtomically(Installed(), Installed())); }},
        {"rewritten in place, same size",
         [&] { Write(Installed(), "#!/bin/sh\nexit 9\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }},
        {"touched",
         [&] {
             const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Installed()).constData(), times, 0), 0);
         }},
        {"a mark cut short", [&] { Write(mark, Read(mark).chopped(3), QFile::ReadOwner | QFile::WriteOwner); }},
        {"a corrupt mark", [&] { Write(mark, "starts=\x01\x02\n", QFile::ReadOwner | QFile::WriteOwner); }},
        {"an unreadable mark", [&] { ASSERT_TRUE(QFile::remove(mark) && QDir().mkpath(mark)); }},
        {"no mark", [&] { ASSERT_TRUE(QFile::remove(mark)); }},
    };
    for (const Case &c : cases) {
        QDir(mark).removeRecursively();
        MarkStart(Installed(), Data());
        MarkStart(Installed(), Data());
        ASSERT_EQ(Count(), 2) << c.what;
        c.change();
        EXPECT_EQ(Count(), 0) << c.what;
        EXPECT_FALSE(IsTrustedBuild(Installed(), Data())) << c.what;
        const StartDecision d = MarkStart(Installed(), Data());
        EXPECT_FALSE(d.runPrevious) << c.what;
        EXPECT_EQ(d.failedStarts, 0) << c.what;
        if (QFileInfo(mark).isFile()) {
            EXPECT_EQ(Count(), 1) << c.what;
            ClearStartMark();
            EXPECT_TRUE(IsTrustedBuild(Installed(), Data())) << c.what;
        }
        ClearStartMark();
    }
}

// Only the installed launcher counts: not the download in the data folder, not the previous
// build running in its place.
TEST_F(StartMarkTest, OnlyTheInstalledLauncherCounts)
{
    const QString download = Data() + "abcvandor.exe";
    Write(download, "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AddPrevious();
    for (const QString &own : {download, PreviousBuildPath(Installed())}) {
        const StartDecision d = MarkStart(own, Data());
        EXPECT_FALSE(d.runPrevious);
        ClearStartMark();
        EXPECT_FALSE(QFileInfo::exists(StartMarkPath(Data()))) << own.toStdString();
    }
}

// The mark and the hand-over's copies are written whole or not at all; what a killed writer
// left beside the launcher goes at the next start, a live writer's file stays.
TEST_F(StartMarkTest, WritesAreAtomicAndAKilledWritersLeftoversGo)
{
    MarkStart(Installed(), Data());
    const QString mark = StartMarkPath(Data());
    EXPECT_EQ(QFileInfo(mark).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_TRUE(ParseStartMark(Read(mark)));
    EXPECT_TRUE(Pending(Data()).isEmpty());

    // Writers killed mid-write, one for each file a hand-over or a start writes.
    const QString folder = QFileInfo(Installed()).absolutePath();
    for (const QString &target : {Installed(), PreviousBuildPath(Installed()), mark}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CPendingFile file(target);
            file.Write("half", 4);
            ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_EQ(Pending(folder).size(), 2);
    ASSERT_EQ(Pending(Data()).size(), 1);

    // And a writer still at work.
    CPendingFile live(Installed());
    ASSERT_TRUE(live.Write("whole", 5));
    MarkStart(Installed(), Data());
    EXPECT_EQ(Pending(folder).size(), 1);
    EXPECT_TRUE(Pending(Data()).isEmpty());
    EXPECT_EQ(Count(), 2);
    EXPECT_TRUE(live.Commit(0700));
    EXPECT_EQ(Read(Installed()), "whole");
    EXPECT_TRUE(Pending(folder).isEmpty());
}

// The hand-over keeps the installed launcher as the previous build only when its last start
// reached the check: same bytes, same mode, one file.
TEST_F(StartMarkTest, TheHandOverKeepsOnlyATrustedBuild)
{
    const QString previous = PreviousBuildPath(Installed());
    ASSERT_TRUE(QFile::setPermissions(
        Installed(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    // Never started with a mark (a build of a version that keeps none), then started.
    EXPECT_FALSE(KeepPreviousBuild(Installed(), Data()));
    MarkStart(Installed(), Data());
    EXPECT_FALSE(IsTrustedBuild(Installed(), Data()));
    EXPECT_FALSE(KeepPreviousBuild(Installed(), Data()));
    EXPECT_FALSE(QFileInfo::exists(previous));

    ClearStartMark();
    EXPECT_TRUE(KeepPreviousBuild(Installed(), Data()));
    EXPECT_EQ(Read(previous), Read(Installed()));
    EXPECT_EQ(QFileInfo(previous).permissions(), QFileInfo(Installed()).permissions());

    // A later build that failed leaves the kept one as it is.
    Write(Installed(), "#!/bin/sh\nkill -9 $$\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    MarkStart(Installed(), Data());
    MarkStart(Installed(), Data());
    EXPECT_FALSE(KeepPreviousBuild(Installed(), Data()));
    EXPECT_EQ(Read(previous), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(QDir(QFileInfo(Installed()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"torvane", "torvane.previous"}));
}
