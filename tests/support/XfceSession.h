#pragma once
// A private XFCE desktop for one test: its own X server (Xvfb), session bus, settings daemon
// (xfconfd) over a configuration folder of its own, window manager (xfwm4, compositing as
// XFCE does by default), a panel (xfce4-panel) at the bottom with a task list and, unless
// asked without, the system tray plugin at its right end, and the notification daemon
// (xfce4-notifyd). Every process is the session's own and ends with it.
#include "support/DesktopProcesses.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class XfceSession {
public:
    enum class Tray { With, Without };
    explicit XfceSession(Tray tray = Tray::With, QSize screen = QSize(1366, 768));
    ~XfceSession();
    XfceSession(const XfceSession &) = delete;
    XfceSession &operator=(const XfceSession &) = delete;

    // Whether XFCE is installed here.
    static bool Installed();
    // Whether every part came up; otherwise Failure() says which did not.
    bool IsUp() const { return m_failure.isEmpty(); }
    QString Failure() const { return m_failure; }
    // `base` with the display, the session bus, the xcb platform and XFCE named as the desktop.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    bool Fail(const QString &why);
    void WriteConfiguration(Tray tray);

    QTemporaryDir m_dir;  // the desktop's own config, cache, data and runtime folders
    QString m_display;
    QString m_bus;
    QString m_failure;
    DesktopProcesses m_processes;
};

// Looking at an XFCE desktop from a program on it (its environment names the display).
namespace Xfce {
// Runs `program` with `args` on the desktop; its standard output, trimmed.
QString Run(const QString &program, const QStringList &args,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// The whole screen as the X server shows it, or a null image.
QImage Screen(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// The panel's window on the screen, or an empty rectangle.
QRect Panel(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// The parts of the panel that differ from `before` (the panel's picture at an earlier time),
// in screen coordinates, left to right: a task button, the tray's icons.
QList<QRect> PanelChanges(const QImage &before, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
// Where the windows of `windowClass` that show now lie (a notification daemon's bubbles, the
// panel's menus), leaving out the small helper windows the desktop's programs keep.
QList<QRect> Windows(const QString &windowClass,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
}  // namespace Xfce

// Runs `test` of `program` (this test program when empty) in a process of its own on a fresh
// XFCE session and expects it to run there, not be skipped, and pass within `ms`. The process
// finds TORVANE_TEST_ON_A_DESKTOP set ("xfce"). Skips where XFCE is not installed.
void RunOnXfce(const QString &test, int ms = 120000, XfceSession::Tray tray = XfceSession::Tray::With,
               const QString &program = QString());
