// Whole launcher processes against a real server on loopback.
#include "support/TempHome.h"
#include "support/TestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);

std::string VersionPath() { return "/updates/vandor/" + kAgent.toStdString() + "/version.txt"; }

// Runs the launcher to its end; returns its exit code, or -1 when it did not end in time.
int RunLauncher(const QProcessEnvironment &env, const QStringList &args = {}, int timeoutMs = 60000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(TORVANE_EXE);
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

}  // namespace

TEST(Startup, FetchesTheVersionFileOnceStoresItAndEnds)
{
    const std::string body = "[update]\nexever=\nloginweb=http://127.0.0.1/login\n";
    TestServer server;
    server.Serve(VersionPath(), body);
    server.Start();
    TempHome home;

    EXPECT_EQ(RunLauncher(home.Environment(server.BaseUrl())), 0);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    static const QRegularExpression form("^GET /updates/vandor/" + kAgent + "/version\\.txt\\?rand=(0|[1-9][0-9]{0,3})$");
    EXPECT_TRUE(form.match(QString::fromStdString(requests[0])).hasMatch()) << requests[0];

    QFile stored(home.DataDirectory(kAgent) + "version.txt");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll().toStdString(), body);
}

TEST(Startup, EndsNormallyWithoutAServerOrWithADueUpdate)
{
    TempHome home;
    EXPECT_EQ(RunLauncher(home.Environment(QStringLiteral("http://127.0.0.1:%1").arg(UnusedLoopbackPort()))), 0);

    TestServer server;
    server.Serve(VersionPath(), "[update]\nexever=0123456789abcdef0123456789abcdef\n");
    server.Start();
    EXPECT_EQ(RunLauncher(home.Environment(server.BaseUrl())), 0);
}

TEST(Startup, TwoLaunchersRunSideBySide)
{
    TestServer server;
    server.Serve(VersionPath(), "[update]\nexever=\n");
    server.Start();
    TempHome home;
    QProcess a, b;
    for (QProcess *p : {&a, &b}) {
        p->setProcessEnvironment(home.Environment(server.BaseUrl()));
        p->start(TORVANE_EXE, {});
    }
    for (QProcess *p : {&a, &b}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(server.Requests().size(), 2u);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
