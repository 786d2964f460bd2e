#include "flash/CrossHostLoads.h"

#include "flash/DisplayLoads.h"

#include "core/HttpFetch.h"
#include "platform/Quit.h"
#include "web/StoredCookies.h"

#include <QBuffer>
#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <curl/curl.h>

#include <mutex>

#include <sys/socket.h>

// Why each load was refused or failed: what a game misses, for the operator.
Q_LOGGING_CATEGORY(lcLoads, "torvane.flash.loads", QtWarningMsg)

namespace {

// The policy file is small and answers at once; a load may be a large movie on a slow line,
// so it has a generous total but must keep moving.
constexpr long kConnectSeconds = 15;
constexpr long kPolicySeconds = 30;
constexpr long kLoadSeconds = 600;
constexpr long kStallSeconds = 60;
// A picture or movie without a policy stands in the game's scene: one that takes longer has
// failed the player already, and holds a worker the game's data loads need.
constexpr long kDisplaySeconds = 120;
constexpr long kDisplayStallSeconds = 30;
constexpr int kWorkers = 6;

// Answers' bodies waiting for the page to read them once.
QMutex g_bodiesMutex;
QHash<QString, QByteArray> g_bodies;

QString NewBodyName()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

bool IsToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c <= 32 || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    return true;
}

bool IsHeaderValue(const QByteArray &text)
{
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

bool IsWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

}  // namespace

// The profile's cookies, mirrored as the engine changes them, so a request made here
// carries what the engine would send to that host and what it sets goes back. One per
// profile, made with its first Flash control and kept as long as the profile: the engine
// (6.4) reports only cookies added after one listens and none it loaded from its database
// (an earlier run's, read there instead), and the login page sets its cookies while the
// login dialog's support movie plays.
class CCrossHostCookies : public QNetworkCookieJar {
public:
    static CCrossHostCookies *Of(QWebEngineProfile *profile)
    {
        static QHash<QWebEngineProfile *, QPointer<CCrossHostCookies>> mirrors;
        QPointer<CCrossHostCookies> &mirror = mirrors[profile];
        if (!mirror)
            mirror = new CCrossHostCookies(profile);
        return mirror;
    }
    void Add(const QNetworkCookie &cookie) { insertCookie(cookie); }
    void Remove(const QNetworkCookie &cookie) { deleteCookie(cookie); }

private:
    explicit CCrossHostCookies(QWebEngineProfile *profile) : QNetworkCookieJar(profile)
    {
        // What earlier runs stored, which the engine never reports: read from its database
        // before the engine opens it, so the first request of a run already carries them.
        if (!profile->isOffTheRecord()) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const StoredCookie &stored : ReadStoredCookies(profile->persistentStoragePath() + "/Cookies")) {
                if (stored.expires.isValid() && stored.expires <= now)
                    continue;
                QNetworkCookie cookie(stored.name.toUtf8(), stored.value);
                cookie.setDomain(stored.domain);
                cookie.setPath(stored.path);
                cookie.setSecure(stored.secure);
                cookie.setHttpOnly(stored.httpOnly);
                cookie.setExpirationDate(stored.expires);
                insertCookie(cookie);
            }
        }
        QWebEngineCookieStore *store = profile->cookieStore();
        connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie &c) { Add(c); });
        connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie &c) { Remove(c); });
        // Reports the stored cookies where the store has not started yet.
        store->loadAllCookies();
    }
};

// The movie's host's network, resolved by the first worker that needs it.
struct CCrossHostLoads::GameNetwork {
    QString host;
    std::once_flag once;
    NetworkReach reach = NetworkReach::Public;
    NetworkReach Reach()
    {
        std::call_once(once, [this] { reach = ReachOfHost(host); });
        return reach;
    }
};

