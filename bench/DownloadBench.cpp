// The update download of one large body on loopback, beside `curl -o file` on the same
// server, and the UI thread's worst event delay while the download runs.
//   bench_download [size-in-MiB]   (default 200; TMPDIR=/dev/shm leaves the disk out)
#include "update/DownloadWorker.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

constexpr int kRounds = 8;
constexpr int kTickMs = 5;

// One download's figures. `complete` stays false unless the worker reports a complete end.
struct WorkerRun {
    double seconds = 0;
    double worstLateMs = 0;
    long records = 0;
    bool complete = false;
};

// Runs the download under a local event loop, so the ticker and the callbacks share this thread.
// The callbacks refer to locals, which live until the end callback quits the loop.
WorkerRun RunWorker(const QString &url, const QString &path)
{
    WorkerRun run;
    QObject receiver;
    QEventLoop loop;
    // Ticks every few milliseconds; how late each comes is how long the UI thread was held.
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // A tick 12 ms after the last one is 7 ms late. Starting from 0, the maximum ignores ticks
        // that come early.
        run.worstLateMs = std::max(run.worstLateMs, double(sinceTick.nsecsElapsed()) / 1e6 - kTickMs);
        sinceTick.start();
    });
    QString speed, size;  // what the window would show
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    ticker.start(kTickMs);
    StartDownload(
        {url, path}, &receiver,
        [&](const DownloadProgress &p) {
            speed = p.speedText;
            size = p.sizeText;
            ++run.records;
        },
        [&](DownloadEnd end) {
            run.complete = end == DownloadEnd::Complete;
            // Quits on every kind of end, since a failed download would otherwise leave the loop
            // waiting.
            loop.quit();
        });
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    return run;
}

// The time includes starting the curl process. Its exit code is not used; main looks at the size
// of the file instead.
double RunCurl(const QString &url, const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute("curl", {"-s", "-o", path, url});
    return clock.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long mib = argc > 1 ? std::atol(argv[1]) : 200;
    // Shifting by 20 turns MiB into bytes: 200 becomes 209,715,200.
    std::string body(size_t(mib) << 20, '\0');
    // A fixed, non-zero seed gives the same varied bytes in every run; from zero these shifts
    // would yield only zeros.
    uint32_t x = 2463534242u;
    for (char &c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }

    httplib::Server server;
    server.Get("/body", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // Hands out at most 1 MiB per call; the server asks again
                                     // with a higher offset until the whole body is sent.
                                     return sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                                 });
    });
    // Binding first makes the port known before the thread starts; the loop below then waits until
    // the server accepts requests.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const QString url = QStringLiteral("http://127.0.0.1:%1/body").arg(port);

    QTemporaryDir dir;
    const QString ours = dir.filePath("worker.bin"), theirs = dir.filePath("curl.bin");
    double best = 1e9, bestCurl = 1e9, worstLate = 0;
    long records = 0;
    bool complete = true;
    // Each round runs both downloads, and the best of each is kept, so a passing disturbance
    // counts for little. The worst delay is kept over all rounds instead.
    for (int round = 0; round < kRounds; ++round) {
        const double curlSeconds = RunCurl(url, theirs);
        bestCurl = std::min(bestCurl, curlSeconds);
        const WorkerRun run = RunWorker(url, ours);
        best = std::min(best, run.seconds);
        worstLate = std::max(worstLate, run.worstLateMs);
        records = run.records;
        // One short or failed round keeps this false for good.
        complete = complete && run.complete && QFileInfo(ours).size() == qint64(body.size());
        std::printf("round %d         curl %.3f s, worker %.3f s, worst UI delay %.1f ms\n", round + 1,
                    curlSeconds, run.seconds, run.worstLateMs);
    }
    // Stopping makes the listening call return; without it the join would wait forever.
    server.stop();
    serving.join();

    std::printf("body            %ld MiB over loopback, best of %d, written under %s\n", mib, kRounds,
                qPrintable(dir.path()));
    std::printf("curl -o file    %8.1f MiB/s\n", mib / bestCurl);
    std::printf("worker          %8.1f MiB/s  (%ld records)\n", mib / best, records);
    // Speeds are inverse to times, so curl's time is on top: 0.19 s against 0.20 s gives 0.95.
    std::printf("ratio           %8.2f (goal: at least 0.95)\n", bestCurl / best);
    std::printf("UI thread       %8.1f ms worst delay of a %d ms timer (goal: at most 50 ms)\n", worstLate, kTickMs);
    // Each round overwrites curl's file, so its size here is that of the last round.
    std::printf("file            %s\n", complete && QFileInfo(theirs).size() == qint64(body.size()) ? "complete" : "INCOMPLETE");
    return 0;
}
