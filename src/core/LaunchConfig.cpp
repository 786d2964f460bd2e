#include "core/LaunchConfig.h"

#include <QUrl>

bool IsOpenableWebAddress(const QString &url)
{
    // Read as the engine reads addresses: servers write characters such as "|", "^" or a
    // bare "%" unencoded in paths and queries, and the engine takes them.
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !parsed.host().isEmpty();
}
