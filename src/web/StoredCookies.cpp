/*
 * Reads the whole cookies table of a SQLite file into a vector in one pass. One statement is
 * stepped over a read-only connection, and each row becomes a StoredCookie. Failing to open or
 * prepare gives an empty list, while failing midway keeps the rows already read.
 */
#include "web/StoredCookies.h"

#include "web/SqliteHandles.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcCookies, "torvane.web.cookies", QtWarningMsg)

namespace {

QString Column(sqlite3_stmt *s, int i)
{
    // A NULL column has a null pointer and length 0, which gives a null string.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

// Engine time: microseconds since 1601-01-01 UTC.
QDateTime FromEngineTime(qint64 time)
{
    static const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    // Whole milliseconds are kept: 11644473600000000 becomes 11644473600000 ms, which lands on
    // 1970-01-01 UTC.
    return epoch.addMSecs(time / 1000);
}

}  // namespace

std::vector<StoredCookie> ReadStoredCookies(const QString &path)
{
    std::vector<StoredCookie> cookies;
    if (!QFileInfo(path).isFile())
        return cookies;
    // Immutable: no lock is taken and nothing is written, not even a journal rollback.
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro&immutable=1";
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Owned before the result is checked, because a failed open usually still leaves a handle to
    // close.
    SqliteDatabase db(raw);
    if (opened != SQLITE_OK) {
        qCWarning(lcCookies) << "cannot read the cookie database" << path << sqlite3_errstr(opened);
        return cookies;
    }
    sqlite3_stmt *rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT name, host_key, path, is_secure, creation_utc, value, is_httponly, expires_utc, is_persistent "
                           "FROM cookies", -1,
                           &rawStatement, nullptr) != SQLITE_OK) {
        qCWarning(lcCookies) << "unexpected cookie database" << path << sqlite3_errmsg(db.get());
        return cookies;
    }
    SqliteStatement statement(rawStatement);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        sqlite3_stmt *s = statement.get();
        // Positional: the values follow StoredCookie's field order and the indexes the SELECT's,
        // so a change to one needs the others changed too.
        StoredCookie cookie{Column(s, 0),
                            Column(s, 1),
                            Column(s, 2),
                            sqlite3_column_int(s, 3) != 0,
                            sqlite3_column_int64(s, 4),
                            QByteArray(reinterpret_cast<const char *>(sqlite3_column_blob(s, 5)),
                                       sqlite3_column_bytes(s, 5)),
                            sqlite3_column_int(s, 6) != 0,
                            QDateTime()};
        // A session cookie keeps the invalid date, whatever expires_utc holds.
        if (sqlite3_column_int(s, 8) != 0)
            cookie.expires = FromEngineTime(sqlite3_column_int64(s, 7));
        cookies.push_back(std::move(cookie));
    }
    if (step != SQLITE_DONE)
        qCInfo(lcCookies) << "cookie database read short:" << sqlite3_errstr(step);
    return cookies;
}
