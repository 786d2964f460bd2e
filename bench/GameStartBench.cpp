// Start-up of the whole launcher to the game against Debian's Chromium, in one run. Both
// sides start cold on a fresh profile, pass a login page that goes to the game at once
// and play the demo game movie with the same Ruffle; for each side it measures the time
// from process start until the server receives the movie's "started" request (which the
// movie sends as it starts, just before its first external call), and the PSS of all of
// that side's processes once the game runs.
//   bench_game_start [--launcher PATH] [--chromium PATH] [--runs N] [--settle-ms N] [--trace]
// --trace prints, for every run, when each address was first asked for.
// Needs a display (bench/run-start game starts Xvfb) and, as root,
// QTWEBENGINE_DISABLE_SANDBOX=1 for our side.
#include "BenchSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<long long> g_startedNs{0};

// The first time each address was asked for in the current run, for --trace.
std::mutex g_traceMutex;
std::vector<std::pair<std::string, long long>> g_trace;

void ResetTrace()
{
    std::lock_guard lock(g_traceMutex);
    g_trace.clear();
}

void PrintTrace(long long startNs)
{
    std::lock_guard lock(g_traceMutex);
    std::printf("        ");
    for (const auto &[path, at] : g_trace) std::printf(" %s %.0f", path.c_str(), (at - startNs) / 1e6);
    std::printf("  (ms after start)\n");
}

const char kChromiumLoginPage[] = R"(<!doctype html><meta charset="utf-8"><title>登录</title>
<script>location.href = '/game/play.html';</script>
)";

std::optional<Sample> RunOurs(const QString &launcher, const QString &base, const QTemporaryDir &work, int settleMs,
                              bool trace)
{
    const QString home = FreshDir(work, "home");
    QProcess process;
    PrepareLauncher(process, home, base);
    ResetTrace();
    const long long start = NowNs();
    auto sample = Measure(process, launcher, {}, g_startedNs, settleMs, QString());
    if (trace) PrintTrace(start);
    QDir(home).removeRecursively();
    return sample;
}

std::optional<Sample> RunTheirs(const QString &chromium, const QString &base, const QTemporaryDir &work, int settleMs,
                                bool trace)
{
    const QString profile = FreshDir(work, "chromium");
    ResetTrace();
    const long long start = NowNs();
    auto sample = RunChromium(chromium, base + "/login/chromium.html", profile, settleMs, g_startedNs);
    if (trace) PrintTrace(start);
    QDir(profile).removeRecursively();
    return sample;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString launcher = QStringLiteral(TORVANE_LAUNCHER);
    QString chromium = "/usr/bin/chromium";
    int runs = 5;
    int settleMs = 3000;
    bool trace = false;
    if (!ParseBenchArgs(app.arguments(),
                        "bench_game_start [--launcher PATH] [--chromium PATH] [--runs N] [--settle-ms N] [--trace]",
                        {{"--launcher", &launcher},
                         {"--chromium", &chromium},
                         {"--runs", &runs},
                         {"--settle-ms", &settleMs},
                         {"--trace", &trace}}))
        return 2;
    runs = std::max(1, runs);
    // The runtime the build copied, which the launcher beside it plays with too.
    const QString runtime = QStringLiteral(TORVANE_RUNTIME_BUILD_DIR);
    const std::string game = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/DemoGame.swf"));
    const std::string support = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/GetUserInfo.swf"));
    if (game.empty() || support.empty() || !QFile::exists(runtime + "/ruffle.js") || !QFile::exists(launcher) ||
        !QFile::exists(chromium)) {
        std::fprintf(stderr,
                     "bench_game_start: needs the built DemoGame.swf and GetUserInfo.swf, the runtime in %s, %s "
                     "and %s\n",
                     qPrintable(runtime), qPrintable(launcher), qPrintable(chromium));
        return 1;
    }

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ServeGame(server, base, "DemoGame.swf", game, g_startedNs);
    server.Get("/login/chromium.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kChromiumLoginPage, "text/html; charset=utf-8");
    });
    server.Get("/support/GetUserInfo.swf", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(support, "application/x-shockwave-flash");
    });
    server.Get("/game/received", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    // The logger runs once the answer is ready, so a request's time is near its arrival.
    server.set_logger([](const httplib::Request &req, const httplib::Response &) {
        const long long now = NowNs();
        std::lock_guard lock(g_traceMutex);
        const bool seen = std::any_of(g_trace.begin(), g_trace.end(), [&](const auto &e) { return e.first == req.path; });
        if (!seen) g_trace.emplace_back(req.path, now);
    });
    std::thread serving([&] { server.listen_after_bind(); });
    const QString baseUrl = QString::fromStdString(base);

    QTemporaryDir work;

    // One unmeasured start each, so both sides find their files in the disk cache.
    RunOurs(launcher, baseUrl, work, 300, false);
    RunTheirs(chromium, baseUrl, work, 300, false);

    const bool ok = CompareRuns(
        "Launcher to the game (login page, then the demo game movie on the same Ruffle)", "start to game started",
        "the game never started", runs, {0.5, 0.7}, [&] { return RunOurs(launcher, baseUrl, work, settleMs, trace); },
        [&] { return RunTheirs(chromium, baseUrl, work, settleMs, trace); });
    server.stop();
    serving.join();
    return ok ? 0 : 1;
}
