/*
 * Starts a program, times it until a signal reaches an HTTP handler, adds up the memory of its
 * process tree from /proc and prints the figures beside Chromium's. CompareRuns calls one function
 * per side in each run; for Chromium that can be RunChromium, which prepares the process and hands
 * it to Measure. The threads meet in one atomic timestamp: Measure zeroes it before the start, a
 * handler on the server's thread stores NowNs() in it, and Measure polls it. The server must
 * therefore be listening before a measured start, with the handlers from ServeGame already
 * registered.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>

// A file that cannot be opened reads as empty. The /proc readers below depend on that: a process
// may exit between being listed and being read, and then adds nothing.
std::string ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Targets are written as the arguments are read, so those before a bad one are already changed
// when this returns false. A repeated option keeps its last value.
bool ParseBenchArgs(const QStringList &args, const char *usage, const std::vector<BenchOption> &options)
{
    for (int i = 1; i < args.size(); ++i) {
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const BenchOption &o) { return args[i] == QLatin1String(o.name); });
        bool ok = option != options.end();
        if (ok) {
            // Switches are matched before the check for a following argument, so one may come last
            // on the line. Text and numbers take the next argument whatever it looks like, and a
            // number that does not parse becomes 0.
            if (bool *const *flag = std::get_if<bool *>(&option->target))
                **flag = true;
            else if (i + 1 >= args.size())
                ok = false;
            else if (QString *const *text = std::get_if<QString *>(&option->target))
                **text = args[++i];
            else
                *std::get<int *>(option->target) = args[++i].toInt();
        }
        if (!ok) {
            std::fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
    }
    return true;
}

// Takes one pass over /proc to map each parent to its children, then walks down from `root` and
// the marked processes. `root` is in the result even if it has already gone.
std::set<int> ProcessTree(int root, const QString &marker)
{
    std::map<int, std::vector<int>> children;
    std::set<int> marked;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid) continue;
        const QString stat = QString::fromStdString(ReadAll("/proc/" + entry + "/stat"));
        // The name stands in parentheses and may itself hold spaces or ')', so the split starts
        // after the last one. In "42 (a) b) S 7 ..." the fields become "S", "7", ..., and index 1
        // is the parent, 7.
        const qsizetype close = stat.lastIndexOf(u')');
        if (close < 0) continue;
        const QStringList fields = stat.mid(close + 2).split(u' ');
        if (fields.size() > 1) children[fields[1].toInt()].push_back(pid);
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
        // Only a pid new to the set is queued, so a process that is both marked and a descendant
        // is counted once and the walk ends.
        for (int child : children[pid])
            if (tree.insert(child).second) todo.push_back(child);
    }
    return tree;
}

// Pss divides each shared page among the processes that map it, so the sum does not count shared
// memory repeatedly, as adding up resident sizes would.
double PssMiB(const std::set<int> &pids)
{
    long long kb = 0;
    for (int pid : pids) {
        const QString rollup = QString::fromStdString(ReadAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)));
        // The colon keeps out longer keys such as "Pss_Anon:". From "Pss:    2048 kB" the first
        // word after the key is 2048, which adds 2 MiB.
        for (const QString &line : rollup.split(u'\n'))
            if (line.startsWith(QLatin1String("Pss:"))) kb += line.mid(4).trimmed().split(u' ').value(0).toLongLong();
    }
    return kb / 1024.0;
}

void EndTree(QProcess &process, const QString &marker)
{
    // A program that never started has no tree; pid 0 would name every process there is.
    if (process.processId() <= 0) return;
    // The tree is taken before any signal: once a parent dies its children get another parent and
    // can no longer be found from the root.
    const std::set<int> tree = ProcessTree(int(process.processId()), marker);
    for (int pid : tree) ::kill(pid, SIGTERM);
    // The root has five seconds to leave by itself before it is killed. The last loop then ends
    // helpers that outlived it; for pids already gone the call just fails.
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
    for (int pid : tree) ::kill(pid, SIGKILL);
}

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sorts its own copy, so the caller's order stays. For {10, 1, 3, 2} the middle pair is 2 and 3,
// giving 2.5; an empty list gives 0.
double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Chromium's home is `profile`, so every helper it starts names it on its command line.
std::optional<Sample> Measure(QProcess &process, const QString &program, const QStringList &args,
                              std::atomic<long long> &reachedAtNs, int settleMs, const QString &marker)
{
    // Cleared before the start, or the previous run's signal would end the wait at once.
    reachedAtNs = 0;
    const long long start = NowNs();
    process.start(program, args);
    std::optional<Sample> sample;
    QElapsedTimer deadline;
    deadline.start();
    while (deadline.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        // The handler took the time itself, so the 2 ms polling step does not enter the result: a
        // signal 1,250,000,000 ns after `start` is 1250 ms. Memory stays 0 until the settling
        // below.
        if (const long long at = reachedAtNs.load()) {
            sample = Sample{(at - start) / 1e6, 0};
            break;
        }
        QThread::msleep(2);
    }
    if (sample) {
        QThread::msleep(settleMs);
        sample->pssMiB = PssMiB(ProcessTree(int(process.processId()), marker));
    }
    // Runs with or without a sample, so a start that timed out does not go on into the next run.
    EndTree(process, marker);
    return sample;
}

QString FreshDir(const QTemporaryDir &work, const QString &name)
{
    // One counter serves all names, as in "home-1", "chromium-2", so no path is used twice within
    // `work`.
    static int serial = 0;
    const QString dir = work.filePath(QStringLiteral("%1-%2").arg(name).arg(++serial));
    QDir().mkpath(dir);
    return dir;
}

// Has to be called before the process starts, since the environment and redirections take effect
// at start.
void PrepareLauncher(QProcess &process, const QString &home, const QString &updateServer)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    // Its data folder (and web profile) would follow these rather than HOME.
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_CACHE_HOME");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TORVANE_UPDATE_SERVER", updateServer);
    process.setProcessEnvironment(env);
    // Nobody reads this output while a run is timed; a pipe left unread would fill up and stall
    // the child.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

QStringList PrepareChromium(QProcess &process, const QString &pageUrl, const QString &profile, const QString &size,
                            const QString &position)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", profile);
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_CACHE_HOME");
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The profile lies below `profile`, so this argument contains the text that ProcessTree is
    // later given as its marker.
    QStringList args{"--user-data-dir=" + profile + "/profile", "--app=" + pageUrl};
    if (!position.isEmpty()) args << "--window-position=" + position;
    // These switches keep update checks, sync, first-run pages and the desktop's keyring out of
    // the measured start.
    args << "--window-size=" + size
         << "--disable-background-networking"
         << "--disable-component-update"
         << "--disable-sync"
         << "--no-first-run"
         << "--no-default-browser-check"
         << "--password-store=basic";
    // Chromium refuses to run as root with its sandbox on.
    if (::geteuid() == 0) args << "--no-sandbox";
    return args;
}

std::optional<Sample> RunChromium(const QString &chromium, const QString &pageUrl, const QString &profile, int settleMs,
                                  std::atomic<long long> &reachedAtNs)
{
    QProcess process;
    const QStringList args = PrepareChromium(process, pageUrl, profile, QStringLiteral("1000,600"));
    return Measure(process, chromium, args, reachedAtNs, settleMs, profile);
}

// Meeting the goals does not affect the result; they are only printed for comparison.
bool CompareRuns(const char *what, const char *event, const char *missing, int runs, Goals goals,
                 const std::function<std::optional<Sample>()> &ours,
                 const std::function<std::optional<Sample>()> &chromium)
{
    std::vector<double> ourMs, ourPss, chromeMs, chromePss;
    auto record = [&](int run, const char *side, const std::optional<Sample> &s, std::vector<double> &ms,
                      std::vector<double> &pss) {
        // A run without a sample is printed but adds to neither list, so times and memory stay
        // paired and checking the times for emptiness covers both.
        if (s) {
            ms.push_back(s->ms);
            pss.push_back(s->pssMiB);
            std::printf("run %d  %-9s %7.0f ms  %7.1f MiB\n", run, side, s->ms, s->pssMiB);
        } else {
            std::printf("run %d  %-9s %s\n", run, side, missing);
        }
        std::fflush(stdout);
    };
    // The sides alternate so that a slow change in the machine's load falls on both.
    for (int i = 0; i < runs; ++i) {
        record(i + 1, "Torvane", ours(), ourMs, ourPss);
        record(i + 1, "Chromium", chromium(), chromeMs, chromePss);
    }
    if (ourMs.empty() || chromeMs.empty()) return false;
    const double tOurs = Median(ourMs), tChrome = Median(chromeMs);
    const double mOurs = Median(ourPss), mChrome = Median(chromePss);
    std::printf("\n%s, median of %d runs\n", what, runs);
    std::printf("                                                %-22s PSS of all processes\n", event);
    std::printf("  Torvane (Qt WebEngine)                        %7.0f ms             %7.1f MiB\n", tOurs, mOurs);
    std::printf("  Chromium --app                                %7.0f ms             %7.1f MiB\n", tChrome, mChrome);
    // Below 1 means we need less: 900 ms against 1200 ms prints 0.75, within a goal of 0.80.
    std::printf("  Torvane / Chromium                            %7.2f                %7.2f\n", tOurs / tChrome,
                mOurs / mChrome);
    std::printf("  goal: at most                                 %7.2f                %7.2f\n", goals.time, goals.memory);
    return true;
}

std::string LauncherLoginPage(const std::string &base, const std::string &movie)
{
    return "<!doctype html><meta charset=\"utf-8\"><title>登录</title>"
           "<script>location.href = 'app://loadgame/" + base + "/game/" + movie + "';</script>";
}

// `firstCall` becomes a function body, so it must be whole statements. `loadOptions`, unless
// empty, must end with a comma because another entry follows it; being last, ?quality overrides a
// quality given there. With ?raf the page reports running totals, so a reader subtracts two
// reports, and the server needs its own handler for /game/raf.
std::string ChromiumGamePage(const std::string &movie, const std::string &firstCall, const std::string &loadOptions)
{
    return R"(<!doctype html>
<html><head><meta charset="utf-8">
<style>html,body{margin:0;width:100%;height:100%;overflow:hidden;background:#000}
ruffle-player{position:fixed;left:0;top:0;width:100%;height:100%;display:block}</style>
<script>
// The movie's external calls at start; the launcher answers them, a page need not.
window.IsDesktop = function () { )" + firstCall + R"( };
window.SetTitleText = window.SetVerText = window.SyncDesktopTimer = function () {};
window.RufflePlayer = {config: {polyfills: false}};
// What a benchmark asks of the page beside the movie (see below).
const asked = new URLSearchParams(location.search);
// ?canvas=opaque|desync: the runtime's 2D canvas asked for without alpha, or desynchronized
// from the page's frames, for comparisons.
{
  const wish = asked.get("canvas");
  const options = wish === "opaque" ? {alpha: false} : wish === "desync" ? {desynchronized: true} : null;
  if (options) {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (type, given) {
      return getContext.call(this, type, type === "2d" ? Object.assign({}, given, options) : given);
    };
  }
}
</script>
<script src="/ruffle/ruffle.js"></script>
</head><body><script>
const player = window.RufflePlayer.newest().createPlayer();
document.body.appendChild(player);
player.load({url: "/game/)" + movie + R"(", allowScriptAccess: true, autoplay: "on", unmuteOverlay: "hidden",
             splashScreen: false, contextMenu: "off", backgroundColor: "#000000", logLevel: "error",
             )" + loadOptions + R"(
             // ?quality=low|medium|high|best: the runtime's drawing quality, for comparisons.
             ...(asked.has("quality") ? {quality: asked.get("quality")} : {})});
// With ?raf, how often the engine gives the page an animation frame, told each second: the
// runtime draws once in each. With it, how long the page's thread is busy with each frame:
// from the first animation callback (this one, registered before the runtime's) to the first
// task after the frame's drawing.
if (asked.has("raf")) {
  let frames = 0, busy = 0;
  const done = new MessageChannel();
  let started = 0;
  done.port1.onmessage = () => { busy += performance.now() - started; };
  const count = () => {
    ++frames;
    started = performance.now();
    done.port2.postMessage(0);
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
  setInterval(() => fetch("/game/raf?n=" + frames + "&busy=" + Math.round(busy)), 1000);
}
</script></body></html>
)";
}

// Handlers outlive this call, so they hold copies of the strings; `startedNs` is held by reference
// and must outlive the server.
void ServeGame(httplib::Server &server, const std::string &base, const std::string &movie, const std::string &bytes,
               std::atomic<long long> &startedNs, const std::string &versionLines)
{
    server.Get(R"(/updates/vandor/[a-z0-9]+/version\.txt)", [base, versionLines](const httplib::Request &,
                                                                                httplib::Response &res) {
        // `versionLines` follows directly, so each line in it brings its own newline, as in
        // "stage3d=1\n".
        res.set_content("[update]\nexever=\nloginweb=" + base + "/login/\n" + versionLines, "text/plain");
    });
    server.Get("/login/", [base, movie](const httplib::Request &, httplib::Response &res) {
        res.set_content(LauncherLoginPage(base, movie), "text/html; charset=utf-8");
    });
    server.Get("/game/play.html", [movie](const httplib::Request &, httplib::Response &res) {
        res.set_content(ChromiumGamePage(movie), "text/html; charset=utf-8");
    });
    server.Get("/game/" + movie, [bytes](const httplib::Request &, httplib::Response &res) {
        res.set_content(bytes, "application/x-shockwave-flash");
    });
    server.Get("/game/started", [&startedNs](const httplib::Request &, httplib::Response &res) {
        long long none = 0;
        // Stores only while the value is 0. After a first request at 500, one at 900 finds 500 and
        // changes nothing, until a new run sets it back to 0.
        startedNs.compare_exchange_strong(none, NowNs());
        res.status = 204;
    });
    // The same runtime files, over http, as a web site would serve them.
    server.set_mount_point("/ruffle", TORVANE_RUNTIME_BUILD_DIR);
    // Browsers compile WebAssembly while it streams in only when it comes with this type.
    server.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
}

// Gives a running total, so a load figure needs two calls and the time between them. A process
// that has exited no longer counts.
double CpuSeconds(const std::set<int> &pids)
{
    long long ticks = 0;
    for (int pid : pids) {
        const QString stat = QString::fromStdString(ReadAll(QStringLiteral("/proc/%1/stat").arg(pid)));
        const qsizetype close = stat.lastIndexOf(u')');
        if (close < 0) continue;
        // After the name: state is field 3, utime 14 and stime 15.
        const QStringList fields = stat.mid(close + 2).split(u' ');
        // The list starts at field 3, so field n is at index n - 3: 14 and 15 become 11 and 12.
        // With 100 ticks a second, 250 + 50 ticks make 3 s.
        if (fields.size() > 12) ticks += fields[11].toLongLong() + fields[12].toLongLong();
    }
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}
