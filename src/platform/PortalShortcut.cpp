#include "platform/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcPortalKey, "torvane.hotkey.portal", QtWarningMsg)

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");

// One shortcut as the portal passes it: (sa{sv}).
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};
using ShortcutList = QList<ShortcutEntry>;

QDBusArgument &operator<<(QDBusArgument &argument, const ShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

void RegisterTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<ShortcutList>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The shortcuts a portal's results list, read once (a QDBusArgument is read only once).
ShortcutList Listed(const QVariantMap &results)
{
    ShortcutList list;
    const QVariant bound = results.value(QStringLiteral("shortcuts"));
    if (bound.canConvert<QDBusArgument>())
        bound.value<QDBusArgument>() >> list;
    return list;
}

// The key the desktop names for shortcut `id` into `trigger`, where the list has it.
void TakeTrigger(const ShortcutList &list, const QString &id, QString &trigger)
{
    for (const ShortcutEntry &entry : list) {
        if (entry.id == id)
            trigger = entry.properties.value(QStringLiteral("trigger_description")).toString();
    }
}

QString NewToken()
{
    return QStringLiteral("torvane%1").arg(QRandomGenerator::global()->generate());
}

// A handle the portal returns as an object path or, in older versions, as a string.
QString PathOf(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

CPortalShortcut::CPortalShortcut(QObject *parent)
    : QObject(parent), m_bus(QString()), m_ownConnection(QStringLiteral("torvane-portal-%1").arg(quintptr(this)))
{
    RegisterTypes();
}

CPortalShortcut::CPortalShortcut(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    RegisterTypes();
}

CPortalShortcut::~CPortalShortcut()
{
    // The session ends with the program anyway; closing it says so at once.
    if (!m_sessionPath.isEmpty() && m_bus.isConnected())
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_sessionPath, kSessionInterface,
                                                       QStringLiteral("Close")));
    // Our name leaving the bus ends whatever the portal still keeps for it.
    if (!m_ownConnection.isEmpty() && m_state != State::Idle)
        QDBusConnection::disconnectFromBus(m_ownConnection);
}

void CPortalShortcut::Bind(const QString &id, const QString &description, const QString &preferredTrigger)
{
    if (m_state != State::Idle)
        return;
    m_id = id;
    m_description = description;
    m_preferredTrigger = preferredTrigger;
    SetState(State::Binding);
    // Opened when needed: an X11 desktop never asks the portal.
    if (!m_ownConnection.isEmpty())
        m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_ownConnection);
    if (!m_bus.isConnected()) {
        Fail(QStringLiteral("no session bus"));
        return;
    }
    Register();
}

void CPortalShortcut::Register()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRegistryInterface, QStringLiteral("Register"));
    call << QStringLiteral(TORVANE_APP_ID) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Portals before the registry tell an unsandboxed program by other means; a refusal
        // leaves the desktop to judge the session as it would have anyway.
        if (w->isError())
            qCInfo(lcPortalKey) << "the portal did not register" << TORVANE_APP_ID << w->error().name()
                                << w->error().message();
        CreateSession();
    });
}

namespace {

ShortcutList Shortcuts(const QString &id, const QString &description, const QString &preferredTrigger)
{
    return {{id,
             {{QStringLiteral("description"), description}, {QStringLiteral("preferred_trigger"), preferredTrigger}}}};
}

}  // namespace

void CPortalShortcut::CreateSession()
{
    const QString token = NewToken();
    // Some desktops (KDE Plasma 5.27) bind only what the session was opened with; the others
    // ignore the key.
    // The session's token is the same in every run: KDE Plasma 5.27 keeps the shortcuts of a
    // program without an application id under it, so a new token each run would leave the
    // key with the previous run's entry and bind nothing for this one.
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), QStringLiteral("torvane")},
                              {QStringLiteral("shortcuts"),
                               QVariant::fromValue(Shortcuts(m_id, m_description, m_preferredTrigger))}};
    Request(Step::CreateSession, QStringLiteral("CreateSession"), {options}, token);
}

