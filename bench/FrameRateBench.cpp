// Smoothness of an animated movie in the game window against Debian's Chromium, in one run.
// Both sides play the Swarm movie (hundreds of shapes moving every frame, 60 fps) with the
// same Ruffle, full screen on the same display. For each side it counts the frames that
// reach the X server over a measuring window (a burst of drawing on the screen, seen through
// the X Damage extension on the root window: the same count for any program, whatever draws
// its frames) and the CPU time per second of all that side's processes. For the launcher it
// then presses the boss key (F9, through the X test extension) and measures the CPU time
// per second again while the game window is hidden.
//   bench_frame_rate [--launcher PATH] [--chromium PATH] [--runs N] [--seconds N] [--warm-up-ms N]
//                    [--movie NAME] [--stage3d] [--no-chromium] [--view widget|quick|container]
//                    [--timeline] [--kick] [--page paint] [--quality low|medium|high|best]
//                    [--canvas opaque|desync]
// --movie plays another of our movies that reports its frames as Swarm does (Stage3DProbe);
// --view plays the page in that view of the engine alone instead of the launcher (no boss key):
// what the way the view reaches the screen costs; --timeline with --view widget also prints the
// times of each frame's way through the view (--kick: the view takes each frame at once, not
// after its batching timer); --page paint shows, instead of the movie, a page
// that repaints its whole window in each animation frame and nothing more (with --view);
// --quality sets the runtime's drawing quality on that page, --canvas the options of its 2D
// canvas (with --view);
// --stage3d has the channel's version file ask for Stage3D, as one the launcher has already
// checked once (so the start measured is the steady one, not the first start's relaunch);
// for our side it also prints the time to the movie's first frame and the memory then.
// Needs a display without a compositing manager (bench/run-start frames starts Xvfb) and,
// as root, QTWEBENGINE_DISABLE_SANDBOX=1 for our side.
#include "BenchSupport.h"

#include <httplib.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::atomic<long long> g_startedNs{0};
// The movie's latest report of the frames it has run, and when it came.
std::mutex g_reportMutex;
std::pair<long long, long long> g_report{0, 0};
// The same for the page's animation frames (a view alone and Chromium).
std::pair<long long, long long> g_rafReport{0, 0};
long long g_rafBusyMs = 0;  // with the page's thread's time busy with them

// The page a view alone and Chromium show.
QString g_page = QStringLiteral("/game/play.html?raf");

void ForgetPageFrames()
{
    std::lock_guard lock(g_reportMutex);
    g_rafReport = {0, 0};
    g_rafBusyMs = 0;
}

long long PageBusyMs()
{
    std::lock_guard lock(g_reportMutex);
    return g_rafBusyMs;
}

std::pair<long long, long long> LatestReport(const std::pair<long long, long long> &report = g_report)
{
    std::lock_guard lock(g_reportMutex);
    return report;
}

double PerSecond(const std::pair<long long, long long> &r0, const std::pair<long long, long long> &r1)
{
    return r1.second > r0.second ? (r1.first - r0.first) / ((r1.second - r0.second) / 1e9) : 0;
}

// Damage closer together than this belongs to one frame: a frame may be put in pieces.
constexpr long long kSameFrameNs = 4'000'000;

// Counts frames drawn anywhere on the screen, on its own thread and X connection.
class FrameCounter {
public:
    FrameCounter()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) return;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!ext || !ext->present) return;
        free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        m_notify = ext->first_event + XCB_DAMAGE_NOTIFY;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_damage_damage_t damage = xcb_generate_id(m_connection);
        // The root window's damage takes in every window drawn on it.
        xcb_damage_create(m_connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_connection);
        m_ok = true;
        m_thread = std::thread([this] { Read(); });
    }
    ~FrameCounter()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_connection) xcb_disconnect(m_connection);
    }
    bool IsOk() const { return m_ok; }
    long long Frames() const { return m_frames; }
    // The largest area drawn in one piece since the last reset: what a frame covers.
    QString Extent() const { return QStringLiteral("%1x%2").arg(m_width.load()).arg(m_height.load()); }
    void ResetExtent() { m_width = m_height = 0; }

