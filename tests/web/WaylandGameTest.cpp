// The boss key on a Wayland desktop (weston, headless), as a native Wayland client and through
// XWayland, where the real desktops' rows (KDE Plasma, GNOME) do not reach: no portal at all,
// and a tray host that comes after the launcher. Each case runs in a process of its own on its
// own desktop.
#include "platform/HotKey.h"
#include "core/Tables.h"
#include "skin/ColorTitleDlg.h"
#include "support/DemoGame.h"
#include "support/DbusMenu.h"
#include "support/FakeNotifications.h"
#include "support/FakeTrayWatcher.h"
#include "support/KeptLog.h"
#include "support/Wait.h"
#include "support/WaylandSession.h"

#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class GameOnWayland : public DemoGameTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_WAYLAND"))
            GTEST_SKIP() << "runs on a private Wayland desktop, started by GameOnAWaylandDesktop";
        trayLog = std::make_unique<KeptLog>("torvane.tray");
        DemoGameTest::SetUp();
    }
    static QString BusAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }
    bool Logged(const QString &text) const { return trayLog->Has(text); }
    // With the icon in the watcher's tray: the boss key hides the window, muted, and the
    // host's click on the icon brings it back with its sound; the icon's menu is the tray
    // menu, exported for the host to draw.
    void HideAndBringBackThroughTheTray(const TrayWatcherService &watcher)
    {
        ASSERT_TRUE(WaitFor([&] { return !watcher.Items().isEmpty(); }));
        window->ToggleHidden();
        ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
        EXPECT_TRUE(window->IsHiddenByToggle());
        EXPECT_FALSE(window->IsMinimisedByToggle());
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));

        // The host's left click on the icon.
        const QString item = watcher.Items().front();
        const int slash = item.indexOf(u'/');
        QDBusMessage click = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash),
                                                            "org.kde.StatusNotifierItem", "Activate");
        click << 10 << 10;
        QDBusConnection host = QDBusConnection::connectToBus(BusAddress(),
                                                             QStringLiteral("fake-tray-host"));
        host.asyncCall(click);
        // The icon's menu is the tray menu, exported for the host to draw.
        QDBusMessage get =
            QDBusMessage::createMethodCall(item.left(slash), item.mid(slash), "org.freedesktop.DBus.Properties", "Get");
        get << "org.kde.StatusNotifierItem" << "Menu";
        QDBusPendingCall menu = host.asyncCall(get);
        ASSERT_TRUE(WaitFor([&] { return menu.isFinished(); }));
        const QString menuPath =
            qvariant_cast<QDBusVariant>(menu.reply().arguments().value(0)).variant().value<QDBusObjectPath>().path();
        QDBusMessage getLayout = QDBusMessage::createMethodCall(item.left(slash), menuPath, "com.canonical.dbusmenu",
                                                                "GetLayout");
        getLayout << 0 << -1 << QStringList();
        QDBusPendingCall layout = host.asyncCall(getLayout);
        ASSERT_TRUE(WaitFor([&] { return layout.isFinished(); }));
        ASSERT_FALSE(layout.isError()) << layout.error().message().toStdString();
        const QStringList labels = MenuLabels(layout.reply().arguments().value(1).value<QDBusArgument>());
        EXPECT_TRUE(labels.contains(QString::fromUtf8("退出"))) << labels.join(", ").toStdString();
        ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
        EXPECT_FALSE(window->IsHiddenByToggle());
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-tray-host"));
    }
    QString Platform() const
    {
        return QGuiApplication::platformName() == "wayland" ? QStringLiteral("wayland") : QStringLiteral("xwayland");
    }

    std::unique_ptr<KeptLog> trayLog;
};

}  // namespace

TEST(GameOnAWaylandDesktop, NativeWithoutThePortal)
{
    RunOnWayland("GameOnWayland.WithoutThePortalTheWindowIsMinimised", WaylandSession::Client::Wayland);
}
TEST(GameOnAWaylandDesktop, NativeWithATrayWatcherThatComesLater)
{
    RunOnWayland("GameOnWayland.ATrayWatcherThatComesLaterIsUsed", WaylandSession::Client::Wayland);
}
TEST(GameOnAWaylandDesktop, XWaylandWithATrayWatcherThatComesLater)
{
    RunOnWayland("GameOnWayland.ATrayWatcherThatComesLaterIsUsed", WaylandSession::Client::XWayland);
}
TEST(GameOnAWaylandDesktop, XWaylandWithoutThePortal)
{
    RunOnWayland("GameOnWayland.WithoutThePortalTheWindowIsMinimised", WaylandSession::Client::XWayland);
}

// No portal on the bus: no key would bring a hidden window back, so F9 (heard while the
// window has the focus: under XWayland by the grab, natively by the window) minimises it,
// muted. Through XWayland the desktop's restore (as the dock asks for it) brings the sound
// back. A native Wayland client is never told that it was minimised or restored: Qt reports
// the window as back at once, and the sound stays off until the sound button.
TEST_F(GameOnWayland, WithoutThePortalTheWindowIsMinimised)
{
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->PortalKey().GetState() == CPortalShortcut::State::Failed; }));
    EXPECT_EQ(window->HotKeyRegistered(), Platform() == "xwayland");
    window->ToggleHidden();
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    EXPECT_FALSE(window->Sound().soundOn);
    if (Platform() == "wayland")
        return;
    EXPECT_TRUE(window->IsMinimisedByToggle());
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    window->showNormal();
    EXPECT_TRUE(WaitFor([&] { return !window->IsHiddenByToggle(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
    EXPECT_TRUE(window->Sound().soundOn);
}

// A tray host that starts after the launcher (slower at login, or switched on while the game
// runs): until it is there the window has no tray, so the boss key would minimise; then the
// icon goes there and the tray brings the window back. No notification service on the bus:
// the balloon is dropped, and said so.
TEST_F(GameOnWayland, ATrayWatcherThatComesLaterIsUsed)
{
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->PortalKey().GetState() == CPortalShortcut::State::Failed; }));
    ASSERT_TRUE(WaitFor([&] { return Logged("no system tray yet"); }));
    EXPECT_FALSE(window->Tray().IsShown());
    TrayWatcherService watcher(BusAddress());
    ASSERT_TRUE(watcher.IsUp());
    ASSERT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 30000)) << trayLog->Text();
    EXPECT_TRUE(WaitFor([&] { return Logged("no notification service on the session bus; the balloon is dropped"); }))
        << trayLog->Text();
    HideAndBringBackThroughTheTray(watcher);
}
