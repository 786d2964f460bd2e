#pragma once
// The browser engine's cookie database ("Cookies" in a web profile folder, SQLite). The
// engine never lists the cookies it loaded from there, so the cleaner reads them itself.
#include <QString>

#include <vector>

struct StoredCookie {
    QString name;
    QString domain;  // with a leading dot for a domain cookie
    QString path;
    bool secure = false;
    qint64 created = 0;  // engine time (ToEngineTime)
};

// The cookies written to the database at `path`. Read without locks and without writing,
// so a running engine that holds the file is never disturbed; what it has not written yet
// is missing, and a read that meets a write in progress may come back short. Empty when
// there is no readable database.
std::vector<StoredCookie> ReadStoredCookies(const QString &path);

// Deletes from the database at `path` the cookies that ShouldDeleteCookie names, created
// up to `upTo`. Only while no engine has the file open. The number deleted; 0 when there
// is no database; -1 when it could not be changed.
int DeleteStoredPublisherCookies(const QString &path, qint64 upTo);
