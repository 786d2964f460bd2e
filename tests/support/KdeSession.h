#pragma once
// A private KDE Plasma desktop for one test: KWin on its virtual backend (headless, drawn in
// software) with XWayland, in a runtime folder and home of its own, on a session bus of its
// own; Plasma's global shortcuts (inside KWin on Wayland, 5.27 as 6), kded with its
// StatusNotifierItem watcher, Plasma's system tray applet as the tray host, Plasma's
// notification server, and the desktop portal with KDE's backend. Each is started here, not
// by the bus, and ends with the session.
#include "support/DesktopProcesses.h"

#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class KdeSession {
public:
    // How the program under test reaches the compositor.
    enum class Client { Wayland, XWayland };
    explicit KdeSession(Client client);
    ~KdeSession();
    KdeSession(const KdeSession &) = delete;
    KdeSession &operator=(const KdeSession &) = delete;

    // Plasma's major version installed here (5 or 6), or 0 without KWin.
    static int PlasmaMajor();

    // Whether every program came up; if not, which did not.
    bool IsUp() const { return m_failure.isEmpty(); }
    const QString &Failure() const { return m_failure; }
    // `base` with the compositor, the session bus and Qt's platform plugin for the client.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // What the desktop's programs wrote, for a failure's message.
    QString Logs() const;

private:
    void Start(const QString &name, const QString &program, const QStringList &args, const QProcessEnvironment &env);
    bool WaitForName(const QString &name, int ms = 30000) const;
    bool Fail(const QString &why);

    Client m_client;
    QTemporaryDir m_runtime;
    QString m_socket;
    QString m_display;
    QString m_bus;
    QString m_failure = QStringLiteral("not started");
    DesktopProcesses m_processes;
    QList<QPair<QString, QProcess *>> m_started;
};

// Runs `test` of this test program in a process of its own on a private KDE Plasma desktop,
// and expects it to run there, not be skipped, and pass within `ms`. The process finds
// TORVANE_TEST_ON_KDE set. Where Plasma is not installed, the calling test is skipped.
void RunOnKde(const QString &test, KdeSession::Client client, int ms = 180000);

// The program of D-Bus service `name` as its service file names it, or empty.
QString BusServiceProgram(const QString &name);
