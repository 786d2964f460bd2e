#pragma once
// A host's crossdomain.xml and the desktop Flash player's rules for it: whether a movie from
// one host may read from, and send headers to, another host that serves no CORS headers.
// Only the master file (/crossdomain.xml at the target's origin) is ever read.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

// The largest policy file read; a larger one counts as none.
inline constexpr qsizetype kMaxPolicyBytes = 256 * 1024;

struct CrossDomainPolicy {
    struct Access {
        QString domain;
        bool secure = true;
    };
    struct Headers {
        QString domain;
        QStringList names;
        bool secure = true;
    };
    // False when the host has no usable policy: the reason says why, for the log.
    bool usable = false;
    QString reason;
    std::vector<Access> access;
    std::vector<Headers> headers;
};

// The policy a master file's answer makes: a 2xx whole answer of at most kMaxPolicyBytes that
// is XML with <cross-domain-policy> at its root, and that neither its site-control element nor
// an X-Permitted-Cross-Domain-Policies header (`permittedHeader`, empty when absent) disables.
// Anything else is no policy.
CrossDomainPolicy ReadCrossDomainPolicy(int status, const QByteArray &body, const QByteArray &permittedHeader = {});

// A domain of the policy against the movie's host: "*" is any host, "*.example.com" is
// example.com and every name under it, anything else the exact name or IP address; case
// does not matter.
bool PolicyDomainMatches(const QString &pattern, const QString &host);

struct CrossHostDecision {
    bool allowed = false;
    QString reason;
};

// Whether a movie at `movie` may make a request to `target` (whose origin's policy is
// `policy`) sending `headerNames`. Headers the engine itself sends to any host (Accept,
// Accept-Language, Content-Language, Content-Type) need no grant; any other needs an
// allow-http-request-headers-from grant; names a page may never set are refused.
CrossHostDecision DecideCrossHostRequest(const CrossDomainPolicy &policy, const QUrl &target, const QUrl &movie,
                                         const QStringList &headerNames = {});

// Headers the engine sends to any host unasked, which need no grant.
bool IsOrdinaryRequestHeader(const QString &name);
// Headers a page never sets: the engine's own, and the connection's.
bool IsForbiddenRequestHeader(const QString &name);

// The request that follows a redirect answer, as the engine makes it: the method and whether
// the body goes along. Empty when the answer is no redirect to follow (no Location, not an
// http(s) address, a status that is no redirect).
struct RedirectStep {
    QUrl url;
    QByteArray method;
    bool keepsBody = false;
};
std::optional<RedirectStep> FollowRedirect(const QUrl &from, const QByteArray &method, int status,
                                           const QByteArray &location);

// The origin of an http(s) address, "scheme://host:port", for caching a policy per origin.
QString OriginOf(const QUrl &url);

// What of the answer's headers the page may see, as the engine shows them: no cookies, and
// nothing about the transfer that the launcher has already undone (encoding, chunks).
std::vector<std::pair<QByteArray, QByteArray>> HeadersForPage(
    const std::vector<std::pair<QByteArray, QByteArray>> &all);
