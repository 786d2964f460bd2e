// The boss key on desktops without a tray, each case in a process of its own on its own
// private desktop (an X server with a window manager): the window is hidden only where
// something brings it back, minimised otherwise, and the game's sound follows it either way.
// The desktop with a tray is the end-to-end game test's.
#include "platform/HotKey.h"
#include "support/Keys.h"
#include "support/DemoGame.h"
#include "support/DesktopProcesses.h"
#include "support/KeptLog.h"
#include "support/Wait.h"
#include "support/XSession.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString Tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// When the last mouse button release reached the window: a press within the double-click
// time after it is a double click, which the frame's buttons do not take.
class ReleaseClock : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            ++releases;
            lastRelease.start();
        }
        return false;
    }
    int releases = 0;
    QElapsedTimer lastRelease;
};

class BossKey : public DemoGameTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_A_DESKTOP") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs on a private desktop, started by BossKeyOnADesktop";
        gameLog = std::make_unique<KeptLog>("torvane.game");
        DemoGameTest::SetUp();
    }
    void TearDown() override
    {
        DemoGameTest::TearDown();
        if (tray)
            EndProcess(*tray);
        gameLog.reset();
    }

    QString WindowId() const { return QString::number(window->winId()); }
    // What the X server says: the window is on the screen.
    bool Mapped() const { return Tool("xwininfo", {"-id", WindowId()}).contains("Map State: IsViewable"); }
    // What the window manager says: the window is iconified (in the task bar, not gone).
    bool Iconic() const { return Tool("xprop", {"-id", WindowId(), "WM_STATE"}).contains("Iconic"); }
    // A real click on the title frame's hide button. Its press must come a double-click time
    // after the last click's release as the window saw it: counted from when the test sent
    // that click, a busy machine that delivered it late made the two a double click.
    void ClickHide()
    {
        // Installed again, a filter is still called once.
        window->windowHandle()->installEventFilter(&clock);
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        ASSERT_TRUE(WaitFor([&] {
            return clock.releases == clicks && (!clock.lastRelease.isValid() || clock.lastRelease.elapsed() > interval);
        })) << "the last click's release never reached the window";
        ++clicks;
        DismissNotifications();
        Tool("xdotool", {"mousemove", "--window", WindowId(), QString::number(window->Buttons().hide.left + 10), "12",
                         "click", "1"});
    }
    // Brings the window back as a task bar or dock does: the desktop activates it.
    void ActivateAsATaskBar() { Tool("xdotool", {"windowactivate", WindowId()}); }
    // A tray of this test's own on the tray-less desktop, so that it can also go away.
    void StartTray()
    {
        tray = std::make_unique<QProcess>();
        tray->setStandardErrorFile(QProcess::nullDevice());
        const QStringList command = XSession::TrayCommand();
        tray->start(command.first(), command.mid(1));
        ASSERT_TRUE(tray->waitForStarted());
    }
    void StopTray()
    {
        tray->terminate();
        ASSERT_TRUE(tray->waitForFinished(10000));
    }
    bool Logged(const QString &text) const { return gameLog->Has(text); }
    // For a failure's message: the window as the launcher and the X server see it, and what
    // the game room logged.
    std::string State() const
    {
        return QStringLiteral("hidden %1, minimised by the boss key %2, window state %3, %4; log: %5")
            .arg(window->IsHiddenByToggle())
            .arg(window->IsMinimisedByToggle())
            .arg(int(window->windowState()))
            .arg(Tool("xprop", {"-id", WindowId(), "WM_STATE"}).simplified(), QString::fromStdString(gameLog->Text()))
            .toStdString();
    }

    // What the game room logged.
    std::unique_ptr<KeptLog> gameLog;
    std::unique_ptr<QProcess> tray;
    ReleaseClock clock;
    int clicks = 0;  // sent by ClickHide
};

}  // namespace