private:
    void Read()
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        long long last = 0;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 50);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == m_notify) {
                    const auto *notify = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                    const long long now = NowNs();
                    if (now - last > kSameFrameNs) ++m_frames;
                    last = now;
                    m_width = std::max<int>(m_width, notify->area.width);
                    m_height = std::max<int>(m_height, notify->area.height);
                }
                free(event);
            }
            if (xcb_connection_has_error(m_connection)) return;
        }
    }

    xcb_connection_t *m_connection = nullptr;
    uint8_t m_notify = 0;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_frames{0};
    std::atomic<int> m_width{0}, m_height{0};
    std::thread m_thread;
};

struct Smoothness {
    double startMs = 0;  // launched to the movie's first frame
    double pssMiB = 0;   // after the warm-up
    double fps = 0;
    double movieFps = 0;  // frames the movie ran, shown
    double movieFpsHidden = -1;
    double pageFps = -1;  // animation frames the page was given (-1: not told)
    double pageBusyMs = -1;  // the page's thread's time for each
    double cpuShown = 0;  // CPU seconds per second
    double cpuHidden = -1;
    QString extent;
};

// Frames drawn per second, frames the movie ran per second (from its reports) and CPU
// per second of `tree()` over `seconds`.
void MeasureWindow(FrameCounter &frames, const std::function<std::set<int>()> &tree, int seconds, double *fps,
                   double *movieFps, double *cpu, double *pageFps = nullptr, double *pageBusyMs = nullptr)
{
    const long long f0 = frames.Frames();
    const double c0 = CpuSeconds(tree());
    const auto r0 = LatestReport();
    const auto a0 = LatestReport(g_rafReport);
    const long long b0 = PageBusyMs();
    const long long t0 = NowNs();
    QThread::msleep(seconds * 1000);
    const double elapsed = (NowNs() - t0) / 1e9;
    *fps = (frames.Frames() - f0) / elapsed;
    *movieFps = PerSecond(r0, LatestReport());
    *cpu = (CpuSeconds(tree()) - c0) / elapsed;
    const auto a1 = LatestReport(g_rafReport);
    if (pageFps) *pageFps = a0.second ? PerSecond(a0, a1) : -1;
    if (pageBusyMs && a0.second && a1.first > a0.first) *pageBusyMs = double(PageBusyMs() - b0) / double(a1.first - a0.first);
}

bool WaitStarted(QProcess &process)
{
    QElapsedTimer deadline;
    deadline.start();
    while (deadline.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        if (g_startedNs.load()) return true;
        QThread::msleep(5);
    }
    return false;
}

// Runs `program` (xdotool) and waits for it; its exit code, or -1.
int RunTool(const QString &program, const QStringList &args)
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(program, args);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(2000);
        return -1;
    }
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Once `process` has started the movie: its start, its memory after the warm-up, and the
// figures while it is shown.
Smoothness MeasureShown(QProcess &process, FrameCounter &frames, long long launchedNs, int seconds, int warmUpMs)
{
    const int pid = int(process.processId());
    const auto tree = [pid] { return ProcessTree(pid, QString()); };
    Smoothness s;
    s.startMs = (g_startedNs.load() - launchedNs) / 1e6;
    QThread::msleep(warmUpMs);
    s.pssMiB = PssMiB(tree());
    frames.ResetExtent();
    MeasureWindow(frames, tree, seconds, &s.fps, &s.movieFps, &s.cpuShown, &s.pageFps, &s.pageBusyMs);
    s.extent = frames.Extent();
    return s;
}

