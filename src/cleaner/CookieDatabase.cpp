#include "cleaner/CookieDatabase.h"

#include "cleaner/CleanRules.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <memory>

namespace {

struct CloseDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
struct FinalizeStatement {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

QString Column(sqlite3_stmt *s, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

// The rule as a function the database can call while it deletes.
void PublisherCookie(sqlite3_context *context, int, sqlite3_value **args)
{
    const auto text = [&](int i) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(args[i])), sqlite3_value_bytes(args[i]));
    };
    const bool secure = sqlite3_value_int(args[2]) != 0;
    sqlite3_result_int(context, ShouldDeleteCookie(CookieSourceAddress(text(0), text(1), secure)) ? 1 : 0);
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
    Database db(raw);
    if (opened != SQLITE_OK) {
        qCWarning(lcCleaner) << "cannot read the cookie database" << path << sqlite3_errstr(opened);
        return cookies;
    }
    sqlite3_stmt *rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT name, host_key, path, is_secure, creation_utc FROM cookies", -1,
                           &rawStatement, nullptr) != SQLITE_OK) {
        qCWarning(lcCleaner) << "unexpected cookie database" << path << sqlite3_errmsg(db.get());
        return cookies;
    }
    Statement statement(rawStatement);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        sqlite3_stmt *s = statement.get();
        cookies.push_back({Column(s, 0), Column(s, 1), Column(s, 2), sqlite3_column_int(s, 3) != 0,
                           sqlite3_column_int64(s, 4)});
    }
    if (step != SQLITE_DONE)
        qCInfo(lcCleaner) << "cookie database read short:" << sqlite3_errstr(step);
    return cookies;
}

int DeleteStoredPublisherCookies(const QString &path, qint64 upTo)
{
    if (!QFileInfo(path).isFile())
        return 0;
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Database db(raw);
    if (opened != SQLITE_OK) {
        qCWarning(lcCleaner) << "cannot open the cookie database" << path << sqlite3_errstr(opened);
        return -1;
    }
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_create_function_v2(db.get(), "torvane_publisher_cookie", 3,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, PublisherCookie,
                               nullptr, nullptr, nullptr);
    sqlite3_stmt *rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "DELETE FROM cookies WHERE creation_utc <= ?1 AND "
                           "torvane_publisher_cookie(host_key, path, is_secure)",
                           -1, &rawStatement, nullptr) != SQLITE_OK) {
        qCWarning(lcCleaner) << "unexpected cookie database" << path << sqlite3_errmsg(db.get());
        return -1;
    }
    Statement statement(rawStatement);
    sqlite3_bind_int64(statement.get(), 1, upTo);
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_DONE) {
        qCWarning(lcCleaner) << "cannot delete cookies from" << path << sqlite3_errmsg(db.get());
        return -1;
    }
    return sqlite3_changes(db.get());
}
