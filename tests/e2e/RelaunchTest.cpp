// Relaunch and self-replacement with real launcher processes.
#include "platform/HardwareFacts.h"
#include "platform/Process.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sched.h>
#include <unistd.h>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);
// An update is due, and the login page hands over an empty game address at once.
std::string StaleVersionFile(TestServer &server)
{
    return "[update]\nexever=0123456789abcdef0123456789abcdef\nloginweb=" +
           server.ServeEndingLoginPage().toStdString() + "\n";
}

size_t VersionRequests(const TestServer &server)
{
    const auto r = server.Requests();
    return std::count_if(r.begin(), r.end(), [](const std::string &s) { return s.find("version.txt") != s.npos; });
}

std::string VersionPath() { return "/updates/vandor/" + kAgent.toStdString() + "/version.txt"; }

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The argv of every running process whose executable is `exe` (and, when given, whose
// home is `home`, so launchers of other tests running at the same time are left out).
std::vector<QStringList> ProcessesOf(const QString &exe, const QString &home = QString())
{
    std::vector<QStringList> found;
    for (const RunningProcess &p : RunningProcesses(home))
        if (p.exe == exe)
            found.push_back(p.argv);
    return found;
}

class Relaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto [name, value] : {std::pair{"HOME", home.Path()}, {"TMPDIR", home.Path() + "/tmp"}})
            env.Set(name, value);
        env.Unset("XDG_DATA_HOME");
        env.Unset("XDG_CONFIG_HOME");
        env.Set("QT_QPA_PLATFORM", "offscreen");
        if (::geteuid() == 0)
            env.Set("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QDir().mkpath(home.Path() + "/tmp");
        QDir().mkpath(home.Path() + "/Desktop");
    }
    QString Movie() const { return home.Path() + "/tmp/ProgressBar.swf"; }

    TempHome home;
    ScopedEnv env;
};

}  // namespace

TEST_F(Relaunch, TheDownloadedCopyReplacesTheInstalledLauncherAndStartsIt)
{
    const QString dataDir = home.DataDirectory(kAgent);
    QDir().mkpath(dataDir);
    const QString copy = dataDir + kAgent + "vandor.exe";
    ASSERT_TRUE(QFile::copy(TORVANE_EXE, copy));
    QDir().mkpath(home.Path() + "/my games");
    const QString target = home.Path() + "/my games/torvane";
    QFile old(target);
    old.open(QIODevice::WriteOnly);
    old.write("#!/bin/sh\nexit 3\n");
    old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    old.close();

    // While a launcher waits for the version file, note how the target was started.
    std::mutex mutex;
    std::vector<QStringList> targetRuns;
    TestServer server;
    const std::string stale = StaleVersionFile(server);
    server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
        const auto runs = ProcessesOf(target);
        std::lock_guard lock(mutex);
        targetRuns.insert(targetRuns.end(), runs.begin(), runs.end());
        res.set_content(stale, "text/plain");
    });
    server.Start();
    env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());

    const pid_t pid = RunProgram(copy, "Kelvo1.0 StartTempPathFile \"" + target + "\"");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForChild(pid), 0);
    WaitFor([&] { return VersionRequests(server) >= 2 && ProcessesOf(target).empty(); }, 60000);

    EXPECT_EQ(Read(target), Read(TORVANE_EXE));
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    EXPECT_EQ(VersionRequests(server), 2u);  // the copy, then the target once
    std::lock_guard lock(mutex);
    ASSERT_EQ(targetRuns.size(), 1u);
    EXPECT_EQ(targetRuns[0], (QStringList{"Kelvo1.0", "StartNewVersion", target}));
    // Started with arguments, the target computed no digest, so no update was offered.
    EXPECT_FALSE(QFileInfo::exists(Movie()));
    // The copy never touches the shortcut; the target rewrites it for itself.
    EXPECT_TRUE(Read(home.Path() + "/Desktop/" + kAgent + QString::fromUtf8("梵朵.desktop"))
                    .contains("Exec=\"" + target.toUtf8() + "\"\n"));
}

TEST_F(Relaunch, AStartWithArgumentsFromElsewhereIsAPlainStartWithoutTheDigest)
{
    TestServer server;
    server.Serve(VersionPath(), StaleVersionFile(server));
    server.Start();
    env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());
    const QString path = home.Path() + "/not/there/torvane";

    EXPECT_EQ(WaitForChild(RunProgram(TORVANE_EXE, "Kelvo1.0 ReStart \"" + path + "\"")), 0);
    EXPECT_FALSE(QFileInfo::exists(Movie()));
    EXPECT_FALSE(QFileInfo::exists(path));

    // The same server, started plainly: the digest differs, so the update is offered.
    const pid_t plain = RunProgram(TORVANE_EXE, "torvane");
    WaitFor([&] { return QFileInfo::exists(Movie()); }, 30000);
    EXPECT_EQ(Read(Movie()).left(3), "CWS");
    // Not reaped yet, the id is still the launcher's.
    EXPECT_TRUE(Terminate(plain));
    EXPECT_EQ(WaitForChild(plain), 0);
    EXPECT_EQ(VersionRequests(server), 2u);
}

