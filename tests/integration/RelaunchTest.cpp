// Self-replacement run in this process against real files, with the real process start.
#include "core/LaunchConfig.h"
#include "core/Relaunch.h"
#include "core/Tables.h"
#include "platform/CommandLine.h"
#include "platform/Quit.h"
#include "support/MessageBoxAnswerer.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Times every opening of one file, from another thread.
class OpenWatch {
public:
    // inotify reports only what happens after the watch is added, so the object must exist before
    // the action it times. Recorded times are milliseconds since this constructor ran.
    explicit OpenWatch(const QString &path)
    {
        m_fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
        m_clock.start();
        // Started in the body and not in the initialiser list: by then m_stop and m_times are
        // constructed, although m_times is declared after m_thread.
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                // The 50 ms limit lets the loop look at m_stop again when no event comes, so a
                // join does not hang on a quiet file.
                if (poll(&p, 1, 50) > 0) {
                    char buf[4096];
                    const ssize_t n = read(m_fd, buf, sizeof buf);
                    for (ssize_t at = 0; at < n;) {
                        auto *e = reinterpret_cast<inotify_event *>(buf + at);
                        // This is the time the event was read, not the time of the opening itself,
                        // so it is good for gaps of a second but not for fine timing.
                        m_times.push_back(m_clock.elapsed());
                        // Records vary in length: a fixed header, then e->len bytes of name.
                        // Several can arrive in one read.
                        at += sizeof(inotify_event) + e->len;
                    }
                }
            }
        });
    }
    ~OpenWatch()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    // The join comes before m_times is read, because the vector has no lock and belongs to the
    // watching thread until that ends. The empty thread put in its place keeps m_thread joinable,
    // so the destructor's own join stays valid after Stop.
    std::vector<qint64> Stop()
    {
        m_stop = true;
        m_thread.join();
        m_thread = std::thread([] {});
        return m_times;
    }

private:
    int m_fd;
    QElapsedTimer m_clock;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<qint64> m_times;
};

// The children of this process, running or ended and not yet reaped: a process start has
// made its child by the time the call that starts it returns.
std::set<pid_t> Children()
{
    std::set<pid_t> children;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray stat = Read("/proc/" + pid + "/stat");
        // Skipping the last parenthesis and the space after it starts the text at the state. For
        // "12 (a) b) S 7 1" the fields are S, 7, 1, so fields[1] is the parent 7. A process that
        // went away since the listing reads as empty, gives one field and is passed over.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid())
            children.insert(pid.toInt());
    }
    return children;
}

// Returns 0 when the path cannot be examined. A symbolic link gives the number of the file it
// leads to.
ino_t Inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Every change inotify reports in a folder and on one file in it, kept until read.
class ChangeWatch {
public:
    ChangeWatch(const QString &folder, const QString &file)
    {
        // Non-blocking, so that the read loop in Take ends when the queue is empty instead of
        // waiting for another event.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_folder = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                       IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO);
        // This watch stays with the file that has the name now, even after another file takes the
        // name over. IN_ATTRIB is left out here because being replaced changes the old file's link
        // count, which inotify reports as an attribute change.
        m_file = ::inotify_add_watch(m_fd, QFile::encodeName(file).constData(), IN_MODIFY | IN_CLOSE_WRITE);
    }
    ~ChangeWatch() { ::close(m_fd); }
    bool IsUp() const { return m_folder >= 0 && m_file >= 0; }
    // What happened so far to `name` in the folder, and to the file itself.
    std::pair<uint32_t, uint32_t> Take(const QString &name)
    {
        // The masks are ORed together, so they tell which kinds of change happened but not how
        // often or in what order. Reading also empties the queue: a second Take reports only what
        // came after the first.
        uint32_t named = 0, file = 0;
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                // Events of the file watch are told apart by descriptor, since they carry no name.
                // Folder events for other names, such as a temporary file beside the target, are
                // dropped.
                if (e->wd == m_file)
                    file |= e->mask;
                else if (e->len > 0 && QFile::decodeName(e->name) == name)
                    named |= e->mask;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return {named, file};
    }

private:
    int m_fd = -1;
    int m_folder = -1;
    int m_file = -1;
};

class SelfReplacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before a test starts anything, so StartedNothing compares with the children the
        // process already had and not with an empty set.
        childrenAtStart = Children();
        env.Set("ARGV_DUMP", Dump());
        env.Set("HOME", home.Path());
        env.Set("XDG_CONFIG_HOME", home.Path() + "/.config");
        dataDir = home.Path() + "/data/Ostrel/vandor/" + GetAgentCode() + "/";
        QDir().mkpath(dataDir);
        copy = dataDir + GetAgentCode() + "vandor.exe";
        // The copy that plays the new launcher is the argument dumper. Once it has taken the
        // target's place and is started there, it writes its argv to Dump(), which shows both that
        // the handover happened and with which command line.
        QFile::copy(ARGV_DUMP_EXE, copy);
        QDir().mkpath(home.Path() + "/install dir");
        target = home.Path() + "/install dir/torvane";
        QFile old(target);
        old.open(QIODevice::WriteOnly);
        old.write("#!/bin/sh\necho old launcher\n");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Dump() const { return home.Path() + "/argv"; }
    // The dump appears whole, by a rename.
    QStringList WaitForDump() const
    {
        // On a timeout the file is still missing, Read gives nothing and the returned list is
        // empty, so the caller's comparison fails. The filter drops the dump's other lines, such
        // as those for descriptors.
        WaitFor([&] { return QFile::exists(Dump()); }, 10000);
        return QString::fromUtf8(Read(Dump())).split('\n', Qt::SkipEmptyParts).filter("argv:");
    }

    bool StartedNothing() const { return Children() == childrenAtStart; }

    TempHome home;
    ScopedEnv env;
    QString dataDir, copy, target;
    std::set<pid_t> childrenAtStart;
};

}  // namespace

TEST(RelaunchCommandLine, HasTheTagTheVerbAndTheQuotedPath)
{
    const QString path = "/home/u/my games/torvane";
    const struct {
        const char *verb;
        const char *line;
        QStringList argv;
    } cases[] = {
        {kVerbStartNewVersion, R"(Kelvo1.0 StartNewVersion "/home/u/my games/torvane")",
         {"Kelvo1.0", "StartNewVersion", "/home/u/my games/torvane"}},
        {kVerbReStart, R"(Kelvo1.0 ReStart "/home/u/my games/torvane")",
         {"Kelvo1.0", "ReStart", "/home/u/my games/torvane"}},
        {kVerbRefresh, R"(Kelvo1.0 refresh "/home/u/my games/torvane")",
         {"Kelvo1.0", "refresh", "/home/u/my games/torvane"}},
        {kVerbExitGameToLogin, R"(Kelvo1.0 ExitGameToLogin "/home/u/my games/torvane")",
         {"Kelvo1.0", "ExitGameToLogin", "/home/u/my games/torvane"}},
        {kVerbStartTempPathFile, R"(Kelvo1.0 StartTempPathFile "/home/u/my games/torvane")",
         {"Kelvo1.0", "StartTempPathFile", "/home/u/my games/torvane"}},
    };
    // Building and splitting are held to the same literal, so the space in "my games" has to
    // survive as part of one argument in both directions.
    for (const auto &c : cases) {
        EXPECT_EQ(BuildRelaunchCommandLine(c.verb, path), c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.argv) << c.line;
    }
}

TEST_F(SelfReplacement, CopyInTheDataDirectoryReplacesTheTargetAndHandsOver)
{
    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataDir, copy);
    EXPECT_TRUE(flag.GoToLogin());
    EXPECT_TRUE(IsQuitPosted());
    EXPECT_EQ(Read(target), Read(ARGV_DUMP_EXE));
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    EXPECT_EQ(WaitForDump(), (QStringList{"argv:Kelvo1.0", "argv:StartNewVersion", "argv:" + target}));
    // Nothing but the target is left in its folder.
    EXPECT_EQ(QDir(home.Path() + "/install dir").entryList(QDir::Files | QDir::Hidden), QStringList{"torvane"});
}

