// The desktop portal's global shortcut, against a small portal of the test's own speaking the
// published GlobalShortcuts interface on a private session bus (a dbus-daemon the test starts).
#include "platform/PortalShortcut.h"
#include "support/DesktopProcesses.h"
#include "support/FakePortal.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// A session bus of the test's own, which starts no program by itself: where the machine has a
// real desktop portal, the standard configuration would start it for the portal's name.
class PrivateBus {
public:
    PrivateBus() : m_address(m_processes.StartSessionBus()) {}
    ~PrivateBus()
    {
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
    }
    bool IsUp() const { return !m_address.isEmpty(); }
    const QString &Address() const { return m_address; }
    // A new connection to it.
    QDBusConnection Connect()
    {
        const QString name = QStringLiteral("private-%1").arg(m_names.size());
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    DesktopProcesses m_processes;
    QString m_address;
    QStringList m_names;
};

class PortalShortcut : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.IsUp()) << "needs dbus-daemon";
        portalBus = bus.Connect();
        ASSERT_TRUE(portalBus.isConnected());
        portal = std::make_unique<FakePortal>(portalBus);
    }
    // The desktop's portal service on the bus.
    void Serve()
    {
        ASSERT_TRUE(fake_portal::Serve(portalBus, portal.get()));
    }
    std::unique_ptr<CPortalShortcut> Bind()
    {
        auto key = std::make_unique<CPortalShortcut>(bus.Connect());
        key->Bind("toggle-game", "Hide or show the game", "F9");
        return key;
    }
    static bool Settled(const CPortalShortcut &key)
    {
        return key.GetState() == CPortalShortcut::State::Bound || key.GetState() == CPortalShortcut::State::Failed;
    }

    PrivateBus bus;
    QDBusConnection portalBus{QString()};
    std::unique_ptr<FakePortal> portal;
};

}  // namespace

// Bound once with F9 as the wish; only its own activations in its own session count.
TEST_F(PortalShortcut, BindsF9OnceAndHearsOnlyItsOwnActivations)
{
    Serve();
    auto key = Bind();
    ASSERT_TRUE(WaitFor([&] { return Settled(*key); })) << key->FailureReason().toStdString();
    ASSERT_TRUE(key->IsBound()) << key->FailureReason().toStdString();
    EXPECT_EQ(portal->binds, 1);
    EXPECT_EQ(portal->boundId, "toggle-game");
    EXPECT_EQ(portal->preferredTrigger, "F9");
    EXPECT_EQ(portal->description, "Hide or show the game");
    EXPECT_EQ(key->TriggerDescription(), "F9");

    QSignalSpy activated(key.get(), &CPortalShortcut::Activated);
    portal->Activate("toggle-game", portal->session);
    ASSERT_TRUE(WaitFor([&] { return activated.count() == 1; }));
    portal->Activate("another", portal->session);
    portal->Activate("toggle-game", "/org/freedesktop/portal/desktop/session/other/x");
    portal->Activate("toggle-game", portal->session);
    ASSERT_TRUE(WaitFor([&] { return activated.count() == 2; }));
    // A second Bind of the same object asks nothing more.
    key->Bind("toggle-game", "Hide or show the game", "F9");
    portal->Activate("toggle-game", portal->session);
    ASSERT_TRUE(WaitFor([&] { return activated.count() == 3; }));
    EXPECT_EQ(portal->binds, 1);
}

// The player chose another key, in the consent dialog or later in the desktop's settings:
// the shortcut is still the program's, and the desktop's name for it is kept.
TEST_F(PortalShortcut, ThePlayersOwnKeyIsKept)
{
    portal->boundTrigger = "Shift+F12";
    Serve();
    auto key = Bind();
    ASSERT_TRUE(WaitFor([&] { return Settled(*key); }));
    ASSERT_TRUE(key->IsBound());
    EXPECT_EQ(key->TriggerDescription(), "Shift+F12");
    portal->ChangeTrigger("Ctrl+Alt+H");
    EXPECT_TRUE(WaitFor([&] { return key->TriggerDescription() == "Ctrl+Alt+H"; }));
    QSignalSpy activated(key.get(), &CPortalShortcut::Activated);
    portal->Activate("toggle-game", portal->session);
    EXPECT_TRUE(WaitFor([&] { return activated.count() == 1; }));
}

// While the desktop's consent dialog is open the shortcut is not yet a way back; it is once
// the player agrees.
TEST_F(PortalShortcut, WaitsForThePlayersConsentWithoutBlocking)
{
    portal->bindAnswer.reset();
    Serve();
    auto key = Bind();
    ASSERT_TRUE(WaitFor([&] { return portal->binds == 1; }));
    EXPECT_EQ(key->GetState(), CPortalShortcut::State::Binding);
    EXPECT_FALSE(key->IsBound());
    portal->Answer(0);
    EXPECT_TRUE(WaitFor([&] { return key->IsBound(); }));
}

// GNOME 48 answers a bind with 2 even when the player agreed (or had agreed before): the
// shortcuts listed in the answer say that it is bound.
TEST_F(PortalShortcut, ABindAnsweredOtherButListingTheShortcutIsBound)
{
    portal->answersOtherToBinds = true;
    Serve();
    auto key = Bind();
    ASSERT_TRUE(WaitFor([&] { return Settled(*key); }));
    ASSERT_TRUE(key->IsBound()) << key->FailureReason().toStdString();
    EXPECT_EQ(key->TriggerDescription(), "F9");
    QSignalSpy activated(key.get(), &CPortalShortcut::Activated);
    portal->Activate("toggle-game", portal->session);
    EXPECT_TRUE(WaitFor([&] { return activated.count() == 1; }));
}

