// The movie's TCP sockets through the Flash control, with the real engine, the real runtime,
// the socket probe movie and real loopback game servers.
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "support/Movies.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Runs a probe movie in a Flash control and checks its sockets from both ends: the bytes and
// disconnects a loopback server records, and the events and data the movie reports back. A test
// first gets a port, because that number goes both into the control's list of servers and into the
// movie's query string, and then builds a Probe, which loads the movie from a web server shared by
// the suite. Servers and control share this thread's event loop, so checks that depend on traffic
// come after a WaitFor.
constexpr int kDeadlineMs = 60000;

// A game server on loopback, run by this thread's event loop. Each connection gets
// `onConnect`; what each one sends is kept, and whether it ended.
class GameServer {
public:
    struct Peer {
        // The socket belongs to the QTcpServer. A QPointer turns null when the socket is deleted,
        // while the record of what it received stays readable.
        QPointer<QTcpSocket> socket;
        QByteArray received;
        bool ended = false;
    };

    // Listens on a port the system picks, so Port() is valid once the constructor returns. A
    // constructor cannot use ASSERT_TRUE, which returns from the function, so a failed listen is
    // recorded and the test goes on.
    explicit GameServer(std::function<void(QTcpSocket *)> onConnect = {}) : m_onConnect(std::move(onConnect))
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The handlers below share ownership of the record. A socket can still report its
                // disconnect while m_server is being destroyed, and m_peers is gone by then
                // because members are destroyed in reverse order.
                auto peer = std::make_shared<Peer>();
                peer->socket = socket;
                m_peers.push_back(peer);
                // Connected before m_onConnect runs, so when a test adds its own readyRead
                // handler, the bytes have already been read and stored here.
                QObject::connect(socket, &QTcpSocket::readyRead, [peer] { peer->received += peer->socket->readAll(); });
                QObject::connect(socket, &QTcpSocket::disconnected, [peer] { peer->ended = true; });
                if (m_onConnect)
                    m_onConnect(socket);
            }
        });
    }

    quint16 Port() const { return m_server.serverPort(); }
    const std::vector<std::shared_ptr<Peer>> &Peers() const { return m_peers; }

private:
    QTcpServer m_server;
    std::function<void(QTcpSocket *)> m_onConnect;
    // In order of acceptance. Ended connections stay in the list, so its size counts every
    // connection accepted, which is how tests detect an unwanted second one.
    std::vector<std::shared_ptr<Peer>> m_peers;
};

// The probe movie in a control of its own, and what it reported.
class Probe {
public:
    Probe(const TestServer &web, const std::vector<SocketServer> &servers, const QString &query)
    {
        flash = std::make_unique<CShockwaveFlash>();
        flash->resize(100, 100);
        flash->show();
        QObject::connect(flash.get(), &CShockwaveFlash::FlashCall, [this](const QString &request) {
            const std::optional<InvokeRequest> call = ParseInvokeRequest(request);
            if (!call)
                return;
            QStringList args;
            // An argument arrives as a JSON array with its value in second place. An argument that
            // is not text becomes an empty string.
            for (const QJsonValue &arg : call->arguments)
                args << arg.toArray().at(1).toString();
            // "connect" with an empty second argument is kept as "connect:", the form the tests
            // compare with.
            if (call->name == QLatin1String("SocketEvent"))
                events << args.join(u':');
            else if (call->name == QLatin1String("Data"))
                data << args.value(0);
        });
        // The handler above and the server list are both in place before the movie loads, so its
        // first report is heard and its first connection finds the list.
        flash->SetSocketServers(servers);
        flash->LoadMovie(0, web.BaseUrl() + QStringLiteral("/movies/SocketProbe.swf?") + query);
    }

    // Also succeeds at once for an event that came before the call. The prefix goes into a regular
    // expression unescaped, so it must hold plain characters.
    bool WaitForEvent(const QString &prefix)
    {
        return WaitFor([&] { return !events.filter(QRegularExpression(u'^' + prefix)).isEmpty(); }, kDeadlineMs);
    }

    std::unique_ptr<CShockwaveFlash> flash;
    QStringList events;
    QStringList data;
};

class FlashSockets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = std::make_unique<TestServer>();
        web->Serve("/movies/SocketProbe.swf", ReadMovie("SocketProbe.swf"), 200, "application/x-shockwave-flash");
        web->Start();
    }
    static void TearDownTestSuite() { web.reset(); }

    static QString Query(quint16 port, const QString &mode, const QString &extra = QString())
    {
        return QStringLiteral("host=127.0.0.1&port=%1&mode=%2").arg(port).arg(mode) + extra;
    }
    // A list with one entry, matching the host that Query gives the movie.
    static std::vector<SocketServer> Named(quint16 port) { return {SocketServer{QStringLiteral("127.0.0.1"), port}}; }

    static inline std::unique_ptr<TestServer> web;
};

}  // namespace

