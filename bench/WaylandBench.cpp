// The game on a Wayland desktop natively and through XWayland, in one run: Debian's weston on
// its headless backend (drawn in software, 1600x1000), the launcher playing the Swarm movie
// (hundreds of shapes moving every frame, 60 fps) in its maximised game window. For each way
// it takes the frames the movie ran per second (the movie reports them: a native Wayland
// client has no X Damage to count frames on the screen with), the CPU time per second of the
// launcher's processes and of the compositor's (weston with its helpers, and XWayland when
// used), the two together per frame the movie ran (which a busy machine disturbs less), and
// the time from start to the movie's first frame.
//   bench_wayland [--launcher PATH] [--runs N] [--seconds N] [--warm-up-ms N] [--screenshots DIR]
// --screenshots keeps a screenshot of each way's desktop after its first measure, to look at.
// Needs weston, xwayland and qt6-wayland, and as root QTWEBENGINE_DISABLE_SANDBOX=1.
#include "BenchSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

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

std::pair<long long, long long> LatestReport()
{
    std::lock_guard lock(g_reportMutex);
    return g_report;
}

bool WaitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QThread::msleep(20);
    return done();
}

// A headless weston of the run's own, with XWayland when asked.
class Compositor {
public:
    Compositor(bool xwayland, bool screenshots) : m_xwayland(xwayland)
    {
        QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        const QString log = m_runtime.filePath("weston.log");
        QStringList args{"--backend=headless-backend.so", "--use-pixman", "--width=1600", "--height=1000",
                         "--idle-time=0", "--socket=wayland-bench", "--log=" + log};
        // Lets a client of the desktop take screenshots.
        if (screenshots) args << "--debug";
        if (xwayland) {
            args << "--xwayland";
            // XWayland's socket goes there; weston does not make the folder.
            if (QDir().mkpath("/tmp/.X11-unix")) ::chmod("/tmp/.X11-unix", 01777);
        }
        m_process.start("weston", args);
        if (!m_process.waitForStarted(5000)) return;
        WaitUntil([&] { return QFileInfo::exists(m_runtime.filePath("wayland-bench")); }, 20000);
        if (xwayland) {
            static const QRegularExpression listening(R"(xserver listening on display (:\d+))");
            WaitUntil(
                [&] {
                    QFile f(log);
                    const auto m = listening.match(f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
                    if (m.hasMatch()) m_display = m.captured(1);
                    return !m_display.isEmpty();
                },
                20000);
        }
        m_up = m_process.state() == QProcess::Running && QFileInfo::exists(m_runtime.filePath("wayland-bench")) &&
               (!xwayland || !m_display.isEmpty());
    }
    ~Compositor() { EndTree(m_process, QString()); }
    bool IsUp() const { return m_up; }
    // The whole output into `png`, through weston's screenshooter.
    void Screenshot(const QString &png) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        Prepare(env);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_runtime.path());
        p.start("weston-screenshooter", {});
        p.waitForFinished(20000);
        const QStringList made = QDir(m_runtime.path()).entryList({"wayland-screenshot*.png"});
        QFile::remove(png);
        if (made.isEmpty() || !QFile::rename(m_runtime.filePath(made.front()), png))
            std::fprintf(stderr, "bench_wayland: no screenshot\n");
    }
    int Pid() const { return int(m_process.processId()); }
    // The launcher's environment on this desktop, natively or through XWayland.
    void Prepare(QProcessEnvironment &env) const
    {
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("WAYLAND_DISPLAY", "wayland-bench");
        env.insert("XDG_SESSION_TYPE", "wayland");
        if (m_xwayland) {
            env.insert("DISPLAY", m_display);
            env.insert("QT_QPA_PLATFORM", "xcb");
        } else {
            env.remove("DISPLAY");
            env.insert("QT_QPA_PLATFORM", "wayland");
            // Qt 6.4's Wayland client dies on weston's text-input-v1 (see docs/desktops.md).
            env.insert("QT_WAYLAND_TEXT_INPUT_PROTOCOL", "zwp_text_input_v2");
        }
    }

private:
    bool m_xwayland;
    QTemporaryDir m_runtime;
    QProcess m_process;
    QString m_display;
    bool m_up = false;
};

struct Figures {
    double startMs = 0;
    double movieFps = 0;
    double launcherCpu = 0;    // CPU seconds per second
    double compositorCpu = 0;  // the same, weston and XWayland
    double CpuMsPerFrame() const { return movieFps > 0 ? 1000 * (launcherCpu + compositorCpu) / movieFps : 0; }
};