// Every way of not getting the shortcut ends in Failed with a reason.
TEST_F(PortalShortcut, WithoutAShortcutItFailsWithAReason)
{
    struct Row {
        const char *what;
        std::function<void(FakePortal &)> desktop;
        bool serve;
        const char *reason;
    };
    const Row rows[] = {
        {"no portal on the bus", [](FakePortal &) {}, false, "ServiceUnknown"},
        {"a portal without global shortcuts", [](FakePortal &p) { p.hasGlobalShortcuts = false; }, true,
         "UnknownInterface"},
        {"no session", [](FakePortal &p) { p.createAnswer = 2; }, true, "refused"},
        {"the player declines", [](FakePortal &p) { p.bindAnswer = 1u; }, true, "declined"},
        {"the desktop refuses", [](FakePortal &p) { p.bindAnswer = 2u; }, true, "refused"},
        {"GNOME 48: declined or refused, answered 2 with nothing bound",
         [](FakePortal &p) {
             p.answersOtherToBinds = true;
             p.bindAnswer = 1u;
         },
         true, "refused"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        portalBus.unregisterService("org.freedesktop.portal.Desktop");
        portalBus.unregisterObject(fake_portal::kPortalPath);
        portal = std::make_unique<FakePortal>(portalBus);
        row.desktop(*portal);
        if (row.serve)
            Serve();
        auto key = Bind();
        ASSERT_TRUE(WaitFor([&] { return Settled(*key); }));
        EXPECT_EQ(key->GetState(), CPortalShortcut::State::Failed);
        EXPECT_TRUE(key->FailureReason().contains(row.reason)) << key->FailureReason().toStdString();
    }
}

// The desktop may end the session (the portal restarted): the shortcut is gone.
TEST_F(PortalShortcut, AClosedSessionEndsTheShortcut)
{
    Serve();
    auto key = Bind();
    ASSERT_TRUE(WaitFor([&] { return Settled(*key); }));
    ASSERT_TRUE(key->IsBound());
    portal->CloseSession();
    EXPECT_TRUE(WaitFor([&] { return key->GetState() == CPortalShortcut::State::Failed; }));
    QSignalSpy activated(key.get(), &CPortalShortcut::Activated);
    portal->Activate("toggle-game", portal->session);
    // Nothing comes: the next activation the test can wait for is a fresh object's.
    auto again = std::make_unique<CPortalShortcut>(bus.Connect());
    again->Bind("toggle-game", "Hide or show the game", "F9");
    ASSERT_TRUE(WaitFor([&] { return again->IsBound(); }));
    QSignalSpy heard(again.get(), &CPortalShortcut::Activated);
    portal->Activate("toggle-game", portal->session);
    ASSERT_TRUE(WaitFor([&] { return heard.count() == 1; }));
    EXPECT_EQ(activated.count(), 0);
}

// The portal tells an unsandboxed program by the application id it registers on a connection
// before any other portal call there (xdg-desktop-portal 1.20; GNOME 48 binds nothing for a
// program it cannot name): the launcher registers on a connection of its own, first.
TEST_F(PortalShortcut, TheLauncherRegistersItsIdFirstOnAConnectionOfItsOwn)
{
    portal->needsRegistration = true;
    Serve();
    // Qt's own connection may have asked the portal something already (its settings).
    QDBusConnection shared = bus.Connect();
    shared.asyncCall(QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", fake_portal::kPortalPath,
                                                    fake_portal::kGlobalShortcuts, "ListShortcuts"));
    ASSERT_TRUE(WaitFor([&] { return portal->calls.contains("ListShortcuts"); }));
    ScopedEnv env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    auto key = std::make_unique<CPortalShortcut>();
    key->Bind("toggle-game", "Hide or show the game", "F9");
    ASSERT_TRUE(WaitFor([&] { return Settled(*key); }));
    EXPECT_TRUE(key->IsBound()) << key->FailureReason().toStdString();
    EXPECT_EQ(portal->calls, (QStringList{"ListShortcuts", "Register net.ostrel.torvane", "CreateSession", "BindShortcuts"}));
    EXPECT_EQ(portal->registeredSender, portal->callingSender);
    EXPECT_NE(portal->registeredSender, shared.baseService());
}

// Where the portal has no registry (before 1.20), the shortcut is bound as before; where the
// desktop binds only what the session was opened with (KDE Plasma 5.27), it is bound too.
TEST_F(PortalShortcut, OlderPortalsAndSessionBoundShortcutsBindF9)
{
    for (const bool registry : {false, true}) {
        SCOPED_TRACE(registry ? "session-bound shortcuts" : "no registry");
        portalBus.unregisterService("org.freedesktop.portal.Desktop");
        portalBus.unregisterObject(fake_portal::kPortalPath);
        portal = std::make_unique<FakePortal>(portalBus);
        portal->hasRegistry = registry;
        portal->bindsOnlySessionShortcuts = registry;
        Serve();
        auto key = Bind();
        ASSERT_TRUE(WaitFor([&] { return Settled(*key); }));
        ASSERT_TRUE(key->IsBound()) << key->FailureReason().toStdString();
        EXPECT_EQ(portal->sessionShortcuts, QStringList{"toggle-game=F9"});
        EXPECT_EQ(key->TriggerDescription(), "F9");
    }
}
