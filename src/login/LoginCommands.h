#pragma once
// What the login dialog decides from an address or a point, kept apart from the window.
#include <QList>
#include <QPoint>
#include <QString>

enum class AppCommandKind {
    NotACommand,  // no "app:" prefix: an ordinary navigation
    LoadGame,
    Finished,
    ReloadMe,
    Other,  // any other command word: swallowed
};

struct AppCommand {
    AppCommandKind kind = AppCommandKind::NotACommand;
    QString gameAddress;  // LoadGame only: everything from position 15 on
};

// The "app:" prefix is positional and case-sensitive; the command word is positions
// 6-13 (positions 4, 5 and 14 are never examined).
AppCommand ParseAppCommand(const QString &url);

// The first ten characters are "javascript".
bool IsJavascriptAddress(const QString &url);

// Addresses from the version file open in the user's browser only when they are web
// addresses; anything else (file:, a command, a local program) is ignored.
bool IsOpenableWebAddress(const QString &url);

// The link bar areas (layout rectangles 0-5, right and bottom edges outside) under `p`,
// in table order. Areas 3 and 4 overlap: a point there is in both.
QList<int> LinkAreasAt(const QPoint &p);
