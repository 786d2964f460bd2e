#include "web/WebProfile.h"

#include "core/Environment.h"
#include "platform/ProfileLock.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QDesktopServices>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

constexpr int kProfileSlots = 8;
// Long enough for a launcher that relaunches itself to shut its engine down.
constexpr std::chrono::seconds kWaitForLeavingLauncher{15};
const QString kLockFile = QStringLiteral("WebProfile.lock");
WebProfilePreparation g_preparation = nullptr;
// This process's slot and data directory, once its profile is made.
int g_slot = -1;
QString g_dataDir;

// Profile 0 keeps the folder names older launchers used; the others are numbered from 2.
QString SlotSuffix(int slot) { return slot == 0 ? QString() : u'-' + QString::number(slot + 1); }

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

void SetWebProfilePreparation(WebProfilePreparation prepare) { g_preparation = prepare; }

std::vector<ProfileSlot> OtherProfileSlots()
{
    std::vector<ProfileSlot> others;
    if (g_slot < 0)
        return others;
    for (int slot = 0; slot < kProfileSlots; ++slot)
        if (slot != g_slot)
            others.push_back({slot, g_dataDir + QStringLiteral("WebProfile") + SlotSuffix(slot),
                              g_dataDir + QStringLiteral("WebCache") + SlotSuffix(slot), g_dataDir + kLockFile});
    return others;
}

QWebEngineProfile *TorvaneWebProfile()
{
    static QWebEngineProfile *profile = [] {
        const QString dataDir = GetDataDirectory();
        const int slot = dataDir.isEmpty() ? -1
                                           : AcquireProfileSlot(dataDir + kLockFile, kProfileSlots, kWaitForLeavingLauncher);
        QWebEngineProfile *p = nullptr;
        if (slot < 0) {
            // Sharing another launcher's folder could damage it: keep nothing instead.
            qCWarning(lcProfile) << "no web profile of our own; this run keeps no cookies or storage";
            p = new QWebEngineProfile(QCoreApplication::instance());
        } else {
            g_slot = slot;
            g_dataDir = dataDir;
            const QString storage = dataDir + QStringLiteral("WebProfile") + SlotSuffix(slot);
            if (g_preparation)
                g_preparation(storage);
            p = new QWebEngineProfile(QStringLiteral("torvane") + SlotSuffix(slot), QCoreApplication::instance());
            p->setPersistentStoragePath(storage);
            p->setCachePath(dataDir + QStringLiteral("WebCache") + SlotSuffix(slot));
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

bool IsWebProfileEntry(const QString &name)
{
    static const QRegularExpression folder(QStringLiteral("^Web(Profile|Cache)(-[0-9]+)?$"));
    return name == kLockFile || folder.match(name).hasMatch();
}
