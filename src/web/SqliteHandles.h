/*
 * Lets unique_ptr own SQLite connections and statements; sqlite3_close_v2 defers the close while
 * statements remain, so either owner may go first.
 */
#pragma once
// SQLite's handles, closed and finalized with their owners.
#include <sqlite3.h>

#include <memory>

struct CloseSqliteDatabase {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using SqliteDatabase = std::unique_ptr<sqlite3, CloseSqliteDatabase>;
struct FinalizeSqliteStatement {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, FinalizeSqliteStatement>;
