// The demo update server: serves the demo channel's version file and its web content
// on loopback only.
//
//   torvane-demo-server [--port N] [--game-port N] [--asset-port N] [--launcher PATH] [--update PATH]
//                       [--content DIR] [--movies DIR] [--stale] [--stage3d]
//
// It also serves the movies the build compiled (--movies): the support movie at
// /support/GetUserInfo.swf and the demo game at /game/DemoGame.swf.
//
// The version file names the digest of the launcher at PATH, so no update is due;
// --stale publishes the build at --update (by default torvane-next beside this server: the
// same launcher under another label) as the current one, with its digest as "exever" and
// "/downloads/torvane" as its address, served at a player's pace so the progress shows.
// --stage3d has the version file say the game draws with Stage3D ("stage3d=1"), to try how
// the launcher draws such a game on this machine.
//
// The demo game plays online against two more servers here, as a real game's did: a game
// server on --game-port (by default the port after --port), which the version file names in
// "sockets", and an asset host on --asset-port (the one after that), which the game reaches
// as "localhost", another origin than its own: it lets the game's host in by its
// crossdomain.xml and sends no CORS headers. The login page hands both addresses to the game.
// A port of 0 takes any free port; the "serving" line on stderr names the ports taken.
#include "core/Md5.h"
#include "core/Tables.h"

#include <httplib.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QSocketNotifier>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTime>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

std::string ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

QString Clock() { return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); }

// What a player sends, fit to show: no control characters, at most `chars` characters.
QString Tidy(const QByteArray &bytes, int chars)
{
    QString text = QString::fromUtf8(bytes);
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text.trimmed().left(chars);
}

// The demo realm: a chat in UTF-8 lines. A player says "HELLO <name>" and then "SAY <text>";
// the server answers every line with its clock, passes what is said on to the other players,
// and sends everyone a tick every few seconds so that the game shows the exchange is live.
class DemoRealm : public QObject {
public:
    static constexpr int kMaxPlayers = 16;
    static constexpr int kMaxLineBytes = 512;
    // A player who stops reading is dropped, not buffered for without end.
    static constexpr qint64 kMaxUnsent = 64 * 1024;
    static constexpr int kTickMs = 5000;

    DemoRealm()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &DemoRealm::Accept);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            ++m_ticks;
            const QString tick = QStringLiteral("tick %1, %2").arg(m_ticks).arg(Online());
            for (auto it = m_players.begin(); it != m_players.end();)
                Send((it++)->first, tick);
        });
        m_tick.start(kTickMs);
    }

    bool Listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    quint16 Port() const { return m_server.serverPort(); }