// One HTTP exchange, made by a worker without following redirects.
struct CCrossHostLoads::Exchange {
    QUrl url;
    QByteArray method = "GET";
    QList<QByteArray> headers;
    QByteArray body;
    bool hasBody = false;
    qint64 maxBytes = 0;
    long totalSeconds = 0;
    // Without a policy: no proxy, and only a picture or, from the game's own site, a movie.
    bool display = false;
    bool movieAllowed = false;
    std::shared_ptr<GameNetwork> game;

    bool done = false;
    // An address more private than the game's, not connected to.
    QString refusedAddress;
    // The answer's bytes are nothing to show: the transfer stopped at them.
    bool notShown = false;
    QString error;
    bool tooLarge = false;
    int status = 0;
    QByteArray statusText;
    std::vector<std::pair<QByteArray, QByteArray>> answerHeaders;
    QByteArray answerBody;

    QByteArray Header(const QByteArray &name) const
    {
        for (const auto &[n, v] : answerHeaders)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return QByteArray();
    }
};

// One request of the page, from its first address to its last redirect.
struct CCrossHostLoads::Pending {
    QUrl original;
    QUrl url;
    QByteArray method;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hasBody = false;
    int hops = 0;
    bool sent = false;
    // Fetched as a web page shows a picture, from its first host without a policy on.
    bool display = false;
};

namespace {

struct Transfer {
    std::function<bool()> cancelled;
    CURL *curl = nullptr;
    bool display = false;
    bool movieAllowed = false;
    NetworkReach reach = NetworkReach::Public;
    QString *refusedAddress = nullptr;
    bool *notShown = nullptr;
    bool *tooLarge = nullptr;
    qint64 maxBytes = 0;
    QByteArray *body = nullptr;
    QByteArray *statusText = nullptr;
    std::vector<std::pair<QByteArray, QByteArray>> *headers = nullptr;
};

size_t OnBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t total = size * count;
    if (t->body->size() + qint64(total) > t->maxBytes) {
        *t->tooLarge = true;
        return 0;
    }
    t->body->append(data, qsizetype(total));
    if (t->display) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // A redirect's body is never shown; anything else stops at its first bytes unless
        // they are a picture or a movie that may come from here.
        if (status >= 300 && status < 400) {
            t->body->clear();
            return total;
        }
        const Displayable kind = SniffDisplayable(*t->body, false);
        if (kind == Displayable::Neither || (kind == Displayable::Movie && !t->movieAllowed)) {
            *t->notShown = true;
            return 0;
        }
    }
    return total;
}

size_t OnHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t total = size * count;
    const QByteArray line = QByteArray(data, qsizetype(total)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after an interim one): only the last one's headers count.
        t->headers->clear();
        const QList<QByteArray> parts = line.split(' ');
        *t->statusText = parts.size() > 2 ? line.mid(parts[0].size() + parts[1].size() + 2) : QByteArray();
        return total;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && t->headers->size() < 500)
        t->headers->emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return total;
}

// Every address curl is about to connect to, whatever name, redirect or retry led there.
curl_socket_t OnOpenSocket(void *user, curlsocktype purpose, curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(user);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    const QHostAddress target(&address->addr);
    if (target.isNull() || ReachOf(target) > t->reach) {
        *t->refusedAddress = target.toString();
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int OnProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    return t->cancelled() || IsTerminationRequested() ? 1 : 0;
}

}  // namespace

CCrossHostLoads::CCrossHostLoads(QWebEngineProfile *profile, QObject *parent)
    : QObject(parent),
      m_profile(profile),
      m_cookies(CCrossHostCookies::Of(profile)),
      m_userAgent(profile->httpUserAgent().toUtf8()),
      m_generation(std::make_shared<std::atomic<int>>(0))
{
    m_pool.setMaxThreadCount(kWorkers);
}

CCrossHostLoads::~CCrossHostLoads()
{
    // Workers stop at their next turn; none may answer an object that is gone.
    *m_generation = -1;
    m_pool.waitForDone();
    DropBodies();
}

void CCrossHostLoads::Reset(int load, const QUrl &movie, bool enabled)
{
    ++*m_generation;
    m_load = load;
    m_movie = movie;
    m_enabled = enabled && IsWebAddress(movie);
    m_gameNetwork = std::make_shared<GameNetwork>();
    m_gameNetwork->host = movie.host();
    m_pending.clear();
    m_policies.clear();
    DropBodies();
}

