#pragma once
// The update download: one HTTP GET on a thread of its own, written chunk by chunk to a
// file, with the figures of every chunk handed to the window that asked for it.
#include "update/DownloadFigures.h"

#include <QString>

#include <functional>

class QObject;

// What to fetch and where to write it.
struct DownloadJob {
    QString address;
    QString path;
};

// How a download ended.
enum class DownloadEnd {
    Complete,   // a chunk brought the percentage to exactly 100; the file was closed before its record
    DataEnded,  // the body ended without that (no length, too short, or past 100); the file is closed
    Failed,     // no usable answer, the file could not be written, or reading failed twice
};

// Fetches `job.address` into `job.path` on a thread of its own and returns at once.
// Nothing waits for that thread and nothing stops it; it holds its own reference on
// libcurl's global state, so the application's curl_global_cleanup never pulls that away.
//
// Each chunk of at most 16 384 bytes yields one DownloadProgress, handed whole to
// `onProgress`, in order, on `receiver`'s thread; `onEnded` follows once. Records that come
// while that thread is busy, or within 10 ms of its last turn, are handed over together in
// its next turn. The callbacks live and run there, only while `receiver` lives: the
// download thread never touches `receiver`, so it may be destroyed at any time (a null
// `receiver` hears nothing).
//
// The file is created, or emptied, once a 2xx answer's headers arrive; an error status,
// more than five redirects or no server at all leave no file and show nothing. When a
// record carries exactly 100 percent the file is already complete and closed, and the rest
// of the body is never read. A read that fails mid-body (dropped connection, 30 s without
// data) makes a new request, whose answer starts the file again from its first byte; if
// it gets no answer the download ends quietly. Its body may fail in turn: once it brought
// some bytes, that drop gets a new request of its own, up to six requests in all. If a new
// answer fails before its first byte, the sixth fails, or the file cannot be created or
// written, UI text 43 is shown once in a message box on the application's thread (even
// when `receiver` is gone).
//
// The length is the answer's Content-Length header as the server sent it. libcurl reads
// no further than it, except when the body is chunked; a chunked body that outruns its
// header is how a percentage can pass 100. Counts are 32-bit: a length of 4 GiB or more
// counts as none, and a body that grows past 4 GiB - 1 bytes ends the download as failed,
// without a message.
//
// Call on `receiver`'s thread, which must be the application's (UI) thread.
void StartDownload(const DownloadJob &job, QObject *receiver,
                   std::function<void(const DownloadProgress &)> onProgress,
                   std::function<void(DownloadEnd)> onEnded = {});