TEST(BossKeyOnADesktop, WithoutATrayF9BringsItBack)
{
    RunOnADesktop("BossKey.WithoutATrayF9HidesAndBringsItBack", 100000, XSession::Tray::Without);
}
TEST(BossKeyOnADesktop, WithoutATrayOrF9ItIsMinimised)
{
    RunOnADesktop("BossKey.WithoutATrayOrAGlobalKeyTheWindowIsMinimised", 100000, XSession::Tray::Without);
}
TEST(BossKeyOnADesktop, ATrayThatWentAwayIsNoWayBack)
{
    RunOnADesktop("BossKey.TheWayIsChosenWhenTheKeyIsPressed", 100000, XSession::Tray::Without);
}

// A global F9 alone is a way back: the window is hidden, not minimised.
TEST_F(BossKey, WithoutATrayF9HidesAndBringsItBack)
{
    OpenPlaying();
    ASSERT_TRUE(window->HotKeyRegistered());
    EXPECT_FALSE(window->Tray().IsShown());
    TypeKey("F9");
    ASSERT_TRUE(WaitFor([&] { return !Mapped(); }));
    EXPECT_TRUE(window->IsHiddenByToggle());
    EXPECT_FALSE(window->IsMinimisedByToggle());
    EXPECT_FALSE(Iconic());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    EXPECT_TRUE(Logged("hidden"));

    TypeKey("F9");
    EXPECT_TRUE(WaitFor([&] { return Mapped(); }));
    EXPECT_FALSE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
    EXPECT_TRUE(window->Sound().soundOn);
}

// F9 held by another registration: neither tray nor key would bring a hidden window back.
// The hide button minimises it, muted; the task bar brings it back with its sound, and the
// next hide minimises again.
TEST_F(BossKey, WithoutATrayOrAGlobalKeyTheWindowIsMinimised)
{
    CGlobalHotKey elsewhere;
    ASSERT_TRUE(elsewhere.Register(Qt::Key_F9, Qt::NoModifier));
    OpenPlaying();
    ASSERT_FALSE(window->HotKeyRegistered());

    for (int round = 1; round <= 2; ++round) {
        ClickHide();
        ASSERT_TRUE(WaitFor([&] { return Iconic(); })) << "round " << round << ": " << State();
        EXPECT_TRUE(window->IsMinimisedByToggle());
        EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == round; }));
        EXPECT_FALSE(window->Sound().soundOn);

        ActivateAsATaskBar();
        ASSERT_TRUE(WaitFor([&] { return Mapped() && !Iconic(); })) << "round " << round;
        EXPECT_TRUE(WaitFor([&] { return !window->IsHiddenByToggle(); }));
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == round; }));
        EXPECT_TRUE(window->Sound().soundOn);
    }
    EXPECT_TRUE(Logged("minimised"));
    EXPECT_TRUE(Logged("F9 is not a global key here"));
    EXPECT_TRUE(Logged("came back"));

    // The tray menu's hide/restore (or a tray click) brings the minimised window back too.
    ClickHide();
    ASSERT_TRUE(WaitFor([&] { return Iconic(); }));
    window->ToggleHidden();
    EXPECT_TRUE(WaitFor([&] { return Mapped() && !Iconic(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 3; }));
    EXPECT_EQ(Received("SetSoundOff"), 3);
}

// With a tray the window hides; once the tray has gone, the same button minimises it.
TEST_F(BossKey, TheWayIsChosenWhenTheKeyIsPressed)
{
    CGlobalHotKey elsewhere;
    ASSERT_TRUE(elsewhere.Register(Qt::Key_F9, Qt::NoModifier));
    StartTray();
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 60000));
    // The greeting comes as the desktop's notification (which the hide click first closes).
    ASSERT_TRUE(WaitFor([&] { return NotificationsShown() == 1; }));

    ClickHide();
    ASSERT_TRUE(WaitFor([&] { return !Mapped(); })) << State();
    EXPECT_FALSE(Iconic());
    EXPECT_FALSE(window->IsMinimisedByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    window->ToggleHidden();
    ASSERT_TRUE(WaitFor([&] { return Mapped(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));

    StopTray();
    ASSERT_TRUE(WaitFor([&] { return !window->Tray().IsShown(); }));
    ClickHide();
    ASSERT_TRUE(WaitFor([&] { return Iconic(); }));
    EXPECT_TRUE(window->IsMinimisedByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 2; }));
    ActivateAsATaskBar();
    ASSERT_TRUE(WaitFor([&] { return Mapped() && !Iconic(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 2; }));
}
