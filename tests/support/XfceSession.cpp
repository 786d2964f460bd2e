/*
 * Builds a private XFCE desktop on its own Xvfb server and measures what its panel and windows
 * show. The constructor writes the panel's settings first, then starts each program only once what
 * it depends on answers: X server, bus, settings daemon, window manager, then panel and
 * notification daemon. The first step that fails stores its reason through Fail() and ends the
 * start. The Xfce functions keep no state: they run command line tools in the environment they are
 * given and parse the output, so they work in the test's child process too.
 */
#include "support/XfceSession.h"

#include "support/Wait.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// These daemons are checked for and started by full path, not looked up in PATH. The folder
// depends on the architecture, which the build passes in as a string literal.
const QString kLibexec = QStringLiteral("/usr/lib/" TORVANE_MULTIARCH "/xfce4");
QString Xfconfd() { return kLibexec + "/xfconf/xfconfd"; }
QString Notifyd() { return kLibexec + "/notifyd/xfce4-notifyd"; }

// One panel at the bottom, as long as the screen: the task list, a space that takes what is
// left, and the tray at the right end, as XFCE's own default panel has them.
QByteArray PanelConfiguration(bool tray)
{
    // Each plugin described here needs its number in `ids` as well: with a tray the panel lists 1,
    // 2 and 3, without one only 1 and 2, and plugin-3 is not described at all.
    QByteArray plugins = R"(    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
)";
    QByteArray ids = R"(        <value type="int" value="1"/>
        <value type="int" value="2"/>
)";
    if (tray) {
        plugins += R"(    <property name="plugin-3" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
)";
        ids += "        <value type=\"int\" value=\"3\"/>\n";
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
)" + ids + R"(      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
)" + plugins + R"(  </property>
</channel>
)";
}

// Whether `name` has an owner on the bus at `address`.
bool BusNameOwned(const QProcessEnvironment &env, const QString &name)
{
    // The question goes to the bus daemon itself, so it works before the service exists. Failed
    // calls leave no "boolean true" in the output and count as not owned, which lets callers
    // simply poll.
    return Xfce::Run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                     env)
        .contains("boolean true");
}

}  // namespace

bool XfceSession::Installed()
{
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() && !QStandardPaths::findExecutable("xfwm4").isEmpty() &&
           !QStandardPaths::findExecutable("xfce4-panel").isEmpty() && QFile::exists(Xfconfd()) &&
           QFile::exists(Notifyd());
}

