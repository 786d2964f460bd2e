#pragma once
// A notification service of a test's own (org.freedesktop.Notifications, the desktop's
// service that shows a tray's balloons where the tray is a StatusNotifierItem host), on a
// thread of its own. It keeps every notification it was asked to show.
#include "support/BusServiceThread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QStringList>
#include <QVariant>

#include <vector>

struct ShownNotification {
    QString application, summary, body;
    int timeoutMs = 0;
};

class FakeNotifications : public FakeBusObject {
public:
    std::vector<ShownNotification> Shown() const
    {
        QMutexLocker lock(&m_mutex);
        return m_shown;
    }

protected:
    bool Answer(const QString &member, const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QVariantList args = message.arguments();
        if (member == "Notify" && args.size() == 8) {
            // (app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
            uint id = 0;
            {
                QMutexLocker lock(&m_mutex);
                m_shown.push_back({args[0].toString(), args[3].toString(), args[4].toString(), args[7].toInt()});
                id = uint(m_shown.size());
            }
            connection.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        if (member == "GetServerInformation") {
            connection.send(message.createReply(QVariantList{"fake-notifications", "torvane tests", "1", "1.2"}));
            return true;
        }
        if (member == "GetCapabilities") {
            connection.send(message.createReply(QStringList{"body"}));
            return true;
        }
        if (member == "CloseNotification") {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    mutable QMutex m_mutex;
    std::vector<ShownNotification> m_shown;
};

// The service on `address` under its well-known name.
class NotificationService : public BusServiceThread<FakeNotifications> {
public:
    explicit NotificationService(const QString &address)
        : BusServiceThread(address, QStringLiteral("fake-notifications"), QStringLiteral("org.freedesktop.Notifications"),
                           QStringLiteral("/org/freedesktop/Notifications"))
    {
    }
    std::vector<ShownNotification> Shown() const { return Served().Shown(); }
};
