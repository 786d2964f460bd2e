/*
 * Deletes cookies straight from the SQLite file with a single DELETE. The statement's condition
 * calls back into PublisherCookie, so rows are judged by the same C++ rule that is used for
 * cookies of a running engine. The function must be registered before the statement is prepared,
 * or SQLite rejects the unknown name.
 */
#include "cleaner/CookieDatabase.h"

#include "cleaner/CleanRules.h"
#include "web/SqliteHandles.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The rule as a function the database can call while it deletes.
void PublisherCookie(sqlite3_context *context, int, sqlite3_value **args)
{
    const auto text = [&](int i) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_value_text(args[i])), sqlite3_value_bytes(args[i]));
    };
    // The argument order is that of the SQL call: host_key, path, is_secure.
    const bool secure = sqlite3_value_int(args[2]) != 0;
    sqlite3_result_int(context, ShouldDeleteCookie(CookieSourceAddress(text(0), text(1), secure)) ? 1 : 0);
}

}  // namespace

int DeleteStoredPublisherCookies(const QString &path, qint64 upTo)
{
    if (!QFileInfo(path).isFile())
        return 0;
    sqlite3 *raw = nullptr;
    // Without the create flag, a file that vanished since the check is not made anew as an empty
    // database.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands out a handle even when opening fails, so it gets its owner before the
    // result is looked at.
    SqliteDatabase db(raw);
    if (opened != SQLITE_OK) {
        qCWarning(lcCleaner) << "cannot open the cookie database" << path << sqlite3_errstr(opened);
        return -1;
    }
    // Waits up to two seconds for another connection's lock before giving up.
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
    // Declared after db and so destroyed before it, as a statement must go before its connection.
    SqliteStatement statement(rawStatement);
    sqlite3_bind_int64(statement.get(), 1, upTo);
    // A DELETE returns no rows, so one step runs it to the end.
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_DONE) {
        qCWarning(lcCleaner) << "cannot delete cookies from" << path << sqlite3_errmsg(db.get());
        return -1;
    }
    return sqlite3_changes(db.get());
}
