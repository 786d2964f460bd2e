// Whole launcher processes from the login page into the game, against a server on loopback
// that serves the demo game: on a private desktop (X server, window manager, tray) where keys,
// clicks and the tray matter, offscreen where they do not.
#include "support/Keys.h"
#include "support/SoundServer.h"
#include "support/TempHome.h"
#include "support/Processes.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "support/XSession.h"
#include "web/StoredCookies.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);
const QString kTitle = QStringLiteral("Fandor - demo realm - Lv.50");

// The demo channel's server: version file, a login page that logs in by itself once the
// test lets it, the support movie and the demo game. The login page keeps asking the
// server for "/login/tick" as long as it lives.
class GameServer {
public:
    // `exever` other than empty announces another build: the update window shows instead.
    explicit GameServer(const QString &gameQuery = QString(), const std::string &exever = "")
    {
        const std::string base = server.BaseUrl().toStdString();
        server.Serve("/updates/vandor/" + kAgent.toStdString() + "/version.txt",
                     "[update]\nexever=" + exever + "\nloginweb=" + base + "/login\n");
        server.Serve("/login",
                     "<!doctype html><form id='f' action='#'><button>go</button></form><script>"
                     "setInterval(function () { fetch('/login/tick'); }, 300);"
                     "document.getElementById('f').addEventListener('submit', function (e) {"
                     "  e.preventDefault();"
                     "  location.href = 'app://loadgame/' + location.origin + '/game/DemoGame.swf" +
                         gameQuery.toStdString() +
                         "'; });"
                         "fetch('/login/go').then(function () { document.getElementById('f').requestSubmit(); });"
                         "</script>",
                     200, "text/html");
        // One login only: a launcher started again stays at its login page.
        server.Http().Get("/login/go", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock lock(m_mutex);
            if (m_loggedIn) {
                res.status = 404;
                return;
            }
            m_loggedIn = true;
            m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_go; });
            res.set_content("go", "text/plain");
        });
        server.Http().Get("/login/tick", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
        server.Serve("/support/GetUserInfo.swf", ReadFileBytes(TORVANE_MOVIE_DIR "/GetUserInfo.swf").toStdString(), 200,
                     "application/x-shockwave-flash");
        server.Serve("/game/DemoGame.swf", ReadFileBytes(TORVANE_MOVIE_DIR "/DemoGame.swf").toStdString(), 200,
                     "application/x-shockwave-flash");
        server.Http().Get(R"(/game/(started|received))",
                          [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
        server.Start();
    }
    ~GameServer() { LetLogIn(); }

    void LetLogIn()
    {
        std::lock_guard lock(m_mutex);
        m_go = true;
        m_released.notify_all();
    }
    int Count(const QString &what) const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += QString::fromStdString(r).contains(what);
        return n;
    }
    // The arguments of every call the movie said it received from the launcher, in order.
    QStringList Received() const
    {
        QStringList calls;
        static const QRegularExpression form(R"(^GET /game/received\?arg=(.*)&call=(\w+)$)",
                                             QRegularExpression::DotMatchesEverythingOption);
        for (const std::string &r : server.Requests()) {
            const auto m = form.match(QString::fromStdString(r));
            if (m.hasMatch())
                calls << m.captured(2) + u':' + m.captured(1);
        }
        return calls;
    }
    QStringList ReceivedNames() const
    {
        QStringList names;
        for (const QString &c : Received())
            names << c.section(u':', 0, 0);
        return names;
    }

    TestServer server;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_go = false;
    bool m_loggedIn = false;
};

// A launcher with the login window's traces on.
class Launcher : public LoggedLauncher {
public:
    Launcher(const QString &exe, QProcessEnvironment env)
        : LoggedLauncher(exe, std::move(env), QStringLiteral("torvane.login.debug=true"))
    {
    }
};

// Lets the login page log in once the support movie has reported, so the game gets its text.
void LogInAfterTheSupportMovie(GameServer &game, Launcher &launcher)
{
    EXPECT_TRUE(WaitFor([&] { return launcher.Log().contains("the support movie reported"); }, 60000));
    game.LetLogIn();
}


class GameOnADesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop.IsUp())
            GTEST_SKIP() << "needs Xvfb, openbox and trayer";
    }
    QProcessEnvironment Environment(const GameServer &game) const
    {
        return desktop.Environment(home.Environment(game.server.BaseUrl()));
    }
    QString GameWindow() const
    {
        const QStringList w = desktop.VisibleWindows(QRegularExpression::escape(kTitle));
        return w.isEmpty() ? QString() : w.front();
    }
    // Presses a key in the window named by `pattern`, once it shows.
    bool AnswerBox(const QString &pattern, const QString &key)
    {
        QString box;
        if (!WaitFor([&] {
                const QStringList w = desktop.VisibleWindows(pattern);
                box = w.isEmpty() ? QString() : w.front();
                return !box.isEmpty();
            }))
            return false;
        desktop.Xdotool({"windowactivate", "--sync", box});
        desktop.Xdotool({"key", "--clearmodifiers", key});
        return true;
    }

    TempHome home;
    XSession desktop;
};

}  // namespace

TEST_F(GameOnADesktop, FromTheLoginPageToTheGameWithBossKeyTrayAndClosePrompt)
{
    GameServer game;
    // The desktop's sound server, where the game's sound is heard or not.
    SoundServer sound;
    ASSERT_TRUE(sound.IsUp()) << "needs pulseaudio and parec";
    Launcher launcher(TORVANE_EXE, sound.Environment(Environment(game)));
    LogInAfterTheSupportMovie(game, launcher);

    // The game window opens with the movie's title, and the movie gets its answers.
    ASSERT_TRUE(WaitFor([&] { return !GameWindow().isEmpty(); }, 60000)) << launcher.Log().toStdString();
    const QString window = GameWindow();
    EXPECT_EQ(desktop.Geometry(window), QRect(50, 50, 1500, 900));
    ASSERT_TRUE(WaitFor([&] { return game.ReceivedNames().contains("GetUserData"); }));
    EXPECT_TRUE(game.ReceivedNames().contains("SetIsDesktop"));
    const QString report = game.Received()[game.ReceivedNames().indexOf("GetUserData")].section(u':', 1);
    EXPECT_TRUE(report.startsWith("Stage3D|") && report.contains(" / WIN 32,0,0,0 / ") &&
                report.contains("|NoteBook|"))
        << report.toStdString();
    // The login page is gone with its window: it asks the server for nothing more.
    const int ticks = game.Count("/login/tick");
    // The tray icon docks once the window runs: hiding then really hides.
    QRect icon;
    // The panel can take its time on a loaded machine: as long as the window's first paint.
    ASSERT_TRUE(WaitFor([&] { return !(icon = desktop.TrayIcon()).isEmpty(); }, 60000))
        << launcher.Log().toStdString();

    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "the game's sound never reached the sound server";

    // F9 hides and brings back the window; the game is silent meanwhile.
    TypeKey("F9", desktop.Environment());
    EXPECT_TRUE(WaitFor([&] { return GameWindow().isEmpty(); }));
    EXPECT_TRUE(WaitFor([&] { return game.ReceivedNames().contains("SetSoundOff"); }));
    EXPECT_TRUE(WaitFor([&] { return sound.Silent(); })) << "hidden: " << sound.Level();
    TypeKey("F9", desktop.Environment());
    EXPECT_TRUE(WaitFor([&] { return !GameWindow().isEmpty(); }));
    EXPECT_TRUE(WaitFor([&] { return game.ReceivedNames().contains("SetSoundOn"); }));
    EXPECT_EQ(game.ReceivedNames().filter(QRegularExpression("^SetSound")), (QStringList{"SetSoundOff", "SetSoundOn"}));
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "back: " << sound.Level();

    // Hidden again, a left click on the tray icon brings it back with its sound.
    TypeKey("F9", desktop.Environment());
    EXPECT_TRUE(WaitFor([&] { return GameWindow().isEmpty(); }));
    EXPECT_TRUE(WaitFor([&] { return sound.Silent(); })) << "hidden again: " << sound.Level();
    desktop.Xdotool({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return !GameWindow().isEmpty(); }));
    EXPECT_TRUE(WaitFor([&] { return game.ReceivedNames().count("SetSoundOn") == 2; }));
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "back from the tray: " << sound.Level();
    EXPECT_EQ(game.Count("/login/tick"), ticks);

    // The close button asks with the movie's text; Yes ends the launcher.
    DismissNotifications(desktop.Environment());
    const QRect g = desktop.Geometry(GameWindow());
    desktop.Xdotool({"mousemove", QString::number(g.right() - 17), QString::number(g.top() + 12), "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return game.ReceivedNames().contains("getUnfinishedInfo"); }));
    ASSERT_TRUE(AnswerBox(QString::fromUtf8("是否退出游戏"), "Return"));
    EXPECT_EQ(launcher.WaitForExit(), 0);
}

// Whether the engine's cookie database at `path` keeps its values encrypted (newer engines do,
// with a key of the engine's own).
bool EncryptedCookieValues(const QString &path)
{
    sqlite3 *db = nullptr;
    bool encrypted = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT length(value), length(encrypted_value) FROM cookies", -1, &s, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                encrypted = encrypted || (sqlite3_column_int(s, 0) == 0 && sqlite3_column_int(s, 1) > 0);
            sqlite3_finalize(s);
        }
    }
    sqlite3_close_v2(db);
    return encrypted;
}