private:
    struct Player {
        QString peer;  // host:port, for the log
        QString name;  // once it said HELLO
        QByteArray pending;  // a line not yet complete
    };

    QString Online() const
    {
        return m_players.size() == 1 ? QStringLiteral("1 player online")
                                     : QStringLiteral("%1 players online").arg(m_players.size());
    }

    void Log(const QString &peer, const QString &what)
    {
        std::fprintf(stderr, "demo-server: game %s %s\n", qPrintable(peer), qPrintable(what));
    }

    void Accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            const QString peer = socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
            if (int(m_players.size()) >= kMaxPlayers) {
                Log(peer, QStringLiteral("refused: %1 already").arg(Online()));
                Close(socket, QStringLiteral("[%1] server: the realm is full").arg(Clock()));
                continue;
            }
            m_players[socket].peer = peer;
            socket->setReadBufferSize(4 * kMaxLineBytes);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { End(socket, "closed by the player"); });
            Log(peer, QStringLiteral("connected (%1)").arg(Online()));
            Send(socket, QStringLiteral("welcome to the Fandor demo realm; say HELLO <name>"));
        }
    }

    void Read(QTcpSocket *socket)
    {
        auto it = m_players.find(socket);
        if (it == m_players.end())
            return;
        it->second.pending += socket->readAll();
        for (;;) {
            QByteArray &pending = it->second.pending;
            const qsizetype end = pending.indexOf('\n');
            if (end < 0 ? pending.size() > kMaxLineBytes : end > kMaxLineBytes) {
                End(socket, "sent a line too long",
                    QStringLiteral("lines are at most %1 bytes; goodbye").arg(kMaxLineBytes));
                return;
            }
            if (end < 0)
                return;
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            Handle(socket, it->second, line);
            // Handling may have ended the player.
            it = m_players.find(socket);
            if (it == m_players.end())
                return;
        }
    }

    void Handle(QTcpSocket *socket, Player &player, const QByteArray &line)
    {
        const QString text = Tidy(line, 200);
        if (text.isEmpty())
            return;
        Log(player.peer, text.left(80));
        const QString word = text.section(u' ', 0, 0).toUpper();
        const QString rest = text.mid(word.size()).trimmed();
        // Sending may end the player: the others hear first, the player last.
        if (word == QStringLiteral("HELLO")) {
            const bool first = player.name.isEmpty();
            player.name = rest.isEmpty() ? QStringLiteral("player") : rest.left(24);
            if (first)
                Tell(socket, QStringLiteral("[%1] server: %2 joined").arg(Clock(), player.name));
            Send(socket, QStringLiteral("hello, %1! %2").arg(player.name, Online()));
        } else if (word == QStringLiteral("SAY")) {
            if (player.name.isEmpty()) {
                Send(socket, QStringLiteral("say HELLO <name> first"));
                return;
            }
            Tell(socket, QStringLiteral("[%1] %2: %3").arg(Clock(), player.name, rest));
            Send(socket, QStringLiteral("you said \"%1\"").arg(rest));
        } else if (word == QStringLiteral("BYE")) {
            End(socket, "said goodbye", QStringLiteral("goodbye, %1").arg(player.name));
        } else {
            Send(socket,
                 QStringLiteral("unknown command \"%1\"; say HELLO <name>, SAY <text> or BYE").arg(word.left(24)));
        }
    }

    // A line from the server, with its clock.
    void Send(QTcpSocket *socket, const QString &text)
    {
        SendLine(socket, QStringLiteral("[%1] server: %2").arg(Clock(), text));
    }

    void SendLine(QTcpSocket *socket, const QString &line)
    {
        socket->write((line + u'\n').toUtf8());
        if (socket->bytesToWrite() > kMaxUnsent)
            End(socket, "stopped reading");
    }

    // Every other player who said HELLO.
    void Tell(QTcpSocket *from, const QString &line)
    {
        for (auto it = m_players.begin(); it != m_players.end();) {
            const auto &[socket, player] = *it++;
            if (socket != from && !player.name.isEmpty())
                SendLine(socket, line);
        }
    }

    void End(QTcpSocket *socket, const char *why, const QString &farewell = QString())
    {
        const auto it = m_players.find(socket);
        if (it == m_players.end())
            return;
        const QString peer = it->second.peer;
        m_players.erase(it);
        Log(peer, QStringLiteral("ended: %1 (%2)").arg(QLatin1String(why), Online()));
        socket->disconnect(this);
        Close(socket, farewell.isEmpty() ? QString() : QStringLiteral("[%1] server: %2").arg(Clock(), farewell));
    }

    // Says `last` (when given), then closes; a player that never takes it is cut off.
    static void Close(QTcpSocket *socket, const QString &last)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (!last.isEmpty() && socket->bytesToWrite() <= kMaxUnsent)
            socket->write((last + u'\n').toUtf8());
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            return;
        }
        QTimer::singleShot(5000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }

    QTcpServer m_server;
    QTimer m_tick;
    int m_ticks = 0;
    std::map<QTcpSocket *, Player> m_players;
};