XfceSession::XfceSession(Tray tray, QSize screen)
{
    if (!Installed()) {
        Fail("XFCE (xfwm4, xfce4-panel, xfconf, xfce4-notifyd) or Xvfb is not installed");
        return;
    }
    // The settings must be on disk before xfconfd and the panel start, since they are read from
    // there.
    WriteConfiguration(tray);
    QProcess *x = m_processes.Start(
        "Xvfb",
        {"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
         "-nolisten", "tcp"},
        QProcessEnvironment::systemEnvironment());
    // The number may arrive in pieces, so output is gathered until the newline that ends it:
    // "99\n" becomes display ":99".
    QByteArray number;
    WaitFor(
        [&] {
            number += x->readAllStandardOutput();
            return number.endsWith('\n') || x->state() == QProcess::NotRunning;
        },
        20000);
    if (x->state() != QProcess::Running || number.trimmed().isEmpty()) {
        Fail("Xvfb did not start");
        return;
    }
    m_display = u':' + QString::fromLatin1(number.trimmed());
    m_bus = m_processes.StartSessionBus();
    if (m_bus.isEmpty()) {
        Fail("no session bus");
        return;
    }
    // Taken only now because Environment() copies m_display and m_bus, which have just been set.
    const QProcessEnvironment env = Environment();
    // The bus starts nothing by itself: the settings daemon is there before those who ask it.
    m_processes.Start(Xfconfd(), {}, env);
    if (!WaitFor([&] { return BusNameOwned(env, "org.xfce.Xfconf"); }, 20000)) {
        Fail("xfconfd took no name on the bus");
        return;
    }
    // A window manager that gave up at start on a busy machine is started again, within
    // the same bound.
    QProcess *manager = m_processes.Start("xfwm4", {}, env);
    QElapsedTimer waited;
    waited.start();
    while (!WindowManagerRuns(env) && waited.elapsed() < 60000) {
        // The inner wait gets only what is left of the minute: if the manager exits after 5
        // seconds, its successor has 55. A manager that keeps running without naming itself uses
        // up the rest, and the check after the loop reports it.
        WaitFor([&] { return WindowManagerRuns(env) || manager->state() == QProcess::NotRunning; },
                int(60000 - waited.elapsed()));
        if (manager->state() == QProcess::NotRunning && !WindowManagerRuns(env))
            manager = m_processes.Start("xfwm4", {}, env);
    }
    if (!WindowManagerRuns(env)) {
        Fail("xfwm4 did not take the screen");
        return;
    }
    m_processes.Start("xfce4-panel", {}, env);
    m_processes.Start(Notifyd(), {}, env);
    // The panel can be visible before it has its final length, so its width has to equal the
    // screen's, as the written configuration asks.
    if (!WaitFor([&] { return Xfce::Panel(env).width() == screen.width(); }, 30000)) {
        Fail("the panel did not show");
        return;
    }
    // A visible panel does not mean that its tray is ready. Programs ask the watcher whether a
    // host is registered before they show an icon, so a test must not start earlier. Without the
    // tray plugin there is nothing to wait for.
    if (tray == Tray::With &&
        !WaitFor(
            [&] {
                return Xfce::Run("dbus-send", {"--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                                               "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                               "string:org.kde.StatusNotifierWatcher",
                                               "string:IsStatusNotifierHostRegistered"},
                                 env)
                    .contains("boolean true");
            },
            30000)) {
        Fail("the panel's tray did not register as a StatusNotifierItem host");
        return;
    }
    // The daemon was started together with the panel, so this wait often has little left to do. A
    // test that notifies before the name is owned would find no service.
    if (!WaitFor([&] { return BusNameOwned(env, "org.freedesktop.Notifications"); }, 30000))
        Fail("xfce4-notifyd took no name on the bus");
}

XfceSession::~XfceSession() = default;

bool XfceSession::Fail(const QString &why)
{
    m_failure = why;
    return false;
}

