#pragma once
// A private GNOME desktop for one test: gnome-shell on Wayland, headless (drawn in software on
// a virtual monitor), with XWayland, the desktop portal with GNOME's backend and its global
// shortcuts provider, the shell's own notifications and, when asked, the AppIndicator
// extension as its tray. It runs on a session bus and a stand-in system bus of its own, in a
// home, runtime folder and dconf database of its own. The shell runs in its unsafe mode so a
// test can reach into it (org.gnome.Shell.Eval): its hands (a virtual keyboard and pointer,
// the devices the shell's own input goes through), its eyes (actors, windows, notifications)
// and its screenshots. Every process is the session's own and ends with it.
#include "support/DesktopProcesses.h"

#include <QDBusConnection>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

class GnomeSession {
public:
    // How the program under test reaches the compositor.
    enum class Client { Wayland, XWayland };
    // Whether the shell has a tray: the AppIndicator extension, enabled or not.
    enum class Tray { AppIndicator, None };
    // Whether the player agreed to the launcher's F9 before (stored in dconf, as the portal's
    // provider keeps it), or is asked by the provider's dialog; or the launcher's desktop file
    // is not where the portal looks, so it cannot name the launcher and nothing is asked.
    enum class Consent { Asked, Stored, Unnamed };
    GnomeSession(Client client, Tray tray, Consent consent);
    ~GnomeSession();
    GnomeSession(const GnomeSession &) = delete;
    GnomeSession &operator=(const GnomeSession &) = delete;

    // What is missing for a GNOME 48 desktop here, or empty when it can be made.
    static QString Missing();
    // Whether the shell came up, out of its overview, with XWayland; why not otherwise.
    bool IsUp() const { return m_failure.isEmpty(); }
    const QString &Failure() const { return m_failure; }
    // `base` with the session's display, buses and folders, and Qt's platform for `client`.
    QProcessEnvironment Environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    bool Fail(const QString &why);
    bool Start();
    bool LoadSettings(const QByteArray &keyfile);
    // Ends the processes the bus started for the session (the portal, its backends, dconf,
    // ...), each a child of one of ours, while their parents still run.
    void EndStartedServices();

    Client m_client;
    Tray m_tray;
    Consent m_consent;
    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_socket;
    QString m_display;
    QString m_systemBus;
    QString m_sessionBus;
    QString m_failure = QStringLiteral("not started");
    QProcessEnvironment m_env;
    DesktopProcesses m_processes;
    QProcess *m_shell = nullptr;
};

// The shell's own hands and eyes, for a process on the session's bus (`bus`, by default the
// session bus of this process).
namespace gnome_shell {
// Runs `script` in the shell; the value of its last expression as JSON, or nothing (the error
// in `error`).
std::optional<QString> Eval(const QString &script, QString *error = nullptr,
                            const QDBusConnection &bus = QDBusConnection::sessionBus());
// Whether `script` evaluates to true.
bool Holds(const QString &script, const QDBusConnection &bus = QDBusConnection::sessionBus());
// A key pressed and let go on the shell's virtual keyboard: `keyval` as Clutter names it
// ("F9", "Escape").
bool PressKey(const QString &keyval);
// A click of the primary button at `at` (the screen's coordinates) on its virtual pointer.
bool Click(QPoint at);
// Where the shell has the window titled `title` (its frame, without shadows), if it shows one.
std::optional<QRect> WindowFrame(const QString &title);
// A screenshot of the whole screen into `png`, taken by the shell.
bool Screenshot(const QString &png);
}  // namespace gnome_shell

// Runs `test` of this test program in a process of its own on a fresh GNOME session, and
// expects it to run there, not be skipped, and pass within `ms`; skipped where GNOME 48 is not
// installed. The process finds TORVANE_TEST_ON_GNOME set, and in TORVANE_GNOME_TRAY and
// TORVANE_GNOME_CONSENT what its desktop has.
void RunOnGnome(const QString &test, GnomeSession::Client client, GnomeSession::Tray tray,
                GnomeSession::Consent consent, int ms = 180000);
