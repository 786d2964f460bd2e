#include "flash/ShockwaveFlash.h"

#include "flash/CrossHostLoads.h"
#include "flash/DeviceFonts.h"
#include "flash/ExternalCall.h"
#include "flash/FlashRuntime.h"
#include "flash/FlashSockets.h"
#include "flash/PostLink.h"
#include "web/EngineSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcFlash, "torvane.flash", QtWarningMsg)
// The runtime's own warnings and errors: what a game misses, for the operator.
Q_LOGGING_CATEGORY(lcRuntime, "torvane.flash.runtime", QtWarningMsg)

namespace {

// The Flash Player version the runtime is told to be, and so reports to movies as
// Capabilities.version; Ruffle's web player always names the platform "WIN".
constexpr int kPlayerVersion = 32;
const QString kPlatformWord = QStringLiteral("WIN");

// Web movies, and our own compiled-in ones. Never a local file: a page hosting one could
// read other local files.
QUrl MovieUrl(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String(kFlashScheme) && url.host() == QLatin1String("movies"))
        return url;
    return QUrl();
}

QString RandomNonce()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64());
}

QString ReadResource(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The page's scripts are written into it: a local page may not load them from the
// launcher's scheme, and a web page may not load them from disk. Only they, the runtime's
// files and the page's own workers may run: a movie's javascript: link never does.
QString HostPageHtml()
{
    QString page = ReadResource(QStringLiteral(":/flash/host.html"));
    page.replace(QStringLiteral("@NONCE@"), RandomNonce());
    page.replace(QStringLiteral("/*@QWEBCHANNEL@*/"), ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    page.replace(QStringLiteral("/*@HOST@*/"), ReadResource(QStringLiteral(":/flash/host.js")));
    page.replace(QStringLiteral("/*@SOCKETS@*/"), ReadResource(QStringLiteral(":/flash/sockets.js")));
    page.replace(QStringLiteral("/*@LOADS@*/"), ReadResource(QStringLiteral(":/flash/loads.js")));
    page.replace(QStringLiteral("/*@INPUT@*/"), ReadResource(QStringLiteral(":/flash/input.js")));
    page.replace(QStringLiteral("/*@LINKS@*/"), ReadResource(QStringLiteral(":/flash/links.js")));
    page.replace(QStringLiteral("@RUNTIME@"), FlashRuntimeBase());
    return page;
}

}  // namespace

// The page hosting the movie. It stays on its movie: the movie's own navigations open in
// the user's browser instead, as the player's did.
class FlashHostPage : public QWebEnginePage {
    Q_OBJECT
public:
    FlashHostPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
    {
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [](QWebEngineNewWindowRequest &request) { OpenOutside(request.requestedUrl()); });
    }

    void ExpectHostPage()
    {
        m_expectingHostPage = true;
        m_repeats.clear();
        m_refusedStage3d = false;
    }

signals:
    // The movie asked for a Stage3D context, which the runtime cannot give on `renderer`
    // (its drawing path, as it named it). Once per load.
    void Stage3dRefused(const QString &renderer);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        Q_UNUSED(type);
        if (!isMainFrame)
            return true;
        if (m_expectingHostPage && (url.scheme() == QLatin1String("data") || url.isEmpty() ||
                                    url == QUrl(QStringLiteral("about:blank")))) {
            m_expectingHostPage = false;
            return true;
        }
        OpenOutside(url);
        return false;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        // The runtime names its drawing path once, when it starts.
        static const QRegularExpression used(QStringLiteral("Used renderer: ([\\w-]+)"));
        if (const auto match = used.match(message); match.hasMatch())
            m_renderer = match.captured(1);
        // Without a renderer that has it, the runtime's answer to a Stage3D request is this
        // error, every frame, and nothing for the movie.
        if (!m_refusedStage3d && message.contains(QLatin1String("Failed to create Context3d"))) {
            m_refusedStage3d = true;
            emit Stage3dRefused(m_renderer);
        }
        // What the runtime repeats every frame is logged a few times, not 60 a second.
        int &seen = m_repeats[message.left(200)];
        if (seen >= kRepeatsLogged)
            return;
        ++seen;
        if (level == InfoMessageLevel)
            qCDebug(lcFlash) << source << line << message;
        else
            qCWarning(lcRuntime).noquote() << message;
        if (seen == kRepeatsLogged) {
            if (level == InfoMessageLevel)
                qCDebug(lcFlash) << "(the runtime repeats this; it is no longer logged)";
            else
                qCWarning(lcRuntime) << "(the runtime repeats this; it is no longer logged)";
        }
    }

