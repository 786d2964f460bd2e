#pragma once
// The Flash control: one movie, played by the Ruffle runtime inside a Qt WebEngine view
// that fills this widget. The movie loads from its own address, and the page that hosts
// it shares that address's origin, so the movie's relative requests go to its own server
// under the engine's ordinary web security.
#include <QColor>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include "core/SocketServers.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>

class QWebEngineProfile;
class QWebEngineView;
class FlashHostPage;
class FlashHostBridge;
class CFlashSockets;
class CCrossHostLoads;

// A call into the movie that failed: no movie, no such callback, no answer in time.
class CFlashCallException : public std::runtime_error {
public:
    explicit CFlashCallException(const std::string &what) : std::runtime_error(what) {}
};

class CShockwaveFlash : public QWidget {
    Q_OBJECT
public:
    // `profile` is the web profile the movie's requests use (cache, cookies); the engine's
    // default profile when none is given.
    explicit CShockwaveFlash(QWidget *parent = nullptr, QWebEngineProfile *profile = nullptr);
    ~CShockwaveFlash() override;

    // Starts playing the movie at `url` (http, https, or one of our own compiled-in movies,
    // BuiltInMovieUrl; never a local file) in layer 0. An empty address unloads the movie. Other layers are not supported
    // and are ignored. Properties set before the event loop next runs apply to this load.
    void LoadMovie(int layer, const QString &url);

    // Whether the movie may play sound (the default); read at the next load. A movie that
    // never plays any (the login dialog's support movie) spares the engine its audio process.
    void SetSound(bool sound) { m_sound = sound; }
    // Silences the page in the engine, whatever the movie does with its own sound: what
    // reaches the desktop's sound server is off at once, also for a movie that ignores the
    // calls that ask it to be quiet. Held across loads.
    void SetMuted(bool muted);
    bool IsMuted() const;

    // The game servers the movie may open TCP sockets to (a Flash Socket or XMLSocket to
    // exactly such a host and port); none by default. Read at the next load.
    void SetSocketServers(const std::vector<SocketServer> &servers);
    // Whether the movie may load from other hosts that allow it by their crossdomain.xml,
    // as the desktop player did, where the engine's own rules refuse; off by default. Read
    // at the next load.
    void SetCrossHostLoads(bool on) { m_crossHost = on; }
    // Whether the movie may take the screen (stage.displayState), for a click or a key as
    // the desktop player allowed it; off by default. Read at the next load. The control
    // only asks: FullScreenRequested says when its window should follow.
    void SetFullScreenAllowed(bool on) { m_fullScreenAllowed = on; }
    // Takes the movie out of full screen (it is told, as when the player pressed Esc).
    void ExitFullScreen();

    // Ends the movie as leaving its page did: the runtime writes what the movie kept in its
    // local shared objects without flush() to the page's storage. Waits at most `ms` for the
    // page to say so; whether it did (also when nothing played). Nothing plays afterwards.
    bool UnloadMovie(int ms = kUnloadTimeoutMs);
    static constexpr int kUnloadTimeoutMs = 5000;
    // Whether the movie's device fonts draw Chinese: the runtime then loads the system's CJK
    // face (tens of MB in the page's memory, DeviceFonts.h) before the movie starts. Off by
    // default, for movies that draw no text; read at the next load.
    void SetDeviceFonts(bool on) { m_deviceFonts = on; }

    // "Window", "Opaque", "Transparent", "Direct" or "GPU"; read at the next load.
    void SetWMode(const QString &mode) { m_wmode = mode; }
    QString GetWMode() const { return m_wmode; }
    // 0xRRGGBB, or -1 for the movie's own background colour.
    void SetBackgroundColor(int color);
    int GetBackgroundColor() const { return m_backgroundColor; }
    // "RRGGBB" in hexadecimal.
    void SetBGColor(const QString &color);
    QString GetBGColor() const;

    // Only "$AllowScriptAccess" means anything to the runtime: "never" denies the movie
    // ExternalInterface and fscommand, any other value allows them (the default, as the
    // host page shares the movie's origin). Like the player with ActionScript 3 movies,
    // other names are ignored.
    void SetVariable(const QString &name, const QString &value);
    // "$version": the runtime's own version in the player's form, e.g. "WIN 32,0,0,0";
    // empty when the runtime's files are missing or not loadable.
    // Any other name throws CFlashCallException.
    QString GetVariable(const QString &name);

    // Calls the movie's callback named by the request document and returns the answer as
    // a result document (<string>…</string>, <undefined/>, <number>…</number>, ...).
    // Synchronous: user input to the application waits meanwhile. Throws
    // CFlashCallException when no movie plays, the callback does not exist or no answer
    // comes within the bound.
    QString CallFunction(const QString &request);

    // Calls the movie's callback like CallFunction but does not wait: for calls whose
    // answer nobody reads. Throws CFlashCallException only when no movie plays or the
    // request is not a call; a missing callback is logged when the movie says so.
    // (Waiting in a nested loop also holds back the engine's own work until it ends.)
    void PostCall(const QString &request);

    // The bound on waiting for an answer to CallFunction.
    static constexpr int kCallTimeoutMs = 15000;

signals:
    // Both events arrive from the event loop, in the order the movie sent them; a handler
    // may call CallFunction.
    // fscommand(command, args) from the movie, unchanged.
    void FSCommand(const QString &command, const QString &args);
    // ExternalInterface.call from the movie, as an invoke document; the movie gets undefined.
    void FlashCall(const QString &request);
    // The movie went into full screen (`on`) or left it: the window should fill the screen
    // with the control, or be as it was.
    void FullScreenRequested(bool on);
    // The movie's page is in full screen, or no longer: the movie has been told.
    void FullScreenChanged(bool on);
    // The runtime gave up on the movie (it could not load or read it, or stopped): the
    // control shows nothing from then on. Once per load.
    void MovieFailed();
    // The movie asked for a Stage3D context that this machine cannot give it: the runtime
    // never answers such a request, so the movie waits for ever. `why`, for the log. Once
    // per load.
    void Stage3dUnavailable(const QString &why);

private:
    friend class FlashHostBridge;
    enum class State { Empty, Loading, Playing };

    QVariantMap Settings() const;
    void OnMovieStarted(bool ok);
    void OnAnswer(int id, bool found, const QString &document);
    // Checks and sends a call to the page; its id.
    int SendCall(const QString &request);
    void Stop();
    QColor EffectiveBackground() const;

    QWebEngineView *m_view = nullptr;
    FlashHostPage *m_page = nullptr;
    FlashHostBridge *m_bridge = nullptr;
    CFlashSockets *m_sockets = nullptr;
    CCrossHostLoads *m_loads = nullptr;
    bool m_crossHost = false;
    bool m_fullScreenAllowed = false;
    bool m_deviceFonts = false;
    QUrl m_movie;
    State m_state = State::Empty;
    QString m_wmode = QStringLiteral("Window");
    int m_backgroundColor = -1;
    QString m_bgcolor;
    bool m_allowScriptAccess = true;
    bool m_sound = true;
    int m_loadId = 0;
    int m_lastCallId = 0;
    struct Answer {
        bool found = false;
        QString document;
    };
    std::map<int, Answer> m_answers;
    std::set<int> m_posted;
};
