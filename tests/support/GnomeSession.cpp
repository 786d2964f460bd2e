#include "support/GnomeSession.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <csignal>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr char kShellVersionNeeded[] = "48";
constexpr char kAppIndicator[] = "ubuntu-appindicators@ubuntu.com";
const QStringList kLibexecNeeded{"xdg-desktop-portal", "xdg-desktop-portal-gnome",
                                 "gnome-control-center-global-shortcuts-provider"};

QString BusConfig(const QString &type, const QString &folder, bool services)
{
    return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%1</type>
  <keep_umask/>
  <listen>unix:dir=%2</listen>
  <auth>EXTERNAL</auth>
  %3
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
        .arg(type, folder, services ? QStringLiteral("<standard_session_servicedirs/>") : QString());
}

QString Literal(const QString &text)
{
    // A JSON string is a JavaScript string literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A process as /proc has it: its parent and when it started (which tells a reused id).
struct ProcEntry {
    pid_t parent = 0;
    QByteArray started;
};

std::map<pid_t, ProcEntry> Processes()
{
    std::map<pid_t, ProcEntry> all;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = name.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + name + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ... field 22 is the start time; comm may hold spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // An ended process not yet reaped has nothing left to end.
        if (fields.size() > 19 && fields.at(0) != "Z")
            all[pid] = {pid_t(fields.at(1).toInt()), fields.at(19)};
    }
    return all;
}

}  // namespace

