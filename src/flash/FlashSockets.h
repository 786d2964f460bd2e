#pragma once
// The movie's TCP sockets, carried over the Flash control's web channel: the runtime opens a
// WebSocket for each Flash socket, the host page hands it to this object, and this object
// keeps one QTcpSocket per connection to the game server. No port listens on the machine,
// and the page names a server only by its place in the list the launcher gave it: it can
// reach nothing the list does not name.
#include "core/SocketServers.h"

#include <QJsonValue>
#include <QObject>
#include <QVariantList>

#include <map>
#include <memory>
#include <vector>

class QTcpSocket;

class CFlashSockets : public QObject {
    Q_OBJECT
public:
    explicit CFlashSockets(QObject *parent = nullptr);
    ~CFlashSockets() override;

    // The servers the next page may reach; none by default.
    void SetServers(const std::vector<SocketServer> &servers) { m_servers = servers; }
    // What the runtime is told: one entry per server, host and port as a movie names them.
    QVariantList ProxyEntries() const;
    // Ends every connection (the page was replaced, closed or its process died) and takes
    // calls only from the page of `load` from now on.
    void Reset(int load);

    // Bytes sent to the page and not yet taken by it: beyond this, reading from the server
    // waits, so a slow movie holds the server back instead of filling memory. The page tells
    // what it took in steps well below this.
    static constexpr qint64 kPageWindow = 1 << 20;
    // Bytes for the server it has not taken yet: beyond this the connection is closed.
    static constexpr qint64 kMaxUnsent = 8 << 20;
    // Connections one page may hold at once.
    static constexpr int kMaxConnections = 64;
    static constexpr int kConnectTimeoutMs = 20000;

    // From the page. `id` is the page's own number for the socket.
    Q_INVOKABLE void open(int load, int id, const QJsonValue &server);
    Q_INVOKABLE void send(int load, int id, const QString &base64);
    Q_INVOKABLE void close(int load, int id);
    // The page passed `bytes` of received data on to the runtime.
    Q_INVOKABLE void taken(int load, int id, int bytes);

signals:
    // To the page.
    void opened(int id);
    void received(int id, const QString &base64);
    // The connection is over: `clean` when either side closed it in order, otherwise
    // `reason` says what went wrong.
    void closed(int id, bool clean, const QString &reason);

private:
    struct Connection;
    Connection *Find(int load, int id);
    void Pump(Connection &c);
    void End(int id, bool clean, const QString &reason);

    std::vector<SocketServer> m_servers;
    int m_load = 0;
    std::map<int, std::unique_ptr<Connection>> m_connections;
};
