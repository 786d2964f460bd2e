#pragma once
// A D-Bus object of a test's own (a QDBusVirtualObject) served under a well-known name on a
// bus, from a thread of its own: a program that asks it synchronously from its main thread,
// as Qt does, would otherwise wait for ever on a test serving it from that same thread.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

// A D-Bus object of a test's own that answers method calls by name; others are told the
// method is unknown.
class FakeBusObject : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (!Answer(message.member(), message, connection))
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }

protected:
    // Replies to `message`, a call of `member`; false for one it does not know.
    virtual bool Answer(const QString &member, const QDBusMessage &message, const QDBusConnection &connection) = 0;
};

template <class Object>
class BusServiceThread {
public:
    // `object` served at `path` as `service` on the bus at `address`, through a connection
    // named `connection` (one a service).
    BusServiceThread(const QString &address, const QString &connection, const QString &service, const QString &path)
        : m_connection(connection)
    {
        m_object.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, connection);
                m_up = bus.registerVirtualObject(path, &m_object) && bus.registerService(service);
            },
            Qt::BlockingQueuedConnection);
    }
    ~BusServiceThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { QDBusConnection::disconnectFromBus(m_connection); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    BusServiceThread(const BusServiceThread &) = delete;
    BusServiceThread &operator=(const BusServiceThread &) = delete;

    bool IsUp() const { return m_up; }
    // What the object keeps is its own to guard: it is read from the test's thread.
    const Object &Served() const { return m_object; }

private:
    struct Context : QObject {
        explicit Context(QThread *thread) { moveToThread(thread); }
    };
    QString m_connection;
    QThread m_thread;
    Context m_context{&m_thread};
    Object m_object;
    bool m_up = false;
};
