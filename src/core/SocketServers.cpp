/*
 * Turns a comma-separated list of hosts and ports into a flat list of unique pairs.
 * ParseSocketServers checks each entry with IsPlainHost and ReadPort and expands ranges port by
 * port. An entry is taken or skipped as a whole, and a skip does not stop the entries after it
 * from being read. Pairs keep the order of their first appearance; the set beside the vector
 * serves only to spot repeats.
 */
#include "core/SocketServers.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <set>
#include <utility>

namespace {

// A DNS name of letters, digits, hyphens and dots, or an IPv4 address; IPv6 would need
// brackets the runtime does not take.
bool IsPlainHost(const QString &host)
{
    static const QRegularExpression name(QStringLiteral(R"(^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                                                        R"((?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"));
    if (!name.match(host).hasMatch())
        return false;
    // All digits and dots: only a real IPv4 address, in its four-part form.
    static const QRegularExpression numeric(QStringLiteral(R"(^[0-9.]+$)"));
    // A text such as "10.1" passes the name pattern too, but has one dot instead of three and is
    // refused here.
    if (numeric.match(host).hasMatch()) {
        if (host.count(u'.') != 3)
            return false;
        QHostAddress address;
        return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
    }
    return true;
}

int ReadPort(const QString &text)
{
    // Five digits at most keep toInt far from overflow: the largest value is 99999, which the
    // range test then turns into 0. Since 0 is no valid port, it serves as the failure result.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return 0;
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

std::vector<SocketServer> ParseSocketServers(const QString &value, QStringList *skipped)
{
    std::vector<SocketServer> servers;
    std::set<std::pair<QString, int>> seen;
    auto skip = [&](const QString &entry, const QString &why) {
        if (skipped)
            skipped->append(QStringLiteral("\"%1\": %2").arg(entry, why));
    };
    for (const QString &raw : value.split(u',', Qt::SkipEmptyParts)) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype colon = entry.lastIndexOf(u':');
        // This covers both no colon (-1) and nothing before it (0).
        if (colon <= 0) {
            skip(entry, QStringLiteral("no port"));
            continue;
        }
        // As written: the runtime matches the movie's host name as a string.
        const QString host = entry.left(colon);
        const QString ports = entry.mid(colon + 1);
        if (!IsPlainHost(host)) {
            skip(entry, QStringLiteral("not a host name or IPv4 address"));
            continue;
        }
        const qsizetype dash = ports.indexOf(u'-');
        // A single port becomes a range of one. In "8000-" the part after the dash is empty, reads
        // as 0 and fails the test below.
        const int first = ReadPort(dash < 0 ? ports : ports.left(dash));
        const int last = dash < 0 ? first : ReadPort(ports.mid(dash + 1));
        if (first == 0 || last == 0 || last < first) {
            skip(entry, QStringLiteral("not a port from 1 to 65535 or a rising range of them"));
            continue;
        }
        // New pairs are counted before any is added, so an entry past the bound leaves nothing
        // behind. With 4090 pairs held, a range of 10 ports of which 4 are known adds 6 and just
        // fits 4096.
        qsizetype added = 0;
        for (int port = first; port <= last; ++port)
            added += seen.count({host, port}) ? 0 : 1;
        if (qsizetype(servers.size()) + added > kMaxSocketServers) {
            skip(entry, QStringLiteral("more than %1 pairs in all").arg(kMaxSocketServers));
            continue;
        }
        for (int port = first; port <= last; ++port)
            if (seen.emplace(host, port).second)
                servers.push_back(SocketServer{host, quint16(port)});
    }
    return servers;
}
