// Start-up time and memory of the Flash control against Debian's Chromium, in one run.
// For the demo game movie it measures, for each side, the time from process start to the
// movie's first external call and the proportional memory (PSS) of all of the engine's
// processes once the movie runs, and reports our share of Chromium's.
//   bench_flash_start [--chromium PATH] [--runs N] [--settle-ms N]
// Needs a display (scripts: bench/run-start flash starts Xvfb) and, as root,
// QTWEBENGINE_DISABLE_SANDBOX=1 for our side.
#include "BenchSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<long long> g_chromiumCallNs{0};

std::optional<Sample> RunOurs(const QString &host, const QString &movieUrl, const QString &home, int settleMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    const long long start = NowNs();
    process.start(host, {movieUrl});
    std::optional<Sample> sample;
    QElapsedTimer deadline;
    deadline.start();
    while (deadline.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(100) && process.readAll().contains("first-call")) {
            sample = Sample{(NowNs() - start) / 1e6, 0};
            break;
        }
    }
    if (sample) {
        QThread::msleep(settleMs);
        sample->pssMiB = PssMiB(ProcessTree(int(process.processId()), QString()));
    }
    EndTree(process, QString());
    return sample;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString chromium = "/usr/bin/chromium";
    int runs = 5;
    int settleMs = 3000;
    if (!ParseBenchArgs(app.arguments(), "bench_flash_start [--chromium PATH] [--runs N] [--settle-ms N]",
                        {{"--chromium", &chromium}, {"--runs", &runs}, {"--settle-ms", &settleMs}}))
        return 2;
    runs = std::max(1, runs);
    const QString host = QCoreApplication::applicationDirPath() + "/bench_flash_host";
    const QString runtime = QStringLiteral(TORVANE_RUNTIME_BUILD_DIR);
    const std::string movie = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/DemoGame.swf"));
    if (movie.empty() || !QFile::exists(runtime + "/ruffle.js") || !QFile::exists(chromium)) {
        std::fprintf(stderr, "bench_flash_start: needs the built DemoGame.swf, the runtime in %s and %s\n",
                     qPrintable(runtime), qPrintable(chromium));
        return 1;
    }

    httplib::Server server;
    server.Get("/game/DemoGame.swf", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(movie, "application/x-shockwave-flash");
    });
    server.Get("/bench/chromium.html", [](const httplib::Request &, httplib::Response &res) {
        // The movie's first external call is reported to the bench.
        res.set_content(ChromiumGamePage("DemoGame.swf", R"(fetch("/bench/first-call", {method: "POST", keepalive: true});)"),
                        "text/html; charset=utf-8");
    });
    server.Post("/bench/first-call", [](const httplib::Request &, httplib::Response &res) {
        long long none = 0;
        g_chromiumCallNs.compare_exchange_strong(none, NowNs());
        res.status = 204;
    });
    // The same runtime files, over http, as a web site would serve them.
    server.set_mount_point("/ruffle", runtime.toStdString());
    server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QTemporaryDir work;
    const QString home = work.filePath("home");
    const QString profile = work.filePath("chromium-home");
    QDir().mkpath(home);
    QDir().mkpath(profile);

    // One unmeasured start each, so both sides run warm (disk cache, profiles).
    RunOurs(host, base + "/game/DemoGame.swf", home, 500);
    RunChromium(chromium, base + "/bench/chromium.html", profile, 500, g_chromiumCallNs);

    const bool ok = CompareRuns(
        "Demo game movie (same Ruffle, same movie)", "start to first call", "no call from the movie", runs, {0.8, 0.8},
        [&] { return RunOurs(host, base + "/game/DemoGame.swf", home, settleMs); },
        [&] { return RunChromium(chromium, base + "/bench/chromium.html", profile, settleMs, g_chromiumCallNs); });
    server.stop();
    serving.join();
    return ok ? 0 : 1;
}