private:
    static void OpenOutside(const QUrl &url)
    {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    }

    static constexpr int kRepeatsLogged = 3;
    bool m_expectingHostPage = false;
    QHash<QString, int> m_repeats;
    QString m_renderer;
    bool m_refusedStage3d = false;
};

// What the host page's script sees of the control (the object "flashHost" on its channel).
class FlashHostBridge : public QObject {
    Q_OBJECT
public:
    explicit FlashHostBridge(CShockwaveFlash *control) : QObject(control), m_control(control) {}

    // Each page names the load it belongs to: messages of a page being replaced are dropped.
    Q_INVOKABLE QVariantMap settings() const { return m_control->Settings(); }
    Q_INVOKABLE void movieStarted(int load, bool ok, const QString &error)
    {
        if (load != m_control->m_loadId)
            return;
        if (!ok)
            qCWarning(lcFlash) << "the movie did not start:" << error;
        m_control->OnMovieStarted(ok);
    }
    // The events leave the channel's message handling before they are delivered: a handler
    // that calls back into the movie needs the channel free to receive the answer.
    Q_INVOKABLE void flashCall(int load, const QString &request)
    {
        Deliver(load, [control = m_control, request] { emit control->FlashCall(request); });
    }
    Q_INVOKABLE void fsCommand(int load, const QString &command, const QString &args)
    {
        Deliver(load, [control = m_control, command, args] { emit control->FSCommand(command, args); });
    }
    // Queued behind the events the page sent before it: a call the movie makes inside the
    // callback reaches the host before the caller sees the answer, however the engine batches
    // the page's messages.
    Q_INVOKABLE void answer(int id, bool found, const QString &document)
    {
        Deliver(m_control->m_loadId,
                [control = m_control, id, found, document] { control->OnAnswer(id, found, document); });
    }

    // A link the movie opened with POST data: to the browser, fields and all.
    Q_INVOKABLE void openPost(int load, const QString &action, const QVariantList &fields)
    {
        if (load != m_control->m_loadId)
            return;
        PostFields pairs;
        for (const QVariant &field : fields) {
            const QVariantList pair = field.toList();
            if (pair.size() == 2)
                pairs.emplace_back(pair[0].toString(), pair[1].toString());
        }
        OpenPostInBrowser(QUrl(action, QUrl::TolerantMode), pairs);
    }
    Q_INVOKABLE void linkRefused(int load, const QString &what)
    {
        if (load == m_control->m_loadId)
            qCWarning(lcFlash) << "the movie's link was not followed:" << what;
    }
    // One of the runtime's own panels would have shown (its failure screen, a message, a
    // dialog); the page hides them all. Its failure screen means the movie is gone.
    Q_INVOKABLE void runtimePanel(int load, const QString &kind, const QString &text)
    {
        if (load != m_control->m_loadId)
            return;
        qCWarning(lcRuntime).noquote() << "the runtime's" << kind << "panel was kept from the player:" << text.simplified();
        if (kind == QLatin1String("panic"))
            Deliver(load, [control = m_control] {
                control->m_state = CShockwaveFlash::State::Empty;
                emit control->MovieFailed();
            });
    }

