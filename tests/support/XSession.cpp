#include "support/XSession.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
QString Dunstctl(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("dunstctl", args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
}  // namespace

XSession::XSession(Tray tray, QSize screen)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        return;
    // The server picks a free display number itself and tells it when it is ready: tests
    // starting desktops at the same time never share one.
    QProcess *x = Start("Xvfb", {"-displayfd", "1", "-screen", "0",
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), "-nolisten", "tcp"},
                        QProcessEnvironment::systemEnvironment());
    QByteArray number;
    WaitFor(
        [&] {
            number += x->readAllStandardOutput();
            return number.endsWith('\n') || x->state() == QProcess::NotRunning;
        },
        20000);
    if (x->state() == QProcess::Running && !number.trimmed().isEmpty())
        m_display = u':' + QString::fromLatin1(number.trimmed());
    if (m_display.isEmpty())
        return;

    m_bus = m_processes.StartSessionBus();

    const QProcessEnvironment env = Environment();
    QProcess *manager = Start("openbox", {"--sm-disable"}, env);
    if (tray == Tray::With) {
        const QStringList tray = TrayCommand();
        Start(tray.first(), tray.mid(1), env);
    }
    Start("dunst", {}, env);
    // The bus starts nothing by itself: until dunst has its name, a program asking finds no
    // notification service (a busy machine gave the launcher that answer).
    WaitFor([&] { return Dunstctl({"is-paused"}, env) == QLatin1String("false"); }, 30000);
    // The desktop is ready once the tray holds its selection and the manager runs.
    if (tray == Tray::With)
        WaitFor([&] { return !Xdotool({"search", "--class", TrayClass()}).isEmpty(); }, 10000);
    // On a busy machine openbox may take a while to name itself on the root window; one that
    // gave up at start is started again, within the same bound.
    QElapsedTimer waited;
    waited.start();
    while (!HasWindowManager() && waited.elapsed() < 30000) {
        WaitFor([&] { return HasWindowManager() || manager->state() == QProcess::NotRunning; },
                int(30000 - waited.elapsed()));
        if (!HasWindowManager() && manager->state() == QProcess::NotRunning)
            manager = Start("openbox", {"--sm-disable"}, env);
    }
}

XSession::~XSession() = default;

QStringList XSession::TrayCommand()
{
    if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        return {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                "--SetDockType", "true", "--transparent", "false"};
    // One 24-pixel slot at the bottom right, as trayer's panel with its first icon.
    return {"stalonetray", "--geometry", "1x1-0-0", "--icon-size", "24", "--slot-size", "24",
            "--grow-gravity", "SE", "--icon-gravity", "NW", "--kludges", "force_icons_size"};
}

QString XSession::TrayClass()
{
    return QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty() ? QStringLiteral("stalonetray")
                                                                              : QStringLiteral("trayer");
}

QProcess *XSession::Start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    return m_processes.Start(program, args, env);
}

QProcessEnvironment XSession::Environment(QProcessEnvironment base) const
{
    base.insert("DISPLAY", m_display);
    base.insert("QT_QPA_PLATFORM", "xcb");
    base.remove("WAYLAND_DISPLAY");
    if (!m_bus.isEmpty())
        base.insert("DBUS_SESSION_BUS_ADDRESS", m_bus);
    return base;
}

QString XSession::Xdotool(const QStringList &args) const
{
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start("xdotool", args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool WindowManagerRuns(const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    // "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x400001", or "...:  not found."
    return p.exitCode() == 0 && p.readAllStandardOutput().contains("window id #");
}

QStringList XSession::VisibleWindows(const QString &pattern) const
{
    return Xdotool({"search", "--onlyvisible", "--name", pattern}).split('\n', Qt::SkipEmptyParts);
}

QRect XSession::Geometry(const QString &window) const
{
    // "Position: 50,50 (screen: 0)" and "Geometry: 1500x900".
    const QString text = Xdotool({"getwindowgeometry", window});
    static const QRegularExpression form(R"(Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+))",
                                         QRegularExpression::DotMatchesEverythingOption);
    const auto m = form.match(text);
    if (!m.hasMatch())
        return QRect();
    return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
}

QRect XSession::TrayIcon() const
{
    const QStringList trays = Xdotool({"search", "--onlyvisible", "--class", TrayClass()}).split('\n', Qt::SkipEmptyParts);
    if (TrayClass() == QLatin1String("trayer")) {
        for (const QString &tray : trays) {
            const QRect g = Geometry(tray);
            // The panel grows from nothing as icons dock; its first icon is 24 pixels square.
            if (g.width() >= 20 && g.height() >= 20)
                return QRect(g.left(), g.top(), 24, 24);
        }
        return QRect();
    }
    for (const QString &tray : trays) {
        // stalonetray keeps its size: a docked icon is a window inside the tray's, of an
        // icon's size. Each line of the tree ends "WxH+x+y  +absX+absY".
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start("xwininfo", {"-tree", "-id", tray});
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            continue;
        }
        static const QRegularExpression child(R"(^\s+0x[0-9a-f]+ .*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
        for (const QString &line : lines) {
            const auto m = child.match(line);
            const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
            if (m.hasMatch() && w >= 16 && h >= 16 && w <= 64 && h <= 64)
                return QRect(m.captured(3).toInt(), m.captured(4).toInt(), w, h);
        }
    }
    return QRect();
}

bool XSession::Screenshot(const QString &png) const
{
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start("import", {"-window", "root", png});
    return p.waitForFinished(20000) && p.exitCode() == 0;
}


void DismissNotifications(const QProcessEnvironment &env) { Dunstctl({"close-all"}, env); }

int NotificationsShown(const QProcessEnvironment &env) { return Dunstctl({"count", "displayed"}, env).toInt(); }

void RunOnADesktop(const QString &test, int ms, XSession::Tray tray, QSize screen)
{
    XSession desktop(tray, screen);
    ASSERT_TRUE(desktop.IsUp() && desktop.HasWindowManager()) << "needs Xvfb and openbox";
    QProcessEnvironment env = desktop.Environment();
    env.insert("TORVANE_TEST_ON_A_DESKTOP", "1");
    RunTestInProcess(test, env, ms);
}
