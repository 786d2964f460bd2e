#pragma once
// What the game movie asks of the launcher, read from its external calls and fscommands.
#include <QString>

enum class MovieRequestKind {
    None,              // matches no name: ignored
    IsDesktop,         // answered by calling the movie's "SetIsDesktop"
    ExitGameToLogin,   // a new launcher with the verb "ExitGameToLogin", then quit
    WindowReturn,      // quit, no prompt
    SetSoundBtnOn,     // the sound button shows sound on
    SetSoundBtnOff,    // the sound button shows muted
    SetTitleText,      // argument: the window title
    SetVerText,        // argument: the version shown in the settings menu
    SyncDesktopTimer,  // argument: seconds since midnight, read as `number`
};

struct MovieRequest {
    MovieRequestKind kind = MovieRequestKind::None;
    QString argument;  // the first string value, for the kinds that take one
    int number = 0;    // SyncDesktopTimer's argument as a number
};

// Names are searched anywhere in the whole request text, case-sensitively, in a fixed
// order; the first that occurs wins ("SetTitleText" with a title containing
// "WindowReturn" is a WindowReturn).
MovieRequest ParseMovieRequest(const QString &request);

// Leading white space, an optional sign, then decimal digits up to the first non-digit;
// 0 when there are none. Saturates at the 32-bit limits instead of overflowing.
int ParseLeadingInt(const QString &text);

// The fscommand that asks for the hardware report; exact and case-sensitive.
bool IsAddUserDataCommand(const QString &command);