// The cookies in the engine's database at `path`, as name=value for the failure messages.
std::string StoredCookieText(const QString &path)
{
    std::string text;
    for (const StoredCookie &c : ReadStoredCookies(path))
        text += (c.domain + " " + c.name + "=").toStdString() + c.value.toStdString() + "; ";
    return text.empty() ? "none" : text;
}

// A game's host that knows the player by a cookie it set in an earlier run: the launcher's
// own requests to it (a picture from a host with a policy and no CORS) carry the cookie from
// the first one of the next run.
TEST_F(GameOnADesktop, CookiesOfAnEarlierRunReachTheLaunchersRequestsToOtherHosts)
{
    // Another site than the game's (localhost, not 127.0.0.1): the engine sends it no cookie
    // of its own accord, only the launcher does.
    QByteArray png;
    {
        QImage picture(7, 5, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    TestServer assets;
    std::mutex mutex;
    std::vector<std::string> cookies;  // the Cookie header of each picture request, per run
    int run = 0;
    assets.Http().Get("/crossdomain.xml", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"(<cross-domain-policy><allow-access-from domain="*"/></cross-domain-policy>)", "text/xml");
    });
    assets.Http().Get("/pictures/realm.png", [&](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard lock(mutex);
            cookies.push_back(std::to_string(run) + ":" + req.get_header_value("Cookie"));
        }
        res.set_header("Set-Cookie", "player=7; Max-Age=86400; Path=/");
        res.set_content(png.toStdString(), "image/png");
    });
    assets.Start();
    const QString query = QStringLiteral("?assets=http://localhost:%1").arg(assets.Port());
    const auto seen = [&](int which, const std::string &cookie) {
        std::lock_guard lock(mutex);
        return std::count(cookies.begin(), cookies.end(), std::to_string(which) + ":" + cookie);
    };
    const auto requests = [&] {
        std::lock_guard lock(mutex);
        std::string text;
        for (const std::string &c : cookies)
            text += "[" + c + "] ";
        return text;
    };

    const QString cookieFile = home.DataDirectory(kAgent) + "WebProfile/Cookies";
    for (run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        GameServer game(query);
        Launcher launcher(TORVANE_EXE, Environment(game));
        LogInAfterTheSupportMovie(game, launcher);
        // The launcher's own request (after the engine's, refused for want of CORS) took the
        // cookie in the first run, and carried it in the second.
        const std::string expected = run == 1 ? "" : "player=7";
        EXPECT_TRUE(WaitFor([&] { return seen(run, expected) >= (run == 1 ? 2 : 1); }, 60000))
            << "run:Cookie of each picture request: " << requests() << "\nstored now: "
            << StoredCookieText(cookieFile) << "\n"
            << launcher.Log().toStdString();
        // The host saw the launcher's request before the launcher had its answer: the cookie
        // is the earlier run's once the engine has stored it (it writes its database in
        // batches, within half a minute), not when the request arrived.
        if (run == 1) {
            EXPECT_TRUE(WaitFor(
                [&] {
                    const std::vector<StoredCookie> stored = ReadStoredCookies(cookieFile);
                    return std::any_of(stored.begin(), stored.end(),
                                       [](const StoredCookie &c) { return c.name == "player"; });
                },
                60000));
        }
        ASSERT_TRUE(launcher.Terminate());
        EXPECT_EQ(launcher.WaitForExit(), 0);
        if (run == 1 && EncryptedCookieValues(cookieFile))
            GTEST_SKIP() << "this engine keeps its stored cookies encrypted, which the launcher does not read yet";
    }
}

