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
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <sys/inotify.h>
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
    explicit OpenWatch(const QString &path)
    {
        m_fd = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
        m_clock.start();
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    char buf[4096];
                    const ssize_t n = read(m_fd, buf, sizeof buf);
                    for (ssize_t at = 0; at < n;) {
                        auto *e = reinterpret_cast<inotify_event *>(buf + at);
                        m_times.push_back(m_clock.elapsed());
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

class SelfReplacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("ARGV_DUMP", Dump());
        env.Set("HOME", home.Path());
        env.Set("XDG_CONFIG_HOME", home.Path() + "/.config");
        dataDir = home.Path() + "/data/Ostrel/vandor/" + GetAgentCode() + "/";
        QDir().mkpath(dataDir);
        copy = dataDir + GetAgentCode() + "vandor.exe";
        QFile::copy(ARGV_DUMP_EXE, copy);
        QDir().mkpath(home.Path() + "/install dir");
        target = home.Path() + "/install dir/torvane";
        QFile old(target);
        old.open(QIODevice::WriteOnly);
        old.write("#!/bin/sh\necho old launcher\n");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Dump() const { return home.Path() + "/argv"; }
    QStringList WaitForDump() const
    {
        WaitFor([&] { return !Read(Dump()).isEmpty(); }, 10000);
        QThread::msleep(100);
        return QString::fromUtf8(Read(Dump())).split('\n', Qt::SkipEmptyParts).filter("argv:");
    }

    TempHome home;
    ScopedEnv env;
    QString dataDir, copy, target;
};

}  // namespace

TEST(RelaunchCommandLine, HasTheTagTheVerbAndTheQuotedPath)
{
    for (const char *verb : {kVerbStartNewVersion, kVerbReStart, kVerbRefresh, kVerbExitGameToLogin,
                             kVerbStartTempPathFile}) {
        const QString line = BuildRelaunchCommandLine(verb, "/home/u/my games/torvane");
        EXPECT_EQ(line, QString("Kelvo1.0 ") + verb + " \"/home/u/my games/torvane\"");
        EXPECT_EQ(SplitCommandLine(line), (QStringList{"Kelvo1.0", verb, "/home/u/my games/torvane"}));
    }
    EXPECT_EQ(QString(kVerbRefresh), "refresh");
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

// A home reached through a symbolic link (/home -> /var/home) is still the same home.
TEST_F(SelfReplacement, ACopyReachedThroughASymbolicLinkIsStillInTheDataDirectory)
{
    const QString link = home.Path() + "/linked-home";
    ASSERT_TRUE(QFile::link(home.Path(), link));
    const QString dataViaLink = link + "/data/Ostrel/vandor/" + GetAgentCode() + "/";
    CGoToLoginFlag flag;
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
        HandleLaunchArguments(flag, {"Kelvo1.0", "ReStart", target}, dir, copy);
        EXPECT_TRUE(flag.GoToLogin());
    }
    EXPECT_FALSE(IsQuitPosted());
    EXPECT_EQ(Read(target), old);
    QThread::msleep(200);
    EXPECT_TRUE(Read(Dump()).isEmpty());
}

// A folder at the target's place cannot be replaced by a file.
TEST_F(SelfReplacement, ATargetThatCannotBeReplacedGetsThreeAttemptsAndOneMessage)
{
    QFile::remove(target);
    QDir().mkpath(target + "/keep");
    OpenWatch opens(copy);
    MessageBoxAnswerer answerer;

    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataDir, copy);
    const std::vector<qint64> times = opens.Stop();

    EXPECT_TRUE(flag.GoToLogin());
    EXPECT_TRUE(IsQuitPosted());
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[1] - times[0], 900);
    EXPECT_GE(times[2] - times[1], 900);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].second, GetUiText(45));
    EXPECT_EQ(answerer.Seen()[0].first, QCoreApplication::applicationName());
    EXPECT_TRUE(QFileInfo(target + "/keep").isDir());
    EXPECT_TRUE(Read(Dump()).isEmpty());
    EXPECT_EQ(QDir(home.Path() + "/install dir").entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// A locked folder: the old launcher stays whole and runnable.
TEST_F(SelfReplacement, AFailedCopyLeavesTheOldLauncherWhole)
{
    const QByteArray old = Read(target);
    const QString folder = home.Path() + "/install dir";
    if (QProcess::execute("chattr", {"+i", folder}) != 0)
        GTEST_SKIP() << "this file system cannot lock a folder";
    MessageBoxAnswerer answerer;
    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "StartTempPathFile", target}, dataDir, copy);
    QProcess::execute("chattr", {"-i", folder});
    EXPECT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(Read(target), old);
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    EXPECT_TRUE(Read(Dump()).isEmpty());
}

TEST_F(SelfReplacement, AnEmptyTargetFailsLikeALockedOne)
{
    MessageBoxAnswerer answerer;
    CGoToLoginFlag flag;
    HandleLaunchArguments(flag, {"Kelvo1.0", "x"}, dataDir, copy);  // no installed client value
    EXPECT_EQ(answerer.Seen().size(), 1u);
    EXPECT_TRUE(IsQuitPosted());
}
