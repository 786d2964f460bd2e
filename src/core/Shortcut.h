#pragma once
#include <QString>

// Writes the desktop's launcher entry (agent code + "梵朵" + ".desktop") for the
// executable. 1 when written; 0 when skipped (a launcher on the desktop itself, or the
// temporary copy in the data directory) or when it failed.
int RefreshDesktopShortcut(const QString &executablePath);

// The Exec value that starts `path` with no arguments, quoted and escaped by the
// Desktop Entry rules.
QString DesktopExecValue(const QString &path);
// Escapes a string value of a Desktop Entry file.
QString DesktopStringValue(const QString &text);