void XfceSession::WriteConfiguration(Tray tray)
{
    // This is where xfconfd looks for a channel's file below XDG_CONFIG_HOME, which Environment()
    // sets to the "config" folder. The folders made here have to match the ones named there.
    const QString channels = m_dir.filePath("config/xfce4/xfconf/xfce-perchannel-xml");
    QDir().mkpath(channels);
    QDir().mkpath(m_dir.filePath("cache"));
    QDir().mkpath(m_dir.filePath("data"));
    QDir().mkpath(m_dir.filePath("runtime"));
    // A runtime folder must be open to its owner alone; Qt, among others, checks this.
    QFile::setPermissions(m_dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile panel(channels + "/xfce4-panel.xml");
    if (panel.open(QIODevice::WriteOnly))
        panel.write(PanelConfiguration(tray == Tray::With));
}

QProcessEnvironment XfceSession::Environment(QProcessEnvironment base) const
{
    base.insert("DISPLAY", m_display);
    base.insert("QT_QPA_PLATFORM", "xcb");
    // Toolkits that find a Wayland display may prefer it to the X server.
    base.remove("WAYLAND_DISPLAY");
    base.insert("DBUS_SESSION_BUS_ADDRESS", m_bus);
    base.insert("XDG_CURRENT_DESKTOP", "XFCE");
    base.insert("XDG_SESSION_TYPE", "x11");
    // With these four folders replaced, the desktop and the tested program neither read nor change
    // the user's own settings, caches and data.
    base.insert("XDG_RUNTIME_DIR", m_dir.filePath("runtime"));
    base.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    base.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
    base.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    // No session manager: the desktop's programs would otherwise wait for one.
    base.remove("SESSION_MANAGER");
    return base;
}

// Returns whatever was printed, whatever the exit code. A program that cannot start gives an empty
// string, and one still running after 10 seconds is killed and its output so far returned, so
// callers must read missing text as "no answer".
QString Xfce::Run(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

namespace {

QRect WindowGeometry(const QString &window, const QProcessEnvironment &env)
{
    // "Position: 50,50 (screen: 0)" and "Geometry: 1500x900".
    const QString text = Xfce::Run("xdotool", {"getwindowgeometry", window}, env);
    // The two values stand on separate lines, so the dot has to match newlines too. The sample
    // above gives QRect(50, 50, 1500, 900); positions may be negative.
    static const QRegularExpression form(R"(Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+))",
                                         QRegularExpression::DotMatchesEverythingOption);
    const auto m = form.match(text);
    return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                m.captured(4).toInt())
                        : QRect();
}

// A window that closes between the search and the measuring adds an empty rectangle, so both
// callers filter by size.
QList<QRect> VisibleOfClass(const QString &windowClass, const QProcessEnvironment &env)
{
    QList<QRect> found;
    for (const QString &w : Xfce::Run("xdotool", {"search", "--onlyvisible", "--class", windowClass}, env)
                                .split(u'\n', Qt::SkipEmptyParts))
        found << WindowGeometry(w, env);
    return found;
}

}  // namespace

QImage Xfce::Screen(const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("import", {"-window", "root", "png:-"});
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return QImage();
    }
    // Output that is no PNG gives a null image. The fixed format makes pixels of two screenshots
    // directly comparable.
    return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

QRect Xfce::Panel(const QProcessEnvironment &env)
{
    // The panel's own window is as long as the screen; its helpers' are small.
    for (const QRect &r : VisibleOfClass("xfce4-panel", env))
        if (r.width() > 100 && r.height() > 10)
            return r;
    return QRect();
}

// Compares the panel's area in `before` with a screenshot taken now, and returns one rectangle for
// each group of changed columns, from left to right. An empty list can also mean that the panel or
// a screenshot was missing, or that the sizes differ.
QList<QRect> Xfce::PanelChanges(const QImage &before, const QProcessEnvironment &env)
{
    const QRect panel = Panel(env);
    const QImage now = Screen(env);
    QList<QRect> changes;
    if (panel.isEmpty() || now.isNull() || before.size() != now.size())
        return changes;
    // Columns with a changed pixel, joined across gaps of a few pixels (an icon's own spaces).
    constexpr int kGap = 4;
    QRect current;
    // Far enough back that a change in column 0 already opens a group: 0 - (-5) is 5, more than
    // kGap.
    int lastColumn = -kGap - 1;
    for (int x = panel.left(); x <= panel.right(); ++x) {
        int top = -1, bottom = -1;
        for (int y = panel.top(); y <= panel.bottom(); ++y) {
            if (before.pixel(x, y) != now.pixel(x, y)) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        }
        if (top < 0)
            continue;
        // Spans from the first to the last changed pixel, including unchanged ones between them:
        // changes at y 975 and 990 give a height of 16.
        const QRect column(x, top, 1, bottom - top + 1);
        // With changes in columns 10, 11, 15 and 20, column 15 joins the first group (15 - 11 = 4)
        // and 20 opens a new one (20 - 15 = 5). The first rectangle is then 6 pixels wide, gap
        // included.
        if (x - lastColumn > kGap) {
            if (!current.isNull())
                changes << current;
            current = column;
        } else {
            current = current.united(column);
        }
        lastColumn = x;
    }
    // A group is stored when the next one opens, so the last is still pending here.
    if (!current.isNull())
        changes << current;
    return changes;
}

// The size limit drops tiny helper windows as well as the empty rectangles of windows that have
// just closed.
QList<QRect> Xfce::Windows(const QString &windowClass, const QProcessEnvironment &env)
{
    QList<QRect> windows;
    for (const QRect &r : VisibleOfClass(windowClass, env))
        if (r.width() > 20 && r.height() > 20)
            windows << r;
    return windows;
}

void RunOnXfce(const QString &test, int ms, XfceSession::Tray tray, const QString &program)
{
    // A missing XFCE skips the test, while an installed one that does not come up fails it with
    // the reason below.
    if (!XfceSession::Installed())
        GTEST_SKIP() << "XFCE is not installed on this release";
    XfceSession desktop(tray);
    ASSERT_TRUE(desktop.IsUp()) << desktop.Failure().toStdString();
    QProcessEnvironment env = desktop.Environment();
    // The tests' main function only checks that this is not empty; the value tells this desktop
    // from the plain one, which sets "1".
    env.insert("TORVANE_TEST_ON_A_DESKTOP", "xfce");
    RunTestInProcess(test, env, ms, program);
}
