// HTTPS with a private certificate authority: the version request and the update download
// refuse a server the system does not trust, and work once the authority is trusted the way
// curl takes one (its CA bundle variables).
#include "core/HttpFetch.h"
#include "support/TempHome.h"
#include "support/TlsServer.h"
#include "update/DownloadWorker.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no file)");
}

std::optional<DownloadEnd> Download(const QString &address, const QString &path)
{
    QObject receiver;
    std::optional<DownloadEnd> end;
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    StartDownload({address, path}, &receiver, [](const DownloadProgress &) {},
                  [&](DownloadEnd e) {
                      end = e;
                      loop.quit();
                  });
    loop.exec();
    return end;
}

}  // namespace

TEST(Https, OnlyATrustedAuthorityLetsTheLauncherFetch)
{
    TlsServer server;
    ASSERT_TRUE(server.Started());
    const QByteArray versionFile = "[update]\nexever=\nloginweb=https://h/login\n";
    const QByteArray build(300000, 'b');
    server.Put("version.txt", versionFile);
    server.Put("torvane", build);

    struct Case {
        const char *what;
        const char *variable;  // set to the authority's file; none: the system store alone
        bool trusted;
    };
    const Case cases[] = {
        {"system store only", nullptr, false},
        {"CURL_CA_BUNDLE", "CURL_CA_BUNDLE", true},
        {"SSL_CERT_FILE", "SSL_CERT_FILE", true},
    };
    for (const Case &c : cases) {
        ScopedEnv env;
        for (const char *name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"})
            env.Unset(name);
        if (c.variable)
            env.Set(c.variable, server.AuthorityFile());
        QTemporaryDir dir;

        const QString version = dir.filePath("version.txt");
        EXPECT_EQ(FetchToFile(server.BaseUrl() + "/version.txt", version), c.trusted) << c.what;
        EXPECT_EQ(Read(version), c.trusted ? versionFile : QByteArray("(no file)")) << c.what;

        const QString update = dir.filePath("update");
        const auto end = Download(server.BaseUrl() + "/torvane", update);
        ASSERT_TRUE(end) << c.what;
        EXPECT_EQ(*end == DownloadEnd::Failed, !c.trusted) << c.what;
        EXPECT_EQ(Read(update), c.trusted ? build : QByteArray("(no file)")) << c.what;
    }
}
