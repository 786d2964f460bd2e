#pragma once
// The Flash runtime (Ruffle) that ships inside the launcher, and how pages reach it.
//
// A page hosting a movie must share the movie's origin, so it cannot read the runtime from
// disk: the launcher's scheme serves it, "torvane-flash://runtime/<file>", serves our own
// compiled-in movies as "torvane-flash://movies/<file>", the answers of cross-host loads,
// each once, as "torvane-flash://loads/<name>", and the movies' device fonts as
// "torvane-flash://fonts/<file>" (DeviceFonts.h). The scheme is registered before the
// application object exists (when this library is loaded), as the engine requires.
#include <QString>
#include <QUrl>

class QIODevice;
class QObject;
class QWebEngineProfile;

inline constexpr char kFlashScheme[] = "torvane-flash";

// Where the runtime's files come from: a "ruffle" folder beside the executable when there
// is one (complete or not: it replaces the built-in copy, so an installation can carry
// another runtime), otherwise the copy compiled into the launcher.
QString FlashRuntimeSource();

// Whether the runtime's files are there and look loadable: its script, and WebAssembly
// modules that are WebAssembly.
bool IsFlashRuntimeUsable();

// Opens the runtime's file `name` (a plain file name), or null when there is none.
QIODevice *OpenFlashRuntimeFile(const QString &name, QObject *parent);

// The address of one of our compiled-in movies, e.g. "ProgressBar.swf".
QUrl BuiltInMovieUrl(const QString &name);

// Serves the scheme on `profile`; once per profile.
void InstallFlashRuntime(QWebEngineProfile *profile);

// Where a page hosting a movie loads the runtime from, ending with "/".
QString FlashRuntimeBase();
