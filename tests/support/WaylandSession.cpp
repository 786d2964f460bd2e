/*
 * Builds a private Wayland desktop by starting weston on a socket in a temporary runtime folder,
 * then hands out the environment that sends a program to it. The constructor does all the work in
 * order: an optional X server for typing, the session bus, weston, then the wait for its socket
 * and, for XWayland, for a display number read from its log. Giving up at a step leaves m_up
 * false, so callers ask IsUp() before using Environment(). RunOnWayland ties this together for one
 * test run in a child process.
 */
#include "support/WaylandSession.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {
constexpr char kXSockets[] = "/tmp/.X11-unix";
}  // namespace

WaylandSession::WaylandSession(Client client, Keyboard keyboard) : m_client(client)
{
    // Without weston or a temporary folder nothing is started, and IsUp() stays false.
    if (QStandardPaths::findExecutable("weston").isEmpty() || !m_runtime.isValid())
        return;
    if (keyboard == Keyboard::Typed) {
        m_keyboard = std::make_unique<XSession>(XSession::Tray::Without);
        if (!m_keyboard->IsUp())
            return;
    }
    // The compositor wants its runtime folder to be the user's alone.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_socket = QStringLiteral("wayland-test");

    m_bus = m_processes.StartSessionBus();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_runtime.path());
    // The caller's own desktop must not reach weston; with a typed keyboard DISPLAY is set again
    // below, to the private X server.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const QString log = m_runtime.filePath("weston.log");
    if (m_keyboard)
        env.insert("DISPLAY", m_keyboard->Display());
    QStringList args{m_keyboard ? "--backend=x11-backend.so" : "--backend=headless-backend.so",
                     "--use-pixman", "--width=1600", "--height=1000", "--idle-time=0", "--socket=" + m_socket,
                     "--log=" + log,
                     // Lets a client of the session take screenshots.
                     "--debug"};
    if (client == Client::XWayland) {
        args << "--xwayland";
        // XWayland's socket goes there, and weston does not make the folder: on a machine
        // where no X server ran yet it would not start.
        if (QDir().mkpath(kXSockets))
            ::chmod(kXSockets, 01777);
    }
    QProcess *weston = Start("weston", args, env);
    const QString socket = m_runtime.filePath(m_socket);
    // The socket file shows that clients can connect. Watching the process too ends the wait at
    // once when weston exits early, instead of after the full 20 seconds.
    WaitFor([&] { return QFileInfo::exists(socket) || weston->state() == QProcess::NotRunning; }, 20000);
    if (!QFileInfo::exists(socket))
        return;
    if (client == Client::XWayland) {
        // "xserver listening on display :1": the compositor starts XWayland on the first
        // X client.
        static const QRegularExpression listening(R"(xserver listening on display (:\d+))");
        WaitFor(
            [&] {
                // The log is read anew on each poll because weston is still writing it. A file
                // that cannot be opened yet counts as empty text, which matches nothing, so the
                // next poll tries again. The sample line above gives m_display ":1".
                QFile f(log);
                const auto m = listening.match(f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
                if (m.hasMatch())
                    m_display = m.captured(1);
                return !m_display.isEmpty() || weston->state() == QProcess::NotRunning;
            },
            20000);
        if (m_display.isEmpty())
            return;
    }
    // A socket file can outlast its process, so weston must still be running at the end.
    m_up = weston->state() == QProcess::Running;
}

WaylandSession::~WaylandSession() = default;

QProcess *WaylandSession::Start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    return m_processes.Start(program, args, env);
}

QProcessEnvironment WaylandSession::Environment(QProcessEnvironment base) const
{
    base.insert("XDG_RUNTIME_DIR", m_runtime.path());
    base.insert("WAYLAND_DISPLAY", m_socket);
    base.insert("XDG_SESSION_TYPE", "wayland");
    if (m_client == Client::XWayland) {
        base.insert("DISPLAY", m_display);
        base.insert("QT_QPA_PLATFORM", "xcb");
    } else {
        // An X display inherited from `base` would let the program leave this compositor.
        base.remove("DISPLAY");
        base.insert("QT_QPA_PLATFORM", "wayland");
        // Qt 6.4's Wayland client dies on weston's text-input-v1 when the headless seat has no
        // keyboard focus yet (QWaylandInputDevice::textInput on no device); v2 weston lacks.
        base.insert("QT_WAYLAND_TEXT_INPUT_PROTOCOL", "zwp_text_input_v2");
    }
    if (!m_bus.isEmpty())
        base.insert("DBUS_SESSION_BUS_ADDRESS", m_bus);
    return base;
}

bool WaylandSession::Screenshot(const QString &png) const { return WestonScreenshot(Environment(), png); }

void WaylandSession::Type(const QStringList &keys) const
{
    // The keys go to the private X server, where weston's window receives them and passes them on
    // as its seat's. Without that server the call does nothing.
    if (m_keyboard)
        m_keyboard->Xdotool(QStringList{"key", "--delay", "150"} + keys);
}

bool WestonScreenshot(const QProcessEnvironment &env, const QString &png)
{
    // The screenshooter writes wayland-screenshot-<time>.png into its working folder.
    QTemporaryDir shots;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(shots.path());
    p.start("weston-screenshooter", {});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return false;
    const QStringList made = QDir(shots.path()).entryList({"*.png"});
    // QFile::copy refuses to overwrite, so an earlier picture at `png` has to go first.
    QFile::remove(png);
    return !made.isEmpty() && QFile::copy(QDir(shots.path()).filePath(made.front()), png);
}

void RunOnWayland(const QString &test, WaylandSession::Client client, int ms)
{
    WaylandSession desktop(client);
    // A failed assertion returns from this function, so no test process is started without a
    // compositor.
    ASSERT_TRUE(desktop.IsUp()) << "needs weston" << (client == WaylandSession::Client::XWayland ? " and xwayland" : "");
    QProcessEnvironment env = desktop.Environment();
    env.insert("TORVANE_TEST_ON_WAYLAND", "1");
    RunTestInProcess(test, env, ms);
}