TEST_F(FlashSockets, EveryByteValueAndAMebibyteComeBackIntactAndInOrder)
{
    QByteArray sent;
    for (int i = 0; i < 256; ++i)
        sent += char(i);
    QByteArray blob(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run. The size divides by 4, so 262144 numbers
    // fill the whole uninitialized block.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(blob.data()), blob.size() / 4);
    sent += blob;
    GameServer server([&](QTcpSocket *socket) { socket->write(sent); });
    Probe probe(*web, Named(server.Port()), Query(server.Port(), "echo"));

    // The expected size is 256 + 1048576 = 1048832 bytes. Waiting for at least that many lets
    // surplus bytes end the wait and fail the comparison.
    ASSERT_TRUE(WaitFor([&] { return !server.Peers().empty() && server.Peers()[0]->received.size() >= sent.size(); },
                        kDeadlineMs))
        << probe.events.join(u' ').toStdString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print a mebibyte of data.
    EXPECT_TRUE(server.Peers()[0]->received == sent);
    EXPECT_EQ(server.Peers().size(), 1u);
    EXPECT_EQ(probe.events, QStringList{"connect:"});
}

TEST_F(FlashSockets, WhatTheServerSendsBeforeItEndsArrivesThenTheMovieSeesClose)
{
    struct Ending {
        const char *name;
        bool reset;
    };
    for (const Ending ending : {Ending{"FIN", false}, Ending{"RST", true}}) {
        SCOPED_TRACE(ending.name);
        // It answers the movie's first words, then ends.
        GameServer server([&](QTcpSocket *socket) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reset = ending.reset] {
                socket->write("welcome, 玩家\n");
                socket->flush();
                if (reset) {
                    // Dropped with unread data: the kernel answers with a reset.
                    const linger hard{1, 0};
                    // A linger time of zero makes close() send a reset instead of a normal end. It
                    // must be set while the descriptor is still open.
                    setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
                socket->close();
            });
        });
        Probe probe(*web, Named(server.Port()), Query(server.Port(), "report", "&send=hi"));
        ASSERT_TRUE(probe.WaitForEvent("close")) << probe.events.join(u' ').toStdString();
        // A reset may discard data the receiver has not read yet, so the text is checked just for
        // the normal end.
        if (!ending.reset) {
            EXPECT_EQ(probe.data.join(QString()), QStringLiteral("welcome, 玩家\n"));
        }
        EXPECT_EQ(probe.events, (QStringList{"connect:", "close:"}));
    }
}

TEST_F(FlashSockets, AServerTheChannelDoesNotNameIsNeverReached)
{
    GameServer named;
    GameServer other;
    // Both servers share one address and differ by port, so the port has to count in the match.
    Probe probe(*web, Named(named.Port()), Query(other.Port(), "echo"));
    ASSERT_TRUE(probe.WaitForEvent("ioError")) << probe.events.join(u' ').toStdString();
    // Looks at the first event, so a connect reported ahead of the error fails the test.
    EXPECT_TRUE(probe.events.first().contains(QStringLiteral("2031"))) << probe.events.first().toStdString();
    EXPECT_TRUE(other.Peers().empty());
    EXPECT_TRUE(named.Peers().empty());
}