// The login page asks for a reload: a new launcher starts with the ReStart line and this
// one ends. Asked twice in a row (a double click, a page script), it still starts one.
TEST_F(Relaunch, TheLoginPagesReloadStartsAFreshLauncher)
{
    const std::pair<const char *, std::string> pages[] = {
        {"once", "<!doctype html><script>location.href='app://reloadme';</script>"},
        {"twice", "<!doctype html><script>location.href='app://reloadme';"
                  "setTimeout(function () { location.href='app://reloadme'; }, 30);</script>"},
    };
    for (const auto &[what, reload] : pages) {
        std::atomic<int> loginRequests{0};
        std::mutex mutex;
        std::vector<QStringList> relaunched;
        TestServer server;
        const std::string ending = "<!doctype html><script>location.href='app://loadgame/';</script>";
        server.Http().Get("/login", [&, reload = reload](const httplib::Request &, httplib::Response &res) {
            const bool first = loginRequests++ == 0;
            res.set_content(first ? reload : ending, "text/html");
        });
        server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
            for (const QStringList &argv : ProcessesOf(TORVANE_EXE, home.Path()))
                if (argv.value(0) == "Kelvo1.0") {
                    std::lock_guard lock(mutex);
                    relaunched.push_back(argv);
                }
            res.set_content("[update]\nexever=\nloginweb=" + server.BaseUrl().toStdString() + "/login\n",
                            "text/plain");
        });
        server.Start();
        env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());

        EXPECT_EQ(WaitForChild(RunProgram(TORVANE_EXE, "torvane")), 0) << what;
        WaitFor([&] { return loginRequests >= 2 && ProcessesOf(TORVANE_EXE, home.Path()).empty(); }, 60000);
        EXPECT_EQ(loginRequests, 2) << what;
        EXPECT_EQ(VersionRequests(server), 2u) << what;
        std::lock_guard lock(mutex);
        ASSERT_EQ(relaunched.size(), 1u) << what;
        EXPECT_EQ(relaunched[0], (QStringList{"Kelvo1.0", "ReStart", TORVANE_EXE})) << what;
    }
}

// The engine settings are the launcher's own: on one processor its engine compiles the Flash
// runtime on one thread, unless the user gave the engine flags of their own, and the launcher
// it starts next gets the environment as it was and chooses for itself.
TEST_F(Relaunch, TheEngineSettingsStayWithTheLauncherThatChoseThem)
{
    struct Case {
        const char *what;
        std::optional<QString> userFlags;
        int compileThreadReports, userFlagReports;
    };
    const Case cases[] = {
        {"no flags of the user's", std::nullopt, 2, 0},
        {"the user's own flags", QStringLiteral("--torvane-users-own-flag"), 0, 2},
    };
    for (const Case &c : cases) {
        std::atomic<int> loginRequests{0};
        std::mutex mutex;
        QStringList relaunchedEnvironment;
        TestServer server;
        server.Http().Get("/login", [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(loginRequests++ == 0 ? "<!doctype html><script>location.href='app://reloadme';</script>"
                                                 : "<!doctype html><script>location.href='app://loadgame/';</script>",
                            "text/html");
        });
        server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
            for (const RunningProcess &p : RunningProcesses(home.Path()))
                if (p.exe == TORVANE_EXE && p.argv.value(0) == "Kelvo1.0") {
                    std::lock_guard lock(mutex);
                    relaunchedEnvironment = p.environment;
                }
            res.set_content("[update]\nexever=\nloginweb=" + server.BaseUrl().toStdString() + "/login\n",
                            "text/plain");
        });
        server.Start();
        env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());
        if (c.userFlags)
            env.Set("QTWEBENGINE_CHROMIUM_FLAGS", *c.userFlags);
        else
            env.Unset("QTWEBENGINE_CHROMIUM_FLAGS");

        // One processor for the launcher and what it starts: the child inherits this thread's.
        cpu_set_t all, one;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        LoggedLauncher launcher(TORVANE_EXE, QProcessEnvironment::systemEnvironment(),
                                "qt.webenginecontext.debug=true");
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);

        EXPECT_EQ(launcher.WaitForExit(60000), 0) << c.what;
        EXPECT_TRUE(WaitFor([&] { return loginRequests >= 2 && LaunchersIn(home.Path()).empty(); }, 60000));
        // Both launchers' engines, as the engine itself reports its start.
        const QString log = launcher.Log();
        EXPECT_EQ(log.count("js-flags --wasm-num-compilation-tasks=1"), c.compileThreadReports)
            << c.what << log.toStdString();
        EXPECT_EQ(log.count("torvane-users-own-flag"), c.userFlagReports) << c.what;
        std::lock_guard lock(mutex);
        ASSERT_FALSE(relaunchedEnvironment.isEmpty()) << c.what;
        const QStringList engineFlags = relaunchedEnvironment.filter(QRegularExpression("^QTWEBENGINE_CHROMIUM_FLAGS="));
        EXPECT_EQ(engineFlags, c.userFlags ? QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=" + *c.userFlags} : QStringList())
            << c.what;
        EXPECT_TRUE(relaunchedEnvironment.filter(QRegularExpression("^QT_XCB_GL_INTEGRATION=")).isEmpty()) << c.what;
    }
}

