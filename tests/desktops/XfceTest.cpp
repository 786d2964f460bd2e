// The game window on XFCE (xfwm4, xfce4-panel with its tray plugin, xfce4-notifyd), each case
// in a process of its own on a fresh private XFCE session, with real keys and clicks through
// the X server: the boss key, the tray icon in the panel and its menu, the greeting balloon,
// full screen, and the task list where the panel has no tray.
#include "core/AppState.h"
#include "core/Tables.h"
#include "login/LoginBackgroundDlg.h"
#include "platform/HotKey.h"
#include "support/DemoGame.h"
#include "support/DesktopProcesses.h"
#include "support/KeptLog.h"
#include "support/Keys.h"
#include "support/SoundServer.h"
#include "support/Wait.h"
#include "support/XSession.h"
#include "support/XfceSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString Tool(const QString &program, const QStringList &args) { return Xfce::Run(program, args); }

void Click(const QPoint &at, int button = 1)
{
    Tool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
}

std::string Text(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

std::string Text(const QList<QRect> &rects)
{
    std::string text;
    for (const QRect &r : rects)
        text += Text(r) + ' ';
    return text;
}

// When the last mouse button release reached the window: a press within the double-click
// time after it would make a double click, which the title frame's buttons do not take.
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

// The notifications sent on the session bus, as a monitor of the bus sees them.
class NotificationRecord {
public:
    NotificationRecord()
    {
        m_monitor.setStandardErrorFile(QProcess::nullDevice());
        m_monitor.start("dbus-monitor", {"--session", "--monitor",
                                         "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"});
        m_monitor.waitForStarted();
        // It prints the bus's greeting once it listens.
        WaitFor([&] { return m_monitor.bytesAvailable() > 0 || m_monitor.state() != QProcess::Running; }, 10000);
    }
    ~NotificationRecord() { EndProcess(m_monitor); }
    // Whether a notification with `summary` and `body` was sent.
    bool Has(const QString &summary, const QString &body)
    {
        m_text += QString::fromUtf8(m_monitor.readAllStandardOutput());
        return m_text.contains("string \"" + summary + "\"") && m_text.contains("string \"" + body + "\"");
    }
    std::string Text() const { return m_text.toStdString(); }

private:
    QProcess m_monitor;
    QString m_text;
};

// `program`'s output, run while this process keeps answering the bus (it may ask this process).
QString RunServing(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    WaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// What the tray's StatusNotifierItem (this process's, the only one) tells the tray its state
// is ("Active", "NeedsAttention"), or empty without one.
QString TrayItemStatus()
{
    // The watcher names each item as its bus name and path, ":1.17/StatusNotifierItem".
    const QString items = RunServing("dbus-send", {"--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                                                   "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                                   "string:org.kde.StatusNotifierWatcher",
                                                   "string:RegisteredStatusNotifierItems"});
    static const QRegularExpression item(R"re(string "([^"/]+)(/[^"]*)")re");
    const auto m = item.match(items);
    if (!m.hasMatch())
        return QString();
    const QString reply = RunServing("dbus-send", {"--session", "--print-reply", "--dest=" + m.captured(1),
                                                   m.captured(2), "org.freedesktop.DBus.Properties.Get",
                                                   "string:org.kde.StatusNotifierItem", "string:Status"});
    static const QRegularExpression value(R"re(string "(\w+)")re");
    return value.match(reply).captured(1);
}

// Qt's own balloon, drawn by the launcher, where it shows.
QRect QtBalloon()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("QBalloonTip"))
            return w->frameGeometry();
    return QRect();
}

