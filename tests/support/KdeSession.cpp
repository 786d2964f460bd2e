#include "support/KdeSession.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

#include <iostream>

namespace {

constexpr char kXSockets[] = "/tmp/.X11-unix";
constexpr char kBusConnection[] = "kde-session-check";

QString ReadText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

QString BusServiceProgram(const QString &name)
{
    // Exec=/usr/libexec/xdg-desktop-portal, perhaps with arguments the tests do not need.
    const QString text = ReadText(QStringLiteral("/usr/share/dbus-1/services/%1.service").arg(name));
    static const QRegularExpression exec(QStringLiteral(R"(^Exec=(\S+))"), QRegularExpression::MultilineOption);
    const auto m = exec.match(text);
    return m.hasMatch() && QFileInfo(m.captured(1)).isExecutable() ? m.captured(1) : QString();
}

int KdeSession::PlasmaMajor()
{
    if (QStandardPaths::findExecutable("kwin_wayland").isEmpty())
        return 0;
    return QStandardPaths::findExecutable("kded6").isEmpty() ? 5 : 6;
}

KdeSession::KdeSession(Client client) : m_client(client)
{
    const int plasma = PlasmaMajor();
    if (plasma == 0 || !m_runtime.isValid()) {
        Fail("KWin is not installed");
        return;
    }
    // The compositor wants its runtime folder to be the user's alone.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // XWayland's socket goes there; on a machine where no X server ran yet there is none.
    if (QDir().mkpath(kXSockets))
        ::chmod(kXSockets, 01777);
    m_bus = m_processes.StartSessionBus();
    if (m_bus.isEmpty()) {
        Fail("no session bus");
        return;
    }
    m_socket = QStringLiteral("wayland-kde");

    // Every program of the desktop keeps its settings (KWin's, the shortcuts the portal binds,
    // the tray's) in a home of this session's, so each test starts from a fresh desktop.
    const QString home = m_runtime.filePath("home");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER"})
        env.remove(variable);
    env.insert("HOME", home);
    for (const auto &[variable, folder] : {std::pair{"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                                           {"XDG_CACHE_HOME", ".cache"}, {"XDG_STATE_HOME", ".local/state"}}) {
        QDir().mkpath(QDir(home).filePath(folder));
        env.insert(variable, QDir(home).filePath(folder));
    }
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus);
    env.insert("XDG_CURRENT_DESKTOP", "KDE");
    env.insert("XDG_SESSION_TYPE", "wayland");
    env.insert("KDE_FULL_SESSION", "true");
    env.insert("KDE_SESSION_VERSION", QString::number(plasma));
    // The test's own hands: typing through the fake-input protocol and taking screenshots.
    env.insert("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1");
    env.insert("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1");

    // KWin starts the programs it is given once XWayland is up, with DISPLAY set: this one tells
    // which display KWin took.
    const QString displayFile = m_runtime.filePath("display");
    const QString tell = m_runtime.filePath("tell-display");
    QFile script(tell);
    if (!script.open(QIODevice::WriteOnly) ||
        script.write(QStringLiteral("#!/bin/sh\nprintf %s \"$DISPLAY\" > '%1'\n").arg(displayFile).toUtf8()) < 0) {
        Fail("cannot write into the runtime folder");
        return;
    }
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // kwin_wayland carries a file capability (to raise its own limits and priority) which a
    // container's bounding set may lack: then exec refuses it outright. A copy carries none
    // (KWin only asks that its file name ends so).
    const QString kwin = m_runtime.filePath("kwin_wayland");
    if (!QFile::copy(QStandardPaths::findExecutable("kwin_wayland"), kwin)) {
        Fail("cannot copy kwin_wayland");
        return;
    }
    Start("kwin", kwin,
          {"--virtual", "--xwayland", "--no-lockscreen", "--socket", m_socket, "--width", "1600", "--height", "1000",
           tell},
          env);
    const QString socket = m_runtime.filePath(m_socket);
    if (!WaitFor([&] { return QFileInfo::exists(socket) && !ReadText(displayFile).isEmpty(); }, 60000)) {
        Fail("KWin or its XWayland did not start");
        return;
    }
    m_display = ReadText(displayFile);

    // The desktop's own programs are Wayland clients of KWin.
    QProcessEnvironment desktop = env;
    desktop.insert("WAYLAND_DISPLAY", m_socket);
    desktop.insert("DISPLAY", m_display);
    desktop.insert("QT_QPA_PLATFORM", "wayland");

    // KWin on Wayland serves the global shortcuts itself (Plasma 5.27's too: kglobalaccel5 is
    // for X11 sessions).
    if (!WaitForName("org.kde.kglobalaccel")) {
        Fail("KWin serves no global shortcuts (org.kde.kglobalaccel)");
        return;
    }

    // The tray: kded's watcher, then Plasma's system tray applet as its host, as Plasma's own
    // tests of the applet run it.
    const QString kded = QStringLiteral("org.kde.kded%1").arg(plasma);
    Start("kded", QStringLiteral("kded%1").arg(plasma), {}, desktop);
    if (!WaitForName(kded)) {
        Fail("kded did not start");
        return;
    }
    QDBusConnection bus(kBusConnection);
    QDBusMessage load = QDBusMessage::createMethodCall(kded, "/kded", "org.kde.kded5", "loadModule");
    load << QStringLiteral("statusnotifierwatcher");
    // kded answers once its start-up work (settings updates) is done, which may take a while.
    bus.asyncCall(load);
    if (!WaitForName("org.kde.StatusNotifierWatcher")) {
        Fail("kded's statusnotifierwatcher did not start");
        return;
    }
    const QStringList applet = plasma == 5 ? QStringList() : QStringList{"-p", "org.kde.plasma.nano"};
    // Plasma loads the popups of the tray's applets at a random moment after the start
    // ("Delayed preload of ..."); the popup of an applet whose QML module this session lacks
    // (the volume applet's, and others of a full Plasma) then comes out null and Plasma 6.3's
    // tray dies on it (signal 11 in SharedQmlEngine::createObjectFromComponent), under load
    // while a test runs. Popups load when opened instead, as Plasma allows.
    QProcessEnvironment tray = desktop;
    tray.insert("PLASMA_PRELOAD_POLICY", "none");
    Start("systemtray", "plasmawindowed", applet + QStringList{"org.kde.plasma.systemtray"}, tray);
    const bool hostRegistered = WaitFor(
        [&] {
            QDBusMessage get = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                              "org.freedesktop.DBus.Properties", "Get");
            get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
            const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 5000);
            return reply.isValid() && reply.value().variant().toBool();
        },
        60000);
    if (!hostRegistered) {
        Fail("Plasma's system tray registered no host");
        return;
    }
    // Plasma's notification server lives in its notifications applet, which the tray carries.
    // (Plasma 6's plasmawindowed is one process per session: a second one hands its arguments
    // to the first, which cannot parse them and ends, tray and all.)
    if (!WaitForName("org.freedesktop.Notifications", 60000)) {
        Fail("Plasma's notification server (inside the tray) did not start");
        return;
    }

