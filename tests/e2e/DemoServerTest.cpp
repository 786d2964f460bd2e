// The demo server's own game server and asset host, which the demo game plays against: a
// real demo server process on ports it picks itself, reached over loopback.
#include "support/Processes.h"
#include "support/Wait.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <httplib.h>

#include <gtest/gtest.h>

namespace {

// Anchored at the line's start, unlike the patterns the tests pass to WaitForLine: one finds the
// line, this one checks what stands before it. A wait that timed out gives an empty string, which
// fails here too.
const QRegularExpression kClock(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] server: )"));

// The demo server on free ports; the ports it took are in its "serving" line.
class DemoServer : public ::testing::Test {
protected:
    // Port 0 leaves each choice to the system, so the three numbers are known only from the log. A
    // failed assertion here skips the test's body, but TearDown still runs.
    void SetUp() override
    {
        // Log reads standard error alone, so standard output must not be mixed into it.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(TORVANE_DEMO_SERVER_EXE, {"--port", "0", "--game-port", "0", "--asset-port", "0"});
        ASSERT_TRUE(m_process.waitForStarted(20000));
        m_pid = pid_t(m_process.processId());
        static const QRegularExpression serving(
            QStringLiteral(R"(on http://127\.0\.0\.1:(\d+), the game server on 127\.0\.0\.1:(\d+), )"
                           R"(the assets on http://localhost:(\d+))"));
        QRegularExpressionMatch ports;
        ASSERT_TRUE(WaitFor([&] { return (ports = serving.match(Log())).hasMatch(); })) << Log().toStdString();
        port = ports.captured(1).toInt();
        gamePort = ports.captured(2).toInt();
        assetPort = ports.captured(3).toInt();
    }
    void TearDown() override
    {
        // Zero means SetUp never saw the process start, so there is nothing to end.
        if (m_pid > 0) {
            EXPECT_TRUE(Terminate(m_process, m_pid));
            EXPECT_TRUE(m_process.waitForFinished(20000)) << Log().toStdString();
        }
    }

    QString Log()
    {
        // Reading empties the process's buffer, so the text is gathered in m_log; otherwise a
        // later search would miss what an earlier call took.
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        return m_log;
    }

    int port = 0;
    int gamePort = 0;
    int assetPort = 0;

private:
    QProcess m_process;
    pid_t m_pid = 0;
    QString m_log;
};

