#pragma once
#include "core/SafeFile.h"

#include <QFile>
#include <QString>
#include <QUrl>

#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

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