    Q_INVOKABLE void fullScreenChanged(int load, bool on)
    {
        Deliver(load, [control = m_control, on] { emit control->FullScreenChanged(on); });
    }
    // The page let go of the movie (UnloadMovie).
    Q_INVOKABLE void unloaded(int load)
    {
        if (load == m_control->m_loadId)
            emit movieUnloaded();
    }

signals:
    // To the page: let go of the movie, then say unloaded(load).
    void unload();
    void movieUnloaded();
    // To the page: call callback `name` with tagged JSON arguments; answer with answer(id, ...).
    void invoke(int id, const QString &name, const QString &arguments);
    void backgroundChanged(const QString &color);
    // To waiting calls: an answer arrived, or none will.
    void answered(int id);
    void abandoned();

private:
    template <typename Emit>
    void Deliver(int load, Emit emitEvent)
    {
        if (load != m_control->m_loadId)
            return;
        QMetaObject::invokeMethod(
            m_control,
            [control = QPointer<CShockwaveFlash>(m_control), load, emitEvent] {
                if (control && load == control->m_loadId)
                    emitEvent();
            },
            Qt::QueuedConnection);
    }

    CShockwaveFlash *m_control;
};

CShockwaveFlash::CShockwaveFlash(QWidget *parent, QWebEngineProfile *profile) : QWidget(parent)
{
    if (!profile)
        profile = QWebEngineProfile::defaultProfile();
    InstallFlashRuntime(profile);

    m_view = new QWebEngineView(this);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_page = new FlashHostPage(profile, m_view);
    QWebEngineSettings *settings = m_page->settings();
    // The player started its sound without a click; so does the runtime here.
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    m_page->setBackgroundColor(EffectiveBackground());
    m_view->setPage(m_page);

    m_bridge = new FlashHostBridge(this);
    auto *channel = new QWebChannel(m_page);
    channel->registerObject(QStringLiteral("flashHost"), m_bridge);
    m_sockets = new CFlashSockets(this);
    channel->registerObject(QStringLiteral("flashSockets"), m_sockets);
    m_loads = new CCrossHostLoads(profile, this);
    channel->registerObject(QStringLiteral("flashLoads"), m_loads);
    m_page->setWebChannel(channel);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] { Stop(); });
    connect(m_page, &FlashHostPage::Stage3dRefused, this, [this](const QString &renderer) {
        const EngineSettings &engine = CurrentEngineSettings();
        const char *cause = engine.webGl ? "the engine gave the page no WebGL 2 (its GL driver is missing or blocked)"
                            : engine.stage3dAsked ? "OpenGL does not start on this display"
                                                  : "this machine has no GPU driver, and the game's version file does "
                                                    "not ask for Stage3D (stage3d=1)";
        const QString why = QStringLiteral("the runtime draws with its %1 renderer: %2")
                                .arg(renderer.isEmpty() ? QStringLiteral("current") : renderer, QLatin1String(cause));
        qCDebug(lcFlash).noquote() << "a Stage3D request was refused;" << why;
        emit Stage3dUnavailable(why);
    });
    // The engine only asks: the window makes itself full screen, or not.
    connect(m_page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        if (!m_fullScreenAllowed && request.toggleOn()) {
            request.reject();
            return;
        }
        request.accept();
        emit FullScreenRequested(request.toggleOn());
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
}

CShockwaveFlash::~CShockwaveFlash()
{
    // Calls still waiting must not read this object once it is gone.
    emit m_bridge->abandoned();
}

void CShockwaveFlash::SetMuted(bool muted)
{
    m_page->setAudioMuted(muted);
}

bool CShockwaveFlash::IsMuted() const
{
    return m_page->isAudioMuted();
}

