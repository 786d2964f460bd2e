#pragma once
// The Flash runtime (Ruffle) that ships with the launcher, and how pages reach it.
//
// A page hosting a movie must share the movie's origin, so a web page cannot read the
// runtime from disk itself: the launcher's scheme serves it, "torvane-flash://runtime/<file>".
// The scheme is registered before the application object exists (when this library is
// loaded), as the engine requires.
#include <QString>
#include <QUrl>

class QWebEngineProfile;

inline constexpr char kFlashScheme[] = "torvane-flash";

// The folder holding ruffle.js and its WebAssembly files, or empty when there is none.
// Looked for beside the executable ("ruffle"), in the installed layout
// ("../share/torvane/ruffle") and last in this build's own tree; the first folder that
// exists counts, complete or not.
QString FlashRuntimeDirectory();

// Whether the runtime's files are there and look loadable (its script, and WebAssembly
// modules that are WebAssembly).
bool IsFlashRuntimeUsable();

// Serves the scheme on `profile`; once per profile.
void InstallFlashRuntime(QWebEngineProfile *profile);

// Where a page of the movie at `movie` loads the runtime from, ending with "/": the scheme
// for web pages, the folder itself for local ones (which may not reach the scheme).
QString FlashRuntimeBaseFor(const QUrl &movie);