std::optional<Figures> RunOnce(bool xwayland, const QString &launcher, const QString &base, const QTemporaryDir &work,
                               int seconds, int warmUpMs, const QString &screenshot)
{
    Compositor desktop(xwayland, !screenshot.isEmpty());
    if (!desktop.IsUp()) {
        std::fprintf(stderr, "bench_wayland: weston%s did not start\n", xwayland ? " with XWayland" : "");
        return std::nullopt;
    }
    const QString home = FreshDir(work, "home");
    QProcess process;
    PrepareLauncher(process, home, base);
    QProcessEnvironment env = process.processEnvironment();
    desktop.Prepare(env);
    process.setProcessEnvironment(env);
    g_startedNs = 0;
    {
        // A report of the run before is not this movie's.
        std::lock_guard lock(g_reportMutex);
        g_report = {0, 0};
    }
    const long long launchedNs = NowNs();
    process.start(launcher, {});
    std::optional<Figures> result;
    const bool started =
        WaitUntil([&] { return g_startedNs.load() != 0 || process.state() == QProcess::NotRunning; }, 60000) &&
        g_startedNs.load() != 0;
    if (started) {
        const int pid = int(process.processId());
        const int compositor = desktop.Pid();
        const auto ours = [pid] { return ProcessTree(pid, QString()); };
        const auto theirs = [compositor] { return ProcessTree(compositor, QString()); };
        Figures f;
        f.startMs = (g_startedNs.load() - launchedNs) / 1e6;
        QThread::msleep(warmUpMs);
        // A busy machine may hold the movie's first report back past the warm-up.
        WaitUntil([] { return LatestReport().second != 0; }, 20000);
        const double c0 = CpuSeconds(ours()), w0 = CpuSeconds(theirs());
        const auto r0 = LatestReport();
        const long long t0 = NowNs();
        QThread::msleep(seconds * 1000);
        const double elapsed = (NowNs() - t0) / 1e9;
        const auto r1 = LatestReport();
        f.movieFps = r0.second && r1.second > r0.second ? (r1.first - r0.first) / ((r1.second - r0.second) / 1e9) : 0;
        f.launcherCpu = (CpuSeconds(ours()) - c0) / elapsed;
        f.compositorCpu = (CpuSeconds(theirs()) - w0) / elapsed;
        result = f;
        if (!screenshot.isEmpty()) desktop.Screenshot(screenshot);
    }
    EndTree(process, QString());
    QDir(home).removeRecursively();
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString launcher = QStringLiteral(TORVANE_LAUNCHER);
    int runs = 5;
    int seconds = 10;
    int warmUpMs = 3000;
    QString screenshots;
    if (!ParseBenchArgs(app.arguments(),
                        "bench_wayland [--launcher PATH] [--runs N] [--seconds N] [--warm-up-ms N] [--screenshots DIR]",
                        {{"--launcher", &launcher},
                         {"--runs", &runs},
                         {"--seconds", &seconds},
                         {"--warm-up-ms", &warmUpMs},
                         {"--screenshots", &screenshots}}))
        return 2;
    runs = std::max(1, runs);
    seconds = std::max(1, seconds);
    const QString runtime = QStringLiteral(TORVANE_RUNTIME_BUILD_DIR);
    const std::string movie = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/Swarm.swf"));
    if (movie.empty() || !QFile::exists(runtime + "/ruffle.js") || !QFile::exists(launcher) ||
        QStandardPaths::findExecutable("weston").isEmpty()) {
        std::fprintf(stderr, "bench_wayland: needs the built Swarm.swf, the runtime in %s, %s and weston\n",
                     qPrintable(runtime), qPrintable(launcher));
        return 1;
    }

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ServeGame(server, base, "Swarm.swf", movie, g_startedNs);
    server.Get("/game/frames", [](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(g_reportMutex);
        g_report = {std::atoll(req.get_param_value("n").c_str()), NowNs()};
        res.status = 204;
    });
    std::thread serving([&] { server.listen_after_bind(); });
    QTemporaryDir work;

    struct Side {
        const char *name;
        bool xwayland;
        std::vector<double> start, movieFps, launcherCpu, compositorCpu, perFrame;
    };
    Side sides[] = {{"native Wayland", false, {}, {}, {}, {}, {}}, {"XWayland", true, {}, {}, {}, {}, {}}};
    for (int run = 1; run <= runs; ++run) {
        // In turn, so that a busy moment of the machine does not fall on one side only.
        for (Side &side : sides) {
            const QString shot = screenshots.isEmpty() || run > 1
                                     ? QString()
                                     : QDir(screenshots).filePath(side.xwayland ? "swarm-xwayland.png" : "swarm-wayland.png");
            if (const auto f = RunOnce(side.xwayland, launcher, QString::fromStdString(base), work, seconds, warmUpMs, shot)) {
                side.start.push_back(f->startMs);
                side.movieFps.push_back(f->movieFps);
                side.launcherCpu.push_back(f->launcherCpu);
                side.compositorCpu.push_back(f->compositorCpu);
                side.perFrame.push_back(f->CpuMsPerFrame());
                std::printf("run %d  %-15s movie %4.1f frames/s  CPU launcher %.2f s/s, compositor %.2f s/s "
                            "(%.1f ms a frame)  first frame %.0f ms\n",
                            run, side.name, f->movieFps, f->launcherCpu, f->compositorCpu, f->CpuMsPerFrame(),
                            f->startMs);
            } else {
                std::printf("run %d  %-15s the movie never started\n", run, side.name);
            }
            std::fflush(stdout);
        }
    }
    server.stop();
    serving.join();
    std::printf("\nThe Swarm movie in the maximised game window on headless weston, %d s per measure, median of %d "
                "runs\n",
                seconds, runs);
    std::printf("                   movie's frames/s   CPU launcher   CPU compositor   CPU a frame   first frame\n");
    bool all = true;
    for (const Side &side : sides) {
        if (side.movieFps.empty()) {
            all = false;
            continue;
        }
        std::printf("  %-15s  %9.1f          %6.2f s/s     %6.2f s/s      %6.1f ms    %7.0f ms\n", side.name,
                    Median(side.movieFps), Median(side.launcherCpu), Median(side.compositorCpu), Median(side.perFrame),
                    Median(side.start));
    }
    return all ? 0 : 1;
}
