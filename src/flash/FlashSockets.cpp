/*
 * Bridges a page's numbered sockets to real TCP sockets. open() files a Connection under the
 * page's id and wires the socket's signals; from then on those signals and the page's taken()
 * drive Pump(), which passes received bytes on as base64 while the page's window has room.
 * Failures and orderly closes meet in End(), which removes the entry and emits closed. The signal
 * handlers capture the id, not a pointer, and look it up again through Find(), so they do nothing
 * once the entry is gone.
 */
#include "flash/FlashSockets.h"

#include <QLoggingCategory>

#include <cmath>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcSockets, "torvane.flash.sockets", QtWarningMsg)

namespace {
constexpr qint64 kChunk = 64 * 1024;
// What the socket reads ahead of the page, on top of the page's window.
constexpr qint64 kReadAhead = 256 * 1024;
}  // namespace

struct CFlashSockets::Connection {
    QString name;  // host:port, for the log
    QTcpSocket *socket = nullptr;
    QTimer connectTimer;
    qint64 inPage = 0;  // sent to the page, not yet taken
    bool connected = false;
    bool peerClosed = false;
    bool closing = false;  // the page closed it; flushing what it sent

    // Finds a socket here when the map is cleared or destroyed; End() takes the socket out first.
    // Signals are cut before abort(), so no handler runs while the map is being emptied, and the
    // page gets no closed signal.
    ~Connection()
    {
        if (socket) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
    }
};

CFlashSockets::CFlashSockets(QObject *parent) : QObject(parent) {}

CFlashSockets::~CFlashSockets() = default;

// The number in proxyUrl is the index open() takes as its server: the second entry,
// torvane-socket:1, is reached with 1. The list must therefore keep its order while a page is
// using it.
QVariantList CFlashSockets::ProxyEntries() const
{
    QVariantList entries;
    for (size_t i = 0; i < m_servers.size(); ++i)
        entries.append(QVariantMap{{QStringLiteral("host"), m_servers[i].host},
                                   {QStringLiteral("port"), int(m_servers[i].port)},
                                   {QStringLiteral("proxyUrl"), QStringLiteral("torvane-socket:%1").arg(i)}});
    return entries;
}

void CFlashSockets::Reset(int load)
{
    if (!m_connections.empty())
        qCInfo(lcSockets) << "the page is gone; ending" << m_connections.size() << "connection(s)";
    m_connections.clear();
    m_load = load;
}

CFlashSockets::Connection *CFlashSockets::Find(int load, int id)
{
    if (load != m_load)
        return nullptr;
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void CFlashSockets::open(int load, int id, const QJsonValue &which)
{
    if (load != m_load)
        return;
    // Only a whole number in the list: the channel's conversions would take NaN, null or a
    // fraction for server 0.
    const double number = which.isDouble() ? which.toDouble() : -1;
    // Negated as a whole because NaN fails every comparison. With two servers, 0 and 1 pass; 2,
    // 0.5 and the -1 for a non-number are refused. The range is checked before the conversion to
    // int.
    if (!(number >= 0 && number < double(m_servers.size()) && number == std::floor(number))) {
        qCWarning(lcSockets) << "the page asked for a server the channel does not name:" << which;
        emit closed(id, false, QStringLiteral("no such server"));
        return;
    }
    const int server = int(number);
    // No closed signal here: it would carry the number of the connection that is still alive.
    if (m_connections.count(id)) {
        qCWarning(lcSockets) << "the page reused socket number" << id;
        return;
    }
    const SocketServer &target = m_servers[size_t(server)];
    // The count includes connections still being made and those flushing after close(), since
    // entries leave the map in End().
    if (int(m_connections.size()) >= kMaxConnections) {
        qCWarning(lcSockets) << "refusing a connection to" << target.host << target.port << ": the page holds"
                             << kMaxConnections << "already";
        emit closed(id, false, QStringLiteral("too many connections"));
        return;
    }
    auto owned = std::make_unique<Connection>();
    Connection &c = *owned;
    m_connections.emplace(id, std::move(owned));
    c.name = target.host + u':' + QString::number(target.port);
    c.socket = new QTcpSocket(this);
    // With this limit the socket stops reading when Pump() leaves data in it, so TCP itself slows
    // the server down.
    c.socket->setReadBufferSize(kReadAhead);
    QTcpSocket *socket = c.socket;

    c.connectTimer.setSingleShot(true);
    connect(&c.connectTimer, &QTimer::timeout, this, [this, id] {
        if (Connection *c = Find(m_load, id)) {
            qCWarning(lcSockets) << c->name << "did not answer in" << kConnectTimeoutMs / 1000 << "s";
            End(id, false, QStringLiteral("no answer"));
        }
    });
    connect(socket, &QTcpSocket::connected, this, [this, id] {
        Connection *c = Find(m_load, id);
        if (!c)
            return;
        c->connectTimer.stop();
        c->connected = true;
        qCInfo(lcSockets) << "connected to" << c->name;
        // The page hears opened before Pump() sends it the first bytes.
        emit opened(id);
        Pump(*c);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, id] {
        if (Connection *c = Find(m_load, id))
            Pump(*c);
    });
    // Second half of close(): once the last pending byte is written, the connection is shut down
    // and the disconnected handler ends it.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
        Connection *c = Find(m_load, id);
        if (c && c->closing && c->socket->bytesToWrite() == 0)
            c->socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError error) {
        Connection *c = Find(m_load, id);
        if (!c)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError && c->connected) {
            // The server's FIN; what it sent before stays readable and goes first.
            c->peerClosed = true;
            Pump(*c);
            return;
        }
        qCWarning(lcSockets) << c->name << ":" << c->socket->errorString();
        End(id, false, c->socket->errorString());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] {
        Connection *c = Find(m_load, id);
        if (!c)
            return;
        if (c->closing) {
            End(id, true, QString());
            return;
        }
        // Bytes beyond the page's window may still be waiting, so Pump() ends the connection only
        // when the socket is drained.
        c->peerClosed = true;
        Pump(*c);
    });

    qCInfo(lcSockets) << "connecting to" << c.name;
    c.connectTimer.start(kConnectTimeoutMs);
    socket->connectToHost(target.host, target.port);
}

