#pragma once
#include <QByteArray>
#include <QString>

// Writes `bytes` to a new file beside `path` and renames it over `path`: readers see the
// old file or the whole new one, and a link planted at `path` is replaced, not followed.
bool WriteFileAtomically(const QString &path, const QByteArray &bytes, unsigned mode = 0644);