// The engine's scene follows the game's Stage3D wish from the version file of the last check.
// Where the wish changes the scene (no GPU driver), a check that changes it starts the launcher
// again, once, and the next start keeps it; where it does not, nothing is started again.
TEST_F(Relaunch, AChangedStage3dWishStartsTheLauncherAgainOnce)
{
    if (HasRenderNode())
        GTEST_SKIP() << "with a GPU driver the wish changes nothing";
    const struct {
        const char *what;
        const char *stage3d;  // the version file's line
        bool startsAgain;
        int softwareGlStarts;  // launchers whose engine chose OpenGL in software (the first of a
                               // change still follows the last check)
    } steps[] = {
        {"the first check asks for Stage3D", "stage3d=1\n", true, 1},
        {"it still asks", "stage3d=1\n", false, 1},
        {"a 2D game again", "", true, 1},
        {"still 2D", "stage3d=0\n", false, 0},
    };
    for (const auto &step : steps) {
        std::mutex mutex;
        std::vector<QStringList> relaunched;
        TestServer server;
        const std::string login = server.ServeEndingLoginPage().toStdString();
        server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
            for (const QStringList &argv : ProcessesOf(TORVANE_EXE, home.Path()))
                if (argv.value(0) == "Kelvo1.0") {
                    std::lock_guard lock(mutex);
                    relaunched.push_back(argv);
                }
            res.set_content("[update]\nexever=\nloginweb=" + login + "\n" + step.stage3d, "text/plain");
        });
        server.Start();
        env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());
        LoggedLauncher launcher(TORVANE_EXE, QProcessEnvironment::systemEnvironment(), "torvane.engine.info=true");
        EXPECT_EQ(launcher.WaitForExit(60000), 0) << step.what;
        EXPECT_TRUE(WaitFor([&] { return LaunchersIn(home.Path()).empty(); }, 60000)) << step.what;
        EXPECT_EQ(VersionRequests(server), step.startsAgain ? 2u : 1u) << step.what;
        const QString log = launcher.Log();
        EXPECT_EQ(log.count("OpenGL in software for Stage3D: true"), step.softwareGlStarts) << step.what
                                                                                                << log.toStdString();
        std::lock_guard lock(mutex);
        if (step.startsAgain) {
            ASSERT_EQ(relaunched.size(), 1u) << step.what;
            EXPECT_EQ(relaunched[0], (QStringList{"Kelvo1.0", "ReStart", TORVANE_EXE})) << step.what;
        } else {
            EXPECT_TRUE(relaunched.empty()) << step.what;
        }
    }
}

// A Stage3D game on a display where OpenGL does not start: the launcher says so and starts on
// the software scene as for any game, without starting again.
TEST_F(Relaunch, WhereOpenGlDoesNotStartAStage3dGameStartsOnTheSoftwareScene)
{
    if (HasRenderNode() || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display and no GPU driver";
    const QString dataDir = home.DataDirectory(kAgent);
    QDir().mkpath(dataDir);
    QFile held(dataDir + "version.txt");
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    held.write("[update]\nstage3d=1\n");
    held.close();
    TestServer server;
    server.Serve(VersionPath(), "[update]\nexever=\nloginweb=" + server.ServeEndingLoginPage().toStdString() +
                                    "\nstage3d=1\n");
    server.Start();
    env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());
    env.Set("QT_QPA_PLATFORM", "xcb");
    // The X11 platform then offers no OpenGL at all.
    env.Set("QT_XCB_GL_INTEGRATION", "none");
    LoggedLauncher launcher(TORVANE_EXE, QProcessEnvironment::systemEnvironment(), "torvane.engine.info=true");
    EXPECT_EQ(launcher.WaitForExit(60000), 0);
    EXPECT_TRUE(WaitFor([&] { return LaunchersIn(home.Path()).empty(); }, 60000));
    EXPECT_EQ(VersionRequests(server), 1u);
    const QString log = launcher.Log();
    EXPECT_EQ(log.count("OpenGL does not start on this display"), 1) << log.toStdString();
    EXPECT_EQ(log.count("Stage3D draws with OpenGL"), 0) << log.toStdString();
}
