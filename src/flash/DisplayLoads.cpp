/*
 * Classifies addresses by how private their network is, recognises pictures and movies by their
 * first bytes, and compares hosts by site. ReachOfHost turns a name into addresses and passes them
 * to ReachOf, where IPv6 forms that carry an IPv4 address end in the same table as plain IPv4.
 * Nothing is kept between calls but the public suffix list, loaded on first use.
 */
#include "flash/DisplayLoads.h"

#include <QByteArray>

#include <libpsl.h>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace {

bool In(quint32 address, quint32 network, int bits)
{
    return (address >> (32 - bits)) == (network >> (32 - bits));
}

NetworkReach ReachOfIPv4(quint32 a)
{
    // 0/8 reaches this host on Linux.
    if (In(a, 0x7f000000, 8) || In(a, 0x00000000, 8))
        return NetworkReach::Loopback;
    if (In(a, 0x0a000000, 8) || In(a, 0xac100000, 12) || In(a, 0xc0a80000, 16) || In(a, 0x64400000, 10) ||
        In(a, 0xa9fe0000, 16))
        return NetworkReach::Private;
    return NetworkReach::Public;
}

quint32 IPv4At(const Q_IPV6ADDR &a, int offset)
{
    return quint32(a[offset]) << 24 | quint32(a[offset + 1]) << 16 | quint32(a[offset + 2]) << 8 | a[offset + 3];
}

}  // namespace

NetworkReach ReachOf(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return ReachOfIPv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return NetworkReach::Public;
    const Q_IPV6ADDR a = address.toIPv6Address();
    const auto zeros = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (a[i])
                return false;
        return true;
    };
    if (zeros(0, 15) && (a[15] == 0 || a[15] == 1))
        return NetworkReach::Loopback;
    // ::ffff:a.b.c.d and the old ::a.b.c.d
    if (zeros(0, 10) && ((a[10] == 0xff && a[11] == 0xff) || (a[10] == 0 && a[11] == 0)))
        return ReachOfIPv4(IPv4At(a, 12));
    // 64:ff9b::a.b.c.d, NAT64 to the IPv4 it names
    if (a[0] == 0 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zeros(4, 12))
        return ReachOfIPv4(IPv4At(a, 12));
    // Masking the low bit takes fc and fd together; after fe, a set top bit covers both fe80::/10
    // and fec0::/10.
    if ((a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0x80) == 0x80))
        return NetworkReach::Private;
    return NetworkReach::Public;
}

NetworkReach ReachOfHost(const QString &host)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        return ReachOf(literal);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return NetworkReach::Public;
    NetworkReach reach = NetworkReach::Loopback;
    bool any = false;
    for (const addrinfo *i = found; i; i = i->ai_next) {
        if (i->ai_family != AF_INET && i->ai_family != AF_INET6)
            continue;
        reach = std::min(reach, ReachOf(QHostAddress(i->ai_addr)));
        any = true;
    }
    freeaddrinfo(found);
    return any ? reach : NetworkReach::Public;
}

Displayable SniffDisplayable(QByteArrayView head, bool complete)
{
    static const QByteArrayView png("\x89PNG\r\n\x1a\n", 8);
    static const QByteArrayView jpeg("\xff\xd8\xff", 3);
    const std::pair<QByteArrayView, Displayable> kinds[] = {
        {png, Displayable::Picture},    {jpeg, Displayable::Picture},   {"GIF87a", Displayable::Picture},
        {"GIF89a", Displayable::Picture}, {"FWS", Displayable::Movie}, {"CWS", Displayable::Movie},
        {"ZWS", Displayable::Movie}};
    bool partial = false;
    for (const auto &[magic, kind] : kinds) {
        if (head.startsWith(magic))
            return kind;
        // The bytes GIF8 may still become a GIF: Unknown while more can come, Neither once
        // complete. From 8 bytes on, the longest signature, nothing is partial.
        partial = partial || (head.size() < magic.size() && magic.startsWith(head));
    }
    if (!complete && partial)
        return Displayable::Unknown;
    return Displayable::Neither;
}

namespace {

QByteArray SiteOf(const QString &host)
{
    QString name = host.toLower();
    while (name.endsWith(u'.'))
        name.chop(1);
    const QHostAddress literal(name);
    if (!literal.isNull())
        return literal.toString().toUtf8();
    const QByteArray utf8 = name.toUtf8();
    // The system's list, kept current by its package; the one built into the library otherwise.
    static const psl_ctx_t *const list = [] {
        const psl_ctx_t *latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    const char *registrable = list ? psl_registrable_domain(list, utf8.constData()) : nullptr;
    return registrable ? QByteArray(registrable) : utf8;
}

}  // namespace

bool SameSite(const QString &a, const QString &b)
{
    const QByteArray site = SiteOf(a);
    return !site.isEmpty() && site == SiteOf(b);
}
