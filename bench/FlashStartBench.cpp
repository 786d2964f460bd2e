// Start-up time and memory of the Flash control against Debian's Chromium, in one run.
// For the demo game movie it measures, for each side, the time from process start to the
// movie's first external call and the proportional memory (PSS) of all of the engine's
// processes once the movie runs, and reports our share of Chromium's (goal: 0.8 or less).
//   bench_flash_start [--chromium PATH] [--runs N] [--settle-ms N]
// Needs a display (scripts: bench/run-flash-start starts Xvfb) and, as root,
// QTWEBENGINE_DISABLE_SANDBOX=1 for our side.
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

using Clock = std::chrono::steady_clock;

std::string ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Every process whose parent chain reaches `root`, plus those whose command line names
// `marker` (helpers a browser may have detached).
std::set<int> ProcessTree(int root, const QString &marker)
{
    std::map<int, std::vector<int>> children;
    std::set<int> marked;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QString stat = QString::fromStdString(ReadAll("/proc/" + entry + "/stat"));
        const qsizetype close = stat.lastIndexOf(u')');
        if (close < 0)
            continue;
        const QStringList fields = stat.mid(close + 2).split(u' ');
        if (fields.size() > 1)
            children[fields[1].toInt()].push_back(pid);
        if (!marker.isEmpty() && QString::fromStdString(ReadAll("/proc/" + entry + "/cmdline")).contains(marker))
            marked.insert(pid);
    }
    std::set<int> tree{root};
    std::vector<int> todo{root};
    todo.insert(todo.end(), marked.begin(), marked.end());
    tree.insert(marked.begin(), marked.end());
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        for (int child : children[pid])
            if (tree.insert(child).second)
                todo.push_back(child);
    }
    return tree;
}

// Sum of Pss over the processes, in MiB.
double PssMiB(const std::set<int> &pids)
{
    long long kb = 0;
    for (int pid : pids) {
        const QString rollup = QString::fromStdString(ReadAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)));
        for (const QString &line : rollup.split(u'\n'))
            if (line.startsWith(QLatin1String("Pss:")))
                kb += line.mid(4).trimmed().split(u' ').value(0).toLongLong();
    }
    return kb / 1024.0;
}

void EndTree(QProcess &process, const QString &marker)
{
    const std::set<int> tree = ProcessTree(int(process.processId()), marker);
    for (int pid : tree)
        ::kill(pid, SIGTERM);
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(2000);
    for (int pid : tree)
        ::kill(pid, SIGKILL);
}

struct Sample {
    double ms = 0;
    double pssMiB = 0;
};

std::atomic<long long> g_chromiumCallNs{0};

long long NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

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

// `profile` is also Chromium's home, so every helper it starts names it on its command line.
std::optional<Sample> RunChromium(const QString &chromium, const QString &pageUrl, const QString &profile,
                                  int settleMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile);
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_CACHE_HOME");
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QStringList args{"--user-data-dir=" + profile + "/profile", "--app=" + pageUrl, "--window-size=1000,600",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--no-default-browser-check", "--password-store=basic"};
    if (::geteuid() == 0)
        args << "--no-sandbox";
    g_chromiumCallNs = 0;
    const long long start = NowNs();
    process.start(chromium, args);
    std::optional<Sample> sample;
    QElapsedTimer deadline;
    deadline.start();
    while (deadline.elapsed() < 60000) {
        if (const long long at = g_chromiumCallNs.load()) {
            sample = Sample{(at - start) / 1e6, 0};
            break;
        }
        QThread::msleep(2);
    }
    if (sample) {
        QThread::msleep(settleMs);
        sample->pssMiB = PssMiB(ProcessTree(int(process.processId()), profile));
    }
    EndTree(process, profile);
    return sample;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const char kChromiumPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8">
<style>html,body{margin:0;width:100%;height:100%;overflow:hidden;background:#000}
ruffle-player{position:fixed;left:0;top:0;width:100%;height:100%;display:block}</style>
<script>
// The movie's external calls land here; the first one is reported to the bench.
window.IsDesktop = function () { fetch("/bench/first-call", {method: "POST", keepalive: true}); };
window.SetTitleText = window.SetVerText = window.SyncDesktopTimer = function () {};
window.RufflePlayer = {config: {polyfills: false}};
</script>
<script src="/ruffle/ruffle.js"></script>
</head><body><script>
const player = window.RufflePlayer.newest().createPlayer();
document.body.appendChild(player);
player.load({url: "/game/DemoGame.swf", allowScriptAccess: true, autoplay: "on", unmuteOverlay: "hidden",
             splashScreen: false, contextMenu: "off", backgroundColor: "#000000", logLevel: "error"});
</script></body></html>
)";

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString chromium = "/usr/bin/chromium";
    int runs = 5;
    int settleMs = 3000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--chromium" && i + 1 < args.size())
            chromium = args[++i];
        else if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == "--settle-ms" && i + 1 < args.size())
            settleMs = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: bench_flash_start [--chromium PATH] [--runs N] [--settle-ms N]\n");
            return 2;
        }
    }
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
        res.set_content(kChromiumPage, "text/html; charset=utf-8");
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
    RunChromium(chromium, base + "/bench/chromium.html", profile, 500);

    std::vector<double> ourMs, ourPss, chromeMs, chromePss;
    for (int i = 0; i < runs; ++i) {
        if (auto s = RunOurs(host, base + "/game/DemoGame.swf", home, settleMs)) {
            ourMs.push_back(s->ms);
            ourPss.push_back(s->pssMiB);
            std::printf("run %d  Torvane   %7.0f ms  %7.1f MiB\n", i + 1, s->ms, s->pssMiB);
        } else {
            std::printf("run %d  Torvane   no call from the movie\n", i + 1);
        }
        if (auto s = RunChromium(chromium, base + "/bench/chromium.html", profile, settleMs)) {
            chromeMs.push_back(s->ms);
            chromePss.push_back(s->pssMiB);
            std::printf("run %d  Chromium  %7.0f ms  %7.1f MiB\n", i + 1, s->ms, s->pssMiB);
        } else {
            std::printf("run %d  Chromium  no call from the movie\n", i + 1);
        }
        std::fflush(stdout);
    }
    server.stop();
    serving.join();
    if (ourMs.empty() || chromeMs.empty())
        return 1;

    const double tOurs = Median(ourMs), tChrome = Median(chromeMs);
    const double mOurs = Median(ourPss), mChrome = Median(chromePss);
    std::printf("\nDemo game movie, median of %d runs            start to first call    PSS of all processes\n", runs);
    std::printf("  Torvane (Qt WebEngine + Ruffle)                 %7.0f ms         %7.1f MiB\n", tOurs, mOurs);
    std::printf("  Chromium --app (same Ruffle, same movie)        %7.0f ms         %7.1f MiB\n", tChrome, mChrome);
    std::printf("  Torvane / Chromium (goal: 0.80 or less)         %7.2f            %7.2f\n", tOurs / tChrome,
                mOurs / mChrome);
    return 0;
}
