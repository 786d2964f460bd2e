#pragma once
// The browser engine's cookie database as the cleaner edits it; reading it is the web room's
// (web/StoredCookies.h).
#include "web/StoredCookies.h"

#include <QString>

// Deletes from the database at `path` the cookies that ShouldDeleteCookie names, created
// up to `upTo`. Only while no engine has the file open. The number deleted; 0 when there
// is no database; -1 when it could not be changed.
int DeleteStoredPublisherCookies(const QString &path, qint64 upTo);
