#pragma once
// The Flash runtime (Ruffle) that ships with the launcher, and how pages reach it.
//
// A page hosting a movie must share the movie's origin, so its own scripts come from a
// scheme of the launcher's: "torvane-flash://runtime/<file>" serves the runtime from its
// folder on disk, "torvane-flash://host/<file>" the host page's scripts from the resources.
// The scheme is registered before the application object exists (at load time of this
// library), as the engine requires.
#include <QString>

class QWebEngineProfile;

inline constexpr char kFlashScheme[] = "torvane-flash";

// The folder holding ruffle.js and its WebAssembly files, or empty when there is none.
// Looked for beside the executable ("ruffle"), in the installed layout
// ("../share/torvane/ruffle") and last in this build's own tree.
QString FlashRuntimeDirectory();

// Serves the scheme on `profile`; once per profile.
void InstallFlashRuntime(QWebEngineProfile *profile);
