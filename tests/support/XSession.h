#pragma once
// A private desktop for one test: its own X server (Xvfb), a window manager (openbox), a
// system tray (trayer) unless asked without, a session bus and a notification daemon (dunst). Programs the
// test starts get it through Environment(); every process is the session's own and ends
// with it.
#include "support/DesktopProcesses.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// Whether a window manager has taken the display of `env` (it names itself on the root window).
bool WindowManagerRuns(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

class XSession {
public:
    // Whether the desktop has a system tray.
    enum class Tray { With, Without };
    explicit XSession(Tray tray = Tray::With, QSize screen = QSize(1600, 1000));
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Whether the desktop came up (Xvfb and its helpers are installed and started).
    bool IsUp() const { return !m_display.isEmpty(); }
    QString Display() const { return m_display; }
    // `base` with DISPLAY, the session bus and the xcb platform.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // Runs xdotool on this display; its standard output, trimmed.
    QString Xdotool(const QStringList &args) const;
    bool HasWindowManager() const { return WindowManagerRuns(Environment()); }
    // The windows whose name matches `pattern`, visible ones only.
    QStringList VisibleWindows(const QString &pattern) const;
    QRect Geometry(const QString &window) const;
    // Where the first icon of the tray lies, or an empty rectangle without a tray.
    QRect TrayIcon() const;
    // The XEmbed tray the tests dock into, as a program and its arguments: trayer, or
    // stalonetray where the release has no trayer. Its windows' class is TrayClass().
    static QStringList TrayCommand();
    static QString TrayClass();
    // A screenshot of the whole screen into `png`.
    bool Screenshot(const QString &png) const;

private:
    QProcess *Start(const QString &program, const QStringList &args, const QProcessEnvironment &env);

    QString m_display;
    QString m_bus;
    DesktopProcesses m_processes;
};

// Closes the notification daemon's (dunst's) bubbles, as a player's click on them would: they
// lie over the screen's top right corner, where a maximised game window has its title buttons.
void DismissNotifications(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// How many bubbles the notification daemon shows now.
int NotificationsShown(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Runs `test` of this test program in a process of its own on a private desktop (an X server
// with a window manager), and expects it to run there, not be skipped, and pass within `ms`.
// The process finds TORVANE_TEST_ON_A_DESKTOP set.
void RunOnADesktop(const QString &test, int ms = 60000, XSession::Tray tray = XSession::Tray::With,
                   QSize screen = QSize(1600, 1000));
