#pragma once
// Loads by the movie's page from other hosts that serve no CORS headers, decided as the
// desktop Flash player decided them: by the target's crossdomain.xml.
#include <QObject>
#include <QUrl>
#include <QVariantMap>

class QWebEngineProfile;

class CCrossHostLoads : public QObject {
    Q_OBJECT
public:
    CCrossHostLoads(QWebEngineProfile *profile, QObject *parent);
    ~CCrossHostLoads() override;

    // The page of `load` plays `movie` (its origin is the one asking); with `enabled` false
    // every request is refused. Answers for earlier loads are dropped.
    void Reset(int load, const QUrl &movie, bool enabled);

    // From the page: {method, url, headers: [[name, value], ...], body: base64}.
    Q_INVOKABLE void request(int load, int id, const QVariantMap &request);

signals:
    // To the page: {ok: false} when refused, or {ok: true, status, statusText, headers, url, body}.
    void answered(int id, const QVariantMap &response);

private:
    QWebEngineProfile *m_profile;
    int m_load = 0;
    QUrl m_movie;
    bool m_enabled = false;
};
