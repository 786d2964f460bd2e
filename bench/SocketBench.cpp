// A movie's TCP socket through the Flash control against Debian's Chromium, in one run. Both
// sides play the socket probe movie with the same Ruffle, connected to a game server on
// loopback inside this program: the launcher carries the socket over its web channel; in a
// Chromium --app window the runtime opens a WebSocket to a WebSocket-to-TCP relay, also
// inside this program, as a web site would need one. For each side it times 64-byte
// messages the movie echoes, one after another, then streams to the movie, which counts
// (one byte back per MiB): the throughput, the CPU time of the side's processes, and their
// memory (PSS) before, during and after.
//   bench_sockets [--chromium PATH] [--round-trips N] [--warm-up N] [--stream-mib N] [--settle-ms N]
// Needs a display (bench/run-start sockets starts Xvfb) and, as root,
// QTWEBENGINE_DISABLE_SANDBOX=1 for our side.
#include "BenchSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Covers the whole start of a side in Player::Accept: launching the process, loading the page and
// the movie, and the movie's connect.
constexpr int kConnectDeadlineMs = 60000;
// Silence this long in the middle of a measurement means the movie has stopped.
constexpr int kStallMs = 30000;
// Both the largest single send of TimeStream and the relay's receive buffer, so one MiB is at
// least four sends.
constexpr size_t kStreamChunk = 256 * 1024;

// What the Chromium page reports of the movie's socket events, for giving up early.
std::mutex g_eventsMutex;
// One "kind:text" line per event, appended by the web server's handler and cleared by each new
// Player. Both Chromium runs share it, so only one Player may be alive at a time.
std::string g_events;

std::string Events()
{
    // Returns a copy made under the lock, so the caller can search it while the web server appends
    // more.
    std::lock_guard lock(g_eventsMutex);
    return g_events;
}

// Serves both sides: the events posted by the Chromium page, and the standard output of the socket
// host.
bool IsFailure(const std::string &events)
{
    return events.find("ioError") != std::string::npos || events.find("securityError") != std::string::npos;
}

