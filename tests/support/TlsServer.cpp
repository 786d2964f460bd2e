/*
 * Makes a certificate authority and a server certificate with the openssl tool, then runs
 * openssl's own server on them and learns its port from its log. Every step works inside one
 * temporary folder, with the served files in its www subfolder. Any failure on the way leaves
 * m_port at 0, which is how Started() reports it. Put() and TrustForUserOf() work on files, apart
 * from the server process.
 */
#include "support/TlsServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

namespace {

// Runs a tool to its end within 30 seconds; true needs a normal exit with code 0. A program that
// cannot be started also fails the wait and gives false.
bool Run(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

TlsServer::TlsServer()
{
    const QString dir = m_dir.path();
    QDir().mkpath(dir + "/www");
    QFile ext(dir + "/server.ext");
    ext.open(QIODevice::WriteOnly);
    // Clients check the address against subjectAltName and not the common name, so the IP has to
    // be listed here.
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // -nodes leaves the keys unencrypted, so no step stops to ask for a passphrase.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    // The order matters: the self-signed authority, then the server's key and request, then the
    // authority's signature on that request. Each later step reads files of the earlier ones by
    // names relative to `dir`, and the first failure skips the rest.
    if (!Run("openssl", QStringList{"req", "-x509"} + ec +
                            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                        "/CN=Torvane Test Authority"},
             dir) ||
        !Run("openssl", QStringList{"req"} + ec +
                            QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
             dir) ||
        !Run("openssl", {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
             dir))
        return;

    // Port 0: the server binds a free port itself and holds it for as long as it runs.
    m_server.setWorkingDirectory(dir + "/www");
    // Into a file, so a long run never fills a pipe nobody reads.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(dir + "/server.log");
    // -WWW serves paths relative to the working directory, which is www; hence the ../ before the
    // certificate and key, which stay outside the served folder.
    m_server.start("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", "../server.pem", "-key",
                               "../server.key", "-WWW"});
    if (!m_server.waitForStarted(10000))
        return;
    static const QRegularExpression accept(QStringLiteral("ACCEPT .*:(\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && m_server.state() == QProcess::Running) {
        // Opened afresh on each pass, as the server keeps appending to it.
        QFile log(dir + "/server.log");
        const auto match = accept.match(log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            break;
        }
        m_server.waitForFinished(50);  // a bounded pause that also notices an early end
    }
}

TlsServer::~TlsServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(10000);
    }
}

void TlsServer::Put(const QString &name, const QByteArray &body) const
{
    QFile f(m_dir.path() + "/www/" + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(body);
}

bool TlsServer::TrustForUserOf(const QString &home) const
{
    const QString db = home + "/.pki/nssdb";
    QDir().mkpath(db);
    // The first call creates the database with an empty password, so the second can add to it
    // without a prompt. "C,," trusts the authority for issuing server certificates and leaves the
    // mail and code signing fields empty.
    return Run("certutil", {"-d", "sql:" + db, "-N", "--empty-password"}, home) &&
           Run("certutil", {"-d", "sql:" + db, "-A", "-t", "C,,", "-n", "Torvane Test Authority", "-i",
                            AuthorityFile()},
               home);
}
