#include "skin/TrayIcon.h"

#include "platform/XTray.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcTray, "torvane.tray", QtWarningMsg)

namespace {
constexpr int kTrayPollMs = 1000;
constexpr int kBalloonPollMs = 200;
constexpr int kBalloonTries = 15;

// Qt's tray chooses between a StatusNotifierItem host and the X tray at its first question
// in a run (a new icon, or whether a tray exists) and keeps that choice: asked before either
// is there, it would never use a host that starts later. It is asked once one of them is.
bool qtTrayChosen = false;
// A host's icon has no place on the screen; the desktop's notification service shows the
// balloon instead.
bool qtTrayOnHost = false;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kNotificationService = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

CTrayIcon::CTrayIcon(QObject *parent) : QObject(parent)
{
    m_waitForTray.setInterval(kTrayPollMs);
    connect(&m_waitForTray, &QTimer::timeout, this, &CTrayIcon::TryShow);
}

CTrayIcon::~CTrayIcon() { Remove(); }

void CTrayIcon::Add(const QIcon &icon, const QString &tip)
{
    m_image = icon;
    m_tip = tip.left(19);
    m_added = true;
    if (m_icon) {
        m_icon->setIcon(m_image);
        m_icon->setToolTip(m_tip);
    }
    TryShow();
}

bool CTrayIcon::QtMayChooseTray()
{
    if (qtTrayChosen)
        return true;
    // Qt takes the host whenever one is registered, even beside an X tray (XFCE's panel is
    // both): its answer is waited for, so that the launcher knows which of the two Qt takes.
    if (!m_hostAnswered || (!m_hostReady && !HasXSystemTray())) {
        AskForHost();
        return false;
    }
    qtTrayChosen = true;
    qtTrayOnHost = m_hostReady;
    qCInfo(lcTray) << (qtTrayOnHost ? "the desktop's StatusNotifierItem host shows the icon" : "the X tray shows the icon");
    return true;
}

void CTrayIcon::AskForHost()
{
    // Qt asks the watcher the same, but blocking; here nothing waits for the answer.
    if (m_askingForHost)
        return;
    m_askingForHost = true;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        m_askingForHost = false;
        m_hostAnswered = true;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        m_hostReady = !reply.isError() && reply.value().variant().toBool();
        if (m_hostReady || HasXSystemTray())
            TryShow();
    });
}

void CTrayIcon::TryShow()
{
    if (!m_added)
        return;
    if (!QtMayChooseTray() || !QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_waitForTray.isActive()) {
            qCInfo(lcTray) << "no system tray yet; waiting for one";
            m_waitForTray.start();
        }
        return;
    }
    m_waitForTray.stop();
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(m_image, this);
        m_icon->setToolTip(m_tip);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            qCDebug(lcTray) << "activated" << reason;
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                emit Notify(TrayMouse::LeftButtonDown);
                break;
            case QSystemTrayIcon::Context:
                emit Notify(TrayMouse::RightButtonDown);
                break;
            default:
                emit Notify(TrayMouse::Other);
                break;
            }
        });
    }
    m_icon->show();
    TryBalloon();
}

void CTrayIcon::AskForNotifications()
{
    // Whether the desktop has the service, before the balloon is given to it: one without it
    // would lose the balloon unseen. The question starts a service the bus can start, as the
    // notification itself would.
    m_notifications = Notifications::Asking;
    const QDBusMessage ask = QDBusMessage::createMethodCall(kNotificationService,
                                                            QStringLiteral("/org/freedesktop/Notifications"),
                                                            kNotificationService, QStringLiteral("GetServerInformation"));
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (call->isError()) {
            m_notifications = Notifications::Absent;
            m_notificationsError = call->error().message();
        } else {
            m_notifications = Notifications::There;
        }
        TryBalloon();
    });
}

void CTrayIcon::SendNotification()
{
    // Under the launcher's icon and desktop entry.
    QDBusMessage notify = QDBusMessage::createMethodCall(kNotificationService,
                                                         QStringLiteral("/org/freedesktop/Notifications"),
                                                         kNotificationService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(TORVANE_APP_ID));
    notify << QGuiApplication::applicationDisplayName() << uint(0) << QStringLiteral(TORVANE_APP_ID) << m_balloonTitle
           << m_balloonText << QStringList() << hints << m_balloonTimeout;
    QDBusConnection::sessionBus().asyncCall(notify);
}

void CTrayIcon::TryBalloon()
{
    if (!m_balloonPending || !m_icon || !m_icon->isVisible())
        return;
    // The balloon is the desktop's notification wherever the desktop has the service, also
    // beside an X tray: the player's desktop shows it in its own place and manner. Qt's own
    // balloon on an X tray points at where Qt believes the icon is, which in trayer is the
    // screen's top left.
    if (m_notifications == Notifications::Unknown)
        AskForNotifications();
    if (m_notifications == Notifications::Asking)
        return;
    if (m_notifications == Notifications::There) {
        m_balloonPending = false;
        qCInfo(lcTray) << "the balloon goes to the desktop's notification service";
        // Sent by the launcher also through a host: Qt's own would put its information icon
        // in the launcher's place in the tray for as long as the balloon lasts.
        SendNotification();
        return;
    }
    if (qtTrayOnHost || !QSystemTrayIcon::supportsMessages()) {
        qCInfo(lcTray) << "no notification service on the session bus; the balloon is dropped:" << m_notificationsError;
        m_balloonPending = false;
        return;
    }
    if (m_icon->geometry().isEmpty() && m_balloonTries++ < kBalloonTries) {
        // Qt's balloon points at the icon: give the tray a moment to place it first.
        QTimer::singleShot(kBalloonPollMs, this, &CTrayIcon::TryBalloon);
        return;
    }
    m_balloonPending = false;
    qCInfo(lcTray) << "no notification service on the session bus; Qt's balloon shows by the icon";
    m_icon->showMessage(m_balloonTitle, m_balloonText, QSystemTrayIcon::Information, m_balloonTimeout);
}

void CTrayIcon::ShowBalloon(const QString &title, const QString &text, int timeoutMs)
{
    m_balloonTitle = title.left(63);
    m_balloonText = text.left(255);
    m_balloonTimeout = timeoutMs;
    m_balloonPending = true;
    m_balloonTries = 0;
    // A service missing at the last balloon may have come since.
    if (m_notifications == Notifications::Absent)
        m_notifications = Notifications::Unknown;
    TryBalloon();
}

void CTrayIcon::Remove()
{
    m_added = false;
    m_waitForTray.stop();
    m_balloonPending = false;
    if (m_icon)
        m_icon->hide();
}

void CTrayIcon::SetMenu(QMenu *menu)
{
    m_menu = menu;
    if (m_icon)
        m_icon->setContextMenu(menu);
}

bool CTrayIcon::IsShown() const
{
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}
