#pragma once
// The browser engine's cookie database ("Cookies" in a web profile folder, SQLite). The
// engine never lists the cookies it loaded from there (Qt WebEngine 6.4 reports no stored
// cookie to the cookie store's listeners), so the launcher reads them itself.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

struct StoredCookie {
    QString name;
    QString domain;  // with a leading dot for a domain cookie
    QString path;
    bool secure = false;
    qint64 created = 0;  // engine time (ToEngineTime)
    QByteArray value;
    bool httpOnly = false;
    QDateTime expires;  // invalid for a cookie of the session
};

// The cookies written to the database at `path`. Read without locks and without writing,
// so a running engine that holds the file is never disturbed; what it has not written yet
// is missing, and a read that meets a write in progress may come back short. Empty when
// there is no readable database.
std::vector<StoredCookie> ReadStoredCookies(const QString &path);