class XfceGame : public DemoGameTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("TORVANE_TEST_ON_A_DESKTOP") != "xfce" || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs on a private XFCE session, started by GameOnXfce";
        trayLog = std::make_unique<KeptLog>("torvane.tray");
        DemoGameTest::SetUp();
        // The panel before the launcher put anything in it: what changes later is the game's.
        emptyPanel = Xfce::Screen();
        ASSERT_FALSE(emptyPanel.isNull());
    }
    void TearDown() override
    {
        DemoGameTest::TearDown();
        trayLog.reset();
    }

    QString WindowId() const { return QString::number(window->winId()); }
    bool Mapped() const { return Tool("xwininfo", {"-id", WindowId()}).contains("Map State: IsViewable"); }
    bool Iconic() const { return Tool("xprop", {"-id", WindowId(), "WM_STATE"}).contains("Iconic"); }
    // Kept where TORVANE_SCREENSHOTS names a folder: what the player sees.
    void Screenshot(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("TORVANE_SCREENSHOTS");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(Xfce::Screen().save(QDir(folder).filePath("xfce-" + name + ".png")));
        }
    }
    // The launcher's icon in the panel's tray: what changed at the panel's right end, an
    // icon's size.
    QRect TrayIcon() const
    {
        const QRect panel = Xfce::Panel();
        const QList<QRect> changes = Xfce::PanelChanges(emptyPanel);
        if (changes.isEmpty() || panel.right() - changes.last().right() > 40)
            return QRect();
        const QRect icon = changes.last();
        return icon.width() >= 8 && icon.width() <= 40 && icon.height() >= 8 ? icon : QRect();
    }
    // The game's button in the panel's task list: the first change from its left end.
    QRect TaskButton() const
    {
        const QList<QRect> changes = Xfce::PanelChanges(emptyPanel);
        return !changes.isEmpty() && changes.first().width() > 40 ? changes.first() : QRect();
    }
    // The menus the panel shows now: windows of the panel or of its plugins' wrapper (the tray
    // plugin runs in a process of its own), other than the panel itself.
    static QList<QRect> PanelMenus()
    {
        const QRect panel = Xfce::Panel();
        QList<QRect> menus;
        for (const char *windowClass : {"xfce4-panel", "wrapper-2.0"})
            for (const QRect &r : Xfce::Windows(windowClass))
                if (r != panel && r.intersects(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size())))
                    menus << r;
        return menus;
    }
    std::string State() const
    {
        return QStringLiteral("hidden %1, minimised by the boss key %2, %3; tray log: %4")
            .arg(window->IsHiddenByToggle())
            .arg(window->IsMinimisedByToggle())
            .arg(Tool("xprop", {"-id", WindowId(), "WM_STATE"}).simplified(), QString::fromStdString(trayLog->Text()))
            .toStdString();
    }

    std::unique_ptr<KeptLog> trayLog;
    QImage emptyPanel;
    ReleaseClock clock;
};

}  // namespace

TEST(GameOnXfce, LoginWindowPlacedWithoutAFrame) { RunOnXfce("XfceLogin.CentredOverTheWorkAreaUnframedAndTranslucent"); }
TEST(GameOnXfce, F9HidesAndBringsItBack) { RunOnXfce("XfceGame.F9HidesAndBringsItBackWithItsSound"); }
TEST(GameOnXfce, TrayIconInThePanelAndItsMenu) { RunOnXfce("XfceGame.TheTrayIconInThePanelBringsItBackAndHasTheMenu"); }
TEST(GameOnXfce, BalloonIsANotification) { RunOnXfce("XfceGame.TheGreetingIsANotificationOfTheDesktop"); }
TEST(GameOnXfce, FullScreenClickThenEsc)
{
    RunOnXfce("GameWindowFullScreen.AClickAsksForItAndEscLeavesIt", 120000, XfceSession::Tray::With, WEB_TESTS_EXE);
}
TEST(GameOnXfce, WithoutATrayOrF9TheTaskListBringsItBack)
{
    RunOnXfce("XfceGame.WithoutATrayOrF9ItIsMinimisedAndTheTaskListBringsItBack", 120000, XfceSession::Tray::Without);
}

// The login window (its picture's shape, translucent where the compositor lets it) as xfwm4
// shows it: centred over the work area the panel leaves, without xfwm4's frame, and drawn
// with an alpha channel since xfwm4 composites.
class XfceLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("TORVANE_TEST_ON_A_DESKTOP") != "xfce" || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs on a private XFCE session, started by GameOnXfce";
        env.Set("HOME", home.Path());
        env.Unset("XDG_DATA_HOME");
    }
    TempHome home;
    ScopedEnv env;
    TestServer server;
};