void CPortalShortcut::BindShortcuts()
{
    const ShortcutList shortcuts = Shortcuts(m_id, m_description, m_preferredTrigger);
    const QString token = NewToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    Request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariant::fromValue(shortcuts), QString(), options},
            token);
}

void CPortalShortcut::Request(Step step, const QString &method, const QList<QVariant> &args, const QString &token)
{
    m_step = step;
    // Watched before the call: the answer may come before the call returns. The request's
    // path is made of our name on the bus and the token.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    WatchRequest(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(args);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            Fail(QStringLiteral("%1 failed: %2 %3").arg(method, reply.error().name(), reply.error().message()));
            return;
        }
        // A portal older than predictable request paths says where the answer comes from.
        if (reply.value().path() != m_requestPath)
            WatchRequest(reply.value().path());
    });
}

void CPortalShortcut::WatchRequest(const QString &path)
{
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(OnResponse(uint, QVariantMap)));
    m_requestPath = path;
    if (!path.isEmpty())
        m_bus.connect(kService, path, kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(OnResponse(uint, QVariantMap)));
}

void CPortalShortcut::OnResponse(uint response, const QVariantMap &results)
{
    const Step step = std::exchange(m_step, Step::None);
    WatchRequest(QString());
    if (step == Step::None || m_state != State::Binding)
        return;
    // GNOME 48 answers a bind with 2 whatever the player chose, listing what it bound: the
    // list, not the number, says whether the shortcut is ours.
    const ShortcutList listed = step == Step::BindShortcuts ? Listed(results) : ShortcutList();
    const bool boundAnyway = response == 2 && std::any_of(listed.begin(), listed.end(), [this](const ShortcutEntry &e) {
                                 return e.id == m_id;
                             });
    if (response != 0 && !boundAnyway) {
        // 1: the player said no (in the desktop's consent dialog); 2: the desktop did.
        Fail(response == 1 ? QStringLiteral("the player declined the shortcut")
                           : QStringLiteral("the desktop refused the shortcut (response %1)").arg(response));
        return;
    }
    if (step == Step::CreateSession) {
        m_sessionPath = PathOf(results.value(QStringLiteral("session_handle")));
        if (m_sessionPath.isEmpty()) {
            Fail(QStringLiteral("the portal opened no session"));
            return;
        }
        m_bus.connect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Closed"), this,
                      SLOT(OnSessionClosed(QVariantMap)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                      SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                      SLOT(OnShortcutsChanged(QDBusMessage)));
        BindShortcuts();
        return;
    }
    TakeTrigger(listed, m_id, m_trigger);
    qCInfo(lcPortalKey) << "bound" << m_id << "to" << (m_trigger.isEmpty() ? QStringLiteral("no key yet") : m_trigger);
    SetState(State::Bound);
}

void CPortalShortcut::ReadTrigger(const QDBusArgument &shortcuts)
{
    ShortcutList list;
    shortcuts >> list;
    TakeTrigger(list, m_id, m_trigger);
}

void CPortalShortcut::OnActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    if (m_state == State::Bound && session.path() == m_sessionPath && id == m_id)
        emit Activated();
}

void CPortalShortcut::OnShortcutsChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || PathOf(args.at(0)) != m_sessionPath || !args.at(1).canConvert<QDBusArgument>())
        return;
    // The player chose another key in the desktop's settings: it is theirs, still ours.
    ReadTrigger(args.at(1).value<QDBusArgument>());
    qCInfo(lcPortalKey) << m_id << "is now" << m_trigger;
}

void CPortalShortcut::OnSessionClosed(const QVariantMap &)
{
    m_sessionPath.clear();
    Fail(QStringLiteral("the desktop closed the shortcut's session"));
}

void CPortalShortcut::Fail(const QString &reason)
{
    m_failure = reason;
    qCInfo(lcPortalKey) << "no global shortcut from the desktop portal:" << reason;
    SetState(State::Failed);
}

void CPortalShortcut::SetState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit StateChanged(state);
}