// The target only ever changes by a rename over it: it is never created, written or changed
// in place, so at no moment does its name hold a partly written launcher, and the old file
// stays whole for whoever still runs it.
TEST_F(SelfReplacement, TheTargetIsReplacedByARenameNeverWrittenInPlace)
{
    const QByteArray old = Read(target);
    // A second name keeps the old file to look at afterwards.
    const QString oldFile = home.Path() + "/old launcher";
    // A hard link needs both names on one file system, which the shared home gives. It lies
    // outside the watched folder.
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(oldFile).constData()), 0);
    const ino_t before = Inode(target);
    ChangeWatch watch(home.Path() + "/install dir", target);
    ASSERT_TRUE(watch.IsUp());

    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataDir, copy);
    // The replacement is over when HandleLaunchArguments returns and its events are already
    // queued, so one Take without waiting is enough.
    const auto [named, file] = watch.Take("torvane");

    EXPECT_EQ(Read(target), Read(ARGV_DUMP_EXE));
    // The second name keeps the old inode in use, so its number cannot have been handed to the new
    // file, and a different number means a different file.
    EXPECT_NE(Inode(target), before);
    EXPECT_TRUE(named & IN_MOVED_TO);
    // A rename onto the name shows up as IN_MOVED_TO alone. Creating, writing or changing
    // permissions under the final name would set one of these bits, so the new file must be
    // finished under another name first.
    EXPECT_EQ(named & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB), 0u) << std::hex << named;
    EXPECT_EQ(file & (IN_MODIFY | IN_CLOSE_WRITE), 0u) << std::hex << file;
    EXPECT_EQ(Read(oldFile), old);
    EXPECT_EQ(WaitForDump(), (QStringList{"argv:Kelvo1.0", "argv:StartNewVersion", "argv:" + target}));
}

// A home reached through a symbolic link (/home -> /var/home) is still the same home.
TEST_F(SelfReplacement, ACopyReachedThroughASymbolicLinkIsStillInTheDataDirectory)
{
    const QString link = home.Path() + "/linked-home";
    ASSERT_TRUE(QFile::link(home.Path(), link));
    const QString dataViaLink = link + "/data/Ostrel/vandor/" + GetAgentCode() + "/";
    CGoToLoginFlag flag;
    // The data directory is given by way of linked-home while the copy has its direct path. As
    // text the two differ, so a plain string comparison would fail here.
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataViaLink, copy);
    EXPECT_TRUE(IsQuitPosted());
    EXPECT_EQ(Read(target), Read(ARGV_DUMP_EXE));
    EXPECT_EQ(WaitForDump(), (QStringList{"argv:Kelvo1.0", "argv:StartNewVersion", "argv:" + target}));
}

TEST_F(SelfReplacement, OneExtraArgumentTakesTheTargetFromTheInstalledClientValue)
{
    QDir().mkpath(home.Path() + "/.config");
    QFile conf(home.Path() + "/.config/Ostrel.conf");
    conf.open(QIODevice::WriteOnly);
    conf.write("[General]\nVEDadozo=" + target.toUtf8() + "\n");
    conf.close();

    CGoToLoginFlag flag;
    // With a single argument after the tag there is no path on the command line, so the target
    // comes from VEDadozo in Ostrel.conf, found through the XDG_CONFIG_HOME set in SetUp.
    HandleLaunchArguments(flag, {"Kelvo1.0", "anything"}, dataDir, copy);
    EXPECT_EQ(Read(target), Read(ARGV_DUMP_EXE));
    EXPECT_EQ(WaitForDump(), (QStringList{"argv:Kelvo1.0", "argv:StartNewVersion", "argv:" + target}));
}

