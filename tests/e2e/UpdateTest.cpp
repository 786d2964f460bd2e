// The whole self-update as real processes: an installed launcher, a server announcing
// another build, the download, the hand-over and the replacement on disk.
#include "core/Md5.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);



class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        next = ReadFileBytes(TORVANE_NEXT_EXE);
        ASSERT_FALSE(next.isEmpty());
        ASSERT_NE(next, ReadFileBytes(TORVANE_EXE));
        // An installed launcher in a folder whose name has a space.
        installed = home.Path() + "/opt dir/torvane";
        ASSERT_TRUE(InstallCopy(TORVANE_EXE, installed));

        const std::string base = server.BaseUrl().toStdString();
        server.Http().Get("/updates/vandor/" + kAgent.toStdString() + "/version.txt",
                          [this, base](const httplib::Request &, httplib::Response &res) {
                              res.set_content("[update]\nexever=" + CMD5Checksum::HashFile(TORVANE_NEXT_EXE).toStdString() +
                                                  "\nexeurl=" + base + download + "\nloginweb=" + base +
                                                  "/login\nnoticeweb=" + base + "/notice\n",
                                              "text/plain");
                          });
        server.Serve("/login", "<!doctype html><title>login</title>", 200, "text/html");
        server.Serve("/notice", "<!doctype html><title>notice</title>", 200, "text/html");
        server.Serve("/downloads/next", next.toStdString(), 200, "application/octet-stream");
        // Another build than the one announced.
        server.Serve("/downloads/other", ReadFileBytes(TORVANE_EXE).toStdString(), 200, "application/octet-stream");
        // The announced build, a trickle at a time.
        server.Http().Get("/downloads/slow", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(next.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink &sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                         sink.write(next.constData() + offset, std::min<qsizetype>(4096, next.size() - offset));
                                         return true;
                                     });
        });
        server.Start();
    }
    void TearDown() override { StopLaunchersIn(home.Path()); }
    // Starts the installed launcher; its id, kept for signalling it.
    pid_t Start(QProcess &p)
    {
        QProcessEnvironment env = home.Environment(server.BaseUrl());
        env.insert("TMPDIR", logs.path());
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(logs.filePath("stderr"));
        p.start(installed, {});
        EXPECT_TRUE(p.waitForStarted());
        return pid_t(p.processId());
    }
    int Count(const std::string &path) const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += r.rfind("GET " + path, 0) == 0;
        return n;
    }
    pid_t LauncherWith(const QStringList &argv) const
    {
        for (const RunningProcess &p : LaunchersIn(home.Path()))
            if (p.argv == argv)
                return p.pid;
        return 0;
    }

    TempHome home;
    QTemporaryDir logs;
    TestServer server;
    QByteArray next;
    QString installed;
    std::string download = "/downloads/next";
};

}  // namespace

TEST_F(SelfUpdate, AnInstalledLauncherReplacesItselfWithTheAnnouncedBuild)
{
    QProcess a;
    Start(a);
    // Downloaded, started as "StartTempPathFile", which copies itself over the installed file
    // and starts that copy as "StartNewVersion": it shows the login window.
    ASSERT_TRUE(WaitFor([&] { return a.state() == QProcess::NotRunning; }, 90000))
        << ReadFileBytes(logs.filePath("stderr")).toStdString();
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(Count("/downloads/next?rand="), 1);
    pid_t renewed = 0;
    EXPECT_TRUE(WaitFor([&] { return (renewed = LauncherWith({"Kelvo1.0", "StartNewVersion", installed})) != 0; },
                        60000));
    EXPECT_TRUE(WaitFor([&] { return Count("/login") == 1; }, 60000));
    EXPECT_EQ(ReadFileBytes(installed), next);
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_EQ(ReadFileBytes(home.DataDirectory(kAgent) + kAgent + "vandor.exe"), next);
    if (renewed)
        Terminate(renewed);
    ASSERT_TRUE(WaitFor([&] { return LaunchersIn(home.Path()).empty(); }));

    // The next start finds itself current: straight to the login page, nothing downloaded.
    QProcess again;
    const pid_t againPid = Start(again);
    EXPECT_TRUE(WaitFor([&] { return Count("/login") == 2; }, 60000));
    EXPECT_EQ(Count("/downloads/next?rand="), 1);
    EXPECT_TRUE(Terminate(again, againPid));
    EXPECT_TRUE(again.waitForFinished(30000));
    EXPECT_EQ(again.exitCode(), 0);
}

TEST_F(SelfUpdate, ALauncherTheUserCannotReplaceGoesToTheLogin)
{
    // A folder nobody may change, not even root: as a system package's would be to a player.
    const QString folder = home.Path() + "/opt dir";
    if (QProcess::execute("chattr", {"+i", folder}) != 0)
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    QProcess a;
    const pid_t pid = Start(a);
    EXPECT_TRUE(WaitFor([&] { return Count("/login") == 1; }, 60000));
    EXPECT_EQ(Count("/downloads/next"), 0);
    EXPECT_TRUE(Terminate(a, pid));
    EXPECT_TRUE(a.waitForFinished(30000));
    QProcess::execute("chattr", {"-i", folder});
}

TEST_F(SelfUpdate, ABuildThatIsNotTheAnnouncedOneIsDeletedAndNothingStarts)
{
    download = "/downloads/other";
    QProcess a;
    const pid_t pid = Start(a);
    const QString update = home.DataDirectory(kAgent) + kAgent + "vandor.exe";
    ASSERT_TRUE(WaitFor([&] { return Count("/downloads/other?rand=") == 1; }, 60000));
    // Downloaded whole, then deleted; the player is told (UI text 45) and the launcher waits.
    EXPECT_TRUE(WaitFor([&] { return !QFile::exists(update) && Count("/notice") == 1; }, 30000));
    EXPECT_FALSE(WaitFor([&] { return LauncherWith({"Kelvo1.0", "StartTempPathFile", installed}) != 0; }, 1500));
    EXPECT_FALSE(QFile::exists(update));
    EXPECT_EQ(a.state(), QProcess::Running);
    EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(TORVANE_EXE));
    EXPECT_TRUE(Terminate(a, pid));
    EXPECT_TRUE(a.waitForFinished(30000));
}

TEST_F(SelfUpdate, EndingTheLauncherMidDownloadEndsItCleanly)
{
    download = "/downloads/slow";
    QProcess a;
    const pid_t pid = Start(a);
    const QString update = home.DataDirectory(kAgent) + kAgent + "vandor.exe";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(update).size() > 0; }, 60000));
    // As the close button's OK does: a quit while the worker is inside a transfer.
    ASSERT_TRUE(Terminate(a, pid));
    ASSERT_TRUE(a.waitForFinished(30000));
    EXPECT_EQ(a.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_LT(QFileInfo(update).size(), next.size());
    EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(TORVANE_EXE));
}