// May destroy `c` through End(), so callers must not touch it afterwards.
void CFlashSockets::Pump(Connection &c)
{
    const int id = [&] {
        for (const auto &[key, value] : m_connections)
            if (value.get() == &c)
                return key;
        return -1;
    }();
    while (c.inPage < kPageWindow && c.socket->bytesAvailable() > 0) {
        // With 1,000,000 bytes in the page, 48,576 remain of the 1,048,576 window, so that much is
        // read at most instead of a full 65,536 chunk.
        const QByteArray chunk = c.socket->read(std::min(kChunk, kPageWindow - c.inPage));
        if (chunk.isEmpty())
            break;
        // Counts raw bytes, not the longer base64 text; taken() subtracts from the same count.
        c.inPage += chunk.size();
        emit received(id, QString::fromLatin1(chunk.toBase64()));
    }
    if (c.peerClosed && c.socket->bytesAvailable() == 0 && !c.closing)
        End(id, true, QString());
}

void CFlashSockets::send(int load, int id, const QString &base64)
{
    Connection *c = Find(load, id);
    if (!c || c->closing)
        return;
    if (!c->connected) {
        qCWarning(lcSockets) << "the page wrote to" << c->name << "before it was connected";
        return;
    }
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    // Checked before writing, so the new bytes count too: a total of exactly 8 MiB is still
    // accepted.
    if (c->socket->bytesToWrite() + bytes.size() > kMaxUnsent) {
        qCWarning(lcSockets) << c->name << "has not taken" << c->socket->bytesToWrite()
                             << "bytes the movie sent; closing the connection";
        End(id, false, QStringLiteral("the server does not read"));
        return;
    }
    c->socket->write(bytes);
}

void CFlashSockets::close(int load, int id)
{
    Connection *c = Find(load, id);
    if (!c || c->closing)
        return;
    // Set before disconnecting, because the disconnected handler uses this flag to tell the page's
    // close from the server's.
    c->closing = true;
    if (!c->connected || c->socket->state() != QAbstractSocket::ConnectedState) {
        End(id, true, QString());
        return;
    }
    // What the movie sent before closing still reaches the server.
    if (c->socket->bytesToWrite() == 0)
        c->socket->disconnectFromHost();
}

// Frees window space and resumes reading, which also lets a connection the server has closed
// deliver its rest and end. The count stops at zero, so reporting too much cannot widen the
// window.
void CFlashSockets::taken(int load, int id, int bytes)
{
    Connection *c = Find(load, id);
    if (!c || bytes <= 0)
        return;
    c->inPage = std::max<qint64>(0, c->inPage - bytes);
    Pump(*c);
}

void CFlashSockets::End(int id, bool clean, const QString &reason)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    if (clean)
        qCInfo(lcSockets) << "closed" << it->second->name;
    // Destroyed later: this may run inside one of the socket's own signals.
    std::unique_ptr<Connection> ended = std::move(it->second);
    // Erased before closed is emitted, so the id is already free when the page hears of it, and a
    // second End() for it does nothing.
    m_connections.erase(it);
    QTcpSocket *socket = ended->socket;
    ended->socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit closed(id, clean, reason);
}