// Counts the calling thread only, so a difference of two readings means something only when both
// come from the same thread, as in WebSocketRelay::Relay.
long long ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Without this, Nagle's algorithm could hold a small message back until earlier data is
// acknowledged, and the round trips would measure that wait.
void SetNoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening socket on loopback; its port, or -1.
int ListenOnLoopback(int *fd)
{
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which makes the kernel pick a free one; getsockname below then reads
    // back which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(*fd, 16) != 0 ||
        getsockname(*fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// Hang-ups and errors also count as ready, so true means that there is something to learn from the
// socket, not that data has come. A timeout and a failed poll both give false.
bool WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// On a socket with a send timeout, so that `stop` is seen while the peer does not read.
bool WriteAll(int fd, const char *data, size_t size, const std::atomic<bool> *stop = nullptr)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            // EAGAIN is the send timeout running out. The same bytes are tried again until `stop`
            // is set; without a `stop` the loop goes on for as long as the peer does not read.
            if ((errno == EAGAIN || errno == EINTR) && !(stop && *stop)) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The timeout applies to each wait, not to the whole read: a peer that sends a byte now and then
// can keep this going longer than `timeoutMs`. A closed connection in the middle counts as
// failure.
bool ReadExactly(int fd, char *data, size_t size, int timeoutMs)
{
    while (size > 0) {
        if (!WaitFor(fd, POLLIN, timeoutMs)) return false;
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A WebSocket server (RFC 6455) that relays each connection's messages to a new TCP
// connection to `target` and back, as websockify does for web games. It offers no
// extension or subprotocol; text is relayed as its bytes.
class WebSocketRelay {
public:
    // Listens at once but accepts nothing until Start, so main can check Port for -1 and put the
    // number into the page first.
    explicit WebSocketRelay(quint16 target) : m_target(target) { m_port = ListenOnLoopback(&m_listen); }
    ~WebSocketRelay()
    {
        // The order matters: the accepting thread is joined first, because it appends to
        // m_connections, and only then can the list be walked. The threads see m_stop when their
        // 100 ms polls run out.
        m_stop = true;
        if (m_accepting.joinable()) m_accepting.join();
        for (std::thread &t : m_connections) t.join();
        if (m_listen >= 0) close(m_listen);
    }
    int Port() const { return m_port; }
    void Start()
    {
        m_accepting = std::thread([this] {
            while (!m_stop) {
                // The short wait lets the loop look at m_stop regularly; a blocking accept would
                // keep the destructor waiting for a client that may not come.
                if (!WaitFor(m_listen, POLLIN, 100)) continue;
                const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) m_connections.emplace_back([this, client] { Serve(client); });
            }
        });
    }
    // CPU time of all the relay's connections so far.
    long long CpuNs() const { return m_cpuNs; }

private:
    // Limits of 16 MiB for a frame's payload and 16 KiB for a request, so that a client cannot
    // make the buffers grow without end.
    static constexpr size_t kMaxFrame = 16 << 20;
    static constexpr size_t kMaxRequest = 16 << 10;

    // Runs on the connection's own thread and owns both sockets once Handshake has succeeded. When
    // Handshake fails it has already closed the target's socket itself, so only the client's is
    // left to close.
    void Serve(int client)
    {
        std::string pending;
        const int server = Handshake(client, pending);
        if (server >= 0) Relay(client, server, std::move(pending));
        if (server >= 0) close(server);
        close(client);
    }

    // `name` must be given in lower case, since only the request's field name is lowered before
    // comparing. The search starts behind the request line, the first match wins, and a missing
    // field gives an empty string.
    static std::string Header(const std::string &request, const char *name)
    {
        for (size_t at = request.find("\r\n"); at != std::string::npos; at = request.find("\r\n", at + 2)) {
            const size_t colon = request.find(':', at + 2);
            const size_t end = request.find("\r\n", at + 2);
            // A colon behind the line's end belongs to a later line, so this line has no field
            // name and is passed over.
            if (colon == std::string::npos || colon > end) continue;
            if (QByteArray::fromStdString(request.substr(at + 2, colon - at - 2)).trimmed().toLower() == name)
                return QByteArray::fromStdString(request.substr(colon + 1, end - colon - 1)).trimmed().toStdString();
        }
        return std::string();
    }

    // These fields are comma-separated lists: "keep-alive, Upgrade" has the token "upgrade", where
    // comparing the whole value would fail.
    static bool HasToken(const std::string &value, const char *token)
    {
        for (const QByteArray &part : QByteArray::fromStdString(value).split(','))
            if (part.trimmed().toLower() == token) return true;
        return false;
    }

    // Answers the opening handshake and connects to the target; that connection, or -1.
    // `pending`: frames the client sent right behind its request.
    int Handshake(int client, std::string &pending)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            // The size is checked before each read, so a request may pass the limit by up to one
            // buffer of 4096 bytes before it is dropped without an answer. The ten seconds apply
            // to each read.
            if (request.size() > kMaxRequest || !WaitFor(client, POLLIN, 10000)) return -1;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return -1;
            request.append(buffer, size_t(n));
        }
        const std::string key = Header(request, "sec-websocket-key");
        if (request.compare(0, 4, "GET ") != 0 || !HasToken(Header(request, "upgrade"), "websocket") ||
            !HasToken(Header(request, "connection"), "upgrade") || key.empty()) {
            const char refusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            WriteAll(client, refusal, sizeof refusal - 1);
            return -1;
        }
        if (Header(request, "sec-websocket-version") != "13") {
            const char refusal[] =
                "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n";
            WriteAll(client, refusal, sizeof refusal - 1);
            return -1;
        }
        // The target is connected before the handshake is answered, because only then can a
        // failure still be told to the client as an HTTP status.
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_target);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            const char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            WriteAll(client, refusal, sizeof refusal - 1);
            if (server >= 0) close(server);
            return -1;
        }
        SetNoDelay(server);
        SetNoDelay(client);
        // Makes a blocked send return with EAGAIN after one second, which is what gives WriteAll
        // its chance to look at m_stop.
        const timeval wait{1, 0};
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        // The client checks this value to know that the server understood the WebSocket request:
        // the SHA-1 of its key joined with the protocol's fixed GUID, in base64.
        const QByteArray accept =
            QCryptographicHash::hash(QByteArray::fromStdString(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        const std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept.toStdString() + "\r\n\r\n";
        if (!WriteAll(client, answer.data(), answer.size(), &m_stop)) {
            close(server);
            return -1;
        }
        // The last read may have brought frames along with the request. What follows the blank
        // line is handed to Relay, or those bytes would be lost.
        pending = request.substr(request.find("\r\n\r\n") + 4);
        return server;
    }

    // Sends one complete, unmasked message, as a server must. The length takes 1, 3 or 9 bytes:
    // 300 becomes 126, 1, 44, and a full 256 KiB buffer needs the 8-byte form. Header and payload
    // go out in one buffer, so they are not split into two small sends.
    bool SendFrame(int client, int opcode, const char *data, size_t size)
    {
        std::string frame;
        frame.reserve(size + 10);
        frame += char(0x80 | opcode);
        if (size < 126) {
            frame += char(size);
        } else if (size < 65536) {
            frame += char(126);
            frame += char(size >> 8);
            frame += char(size & 0xff);
        } else {
            frame += char(127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += char((uint64_t(size) >> shift) & 0xff);
        }
        frame.append(data, size);
        return WriteAll(client, frame.data(), frame.size(), &m_stop);
    }

    void SendClose(int client, int code)
    {
        // The status code goes out high byte first: 1000 becomes 0x03 0xE8.
        const char payload[2] = {char(code >> 8), char(code & 0xff)};
        SendFrame(client, 0x8, payload, 2);
    }

    // Reads the client's frames from `in`: false when the connection is over.
    bool TakeFrames(std::string &in, int client, int server, bool &inMessage)
    {
        // Whole frames are worked off from `at` and erased together at the end. An incomplete last
        // frame stays in `in`, and the next call starts again at its first byte.
        size_t at = 0;
        while (in.size() - at >= 2) {
            const auto b0 = uint8_t(in[at]), b1 = uint8_t(in[at + 1]);
            const bool fin = b0 & 0x80, masked = b1 & 0x80;
            const int opcode = b0 & 0x0f;
            // `size` is at first only the 7-bit field, where 126 and 127 announce a longer length
            // behind it. A masked frame with a 16-bit length thus has 2 + 2 + 4 = 8 header bytes,
            // and all must be there before the length is read.
            size_t header = 2, size = b1 & 0x7f;
            if (size == 126) header += 2;
            if (size == 127) header += 8;
            if (masked) header += 4;
            if (in.size() - at < header) break;
            if (size == 126) size = size_t(uint8_t(in[at + 2])) << 8 | uint8_t(in[at + 3]);
            if (size == 127) {
                uint64_t big = 0;
                for (int i = 0; i < 8; ++i) big = big << 8 | uint8_t(in[at + 2 + size_t(i)]);
                // Checked before the conversion and before `header + size` is computed, so a huge
                // announced length can neither be cut short nor overflow the sum.
                if (big > kMaxFrame) {
                    SendClose(client, 1009);
                    return false;
                }
                size = size_t(big);
            }
            if (size > kMaxFrame) {
                SendClose(client, 1009);
                return false;
            }
            // A client masks every frame and uses no extension's bits.
            if ((b0 & 0x70) || !masked) {
                SendClose(client, 1002);
                return false;
            }
            // This must come before the unmasking, which changes `in` in place: a partial frame
            // unmasked now would be masked again by the next call.
            if (in.size() - at < header + size) break;
            char *payload = in.data() + at + header;
            // The mask is the last four bytes of the header, directly before the payload, and
            // repeats every four bytes.
            const char *mask = payload - 4;
            for (size_t i = 0; i < size; ++i) payload[i] ^= mask[i & 3];
            at += header + size;
            // Control frames may come between the fragments of a message, so they are handled here
            // and leave `inMessage` alone. They must be unfragmented and carry at most 125 bytes.
            if (opcode >= 0x8) {
                if (!fin || size > 125) {
                    SendClose(client, 1002);
                    return false;
                }
                if (opcode == 0x8) {
                    // Its status code goes back, as the closing handshake asks.
                    SendFrame(client, 0x8, payload, std::min<size_t>(size, 2));
                    return false;
                }
                // A ping is answered with its own payload; a pong needs no answer, and other
                // control opcodes end the connection.
                if (opcode == 0x9)
                    SendFrame(client, 0xA, payload, size);
                else if (opcode != 0xA) {
                    SendClose(client, 1002);
                    return false;
                }
                continue;
            }
            const bool continuation = opcode == 0x0;
            // A continuation is allowed exactly when a message is open. Opcode 0x2 without FIN
            // opens one and 0x0 with FIN ends it; a new 0x1 or 0x2 in between, or a 0x0 with
            // nothing open, is a protocol error.
            if (continuation != inMessage || (!continuation && opcode != 0x1 && opcode != 0x2)) {
                SendClose(client, 1002);
                return false;
            }
            inMessage = !fin;
            // Each fragment is passed on at once, without waiting for the rest of the message,
            // since a TCP stream has no message borders to keep.
            if (!WriteAll(server, payload, size)) {
                SendClose(client, 1011);
                return false;
            }
        }
        in.erase(0, at);
        return true;
    }

    void Relay(int client, int server, std::string in)
    {
        std::vector<char> buffer(kStreamChunk);
        bool inMessage = false;
        // Frames left over from the handshake come first: they have already been read from the
        // socket, so poll would not report them.
        bool open = TakeFrames(in, client, server, inMessage);
        long long cpuCounted = ThreadCpuNs();
        while (open && !m_stop) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 100) <= 0) continue;
            // A hang-up or error also leads to recv, whose result then ends the loop.
            if (p[0].revents) {
                const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                in.append(buffer.data(), size_t(n));
                open = TakeFrames(in, client, server, inMessage);
            }
            if (open && p[1].revents) {
                const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    // Whatever one recv returns becomes one binary frame, so frame borders say
                    // nothing about how the game server wrote its data.
                    open = SendFrame(client, 0x2, buffer.data(), size_t(n));
                } else {
                    // An orderly end of the target's stream is passed on as a normal close, 1000,
                    // and a failed read as 1011.
                    SendClose(client, n == 0 ? 1000 : 1011);
                    open = false;
                }
            }
            const long long cpu = ThreadCpuNs();
            // Added on each pass, not when the connection ends, because TimeStream reads CpuNs
            // while the connection is still open.
            m_cpuNs += cpu - cpuCounted;
            cpuCounted = cpu;
        }
    }

    quint16 m_target;
    int m_listen = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_cpuNs{0};
    std::thread m_accepting;
    std::vector<std::thread> m_connections;
};