// A player on the game server: the lines it has read so far.
class Player {
public:
    // This only begins connecting; a test waits on Connected before it talks.
    explicit Player(int port) { m_socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port)); }

    bool Connected()
    {
        return WaitFor([&] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Say(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        // Pushes the bytes towards the system now instead of leaving them in Qt's write buffer
        // until events are handled.
        m_socket.flush();
    }
    // The first line read, from `from` on, that matches `pattern`; empty when none comes.
    QString WaitForLine(const QString &pattern, int from = 0, int ms = 20000)
    {
        const QRegularExpression wanted(pattern);
        QString found;
        WaitFor(
            [&] {
                // A line without its newline yet stays in the socket for the next try. Dropping
                // the newline lets a pattern end in "$".
                while (m_socket.canReadLine())
                    m_lines << QString::fromUtf8(m_socket.readLine()).chopped(1);
                // Lines read by earlier calls are kept and searched again, so with `from` at 0 a
                // line that came before this call still counts.
                for (int i = from; i < m_lines.size() && found.isEmpty(); ++i)
                    if (wanted.match(m_lines[i]).hasMatch())
                        found = m_lines[i];
                return !found.isEmpty();
            },
            ms);
        return found;
    }
    // Passed as `from`, this skips all lines read so far, so an old line cannot satisfy the wait.
    int LinesRead() const { return int(m_lines.size()); }
    bool Ended()
    {
        // A connection that never came about is in this state too, so Connected has to be checked
        // first.
        return WaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }
    quint16 LocalPort() const { return m_socket.localPort(); }
    QString Lines() const { return m_lines.join(u'\n'); }

private:
    QTcpSocket m_socket;
    QStringList m_lines;
};

// Header names ignore case, so "access-control-allow-origin" counts as well.
bool HasCorsHeader(const httplib::Response &res)
{
    for (const auto &[name, value] : res.headers)
        if (QString::fromStdString(name).startsWith(QStringLiteral("Access-Control-"), Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace

TEST_F(DemoServer, TheGameServerAnswersEveryLineWithItsClockAndTicks)
{
    Player player(gamePort);
    ASSERT_TRUE(player.Connected());
    EXPECT_TRUE(kClock.match(player.WaitForLine("welcome")).hasMatch()) << player.Lines().toStdString();

    player.Say("HELLO tester\n");
    EXPECT_TRUE(kClock.match(player.WaitForLine("server: hello, tester!")).hasMatch()) << player.Lines().toStdString();
    player.Say("SAY 你好, café\n");
    EXPECT_TRUE(kClock.match(player.WaitForLine(QStringLiteral("server: you said \"你好, café\"$"))).hasMatch())
        << player.Lines().toStdString();
    // Without a word from the player, the server goes on.
    EXPECT_FALSE(player.WaitForLine("server: tick \\d+, 1 player online", player.LinesRead()).isEmpty())
        << player.Lines().toStdString();
    // The player's local port is the one the server sees as its peer, which ties the log line to
    // this very connection.
    const QString connected = QStringLiteral("game 127.0.0.1:%1 connected").arg(player.LocalPort());
    EXPECT_TRUE(WaitFor([&] { return Log().contains(connected); })) << Log().toStdString();
}

TEST_F(DemoServer, TheGameServerEndsAPlayerWhoseLineHasNoEnd)
{
    Player player(gamePort);
    ASSERT_TRUE(player.Connected());
    // No newline is sent, so the server has to answer on length alone.
    player.Say(QByteArray(1000, 'x'));
    EXPECT_FALSE(player.WaitForLine("server: lines are at most \\d+ bytes").isEmpty()) << player.Lines().toStdString();
    EXPECT_TRUE(player.Ended());
    EXPECT_TRUE(WaitFor([&] { return Log().contains(QStringLiteral("ended: sent a line too long")); }))
        << Log().toStdString();
}

TEST_F(DemoServer, TheAssetHostServesItsPolicyAndADrawnPictureWithoutCorsHeaders)
{
    // The name the game uses: another origin than the game's own 127.0.0.1.
    httplib::Client assets("localhost", assetPort);
    // The client adds no Origin by itself; with it, the request looks like a page's cross-origin
    // one, the case where a host would send CORS headers.
    const httplib::Headers fromGame{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};

    const auto policy = assets.Get("/crossdomain.xml", fromGame);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->status, 200);
    EXPECT_NE(policy->body.find("<allow-access-from domain=\"127.0.0.1\"/>"), std::string::npos) << policy->body;
    EXPECT_FALSE(HasCorsHeader(*policy));

    const auto picture = assets.Get("/pictures/realm.png", fromGame);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
    // Decoding shows the body really is a PNG, which the Content-Type alone does not.
    const QImage image = QImage::fromData(QByteArray::fromStdString(picture->body), "PNG");
    EXPECT_FALSE(image.isNull());
    EXPECT_FALSE(HasCorsHeader(*picture));
}

TEST_F(DemoServer, TheChannelNamesItsGameServerAndTheLoginPageHandsBothAddressesOn)
{
    httplib::Client web("127.0.0.1", port);
    const auto version = web.Get("/updates/vandor/" TEST_AGENT_CODE "/version.txt");
    ASSERT_TRUE(version);
    // The newlines on both sides make it a whole line: port 4000 would not pass for 40001.
    EXPECT_NE(version->body.find("\nsockets=127.0.0.1:" + std::to_string(gamePort) + "\n"), std::string::npos)
        << version->body;
    const auto realm = web.Get("/login/realm.js");
    ASSERT_TRUE(realm);
    // The closing quote guards the port's end in the same way.
    EXPECT_NE(realm->body.find("\"127.0.0.1:" + std::to_string(gamePort) + "\""), std::string::npos) << realm->body;
    EXPECT_NE(realm->body.find("\"http://localhost:" + std::to_string(assetPort) + "\""), std::string::npos)
        << realm->body;
}
