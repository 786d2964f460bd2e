/*
 * Compares a player's version string with a fixed lowest version and builds a download address
 * from the update server's base.
 */
#include "flash/FlashVersion.h"

#include "core/Tables.h"

#include <QRegularExpression>

#include <array>

bool IsFlashVersionTooLow(const QString &version)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*\S+\s+([+-]?\d+),\s*([+-]?\d+),\s*([+-]?\d+),\s*([+-]?\d+))"));
    const QRegularExpressionMatch m = form.match(version);
    if (!m.hasMatch())
        return true;
    constexpr std::array<long long, 4> kLowest{10, 1, 102, 65};
    for (int i = 0; i < 4; ++i) {
        // The first differing field decides: 10,1,103,0 passes at 103, while 10,0,999,0 is too low
        // at its second field.
        const long long field = m.captured(i + 1).toLongLong();
        if (field != kLowest[i])
            return field < kLowest[i];
    }
    return false;
}

QString FlashDownloadPage() { return GetUpdateServerBase() + QStringLiteral("/go/getflash/"); }
