#pragma once
#include <QString>

// Per-user folders as the XDG base directory rules give them. Each returns an absolute
// path without a trailing "/", or empty text when it cannot be resolved (no home).
QString UserDataBase();     // $XDG_DATA_HOME, else ~/.local/share
QString UserDesktopFolder();  // the XDG desktop folder, else ~/Desktop
QString UserHome();
QString OwnExecutablePath();  // the running executable, from /proc
QString TempFolder();         // $TMPDIR or /tmp, without trailing "/"

// The path an installer left in the per-user settings "Ostrel" under "VEDadozo": only a
// string value of fewer than 260 characters counts; anything else gives empty text.
QString InstalledClientValue();
