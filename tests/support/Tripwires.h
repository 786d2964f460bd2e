#pragma once
#include "core/SafeFile.h"
#include "support/TestServer.h"

#include <QFile>
#include <QString>
#include <QUrl>

#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

// Places a fetch must never reach: a local file and a loopback port where something
// listens. Either tells whether it was opened or connected to.
class Tripwires {
public:
    explicit Tripwires(const QString &folder) : m_file(folder + "/planted.txt")
    {
        WriteFileAtomically(m_file, "[update]\nexever=\nloginweb=http://planted/\n");
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_watch, QFile::encodeName(m_file).constData(), IN_OPEN | IN_ACCESS);
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(m_socket, 8) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~Tripwires()
    {
        ::close(m_watch);
        ::close(m_socket);
    }
    bool IsUp() const { return m_watch >= 0 && m_port > 0; }
    // Redirects for `server` to serve, each at "/moved<i>" (its RedirectPath): to the
    // tripwires by a local file, ftp, gopher and dict, none to be followed, then to
    // `webAddress`, to be followed. Register them before the server starts.
    struct Redirect {
        const char *what;
        bool followed;
    };
    std::vector<Redirect> ServeRedirects(TestServer &server, const QString &webAddress) const
    {
        const std::vector<std::pair<Redirect, QString>> redirects = {
            {{"a local file", false}, FileUrl()},
            {{"ftp", false}, AddressOn("ftp")},
            {{"gopher", false}, AddressOn("gopher")},
            {{"dict", false}, AddressOn("dict")},
            {{"another web address", true}, webAddress},
        };
        std::vector<Redirect> served;
        for (size_t i = 0; i < redirects.size(); ++i) {
            server.Http().Get(RedirectPath(i).toStdString(),
                              [location = redirects[i].second.toStdString()](auto &, httplib::Response &res) {
                                  res.set_redirect(location);
                              });
            served.push_back(redirects[i].first);
        }
        return served;
    }
    static QString RedirectPath(size_t i) { return QStringLiteral("/moved%1").arg(i); }
    QString FileUrl() const { return QUrl::fromLocalFile(m_file).toString(); }
    QString AddressOn(const QString &scheme) const { return scheme + QStringLiteral("://127.0.0.1:%1/version.txt").arg(m_port); }
    // Whether anything reached them since the last look. The kernel's queues already hold
    // what a finished fetch did; they are emptied for the next look.
    bool Touched()
    {
        bool touched = false;
        char events[4096];
        while (::read(m_watch, events, sizeof events) > 0)
            touched = true;
        for (int fd; (fd = ::accept4(m_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            ::close(fd);
            touched = true;
        }
        return touched;
    }

private:
    QString m_file;
    int m_watch = -1;
    int m_socket = -1;
    int m_port = 0;
};
