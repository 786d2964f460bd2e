#pragma once
#include <QString>

struct FetchLimits {
    long connectTimeoutSeconds = 10;
    long totalTimeoutSeconds = 20;
    long long maxBytes = 1 << 20;
};

// GETs `url` into `path`. The body goes to a temporary file beside `path` that replaces
// it only after a complete 2xx answer, so any failure leaves the old file as it was.
bool FetchToFile(const QString &url, const QString &path, const FetchLimits &limits = {});
