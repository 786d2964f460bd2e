#include "core/HttpFetch.h"

#include <QFile>

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct Sink {
    int fd = -1;
    long long written = 0;
    long long max = 0;
    bool failed = false;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t total = size * count;
    if (sink->written + static_cast<long long>(total) > sink->max) {
        sink->failed = true;
        return 0;
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(sink->fd, data + done, total - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            sink->failed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    sink->written += static_cast<long long>(total);
    return total;
}

}  // namespace

bool FetchToFile(const QString &url, const QString &path, const FetchLimits &limits)
{
    if (path.isEmpty())
        return false;
    QByteArray tmpl = QFile::encodeName(path) + ".part-XXXXXX";
    Sink sink;
    sink.max = limits.maxBytes;
    sink.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (sink.fd < 0)
        return false;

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
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.totalTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        ok = rc == CURLE_OK && !sink.failed && status >= 200 && status < 300;
        curl_easy_cleanup(curl);
    }
    ok = ok && ::fsync(sink.fd) == 0;
    ok = (::close(sink.fd) == 0) && ok;
    if (ok)
        ok = std::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}
