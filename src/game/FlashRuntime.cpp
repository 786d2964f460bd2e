#include "game/FlashRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

void RegisterFlashScheme()
{
    QWebEngineUrlScheme scheme(kFlashScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so https pages may load it; CORS-enabled, so pages of any origin may read the
    // WebAssembly files. Not local: http pages must be able to reach it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    // The engine shares its GL context with the widgets; it wants to be told before start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
Q_CONSTRUCTOR_FUNCTION(RegisterFlashScheme)

bool HasRuntime(const QString &dir) { return !dir.isEmpty() && QFileInfo::exists(dir + "/ruffle.js"); }

class FlashSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        // Plain file names only: nothing outside the runtime's folder can be named.
        static const QRegularExpression plainName(QStringLiteral("^/[A-Za-z0-9_.-]+$"));
        const QString path = url.path();
        if (job->requestMethod() != "GET" || !plainName.match(path).hasMatch() || path.contains("..")) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QString name = path.mid(1);
        const QString dir = FlashRuntimeDirectory();
        if (url.host() != QLatin1String("runtime") || dir.isEmpty()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *device = new QFile(dir + u'/' + name, job);
        if (!device->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray type = "application/octet-stream";
        if (name.endsWith(QLatin1String(".js")))
            type = "text/javascript";
        else if (name.endsWith(QLatin1String(".wasm")))
            type = "application/wasm";
        job->reply(type, device);
    }
};

}  // namespace

QString FlashRuntimeDirectory()
{
    // The first of these folders that exists is the runtime: a damaged one beside the
    // launcher is reported as missing, not quietly replaced by another copy.
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString &dir : {exeDir + QStringLiteral("/ruffle"), exeDir + QStringLiteral("/../share/torvane/ruffle"),
                               QStringLiteral(TORVANE_RUNTIME_BUILD_DIR)}) {
        if (QFileInfo(dir).isDir())
            return HasRuntime(dir) ? QDir(dir).canonicalPath() : QString();
    }
    return QString();
}

bool IsFlashRuntimeUsable()
{
    const QString dir = FlashRuntimeDirectory();
    if (dir.isEmpty())
        return false;
    QFile script(dir + QStringLiteral("/ruffle.js"));
    if (!script.open(QIODevice::ReadOnly) || script.size() == 0)
        return false;
    // Every WebAssembly module the runtime may load must at least be one.
    const QStringList modules = QDir(dir).entryList({QStringLiteral("*.wasm")}, QDir::Files);
    if (modules.isEmpty())
        return false;
    for (const QString &name : modules) {
        QFile module(dir + u'/' + name);
        if (!module.open(QIODevice::ReadOnly) || module.read(4) != QByteArray("\0asm", 4))
            return false;
    }
    return true;
}

void InstallFlashRuntime(QWebEngineProfile *profile)
{
    if (profile->urlSchemeHandler(kFlashScheme))
        return;
    profile->installUrlSchemeHandler(kFlashScheme, new FlashSchemeHandler(profile));
}

QString FlashRuntimeBaseFor(const QUrl &movie)
{
    if (movie.isLocalFile())
        return QUrl::fromLocalFile(FlashRuntimeDirectory() + u'/').toString(QUrl::FullyEncoded);
    return QStringLiteral("torvane-flash://runtime/");
}
