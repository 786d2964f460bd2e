#pragma once
#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <functional>

struct FetchLimits {
    long connectTimeoutSeconds = 10;
    long totalTimeoutSeconds = 20;
    long long maxBytes = 1 << 20;
};

// GETs `url` into `path`, decoding any content encoding libcurl knows (gzip, deflate, ...).
// The body goes to a temporary file beside `path` that replaces it only after a complete
// 2xx answer that `accept` (when given) takes for what it should be, so any failure
// leaves the old file as it was.
bool FetchToFile(const QString &url, const QString &path, const FetchLimits &limits = {},
                 const std::function<bool(const QByteArray &body)> &accept = {});

// Trust what the system's own tools trust: the CA bundle that curl's variables name
// (CURL_CA_BUNDLE, then SSL_CERT_FILE / SSL_CERT_DIR) replaces the system store, as it does
// for the curl command; without them the system store stands. Verification is never off.
void UseSystemTrust(CURL *curl);
