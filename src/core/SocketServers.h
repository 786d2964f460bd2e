#pragma once
// The game servers a channel lets its movie open TCP sockets to: the version file's
// "sockets" key, a comma-separated list of "host:port" or "host:first-last".
#include <QString>
#include <QStringList>

#include <vector>

struct SocketServer {
    QString host;
    quint16 port = 0;
    bool operator==(const SocketServer &other) const { return host == other.host && port == other.port; }
};

// At most this many (host, port) pairs in all: a range cannot make the list unbounded.
inline constexpr int kMaxSocketServers = 4096;
// The longest value read from the version file.
inline constexpr int kMaxSocketsValueChars = 16384;

// The pairs the value names, in its order, without repeats. A malformed entry (no port, a
// port outside 1-65535, a reversed range, a host that is no plain host name or address)
// is skipped, and so is whatever would pass the bound; each one skipped is described in
// `skipped` when given.
std::vector<SocketServer> ParseSocketServers(const QString &value, QStringList *skipped = nullptr);
