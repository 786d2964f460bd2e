#include "support/Nginx.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Nginx::Nginx(const QString &root)
{
    // The test binds the port and hands the socket to nginx (its NGINX variable names
    // inherited sockets), so no other test can take the port in between.
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited: no close-on-exec
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_socket, 64) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);

    const QString dir = m_dir.path();
    QDir().mkpath(dir + "/temp");
    QFile conf(dir + "/nginx.conf");
    if (!conf.open(QIODevice::WriteOnly))
        return;
    // One worker, as the user running the test (nginx started by root would otherwise hand
    // the work to "nobody", who cannot read a private temporary folder). Without a master
    // process this nginx crashes on inherited sockets.
    const QString user = ::geteuid() == 0 ? QStringLiteral("user root root;\n") : QString();
    conf.write((user + QStringLiteral(R"(daemon off;
master_process on;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log info;
events { worker_connections 64; }
http {
    access_log %1/access.log;
    client_body_temp_path %1/temp/body;
    proxy_temp_path %1/temp/proxy;
    fastcgi_temp_path %1/temp/fastcgi;
    uwsgi_temp_path %1/temp/uwsgi;
    scgi_temp_path %1/temp/scgi;
    types { text/html html; text/plain txt; }
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%2;
        root %3;
        location ~ /version\.txt$ { add_header Cache-Control "no-cache"; }
    }
}
)")
                   .arg(dir)
                   .arg(m_port)
                   .arg(QDir(root).absolutePath()))
                   .toUtf8());
    conf.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NGINX", QString::number(m_socket) + u';');
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(dir + "/stdout.log");
    m_process.start("/usr/sbin/nginx", {"-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
    if (!m_process.waitForStarted(10000))
        return;
    // Ready once it logs that it took the socket over; a failed start ends the process.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        if (ErrorLog().contains(QStringLiteral("using inherited sockets"))) {
            m_started = true;
            return;
        }
        m_process.waitForFinished(50);
    }
}

Nginx::~Nginx()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    if (m_socket >= 0)
        ::close(m_socket);
}

QStringList Nginx::Requests() const
{
    QFile log(m_dir.path() + "/access.log");
    QStringList requests;
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const int start = line.indexOf('"'), end = line.indexOf(" HTTP/", start);
        if (start >= 0 && end > start)
            requests << QString::fromUtf8(line.mid(start + 1, end - start - 1));
    }
    return requests;
}

QString Nginx::ErrorLog() const
{
    QFile log(m_dir.path() + "/error.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}