// Filled in by main before the first Player is made. `work` is only borrowed and must outlive the
// Players, which put their directories in it. Both sides take their connections from the same
// `gameListen`.
struct Setup {
    QString host;  // bench_socket_host
    QString chromium;
    QString base;  // the web server, http://127.0.0.1:N
    int gamePort = 0;
    int gameListen = -1;
    QTemporaryDir *work = nullptr;
};

// One side playing the probe movie in `mode`, from start to its end.
class Player {
public:
    Player(const Setup &setup, bool chromium, const QString &mode) : m_chromium(chromium)
    {
        {
            // Cleared before the new process starts; an error left from an earlier movie would
            // make Alive give up on this one at once.
            std::lock_guard lock(g_eventsMutex);
            g_events.clear();
        }
        const QString query = QStringLiteral("host=127.0.0.1&port=%1&mode=%2").arg(setup.gamePort).arg(mode);
        if (chromium) {
            // Handed to ProcessTree and EndTree together with the process. On our side it stays
            // empty.
            m_marker = FreshDir(*setup.work, "chromium");
            const QStringList args =
                PrepareChromium(m_process, setup.base + "/bench/chromium-" + mode + ".html", m_marker, "1000,600");
            m_process.start(setup.chromium, args);
        } else {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", FreshDir(*setup.work, "home"));
            env.insert("QT_QPA_PLATFORM", "xcb");
            m_process.setProcessEnvironment(env);
            // Only the error output is dropped. Alive reads the standard output, where the host's
            // reports of the movie's socket are looked for.
            m_process.setStandardErrorFile(QProcess::nullDevice());
            m_process.start(setup.host,
                            {setup.base + "/game/SocketProbe.swf?" + query, QString::number(setup.gamePort)});
        }
    }
    ~Player() { EndTree(m_process, m_marker); }