void CCrossHostLoads::DropBodies()
{
    QMutexLocker lock(&g_bodiesMutex);
    for (const QString &name : m_bodies)
        g_bodies.remove(name);
    m_bodies.clear();
}

QIODevice *TakeCrossHostBody(const QString &name, QObject *parent)
{
    QMutexLocker lock(&g_bodiesMutex);
    const auto it = g_bodies.find(name);
    if (it == g_bodies.end())
        return nullptr;
    auto *buffer = new QBuffer(parent);
    buffer->setData(*it);
    g_bodies.erase(it);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

void CCrossHostLoads::request(int load, int id, const QVariantMap &request)
{
    if (load != m_load)
        return;
    const auto refuse = [&](const QString &why) {
        qCWarning(lcLoads).noquote() << "refused" << request.value(QStringLiteral("url")).toString() << ":" << why;
        emit answered(id, {{QStringLiteral("ok"), false}, {QStringLiteral("sent"), false}});
    };
    if (!m_enabled)
        return refuse(QStringLiteral("this page may not load from other hosts"));
    if (m_pending.count(id))
        return refuse(QStringLiteral("the page reused request number %1").arg(id));
    if (int(m_pending.size()) >= kMaxPending)
        return refuse(QStringLiteral("the page has %1 requests waiting").arg(m_pending.size()));

    auto p = std::make_unique<Pending>();
    // Read as the engine reads an address (as the game's own is): a query may hold |, {, }
    // or a bare %, which go out percent-encoded.
    p->original = QUrl(request.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    p->original.setFragment(QString());
    p->url = p->original;
    p->method = request.value(QStringLiteral("method")).toString().toUpper().toLatin1();
    if (!IsWebAddress(p->url))
        return refuse(QStringLiteral("not an http(s) address"));
    if (OriginOf(p->url) == OriginOf(m_movie))
        return refuse(QStringLiteral("the movie's own host is the engine's to reach"));
    if (!IsToken(p->method) || p->method == "CONNECT" || p->method == "TRACE" || p->method == "TRACK")
        return refuse(QStringLiteral("not a method the engine sends: %1").arg(QString::fromLatin1(p->method)));
    for (const QVariant &pair : request.value(QStringLiteral("headers")).toList()) {
        const QVariantList nameValue = pair.toList();
        const QByteArray name = nameValue.value(0).toString().toLatin1();
        const QByteArray value = nameValue.value(1).toString().toLatin1();
        if (!IsToken(name) || !IsHeaderValue(value))
            return refuse(QStringLiteral("a malformed header"));
        p->headers.emplace_back(name, value);
    }
    const QVariant body = request.value(QStringLiteral("body"));
    if (!body.isNull() && body.isValid() && p->method != "GET" && p->method != "HEAD") {
        const QByteArray base64 = body.toString().toLatin1();
        if (base64.size() > (kMaxUploadBytes / 3 + 1) * 4)
            return refuse(QStringLiteral("the body is larger than %1 bytes").arg(kMaxUploadBytes));
        const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return refuse(QStringLiteral("the body is not base64"));
        p->body = *decoded;
        p->hasBody = true;
    }
    m_pending[id] = std::move(p);
    Step(id);
}

void CCrossHostLoads::Step(int id)
{
    Pending &p = *m_pending.at(id);
    // Once without a policy, the whole way without one: no hop may add the player's cookies.
    if (p.display)
        return Send(id);
    // Back at the movie's own host after a redirect: the player needed no policy there.
    const QString origin = OriginOf(p.url);
    if (origin == OriginOf(m_movie))
        return Send(id);
    PolicyEntry &entry = m_policies[origin];
    if (entry.known)
        return Decide(id);
    entry.waiting.push_back(id);
    if (entry.waiting.size() > 1)
        return;
    auto e = std::make_shared<Exchange>();
    e->url = p.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery);
    e->url.setPath(QStringLiteral("/crossdomain.xml"));
    e->headers = {"User-Agent: " + m_userAgent};
    // One byte past the bound tells a file that is too large from one that is just right.
    e->maxBytes = kMaxPolicyBytes + 1;
    e->totalSeconds = kPolicySeconds;
    qCDebug(lcLoads) << "reading" << e->url;
    Run(*m_generation, e, [origin](CCrossHostLoads *self, const Exchange &result) { self->OnPolicy(origin, result); });
}

void CCrossHostLoads::OnPolicy(const QString &origin, const Exchange &result)
{
    PolicyEntry &entry = m_policies[origin];
    if (!result.done) {
        entry.policy.usable = false;
        entry.policy.reason = result.tooLarge
                                  ? QStringLiteral("the policy file is larger than %1 bytes").arg(kMaxPolicyBytes)
                                  : QStringLiteral("no policy file: %1").arg(result.error);
    } else {
        // A policy file that redirects is no policy: the player took none from another place.
        entry.policy = ReadCrossDomainPolicy(result.status, result.answerBody,
                                             result.Header("X-Permitted-Cross-Domain-Policies"));
    }
    entry.known = true;
    const std::vector<int> waiting = std::move(entry.waiting);
    entry.waiting.clear();
    for (const int id : waiting)
        if (m_pending.count(id))
            Decide(id);
}

void CCrossHostLoads::Decide(int id)
{
    Pending &p = *m_pending.at(id);
    QStringList names;
    for (const auto &header : p.headers)
        names.append(QString::fromLatin1(header.first));
    const CrossHostDecision decision =
        DecideCrossHostRequest(m_policies.at(OriginOf(p.url)).policy, p.url, m_movie, names);
    if (decision.allowed)
        return Send(id);
    // What a page shows from any host: asked for with nothing of the player's, and only what
    // is shown taken.
    if (p.method == "GET" && !p.hasBody) {
        qCDebug(lcLoads).noquote() << "no policy allows" << p.url.toString() << ":" << decision.reason
                                   << "; only a picture or the game's own movie";
        p.display = true;
        return Send(id);
    }
    Refuse(id, QStringLiteral("%1 (policy of %2)").arg(decision.reason, OriginOf(p.url)), p.sent);
}

void CCrossHostLoads::Send(int id)
{
    Pending &p = *m_pending.at(id);
    auto e = std::make_shared<Exchange>();
    e->url = p.url;
    if (p.display) {
        e->headers = {"User-Agent: " + m_userAgent};
        e->display = true;
        // A movie becomes code inside the game: only the game's own site vouches for one.
        e->movieAllowed = SameSite(p.url.host(), m_movie.host());
        e->game = m_gameNetwork;
        e->maxBytes = kMaxDisplayBytes;
        e->totalSeconds = kDisplaySeconds;
        p.sent = true;
        qCDebug(lcLoads) << "GET without a policy" << p.url;
        Run(*m_generation, e, [id](CCrossHostLoads *self, const Exchange &result) { self->OnAnswer(id, result); });
        return;
    }
    e->method = p.method;
    for (const auto &[name, value] : p.headers)
        e->headers.append(name + ": " + value);
    e->headers.append("User-Agent: " + m_userAgent);
    // As the player sent it, but never an https address to an http host.
    if (!(m_movie.scheme() == QLatin1String("https") && p.url.scheme() == QLatin1String("http")))
        e->headers.append("Referer: " + m_movie.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo).toEncoded());
    QByteArray cookies;
    const QList<QNetworkCookie> jar = m_cookies ? m_cookies->cookiesForUrl(p.url) : QList<QNetworkCookie>();
    for (const QNetworkCookie &cookie : jar)
        cookies += (cookies.isEmpty() ? "" : "; ") + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    if (!cookies.isEmpty())
        e->headers.append("Cookie: " + cookies);
    e->body = p.body;
    e->hasBody = p.hasBody;
    e->maxBytes = kMaxBodyBytes;
    e->totalSeconds = kLoadSeconds;
    p.sent = true;
    qCDebug(lcLoads) << p.method << p.url;
    Run(*m_generation, e, [id](CCrossHostLoads *self, const Exchange &result) { self->OnAnswer(id, result); });
}