// The asset host's picture, drawn for each request with the moment and the host that drew it,
// so the game shows what it fetched now and not a copy kept somewhere.
QByteArray DrawRealmPicture(const QString &host)
{
    QImage image(360, 240, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor(0x1B3A5C));
    sky.setColorAt(1, QColor(0xE8A060));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFFE2A0));
    p.drawEllipse(QPointF(262, 128), 30, 30);
    p.setBrush(QColor(0x4D5E78));
    p.drawPolygon(QPolygonF{{0, 170}, {56, 112}, {104, 150}, {168, 86}, {236, 156}, {300, 118}, {360, 160},
                            {360, 240}, {0, 240}});
    p.setBrush(QColor(0x2C4A38));
    p.drawPolygon(QPolygonF{{0, 196}, {90, 172}, {200, 188}, {290, 170}, {360, 182}, {360, 240}, {0, 240}});
    // A keep with two towers on the near hill.
    p.setBrush(QColor(0x1A2130));
    p.drawRect(QRectF(64, 140, 24, 52));
    p.drawRect(QRectF(136, 140, 24, 52));
    p.drawRect(QRectF(84, 156, 56, 36));
    for (qreal x : {64.0, 72.0, 80.0, 136.0, 144.0, 152.0})
        p.drawRect(QRectF(x, 134, 5, 7));
    p.setBrush(QColor(0xFFC860));
    p.drawRect(QRectF(108, 166, 8, 12));
    p.fillRect(QRect(0, 200, 360, 40), QColor(0, 0, 0, 150));
    p.setPen(QColor(0xFFE2A0));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(10, 202, 340, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Fandor demo realm"));
    font.setBold(false);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(QColor(0xE8EEF4));
    p.drawText(QRect(10, 220, 340, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("drawn by %1 at %2").arg(host, Clock()));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

int g_signalPipe[2] = {-1, -1};

bool ParsePort(const QString &text, int &port)
{
    bool ok = false;
    port = text.toInt(&ok);
    return ok && port >= 0 && port <= 65535;
}

// Binds `server` to loopback `port` (any free port for 0); the port bound, or -1.
int Bind(httplib::Server &server, int port)
{
    if (port == 0)
        return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    // The picture is drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int port = 18741;
    int gamePort = -1;
    int assetPort = -1;
    QString launcher = QCoreApplication::applicationDirPath() + "/torvane";
    QString update = QCoreApplication::applicationDirPath() + "/torvane-next";
    QString content = QStringLiteral(TORVANE_DEMO_CONTENT);
    QString movies = QStringLiteral(TORVANE_DEMO_MOVIES);
    // Installed, the demo's content and movies sit in the installation's data folder.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/torvane/demo");
    if (!QFileInfo::exists(content) && QFileInfo::exists(installed)) {
        content = installed;
        movies = installed + QStringLiteral("/movies");
    }
    bool stale = false;
    bool stage3d = false;
    bool usage = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size() && !usage; ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--port" && hasValue)
            usage = !ParsePort(args[++i], port);
        else if (a == "--game-port" && hasValue)
            usage = !ParsePort(args[++i], gamePort);
        else if (a == "--asset-port" && hasValue)
            usage = !ParsePort(args[++i], assetPort);
        else if (a == "--launcher" && hasValue)
            launcher = args[++i];
        else if (a == "--update" && hasValue)
            update = args[++i];
        else if (a == "--content" && hasValue)
            content = args[++i];
        else if (a == "--movies" && hasValue)
            movies = args[++i];
        else if (a == "--stale")
            stale = true;
        else if (a == "--stage3d")
            stage3d = true;
        else
            usage = true;
    }
    if (usage) {
        std::cerr << "usage: torvane-demo-server [--port N] [--game-port N] [--asset-port N] [--launcher PATH] "
                     "[--update PATH] [--content DIR] [--movies DIR] [--stale] [--stage3d]\n";
        return 2;
    }
    if (gamePort < 0)
        gamePort = port == 0 ? 0 : port + 1;
    if (assetPort < 0)
        assetPort = port == 0 ? 0 : port + 2;

    httplib::Server server;
    httplib::Server assets;
    DemoRealm realm;
    const int asked = port;
    port = Bind(server, port);
    if (port <= 0) {
        std::cerr << "torvane-demo-server: cannot listen on 127.0.0.1:" << asked << "\n";
        return 1;
    }
    if (!realm.Listen(quint16(gamePort))) {
        std::cerr << "torvane-demo-server: cannot listen for the game on 127.0.0.1:" << gamePort << "\n";
        return 1;
    }
    gamePort = realm.Port();
    // A game host's assets were few and small: a few workers and short requests will do.
    assets.new_task_queue = [] { return new httplib::ThreadPool(4); };
    assets.set_keep_alive_max_count(8);
    assets.set_read_timeout(5, 0);
    assets.set_payload_max_length(4096);
    assetPort = Bind(assets, assetPort);
    if (assetPort <= 0) {
        std::cerr << "torvane-demo-server: cannot listen for the assets on 127.0.0.1\n";
        return 1;
    }

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // Another name for the same machine: another origin for the game's page.
    const std::string assetBase = "http://localhost:" + std::to_string(assetPort);
    const std::string gameServer = "127.0.0.1:" + std::to_string(gamePort);
    const std::string versionPath = "/updates/vandor/" + GetAgentCode().toStdString() + "/version.txt";

    server.Get(versionPath, [&](const httplib::Request &, httplib::Response &res) {
        std::string digest;
        try {
            digest = CMD5Checksum::HashFile(stale ? update : launcher).toStdString();
        } catch (const CFileException &) {
        }
        std::string text = ReadFile(content + "/version.txt.in");
        ReplaceAll(text, "@EXEVER@", digest);
        ReplaceAll(text, "@BASE@", base);
        ReplaceAll(text, "@GAMEPORT@", std::to_string(gamePort));
        if (stage3d)
            text += "stage3d=1\n";
        res.set_header("Cache-Control", "no-store");
        res.set_content(text, "text/plain; charset=utf-8");
    });
    // What the login page hands to the game besides its address.
    server.Get("/login/realm.js", [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content("window.demoRealm = {server: \"" + gameServer + "\", assets: \"" + assetBase + "\"};\n",
                        "text/javascript; charset=utf-8");
    });
    for (const auto &[path, file] : {std::pair{"/support/GetUserInfo.swf", "GetUserInfo.swf"},
                                     std::pair{"/game/DemoGame.swf", "DemoGame.swf"}}) {
        server.Get(path, [&movies, file = QString::fromLatin1(file)](const httplib::Request &, httplib::Response &res) {
            const std::string movie = ReadFile(movies + u'/' + file);
            if (movie.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(movie, "application/x-shockwave-flash");
        });
    }
    // The published build, about half a megabyte a second (a player's line, 4 Mbit/s): the
    // update window stays long enough to be seen.
    server.Get("/downloads/torvane", [&update](const httplib::Request &, httplib::Response &res) {
        auto body = std::make_shared<std::string>(ReadFile(update));
        if (body->empty()) {
            res.status = 404;
            return;
        }
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const size_t n = std::min<size_t>(length, 16 * 1024);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                     sink.write(body->data() + offset, n);
                                     return true;
                                 });
    });
    // The demo game reports what happens to it; the demo has nothing to do with it.
    server.Get(R"(/game/(started|received))", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    server.set_mount_point("/", (content + "/www").toStdString());
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "demo-server: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    assets.Get("/crossdomain.xml", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(
            "<?xml version=\"1.0\"?>\n"
            "<cross-domain-policy>\n"
            "  <site-control permitted-cross-domain-policies=\"master-only\"/>\n"
            "  <allow-access-from domain=\"127.0.0.1\"/>\n"
            "</cross-domain-policy>\n",
            "text/x-cross-domain-policy");
    });
    std::mutex drawing;
    assets.Get("/pictures/realm.png", [&](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(drawing);
        const QByteArray png = DrawRealmPicture(QStringLiteral("localhost:%1").arg(assetPort));
        res.set_header("Cache-Control", "no-store");
        res.set_content(png.toStdString(), "image/png");
    });
    assets.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "demo-server: assets %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    // A signal only wakes the event loop, which stops the servers.
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        std::perror("torvane-demo-server: pipe");
        return 1;
    }
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, [&] {
        server.stop();
        assets.stop();
        QCoreApplication::quit();
    });
    for (int signal : {SIGTERM, SIGINT})
        std::signal(signal, [](int) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
        });

    std::fprintf(stderr, "demo-server: serving %s on %s, the game server on %s, the assets on %s\n",
                 qPrintable(content), base.c_str(), gameServer.c_str(), assetBase.c_str());
    std::thread web([&server] { server.listen_after_bind(); });
    std::thread assetWeb([&assets] { assets.listen_after_bind(); });
    const int code = app.exec();
    server.stop();
    assets.stop();
    web.join();
    assetWeb.join();
    return code;
}
