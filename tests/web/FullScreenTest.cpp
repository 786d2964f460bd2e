// Full screen in the game window, on a private desktop (an X server with a window manager, or
// a Wayland compositor natively and through XWayland): the probe movie asks for it from a
// click or from a timer, and the player leaves it with Esc or the boss key. Each case runs in
// a process of its own on its own desktop.
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameDlg.h"
#include "game/GameWindowRules.h"
#include "support/Keys.h"
#include "support/Movies.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "support/WaylandSession.h"
#include "support/XSession.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the probe movie reported.
struct Report {
    QString what;
    QString value;  // "true"/"false", or what a request threw
    QSize stage;
    QString displayState;
};

QString TaggedText(const QJsonValue &tagged)
{
    const QJsonArray t = tagged.toArray();
    const QString tag = t.at(0).toString();
    if (tag == "t" || tag == "f")
        return tag == "t" ? "true" : "false";
    return t.at(1).isDouble() ? QString::number(t.at(1).toDouble()) : t.at(1).toString();
}

class GameWindowFullScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        const bool onX = !qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_A_DESKTOP") && QGuiApplication::platformName() == "xcb";
        if (!onX && qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_WAYLAND"))
            GTEST_SKIP() << "runs on a private desktop, started by FullScreenOnADesktop or FullScreenOnAWaylandDesktop";
        server.Serve("/game/FullProbe.swf", ReadMovie("FullProbe.swf"), 200, "application/x-shockwave-flash");
        server.Start();
        window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/FullProbe.swf",
                                                QStringLiteral(ARGV_DUMP_EXE));
        QObject::connect(window->Flash(), &CShockwaveFlash::FlashCall, [this](const QString &request) {
            const auto call = ParseInvokeRequest(request);
            if (!call || call->name != "FullProbe")
                return;
            const QJsonArray a = call->arguments;
            reports.push_back({TaggedText(a.at(0)), TaggedText(a.at(1)),
                               QSize(TaggedText(a.at(2)).toInt(), TaggedText(a.at(3)).toInt()), TaggedText(a.at(4))});
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(WaitFor([&] { return Count("ready") == 1; }, 60000));
        screen = window->screen()->geometry();
    }
    void TearDown() override { window.reset(); }

    int Count(const QString &what, const QString &value = QString()) const
    {
        int n = 0;
        for (const Report &r : reports)
            n += r.what == what && (value.isNull() || r.value == value);
        return n;
    }
    std::optional<Report> Last(const QString &what) const
    {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->what == what)
                return *it;
        return std::nullopt;
    }
    static QString Xdotool(const QStringList &args)
    {
        QProcess p;
        p.start("xdotool", args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // A real click on the movie's button, through the X server, as a player's.
    void ClickTheButton()
    {
        const QPoint at = window->Flash()->mapToGlobal(QPoint(100, 75));
        Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    // A click on the movie's button as the desktop hands it to the window (natively on
    // Wayland no X test extension reaches a window). Until the page has taken the pointer a
    // click may go nowhere: it is made again, a few times.
    void ClickTheButtonThroughTheWindow()
    {
        const QPoint at = window->Flash()->mapTo(window.get(), QPoint(100, 75));
        QWindow *handle = window->windowHandle();
        const int asked = Count("asked");
        for (int attempt = 0; attempt < 10 && Count("asked") == asked; ++attempt) {
            QTest::mouseMove(handle, at + QPoint(attempt % 2, 0));
            QTest::mouseClick(handle, Qt::LeftButton, {}, at);
            WaitFor([&] { return Count("asked") > asked; }, 2000);
        }
    }
    // Full screen as the player sees it: the window over the whole screen, no title frame,
    // the movie told, and its stage as large as the screen.
    // `placeKnown`: whether the desktop tells the window where it put it. A Wayland compositor
    // does not tell a native client, and weston's X window manager not always an X client.
    bool InFullScreen(bool placeKnown = true) const
    {
        const auto resize = Last("resize");
        const bool covers = placeKnown ? window->geometry() == screen : window->size() == screen.size();
        return window->isFullScreen() && covers && window->Flash()->geometry() == window->rect() &&
               Count("event", "true") > 0 && resize && resize->stage == screen.size();
    }

    // What the movie reported, for a failure's message.
    std::string Reports() const
    {
        std::string text;
        for (const Report &r : reports)
            text += QStringLiteral("%1=%2 %3x%4 %5; ")
                        .arg(r.what, r.value)
                        .arg(r.stage.width())
                        .arg(r.stage.height())
                        .arg(r.displayState)
                        .toStdString();
        const QRect g = window->geometry();
        const QRect f = window->Flash()->geometry();
        return text + QStringLiteral("window %1 at %2,%3 %4x%5, movie at %6,%7 %8x%9")
                          .arg(window->isFullScreen() ? "full screen" : "not full screen")
                          .arg(g.x())
                          .arg(g.y())
                          .arg(g.width())
                          .arg(g.height())
                          .arg(f.x())
                          .arg(f.y())
                          .arg(f.width())
                          .arg(f.height())
                          .toStdString();
    }

    TestServer server;
    std::unique_ptr<CVEDadozoDlg> window;
    std::vector<Report> reports;
    QRect screen;
};

}  // namespace

TEST(FullScreenOnADesktop, TimerRequestIsRefused) { RunOnADesktop("GameWindowFullScreen.ATimerCannotAskForIt", 100000); }
TEST(FullScreenOnADesktop, ClickThenEsc) { RunOnADesktop("GameWindowFullScreen.AClickAsksForItAndEscLeavesIt", 100000); }
TEST(FullScreenOnADesktop, BossKey) { RunOnADesktop("GameWindowFullScreen.TheBossKeyLeavesItAndBringsTheWindowBack", 100000); }
TEST(FullScreenOnAWaylandDesktop, Native)
{
    RunOnWayland("GameWindowFullScreen.OnWaylandAClickAsksForItAndEscLeavesIt", WaylandSession::Client::Wayland);
}
TEST(FullScreenOnAWaylandDesktop, XWayland)
{
    RunOnWayland("GameWindowFullScreen.OnWaylandAClickAsksForItAndEscLeavesIt", WaylandSession::Client::XWayland);
}

// The desktop player refused full screen without a click or a key behind the request.
TEST_F(GameWindowFullScreen, ATimerCannotAskForIt)
{
    const QRect before = window->geometry();
    window->Flash()->PostCall(
        "<invoke name=\"requestLater\" returntype=\"xml\"><arguments><number>300</number></arguments></invoke>");
    ASSERT_TRUE(WaitFor([&] { return Count("asked") == 1; }));
    // Whatever the engine does with the request, it would be asked within this time.
    EXPECT_FALSE(WaitFor([&] { return window->isFullScreen(); }, 2000));
    const Report asked = *Last("asked");
    EXPECT_EQ(asked.displayState, "normal");
    EXPECT_EQ(asked.value, "") << "what the request threw";
    EXPECT_EQ(Count("event"), 0);
    EXPECT_EQ(window->geometry(), before);
    EXPECT_FALSE(window->isFullScreen());
}

// From a maximised window and from one of the player's own size: Esc leaves full screen and
// the window is as it was.
TEST_F(GameWindowFullScreen, AClickAsksForItAndEscLeavesIt)
{
    ASSERT_TRUE(window->IsMaximised());
    for (const bool maximised : {true, false}) {
        SCOPED_TRACE(maximised ? "maximised" : "restored");
        if (!maximised) {
            window->OnSysCommand(CColorTitleDlg::SysCommand::Restore);
            ASSERT_TRUE(WaitFor([&] { return !window->IsMaximised() && window->size() == kGameMinimumSize; }));
        }
        const QRect before = window->geometry();
        const int events = Count("event");
        ClickTheButton();
        ASSERT_TRUE(WaitFor([&] { return InFullScreen() && Count("event") == events + 1; })) << Reports();
        EXPECT_EQ(Last("event")->value, "true");
        EXPECT_EQ(Last("asked")->value, "");

        Xdotool({"key", "Escape"});
        ASSERT_TRUE(WaitFor([&] { return !window->isFullScreen() && Count("event") == events + 2; }));
        EXPECT_EQ(Last("event")->value, "false");
        EXPECT_TRUE(WaitFor([&] { return window->geometry() == before; })) << window->geometry().x();
        EXPECT_EQ(window->IsMaximised(), maximised);
        EXPECT_EQ(window->Flash()->geometry(), window->ClientRect());
        EXPECT_TRUE(WaitFor([&] { return Last("resize")->stage == window->ClientRect().size(); }));
    }
}

// F9 in full screen leaves it and hides the window; F9 again brings it back as it was
// before full screen.
TEST_F(GameWindowFullScreen, TheBossKeyLeavesItAndBringsTheWindowBack)
{
    ASSERT_TRUE(window->HotKeyRegistered());
    const QRect before = window->geometry();
    ClickTheButton();
    ASSERT_TRUE(WaitFor([&] { return InFullScreen(); })) << Reports();

    TypeKey("F9");
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_TRUE(WaitFor([&] { return Count("event", "false") == 1; }));
    EXPECT_TRUE(window->IsHiddenByToggle());

    TypeKey("F9");
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_TRUE(WaitFor([&] { return window->geometry() == before; }));
    EXPECT_TRUE(window->IsMaximised());
    EXPECT_EQ(Count("event", "true"), 1);
}

// On a Wayland desktop the compositor puts the window in full screen (natively through
// xdg-shell, through XWayland through its window manager): the window covers the output, the
// movie is told, and Esc brings the window back as it was.
TEST_F(GameWindowFullScreen, OnWaylandAClickAsksForItAndEscLeavesIt)
{
    const QSize before = window->size();
    ClickTheButtonThroughTheWindow();
    ASSERT_TRUE(WaitFor([&] { return InFullScreen(false); })) << Reports();
    EXPECT_EQ(Last("asked")->value, "");

    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !window->isFullScreen() && Count("event", "false") == 1; })) << Reports();
    EXPECT_TRUE(WaitFor([&] { return window->size() == before; })) << Reports();
    EXPECT_EQ(window->Flash()->geometry(), window->ClientRect());
    EXPECT_TRUE(WaitFor([&] { return Last("resize")->stage == window->ClientRect().size(); })) << Reports();
}