    // The portal and KDE's backend for it.
    if (const QString store = BusServiceProgram("org.freedesktop.impl.portal.PermissionStore"); !store.isEmpty())
        Start("permission-store", store, {}, desktop);
    Start("portal-kde", BusServiceProgram("org.freedesktop.impl.portal.desktop.kde"), {}, desktop);
    if (!WaitForName("org.freedesktop.impl.portal.desktop.kde")) {
        Fail("xdg-desktop-portal-kde did not start");
        return;
    }
    Start("portal", BusServiceProgram("org.freedesktop.portal.Desktop"), {}, desktop);
    if (!WaitForName("org.freedesktop.portal.Desktop")) {
        Fail("xdg-desktop-portal did not start");
        return;
    }
    m_failure.clear();
}

KdeSession::~KdeSession() { QDBusConnection::disconnectFromBus(kBusConnection); }

bool KdeSession::Fail(const QString &why)
{
    m_failure = why;
    return false;
}

void KdeSession::Start(const QString &name, const QString &program, const QStringList &args,
                       const QProcessEnvironment &env)
{
    m_started.append({name, m_processes.Start(program, args, env, m_runtime.filePath(name + ".log"))});
}

bool KdeSession::WaitForName(const QString &name, int ms) const
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus, kBusConnection);
    return WaitFor([&] { return bus.isConnected() && bus.interface()->isServiceRegistered(name).value(); }, ms);
}

QProcessEnvironment KdeSession::Environment(QProcessEnvironment base) const
{
    base.insert("XDG_RUNTIME_DIR", m_runtime.path());
    base.insert("WAYLAND_DISPLAY", m_socket);
    base.insert("XDG_SESSION_TYPE", "wayland");
    base.insert("XDG_CURRENT_DESKTOP", "KDE");
    base.insert("DBUS_SESSION_BUS_ADDRESS", m_bus);
    if (m_client == Client::XWayland) {
        base.insert("DISPLAY", m_display);
        base.insert("QT_QPA_PLATFORM", "xcb");
    } else {
        base.remove("DISPLAY");
        base.insert("QT_QPA_PLATFORM", "wayland");
    }
    return base;
}

QString KdeSession::Logs() const
{
    QString text;
    // Which of them ended before the session, and how.
    for (const auto &[name, process] : m_started)
        if (process->state() == QProcess::NotRunning)
            text += QStringLiteral("%1 ended: %2 %3\n")
                        .arg(name, process->exitStatus() == QProcess::CrashExit ? "signal" : "exit code")
                        .arg(process->exitStatus() == QProcess::CrashExit ? process->exitCode() : process->exitCode());
    for (const QString &log : QDir(m_runtime.path()).entryList({"*.log"}))
        text += "--- " + log + ":\n" + ReadText(m_runtime.filePath(log)).right(4000) + "\n";
    return text;
}

void RunOnKde(const QString &test, KdeSession::Client client, int ms)
{
    if (KdeSession::PlasmaMajor() == 0)
        GTEST_SKIP() << "KDE Plasma is not installed on this release (scripts/bootstrap installs it on Debian 12 and 13)";
    KdeSession desktop(client);
    ASSERT_TRUE(desktop.IsUp()) << desktop.Failure().toStdString() << "\n" << desktop.Logs().toStdString();
    QProcessEnvironment env = desktop.Environment();
    env.insert("TORVANE_TEST_ON_KDE", "1");
    env.insert("TORVANE_KDE_PLASMA", QString::number(KdeSession::PlasmaMajor()));
    RunTestInProcess(test, env, ms);
    if (::testing::Test::HasFailure())
        std::cerr << desktop.Logs().toStdString();
}
