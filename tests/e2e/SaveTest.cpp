// A game's save that the movie kept without flush() is on disk after every way the game can
// end: whole launchers on a private desktop play the save probe, end, and the next launcher
// (the one the ending started, or a new one) reads the save back.
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "support/XSession.h"

#include <QRect>

#include <gtest/gtest.h>

#include <mutex>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);
const std::string kValue = "level-9";

// The channel: its login page goes straight to the save probe as the game. At the first
// visit the probe keeps the save without flushing it, then calls `then` when one is given.
class Channel {
public:
    explicit Channel(const std::string &then)
    {
        const std::string base = server.BaseUrl().toStdString();
        server.Serve("/updates/vandor/" + kAgent.toStdString() + "/version.txt",
                     "[update]\nexever=\nloginweb=" + base + "/login\n");
        server.Http().Get("/login", [this, base, then](const httplib::Request &, httplib::Response &res) {
            int visit;
            {
                std::lock_guard lock(m_mutex);
                visit = m_visits++;
            }
            std::string game = base + "/game/SaveProbe.swf";
            if (visit == 0)
                game += "?keep=" + kValue + (then.empty() ? "" : "&then=" + then);
            res.set_content("<!doctype html><script>location.href = 'app://loadgame/" + game + "';</script>",
                            "text/html");
        });
        server.Serve("/game/SaveProbe.swf", ReadFileBytes(TORVANE_MOVIE_DIR "/SaveProbe.swf").toStdString(), 200,
                     "application/x-shockwave-flash");
        server.Http().Get(R"(/game/save/(read|written|kept))",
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
    int Reads() const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += r.rfind("GET /game/save/read?", 0) == 0;
        return n;
    }

    TestServer server;

private:
    std::mutex m_mutex;
    int m_visits = 0;
};

class Launcher : public LoggedLauncher {
public:
    explicit Launcher(QProcessEnvironment env)
        : LoggedLauncher(TORVANE_EXE, std::move(env), QStringLiteral("torvane.game.debug=true;torvane.flash.debug=true"))
    {
    }
};

// One way the game ends.
struct Ending {
    const char *name;
    // What the probe calls once it has kept the save; empty when the player ends the game.
    std::string then;
    // Whether the ending starts a launcher of its own, which then reads the save.
    bool relaunches;
};

void PrintTo(const Ending &ending, std::ostream *out) { *out << ending.name; }

class SavesSurvive : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override
    {
        if (!desktop.IsUp() || !desktop.HasWindowManager())
            GTEST_SKIP() << "needs Xvfb, openbox and trayer";
    }
    QString GameWindow() const
    {
        const QStringList w = desktop.VisibleWindows("^Save probe");
        return w.isEmpty() ? QString() : w.front();
    }
    bool AnswerLeavePrompt()
    {
        QString box;
        if (!WaitFor([&] {
                const QStringList w = desktop.VisibleWindows(QString::fromUtf8("是否退出游戏"));
                box = w.isEmpty() ? QString() : w.front();
                return !box.isEmpty();
            }))
            return false;
        desktop.Xdotool({"windowactivate", "--sync", box});
        desktop.Xdotool({"key", "--clearmodifiers", "Return"});
        return true;
    }

    TempHome home;
    XSession desktop;
};

}  // namespace

TEST_P(SavesSurvive, TheEnding)
{
    const Ending &ending = GetParam();
    Channel channel(ending.then);
    const QProcessEnvironment env = desktop.Environment(home.Environment(channel.server.BaseUrl()));
    Launcher first(env);

    if (ending.then.empty()) {
        QString game;
        ASSERT_TRUE(WaitFor([&] { return !(game = GameWindow()).isEmpty(); }, 90000)) << first.Log().toStdString();
        ASSERT_TRUE(WaitFor([&] { return channel.Count("GET /game/save/kept?value=" + kValue) == 1; }, 60000));
        const std::string name = ending.name;
        if (name == "close") {
            // The game's greeting, the desktop's notification, lies over the title frame's
            // buttons at first, as for a player; it is clicked away first.
            ASSERT_TRUE(WaitFor([&] { return NotificationsShown(env) > 0; }, 60000));
            DismissNotifications(env);
            const QRect g = desktop.Geometry(game);
            desktop.Xdotool({"mousemove", QString::number(g.right() - 17), QString::number(g.top() + 12), "click", "1"});
            ASSERT_TRUE(AnswerLeavePrompt());
        } else if (name == "refresh") {
            desktop.Xdotool({"windowactivate", "--sync", game});
            desktop.Xdotool({"key", "F5"});
            ASSERT_TRUE(AnswerLeavePrompt());
        } else if (name == "logout") {
            ASSERT_TRUE(first.Terminate());
        }
    }
    ASSERT_EQ(first.WaitForExit(60000), 0) << first.Log().toStdString();
    // A movie that ends the game at once may not have told its first reading.
    const int reads = channel.Reads();

    // The next launcher finds the save.
    std::unique_ptr<Launcher> next;
    if (!ending.relaunches)
        next = std::make_unique<Launcher>(env);
    ASSERT_TRUE(WaitFor([&] { return channel.Reads() == reads + 1; }, 90000))
        << first.Log().toStdString() << (next ? next->Log().toStdString() : "");
    EXPECT_EQ(channel.Count("GET /game/save/read?value=" + kValue), 1) << first.Log().toStdString();
    EXPECT_TRUE(StopLaunchersIn(home.Path()));
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, SavesSurvive,
                         ::testing::Values(Ending{"close", "", false}, Ending{"window-return", "WindowReturn", false},
                                           Ending{"exit-to-login", "ExitGameToLogin", true},
                                           Ending{"refresh", "", true}, Ending{"logout", "", false}),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });
