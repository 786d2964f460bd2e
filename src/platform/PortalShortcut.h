#pragma once
// A global shortcut from the desktop portal (org.freedesktop.portal.GlobalShortcuts): how a
// Wayland desktop lets a program hear a key while none of its windows has the focus. The
// desktop asks the player's consent the first time and lets them choose another key; the
// program only hears that its shortcut was activated. Everything is asynchronous: nothing
// waits for the portal or for the player.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;

class CPortalShortcut : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Binding, Bound, Failed };

    // The portal on a session-bus connection of this object's own: the portal knows a program
    // outside a sandbox by what it registers on a connection before any other portal call
    // there, and Qt's own connection may have called the portal already.
    explicit CPortalShortcut(QObject *parent = nullptr);
    // The portal on `bus`, a connection that has made no portal call yet.
    CPortalShortcut(const QDBusConnection &bus, QObject *parent = nullptr);
    ~CPortalShortcut() override;

    // Registers the launcher's application id with the portal (where it has the registry),
    // opens a session naming the shortcut and binds it: one shortcut, `id`, described for the
    // player, with the trigger it would like (in the portal's notation, such as "F9"). Once per
    // object; the state moves to Bound or Failed when the portal (or the player) has answered.
    void Bind(const QString &id, const QString &description, const QString &preferredTrigger);

    State GetState() const { return m_state; }
    bool IsBound() const { return m_state == State::Bound; }
    // The key as the desktop names it once bound (the player may have chosen another).
    const QString &TriggerDescription() const { return m_trigger; }
    // Why there is no shortcut, once Failed.
    const QString &FailureReason() const { return m_failure; }

signals:
    // The player pressed the shortcut (once per press).
    void Activated();
    void StateChanged(CPortalShortcut::State state);

private slots:
    void OnResponse(uint response, const QVariantMap &results);
    void OnActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options);
    void OnShortcutsChanged(const QDBusMessage &message);
    void OnSessionClosed(const QVariantMap &details);

private:
    enum class Step { None, CreateSession, BindShortcuts };
    void Register();
    void CreateSession();
    void BindShortcuts();
    // Calls `method` of the portal, expecting a Request object whose Response comes to
    // OnResponse; `token` is the handle_token in `options`.
    void Request(Step step, const QString &method, const QList<QVariant> &args, const QString &token);
    void WatchRequest(const QString &path);
    void Fail(const QString &reason);
    void SetState(State state);
    void ReadTrigger(const QDBusArgument &shortcuts);

    QDBusConnection m_bus;
    QString m_ownConnection;  // the name of the connection this object opens, if it opens one
    State m_state = State::Idle;
    Step m_step = Step::None;
    QString m_id, m_description, m_preferredTrigger;
    QString m_requestPath;
    QString m_sessionPath;
    QString m_trigger;
    QString m_failure;
};
