#pragma once
// What the update window shows for each chunk of the download, computed from plain
// numbers so that it can be checked without a network or a clock.
#include <QString>
#include <QtGlobal>

// The figures of one chunk, handed whole from the download thread to the window.
struct DownloadProgress {
    QString speedText;  // average speed since the download began, "%4.1f KB/S"
    QString sizeText;   // received and total kilobytes, "%4.1f KB / %4.1f KB"; empty without a length
    int percent = 0;    // 0..100; above 100 only when the body outruns its announced length
};

// The elapsed time, in milliseconds, that the first chunk's speed is taken over.
inline constexpr quint32 kFirstChunkElapsedMs = 10;

// The figures for a chunk that brings the count to `received` bytes of `length` (0: the
// server announced no length). `elapsedMs` is the time measured at the end of the previous
// chunk (kFirstChunkElapsedMs for the first; never 0). With a length the percentage is
// floor(received * 100 / length), clamped to INT_MAX; without one it is `lastPercent`.
// Either way the result's percent is the caller's next `lastPercent`.
DownloadProgress ComputeDownloadProgress(quint32 received, quint32 length, quint32 elapsedMs, int lastPercent);

// The elapsed time for the next chunk: now - start on a wrapping 32-bit millisecond
// clock, or 10 when that is 0, so that a speed never divides by zero.
quint32 NextElapsedMs(quint32 nowMs, quint32 startMs);
