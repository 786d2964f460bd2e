#pragma once
// What the launcher may fetch for a movie from a host whose policy does not allow it: what a
// web page could show without asking (a picture from anywhere, a movie from the game's own
// site), never from a network more private than the game's own.
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

// How private the network an address sits in is, from the least to the most.
enum class NetworkReach { Public, Private, Loopback };

// Private: 10/8, 172.16/12, 192.168/16, 100.64/10, 169.254/16 (link-local, cloud metadata),
// fc00::/7, fe80::/10, fec0::/10. Loopback: 127/8, 0/8, ::1, ::. An IPv6 address that carries an
// IPv4 one (mapped, compatible, NAT64) counts as that. Anything else, public.
NetworkReach ReachOf(const QHostAddress &address);

// The strictest reach of a host's addresses (public when it has none): how far a game there
// may reach. Blocking: it resolves the name.
NetworkReach ReachOfHost(const QString &host);

// What an answer's first bytes make it, as the runtime tells them.
enum class Displayable {
    Unknown,  // too few bytes yet
    Picture,  // PNG, JPEG, GIF
    Movie,    // SWF, plain or compressed
    Neither,
};
// `complete` when no more bytes come: then a short answer is Neither, not Unknown.
Displayable SniffDisplayable(QByteArrayView head, bool complete);

// Whether two hosts are of the same site: the same registrable domain by the public suffix
// list, or the same address or name where there is none.
bool SameSite(const QString &a, const QString &b);
