/*
 * Runs an HTTP server on a thread of its own and records each request it logs, and separately
 * holds a port that refuses connections. The port is bound in the constructor, so BaseUrl() can go
 * into handlers before Start() begins to serve. Requests are logged on the server's threads and
 * read on the test's, so both sides take m_mutex.
 */
#include "support/TestServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TestServer::TestServer(const std::string &address) : m_address(address)
{
    m_server.set_logger([this](const httplib::Request &req, const httplib::Response &) {
        std::string line = req.method + " " + req.path;
        std::string query;
        // The query is rebuilt from the parsed parameters, so values appear decoded rather than as
        // they were sent.
        for (const auto &[k, v] : req.params)
            query += (query.empty() ? "?" : "&") + k + "=" + v;
        std::lock_guard lock(m_mutex);
        m_requests.push_back(line + query);
    });
    // One request per connection: an idle client cannot keep a connection open and occupy a worker
    // thread.
    m_server.set_keep_alive_max_count(1);
    // Bound at once, so the address is known before the handlers are registered.
    m_port = m_server.bind_to_any_port(address);
}

TestServer::~TestServer() { Stop(); }

void TestServer::Start()
{
    if (m_port <= 0) {
        ADD_FAILURE() << "the test server could not bind a port on " << m_address;
        return;
    }
    m_thread = std::thread([this] {
        m_server.listen_after_bind();
        // Tells the loop below that listening has already ended, so a failure is reported at once
        // and not after 20 seconds.
        m_listenEnded = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_server.is_running() && !m_listenEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!m_server.is_running())
        ADD_FAILURE() << "the test server on port " << m_port << " did not start serving";
}

void TestServer::Stop()
{
    // False when the server never started or was already stopped, so Stop() may be called again,
    // as the destructor does. A thread still joinable at destruction would end the whole test
    // program.
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

std::vector<std::string> TestServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void TestServer::Serve(const std::string &path, std::string body, int status, const std::string &type)
{
    // The handler owns its copy of the body, which therefore lasts as long as the server. httplib
    // reads `path` as a pattern, in which regular expression characters have their special
    // meaning.
    m_server.Get(path, [body = std::move(body), status, type](const httplib::Request &, httplib::Response &res) {
        res.status = status;
        res.set_content(body, type.c_str());
    });
}

RefusingPort::RefusingPort()
{
    // Bound without SO_REUSEADDR and never listening: the kernel refuses connections, and
    // neither another bind nor an outgoing connection can take the port while it is held.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `addr` is left 0, so the kernel picks a free one; getsockname then writes the
    // chosen port back into `addr`.
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ADD_FAILURE() << "could not hold a loopback port";
        return;
    }
    m_port = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort()
{
    // Also closes a socket that was created but could not be bound.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString TestServer::ServeEndingLoginPage()
{
    Serve("/end", "<!doctype html><script>location.href='app://loadgame/';</script>", 200, "text/html");
    return BaseUrl() + "/end";
}