void CCrossHostLoads::OnAnswer(int id, const Exchange &result)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending &p = *it->second;
    if (result.notShown)
        return Refuse(id, result.movieAllowed ? QStringLiteral("no policy allows it, and it is no picture or movie")
                                              : QStringLiteral("no policy allows it, and it is no picture"),
                      true);
    if (!result.done)
        return Refuse(id,
                      result.tooLarge ? QStringLiteral("the answer is larger than %1 bytes")
                                            .arg(result.display ? kMaxDisplayBytes : kMaxBodyBytes)
                                      : result.error,
                      true);
    if (!p.display)
        KeepCookies(p.url, result);
    const QByteArray location = result.Header("Location");
    if (const std::optional<RedirectStep> next = FollowRedirect(p.url, p.method, result.status, location)) {
        if (p.hops >= kMaxRedirects)
            return Refuse(id, QStringLiteral("more than %1 redirects").arg(kMaxRedirects), true);
        ++p.hops;
        p.url = next->url;
        if (next->method != p.method || !next->keepsBody) {
            // The body goes, and the headers that described it with it.
            p.body.clear();
            p.hasBody = false;
            std::erase_if(p.headers, [](const auto &h) {
                return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0 ||
                       h.first.compare("Content-Language", Qt::CaseInsensitive) == 0;
            });
        }
        p.method = next->method;
        return Step(id);
    }
    if (result.status >= 300 && result.status < 400 && !location.isEmpty() && result.status != 304 &&
        result.status != 300)
        return Refuse(id, QStringLiteral("a redirect to %1, which is no http(s) address").arg(QString::fromLatin1(location)),
                      true);
    if (result.status < 200 || result.status > 599)
        return Refuse(id, QStringLiteral("the host answered %1").arg(result.status), true);
    if (p.display) {
        // Only a whole picture or movie: an error page is nothing to show.
        const Displayable kind = SniffDisplayable(result.answerBody, true);
        const bool shown = result.status < 300 &&
                           (kind == Displayable::Picture || (kind == Displayable::Movie && result.movieAllowed));
        if (!shown)
            return Refuse(
                id, QStringLiteral("no policy allows it, and the host answered %1 with no picture").arg(result.status),
                true);
        if (m_shownHosts.insert(p.url.host()).second)
            qCWarning(lcLoads).noquote() << "showing pictures and movies of" << p.url.host()
                                         << "without a policy: it gets nothing of the player's and sets nothing";
    }

    QVariantList headers;
    for (const auto &[name, value] : HeadersForPage(result.answerHeaders))
        headers.append(QVariant(QVariantList{QString::fromLatin1(name), QString::fromLatin1(value)}));
    headers.append(QVariant(QVariantList{QStringLiteral("Content-Length"), QString::number(result.answerBody.size())}));
    QString bodyAddress;
    if (!result.answerBody.isEmpty()) {
        const QString name = NewBodyName();
        {
            QMutexLocker lock(&g_bodiesMutex);
            g_bodies.insert(name, result.answerBody);
        }
        m_bodies.push_back(name);
        bodyAddress = QStringLiteral("torvane-flash://loads/") + name;
    }
    QString statusText;
    for (const char c : result.statusText)
        if (c >= 32 && c < 127)
            statusText += QLatin1Char(c);
    const QVariantMap answer = {
        {QStringLiteral("ok"), true},
        {QStringLiteral("status"), result.status},
        {QStringLiteral("statusText"), statusText},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("url"), p.original.toString(QUrl::FullyEncoded)},
        {QStringLiteral("redirected"), p.hops > 0},
        {QStringLiteral("body"), bodyAddress},
    };
    qCInfo(lcLoads) << "loaded" << p.original << result.status << result.answerBody.size() << "bytes";
    m_pending.erase(it);
    emit answered(id, answer);
}