QString GnomeSession::Missing()
{
    if (QStandardPaths::findExecutable("gnome-shell").isEmpty())
        return QStringLiteral("gnome-shell is not installed");
    QProcess version;
    version.start("gnome-shell", {"--version"});
    version.waitForFinished(20000);
    const QString said = QString::fromUtf8(version.readAllStandardOutput()).trimmed();
    const auto major = QRegularExpression(R"((\d+)\.)").match(said);
    if (!major.hasMatch() || major.captured(1).toInt() < QString(kShellVersionNeeded).toInt())
        return said + QStringLiteral(": its portal has no GlobalShortcuts (GNOME 48 is needed)");
    for (const QString &program : kLibexecNeeded) {
        if (!QFileInfo::exists("/usr/libexec/" + program))
            return program + QStringLiteral(" is not installed");
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/share/gnome-shell/extensions/") + kAppIndicator))
        return QStringLiteral("gnome-shell-extension-appindicator is not installed");
    if (QProcess::execute("python3", {"-c", "import dbusmock"}) != 0)
        return QStringLiteral("python3-dbusmock is not installed");
    return QString();
}

GnomeSession::GnomeSession(Client client, Tray tray, Consent consent)
    : m_client(client), m_tray(tray), m_consent(consent)
{
    if (Start())
        m_failure.clear();
}

GnomeSession::~GnomeSession() { EndStartedServices(); }

bool GnomeSession::Fail(const QString &why)
{
    m_failure = why;
    return false;
}

bool GnomeSession::Start()
{
    if (!m_dir.isValid())
        return Fail("no temporary folder");
    // The compositor and the buses want the runtime folder to be the user's alone.
    m_runtime = m_dir.path();
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir dir(m_runtime);
    for (const char *sub : {"home", "config", "data", "cache", "state", "share/applications"})
        dir.mkpath(sub);
    // The portal names a program by the desktop file of the id it registers, looked up in
    // XDG_DATA_DIRS as the package would install it.
    const QString desktopFile = QStringLiteral(TORVANE_DESKTOP_FILE);
    if (m_consent != Consent::Unnamed &&
        !QFile::copy(desktopFile, dir.filePath("share/applications/" + QFileInfo(desktopFile).fileName())))
        return Fail("no desktop file at " + desktopFile);

    m_socket = QStringLiteral("wayland-gnome");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GSETTINGS_BACKEND",
                             "QT_QPA_PLATFORM", "XDG_SESSION_ID", "SESSION_MANAGER"})
        env.remove(name);
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    env.insert("XDG_RUNTIME_DIR", m_runtime);
    env.insert("XDG_DATA_DIRS", dir.filePath("share") + ":/usr/local/share:/usr/share");
    // GLib (and so the portal) takes a desktop file only where its Exec is on PATH: the
    // launcher built here stands where the package puts it.
    env.insert("PATH", QFileInfo(QStringLiteral(TORVANE_EXE)).absolutePath() + ":" + env.value("PATH"));
    env.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env.insert("XDG_SESSION_DESKTOP", "gnome");
    env.insert("XDG_SESSION_TYPE", "wayland");
    env.insert("WAYLAND_DISPLAY", m_socket);
    // No accessibility bus here: GTK would only warn about it.
    env.insert("NO_AT_BRIDGE", "1");
    env.insert("GTK_A11Y", "none");

    // The system services the shell asks for, stood in for on a system bus of the session's
    // own (gnome-shell's own tests do the same), so nothing reaches the machine's.
    for (const auto &[type, file] : {std::pair{"system", "system.conf"}, std::pair{"session", "session.conf"}}) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::WriteOnly))
            return Fail("cannot write the bus configuration");
        f.write(BusConfig(type, m_runtime, QString(type) == "session").toUtf8());
    }
    QProcess *system = m_processes.Start("dbus-daemon",
                                         {"--config-file=" + dir.filePath("system.conf"), "--nofork", "--print-address=1"}, env);
    if (!system->waitForReadyRead(10000))
        return Fail("no private system bus");
    m_systemBus = QString::fromUtf8(system->readLine()).trimmed();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus);
    for (const char *templ : {"logind", "upower"})
        m_processes.Start("python3", {"-m", "dbusmock", "--system", "--template", templ}, env);
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_systemBus, "gnome-system-" + m_runtime);
        const bool mocked = WaitFor(
            [&] {
                return bus.interface()->isServiceRegistered("org.freedesktop.login1") &&
                       bus.interface()->isServiceRegistered("org.freedesktop.UPower");
            },
            30000);
        QDBusConnection::disconnectFromBus("gnome-system-" + m_runtime);
        if (!mocked)
            return Fail("python3-dbusmock's logind and upower did not come up");
    }

    // The session bus starts the desktop's services (the portal, its backend and provider,
    // dconf, ...) as a GNOME session's would, with the session's environment.
    QProcess *session = m_processes.Start("dbus-daemon",
                                          {"--config-file=" + dir.filePath("session.conf"), "--nofork", "--print-address=1"}, env);
    if (!session->waitForReadyRead(10000))
        return Fail("no session bus");
    m_sessionBus = QString::fromUtf8(session->readLine()).trimmed();
    env.insert("DBUS_SESSION_BUS_ADDRESS", m_sessionBus);
    m_env = env;

    // Settings before the shell reads them: the tray extension or none, no animations (the
    // overview and windows take their end state at once), no screen lock on an idle test;
    // and the player's earlier consent to the launcher's F9, kept as the provider keeps it.
    QByteArray settings = "[org/gnome/shell]\n"
                          "disable-user-extensions=false\n"
                          "welcome-dialog-last-shown-version='999'\n";
    settings += m_tray == Tray::AppIndicator ? QByteArray("enabled-extensions=['") + kAppIndicator + "']\n"
                                             : QByteArray("enabled-extensions=@as []\n");
    settings += "[org/gnome/desktop/interface]\nenable-animations=false\n"
                "[org/gnome/desktop/session]\nidle-delay=uint32 0\n"
                "[org/gnome/desktop/screensaver]\nlock-enabled=false\n";
    if (m_consent == Consent::Stored) {
        const QByteArray id = TORVANE_APP_ID;
        settings += "[org/gnome/settings-daemon/global-shortcuts]\napplications=['" + id + "']\n"
                    "[org/gnome/settings-daemon/global-shortcuts/" + id + "]\n"
                    "shortcuts=[('toggle-game', {'description': <'" + QString::fromUtf8("隐藏/恢复 (F9)").toUtf8() +
                    "'>, 'shortcuts': <['F9']>})]\n";
    }
    if (!LoadSettings(settings))
        return Fail("dconf did not take the session's settings");

    // The shell's log, kept where TORVANE_GNOME_LOG names a file.
    const QString log = qEnvironmentVariable("TORVANE_GNOME_LOG");
    QProcess *shell = m_shell = m_processes.Start(
        "sh",
        {"-c", "exec gnome-shell --wayland --headless --virtual-monitor 1600x1000 --wayland-display \"$1\" --unsafe-mode 2>>\"$2\"",
         "sh", m_socket, log.isEmpty() ? QStringLiteral("/dev/null") : log},
        env);
    QDBusConnection bus = QDBusConnection::connectToBus(m_sessionBus, "gnome-session-" + m_runtime);
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus("gnome-session-" + m_runtime); });
    if (!WaitFor([&] { return shell->state() != QProcess::Running || gnome_shell::Holds("!Main.layoutManager._startingUp", bus); },
                 90000))
        return Fail("gnome-shell did not start");
    // The shell opens its overview at start; a grabbed accelerator does not fire while it shows.
    gnome_shell::Eval("Main.overview.hide()", nullptr, bus);
    if (!WaitFor([&] { return gnome_shell::Holds("!Main.overview.visible && !Main.overview.animationInProgress", bus); }))
        return Fail("the overview did not close");
    if (!WaitFor(
            [&] {
                const auto display = gnome_shell::Eval("imports.gi.GLib.getenv('DISPLAY')", nullptr, bus);
                m_display = display ? QJsonDocument::fromJson("[" + display->toUtf8() + "]").array().at(0).toString()
                                    : QString();
                return !m_display.isEmpty();
            },
            30000))
        return Fail("the shell started no XWayland");
    // XWayland asks its clients for the cookie the shell made.
    const auto cookie = gnome_shell::Eval("imports.gi.GLib.getenv('XAUTHORITY')", nullptr, bus);
    m_env.insert("XAUTHORITY",
                 cookie ? QJsonDocument::fromJson("[" + cookie->toUtf8() + "]").array().at(0).toString() : QString());
    // Services the bus starts from now on see the display, as in a GNOME session.
    QDBusMessage update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "UpdateActivationEnvironment");
    qDBusRegisterMetaType<QMap<QString, QString>>();
    update << QVariant::fromValue(QMap<QString, QString>{{"DISPLAY", m_display}, {"XAUTHORITY", m_env.value("XAUTHORITY")}});
    bus.call(update);
    m_env.insert("DISPLAY", m_display);

    if (m_tray == Tray::AppIndicator &&
        !WaitFor([&] {
            return gnome_shell::Holds(QStringLiteral("Main.extensionManager.lookup('%1')?.state === 1").arg(kAppIndicator),
                                      bus) &&
                   bus.interface()->isServiceRegistered("org.kde.StatusNotifierWatcher");
        }))
        return Fail("the AppIndicator extension did not start");
    // The shell's hands, made before a test needs them: a device's first events are not lost
    // while the seat adds it.
    gnome_shell::Eval("const C = imports.gi.Clutter; const seat = C.get_default_backend().get_default_seat();"
                      "globalThis.torvaneKeyboard = seat.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE);"
                      "globalThis.torvanePointer = seat.create_virtual_device(C.InputDeviceType.POINTER_DEVICE);"
                      "true",
                      nullptr, bus);
    if (!gnome_shell::Holds("!!globalThis.torvaneKeyboard && !!globalThis.torvanePointer", bus))
        return Fail("the shell made no virtual keyboard or pointer");
    return true;
}

