#pragma once
// A private Wayland desktop for one test: Debian's weston on its headless backend (drawn in
// software, so screenshots work), in a runtime folder of its own, with XWayland when asked,
// and a session bus. Every process is the session's own and ends with it. The headless
// backend has no keyboard: where a test types, weston runs as a window of a private X server
// instead, whose keys are its seat's.
#include "support/DesktopProcesses.h"
#include "support/XSession.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class WaylandSession {
public:
    // How the program under test reaches the compositor.
    enum class Client { Wayland, XWayland };
    // Whether the desktop has a keyboard a test can type on.
    enum class Keyboard { None, Typed };
    explicit WaylandSession(Client client, Keyboard keyboard = Keyboard::None);
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // Whether the compositor came up (and XWayland with it, when asked).
    bool IsUp() const { return m_up; }
    // `base` with the compositor, the session bus and Qt's platform plugin for `client`.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // A screenshot of the whole output into `png`, through the compositor.
    bool Screenshot(const QString &png) const;
    // Types `keys` (xdotool's key names) on the desktop's keyboard; the compositor gives them
    // to the window with the focus. Only with Keyboard::Typed.
    void Type(const QStringList &keys) const;

private:
    QProcess *Start(const QString &program, const QStringList &args, const QProcessEnvironment &env);

    Client m_client;
    QTemporaryDir m_runtime;
    // The X server weston is a window of, with Keyboard::Typed.
    std::unique_ptr<XSession> m_keyboard;
    QString m_socket;
    QString m_display;
    QString m_bus;
    bool m_up = false;
    DesktopProcesses m_processes;
};

// A screenshot of the whole output of the compositor that `env` names into `png`.
bool WestonScreenshot(const QProcessEnvironment &env, const QString &png);

// Runs `test` of this test program in a process of its own on a private Wayland desktop, and
// expects it to run there, not be skipped, and pass within `ms`. The process finds
// TORVANE_TEST_ON_WAYLAND set.
void RunOnWayland(const QString &test, WaylandSession::Client client, int ms = 100000);