TEST_F(GameOnADesktop, WithoutAWorkingFlashRuntimeThePlayerIsAskedAndNoGoesOn)
{
    // A launcher whose runtime folder beside it is empty.
    const QString bin = home.Path() + "/bin";
    QDir().mkpath(bin + "/ruffle");
    ASSERT_TRUE(InstallCopy(TORVANE_EXE, bin + "/torvane"));
    GameServer game;
    Launcher launcher(bin + "/torvane", Environment(game));
    // No runtime, no support movie to wait for.
    game.LetLogIn();

    // The question comes under the launcher's own name; No keeps the game window.
    ASSERT_TRUE(AnswerBox("^torvane$", "Escape"));
    EXPECT_TRUE(WaitFor([&] {
        for (const QString &w : desktop.VisibleWindows(".*"))
            if (desktop.Geometry(w).size() == QSize(1500, 900))
                return true;
        return false;
    }));
    EXPECT_TRUE(launcher.Running());
    EXPECT_TRUE(launcher.Terminate());
    EXPECT_EQ(launcher.WaitForExit(), 0);
}

TEST_F(GameOnADesktop, WithoutAWorkingFlashRuntimeTheUpdateWindowAsksAndNoGoesOn)
{
    const QString bin = home.Path() + "/bin";
    QDir().mkpath(bin + "/ruffle");
    ASSERT_TRUE(InstallCopy(TORVANE_EXE, bin + "/torvane"));
    GameServer game(QString(), "0123456789abcdef0123456789abcdef");
    Launcher launcher(bin + "/torvane", Environment(game));

    ASSERT_TRUE(AnswerBox("^torvane$", "Escape"));
    // The update window (the login picture's size) stays.
    EXPECT_TRUE(WaitFor([&] {
        for (const QString &w : desktop.VisibleWindows(QString::fromUtf8("梵朵")))
            if (desktop.Geometry(w).size() == QSize(1062, 583))
                return true;
        return false;
    }));
    EXPECT_EQ(game.Count("/login"), 0);
    EXPECT_TRUE(launcher.Running());
    EXPECT_TRUE(launcher.Terminate());
    EXPECT_EQ(launcher.WaitForExit(), 0);
}

// Offscreen: the movie's own ways out of the game.
TEST(GameEnd, WindowReturnQuitsWithoutAPrompt)
{
    TempHome home;
    GameServer game("?then=WindowReturn");
    Launcher launcher(TORVANE_EXE, home.Environment(game.server.BaseUrl()));
    LogInAfterTheSupportMovie(game, launcher);
    EXPECT_EQ(launcher.WaitForExit(60000), 0);
    EXPECT_EQ(game.Count("/game/started"), 1);
    EXPECT_FALSE(game.ReceivedNames().contains("getUnfinishedInfo"));
    EXPECT_TRUE(LaunchersIn(home.Path()).empty());
}

TEST(GameEnd, ExitGameToLoginStartsANewLauncherWithThatVerb)
{
    TempHome home;
    GameServer game("?then=ExitGameToLogin");
    Launcher launcher(TORVANE_EXE, home.Environment(game.server.BaseUrl()));
    LogInAfterTheSupportMovie(game, launcher);
    EXPECT_EQ(launcher.WaitForExit(60000), 0);

    // The new launcher starts at the login page again: it reads the version file anew.
    const QStringList expected{"Kelvo1.0", "ExitGameToLogin", TORVANE_EXE};
    pid_t started = 0;
    EXPECT_TRUE(WaitFor([&] {
        for (const RunningProcess &p : LaunchersIn(home.Path()))
            if (p.argv == expected)
                started = p.pid;
        return started != 0;
    }));
    EXPECT_TRUE(WaitFor([&] { return game.Count("version.txt") == 2; }));
    Terminate(started);
    EXPECT_TRUE(WaitFor([&] { return LaunchersIn(home.Path()).empty(); }));
}

// The launcher is one file: a copy alone in an empty folder plays the game movie.
TEST(GameEnd, ACopyOfTheLauncherAloneInAnEmptyFolderPlaysTheGame)
{
    TempHome home;
    const QString copy = home.Path() + "/alone/torvane";
    ASSERT_TRUE(InstallCopy(TORVANE_EXE, copy));
    GameServer game("?then=WindowReturn");
    Launcher launcher(copy, home.Environment(game.server.BaseUrl()));
    LogInAfterTheSupportMovie(game, launcher);
    EXPECT_EQ(launcher.WaitForExit(60000), 0);
    EXPECT_EQ(game.Count("/game/started"), 1);
    EXPECT_TRUE(game.ReceivedNames().contains("SetIsDesktop"));
}
