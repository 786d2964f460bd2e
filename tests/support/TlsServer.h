#pragma once
// A real HTTPS server on loopback (OpenSSL's s_server, HTTP/1.0) serving the files of a
// folder, with a certificate from a private certificate authority made for the test.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TlsServer {
public:
    TlsServer();
    ~TlsServer();
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;

    // Whether the authority, the certificate and the server are all there.
    bool Started() const { return m_port > 0; }
    QString BaseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    // The authority's certificate (PEM), for the trust stores of the system's tools.
    QString AuthorityFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }
    // Serves `body` at /`name`; a name ending in .html is served as text/html.
    void Put(const QString &name, const QByteArray &body) const;
    // Trusts the authority in the user's NSS database under `home` (~/.pki/nssdb), where
    // Chromium-based browsers on Linux take a user's own authorities from.
    bool TrustForUserOf(const QString &home) const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};
