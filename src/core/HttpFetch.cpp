/*
 * Downloads one URL into a file that is swapped into place only after the whole transfer has
 * succeeded. FetchToFile opens the pending file first, then runs a blocking curl transfer whose
 * write callback shares one Sink with it: WriteBody streams the decoded chunks to the file and
 * counts them, while OnTransferProgress ends the transfer once termination is requested. The curl
 * result, the Sink's failure flag, the status and the caller's check must all pass before Commit.
 * UseSystemTrust sets the CA sources on a handle, so it has to run before the transfer starts.
 */
#include "core/HttpFetch.h"

#include "core/SafeFile.h"
#include "platform/Quit.h"

#include <curl/curl.h>

namespace {

struct Sink {
    CPendingFile *file = nullptr;
    long long written = 0;
    long long max = 0;
    bool failed = false;
    bool keep = false;
    QByteArray body;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t total = size * count;
    // The limit is tested before the write, so no byte past it reaches the file: with max 1048576
    // and 1048000 written, a chunk of 576 still fits and one of 577 fails.
    if (sink->written + static_cast<long long>(total) > sink->max || !sink->file->Write(data, total)) {
        sink->failed = true;
        return 0;
    }
    sink->written += static_cast<long long>(total);
    if (sink->keep)
        sink->body.append(data, qsizetype(total));
    return total;
}

// A session that asks the launcher to end does not wait for the request's bound.
int OnTransferProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return IsTerminationRequested() ? 1 : 0;
}

}  // namespace

bool FetchToFile(const QString &url, const QString &path, const FetchLimits &limits,
                 const std::function<bool(const QByteArray &body)> &accept)
{
    if (path.isEmpty())
        return false;
    CPendingFile file(path);
    if (!file.IsOpen())
        return false;
    Sink sink;
    sink.file = &file;
    sink.max = limits.maxBytes;
    // The body is also held in memory only when there is a check that will read it.
    sink.keep = bool(accept);

    CURL *curl = curl_easy_init();
    bool ok = false;
    if (curl) {
        const QByteArray u = url.toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, u.constData());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        UseSystemTrust(curl);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalTimeoutSeconds);
        // Every encoding this libcurl can decode; the file gets the decoded text.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferProgress);
        // libcurl calls the progress function only while this option is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        // When no response arrived the status stays 0, which fails the 2xx test below.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        ok = rc == CURLE_OK && !sink.failed && status >= 200 && status < 300;
        curl_easy_cleanup(curl);
    }
    // Only a whole 2xx answer of the right kind replaces the file; anything else leaves the old one.
    if (ok && accept && !accept(sink.body))
        ok = false;
    return ok && file.Commit(0600);
}

void UseSystemTrust(CURL *curl)
{
    // A variable set to an empty string counts as unset. This one wins alone, while the file and
    // directory below can both apply.
    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (!bundle.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.constData());
        return;
    }
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    const QByteArray dir = qgetenv("SSL_CERT_DIR");
    if (!file.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, file.constData());
    if (!dir.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAPATH, dir.constData());
}
