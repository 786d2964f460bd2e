// Start-up of the login window against Debian's Chromium, in one run: for each side, the
// time from process start until the login page, served on loopback, has loaded (the
// launcher reveals its browser on that same event), and the PSS of all its processes then.
//   bench_login_start [--launcher PATH] [--chromium PATH] [--runs N] [--settle-ms N]
// Needs a display (bench/run-start login starts Xvfb) and, as root,
// QTWEBENGINE_DISABLE_SANDBOX=1 for our side.
#include "BenchSupport.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <thread>

namespace {

std::atomic<long long> g_loadedNs{0};

// The login page tells the bench when it has loaded, on either side.
const char kLoginPage[] = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>登录</title>
<style>body{margin:0;font:14px sans-serif;background:#f4f7f3}form{padding:22px}input,button{display:block;margin:8px 0}</style>
</head><body>
<form><h1>登录梵朵</h1><input value="demo"><input type="password" value="demo"><button>进入游戏</button></form>
<iframe src="/login/news.html" style="border:0;width:160px;height:200px"></iframe>
<script>addEventListener('load', function () { fetch('/bench/loaded', {method: 'POST', keepalive: true}); });</script>
</body></html>
)";

std::optional<Sample> RunOurs(const QString &launcher, const QString &base, const QString &home, int settleMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TORVANE_UPDATE_SERVER", base);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return Measure(process, launcher, {}, g_loadedNs, settleMs, QString());
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString launcher = QCoreApplication::applicationDirPath() + "/../torvane";
    QString chromium = "/usr/bin/chromium";
    int runs = 5;
    int settleMs = 2000;
    if (!ParseBenchArgs(app.arguments(),
                        "bench_login_start [--launcher PATH] [--chromium PATH] [--runs N] [--settle-ms N]",
                        {{"--launcher", &launcher}, {"--chromium", &chromium}, {"--runs", &runs}, {"--settle-ms", &settleMs}}))
        return 2;
    runs = std::max(1, runs);
    if (!QFile::exists(launcher) || !QFile::exists(chromium)) {
        std::fprintf(stderr, "bench_login_start: needs %s and %s\n", qPrintable(launcher), qPrintable(chromium));
        return 1;
    }

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // No digest, so no update is due and the login window opens.
    server.Get(R"(/updates/vandor/[a-z0-9]+/version\.txt)", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content("[update]\nexever=\nloginweb=" + base + "/login/\n", "text/plain");
    });
    server.Get("/login/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(kLoginPage, "text/html; charset=utf-8");
    });
    server.Get("/login/news.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<!doctype html><meta charset=utf-8><p>最新公告</p>", "text/html; charset=utf-8");
    });
    // The support movie the login window plays hidden, from the update server as usual.
    const std::string support = ReadAll(QStringLiteral(TORVANE_MOVIE_DIR "/GetUserInfo.swf"));
    server.Get("/support/GetUserInfo.swf", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content(support, "application/x-shockwave-flash");
    });
    server.Post("/bench/loaded", [](const httplib::Request &, httplib::Response &res) {
        long long none = 0;
        g_loadedNs.compare_exchange_strong(none, NowNs());
        res.status = 204;
    });
    std::thread serving([&] { server.listen_after_bind(); });
    const QString baseUrl = QString::fromStdString(base);

    QTemporaryDir work;
    const QString home = work.filePath("home");
    const QString profile = work.filePath("chromium-home");
    QDir().mkpath(home);
    QDir().mkpath(profile);

    // One unmeasured start each, so both sides run warm (disk cache, profiles).
    RunOurs(launcher, baseUrl, home, 300);
    RunChromium(chromium, baseUrl + "/login/", profile, 300, g_loadedNs);

    const bool ok = CompareRuns(
        "Login page (same page, loopback server)", "start to page loaded", "the login page never loaded", runs, {0.6, 0.8},
        [&] { return RunOurs(launcher, baseUrl, home, settleMs); },
        [&] { return RunChromium(chromium, baseUrl + "/login/", profile, settleMs, g_loadedNs); });
    server.stop();
    serving.join();
    return ok ? 0 : 1;
}
