/*
 * Holds decisions as functions of their arguments, with no window, file or engine behind them. A
 * cookie is judged in two steps: CookieSourceAddress builds its address and ShouldDeleteCookie
 * searches that text. A pending clean travels through FormatPendingClean to text and back through
 * ParsePendingClean; both use the same keys and the same folder name check, so a change on one
 * side needs the other.
 */
#include "cleaner/CleanRules.h"

#include <algorithm>

Q_LOGGING_CATEGORY(lcCleaner, "torvane.cleaner", QtWarningMsg)

namespace {

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

// MulDiv's rounding: half away from zero.
int Scale(int value, int numerator, int denominator)
{
    // The 64-bit product cannot overflow. Division truncates toward zero, so negatives are
    // mirrored: 3 * 6 / 4 is 4.5 and gives (18 + 2) / 4 = 5, and -3 gives -5.
    const qint64 product = qint64(value) * numerator;
    const qint64 half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

// Compared as a whole line, while the two keys below are prefixes with the value after the equals
// sign.
const QByteArray kStorageLine = "local-storage";
const QByteArray kCookiesKey = "publisher-cookies-up-to=";
const QByteArray kCacheKey = "http-cache=";

}  // namespace

bool IsConfirmationText(const QString &text)
{
    static constexpr char16_t kWord[] = u"yes";
    // Checked before the loop, which reads exactly three characters.
    if (text.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (AsciiLower(text[i].unicode()) != kWord[i])
            return false;
    return true;
}

QString CookieSourceAddress(const QString &domain, const QString &path, bool secure)
{
    QString host = domain;
    if (host.startsWith(u'.'))
        host.remove(0, 1);
    return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
           (path.isEmpty() ? QStringLiteral("/") : path);
}

bool ShouldDeleteCookie(const QString &sourceAddress)
{
    // An address from CookieSourceAddress starts with its scheme, so skipping the first character
    // loses no match there. A match in the path counts as well as one in the host.
    return sourceAddress.indexOf(QLatin1String("Ostrel"), 1, Qt::CaseSensitive) != -1;
}

QRect DialogUnitsToPixels(const QRect &units)
{
    constexpr int kBaseX = 6, kBaseY = 13;
    // Edges are scaled, not sizes, so rectangles that touch in units still touch in pixels. With x
    // = 1 and width = 1 the edges become 2 and 3, a width of 1, where scaling the width alone
    // would give 2.
    const int left = Scale(units.x(), kBaseX, 4);
    const int top = Scale(units.y(), kBaseY, 8);
    const int right = Scale(units.x() + units.width(), kBaseX, 4);
    const int bottom = Scale(units.y() + units.height(), kBaseY, 8);
    return QRect(left, top, right - left, bottom - top);
}

qint64 ToEngineTime(const QDateTime &time)
{
    // 1601-01-01 to 1970-01-01.
    constexpr qint64 kEpochDeltaMicroseconds = 11644473600LL * 1000000;
    return time.toMSecsSinceEpoch() * 1000 + kEpochDeltaMicroseconds;
}

PendingClean PendingClean::MergedWith(const PendingClean &other) const
{
    // An empty cache name in the other note does not erase this one's.
    return {localStorage || other.localStorage, std::max(cookiesUpTo, other.cookiesUpTo),
            other.httpCache.isEmpty() ? httpCache : other.httpCache};
}

bool IsPlainFolderName(const QString &name)
{
    // Dots pass the character check below, so these two names must be refused here.
    if (name.isEmpty() || name.size() > 64 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
                        u == u'_' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray FormatPendingClean(const PendingClean &clean)
{
    QByteArray text;
    if (clean.localStorage)
        text += kStorageLine + '\n';
    if (clean.cookiesUpTo > 0)
        text += kCookiesKey + QByteArray::number(clean.cookiesUpTo) + '\n';
    // A name that is not plain is left out without report. Plain names are ASCII, so toLatin1
    // loses nothing.
    if (IsPlainFolderName(clean.httpCache))
        text += kCacheKey + clean.httpCache.toLatin1() + '\n';
    return text;
}

PendingClean ParsePendingClean(const QByteArray &text)
{
    PendingClean clean;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == kStorageLine) {
            clean.localStorage = true;
        } else if (line.startsWith(kCookiesKey)) {
            // Text that is no number, or too large for 64 bits, leaves ok false and the line is
            // ignored. Repeated lines keep the largest time.
            bool ok = false;
            const qint64 upTo = line.mid(kCookiesKey.size()).toLongLong(&ok);
            if (ok && upTo > 0)
                clean.cookiesUpTo = std::max(clean.cookiesUpTo, upTo);
        } else if (line.startsWith(kCacheKey)) {
            const QString name = QString::fromLatin1(line.mid(kCacheKey.size()));
            // With several cache lines the last plain name wins.
            if (IsPlainFolderName(name))
                clean.httpCache = name;
        }
    }
    return clean;
}
