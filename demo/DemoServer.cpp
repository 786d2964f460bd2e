// The demo update server: serves the demo channel's version file and its web content
// on loopback only.
//
//   torvane-demo-server [--port N] [--launcher PATH] [--update PATH] [--content DIR] [--movies DIR] [--stale]
//
// It also serves the movies the build compiled (--movies): the support movie at
// /support/GetUserInfo.swf and the demo game at /game/DemoGame.swf.
//
// The version file names the digest of the launcher at PATH, so no update is due;
// --stale publishes the build at --update (by default torvane-next beside this server: the
// same launcher under another label) as the current one, with its digest as "exever" and
// "/downloads/torvane" as its address, served at a player's pace so the progress shows.
#include "core/Md5.h"
#include "core/Tables.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <string>
#include <utility>

namespace {

std::string ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

httplib::Server *g_server = nullptr;

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int port = 18741;
    QString launcher = QCoreApplication::applicationDirPath() + "/torvane";
    QString update = QCoreApplication::applicationDirPath() + "/torvane-next";
    QString content = QStringLiteral(TORVANE_DEMO_CONTENT);
    QString movies = QStringLiteral(TORVANE_DEMO_MOVIES);
    // Installed, the demo's content and movies sit in the installation's data folder.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/torvane/demo");
    if (!QFileInfo::exists(content) && QFileInfo::exists(installed)) {
        content = installed;
        movies = installed + QStringLiteral("/movies");
    }
    bool stale = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == "--port" && i + 1 < args.size())
            port = args[++i].toInt();
        else if (a == "--launcher" && i + 1 < args.size())
            launcher = args[++i];
        else if (a == "--update" && i + 1 < args.size())
            update = args[++i];
        else if (a == "--content" && i + 1 < args.size())
            content = args[++i];
        else if (a == "--movies" && i + 1 < args.size())
            movies = args[++i];
        else if (a == "--stale")
            stale = true;
        else {
            std::cerr << "usage: torvane-demo-server [--port N] [--launcher PATH] [--update PATH] [--content DIR] "
                         "[--movies DIR] [--stale]\n";
            return 2;
        }
    }

    httplib::Server server;
    g_server = &server;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string versionPath = "/updates/vandor/" + GetAgentCode().toStdString() + "/version.txt";

    server.Get(versionPath, [&](const httplib::Request &, httplib::Response &res) {
        std::string digest;
        try {
            digest = CMD5Checksum::HashFile(stale ? update : launcher).toStdString();
        } catch (const CFileException &) {
        }
        std::string text = ReadFile(content + "/version.txt.in");
        ReplaceAll(text, "@EXEVER@", digest);
        ReplaceAll(text, "@BASE@", base);
        res.set_header("Cache-Control", "no-store");
        res.set_content(text, "text/plain; charset=utf-8");
    });
    for (const auto &[path, file] : {std::pair{"/support/GetUserInfo.swf", "GetUserInfo.swf"},
                                     std::pair{"/game/DemoGame.swf", "DemoGame.swf"}}) {
        server.Get(path, [&movies, file = QString::fromLatin1(file)](const httplib::Request &, httplib::Response &res) {
            const std::string movie = ReadFile(movies + u'/' + file);
            if (movie.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(movie, "application/x-shockwave-flash");
        });
    }
    // The published build, about 2 MB a second.
    server.Get("/downloads/torvane", [&update](const httplib::Request &, httplib::Response &res) {
        auto body = std::make_shared<std::string>(ReadFile(update));
        if (body->empty()) {
            res.status = 404;
            return;
        }
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const size_t n = std::min<size_t>(length, 64 * 1024);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                     sink.write(body->data() + offset, n);
                                     return true;
                                 });
    });
    // The demo game reports what happens to it; the demo has nothing to do with it.
    server.Get(R"(/game/(started|received))", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    server.set_mount_point("/", (content + "/www").toStdString());
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "demo-server: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });

    std::signal(SIGTERM, [](int) { g_server->stop(); });
    std::signal(SIGINT, [](int) { g_server->stop(); });
    if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "torvane-demo-server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::fprintf(stderr, "demo-server: serving %s on %s\n", qPrintable(content), base.c_str());
    server.listen_after_bind();
    return 0;
}
