// The cache cleaner in whole launchers: a player runs it from the game window's settings
// menu on a private desktop, and the next start of the launcher finds nothing of what it
// cleaned, while what it had to keep is still there.
#include "cleaner/CleanRules.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "support/XSession.h"

#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);
const QString kCleanerTitle = QString::fromUtf8("缓存清理工具");

// The channel's server. Its login page loads a script the engine may cache, asks the
// server for two addresses that show which cookies came along, then logs in at once to the
// save probe movie as the game. The first visit sets the publisher's cookie (its path
// names the publisher) and one of the site's own, and has the game write a save.
class Channel {
public:
    Channel()
    {
        const std::string base = server.BaseUrl().toStdString();
        server.Serve("/updates/vandor/" + kAgent.toStdString() + "/version.txt",
                     "[update]\nexever=\nloginweb=" + base + "/login\n");
        server.Http().Get("/login", [this, base](const httplib::Request &, httplib::Response &res) {
            int visit;
            {
                std::lock_guard lock(m_mutex);
                visit = m_visits++;
            }
            if (visit == 0) {
                res.set_header("Set-Cookie", "publisher=1; Path=/Ostrel; Max-Age=86400");
                res.set_header("Set-Cookie", "kept=1; Path=/; Max-Age=86400");
            }
            const std::string game = base + "/game/SaveProbe.swf" + (visit == 0 ? "?write=level-7" : "");
            res.set_content("<!doctype html><script src='/cached.js'></script><script>"
                            "Promise.all([fetch('/cached.js'), fetch('/Ostrel/probe'), fetch('/probe')])"
                            ".then(function () { location.href = 'app://loadgame/" + game + "'; });"
                            "</script>",
                            "text/html");
        });
        server.Http().Get("/cached.js", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "max-age=3600");
            res.set_content("var cached = true;", "text/javascript");
        });
        server.Http().Get(R"(/(Ostrel/)?probe)", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard lock(m_mutex);
            m_cookies.push_back(req.path + ": " + req.get_header_value("Cookie"));
            res.status = 204;
        });
        server.Serve("/game/SaveProbe.swf", ReadFileBytes(TORVANE_MOVIE_DIR "/SaveProbe.swf").toStdString(), 200,
                     "application/x-shockwave-flash");
        server.Http().Get(R"(/game/save/(read|written))",
                          [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
        server.Start();
    }
    int Count(const std::string &request) const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += r == request;
        return n;
    }
    // What the probes of visit `visit` saw, "path: cookies", sorted (they ask at the same time).
    std::vector<std::string> Cookies(size_t visit)
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> seen;
        for (size_t i = 2 * visit; i < m_cookies.size() && i < 2 * visit + 2; ++i)
            seen.push_back(m_cookies[i]);
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    TestServer server;

private:
    std::mutex m_mutex;
    int m_visits = 0;
    std::vector<std::string> m_cookies;
};

// A launcher with the cleaner's traces on.
class Launcher : public LoggedLauncher {
public:
    explicit Launcher(QProcessEnvironment env)
        : LoggedLauncher(TORVANE_EXE, std::move(env), QStringLiteral("torvane.cleaner.debug=true"))
    {
    }
};

QString FirstWindow(const XSession &desktop, const QString &pattern)
{
    const QStringList w = desktop.VisibleWindows(pattern);
    return w.isEmpty() ? QString() : w.front();
}

// Clicks at a point of a window, given in its own coordinates (a window manager's frame
// around it is not counted).
void ClickAt(const XSession &desktop, const QString &window, QPoint p)
{
    desktop.Xdotool({"mousemove", "--window", window, QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

QPoint CentreOf(const QRect &dialogUnits) { return DialogUnitsToPixels(dialogUnits).center(); }

}  // namespace

TEST(CacheCleanerInTheLauncher, TheNextStartFindsNothingOfWhatARunCleaned)
{
    XSession desktop;
    if (!desktop.IsUp())
        GTEST_SKIP() << "needs Xvfb and openbox";
    TempHome home;
    Channel channel;

    // The first start: cookies set, the script cached, the game's save written.
    Launcher first(desktop.Environment(home.Environment(channel.server.BaseUrl())));
    QString game;
    ASSERT_TRUE(WaitFor([&] { return !(game = FirstWindow(desktop, "^Save probe")).isEmpty(); }, 90000))
        << first.Log().toStdString();
    ASSERT_TRUE(WaitFor([&] { return channel.Count("GET /game/save/written?value=level-7") == 1; }, 60000));
    ASSERT_EQ(channel.Count("GET /cached.js"), 1) << "the script should come from the engine's cache the second time";
    ASSERT_TRUE(WaitFor([&] { return channel.Cookies(0).size() == 2; }));
    ASSERT_EQ(channel.Cookies(0), (std::vector<std::string>{"/Ostrel/probe: publisher=1; kept=1", "/probe: kept=1"}));

    // The settings menu's second entry opens the cleaner over the game.
    const QRect g = desktop.Geometry(game);
    QString cleaner;
    for (int attempt = 0; attempt < 10 && cleaner.isEmpty(); ++attempt) {
        desktop.Xdotool({"mousemove", QString::number(g.right() - 179), QString::number(g.top() + 12), "click", "1"});
        desktop.Xdotool({"key", "Down", "Down", "Return"});
        WaitFor([&] { return !(cleaner = FirstWindow(desktop, kCleanerTitle)).isEmpty(); }, 3000);
    }
    ASSERT_FALSE(cleaner.isEmpty());

    // Both jobs: tick the browser box, type the word, press start until the run begins.
    desktop.Xdotool({"windowactivate", "--sync", cleaner});
    ClickAt(desktop, cleaner, CentreOf({15, 11, 72, 10}));
    ClickAt(desktop, cleaner, CentreOf({21, 53, 40, 14}));
    desktop.Xdotool({"type", "yes"});
    // The button comes on at the box's next reading.
    for (int attempt = 0; attempt < 40 && !first.Log().contains("clean started"); ++attempt) {
        ClickAt(desktop, cleaner, CentreOf({81, 53, 44, 14}));
        WaitFor([&] { return first.Log().contains("clean started"); }, 500);
    }
    ASSERT_TRUE(first.Log().contains("clean started"));
    ASSERT_TRUE(WaitFor([&] { return first.Log().contains("clean finished"); }, 60000));
    EXPECT_TRUE(first.Log().contains("Flash job: true browser job: true")) << first.Log().toStdString();
    desktop.Xdotool({"windowactivate", "--sync", cleaner});
    desktop.Xdotool({"key", "Escape"});
    EXPECT_TRUE(WaitFor([&] { return FirstWindow(desktop, kCleanerTitle).isEmpty(); }));
    // The game is still there.
    EXPECT_FALSE(FirstWindow(desktop, "^Save probe").isEmpty());
    EXPECT_EQ(first.End(), 0);

    // The next start: the script is fetched again, the publisher's cookie is gone while the
    // site's own stays, and the game finds no save.
    Launcher second(home.Environment(channel.server.BaseUrl()));
    ASSERT_TRUE(WaitFor([&] { return channel.Count("GET /game/save/read?value=") == 2; }, 90000))
        << second.Log().toStdString();
    EXPECT_EQ(channel.Count("GET /game/save/read?value=level-7"), 0);
    EXPECT_EQ(channel.Count("GET /cached.js"), 2);
    EXPECT_EQ(channel.Cookies(1), (std::vector<std::string>{"/Ostrel/probe: kept=1", "/probe: kept=1"}));
    EXPECT_EQ(second.End(), 0);
}