std::optional<Smoothness> RunOurs(FrameCounter &frames, const QString &launcher, const QString &base,
                                  const QTemporaryDir &work, int seconds, int warmUpMs, bool stage3d)
{
    const QString home = FreshDir(work, "home");
    if (stage3d) {
        // The version file of an earlier check, which chooses the engine at start.
        const QString data = home + "/.local/share/Ostrel/vandor/" TORVANE_AGENT_CODE;
        QDir().mkpath(data);
        QFile held(data + "/version.txt");
        if (held.open(QIODevice::WriteOnly))
            held.write("[update]\nstage3d=1\n");
    }
    QProcess process;
    PrepareLauncher(process, home, base);
    g_startedNs = 0;
    const long long launchedNs = NowNs();
    process.start(launcher, {});
    std::optional<Smoothness> result;
    if (WaitStarted(process)) {
        Smoothness s = MeasureShown(process, frames, launchedNs, seconds, warmUpMs);
        const int pid = int(process.processId());
        const auto tree = [pid] { return ProcessTree(pid, QString()); };
        // The boss key hides the window; once nothing more is drawn, measure again.
        RunTool("xdotool", {"key", "F9"});
        QElapsedTimer hiding;
        hiding.start();
        long long seen = frames.Frames();
        QElapsedTimer still;
        still.start();
        while (hiding.elapsed() < 10000 && still.elapsed() < 1000) {
            QThread::msleep(50);
            if (frames.Frames() != seen) {
                seen = frames.Frames();
                still.restart();
            }
        }
        if (still.elapsed() >= 1000) {
            double hiddenFps = 0;
            MeasureWindow(frames, tree, seconds, &hiddenFps, &s.movieFpsHidden, &s.cpuHidden);
        }
        result = s;
    }
    EndTree(process, QString());
    QDir(home).removeRecursively();
    return result;
}

// The same page in one of the engine's views without the launcher around it (bench_view_host).
// With `timeline`, the host times the frames on its GUI thread while they are counted here,
// and prints what it saw.
std::optional<Smoothness> RunView(FrameCounter &frames, const QString &mode, const QString &base,
                                  const QTemporaryDir &work, int seconds, int warmUpMs, const QString &size,
                                  bool timeline, bool kick)
{
    const QString home = FreshDir(work, "view");
    QProcess process;
    PrepareLauncher(process, home, base);
    process.setStandardOutputFile(QString());
    g_startedNs = 0;
    ForgetPageFrames();
    const long long launchedNs = NowNs();
    QStringList args{mode, base + g_page, size};
    if (timeline) args << "--timeline" << QString::number(seconds);
    if (kick) args << "--kick";
    process.start(QStringLiteral(TORVANE_VIEW_HOST), args);
    std::optional<Smoothness> result;
    if (WaitStarted(process)) {
        result = MeasureShown(process, frames, launchedNs, seconds, warmUpMs);
        QByteArray printed;
        QElapsedTimer waiting;
        waiting.start();
        while (timeline && !printed.contains("gaps between frames") && waiting.elapsed() < 10000)
            if (process.waitForReadyRead(1000)) printed += process.readAllStandardOutput();
        std::printf("%s", printed.constData());
    }
    EndTree(process, QString());
    QDir(home).removeRecursively();
    return result;
}