    // Still playing, and the movie has not given up its socket.
    bool Alive()
    {
        if (m_process.state() == QProcess::NotRunning) return false;
        if (m_chromium) return !IsFailure(Events());
        // No event loop runs in this program, so this call is what makes QProcess read the pipe;
        // with zero it does not wait. The output is kept whole, so a failure once seen stays a
        // failure.
        if (m_process.waitForReadyRead(0)) m_output += m_process.readAllStandardOutput().toStdString();
        return !IsFailure(m_output);
    }
    // Meant for after Alive has returned false: with the process running, it quotes all events so
    // far as the reason.
    std::string Why()
    {
        if (m_process.state() == QProcess::NotRunning) return "its process ended";
        return "the movie reported: " + (m_chromium ? Events() : m_output);
    }
    std::set<int> Tree() { return ProcessTree(int(m_process.processId()), m_marker); }

    // The movie's connection to the game server, or -1 (and why in `why`).
    int Accept(int listening, std::string &why)
    {
        QElapsedTimer deadline;
        deadline.start();
        // Waits in steps of 100 ms, so that a dead process or a socket error in the movie ends the
        // wait early instead of using up the full minute.
        while (deadline.elapsed() < kConnectDeadlineMs) {
            if (!Alive()) {
                why = Why();
                return -1;
            }
            if (!WaitFor(listening, POLLIN, 100)) continue;
            const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                SetNoDelay(fd);
                return fd;
            }
        }
        why = "no connection in 60 s";
        return -1;
    }

private:
    bool m_chromium;
    QProcess m_process;
    QString m_marker;
    std::string m_output;
};

// Times in milliseconds. `wrong` counts echoes that came back complete but with other bytes; they
// are still timed.
struct RoundTrips {
    double median = 0, p99 = 0, mean = 0, max = 0;
    int wrong = 0;
};