void CShockwaveFlash::LoadMovie(int layer, const QString &url)
{
    if (layer != 0)
        return;
    Stop();
    m_movie = MovieUrl(url);
    if (m_movie.isEmpty() || !IsFlashRuntimeUsable()) {
        if (!url.isEmpty())
            qCWarning(lcFlash) << "cannot play" << url << (m_movie.isEmpty() ? "" : "(the Flash runtime is missing)");
        m_page->ExpectHostPage();
        m_page->setUrl(QUrl(QStringLiteral("about:blank")));
        return;
    }
    m_state = State::Loading;
    // The face is made while the page loads the runtime, not when the runtime asks for it.
    if (m_deviceFonts)
        PrepareCjkDeviceFont();
    m_loads->Reset(m_loadId, m_movie, m_crossHost);
    m_page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, m_fullScreenAllowed);
    m_page->setBackgroundColor(EffectiveBackground());
    m_page->ExpectHostPage();
    // The page takes the movie's address as its own: same origin, same base for relative
    // addresses, as when the player ran inside a page served with the movie.
    m_page->setHtml(HostPageHtml(), m_movie);
}

void CShockwaveFlash::SetBackgroundColor(int color)
{
    m_backgroundColor = color;
    m_page->setBackgroundColor(EffectiveBackground());
    emit m_bridge->backgroundChanged(Settings().value(QStringLiteral("backgroundColor")).toString());
}

void CShockwaveFlash::SetBGColor(const QString &color)
{
    m_bgcolor = color;
    m_page->setBackgroundColor(EffectiveBackground());
    emit m_bridge->backgroundChanged(Settings().value(QStringLiteral("backgroundColor")).toString());
}

QString CShockwaveFlash::GetBGColor() const
{
    const QColor c = EffectiveBackground();
    return m_backgroundColor < 0 && m_bgcolor.isEmpty() ? QString() : c.name().mid(1);
}

QColor CShockwaveFlash::EffectiveBackground() const
{
    if (m_backgroundColor >= 0)
        return QColor::fromRgb(QRgb(m_backgroundColor & 0xFFFFFF));
    const QColor fromText(u'#' + m_bgcolor);
    if (!m_bgcolor.isEmpty() && fromText.isValid())
        return fromText;
    return m_wmode.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0 ? QColor(Qt::transparent)
                                                                                     : QColor(Qt::white);
}

void CShockwaveFlash::SetVariable(const QString &name, const QString &value)
{
    if (name == QLatin1String("$AllowScriptAccess"))
        m_allowScriptAccess = value.compare(QLatin1String("never"), Qt::CaseInsensitive) != 0;
}

QString CShockwaveFlash::GetVariable(const QString &name)
{
    if (name == QLatin1String("$version")) {
        // No version without a runtime that can run: the caller then offers a new one.
        if (!IsFlashRuntimeUsable())
            return QString();
        return kPlatformWord + u' ' + QString::number(kPlayerVersion) + QStringLiteral(",0,0,0");
    }
    throw CFlashCallException("the movie has no variable " + name.toStdString());
}

void CShockwaveFlash::SetSocketServers(const std::vector<SocketServer> &servers) { m_sockets->SetServers(servers); }

QVariantMap CShockwaveFlash::Settings() const
{
    const bool ownBackground = m_backgroundColor < 0 && m_bgcolor.isEmpty();
    return {
        {QStringLiteral("load"), m_loadId},
        {QStringLiteral("movie"), m_movie.toString(QUrl::FullyEncoded)},
        {QStringLiteral("wmode"), m_wmode.toLower()},
        {QStringLiteral("backgroundColor"), ownBackground ? QString() : EffectiveBackground().name()},
        {QStringLiteral("allowScriptAccess"), m_allowScriptAccess},
        {QStringLiteral("playerVersion"), kPlayerVersion},
        {QStringLiteral("sound"), m_sound},
        {QStringLiteral("webGl"), CurrentEngineSettings().webGl},
        {QStringLiteral("socketProxy"), m_sockets->ProxyEntries()},
        {QStringLiteral("crossHost"), m_crossHost},
        {QStringLiteral("allowFullscreen"), m_fullScreenAllowed},
        {QStringLiteral("fonts"), m_deviceFonts ? DeviceFontSettings() : QVariantMap()},
    };
}

