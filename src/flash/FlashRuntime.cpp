#include "flash/FlashRuntime.h"

#include "flash/CrossHostLoads.h"
#include "flash/DeviceFonts.h"
#include "web/EngineSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

Q_DECLARE_LOGGING_CATEGORY(lcFlash)

namespace {

void RegisterFlashScheme()
{
    QWebEngineUrlScheme scheme(kFlashScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so https pages may load it; CORS-enabled, so pages of any origin may read the
    // WebAssembly files. Not local: http pages must be able to reach it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    ApplyEngineSettings();
}
Q_CONSTRUCTOR_FUNCTION(RegisterFlashScheme)

// A name in the runtime's or the movies' folder: plain file names only, so nothing outside
// them can be named.
bool IsPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    return plain.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

class FlashSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        const QString path = url.path();
        const QString name = path.mid(1);
        if (job->requestMethod() != "GET" || !path.startsWith(u'/') || !IsPlainName(name) || url.hasQuery()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QIODevice *device = nullptr;
        if (url.host() == QLatin1String("runtime")) {
            device = OpenFlashRuntimeFile(name, job);
        } else if (url.host() == QLatin1String("movies")) {
            auto *movie = new QFile(QStringLiteral(":/movies/") + name, job);
            if (movie->open(QIODevice::ReadOnly))
                device = movie;
        } else if (url.host() == QLatin1String("loads")) {
            device = TakeCrossHostBody(name, job);
        } else if (url.host() == QLatin1String("fonts")) {
            device = OpenDeviceFont(name, job);
        }
        if (!device) {
            // The launcher carries one build of the runtime: one that asks for another file
            // cannot start.
            if (url.host() == QLatin1String("runtime"))
                qCWarning(lcFlash) << "the runtime asked for a file the launcher does not carry:" << name;
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray type = "application/octet-stream";
        if (name.endsWith(QLatin1String(".js")))
            type = "text/javascript";
        else if (name.endsWith(QLatin1String(".wasm")))
            type = "application/wasm";
        else if (name.endsWith(QLatin1String(".swf")))
            type = "application/x-shockwave-flash";
        else if (name.endsWith(QLatin1String(".otf")))
            type = "font/otf";
        job->reply(type, device);
    }
};

}  // namespace

QString FlashRuntimeSource()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/ruffle");
    if (QFileInfo(beside).isDir())
        return beside;
    // Linked in from a static library: tell the linker the resource is used, once.
    static const bool registered = [] {
        Q_INIT_RESOURCE(flash_runtime);
        return true;
    }();
    Q_UNUSED(registered);
    return QStringLiteral(":/ruffle");
}

QIODevice *OpenFlashRuntimeFile(const QString &name, QObject *parent)
{
    if (!IsPlainName(name))
        return nullptr;
    auto *file = new QFile(FlashRuntimeSource() + u'/' + name, parent);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

bool IsFlashRuntimeUsable()
{
    const QString source = FlashRuntimeSource();
    QFile script(source + QStringLiteral("/ruffle.js"));
    if (!script.open(QIODevice::ReadOnly) || script.size() == 0)
        return false;
    // Every WebAssembly module the runtime may load must at least be one.
    const QStringList modules = QDir(source).entryList({QStringLiteral("*.wasm")}, QDir::Files);
    if (modules.isEmpty())
        return false;
    for (const QString &name : modules) {
        QFile module(source + u'/' + name);
        if (!module.open(QIODevice::ReadOnly) || module.read(4) != QByteArray("\0asm", 4))
            return false;
    }
    return true;
}

QUrl BuiltInMovieUrl(const QString &name)
{
    return QUrl(QLatin1String(kFlashScheme) + QStringLiteral("://movies/") + name);
}

void InstallFlashRuntime(QWebEngineProfile *profile)
{
    if (profile->urlSchemeHandler(kFlashScheme))
        return;
    profile->installUrlSchemeHandler(kFlashScheme, new FlashSchemeHandler(profile));
}

QString FlashRuntimeBase() { return QStringLiteral("torvane-flash://runtime/"); }
