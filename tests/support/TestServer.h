#pragma once
// A real HTTP server on loopback for tests, run on its own thread. Handlers may
// misbehave on purpose (stall, drop the connection, send errors).
#include <httplib.h>

#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    httplib::Server &Http() { return m_server; }
    // Starts serving on the loopback port bound at construction. Register handlers first.
    void Start();
    void Stop();
    int Port() const { return m_port; }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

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
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// A port on loopback where nothing listens.
int UnusedLoopbackPort();