bool GnomeSession::LoadSettings(const QByteArray &keyfile)
{
    QProcess load;
    load.setProcessEnvironment(m_env);
    load.start("dconf", {"load", "/"});
    load.write(keyfile);
    load.closeWriteChannel();
    return load.waitForFinished(30000) && load.exitStatus() == QProcess::NormalExit && load.exitCode() == 0;
}

void GnomeSession::EndStartedServices()
{
    // The bus and the shell start programs of their own (the portal, its backends, dconf,
    // XWayland, ...): ours are the descendants of our children (the session's processes, as
    // this program runs one test at a time), found while their parents still run.
    const pid_t self = pid_t(QCoreApplication::applicationPid());
    const std::map<pid_t, ProcEntry> all = Processes();
    std::set<pid_t> tree{self};
    std::vector<std::pair<pid_t, QByteArray>> started;
    for (bool more = true; more;) {
        more = false;
        for (const auto &[pid, entry] : all) {
            if (!tree.count(pid) && tree.count(entry.parent)) {
                tree.insert(pid);
                if (entry.parent != self)
                    started.emplace_back(pid, entry.started);
                more = true;
            }
        }
    }
    // The shell ends its own first (XWayland and the frames helper), as at a logout.
    if (m_shell)
        EndProcess(*m_shell);
    const auto stillThere = [&] {
        std::vector<pid_t> left;
        const std::map<pid_t, ProcEntry> now = Processes();
        for (const auto &[pid, time] : started) {
            const auto it = now.find(pid);
            if (it != now.end() && it->second.started == time)
                left.push_back(pid);
        }
        return left;
    };
    for (pid_t pid : stillThere())
        ::kill(pid, SIGTERM);
    if (!WaitFor([&] { return stillThere().empty(); }, 10000))
        for (pid_t pid : stillThere())
            ::kill(pid, SIGKILL);
    WaitFor([&] { return stillThere().empty(); }, 5000);
}

