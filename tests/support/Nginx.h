#pragma once
// Debian's nginx, started by a test on loopback with a private configuration, serving a
// folder as static files: the kind of server a channel operator publishes updates with.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class Nginx {
public:
    explicit Nginx(const QString &root);
    ~Nginx();
    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    bool Started() const { return m_started; }
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The requests nginx has logged so far, one "GET /path?query" per line.
    QStringList Requests() const;
    QString ErrorLog() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_socket = -1;
    int m_port = 0;
    bool m_started = false;
};