// `count` must be at least 1, which main ensures, because the percentile and the maximum need a
// sample. One missing echo gives up the whole series, with the reason in `why`.
std::optional<RoundTrips> TimeRoundTrips(int fd, int warmUp, int count, std::string &why)
{
    std::vector<double> ms;
    RoundTrips result;
    // Each message starts 31 higher than the one before: the first holds 0 to 63, the second 31 to
    // 94. As 31 is odd, a message's bytes come again only after 256 messages.
    char out[64], in[64];
    for (int i = 0; i < warmUp + count; ++i) {
        // Different bytes each time, so a late echo cannot pass for this one.
        for (int k = 0; k < 64; ++k) out[k] = char(i * 31 + k);
        const long long start = NowNs();
        if (!WriteAll(fd, out, sizeof out) || !ReadExactly(fd, in, sizeof in, kStallMs)) {
            why = "no echo of message " + std::to_string(i + 1);
            return std::nullopt;
        }
        const long long end = NowNs();
        if (std::memcmp(in, out, sizeof in) != 0) ++result.wrong;
        // Warm-up messages are sent and checked like the others, but their times are not kept.
        if (i >= warmUp) ms.push_back((end - start) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    result.median = Median(ms);
    // The nearest rank in the sorted times: for 1000 samples rank 990, index 989; for a single one
    // rank 1, index 0.
    result.p99 = ms[size_t(std::ceil(0.99 * double(ms.size()))) - 1];
    for (double m : ms) result.mean += m / double(ms.size());
    result.max = ms.back();
    return result;
}

// A process's program, and its part for a browser's helpers ("renderer", "gpu-process").
std::string Role(int pid)
{
    std::string role = ReadAll(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!role.empty() && role.back() == '\n') role.pop_back();
    const std::string command = ReadAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
    const size_t type = command.find("--type=");
    if (type != std::string::npos) {
        // Arguments in cmdline are separated by NUL, so the length 2 is needed: built from the
        // bare literal, the string would end before its NUL. "--type=renderer" yields "renderer",
        // the 7 being the length of "--type=".
        const size_t end = command.find_first_of(std::string(" \0", 2), type);
        role += " " + command.substr(type + 7, end == std::string::npos ? std::string::npos : end - type - 7);
    }
    return role;
}

// The runtime's WebAssembly memory in a renderer, in MiB: the engine gives it an accessible
// block followed by gigabytes of guard pages, and it is the largest such block. It only
// grows: what the runtime's heap once needed stays.
double WasmMiB(int pid)
{
    const QStringList lines = QString::fromStdString(ReadAll(QStringLiteral("/proc/%1/smaps").arg(pid))).split(u'\n');
    double largest = 0, block = 0;
    bool inBlock = false;
    for (const QString &line : lines) {
        const qsizetype dash = line.indexOf(u'-');
        const qsizetype space = line.indexOf(u' ');
        bool isRange = false;
        // A mapping starts with a line such as "1000-2000 rw-p ..."; the lines below it are fields
        // like "Pss: 12 kB". Only a hex number before a dash in the first word marks a new
        // mapping.
        const qulonglong from = dash > 0 && dash < space ? line.left(dash).toULongLong(&isRange, 16) : 0;
        if (isRange) {
            const qulonglong to = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            const QString perms = line.mid(space + 1, 4);
            // Judged before `inBlock` and `block` are set anew, because both still describe the
            // mapping just before this one. It counts only if at least 4 GiB without access follow
            // directly.
            if (perms == QLatin1String("---p") && to - from >= (4ULL << 30) && inBlock)
                largest = std::max(largest, block);
            // Five words are address, permissions, offset, device and inode; a sixth would be a
            // name, so this keeps unnamed writable mappings only.
            inBlock = perms == QLatin1String("rw-p") && line.simplified().split(u' ').size() == 5;
            block = 0;
        } else if (inBlock && line.startsWith(QLatin1String("Pss:"))) {
            // The file gives kB, so 2048 becomes 2 MiB. The colon in the test keeps out fields
            // such as Pss_Anon.
            block = line.mid(4).trimmed().split(u' ').value(0).toDouble() / 1024;
        }
    }
    return largest;
}

// Memory is in MiB. `before` and `after` frame the stream, `peak` is the highest sample, and
// `settled` is read two seconds after the end.
struct Stream {
    double seconds = 0;
    double cpuSeconds = 0;
    double relayCpuSeconds = 0;
    double before = 0, peak = 0, after = 0, settled = 0;
    // Per process: its role, PSS before and at the end, CPU seconds meanwhile.
    struct Part {
        std::string role;
        double before = 0, after = 0, cpu = 0;
        double wasmBefore = 0, wasmAfter = 0;
    };
    // In the order of the process set given to TimeStream, which fills in the second half of each
    // entry by position.
    std::vector<Part> parts;
};

// Sends `mib` MiB as fast as the connection takes them until the movie has acknowledged
// each one, sampling the memory of `tree` meanwhile.
std::optional<Stream> TimeStream(Player &player, int fd, const std::set<int> &tree, int mib,
                                 const WebSocketRelay *relay, std::string &why)
{
    Stream result;
    result.before = PssMiB(tree);
    const double cpuBefore = CpuSeconds(tree);
    // `cpu` holds the reading at the start for now; after the stream it is replaced by the
    // difference.
    for (int pid : tree) result.parts.push_back({Role(pid), PssMiB({pid}), 0, CpuSeconds({pid}), WasmMiB(pid), 0});
    const long long relayBefore = relay ? relay->CpuNs() : 0;
    std::atomic<bool> done{false};
    std::atomic<double> peak{result.before};
    // Samples every 200 ms, so a shorter peak can be missed. The thread uses local variables by
    // reference and must be joined before this function returns.
    std::thread sampling([&] {
        while (!done) {
            QThread::msleep(200);
            peak = std::max(peak.load(), PssMiB(tree));
        }
    });

    // With a blocking socket, send could wait for room for a whole chunk while acknowledgements
    // lie unread. Now it takes what fits and the loop goes on.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> chunk(kStreamChunk);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 7 + (i >> 11));
    // Widened before the shift, as an int would overflow from 2048 MiB on.
    const long long total = (long long)mib << 20;
    long long sent = 0;
    int acks = 0;
    const long long start = NowNs();
    long long lastProgress = start;
    long long lastChecked = start;
    bool alive = true;
    while (acks < mib) {
        // Room for writing is asked for only while something is left to send. Later the socket
        // would be writable all the time, and poll would return at once in a busy loop.
        pollfd p{fd, short(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        poll(&p, 1, 100);
        const long long now = NowNs();
        if (p.revents & POLLOUT) {
            // Each send starts at the beginning of the chunk, even after a partial one: the movie
            // only counts bytes, so the pattern need not continue across sends.
            const ssize_t n = send(fd, chunk.data(), size_t(std::min<long long>(total - sent, (long long)chunk.size())),
                                   MSG_NOSIGNAL);
            if (n > 0) sent += n, lastProgress = now;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char acked[64];
            const ssize_t n = recv(fd, acked, sizeof acked, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                why = "the movie closed the connection after " + std::to_string(acks) + " MiB";
                break;
            }
            // Each byte received stands for one MiB, so a single recv can acknowledge several.
            if (n > 0) acks += int(n), lastProgress = now;
        }
        // Twice a second is enough to notice a dead process, and keeps this check out of most
        // passes of the timed loop.
        if (now - lastChecked > 500'000'000) {
            lastChecked = now;
            alive = player.Alive();
        }
        // Both sent bytes and acknowledgements count as progress, so a slow movie is not taken for
        // a stopped one as long as either still moves.
        if ((now - lastProgress) / 1'000'000 > kStallMs || !alive) {
            why = std::to_string(acks) + " MiB acknowledged, then " +
                  (player.Alive() ? std::string("nothing for 30 s") : player.Why());
            break;
        }
    }
    result.seconds = (NowNs() - start) / 1e9;
    result.after = PssMiB(tree);
    result.cpuSeconds = CpuSeconds(tree) - cpuBefore;
    size_t part = 0;
    // A set is walked in the same ascending order as when `parts` was filled, so `part` names the
    // same process.
    for (int pid : tree) {
        result.parts[part].after = PssMiB({pid});
        result.parts[part].cpu = CpuSeconds({pid}) - result.parts[part].cpu;
        result.parts[part].wasmAfter = WasmMiB(pid);
        ++part;
    }
    if (relay) result.relayCpuSeconds = (relay->CpuNs() - relayBefore) / 1e9;
    // Joined before the check for missing acknowledgements, since returning with the thread still
    // joinable would end the program. `after` is included in the peak because it may be higher
    // than the last sample.
    done = true;
    sampling.join();
    result.peak = std::max(peak.load(), result.after);
    if (acks < mib) return std::nullopt;
    QThread::msleep(2000);
    result.settled = PssMiB(tree);
    return result;
}

struct Side {
    std::optional<RoundTrips> trips;
    std::optional<Stream> stream;
};

// Each movie gets its own Player in its own block, so the first process tree is ended before the
// second starts and takes a connection from the same listening socket. A failed round trip series
// does not keep the stream from being tried.
Side RunSide(const Setup &setup, bool chromium, int warmUp, int count, int mib, int settleMs,
             const WebSocketRelay *relay)
{
    const char *name = chromium ? "Chromium" : "Torvane";
    Side side;
    std::string why;
    {
        Player player(setup, chromium, "echo");
        const int fd = player.Accept(setup.gameListen, why);
        if (fd >= 0) {
            side.trips = TimeRoundTrips(fd, warmUp, count, why);
            close(fd);
        }
        if (side.trips)
            std::printf("%-9s round trip: median %.2f ms, 99th percentile %.2f ms\n", name, side.trips->median,
                        side.trips->p99);
        else
            std::printf("%-9s round trip: none (%s)\n", name, why.c_str());
        std::fflush(stdout);
    }
    {
        Player player(setup, chromium, "count");
        const int fd = player.Accept(setup.gameListen, why);
        if (fd >= 0) {
            // Let the engine's start-up settle, so that what grows is the stream's.
            QThread::msleep(settleMs);
            // The process set is taken after the settling time, so helpers started late are in it.
            // It stays fixed from here on: a process born during the stream is not counted.
            side.stream = TimeStream(player, fd, player.Tree(), mib, relay, why);
            close(fd);
        }
        if (side.stream)
            std::printf("%-9s stream: %.1f MiB/s, PSS %.1f -> %.1f MiB (peak %.1f)\n", name, mib / side.stream->seconds,
                        side.stream->before, side.stream->after, side.stream->peak);
        else
            std::printf("%-9s stream: none (%s)\n", name, why.c_str());
        std::fflush(stdout);
    }
    return side;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // WriteAll already asks for no signal; this covers writes elsewhere in the process, where a
    // closed connection would otherwise end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QString chromium = "/usr/bin/chromium";
    int count = 1000;
    int warmUp = 50;
    int mib = 50;
    int settleMs = 3000;
    if (!ParseBenchArgs(app.arguments(),
                        "bench_sockets [--chromium PATH] [--round-trips N] [--warm-up N] [--stream-mib N] "
                        "[--settle-ms N]",
                        {{"--chromium", &chromium},
                         {"--round-trips", &count},
                         {"--warm-up", &warmUp},
                         {"--stream-mib", &mib},
                         {"--settle-ms", &settleMs}}))
        return 2;
    // TimeRoundTrips needs at least one sample and the stream at least one MiB to have a
    // throughput; a warm-up of zero is allowed.
    count = std::max(1, count);
    warmUp = std::max(0, warmUp);
    mib = std::max(1, mib);
    const QString runtime = QStringLiteral(TORVANE_RUNTIME_BUILD_DIR);
    const std::string movie = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/SocketProbe.swf"));
    if (movie.empty() || !QFile::exists(runtime + "/ruffle.js") || !QFile::exists(chromium)) {
        std::fprintf(stderr, "bench_sockets: needs the built SocketProbe.swf, the runtime in %s and %s\n",
                     qPrintable(runtime), qPrintable(chromium));
        return 1;
    }

    // Every port is held to the end: the game server, the relay, the web server.
    Setup setup;
    setup.host = QCoreApplication::applicationDirPath() + "/bench_socket_host";
    setup.gamePort = ListenOnLoopback(&setup.gameListen);
    // Made before the game port is checked, because its constructor only opens its own port. The
    // target is first used when a client connects, after Start.
    WebSocketRelay relay(quint16(setup.gamePort));
    if (setup.gamePort < 0 || relay.Port() < 0) {
        std::fprintf(stderr, "bench_sockets: cannot listen on loopback\n");
        return 1;
    }
    relay.Start();

    httplib::Server server;
    server.Get("/game/SocketProbe.swf", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(movie, "application/x-shockwave-flash");
    });
    // Tells the runtime in the page to open a WebSocket to the relay when the movie asks for this
    // host and port, which must match those in the movie's query below.
    const std::string proxy = "socketProxy: [{host: \"127.0.0.1\", port: " + std::to_string(setup.gamePort) +
                              ", proxyUrl: \"ws://127.0.0.1:" + std::to_string(relay.Port()) + "\"}]";
    for (const char *mode : {"echo", "count"}) {
        std::string page = ChromiumGamePage(
            "SocketProbe.swf?host=127.0.0.1&port=" + std::to_string(setup.gamePort) + "&mode=" + mode, "", proxy);
        // Replacing zero characters inserts the script before the end of the head, so the function
        // is there before the body is parsed.
        page.replace(page.find("</head>"), 0,
                     "<script>window.SocketEvent = function (kind, text) {\n"
                     "  fetch(\"/bench/event\", {method: \"POST\", body: kind + \":\" + text});\n"
                     "};</script>\n");
        // The page is captured by copy since the loop's variable is gone by the time of a request;
        // `movie` lives as long as main and can be captured by reference.
        server.Get(std::string("/bench/chromium-") + mode + ".html",
                   [page](const httplib::Request &, httplib::Response &res) {
                       res.set_content(page, "text/html; charset=utf-8");
                   });
    }
    server.Post("/bench/event", [](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(g_eventsMutex);
        g_events += req.body + "\n";
        res.status = 204;
    });
    // The same runtime files, over http, as a web site would serve them.
    server.set_mount_point("/ruffle", runtime.toStdString());
    // Browsers compile WebAssembly while it streams in only when it comes with this type.
    server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
    // The port is bound before the thread starts, so that `base` can be built from it at once.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    setup.base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    setup.chromium = chromium;
    QTemporaryDir work;
    setup.work = &work;

    // One side after the other, so they do not compete for the processor. Ours gets no relay, as
    // its socket does not pass through one.
    const Side ours = RunSide(setup, false, warmUp, count, mib, settleMs, nullptr);
    const Side theirs = RunSide(setup, true, warmUp, count, mib, settleMs, &relay);

    std::printf("\nRound trip of a 64-byte message the movie echoes, %d in a row after %d unmeasured\n", count, warmUp);
    std::printf("                                           median       99th pct.    mean         max\n");
    auto trips = [](const char *side, const std::optional<RoundTrips> &t) {
        if (!t) {
            std::printf("  %-40s none\n", side);
            return;
        }
        std::printf("  %-40s %7.2f ms   %7.2f ms   %7.2f ms   %7.2f ms", side, t->median, t->p99, t->mean, t->max);
        if (t->wrong) std::printf("   (%d echoes differed from what was sent)", t->wrong);
        std::printf("\n");
    };
    trips("Torvane (Flash control, web channel)", ours.trips);
    trips("Chromium --app (WebSocket, relay)", theirs.trips);
    if (ours.trips && theirs.trips)
        std::printf("  %-40s %7.2f      %7.2f\n", "Torvane / Chromium", ours.trips->median / theirs.trips->median,
                    ours.trips->p99 / theirs.trips->p99);
    std::printf("  %-40s %7.2f\n", "goal (median): at most", 1.0);

    std::printf("\nStream of %d MiB to the movie, which acknowledges each MiB; PSS of all the side's processes\n", mib);
    std::printf(
        "                                        throughput  CPU     before    peak      at end    growth   "
        " 2 s later\n");
    auto stream = [mib](const char *side, const std::optional<Stream> &s) {
        if (!s) {
            std::printf("  %-36s none\n", side);
            return;
        }
        std::printf("  %-36s %6.1f MiB/s %5.1f s %6.1f MiB %6.1f MiB %6.1f MiB %+6.1f MiB %6.1f MiB\n", side,
                    mib / s->seconds, s->cpuSeconds, s->before, s->peak, s->after, s->after - s->before, s->settled);
    };
    stream("Torvane (Flash control, web channel)", ours.stream);
    stream("Chromium --app (WebSocket, relay)", theirs.stream);
    auto parts = [](const char *side, const std::optional<Stream> &s) {
        if (!s) return;
        std::printf("  %s by process:\n", side);
        // Processes with next to no memory at both ends are left out of the table, though the
        // totals above include them.
        for (const Stream::Part &p : s->parts)
            if (p.before + p.after > 1) {
                std::printf("    %-34s %17.1f s %6.1f MiB %21.1f MiB %+6.1f MiB\n", p.role.c_str(), p.cpu, p.before,
                            p.after, p.after - p.before);
                // Other processes keep small blocks of the same shape.
                if (std::max(p.wasmBefore, p.wasmAfter) > 4)
                    std::printf("      %-32s %27.1f MiB %21.1f MiB %+6.1f MiB\n", "of which the runtime's wasm memory",
                                p.wasmBefore, p.wasmAfter, p.wasmAfter - p.wasmBefore);
            }
    };
    parts("Torvane", ours.stream);
    parts("Chromium", theirs.stream);
    // Uses the same 4 MiB limit as the table by process, so the two agree. If a side grew by 30
    // MiB and its wasm memory by 18, this prints 18 and 12.
    auto apart = [](const char *side, const std::optional<Stream> &s) {
        if (!s) return;
        double wasm = 0;
        for (const Stream::Part &p : s->parts)
            if (std::max(p.wasmBefore, p.wasmAfter) > 4) wasm += p.wasmAfter - p.wasmBefore;
        std::printf("  %-36s %+6.1f MiB of the runtime's wasm memory, %+6.1f MiB apart from it\n", side, wasm,
                    s->after - s->before - wasm);
    };
    apart("Torvane's growth:", ours.stream);
    apart("Chromium's growth:", theirs.stream);
    if (theirs.stream)
        std::printf("  %-36s %14.2f s (in this program, not in Chromium's CPU above)\n", "the relay's own CPU",
                    theirs.stream->relayCpuSeconds);
    // Both sides stream the same amount, so the throughput ratio is their seconds over ours: 10 s
    // against 8 s gives 1.25, and above 1 we are faster. For CPU time, below 1 is better.
    if (ours.stream && theirs.stream)
        std::printf("  %-36s %6.2f       %5.2f\n", "Torvane / Chromium", theirs.stream->seconds / ours.stream->seconds,
                    ours.stream->cpuSeconds / theirs.stream->cpuSeconds);
    std::printf("  %-36s %43s %+6.1f MiB\n", "goal (Torvane's growth): under", "", 20.0);

    // Stopping makes listen_after_bind return, and without that the join would wait forever.
    server.stop();
    serving.join();
    close(setup.gameListen);
    // Zero means that all four measurements were completed; missing a goal is only visible in the
    // printed figures.
    return ours.trips && theirs.trips && ours.stream && theirs.stream ? 0 : 1;
}