TEST_F(XfceLogin, CentredOverTheWorkAreaUnframedAndTranslucent)
{
    server.Serve("/login", "<!doctype html><html><body>login</body></html>", 200, "text/html");
    server.Start();
    LaunchConfig config;
    config.loginweb = server.BaseUrl() + "/login";
    AppState().SetLaunchConfig(config);
    AppState().SetGameAddress(QString());
    CLoginBackgroundDlg window;
    window.SetGoToLogin(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString id = QString::number(window.winId());
    const QRect work(0, 0, 1366, Xfce::Panel().top());
    const QRect centred(QPoint(work.left() + (work.width() - 1062) / 2, work.top() + (work.height() - 583) / 2),
                        QSize(1062, 583));
    EXPECT_TRUE(WaitFor([&] {
        const QString g = Tool("xwininfo", {"-id", id});
        return g.contains(QStringLiteral("Absolute upper-left X:  %1\n").arg(centred.x())) &&
               g.contains(QStringLiteral("Absolute upper-left Y:  %1\n").arg(centred.y()));
    })) << Tool("xwininfo", {"-id", id}).toStdString();
    EXPECT_TRUE(Tool("xwininfo", {"-id", id}).contains("Depth: 32"));
    EXPECT_TRUE(WaitFor([&] { return Tool("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}).contains("= 0, 0, 0, 0"); }))
        << Tool("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}).toStdString();
    const QString folder = qEnvironmentVariable("TORVANE_SCREENSHOTS");
    if (!folder.isEmpty()) {
        WaitFor([&] { return window.Overlay() && window.Overlay()->isVisible(); }, 10000);
        Xfce::Screen().save(QDir(folder).filePath("xfce-login.png"));
    }
}

// The panel's tray hosts the icon; F9 hides the window, muted, and brings it back.
TEST_F(XfceGame, F9HidesAndBringsItBackWithItsSound)
{
    // The game's sound as the desktop's sound server has it.
    SoundServer sound;
    ASSERT_TRUE(sound.IsUp()) << "needs pulseaudio and parec";
    env.Set("PULSE_SERVER", sound.Address());
    OpenPlaying();
    ASSERT_TRUE(window->HotKeyRegistered());
    ASSERT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 60000));
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "the game's sound never reached the server";
    Screenshot("game");
    TypeKey("F9");
    ASSERT_TRUE(WaitFor([&] { return !Mapped(); })) << State();
    EXPECT_TRUE(window->IsHiddenByToggle());
    EXPECT_FALSE(Iconic());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return sound.Silent(); })) << "hidden: " << sound.Level();

    TypeKey("F9");
    EXPECT_TRUE(WaitFor([&] { return Mapped(); })) << State();
    EXPECT_FALSE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
    EXPECT_TRUE(window->Sound().soundOn);
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "back: " << sound.Level();
}

// The icon shows in the panel's tray (drawn by the panel: found by its place on the screen);
// a click on it brings the hidden game back, and its right button opens the launcher's tray
// menu, whose second entry (隐藏/恢复) hides the game again.
TEST_F(XfceGame, TheTrayIconInThePanelBringsItBackAndHasTheMenu)
{
    OpenPlaying();
    QRect icon;
    ASSERT_TRUE(WaitFor([&] { return !(icon = TrayIcon()).isEmpty(); }, 60000))
        << Text(Xfce::PanelChanges(emptyPanel)) << State();
    Screenshot("tray");

    TypeKey("F9");
    ASSERT_TRUE(WaitFor([&] { return !Mapped(); })) << State();
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    Click(icon.center());
    ASSERT_TRUE(WaitFor([&] { return Mapped(); })) << State();
    EXPECT_FALSE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));

    Click(icon.center(), 3);
    QList<QRect> menus;
    const bool opened = WaitFor([&] { return !(menus = PanelMenus()).isEmpty(); });
    Screenshot("tray-menu");
    ASSERT_TRUE(opened) << "no menu opened by the panel: " << Tool("xwininfo", {"-root", "-tree"}).toStdString();
    // By the icon, above the panel (its window holds the menu's shadow too).
    EXPECT_LT(menus.first().top(), Xfce::Panel().top()) << Text(menus.first());
    EXPECT_LT(std::abs(menus.first().right() - icon.right()), 200) << Text(menus.first());
    // The menu holds the keyboard: the second entry, chosen as a player may.
    TypeKey("Down");
    TypeKey("Down");
    TypeKey("Return");
    EXPECT_TRUE(WaitFor([&] { return !Mapped() && window->IsHiddenByToggle(); })) << State();
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 2; }));
}

