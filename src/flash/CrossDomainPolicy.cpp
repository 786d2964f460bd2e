/*
 * Decides whether a movie from one host may send a request to another, and holds the URL and
 * header rules such requests need. ReadCrossDomainPolicy turns the fetched policy file into lists
 * of grants or a refusal with its reason; DecideCrossHostRequest then checks the movie's host,
 * scheme and header names against those lists. The redirect, origin and response header functions
 * work on their own, without a policy. Nothing is fetched or remembered here: results depend on
 * the arguments alone.
 */
#include "flash/CrossDomainPolicy.h"

#include <QHostAddress>
#include <QXmlStreamReader>

namespace {

// The policy is returned without being marked usable, and DecideCrossHostRequest passes the reason
// on as its own answer.
CrossDomainPolicy NoPolicy(const QString &reason)
{
    CrossDomainPolicy policy;
    policy.reason = reason;
    return policy;
}

// Only "false" opens a grant to the other scheme: the player read anything else as true.
bool ReadSecure(const QXmlStreamAttributes &attributes)
{
    // A missing attribute reads as empty text, which is not "false", so the grant counts as
    // secure.
    const QStringView secure = attributes.value(QLatin1String("secure")).trimmed();
    return secure.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// secure="true" keeps a grant to movies of the target's own scheme: an https host trusts
// only https movies, and an https movie trusts nothing an http host says unless told.
bool SchemesAgree(bool secure, const QUrl &target, const QUrl &movie)
{
    // With secure set, an https target and an http movie disagree, and so do an http target and an
    // https movie. With secure="false" both pairs pass.
    return !secure || target.scheme().compare(movie.scheme(), Qt::CaseInsensitive) == 0;
}

QString BareHost(QString host)
{
    // The brackets of an IPv6 literal are taken off, so "[::1]" and "::1" compare equal and
    // QHostAddress can parse the result.
    host = host.trimmed().toLower();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host;
}

bool HeaderNameMatches(const QString &pattern, const QString &name)
{
    if (pattern == QLatin1String("*"))
        return true;
    // A star counts only at the end: "X-Game-*" covers "x-game-id", while "X-*-Id" is compared as
    // plain text.
    if (pattern.endsWith(u'*'))
        return name.startsWith(pattern.chopped(1), Qt::CaseInsensitive);
    return pattern.compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

CrossDomainPolicy ReadCrossDomainPolicy(int status, const QByteArray &body, const QByteArray &permittedHeader)
{
    if (status < 200 || status > 299)
        return NoPolicy(QStringLiteral("the policy file answered %1").arg(status));
    if (body.size() > kMaxPolicyBytes)
        return NoPolicy(QStringLiteral("the policy file is larger than %1 bytes").arg(kMaxPolicyBytes));
    // The header may carry several comma-separated words, and one refusal among them is enough. An
    // empty header splits into a single empty word, which refuses nothing.
    for (const QByteArray &value : permittedHeader.split(',')) {
        const QByteArray word = value.trimmed().toLower();
        if (word == "none" || word == "none-this-response")
            return NoPolicy(QStringLiteral("the policy file's answer says X-Permitted-Cross-Domain-Policies: %1")
                                .arg(QString::fromLatin1(word)));
    }

    CrossDomainPolicy policy;
    QXmlStreamReader xml(body);
    // Rises at a start tag and falls at an end tag: 1 is the root, 2 its direct children. An empty
    // element such as <a/> is reported as both, so the count stays balanced.
    int depth = 0;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 1) {
                if (xml.name() != QLatin1String("cross-domain-policy"))
                    return NoPolicy(QStringLiteral("the policy file's root is <%1>").arg(xml.name()));
                rootSeen = true;
                continue;
            }
            // Only the root's own children say anything, as in the player.
            if (depth != 2)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            const QString domain = attributes.value(QLatin1String("domain")).trimmed().toString();
            if (xml.name() == QLatin1String("allow-access-from")) {
                // A grant without a domain is skipped; the rest of the file still counts.
                if (!domain.isEmpty())
                    policy.access.push_back({domain, ReadSecure(attributes)});
            } else if (xml.name() == QLatin1String("allow-http-request-headers-from")) {
                QStringList names;
                // Empty items are left out, so "X-A, ,X-B" gives two names. If no name remains,
                // the grant is not stored.
                for (const QString &name : attributes.value(QLatin1String("headers")).toString().split(u','))
                    if (!name.trimmed().isEmpty())
                        names.append(name.trimmed());
                if (!domain.isEmpty() && !names.isEmpty())
                    policy.headers.push_back({domain, names, ReadSecure(attributes)});
            } else if (xml.name() == QLatin1String("site-control")) {
                // A site-control element without this attribute yields an empty value, which is
                // not in the permitting list and refuses the whole file.
                const QString meta =
                    attributes.value(QLatin1String("permitted-cross-domain-policies")).trimmed().toString().toLower();
                static const QStringList permitting = {QStringLiteral("master-only"), QStringLiteral("by-content-type"),
                                                       QStringLiteral("by-ftp-filename"), QStringLiteral("all")};
                // Only the master file is read, so every value that permits it is the same here;
                // one the player would not know is taken as a refusal.
                if (!permitting.contains(meta))
                    return NoPolicy(QStringLiteral("the policy file's site-control permits \"%1\"").arg(meta));
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // The loop ends on a parse error as well as at the end of the document. Grants read before the
    // error are dropped here, so a file cut off halfway grants nothing.
    if (xml.hasError())
        return NoPolicy(QStringLiteral("the policy file is not XML: %1").arg(xml.errorString()));
    if (!rootSeen)
        return NoPolicy(QStringLiteral("the policy file has no root element"));
    policy.usable = true;
    return policy;
}

bool PolicyDomainMatches(const QString &pattern, const QString &host)
{
    const QString p = BareHost(pattern);
    const QString h = BareHost(host);
    // This comes before the star test, so a movie whose URL has no host is not matched even by
    // "*".
    if (p.isEmpty() || h.isEmpty())
        return false;
    if (p == QLatin1String("*"))
        return true;
    // An address is named only exactly: the player never resolved names, nor let a wildcard
    // cover addresses.
    if (!QHostAddress(h).isNull())
        return p == h;
    if (p.startsWith(QLatin1String("*."))) {
        const QString suffix = p.mid(2);
        if (suffix.isEmpty() || suffix.contains(u'*'))
            return false;
        return h == suffix || h.endsWith(u'.' + suffix);
    }
    return !p.contains(u'*') && p == h;
}

bool IsOrdinaryRequestHeader(const QString &name)
{
    // These names need no header grant in DecideCrossHostRequest. Entries must be lower case,
    // because the name is lowered before the lookup.
    static const QStringList ordinary = {QStringLiteral("accept"), QStringLiteral("accept-language"),
                                         QStringLiteral("content-language"), QStringLiteral("content-type")};
    return ordinary.contains(name.toLower());
}

bool IsForbiddenRequestHeader(const QString &name)
{
    static const QStringList forbidden = {
        QStringLiteral("accept-charset"), QStringLiteral("accept-encoding"),
        QStringLiteral("access-control-request-headers"), QStringLiteral("access-control-request-method"),
        QStringLiteral("connection"), QStringLiteral("content-length"), QStringLiteral("cookie"),
        QStringLiteral("cookie2"), QStringLiteral("date"), QStringLiteral("dnt"), QStringLiteral("expect"),
        QStringLiteral("host"), QStringLiteral("keep-alive"), QStringLiteral("origin"), QStringLiteral("referer"),
        QStringLiteral("set-cookie"), QStringLiteral("te"), QStringLiteral("trailer"),
        QStringLiteral("transfer-encoding"), QStringLiteral("upgrade"), QStringLiteral("via"),
        QStringLiteral("x-http-method"), QStringLiteral("x-http-method-override"),
        QStringLiteral("x-method-override"), QStringLiteral("x-flash-version")};
    const QString lower = name.toLower();
    // Besides the exact names, two prefixes cover whole families, such as "Proxy-Authorization"
    // and "Sec-Fetch-Mode".
    return forbidden.contains(lower) || lower.startsWith(QLatin1String("proxy-")) ||
           lower.startsWith(QLatin1String("sec-"));
}

CrossHostDecision DecideCrossHostRequest(const CrossDomainPolicy &policy, const QUrl &target, const QUrl &movie,
                                         const QStringList &headerNames)
{
    if (!policy.usable)
        return {false, policy.reason};
    const QString host = movie.host();
    bool access = false;
    // Remembers a grant that named the host but failed on the scheme. The loop goes on, since a
    // later grant may still match; the flag serves to give a more exact reason when none does.
    bool onlyOtherScheme = false;
    for (const CrossDomainPolicy::Access &grant : policy.access) {
        if (!PolicyDomainMatches(grant.domain, host))
            continue;
        if (SchemesAgree(grant.secure, target, movie))
            access = true;
        else
            onlyOtherScheme = true;
    }
    if (!access && onlyOtherScheme)
        return {false, QStringLiteral("the policy names %1 but not for %2 movies without secure=\"false\"")
                           .arg(host, movie.scheme())};
    if (!access)
        return {false, QStringLiteral("the policy does not name %1").arg(host)};
    for (const QString &name : headerNames) {
        // Tested before the grants are looked at, so even a policy with headers="*" cannot allow
        // one of these names.
        if (IsForbiddenRequestHeader(name))
            return {false, QStringLiteral("the movie may not send the header %1").arg(name)};
        if (IsOrdinaryRequestHeader(name))
            continue;
        bool granted = false;
        for (const CrossDomainPolicy::Headers &grant : policy.headers) {
            // Header grants are matched on their own domain and scheme. Being named in
            // allow-access-from does not by itself permit an extra header.
            if (!PolicyDomainMatches(grant.domain, host) || !SchemesAgree(grant.secure, target, movie))
                continue;
            for (const QString &pattern : grant.names)
                granted = granted || HeaderNameMatches(pattern, name);
        }
        if (!granted)
            return {false, QStringLiteral("the policy does not let %1 send the header %2").arg(host, name)};
    }
    return {true, QString()};
}

std::optional<RedirectStep> FollowRedirect(const QUrl &from, const QByteArray &method, int status,
                                           const QByteArray &location)
{
    // Other 3xx answers, such as 304, are not redirects to follow and give no step.
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    if (location.trimmed().isEmpty())
        return std::nullopt;
    // A relative location is resolved against the current URL: "c" seen from "/a/b" leads to
    // "/a/c".
    QUrl next = from.resolved(QUrl::fromEncoded(location.trimmed()));
    const QString scheme = next.scheme().toLower();
    // Targets that are not http or https, have no host or carry a user name or password are not
    // followed.
    if (!next.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        next.host().isEmpty() || !next.userInfo().isEmpty())
        return std::nullopt;
    // A fragment is not part of what is sent to a server.
    next.setFragment(QString());
    RedirectStep step{next, method, true};
    // As the engine does: a POST turned away by 301/302, and anything but GET or HEAD by 303,
    // comes back as a GET without its body.
    if (((status == 301 || status == 302) && method == "POST") ||
        (status == 303 && method != "GET" && method != "HEAD")) {
        // So a POST answered with 302 becomes a GET, while one answered with 307 stays a POST and
        // keeps its body. A DELETE is changed by 303 but not by 301. Methods are compared in upper
        // case as given.
        step.method = "GET";
        step.keepsBody = false;
    }
    // Covers requests that were GET or HEAD from the start, for which the step was created with
    // keepsBody set.
    if (step.method == "GET" || step.method == "HEAD")
        step.keepsBody = false;
    return step;
}

QString OriginOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + u':' + QString::number(port);
}

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

HeaderList HeadersForPage(const HeaderList &all)
{
    // Names are listed in lower case because received names are trimmed and lowered before the
    // lookup.
    static const QList<QByteArray> hidden = {"set-cookie", "set-cookie2", "content-encoding", "transfer-encoding",
                                             "content-length", "connection", "keep-alive"};
    HeaderList shown;
    // Order and repeated headers are kept; the page sees the names in their received case, with
    // outer spaces removed.
    for (const auto &[name, value] : all)
        if (!hidden.contains(name.trimmed().toLower()))
            shown.emplace_back(name.trimmed(), value.trimmed());
    return shown;
}
