// A channel published with torvane-publish and served by nginx, as an operator would run it,
// with real launcher processes.
#include "core/Md5.h"
#include "support/Nginx.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// Each test gets its own temporary tree, which nginx serves while torvane-publish writes builds
// into it. The fixture's set-up writes the channel settings and the two web pages first, since
// publishing reads those settings. One test publishes two builds in turn and lets an installed
// launcher move from the first to the second. The other swaps builds repeatedly while a thread
// reads the version file over HTTP. Results are judged from files on disk and from nginx's request
// log.
const QString kAgent = QStringLiteral(TEST_AGENT_CODE);

// A failed assertion here leaves only this helper; the caller carries on. The file is flushed and
// closed when f goes out of scope.
void Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog().toStdString();
        const QByteArray base = nginx.BaseUrl().toUtf8();
        Write(dir.filePath("channel.ini"), "[channel]\nagent=" + kAgent.toUtf8() + "\nbase=" + base +
                                               "\nloginweb=" + base + "/login/index.html\nnoticeweb=" + base +
                                               "/notice.html\n");
        Write(tree + "/login/index.html", "<!doctype html><title>login</title><p>log in</p>");
        Write(tree + "/notice.html", "<!doctype html><title>notice</title>");
    }

    // Runs torvane-publish for `build`; true when it says it published.
    bool Publish(const QString &build)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(TORVANE_PUBLISH_EXE, {"--channel", dir.filePath("channel.ini"), "--build", build, "--tree", tree});
        // This is also false when the program could not be started, so both cases count as not
        // published.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(10000);
            return false;
        }
        const QByteArray out = p.readAll();
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        // With the channels merged, anything printed before the success line, even a warning,
        // makes this false.
        return p.exitCode() == 0 && out.startsWith("published build ");
    }
    // Serves both as the URL path and, appended to tree, as the file's place on disk.
    QString VersionPath() const { return "/updates/vandor/" + kAgent + "/version.txt"; }
    // The prefix is escaped so its dots match literally, and anything may follow it, such as the
    // rest of a file name.
    int Count(const QString &prefix) const { return nginx.Requests().filter(QRegularExpression("^GET " + QRegularExpression::escape(prefix))).size(); }

    // The order matters: tree is built from dir and nginx from tree, and destruction in reverse
    // ends nginx before its directory is removed.
    QTemporaryDir dir;
    QString tree = dir.filePath("tree");
    Nginx nginx{tree};
};


}  // namespace

TEST_F(Channel, ALauncherUpdatesItselfFromTheBuildPublishedOverItsOwn)
{
    ASSERT_TRUE(Publish(TORVANE_EXE));
    ASSERT_TRUE(Publish(TORVANE_NEXT_EXE));
    const QByteArray next = ReadFileBytes(TORVANE_NEXT_EXE);

    // A per-user copy of build A.
    TempHome home;
    const QString installed = home.Path() + "/games/torvane";
    ASSERT_TRUE(InstallCopy(TORVANE_EXE, installed));

    QProcess a;
    a.setProcessEnvironment(home.Environment(nginx.BaseUrl()));
    a.setProcessChannelMode(QProcess::ForwardedChannels);
    a.start(installed, {});
    ASSERT_TRUE(a.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return a.state() == QProcess::NotRunning; }, 90000)) << nginx.ErrorLog().toStdString();
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return Count("/login/index.html") >= 1; }, 60000)) << nginx.Requests().join('\n').toStdString();
    EXPECT_EQ(ReadFileBytes(installed), next);
    // Exactly one download: a second would mean the updated launcher fetched the same build again.
    EXPECT_EQ(Count("/updates/vandor/" + kAgent + "/torvane-" + CMD5Checksum::HashFile(TORVANE_NEXT_EXE)), 1);

    // The launcher still running was not started by this test's QProcess, so it is found by its
    // home directory.
    for (const RunningProcess &p : LaunchersIn(home.Path()))
        Terminate(p.pid);
    EXPECT_TRUE(WaitFor([&] { return LaunchersIn(home.Path()).empty(); }, 30000));
}

// Players read the version file at any moment; a publication in progress never shows them
// a partial one: each read is the whole file of one build or the other.
TEST_F(Channel, PublishingWhileLaunchersReadNeverServesAPartialVersionFile)
{
    // Build A goes last, so the loop's first pass (i = 0, build B) already changes the file.
    ASSERT_TRUE(Publish(TORVANE_NEXT_EXE));
    const QByteArray versionB = ReadFileBytes(tree + VersionPath());
    ASSERT_TRUE(Publish(TORVANE_EXE));
    const QByteArray versionA = ReadFileBytes(tree + VersionPath());
    ASSERT_NE(versionA, versionB);

    std::atomic<bool> publishing{true};
    std::atomic<int> reads{0};
    // Only the reader touches this until join, so it needs no lock.
    std::vector<std::string> odd;
    std::thread reader([&] {
        httplib::Client client(nginx.BaseUrl().toStdString());
        while (publishing) {
            const auto answer = client.Get(VersionPath().toStdString());
            if (!answer || answer->status != 200 ||
                (answer->body != versionA.toStdString() && answer->body != versionB.toStdString()))
                odd.push_back(answer ? std::to_string(answer->status) + ": " + answer->body : std::string("no answer"));
            ++reads;
        }
    });
    // Failures here must not return early: destroying a thread that is still joinable ends the
    // whole process.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Publish(i % 2 ? TORVANE_EXE : TORVANE_NEXT_EXE));
    publishing = false;
    reader.join();
    // Guards against passing with hardly any reads made during the publications.
    EXPECT_GT(reads, 10);
    EXPECT_TRUE(odd.empty()) << odd.size() << " odd reads, first: " << odd.front();
}
