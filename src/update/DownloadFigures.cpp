#include "update/DownloadFigures.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// The C library's own formatting, so that padding and rounding are exactly printf's.
template <typename... Args>
QString Format(const char *format, Args... args)
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return QString::fromLatin1(text, std::clamp(n, 0, int(sizeof text) - 1));
}

}  // namespace

DownloadProgress ComputeDownloadProgress(quint32 received, quint32 length, quint32 elapsedMs, int lastPercent)
{
    DownloadProgress progress;
    progress.percent = lastPercent;
    if (length != 0) {
        progress.sizeText = Format("%4.1f KB / %4.1f KB", received / 1024.0, length / 1024.0);
        // 64 bits hold received * 100 for any 32-bit count.
        const quint64 percent = quint64(received) * 100 / length;
        progress.percent = int(std::min<quint64>(percent, INT_MAX));
    }
    // Single precision on both steps, as the figures have always been rounded.
    const float kilobytes = float(received / 1024.0);
    const float speed = float(kilobytes / (elapsedMs / 1000.0));
    progress.speedText = Format("%4.1f KB/S", double(speed));
    return progress;
}

quint32 NextElapsedMs(quint32 nowMs, quint32 startMs)
{
    const quint32 elapsed = nowMs - startMs;
    return elapsed == 0 ? kFirstChunkElapsedMs : elapsed;
}
