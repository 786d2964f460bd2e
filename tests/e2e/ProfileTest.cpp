// Launchers that run at the same time, or follow each other, never share a web profile:
// two accounts side by side stay apart, and a relaunched launcher keeps its cookies.
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);

std::string VersionPath() { return "/updates/vandor/" + kAgent.toStdString() + "/version.txt"; }

// The login page's requests, with the cookies each one carried.
struct LoginPage {
    std::mutex mutex;
    std::vector<std::string> cookies;
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return cookies.size();
    }
    std::string Cookie(size_t i)
    {
        std::lock_guard lock(mutex);
        return i < cookies.size() ? cookies[i] : std::string("(none)");
    }
};

void ServeChannel(TestServer &server, LoginPage &page, std::function<std::string(size_t)> body)
{
    server.Http().Get("/login", [&page, body](const httplib::Request &req, httplib::Response &res) {
        size_t n;
        {
            std::lock_guard lock(page.mutex);
            n = page.cookies.size();
            page.cookies.push_back(req.get_header_value("Cookie"));
        }
        res.set_header("Set-Cookie", "visit" + std::to_string(n) + "=yes; Max-Age=3600; Path=/");
        res.set_content(body(n), "text/html");
    });
    server.Http().Get(VersionPath(), [&server](const httplib::Request &, httplib::Response &res) {
        res.set_content("[update]\nexever=\nloginweb=" + server.BaseUrl().toStdString() + "/login\n", "text/plain");
    });
    server.Start();
}

// Starts a launcher; its id, kept for signalling it.
pid_t Start(QProcess &p, const TempHome &home, const TestServer &server)
{
    p.setProcessEnvironment(home.Environment(server.BaseUrl()));
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(TORVANE_EXE, {});
    EXPECT_TRUE(p.waitForStarted());
    return pid_t(p.processId());
}

void Stop(QProcess &p, pid_t pid)
{
    Terminate(p, pid);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(10000);
        ADD_FAILURE() << "the launcher did not end when asked";
    }
}

// Whether process `pid` has the file at `path` open.
bool HasOpen(qint64 pid, const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == canonical)
            return true;
    return false;
}

}  // namespace

TEST(Profiles, ASecondLauncherBesideTheFirstGetsAProfileOfItsOwn)
{
    TestServer server;
    LoginPage page;
    ServeChannel(server, page, [](size_t) { return std::string("<!doctype html><p>log in</p>"); });
    TempHome home;
    const QString dataDir = home.DataDirectory(kAgent);

    QProcess first, second;
    const pid_t firstPid = Start(first, home, server);
    ASSERT_TRUE(WaitFor([&] { return page.Count() >= 1; }, 60000));
    const pid_t secondPid = Start(second, home, server);
    ASSERT_TRUE(WaitFor([&] { return page.Count() >= 2; }, 60000));

    EXPECT_TRUE(QFileInfo(dataDir + "WebProfile").isDir());
    EXPECT_TRUE(WaitFor([&] { return QFileInfo(dataDir + "WebProfile-2").isDir(); }, 20000));
    // Each account's page keeps its own cookies: the second never saw the first's.
    EXPECT_EQ(page.Cookie(1).find("visit0"), std::string::npos) << page.Cookie(1);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(second.state(), QProcess::Running);
    Stop(second, secondPid);
    Stop(first, firstPid);
}

// The old launcher is still shutting its engine down when the new one starts; the new one
// waits for it and opens the same profile, with the cookie the page set before the reload.
TEST(Profiles, ARelaunchedLauncherKeepsItsProfileAndCookies)
{
    TestServer server;
    LoginPage page;
    // A shown page has been read whole, its cookie included: only then is the launcher asked
    // to end (a launcher ended while the answer is still on its way never gets the cookie).
    std::atomic<int> shown{0};
    server.Http().Get("/shown", [&shown](const httplib::Request &, httplib::Response &res) {
        ++shown;
        res.status = 204;
    });
    ServeChannel(server, page, [](size_t n) {
        return n == 0 ? std::string("<!doctype html><script>location.href='app://reloadme';</script>")
                      : std::string("<!doctype html><p>welcome back</p><script>fetch('/shown');</script>");
    });
    TempHome home;
    const QString dataDir = home.DataDirectory(kAgent);

    QProcess launcher;
    Start(launcher, home, server);
    ASSERT_TRUE(launcher.waitForFinished(60000));
    EXPECT_EQ(launcher.exitCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return page.Count() >= 2 && shown >= 1; }, 60000));

    EXPECT_NE(page.Cookie(1).find("visit0=yes"), std::string::npos) << page.Cookie(1);
    EXPECT_FALSE(QFileInfo::exists(dataDir + "WebProfile-2"));
    EXPECT_TRUE(StopLaunchersIn(home.Path(), 30000));

    // An old launcher that takes its time to go: the test holds its profile as one leaving
    // would, and lets go only once the newcomer is looking at the lock.
    const int old = ::open(QFile::encodeName(dataDir + "WebProfile.lock").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(old, 0);
    struct flock inUse {};
    inUse.l_type = F_WRLCK;
    inUse.l_whence = SEEK_SET;
    inUse.l_len = 1;
    // A launcher's /proc entry can go a moment before its files are closed.
    ASSERT_TRUE(WaitFor([&] { return ::fcntl(old, F_OFD_SETLK, &inUse) == 0; }, 10000));
    QProcess newcomer;
    const pid_t newcomerPid = Start(newcomer, home, server);
    const bool looking = WaitFor([&] { return HasOpen(newcomerPid, dataDir + "WebProfile.lock"); }, 60000);
    ::close(old);
    ASSERT_TRUE(looking);
    ASSERT_TRUE(WaitFor([&] { return page.Count() >= 3; }, 60000));
    EXPECT_NE(page.Cookie(2).find("visit1=yes"), std::string::npos) << page.Cookie(2);
    EXPECT_FALSE(QFileInfo::exists(dataDir + "WebProfile-2"));
    Stop(newcomer, newcomerPid);
}