std::optional<Smoothness> RunTheirs(FrameCounter &frames, const QString &chromium, const QString &base,
                                    const QTemporaryDir &work, int seconds, int warmUpMs, const QString &size)
{
    const QString profile = FreshDir(work, "chromium");
    QProcess process;
    const QStringList args = PrepareChromium(process, base + g_page, profile,
                                             QString(size).replace(u'x', u','), QStringLiteral("0,0"));
    g_startedNs = 0;
    ForgetPageFrames();
    process.start(chromium, args);
    std::optional<Smoothness> result;
    if (WaitStarted(process)) {
        const int pid = int(process.processId());
        const auto tree = [pid, profile] { return ProcessTree(pid, profile); };
        QThread::msleep(warmUpMs);
        Smoothness s;
        frames.ResetExtent();
        MeasureWindow(frames, tree, seconds, &s.fps, &s.movieFps, &s.cpuShown, &s.pageFps, &s.pageBusyMs);
        s.extent = frames.Extent();
        result = s;
    }
    EndTree(process, profile);
    QDir(profile).removeRecursively();
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString launcher = QStringLiteral(TORVANE_LAUNCHER);
    QString chromium = "/usr/bin/chromium";
    int runs = 5;
    int seconds = 10;
    int warmUpMs = 3000;
    QString movieName = QStringLiteral("Swarm");
    bool stage3d = false;
    bool noChromium = false;
    QString view;
    bool timeline = false;
    QString page;
    QString quality;
    bool kick = false;
    QString canvas;
    if (!ParseBenchArgs(app.arguments(),
                        "bench_frame_rate [--launcher PATH] [--chromium PATH] [--runs N] [--seconds N] [--warm-up-ms N] "
                        "[--movie NAME] [--stage3d] [--no-chromium] [--view widget|quick|container] [--timeline] [--page paint] [--quality Q] [--kick] [--canvas opaque|desync]",
                        {{"--launcher", &launcher},
                         {"--chromium", &chromium},
                         {"--runs", &runs},
                         {"--seconds", &seconds},
                         {"--warm-up-ms", &warmUpMs},
                         {"--movie", &movieName},
                         {"--stage3d", &stage3d},
                         {"--no-chromium", &noChromium},
                         {"--view", &view},
                         {"--timeline", &timeline},
                         {"--page", &page},
                         {"--quality", &quality},
                         {"--kick", &kick},
                         {"--canvas", &canvas}}))
        return 2;
    if (page == "paint") g_page = QStringLiteral("/game/paint.html");
    if (!quality.isEmpty()) g_page += "&quality=" + quality;
    if (!canvas.isEmpty()) g_page += "&canvas=" + canvas;
    runs = std::max(1, runs);
    seconds = std::max(1, seconds);
    const QString runtime = QStringLiteral(TORVANE_RUNTIME_BUILD_DIR);
    const QString movieFile = movieName + ".swf";
    const std::string movie = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/") + movieFile);
    if (movie.empty() || !QFile::exists(runtime + "/ruffle.js") || !QFile::exists(launcher) ||
        (!noChromium && !QFile::exists(chromium))) {
        std::fprintf(stderr, "bench_frame_rate: needs the built %s, the runtime in %s, %s and %s\n",
                     qPrintable(movieFile), qPrintable(runtime), qPrintable(launcher), qPrintable(chromium));
        return 1;
    }
    FrameCounter frames;
    if (!frames.IsOk()) {
        std::fprintf(stderr, "bench_frame_rate: needs an X display with the Damage extension\n");
        return 1;
    }

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ServeGame(server, base, movieFile.toStdString(), movie, g_startedNs, stage3d ? "stage3d=1\n" : "");
    server.Get("/game/frames", [](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(g_reportMutex);
        g_report = {std::atoll(req.get_param_value("n").c_str()), NowNs()};
        res.status = 204;
    });
    // A page that only paints its whole window a new colour in every animation frame: what the
    // way to the screen gives when drawing costs nothing (--page paint).
    server.Get("/game/paint.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"page(<!doctype html><html><body style="margin:0;overflow:hidden">
<canvas id="c" style="display:block"></canvas><script>
const c = document.getElementById("c"), g = c.getContext("2d");
c.width = innerWidth; c.height = innerHeight;
let frames = 0;
const paint = () => {
  ++frames;
  g.fillStyle = "hsl(" + (frames * 7 % 360) + ",60%,50%)";
  g.fillRect(0, 0, c.width, c.height);
  requestAnimationFrame(paint);
};
requestAnimationFrame(paint);
fetch("/game/started");
setInterval(() => { fetch("/game/raf?n=" + frames); fetch("/game/frames?n=" + frames); }, 1000);
</script></body></html>)page",
                        "text/html");
    });
    server.Get("/game/raf", [](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(g_reportMutex);
        g_rafReport = {std::atoll(req.get_param_value("n").c_str()), NowNs()};
        g_rafBusyMs = std::atoll(req.get_param_value("busy").c_str());
        res.status = 204;
    });
    std::thread serving([&] { server.listen_after_bind(); });
    const QString baseUrl = QString::fromStdString(base);
    QTemporaryDir work;

    std::vector<double> ourFps, ourMovieFps, ourShown, ourHidden, ourStart, ourPss, theirFps, theirCpu;
    // Chromium's window takes the size of the game window, as the first run finds it.
    // (A view alone takes the game window's size on this desktop.)
    QString size = view.isEmpty() ? QStringLiteral("1500x900") : QStringLiteral("1500x869");
    for (int run = 1; run <= runs; ++run) {
        const auto ours = view.isEmpty() ? RunOurs(frames, launcher, baseUrl, work, seconds, warmUpMs, stage3d)
                                         : RunView(frames, view, baseUrl, work, seconds, warmUpMs, size, timeline, kick);
        if (const auto &s = ours) {
            if (run == 1 && view.isEmpty()) size = s->extent;
            ourFps.push_back(s->fps);
            ourMovieFps.push_back(s->movieFps);
            ourShown.push_back(s->cpuShown);
            ourStart.push_back(s->startMs);
            ourPss.push_back(s->pssMiB);
            if (s->cpuHidden >= 0) ourHidden.push_back(s->cpuHidden);
            std::printf("run %d  %-9s %5.1f frames/s (movie %4.1f, page %4.1f, %4.1f ms each)  CPU %.2f s/s shown, %.2f s/s hidden "
                        "(movie %4.1f frames/s)  (frames %s)  first frame %.0f ms, %.0f MiB\n",
                        run, view.isEmpty() ? "Torvane" : qPrintable(view), s->fps, s->movieFps, s->pageFps, s->pageBusyMs,
                        s->cpuShown, s->cpuHidden, s->movieFpsHidden, qPrintable(s->extent), s->startMs, s->pssMiB);
        } else {
            std::printf("run %d  Torvane   the movie never started\n", run);
        }
        if (noChromium) {
            std::fflush(stdout);
            continue;
        }
        if (const auto s = RunTheirs(frames, chromium, baseUrl, work, seconds, warmUpMs, size)) {
            theirFps.push_back(s->fps);
            theirCpu.push_back(s->cpuShown);
            std::printf("run %d  Chromium  %5.1f frames/s (movie %4.1f, page %4.1f, %4.1f ms each)  CPU %.2f s/s shown  "
                        "(frames %s)\n",
                        run, s->fps, s->movieFps, s->pageFps, s->pageBusyMs, s->cpuShown, qPrintable(s->extent));
        } else {
            std::printf("run %d  Chromium  the movie never started\n", run);
        }
        std::fflush(stdout);
    }
    server.stop();
    serving.join();
    if (ourFps.empty() || (!noChromium && theirFps.empty())) return 1;
    std::printf("\nThe %s movie%s, %d s per measure, median of %d runs\n", qPrintable(movieName),
                stage3d ? " (the version file asks for Stage3D)" : "", seconds, runs);
    std::printf("                                  frames/s   movie's   CPU shown   CPU hidden (boss key)   "
                "first frame   memory\n");
    const QString ours = view.isEmpty() ? QStringLiteral("Torvane (Qt WebEngine)") : "the engine's " + view + " view";
    std::printf("  %-30s  %7.1f   %7.1f    %6.2f s/s   %6.2f s/s            %7.0f ms  "
                "%5.0f MiB\n",
                qPrintable(ours), Median(ourFps), Median(ourMovieFps), Median(ourShown), ourHidden.empty() ? -1.0 : Median(ourHidden),
                Median(ourStart), Median(ourPss));
    if (!noChromium) {
        std::printf("  Chromium --app                  %7.1f              %6.2f s/s\n", Median(theirFps),
                    Median(theirCpu));
        std::printf("  Torvane / Chromium frame rate (goal: 1.00 or more)      %5.2f\n",
                    Median(ourFps) / Median(theirFps));
    }
    if (!ourHidden.empty())
        std::printf("  Torvane hidden / shown CPU (goal: 0.50 or less)         %5.2f\n",
                    Median(ourHidden) / Median(ourShown));
    return 0;
}