// Script on the movie's page can name no server beyond the launcher's list, whatever it asks.
TEST_F(FlashSockets, ThePageCannotNameAServerOfItsOwn)
{
    GameServer named;
    Probe probe(*web, Named(named.Port()), Query(named.Port(), "report"));
    ASSERT_TRUE(probe.WaitForEvent("connect"));
    // The movie may report its connection before this thread has accepted it. Waiting here fixes
    // the count at one before the script runs.
    ASSERT_TRUE(WaitFor([&] { return named.Peers().size() == 1; }));
    QWebEnginePage *page = probe.flash->findChild<QWebEngineView *>()->page();
    QString outcome;
    page->runJavaScript(QStringLiteral(R"(
        (async () => {
          const tries = ["torvane-socket:1", "torvane-socket:-1", "torvane-socket:x", "torvane-socket:0.5",
                         "torvane-socket:", "torvane-socket:99999999999"];
          const results = [];
          for (const address of tries) {
            results.push(await new Promise(done => {
              let socket;
              try { socket = new WebSocket(address); } catch (e) { return done(address + " refused"); }
              socket.addEventListener("open", () => done(address + " OPEN"));
              socket.addEventListener("close", e => done(address + " closed " + e.wasClean));
            }));
          }
          // Straight to the launcher, past the page's own check.
          const sockets = window.TorvaneHost.objects.flashSockets;
          for (const [id, server] of [[424242, 7], [424243, NaN], [424244, null], [424245, 0.5], [424246, "0"]]) {
            results.push(await new Promise(done => {
              sockets.closed.connect((closed, clean) => { if (closed === id) done("direct closed " + clean); });
              sockets.opened.connect(opened => { if (opened === id) done("direct OPEN " + server); });
              sockets.open(window.TorvaneHost.load, id, server);
            }));
          }
          document.title = results.join("; ");
        })();
        0)"));
    // The title is set once, after all eleven attempts have settled. One that gets no answer
    // leaves it unset and the wait times out.
    ASSERT_TRUE(WaitFor([&] { return page->title().contains(QStringLiteral("direct")); }, kDeadlineMs))
        << page->title().toStdString();
    EXPECT_FALSE(page->title().contains(QStringLiteral("OPEN"))) << page->title().toStdString();
    // Still just the movie's own connection, so no attempt reached the listed server either.
    EXPECT_EQ(named.Peers().size(), 1u) << page->title().toStdString();
}

TEST_F(FlashSockets, ARefusedServerReachesTheMovieAsCloseNotAHang)
{
    RefusingPort refusing;
    Probe probe(*web, Named(quint16(refusing.Port())), Query(quint16(refusing.Port()), "echo"));
    // The runtime announces the connection before it exists; the refusal ends it.
    ASSERT_TRUE(probe.WaitForEvent("close")) << probe.events.join(u' ').toStdString();
    EXPECT_EQ(probe.events, (QStringList{"connect:", "close:"}));
}

TEST_F(FlashSockets, XmlSocketSplitsMessagesOfOneSegmentAndSendsItsOwn)
{
    // The explicit length keeps the zero bytes that end the messages; without it the array would
    // stop after "<a/>".
    GameServer server([](QTcpSocket *socket) { socket->write(QByteArray("<a/>\0<b x=\"1\"/>\0", 17)); });
    Probe probe(*web, Named(server.Port()), Query(server.Port(), "xml", "&send=hi"));
    // The runtime also hands the movie an empty message after the last terminator.
    auto messages = [&] { return probe.data.filter(QRegularExpression(QStringLiteral("."))); };
    ASSERT_TRUE(WaitFor([&] { return messages().size() == 2; }, kDeadlineMs))
        << probe.events.join(u' ').toStdString() << " / " << probe.data.join(u'|').toStdString();
    EXPECT_EQ(messages(), (QStringList{"<a/>", "<b x=\"1\"/>"}));
    // Three bytes are "hi" and the zero that XMLSocket adds to a message it sends.
    ASSERT_TRUE(WaitFor([&] { return server.Peers().size() == 1 && server.Peers()[0]->received.size() >= 3; }));
    EXPECT_EQ(server.Peers()[0]->received, QByteArray("hi\0", 3));
}

TEST_F(FlashSockets, APageReplacedOrClosedMidTransferEndsItsConnections)
{
    enum class End { Replaced, Destroyed };
    for (const End end : {End::Replaced, End::Destroyed}) {
        SCOPED_TRACE(end == End::Replaced ? "replaced" : "destroyed");
        // The server streams for as long as it is read.
        const QByteArray chunk(64 * 1024, 'x');
        // Tops up whenever less than 64 KiB is waiting, so data keeps flowing while the queue
        // stays under 128 KiB.
        GameServer server([&](QTcpSocket *socket) {
            socket->write(chunk);
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
                if (socket->bytesToWrite() < chunk.size())
                    socket->write(chunk);
            });
        });
        Probe probe(*web, Named(server.Port()), Query(server.Port(), "count"));
        // The movie has read a few MiB.
        ASSERT_TRUE(WaitFor([&] { return !server.Peers().empty() && server.Peers()[0]->received.size() >= 3; },
                            kDeadlineMs))
            << probe.events.join(u' ').toStdString();
        if (end == End::Replaced)
            probe.flash->LoadMovie(0, QString());
        else
            probe.flash.reset();
        // Seen from the server, since after reset() there is no control left to ask.
        EXPECT_TRUE(WaitFor([&] { return server.Peers()[0]->ended; }));
        // A second peer would mean that the movie had connected again.
        EXPECT_EQ(server.Peers().size(), 1u);
    }
}
