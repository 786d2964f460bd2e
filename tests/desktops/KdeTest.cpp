// The game window on a real KDE Plasma desktop (support/KdeSession.h: KWin, Plasma's system tray
// and notification server, the portal with KDE's backend), as a native Wayland client and
// through XWayland. Keys are typed into KWin as its own devices' (the fake-input protocol), so
// F9 goes through KWin's global shortcuts and the portal as a player's would. Each case runs
// in a process of its own on a fresh desktop.
#include "core/Tables.h"
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "login/LoginBackgroundDlg.h"
#include "login/LoginDlg.h"
#include "core/AppState.h"
#include "skin/ColorTitleDlg.h"
#include "support/DemoGame.h"
#include "support/DbusMenu.h"
#include "support/KdeSession.h"
#include "support/KwinInput.h"
#include "support/Movies.h"
#include "support/SoundServer.h"
#include "support/Wait.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace {

// Linux input codes (linux/input-event-codes.h).
constexpr uint32_t kKeyEsc = 1;
constexpr uint32_t kKeyF9 = 67;

// What the session bus carries that matches `rules`, as dbus-monitor prints it, from now on
// while the object lives.
class BusMonitor {
public:
    explicit BusMonitor(const QStringList &rules)
    {
        m_monitor.setProcessChannelMode(QProcess::MergedChannels);
        m_monitor.start("dbus-monitor", QStringList{"--session"} + rules);
        m_monitor.waitForStarted();
        // dbus-monitor says nothing of its own: it is listening once the bus has told it its name.
        WaitFor([&] { return Text().contains("NameAcquired"); }, 10000);
    }
    ~BusMonitor()
    {
        m_monitor.terminate();
        if (!m_monitor.waitForFinished(5000)) {
            m_monitor.kill();
            m_monitor.waitForFinished();
        }
    }
    QString Text() const
    {
        m_text += QString::fromUtf8(m_monitor.readAll());
        return m_text;
    }

private:
    mutable QProcess m_monitor;
    mutable QString m_text;
};

// Any D-Bus value as text, for a failure's message.
QString BusText(const QVariant &value);
QString BusText(const QDBusArgument &arg)
{
    QStringList parts;
    switch (arg.currentType()) {
    case QDBusArgument::StructureType:
        arg.beginStructure();
        while (!arg.atEnd())
            parts << BusText(arg.asVariant());
        arg.endStructure();
        return "(" + parts.join(", ") + ")";
    case QDBusArgument::ArrayType:
        arg.beginArray();
        while (!arg.atEnd())
            parts << BusText(arg.asVariant());
        arg.endArray();
        return "[" + parts.join(", ") + "]";
    case QDBusArgument::MapType:
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QVariant key = arg.asVariant();
            parts << BusText(key) + ": " + BusText(arg.asVariant());
            arg.endMapEntry();
        }
        arg.endMap();
        return "{" + parts.join(", ") + "}";
    default:
        return BusText(arg.asVariant());
    }
}
QString BusText(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>())
        return BusText(value.value<QDBusArgument>());
    if (value.canConvert<QDBusVariant>())
        return BusText(value.value<QDBusVariant>().variant());
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (value.userType() == QMetaType::QStringList)
        return "[" + value.toStringList().join(", ") + "]";
    return value.toString();
}

// The components kglobalaccel knows with a shortcut `id`, with their shortcuts and keys (as
// Qt's key codes: F9 is 16777272), as text.
QString GlobalShortcuts(const QString &id = QStringLiteral("toggle-game"))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage components = bus.call(
        QDBusMessage::createMethodCall("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents"),
        QDBus::Block, 10000);
    QString text;
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(components.arguments().value(0))) {
        const QString p = path.path();
        const QDBusMessage infos = bus.call(QDBusMessage::createMethodCall("org.kde.kglobalaccel", p,
                                                                           "org.kde.kglobalaccel.Component",
                                                                           "allShortcutInfos"),
                                            QDBus::Block, 10000);
        const QString shortcuts = BusText(infos.arguments().value(0));
        if (shortcuts.contains("(" + id + ","))
            text += p + ": " + shortcuts + "\n";
    }
    return text;
}

QString NameOwner(const QString &name)
{
    return QDBusConnection::sessionBus().interface()->serviceOwner(name).value();
}

// Every name on the bus with its owner and the owner's process, for a failure's message.
QString BusNames()
{
    QString names;
    for (const QString &name : QDBusConnection::sessionBus().interface()->registeredServiceNames().value())
        if (!name.startsWith(u':'))
            names += name + " = " + NameOwner(name) + " pid " +
                     QString::number(QDBusConnection::sessionBus().interface()->servicePid(name).value()) + "\n";
    return names;
}

// The launcher's tray item as the host sees it: over a connection of the host's, asked without
// blocking, since the item answers from this process's own event loop.
QDBusConnection HostBus()
{
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("tray-host"));
}

QDBusMessage AskItem(const QDBusMessage &call)
{
    QDBusPendingCall pending = HostBus().asyncCall(call);
    WaitFor([&] { return pending.isFinished(); });
    return pending.reply();
}

QVariant ItemProperty(const QString &service, const QString &path, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    return qvariant_cast<QDBusVariant>(AskItem(get).arguments().value(0)).variant();
}

class OnKde : public DemoGameTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_KDE"))
            GTEST_SKIP() << "runs on a private KDE Plasma desktop, started by KdePlasmaDesktop";
        DemoGameTest::SetUp();
    }
    static QString Platform()
    {
        return QGuiApplication::platformName() == "wayland" ? QStringLiteral("wayland") : QStringLiteral("xwayland");
    }
    // Kept where TORVANE_SCREENSHOTS names a folder: what the player sees, through KWin. KWin 6
    // takes screenshots only while it composites with OpenGL, which its virtual backend cannot
    // without a render node (as here): then the window's own picture, named "-grab".
    static void Screenshot(const QString &what, QWidget *window)
    {
        const QString folder = qEnvironmentVariable("TORVANE_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        const QString name = QStringLiteral("kde%1-%2-%3").arg(qEnvironmentVariable("TORVANE_KDE_PLASMA"), what,
                                                               Platform());
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered("org.kde.KWin.ScreenShot2"))
            EXPECT_TRUE(KwinScreenshot(QDir(folder).filePath(name + ".png"))) << name.toStdString();
        else
            EXPECT_TRUE(window->grab().save(QDir(folder).filePath(name + "-grab.png"))) << name.toStdString();
    }
    // The game window's items in the watcher Plasma's tray reads: "service path" pairs whose
    // service is this process's.
    static QList<QPair<QString, QString>> OurTrayItems()
    {
        QList<QPair<QString, QString>> ours;
        QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10000);
        for (const QString &item : reply.value().variant().toStringList()) {
            // "service/path" (Plasma's watcher keeps what the item registered).
            const int slash = item.indexOf(u'/');
            const QString service = slash < 0 ? item : item.left(slash);
            const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
            if (QDBusConnection::sessionBus().interface()->servicePid(service).value() == uint(::getpid()))
                ours.append({service, path});
        }
        return ours;
    }
};

}  // namespace

// Each behaviour on a fresh Plasma desktop, natively and through XWayland.
class KdePlasmaDesktop : public ::testing::TestWithParam<std::tuple<const char *, KdeSession::Client>> {};

TEST_P(KdePlasmaDesktop, Runs)
{
    RunOnKde(QStringLiteral("OnKde.") + std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(, KdePlasmaDesktop,
                         ::testing::Combine(::testing::Values("F9FromTheKeyboardHidesAndBringsItBack", "F9WorksAgainInTheNextRun",
                                                              "PlasmasTrayShowsTheIconAndBringsItBack",
                                                              "TheBalloonReachesPlasmasNotifications",
                                                              "FullScreenAndEscBack", "TheLoginWindowIsDrawn"),
                                            ::testing::Values(KdeSession::Client::Wayland,
                                                              KdeSession::Client::XWayland)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == KdeSession::Client::Wayland ? "_Native" : "_XWayland");
                         });

// F9 typed on the desktop's keyboard reaches the launcher through KWin's global shortcuts and
// the portal (natively and through XWayland alike, whatever has the focus): it hides the
// game, muted, and brings it back with its sound. The portal binds the launcher's one
// shortcut, once, with F9.
TEST_F(OnKde, F9FromTheKeyboardHidesAndBringsItBack)
{
    BusMonitor binds({"type='method_call',interface='org.freedesktop.portal.GlobalShortcuts'"});
    // The game's sound as the desktop's sound server has it.
    SoundServer sound;
    ASSERT_TRUE(sound.IsUp()) << "needs pulseaudio and parec";
    env.Set("PULSE_SERVER", sound.Address());
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->PortalKey().IsBound(); }, 60000))
        << window->PortalKey().FailureReason().toStdString();
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "the game's sound never reached the server";
    EXPECT_EQ(binds.Text().count("member=BindShortcuts"), 1) << binds.Text().toStdString();
    EXPECT_EQ(binds.Text().count("member=CreateSession"), 1);
    EXPECT_FALSE(window->HotKeyRegistered());
    Screenshot("game", window.get());

    KwinFakeInput keyboard;
    ASSERT_TRUE(keyboard.IsUp()) << "KWin offers no fake-input";
    ASSERT_TRUE(keyboard.Key(kKeyF9));
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }))
        << "F9 did not reach the launcher; the portal bound it as "
        << window->PortalKey().TriggerDescription().toStdString() << "; kglobalaccel has\n"
        << GlobalShortcuts().toStdString();
    EXPECT_TRUE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return sound.Silent(); })) << "hidden: " << sound.Level();

    ASSERT_TRUE(keyboard.Key(kKeyF9));
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
    EXPECT_TRUE(window->Sound().soundOn);
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "back: " << sound.Level();
}

// The next run opens another game window, with its own connection and portal session, on the
// same desktop, which keeps what the previous run bound: F9 reaches the new one.
TEST_F(OnKde, F9WorksAgainInTheNextRun)
{
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->PortalKey().IsBound(); }, 60000))
        << window->PortalKey().FailureReason().toStdString();
    window.reset();

    window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/DemoGame.swf", QStringLiteral("/bin/true"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(WaitFor([&] { return Received("GetUserData") == 2; }, 60000));
    ASSERT_TRUE(WaitFor([&] { return window->PortalKey().IsBound(); }, 60000))
        << window->PortalKey().FailureReason().toStdString();
    KwinFakeInput keyboard;
    ASSERT_TRUE(keyboard.Key(kKeyF9));
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }))
        << "F9 did not reach the second run's window; the portal bound it as "
        << window->PortalKey().TriggerDescription().toStdString() << "; kglobalaccel has\n"
        << GlobalShortcuts().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    ASSERT_TRUE(keyboard.Key(kKeyF9));
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
}

// The icon goes into Plasma's system tray: Plasma's host reads the item the watcher lists, the
// item's menu is the launcher's tray menu, F9 hides the game (the tray being a way back) and the
// tray's click (Activate on the item, as the host sends it) brings it back with its sound.
TEST_F(OnKde, PlasmasTrayShowsTheIconAndBringsItBack)
{
    BusMonitor reads({QStringLiteral("type='method_call'")});
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 30000));
    QList<QPair<QString, QString>> items;
    ASSERT_TRUE(WaitFor([&] { return !(items = OurTrayItems()).isEmpty(); }));
    const auto [service, path] = items.front();
    // Shown (Qt asks for attention while its balloon is out); a Passive item the tray hides.
    const QString status = ItemProperty(service, path, "Status").toString();
    EXPECT_TRUE(status == "Active" || status == "NeedsAttention") << status.toStdString();
    EXPECT_FALSE(ItemProperty(service, path, "Title").toString().isEmpty());
    // Plasma's tray has read the item to draw it: another process of the desktop asked the
    // item for its properties and its menu (Plasma 6's tray applet had no
    // org.kde.StatusNotifierHost- name of its own by then, so the reader is told by its process).
    const QString unique = NameOwner(service);
    static const QRegularExpression call(R"(method call [^\n]* sender=(\S+) -> destination=(\S+) [^\n]*member=(\w+))");
    const auto desktopRead = [&](const QString &member) {
        for (auto it = call.globalMatch(reads.Text()); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(2) == unique && m.captured(3) == member &&
                QDBusConnection::sessionBus().interface()->servicePid(m.captured(1)).value() != uint(::getpid()))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return desktopRead("GetAll") && desktopRead("GetLayout"); }, 30000))
        << "the tray did not read the item " << unique.toStdString() << ":\n"
        << reads.Text().split(u'\n').filter("destination=" + unique).join(u'\n').toStdString() << "\n"
        << BusNames().toStdString();
    Screenshot("tray", window.get());

    // The icon's menu, as the tray shows it.
    const QString menuPath = ItemProperty(service, path, "Menu").value<QDBusObjectPath>().path();
    QDBusMessage getLayout = QDBusMessage::createMethodCall(service, menuPath, "com.canonical.dbusmenu", "GetLayout");
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = AskItem(getLayout);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    // Qt writes the mnemonic's '&' as dbusmenu's '_'.
    const auto plain = [](QString label) { return label.remove(u'&').remove(u'_'); };
    QStringList labels = MenuLabels(layout.arguments().value(1).value<QDBusArgument>());
    std::transform(labels.begin(), labels.end(), labels.begin(), plain);
    for (const QString &text : {plain(GetUiText(18)), plain(GetUiText(19)), QString::fromUtf8("退出")})
        EXPECT_TRUE(labels.contains(text)) << text.toStdString() << " not in " << labels.join(", ").toStdString();

    KwinFakeInput keyboard;
    ASSERT_TRUE(keyboard.Key(kKeyF9));
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));

    QDBusMessage click = QDBusMessage::createMethodCall(service, path, "org.kde.StatusNotifierItem", "Activate");
    click << 10 << 10;
    HostBus().asyncCall(click);
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
    QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
}

// The game window's greeting goes to Plasma's notification server, which takes it (answers
// with its id) with the title and text of the UI table.
TEST_F(OnKde, TheBalloonReachesPlasmasNotifications)
{
    const QString server = NameOwner("org.freedesktop.Notifications");
    ASSERT_FALSE(server.isEmpty());
    BusMonitor notify({"type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                       QStringLiteral("type='method_return',sender='%1'").arg(server)});
    OpenPlaying();
    // method call ... serial=N ... member=Notify, then its arguments; the server's answer
    // names it: method return ... sender=<server> ... reply_serial=N, then the id.
    static const QRegularExpression call(R"(method call [^\n]* serial=(\d+) [^\n]*member=Notify\n((?:   [^\n]*\n)*))");
    QString serial, arguments;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto m = call.match(notify.Text());
            serial = m.captured(1);
            arguments = m.captured(2);
            return m.hasMatch();
        },
        30000))
        << notify.Text().toStdString();
    EXPECT_TRUE(arguments.contains("string \"" + GetUiText(11) + "\"")) << arguments.toStdString();
    EXPECT_TRUE(arguments.contains("string \"" + GetUiText(10) + "\"")) << arguments.toStdString();
    const QRegularExpression answer("method return [^\\n]*sender=" + QRegularExpression::escape(server) +
                                    "[^\\n]*reply_serial=" + serial + "\\n   uint32 (\\d+)");
    ASSERT_TRUE(WaitFor([&] { return answer.match(notify.Text()).hasMatch(); }, 30000)) << notify.Text().toStdString();
    EXPECT_GT(answer.match(notify.Text()).captured(1).toUInt(), 0u);
    Screenshot("balloon", window.get());
}

namespace {

// The probe movie's reports: what, value ("true"/"false"), stage size.
QString TaggedText(const QJsonValue &tagged)
{
    const QJsonArray t = tagged.toArray();
    const QString tag = t.at(0).toString();
    if (tag == "t" || tag == "f")
        return tag == "t" ? "true" : "false";
    return t.at(1).isDouble() ? QString::number(t.at(1).toDouble()) : t.at(1).toString();
}

}  // namespace

// A click on the movie asks for full screen: KWin puts the window over the whole output and the
// movie's stage takes its size; Esc typed on the desktop's keyboard brings it back.
TEST_F(OnKde, FullScreenAndEscBack)
{
    struct Report {
        QString what, value;
        QSize stage;
    };
    std::vector<Report> reports;
    const auto count = [&](const QString &what, const QString &value) {
        return std::count_if(reports.begin(), reports.end(),
                             [&](const Report &r) { return r.what == what && r.value == value; });
    };
    server.Serve("/game/FullProbe.swf", ReadMovie("FullProbe.swf"), 200, "application/x-shockwave-flash");
    window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/FullProbe.swf", QStringLiteral("/bin/true"));
    QObject::connect(window->Flash(), &CShockwaveFlash::FlashCall, [&](const QString &request) {
        const auto call = ParseInvokeRequest(request);
        if (!call || call->name != "FullProbe")
            return;
        const QJsonArray a = call->arguments;
        reports.push_back({TaggedText(a.at(0)), TaggedText(a.at(1)),
                           QSize(TaggedText(a.at(2)).toInt(), TaggedText(a.at(3)).toInt())});
    });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(WaitFor([&] { return !reports.empty() && reports.front().what == "ready"; }, 60000));
    const QSize screen = window->screen()->geometry().size();
    const QSize before = window->size();
    const auto lastStage = [&] {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->what == "resize")
                return it->stage;
        return QSize();
    };

    // A click as the desktop hands it to the window; until the page has taken the pointer it
    // may go nowhere, so it is made again, a few times.
    const QPoint at = window->Flash()->mapTo(window.get(), QPoint(100, 75));
    for (int attempt = 0; attempt < 10 && !window->isFullScreen(); ++attempt) {
        QTest::mouseMove(window->windowHandle(), at + QPoint(attempt % 2, 0));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        WaitFor([&] { return window->isFullScreen(); }, 2000);
    }
    ASSERT_TRUE(WaitFor([&] {
        return window->isFullScreen() && window->size() == screen && count("event", "true") == 1 &&
               lastStage() == screen;
    })) << window->width() << "x" << window->height() << " on " << screen.width() << "x" << screen.height();
    Screenshot("fullscreen", window.get());

    KwinFakeInput keyboard;
    ASSERT_TRUE(keyboard.Key(kKeyEsc));
    ASSERT_TRUE(WaitFor([&] { return !window->isFullScreen() && count("event", "false") == 1; }));
    EXPECT_TRUE(WaitFor([&] { return window->size() == before; }))
        << window->width() << "x" << window->height() << ", was " << before.width() << "x" << before.height();
    EXPECT_EQ(window->Flash()->geometry(), window->ClientRect());
    EXPECT_TRUE(WaitFor([&] { return lastStage() == window->ClientRect().size(); }));
}

// The login window (its picture, shaped and translucent, with the page over it) as Plasma
// draws it; KWin's own screenshot of it is kept where TORVANE_SCREENSHOTS asks.
TEST_F(OnKde, TheLoginWindowIsDrawn)
{
    server.Serve("/login", "<!doctype html><html><body style='background:#246'>login</body></html>", 200,
                 "text/html");
    LaunchConfig config;
    config.loginweb = server.BaseUrl() + "/login";
    AppState().SetLaunchConfig(config);
    AppState().SetUserData(QString());
    CLoginBackgroundDlg login;
    login.SetGoToLogin(true);
    login.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&login));
    auto *overlay = qobject_cast<CLoginDlg *>(login.Overlay());
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !overlay->LoginPageHidden(); }, 60000));
    EXPECT_EQ(login.size(), QSize(1062, 583));
    Screenshot("login", &login);
}