TEST_F(SelfReplacement, OutsideTheDataDirectoryTheVerbIsIgnored)
{
    const QByteArray old = Read(target);
    // Same folder in another letter case is not the data directory.
    QString otherCase = dataDir;
    otherCase.replace("/data/", "/Data/");
    for (const QString &dir : {home.Path() + "/elsewhere/", otherCase}) {
        CGoToLoginFlag flag;
        // The copy stays where it was; the folder passed as the data directory is what no longer
        // matches it. The start then goes on to login as if no verb had been given.
        HandleLaunchArguments(flag, {"Kelvo1.0", "ReStart", target}, dir, copy);
        EXPECT_TRUE(flag.GoToLogin());
    }
    // A posted quit lasts for the life of the process, so this holds only if no earlier test in
    // the same process posted one.
    EXPECT_FALSE(IsQuitPosted());
    EXPECT_EQ(Read(target), old);
    // A start would have made a child by now: nothing was started.
    EXPECT_TRUE(StartedNothing());
    EXPECT_TRUE(Read(Dump()).isEmpty());
}

// A folder at the target's place cannot be replaced by a file.
TEST_F(SelfReplacement, ATargetThatCannotBeReplacedGetsThreeAttemptsAndOneMessage)
{
    QFile::remove(target);
    // The folder inside makes the target non-empty, and finding it afterwards shows that nothing
    // was deleted to make room.
    QDir().mkpath(target + "/keep");
    // Each attempt opens the copy once to read it, so the openings count the attempts and the gaps
    // between them are the pauses.
    OpenWatch opens(copy);
    MessageBoxAnswerer answerer;

    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataDir, copy);
    const std::vector<qint64> times = opens.Stop();

    EXPECT_TRUE(flag.GoToLogin());
    EXPECT_TRUE(IsQuitPosted());
    ASSERT_EQ(times.size(), 3u);
    // Only a lower bound, a little under a second, to leave room for the watcher's delay in
    // reading events. A slow machine may take longer without failing.
    EXPECT_GE(times[1] - times[0], 900);
    EXPECT_GE(times[2] - times[1], 900);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].second, GetUiText(45));
    EXPECT_EQ(answerer.Seen()[0].first, QCoreApplication::applicationName());
    EXPECT_TRUE(QFileInfo(target + "/keep").isDir());
    EXPECT_TRUE(StartedNothing());
    EXPECT_TRUE(Read(Dump()).isEmpty());
    EXPECT_EQ(QDir(home.Path() + "/install dir").entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// A locked folder: the old launcher stays whole and runnable.
TEST_F(SelfReplacement, AFailedCopyLeavesTheOldLauncherWhole)
{
    const QByteArray old = Read(target);
    const QString folder = home.Path() + "/install dir";
    // An immutable folder refuses new, renamed and removed entries, but the files in it can still
    // be written. A fallback that overwrote the target in place would therefore be caught below.
    // The command also fails without the needed privilege, and then the test is skipped.
    if (QProcess::execute("chattr", {"+i", folder}) != 0)
        GTEST_SKIP() << "this file system cannot lock a folder";
    MessageBoxAnswerer answerer;
    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataDir, copy);
    // Unlocked right after the call, since an immutable folder can be neither emptied nor removed
    // when the home is cleaned up.
    QProcess::execute("chattr", {"-i", folder});
    EXPECT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(Read(target), old);
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    EXPECT_TRUE(StartedNothing());
    EXPECT_TRUE(Read(Dump()).isEmpty());
}

TEST_F(SelfReplacement, AnEmptyTargetFailsLikeALockedOne)
{
    MessageBoxAnswerer answerer;
    CGoToLoginFlag flag;
    // XDG_CONFIG_HOME points into the fresh home, so no value from the user's real settings can
    // supply a target.
    HandleLaunchArguments(flag, {"Kelvo1.0", "x"}, dataDir, copy);  // no installed client value
    EXPECT_EQ(answerer.Seen().size(), 1u);
    EXPECT_TRUE(IsQuitPosted());
}