void CCrossHostLoads::KeepCookies(const QUrl &url, const Exchange &result)
{
    QWebEngineCookieStore *store = m_profile->cookieStore();
    if (!m_cookies)
        return;
    for (const auto &[name, value] : result.answerHeaders) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(value)) {
            // The mirror's rules (domain, public suffixes) decide what the engine gets.
            if (!m_cookies->setCookiesFromUrl({cookie}, url)) {
                if (!cookie.isSessionCookie() && cookie.expirationDate() <= QDateTime::currentDateTime())
                    store->deleteCookie(cookie, url);
                else
                    qCWarning(lcLoads) << url.host() << "set a cookie for another host:" << cookie.domain();
                continue;
            }
            if (!cookie.isSessionCookie() && cookie.expirationDate() <= QDateTime::currentDateTime())
                store->deleteCookie(cookie, url);
            else
                store->setCookie(cookie, url);
        }
    }
}

void CCrossHostLoads::Refuse(int id, const QString &why, bool sent)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    qCWarning(lcLoads).noquote() << (sent ? "failed" : "refused") << it->second->original.toString() << ":" << why;
    m_pending.erase(it);
    emit answered(id, {{QStringLiteral("ok"), false}, {QStringLiteral("sent"), sent}});
}

void CCrossHostLoads::Run(int generation, const std::shared_ptr<Exchange> &exchange,
                          std::function<void(CCrossHostLoads *, const Exchange &)> done)
{
    m_pool.start([this, generation, exchange, done = std::move(done), current = m_generation] {
        if (current->load() != generation)
            return;
        Perform(*exchange, [generation, current] { return current->load() != generation; });
        if (current->load() != generation)
            return;
        // Queued: the answer is read on the object's own thread, and only if it still wants it.
        QMetaObject::invokeMethod(
            this,
            [this, generation, exchange, done] {
                if (*m_generation == generation)
                    done(this, *exchange);
            },
            Qt::QueuedConnection);
    });
}