// The greeting goes to the desktop's notification daemon, which shows it where its player's
// settings put notifications (xfce4-notifyd's default: the top right corner); the launcher
// draws no balloon of its own.
TEST_F(XfceGame, TheGreetingIsANotificationOfTheDesktop)
{
    NotificationRecord record;
    OpenPlaying();
    QList<QRect> bubbles;
    const bool shown =
        WaitFor([&] { return !(bubbles = Xfce::Windows("xfce4-notifyd")).isEmpty() || !QtBalloon().isEmpty(); }, 30000);
    Screenshot("balloon");
    ASSERT_TRUE(shown) << State();
    EXPECT_EQ(QtBalloon(), QRect()) << "Qt's balloon at " << Text(QtBalloon());
    ASSERT_EQ(bubbles.size(), 1) << Text(bubbles);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LT(screen.right() - bubbles.first().right(), 60) << Text(bubbles.first());
    EXPECT_LT(bubbles.first().top(), 60) << Text(bubbles.first());
    EXPECT_TRUE(WaitFor([&] { return record.Has(GetUiText(11), GetUiText(10)); })) << record.Text();
    EXPECT_TRUE(trayLog->Has("StatusNotifierItem host")) << State();
    // The tray keeps showing the launcher's own icon meanwhile.
    EXPECT_EQ(TrayItemStatus().toStdString(), "Active");
}

// No tray in the panel and F9 held by another program: the hide button minimises the window,
// muted, and a click on its button in the panel's task list brings it back with its sound.
TEST_F(XfceGame, WithoutATrayOrF9ItIsMinimisedAndTheTaskListBringsItBack)
{
    CGlobalHotKey elsewhere;
    ASSERT_TRUE(elsewhere.Register(Qt::Key_F9, Qt::NoModifier));
    OpenPlaying();
    ASSERT_FALSE(window->HotKeyRegistered());
    QRect button;
    ASSERT_TRUE(WaitFor([&] { return !(button = TaskButton()).isEmpty(); })) << Text(Xfce::PanelChanges(emptyPanel));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        window->windowHandle()->installEventFilter(&clock);
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        ASSERT_TRUE(WaitFor([&] {
            return clock.releases == round - 1 && (!clock.lastRelease.isValid() || clock.lastRelease.elapsed() > interval);
        })) << "the last click's release never reached the window";
        Click(window->mapToGlobal(QPoint(window->Buttons().hide.left + 10, 12)));
        ASSERT_TRUE(WaitFor([&] { return Iconic(); })) << State();
        EXPECT_TRUE(window->IsMinimisedByToggle());
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == round; }));
        Screenshot("minimised");

        Click(button.center());
        ASSERT_TRUE(WaitFor([&] { return Mapped() && !Iconic(); })) << State();
        EXPECT_TRUE(WaitFor([&] { return !window->IsMinimisedByToggle(); }));
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == round; }));
    }
}

// The same greeting on the openbox desktop of the other tests (an XEmbed tray, trayer or
// stalonetray, and dunst for notifications) on a common laptop screen.
class TrayerGame : public DemoGameTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("TORVANE_TEST_ON_A_DESKTOP") != "1" || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "runs on a private desktop, started by GameOnOpenbox";
        trayLog = std::make_unique<KeptLog>("torvane.tray");
        DemoGameTest::SetUp();
    }
    void TearDown() override
    {
        DemoGameTest::TearDown();
        trayLog.reset();
    }
    std::unique_ptr<KeptLog> trayLog;
};

TEST(GameOnOpenbox, BalloonIsANotification)
{
    RunOnADesktop("TrayerGame.TheGreetingIsANotificationOfTheDesktop", 120000, XSession::Tray::With, QSize(1366, 768));
}

// With a notification daemon on the desktop the greeting is its notification there too (dunst's
// default place: the top right corner); Qt's own balloon on an X tray is not drawn.
TEST_F(TrayerGame, TheGreetingIsANotificationOfTheDesktop)
{
    NotificationRecord record;
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 60000)) << trayLog->Text();
    QList<QRect> bubbles;
    const bool shown = WaitFor([&] { return !(bubbles = Xfce::Windows("Dunst")).isEmpty() || !QtBalloon().isEmpty(); }, 30000);
    if (!qEnvironmentVariableIsEmpty("TORVANE_SCREENSHOTS"))
        Xfce::Screen().save(QDir(qEnvironmentVariable("TORVANE_SCREENSHOTS")).filePath("openbox-balloon.png"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(QtBalloon(), QRect()) << "Qt's balloon at " << Text(QtBalloon());
    ASSERT_EQ(bubbles.size(), 1) << Text(bubbles);
    EXPECT_GT(bubbles.first().left(), 1366 / 2) << Text(bubbles.first());
    EXPECT_TRUE(WaitFor([&] { return record.Has(GetUiText(11), GetUiText(10)); })) << record.Text();
}
