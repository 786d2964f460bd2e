#pragma once
#include <QString>

// Reads one value of an INI file with the private-profile rules the version file
// relies on: section and key names match without regard to letter case, the value is
// the text after the first "=" with surrounding blanks removed, one pair of matching
// enclosing quotes is removed, anything missing reads as empty, and the result is cut
// to `maxChars` characters. Files are UTF-8 (a BOM is skipped) or UTF-16 with a BOM.
QString GetPrivateProfileString(const QString &section, const QString &key, const QString &path,
                                int maxChars = 259);

// The same rules on text already in memory.
QString ReadProfileValue(const QString &text, const QString &section, const QString &key,
                         int maxChars = 259);

// Whether `bytes`, read as an INI file is read, has a section named `section` (letter case
// ignored): what tells a version file from any other answer a server may give.
bool HasProfileSection(const QByteArray &bytes, const QString &section);
