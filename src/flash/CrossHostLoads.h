#pragma once
// Loads by the movie's page from other hosts that serve no CORS headers, decided as the
// desktop Flash player decided them: by the target's crossdomain.xml. The page asks only
// where the engine's own rules refuse; the launcher then reads the target origin's policy
// once per load of the movie and, when it allows the movie's host, makes the request itself
// with the profile's cookies for the target, on worker threads. Where no policy allows a GET,
// it fetches what the desktop player showed from any host (pictures, and movies of the game's
// own site) with nothing of the player's, so nothing a web page could not get.
#include "flash/CrossDomainPolicy.h"

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QIODevice;
class QNetworkCookie;
class QWebEngineProfile;
class CCrossHostCookies;

class CCrossHostLoads : public QObject {
    Q_OBJECT
public:
    CCrossHostLoads(QWebEngineProfile *profile, QObject *parent);
    ~CCrossHostLoads() override;

    // The page of `load` plays `movie` (its origin is the one asking); with `enabled` false
    // every request is refused. Answers for earlier loads are dropped, their requests ended
    // and the policies read for them forgotten.
    void Reset(int load, const QUrl &movie, bool enabled);

    // From the page: {method, url, headers: [[name, value], ...], body: base64}.
    Q_INVOKABLE void request(int load, int id, const QVariantMap &request);

    // The bounds of one request: the answer's body, the page's body, redirects followed.
    static constexpr qint64 kMaxBodyBytes = 64 << 20;
    static constexpr qint64 kMaxUploadBytes = 16 << 20;
    static constexpr int kMaxRedirects = 5;
    // A picture or movie fetched without a policy: well above a game's art, and few of them at
    // once hold little memory.
    static constexpr qint64 kMaxDisplayBytes = 16 << 20;
    // Requests one page may have waiting at once.
    static constexpr int kMaxPending = 512;

signals:
    // To the page: {ok: false, sent} when refused or failed (`sent` when the target may have
    // seen the request), or {ok: true, status, statusText, headers, url, redirected, body},
    // where body is an address on the launcher's scheme that serves the answer's body once.
    void answered(int id, const QVariantMap &response);

private:
    struct Pending;
    struct PolicyEntry {
        bool known = false;
        CrossDomainPolicy policy;
        std::vector<int> waiting;
    };
    struct Exchange;
    struct GameNetwork;

    void Step(int id);
    void Decide(int id);
    void Send(int id);
    void OnPolicy(const QString &origin, const Exchange &result);
    void OnAnswer(int id, const Exchange &result);
    void KeepCookies(const QUrl &url, const Exchange &result);
    void Refuse(int id, const QString &why, bool sent);
    void Run(int generation, const std::shared_ptr<Exchange> &exchange,
             std::function<void(CCrossHostLoads *, const Exchange &)> done);
    void DropBodies();
    // Blocking: on a worker only.
    static void Perform(Exchange &exchange, const std::function<bool()> &cancelled);

    QWebEngineProfile *m_profile;
    QPointer<CCrossHostCookies> m_cookies;
    QByteArray m_userAgent;
    int m_load = 0;
    QUrl m_movie;
    bool m_enabled = false;
    std::map<int, std::unique_ptr<Pending>> m_pending;
    std::map<QString, PolicyEntry> m_policies;
    std::vector<QString> m_bodies;
    // How private a network the movie's host sits in, found once per load of the movie.
    std::shared_ptr<GameNetwork> m_gameNetwork;
    // Hosts whose pictures or movies came without a policy, named once each in the log.
    std::set<QString> m_shownHosts;
    QThreadPool m_pool;
    // The load whose requests are still wanted; a worker of an earlier one stops.
    std::shared_ptr<std::atomic<int>> m_generation;
};

// The body of an answer on the launcher's scheme ("torvane-flash://loads/<name>"), handed
// out once; null when there is none by that name.
QIODevice *TakeCrossHostBody(const QString &name, QObject *parent);