QProcessEnvironment GnomeSession::Environment(QProcessEnvironment base) const
{
    for (const char *name : {"XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE",
                             "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "DBUS_SYSTEM_BUS_ADDRESS"})
        base.insert(name, m_env.value(name));
    base.insert("QT_QPA_PLATFORM", m_client == Client::XWayland ? "xcb" : "wayland");
    return base;
}

namespace gnome_shell {

std::optional<QString> Eval(const QString &script, QString *error, const QDBusConnection &bus)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval");
    call << script;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        if (error)
            *error = reply.errorMessage();
        return std::nullopt;
    }
    if (!reply.arguments().at(0).toBool()) {
        if (error)
            *error = reply.arguments().at(1).toString();
        return std::nullopt;
    }
    return reply.arguments().at(1).toString();
}

bool Holds(const QString &script, const QDBusConnection &bus)
{
    const auto value = Eval("!!(" + script + ")", nullptr, bus);
    return value && *value == "true";
}

// Each event is sent when it happens, stamped with that time: an event stamped ahead of the
// shell's clock makes later focus changes look older than it, and the shell then keeps the
// focus on a window that goes away (mutter aborts on that).
static bool Send(const QString &device, const QString &call)
{
    const auto done = Eval(QStringLiteral("const C = imports.gi.Clutter;"
                                          "%1.%2; true")
                               .arg(device, call.arg("imports.gi.GLib.get_monotonic_time()")));
    return done && *done == "true";
}

bool PressKey(const QString &keyval)
{
    return Send("torvaneKeyboard", QStringLiteral("notify_keyval(%1, C.KEY_") + keyval + ", C.KeyState.PRESSED)") &&
           Send("torvaneKeyboard", QStringLiteral("notify_keyval(%1, C.KEY_") + keyval + ", C.KeyState.RELEASED)");
}

bool Click(QPoint at)
{
    return Send("torvanePointer",
                QStringLiteral("notify_absolute_motion(%1, ") + QString::number(at.x()) + ", " + QString::number(at.y()) + ")") &&
           Send("torvanePointer", QStringLiteral("notify_button(%1, C.BUTTON_PRIMARY, C.ButtonState.PRESSED)")) &&
           Send("torvanePointer", QStringLiteral("notify_button(%1, C.BUTTON_PRIMARY, C.ButtonState.RELEASED)"));
}

std::optional<QRect> WindowFrame(const QString &title)
{
    const auto frame = Eval(QStringLiteral("const w = global.get_window_actors().map(a => a.meta_window)"
                                           ".find(w => w.get_title() === %1 && w.showing_on_its_workspace());"
                                           "const r = w?.get_frame_rect(); r ? [r.x, r.y, r.width, r.height] : null")
                                .arg(Literal(title)));
    const QJsonArray r = frame ? QJsonDocument::fromJson(frame->toUtf8()).array() : QJsonArray();
    if (r.size() != 4)
        return std::nullopt;
    return QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
}

bool Screenshot(const QString &png)
{
    QFile::remove(png);
    QDBusMessage call = QDBusMessage::createMethodCall("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                                       "org.gnome.Shell.Screenshot", "Screenshot");
    call << false << false << png;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool() && QFileInfo::exists(png);
}

}  // namespace gnome_shell

void RunOnGnome(const QString &test, GnomeSession::Client client, GnomeSession::Tray tray,
                GnomeSession::Consent consent, int ms)
{
    const QString missing = GnomeSession::Missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << "; scripts/bootstrap installs GNOME 48 on Debian 13";
    GnomeSession desktop(client, tray, consent);
    ASSERT_TRUE(desktop.IsUp()) << desktop.Failure().toStdString();
    QProcessEnvironment env = desktop.Environment();
    env.insert("TORVANE_TEST_ON_GNOME", "1");
    env.insert("TORVANE_GNOME_TRAY", tray == GnomeSession::Tray::AppIndicator ? "appindicator" : "none");
    env.insert("TORVANE_GNOME_CONSENT", consent == GnomeSession::Consent::Asked ? "asked" : "not asked");
    RunTestInProcess(test, env, ms);
}
