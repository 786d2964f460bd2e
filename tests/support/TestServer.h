#pragma once
// A real HTTP server on loopback for tests, run on its own thread. Handlers may
// misbehave on purpose (stall, drop the connection, send errors).
#include <httplib.h>

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
    // Bound on `address`, any address of this machine's (or the test's network namespace's).
    explicit TestServer(const std::string &address = "127.0.0.1");
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    httplib::Server &Http() { return m_server; }
    // Starts serving on the loopback port bound, and held, since construction. Register
    // handlers first. Fails the test when the server does not come up in time.
    void Start();
    void Stop();
    int Port() const { return m_port; }
    QString BaseUrl() const { return QStringLiteral("http://%1:%2").arg(QString::fromStdString(m_address)).arg(m_port); }

    // Every request seen, as "METHOD path?query" in arrival order.
    std::vector<std::string> Requests() const;

    // Serves a fixed body at `path` with the given status.
    void Serve(const std::string &path, std::string body, int status = 200,
               const std::string &type = "text/plain");

    // A login page that hands over an empty game address at once, so a launcher
    // started against this server ends by itself. Served at /end; returns its address.
    QString ServeEndingLoginPage();

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded{false};
    std::string m_address;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// A loopback port where nothing listens, for the life of the object: it stays bound, so
// connections to it are refused and no other test running meanwhile can take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int Port() const { return m_port; }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};
