#pragma once
#include <QString>

struct PendingClean;

// Removes what a cache clean left for the next start from a web profile folder, before the
// browser engine opens it (no live process holds its files then): the web storage where
// the Flash runtime keeps shared objects, the publisher's cookies in the cookie database
// (other sites' cookies kept), and the HTTP cache folder beside the profile folder. What
// cannot be carried out stays noted for the start after.
void ApplyPendingProfileCleanup(const QString &storagePath);

// Adds `clean` to the note in the profile folder at `storagePath` that the next
// ApplyPendingProfileCleanup carries out. False when the note could not be written.
bool AddPendingProfileCleanup(const QString &storagePath, const PendingClean &clean);
