// The self-update's hand-over: how long a player waits from the moment the new build is
// downloaded (the server has sent its last byte, which is the moment the launcher's 100
// percent arrives) until the new launcher, having replaced the old file, shows its login
// window (it asks for the login page). Goal: 1.5 s or less.
//   bench_handover [--launcher PATH] [--next PATH] [--runs N]
// Runs offscreen; as root it needs QTWEBENGINE_DISABLE_SANDBOX=1 (the scripts set it).
#include "BenchSupport.h"
#include "core/Md5.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Written by the server's handler threads and polled by main's loop, hence atomic. Zero means the
// event has not happened yet in this run.
std::atomic<long long> g_sentNs{0};
std::atomic<long long> g_loginNs{0};

// Ends every process whose environment names `home`: the relaunched launchers are not ours.
void EndLaunchersIn(const QString &home)
{
    // The entries in environ are separated by NUL bytes, so whole entries are compared: a home of
    // /tmp/a does not match a process running with /tmp/ab.
    const QByteArray marker = "HOME=" + home.toLocal8Bit();
    // Rescans up to 50 times, 100 ms apart, so about five seconds at most. The first 25 rounds ask
    // with SIGTERM, the later ones use SIGKILL, and a scan that finds no match ends the wait
    // early.
    for (int round = 0; round < 50; ++round) {
        bool any = false;
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (!pid.front().isDigit())
                continue;
            QFile env("/proc/" + pid + "/environ");
            if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(marker)) {
                ::kill(pid.toInt(), round < 25 ? SIGTERM : SIGKILL);
                any = true;
            }
        }
        if (!any)
            return;
        QThread::msleep(100);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString launcher = QStringLiteral(TORVANE_EXE);
    QString next = QStringLiteral(TORVANE_NEXT_EXE);
    int runs = 5;
    const QStringList args = app.arguments();
    // Options are read in name and value pairs, so a last option without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--launcher")
            launcher = args[i + 1];
        else if (args[i] == "--next")
            next = args[i + 1];
        else if (args[i] == "--runs")
            runs = args[i + 1].toInt();
    }
    const std::string body = ReadAll(next);
    if (body.empty()) {
        std::fprintf(stderr, "bench_handover: no build at %s\n", qPrintable(next));
        return 1;
    }

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // exever is the MD5 of the next build, while exeurl and loginweb lead back to this server, so
    // both ends of the measured time are stamped by its handlers.
    const std::string version = "[update]\nexever=" + CMD5Checksum::HashFile(next).toStdString() + "\nexeurl=" + base +
                                "/next\nloginweb=" + base + "/login\nnoticeweb=" + base + "/notice\n";
    server.Get(R"(/updates/vandor/[a-z0-9]+/version\.txt)",
               [&](const httplib::Request &, httplib::Response &res) { res.set_content(version, "text/plain"); });
    server.Get("/next", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     sink.write(body.data() + offset, length);
                                     // The body may go out in several pieces, and only the one
                                     // reaching the end sets the time: of 10 bytes, offset 6 with
                                     // length 4 does, offset 0 with length 6 does not.
                                     if (offset + length == body.size())
                                         g_sentNs = NowNs();
                                     return true;
                                 });
    });
    server.Get("/login", [](const httplib::Request &, httplib::Response &res) {
        long long expected = 0;
        // Swaps only while the value is still zero, so a repeated request for the page cannot move
        // the time of the first.
        g_loginNs.compare_exchange_strong(expected, NowNs());
        res.set_content("<!doctype html><title>login</title>", "text/html");
    });
    server.Get("/notice", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<!doctype html><title>notice</title>", "text/html");
    });
    std::thread thread([&] { server.listen_after_bind(); });

    std::vector<double> times;
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir home;
        const QString installed = home.filePath("torvane");
        // Each run works on its own copy, because the update replaces the installed file and the
        // next run must start from the old build again.
        QFile::copy(launcher, installed);
        QFile(installed).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        g_sentNs = 0;
        g_loginNs = 0;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("TMPDIR", home.path());
        // An inherited XDG_DATA_HOME would take precedence over HOME and lead data out of the
        // temporary home.
        env.remove("XDG_DATA_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TORVANE_UPDATE_SERVER", QString::fromStdString(base));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(installed, {});
        const long long deadline = NowNs() + 120'000'000'000LL;
        // Polling every 5 ms does not blur the result, since the handlers take the times.
        while (g_loginNs == 0 && NowNs() < deadline)
            QThread::msleep(5);
        const bool ok = g_sentNs != 0 && g_loginNs != 0;
        // Nanoseconds to milliseconds: sent at 2,000,000,000 and login at 3,200,000,000 gives 1200
        // ms.
        const double ms = ok ? (g_loginNs - g_sentNs) / 1e6 : 0;
        std::printf("run %d: %s\n", run, ok ? qPrintable(QString::asprintf("%.0f ms", ms)) : "no login window");
        if (ok)
            times.push_back(ms);
        process.waitForFinished(10000);
        // Must run before home goes out of scope, which deletes the directory the relaunched
        // launcher still runs from.
        EndLaunchersIn(home.path());
    }
    // Makes listen_after_bind return, without which the join would block forever.
    server.stop();
    thread.join();
    // Failed runs are left out of the median, and with no successful run there is none to print.
    if (times.empty())
        return 1;
    std::printf("hand-over, last byte of the new build to the new launcher's login window: median %.0f ms "
                "(goal: 1500 ms or less)\n",
                Median(times));
    return 0;
}
