#pragma once
// A StatusNotifierItem watcher of a test's own (org.kde.StatusNotifierWatcher, the service a
// desktop's tray host runs), on a thread of its own: Qt asks it synchronously whether a tray
// exists. It tells which items registered, so that a test can click them as the desktop's
// tray does.
#include "support/BusServiceThread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QStringList>

class FakeTrayWatcher : public FakeBusObject {
public:
    // "service/path" of every item that registered.
    QStringList Items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

protected:
    bool Answer(const QString &member, const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Qt reads the watcher through an interface made from its introspection.
        if (member == "Introspect") {
            connection.send(message.createReply(QStringLiteral(R"(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
</node>)")));
            return true;
        }
        if (member == "RegisterStatusNotifierItem") {
            QString item = message.arguments().value(0).toString();
            // An item may give its object path alone: the service is then the caller.
            if (item.startsWith(u'/'))
                item = message.service() + item;
            else if (!item.contains(u'/'))
                item += "/StatusNotifierItem";
            {
                QMutexLocker lock(&m_mutex);
                m_items << item;
            }
            connection.send(message.createReply());
            return true;
        }
        if (member == "RegisterStatusNotifierHost") {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties") {
            const QString property = message.arguments().value(1).toString();
            QVariant value;
            if (property == "IsStatusNotifierHostRegistered")
                value = true;
            else if (property == "ProtocolVersion")
                value = 0;
            else if (property == "RegisteredStatusNotifierItems")
                value = Items();
            if (member == "Get" && value.isValid()) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
                return true;
            }
            if (member == "GetAll") {
                connection.send(message.createReply(QVariantMap{{"IsStatusNotifierHostRegistered", true},
                                                                {"ProtocolVersion", 0},
                                                                {"RegisteredStatusNotifierItems", Items()}}));
                return true;
            }
        }
        return false;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// The watcher served on `address` under its well-known name from a thread of its own.
class TrayWatcherService : public BusServiceThread<FakeTrayWatcher> {
public:
    explicit TrayWatcherService(const QString &address)
        : BusServiceThread(address, QStringLiteral("fake-tray-watcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"))
    {
    }
    QStringList Items() const { return Served().Items(); }
};
