#pragma once
// A small desktop portal of a test's own: the published GlobalShortcuts interface
// (org.freedesktop.portal.GlobalShortcuts) on a connection to a test's session bus, answering
// as a desktop would with the answers a case asks for.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <optional>

namespace fake_portal {

struct Entry {
    QString id;
    QVariantMap properties;
};
inline QDBusArgument &operator<<(QDBusArgument &a, const Entry &e)
{
    a.beginStructure();
    a << e.id << e.properties;
    a.endStructure();
    return a;
}
inline const QDBusArgument &operator>>(const QDBusArgument &a, Entry &e)
{
    a.beginStructure();
    a >> e.id >> e.properties;
    a.endStructure();
    return a;
}

inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
inline const QString kRegistry = QStringLiteral("org.freedesktop.host.portal.Registry");

// The portal side: answers CreateSession and BindShortcuts as a desktop would, with the
// answers a case asks for, and sends the desktop's signals when told.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // The answers: 0 yes, 1 the player declined, 2 refused. An unset bind answer waits
    // (the consent dialog is open) until Answer().
    uint createAnswer = 0;
    std::optional<uint> bindAnswer = 0u;
    QString boundTrigger = QStringLiteral("F9");
    bool hasGlobalShortcuts = true;
    // The host registry of xdg-desktop-portal 1.20; an older portal has none.
    bool hasRegistry = true;
    // As GNOME 48's backend: a connection that registered no application id gets no shortcut.
    bool needsRegistration = false;
    // As KDE Plasma 5.27's: only the shortcuts named when the session was opened are bound.
    bool bindsOnlySessionShortcuts = false;
    // As GNOME 48's: a bind is answered with 2 whether bound or not, the shortcuts it bound
    // listed (none when refused or declined).
    bool answersOtherToBinds = false;

    // What the program asked for, in order: "Register <app id>", "CreateSession", ...
    QStringList calls;
    QString registeredSender, callingSender;
    int binds = 0;
    QString boundId, description, preferredTrigger;
    QStringList sessionShortcuts;
    QString session;

    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (hasRegistry && message.interface() == kRegistry && message.member() == "Register") {
            const QString id = message.arguments().value(0).toString();
            calls << "Register " + id;
            // The portal takes an id only before anything else on the connection.
            if (calls.size() > 1 && message.service() == callingSender)
                m_bus.send(message.createErrorReply(QDBusError::Failed, "connection already has an application id"));
            else {
                registeredSender = message.service();
                m_bus.send(message.createReply());
            }
            return true;
        }
        if (!hasGlobalShortcuts || message.interface() != kGlobalShortcuts) {
            m_bus.send(message.createErrorReply(QDBusError::UnknownInterface, "no such interface"));
            return true;
        }
        calls << message.member();
        callingSender = message.service();
        if (needsRegistration && message.service() != registeredSender) {
            m_bus.send(message.createErrorReply(QDBusError::NotSupported, message.member() + " is not implemented"));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value("handle_token").toString());
        m_bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (message.member() == "CreateSession") {
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender, options.value("session_handle_token").toString());
            QList<Entry> named;
            if (options.contains("shortcuts"))
                options.value("shortcuts").value<QDBusArgument>() >> named;
            for (const Entry &e : named)
                sessionShortcuts << e.id + '=' + e.properties.value("preferred_trigger").toString();
            Respond(request, createAnswer, {{"session_handle", session}});
        } else if (message.member() == "BindShortcuts") {
            ++binds;
            QList<Entry> asked;
            args.at(1).value<QDBusArgument>() >> asked;
            if (!asked.isEmpty()) {
                boundId = asked.front().id;
                description = asked.front().properties.value("description").toString();
                preferredTrigger = asked.front().properties.value("preferred_trigger").toString();
            }
            m_bindRequest = request;
            if (bindAnswer)
                Answer(*bindAnswer);
        }
        return true;
    }
    // The consent dialog closes.
    void Answer(uint response)
    {
        QList<Entry> bound{{boundId, {{"description", description}, {"trigger_description", boundTrigger}}}};
        if (response != 0 || (bindsOnlySessionShortcuts && !sessionShortcuts.contains(boundId + '=' + preferredTrigger)))
            bound.clear();
        Respond(m_bindRequest, answersOtherToBinds ? 2u : response, {{"shortcuts", QVariant::fromValue(bound)}});
    }
    void Activate(const QString &id, const QString &inSession)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kGlobalShortcuts, "Activated");
        signal << QVariant::fromValue(QDBusObjectPath(inSession)) << id << qulonglong(1234) << QVariantMap();
        m_bus.send(signal);
    }
    void ChangeTrigger(const QString &trigger)
    {
        boundTrigger = trigger;
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kGlobalShortcuts, "ShortcutsChanged");
        const QList<Entry> bound{{boundId, {{"description", description}, {"trigger_description", trigger}}}};
        signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(bound);
        m_bus.send(signal);
    }
    void CloseSession()
    {
        QDBusMessage signal = QDBusMessage::createSignal(session, "org.freedesktop.portal.Session", "Closed");
        signal << QVariantMap();
        m_bus.send(signal);
    }

private:
    void Respond(const QString &request, uint response, const QVariantMap &results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        signal << response << results;
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QString m_bindRequest;
};

// Serves `portal` on `bus` under the desktop portal's name.
inline bool Serve(QDBusConnection &bus, FakePortal *portal)
{
    qDBusRegisterMetaType<Entry>();
    qDBusRegisterMetaType<QList<Entry>>();
    return bus.registerVirtualObject(kPortalPath, portal) && bus.registerService("org.freedesktop.portal.Desktop");
}

}  // namespace fake_portal

using fake_portal::FakePortal;
