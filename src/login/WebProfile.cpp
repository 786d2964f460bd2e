#include "login/WebProfile.h"

#include "core/Environment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

// "app:" addresses are commands to the launcher, never documents: any request that
// gets this far is refused.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

}  // namespace

void RegisterAppScheme()
{
    QWebEngineUrlScheme scheme("app");
    // Path syntax: the engine keeps the address as written, letter case included.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // No local-scheme flags: web pages must be able to navigate to it.
    QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile *TorvaneWebProfile()
{
    static QWebEngineProfile *profile = [] {
        const QString dataDir = GetDataDirectory();
        QWebEngineProfile *p = dataDir.isEmpty()
                                   ? new QWebEngineProfile(QCoreApplication::instance())
                                   : new QWebEngineProfile(QStringLiteral("torvane"), QCoreApplication::instance());
        if (!dataDir.isEmpty()) {
            p->setPersistentStoragePath(dataDir + QStringLiteral("WebProfile"));
            p->setCachePath(dataDir + QStringLiteral("WebCache"));
            p->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
            p->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        }
        p->installUrlSchemeHandler("app", new AppSchemeHandler(p));
        // The launcher keeps no downloads: a web address goes to the user's browser instead.
        QObject::connect(p, &QWebEngineProfile::downloadRequested, p, [](QWebEngineDownloadRequest *download) {
            const QUrl url = download->url();
            download->cancel();
            if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
                QDesktopServices::openUrl(url);
        });
        return p;
    }();
    return profile;
}