void CShockwaveFlash::OnMovieStarted(bool ok)
{
    if (m_state == State::Loading)
        m_state = ok ? State::Playing : State::Empty;
}

void CShockwaveFlash::OnAnswer(int id, bool found, const QString &document)
{
    if (m_posted.erase(id)) {
        if (!found)
            qCWarning(lcFlash) << "the movie could not take a call:" << document;
        return;
    }
    m_answers[id] = Answer{found, document};
    emit m_bridge->answered(id);
}

void CShockwaveFlash::ExitFullScreen() { m_page->triggerAction(QWebEnginePage::ExitFullScreen); }

bool CShockwaveFlash::UnloadMovie(int ms)
{
    if (m_state != State::Playing)
        return true;
    // The page gets no pagehide when it is destroyed rather than left, and the runtime writes
    // shared objects only then or when its player element goes.
    bool unloaded = false;
    bool abandoned = false;
    QObject waiting;
    connect(m_bridge, &FlashHostBridge::movieUnloaded, &waiting, [&] { unloaded = true; });
    connect(m_bridge, &FlashHostBridge::abandoned, &waiting, [&] { abandoned = true; });
    // Not an event loop: after a posted quit every new loop ends at once, and the quit is
    // the usual way out of the game. The timer wakes the wait at the bound.
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(ms);
    emit m_bridge->unload();
    while (!unloaded && !abandoned && bound.isActive())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    if (!unloaded)
        qCWarning(lcFlash) << "the page did not let go of the movie in time; what it kept unsaved may be lost";
    Stop();
    return unloaded;
}

void CShockwaveFlash::Stop()
{
    m_state = State::Empty;
    ++m_loadId;
    // A page replaced or gone ends its connections and its loads.
    m_sockets->Reset(m_loadId);
    m_loads->Reset(m_loadId, QUrl(), false);
    m_answers.clear();
    m_posted.clear();
    emit m_bridge->abandoned();
}

int CShockwaveFlash::SendCall(const QString &request)
{
    if (m_state != State::Playing)
        throw CFlashCallException("no movie is playing");
    const std::optional<InvokeRequest> call = ParseInvokeRequest(request);
    if (!call)
        throw CFlashCallException("not an external call: " + request.toStdString());
    const int id = ++m_lastCallId;
    // The answer comes through the event loop, never before the caller next runs it.
    emit m_bridge->invoke(id, call->name, QString::fromUtf8(QJsonDocument(call->arguments).toJson(QJsonDocument::Compact)));
    return id;
}

void CShockwaveFlash::PostCall(const QString &request) { m_posted.insert(SendCall(request)); }

QString CShockwaveFlash::CallFunction(const QString &request)
{
    const int id = SendCall(request);
    QPointer<CShockwaveFlash> alive(this);
    QEventLoop loop;
    bool gaveUp = false;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&] {
        gaveUp = true;
        loop.quit();
    });
    connect(m_bridge, &FlashHostBridge::answered, &loop, [&](int answered) {
        if (answered == id)
            loop.quit();
    });
    connect(m_bridge, &FlashHostBridge::abandoned, &loop, [&] {
        gaveUp = true;
        loop.quit();
    });
    timer.start(kCallTimeoutMs);
    // The answer needs the engine's events; the user's input waits, as it did while the
    // player ran the call.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!alive)
        throw CFlashCallException("the Flash control was destroyed during the call");
    const auto it = m_answers.find(id);
    if (it == m_answers.end())
        throw CFlashCallException(gaveUp && m_state == State::Playing ? "the movie did not answer in time"
                                                                       : "the movie stopped during the call");
    const Answer answer = it->second;
    m_answers.erase(it);
    if (!answer.found)
        throw CFlashCallException("the movie has no callback for " + request.toStdString());
    return answer.document;
}

#include "ShockwaveFlash.moc"