void CCrossHostLoads::Perform(Exchange &e, const std::function<bool()> &cancelled)
{
    CURL *curl = curl_easy_init();
    if (!curl) {
        e.error = QStringLiteral("no HTTP client");
        return;
    }
    Transfer t;
    t.cancelled = cancelled;
    t.curl = curl;
    t.display = e.display;
    t.movieAllowed = e.movieAllowed;
    t.notShown = &e.notShown;
    t.refusedAddress = &e.refusedAddress;
    if (e.display)
        t.reach = e.game->Reach();
    t.tooLarge = &e.tooLarge;
    t.maxBytes = e.maxBytes;
    t.body = &e.answerBody;
    t.statusText = &e.statusText;
    t.headers = &e.answerHeaders;

    const QByteArray url = e.url.toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    UseSystemTrust(curl);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, e.totalSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, e.display ? kDisplayStallSeconds : kStallSeconds);
    if (e.display) {
        // Straight to the host on a connection of its own: the address connected is the one
        // that counts.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
    }
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    if (e.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (e.method != "GET" || e.hasBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, e.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(e.body.size()));
        if (e.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, e.method.constData());
    }
    curl_slist *list = nullptr;
    bool typed = false;
    for (const QByteArray &header : e.headers) {
        typed = typed || header.toLower().startsWith("content-type:");
        list = curl_slist_append(list, header.constData());
    }
    // Only what the movie sent: no form type of curl's own, no waiting for a 100 answer.
    if (!typed)
        list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    e.status = int(status);
    e.done = rc == CURLE_OK && !e.tooLarge && !e.notShown;
    if (!e.done && !e.tooLarge && !e.notShown)
        e.error = !e.refusedAddress.isEmpty() && rc == CURLE_COULDNT_CONNECT
                      ? QStringLiteral("%1 is in a more private network than the game's host").arg(e.refusedAddress)
                      : QString::fromUtf8(curl_easy_strerror(rc));
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
}
