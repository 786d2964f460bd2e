#pragma once
// What the cache cleaner decides, kept apart from its window and from the engine: the
// confirmation word, which cookies go, the dialog's geometry, and the note a clean leaves
// for the next start of a web profile.
#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QRect>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcCleaner)

// The confirmation box unlocks the start button only with "yes" in any mix of ASCII
// upper and lower case, as typed: no trimming, and no other letters that merely fold to
// y, e or s (full-width forms, the long s).
bool IsConfirmationText(const QString &text);

// The address a cookie belongs to, as the engine names it: scheme by the secure flag,
// the domain without its leading dot, then the path.
QString CookieSourceAddress(const QString &domain, const QString &path, bool secure);
// The publisher's cookies go, every other site's stay: "Ostrel", case-sensitive,
// anywhere after the first character of the source address.
bool ShouldDeleteCookie(const QString &sourceAddress);

// Dialog units of the cleaner's template font to pixels, each edge rounded half away
// from zero: 4 horizontal units are 6 pixels, 8 vertical units are 13.
QRect DialogUnitsToPixels(const QRect &units);

// The engine's cookie clock: microseconds since 1601-01-01 UTC.
qint64 ToEngineTime(const QDateTime &time);

// What a clean leaves for the next start of a web profile, when no engine holds its files.
struct PendingClean {
    // The Flash runtime's shared objects of every site: the profile's web storage.
    bool localStorage = false;
    // The publisher's cookies created up to this engine time; 0 for none.
    qint64 cookiesUpTo = 0;
    // The profile's HTTP cache: the name of its folder, beside the profile folder.
    QString httpCache;

    bool IsEmpty() const { return !localStorage && cookiesUpTo == 0 && httpCache.isEmpty(); }
    // Both notes in one: the later cookie time and cache folder win.
    PendingClean MergedWith(const PendingClean &other) const;
    bool operator==(const PendingClean &) const = default;
};
// A folder name the note may carry: one plain name, never a path.
bool IsPlainFolderName(const QString &name);
// The note's file in the profile folder, and its text. Reading takes no path and no
// command from the file: unknown lines and names that are not plain are ignored.
inline constexpr char kPendingCleanFile[] = "TorvanePendingClean";
QByteArray FormatPendingClean(const PendingClean &clean);
PendingClean ParsePendingClean(const QByteArray &text);
