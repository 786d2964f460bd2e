#pragma once
// What the login dialog decides from an address, kept apart from the window.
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
