// Whole launcher processes against a real server on loopback.
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);

std::string VersionPath() { return "/updates/vandor/" + kAgent.toStdString() + "/version.txt"; }

// Runs the launcher to its end; returns its exit code, or -1 when it did not end in time.
int RunLauncher(QProcess &p, int timeoutMs = 60000)
{
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// Starts the launcher; its id, kept for signalling it (0 when it did not start).
pid_t Start(QProcess &p, const QProcessEnvironment &env)
{
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(TORVANE_EXE, {});
    EXPECT_TRUE(p.waitForStarted());
    return pid_t(p.processId());
}

// Whether a launcher of `home` shows its login window: the engine processes of its page run.
bool LoginWindowRuns(const QString &home)
{
    for (const RunningProcess &p : RunningProcesses(home))
        if (p.exe.endsWith(QStringLiteral("/QtWebEngineProcess")))
            return true;
    return false;
}

}  // namespace

TEST(Startup, FetchesTheVersionFileOnceStoresItAndEnds)
{
    TestServer server;
    const std::string body = "[update]\nexever=\nloginweb=" + server.ServeEndingLoginPage().toStdString() + "\n";
    server.Serve(VersionPath(), body);
    server.Start();
    TempHome home;

    QProcess launcher;
    Start(launcher, home.Environment(server.BaseUrl()));
    EXPECT_EQ(RunLauncher(launcher), 0);

    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 1u);
    static const QRegularExpression form("^GET /updates/vandor/" + kAgent + "/version\\.txt\\?rand=(0|[1-9][0-9]{0,3})$");
    EXPECT_TRUE(form.match(QString::fromStdString(requests[0])).hasMatch()) << requests[0];
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string &r) { return r.find("version.txt") != std::string::npos; }),
              1);

    QFile stored(home.DataDirectory(kAgent) + "version.txt");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll().toStdString(), body);
}

// Without a server, and with an update due, the launcher waits for the player; a request
// from the session to end lets it end normally.
TEST(Startup, EndsNormallyWhenTheSessionAsksWithoutAServerOrWithADueUpdate)
{
    TempHome home;
    const RefusingPort noServer;
    QProcessEnvironment env = home.Environment(noServer.BaseUrl());
    env.insert("TMPDIR", home.Path());
    {
        QProcess launcher;
        const pid_t pid = Start(launcher, env);
        EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(home.DataDirectory(kAgent)); }));
        // Past the failed request, waiting for the player in the login window.
        EXPECT_TRUE(WaitFor([&] { return LoginWindowRuns(home.Path()); }, 60000));
        EXPECT_TRUE(Terminate(launcher, pid));
        EXPECT_EQ(RunLauncher(launcher), 0);
    }
    TestServer server;
    server.Serve(VersionPath(), "[update]\nexever=0123456789abcdef0123456789abcdef\n");
    server.Start();
    env.insert("TORVANE_UPDATE_SERVER", server.BaseUrl());
    QProcess launcher;
    const pid_t pid = Start(launcher, env);
    // The due update shows itself first in the progress movie written for it.
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(home.Path() + "/ProgressBar.swf"); }));
    EXPECT_TRUE(Terminate(launcher, pid));
    EXPECT_EQ(RunLauncher(launcher), 0);
}

TEST(Startup, TwoLaunchersRunSideBySide)
{
    TestServer server;
    server.Serve(VersionPath(), "[update]\nexever=\nloginweb=" + server.ServeEndingLoginPage().toStdString() + "\n");
    server.Start();
    TempHome home;
    QProcess a, b;
    Start(a, home.Environment(server.BaseUrl()));
    Start(b, home.Environment(server.BaseUrl()));
    EXPECT_EQ(RunLauncher(a), 0);
    EXPECT_EQ(RunLauncher(b), 0);
    const auto requests = server.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string &r) { return r.find("version.txt") != std::string::npos; }),
              2);
}

// A session that asks the launcher to end while its version request hangs does not wait
// for the request's 20-second bound; what a killed launcher left of its request goes.
TEST(Startup, EndsAtOnceDuringAHangingRequestAndClearsWhatAKilledOneLeft)
{
    std::atomic<bool> release{false};
    std::atomic<bool> asked{false};
    TestServer server;
    server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
        asked = true;
        for (int i = 0; i < 600 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.set_content("[update]\nexever=\n", "text/plain");
    });
    server.Start();
    TempHome home;
    const QString data = home.DataDirectory(kAgent);
    QDir().mkpath(data);
    const QString stale = data + ".version.txt.new-AbC123";
    const QString young = data + ".version.txt.new-XyZ789";
    for (const QString &path : {stale, young}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[upd");
    }
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    QProcess launcher;
    const pid_t pid = Start(launcher, home.Environment(server.BaseUrl()));
    ASSERT_TRUE(WaitFor([&] { return asked.load(); }));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(young));
    ASSERT_EQ(launcher.state(), QProcess::Running);
    ASSERT_TRUE(Terminate(launcher, pid));
    // Well inside the request's own bound of 20 s.
    EXPECT_EQ(RunLauncher(launcher, 10000), 0);
    release = true;
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
