#pragma once
// Cleaning a web profile that a running engine holds: through the engine's own
// interfaces, never by removing files from under it. Each call waits, with a bound, in a
// local loop that leaves the user's input queued, so the engine's answers can arrive.
#include <functional>

class QWebEngineProfile;

// Runs the loop until `done` holds or `boundMs` have passed; whether `done` holds. A quit
// posted meanwhile ends the wait early.
bool WaitWithoutUserInput(const std::function<bool()> &done, int boundMs);

// Empties the web storage (where the Flash runtime keeps its shared objects) of every page
// of `profile` that is open now, inside that page. True when every page confirmed.
bool ClearStorageOfOpenPages(QWebEngineProfile *profile, int boundMs);

// Deletes through the engine the publisher's cookies that `profile` has written to its
// cookie database. True when the engine confirmed that the deletions are done.
bool DeletePublisherCookies(QWebEngineProfile *profile, int boundMs);
