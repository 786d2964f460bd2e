// The update download against real servers on loopback, some of them misbehaving on
// purpose: what the window receives, what ends up on disk, and which boxes appear.
#include "core/Tables.h"
#include "support/MessageBoxAnswerer.h"
#include "support/TestServer.h"
#include "support/Tripwires.h"
#include "support/Wait.h"
#include "update/DownloadWorker.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

std::string Body(size_t size)
{
    std::string body(size, '\0');
    uint32_t x = 2463534242u;
    for (char &c : body) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return body;
}

std::optional<std::string> FileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

// Whether a descriptor of this process (the download thread's included) refers to `path`.
bool IsOpenHere(const QString &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = fs::canonical(path.toStdString(), error);
    for (const auto &entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (fs::read_symlink(entry.path(), ignored) == target)
            return true;
    }
    return false;
}

// The requests `server` has logged, once at least `expected` are (it logs an answer after
// sending it, so the client may be done first).
size_t RequestsLogged(const TestServer &server, size_t expected)
{
    WaitFor([&] { return server.Requests().size() >= expected; }, 5000);
    return server.Requests().size();
}

double ReceivedKB(const DownloadProgress &p) { return p.sizeText.section(" KB", 0, 0).toDouble(); }

// Serves `body` with its length; the first `drops` requests break off after `dropAt` bytes.
void ServeBody(TestServer &server, const std::string &path, const std::string &body, int drops = 0,
               size_t dropAt = 0)
{
    auto served = std::make_shared<std::atomic<int>>(0);
    server.Http().Get(path, [=](const httplib::Request &, httplib::Response &res) {
        const size_t end = (*served)++ < drops ? dropAt : body.size();
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [=](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (offset >= end)
                                         return false;  // closes the connection short of the length
                                     sink.write(body.data() + offset, std::min(length, end - offset));
                                     return true;
                                 });
    });
}

// Serves `pieces` as the chunks of a chunked body, with `announced` as its Content-Length
// header (none when empty). With `holdLast`, the last piece waits until it is set (10 s at most).
void ServeChunked(TestServer &server, const std::string &path, std::vector<std::string> pieces,
                  const std::string &announced, const std::atomic<bool> *holdLast = nullptr)
{
    server.Http().Get(path, [=](const httplib::Request &, httplib::Response &res) {
        if (!announced.empty())
            res.set_header("Content-Length", announced);
        res.set_chunked_content_provider("application/octet-stream", [=](size_t offset, httplib::DataSink &sink) {
            size_t start = 0;
            for (const std::string &piece : pieces) {
                if (offset == start) {
                    for (int i = 0; holdLast && &piece == &pieces.back() && !*holdLast && i < 2000; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return sink.write(piece.data(), piece.size());
                }
                start += piece.size();
            }
            sink.done();
            return true;
        });
    });
}

// What one download told its receiver.
struct Outcome {
    std::vector<DownloadProgress> records;
    std::optional<DownloadEnd> end;
    std::optional<std::string> fileAt100;  // the file as it was when the 100 record arrived
    bool openAt100 = false;
};

class Download : public ::testing::Test {
protected:
    // Downloads `address` to `target` in an event loop like a window's, and waits, bounded,
    // for the end and any box it shows.
    Outcome Fetch(const QString &address, const QString &target)
    {
        QObject receiver;
        Outcome out;
        QEventLoop loop;
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        StartDownload(
            {address, target}, &receiver,
            [&](const DownloadProgress &p) {
                if (p.percent == 100) {
                    out.fileAt100 = FileBytes(target);
                    out.openAt100 = IsOpenHere(target);
                }
                out.records.push_back(p);
            },
            [&](DownloadEnd end) {
                out.end = end;
                loop.quit();
            });
        loop.exec();
        // A busy box is posted before the end is queued: what is posted still runs.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(out.end) << address.toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << address.toStdString();
        return out;
    }
    Outcome Fetch(const QString &address) { return Fetch(address, path); }

    int BusyBoxes() const
    {
        int n = 0;
        for (const auto &[caption, text] : boxes.Seen()) {
            EXPECT_EQ(caption, QCoreApplication::applicationName());
            n += text == GetUiText(43);
        }
        return n;
    }

    QTemporaryDir dir;
    QString path = dir.filePath("update.exe");
    MessageBoxAnswerer boxes;
};

}  // namespace

TEST_F(Download, AWholeBodyEndsAt100WithTheFileClosedAndComplete)
{
    const std::string body = Body(300000);
    TestServer server;
    ServeBody(server, "/file", body);
    server.Http().Get("/moved", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/file"); });
    std::mutex mutex;
    std::vector<std::string> headers;
    server.Http().set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &) {
        std::lock_guard lock(mutex);
        headers.push_back(req.get_header_value("User-Agent") + "|" + req.get_header_value("Cache-Control") + "|" +
                          req.get_header_value("Pragma"));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Start();

    for (const char *where : {"/file", "/moved"}) {
        QFile::remove(path);
        const Outcome out = Fetch(server.BaseUrl() + where);
        EXPECT_EQ(out.end, DownloadEnd::Complete) << where;
        // One record per read of at most 16 KiB, rising to 100.
        ASSERT_GE(out.records.size(), (body.size() + 16383) / 16384) << where;
        for (size_t i = 1; i < out.records.size(); ++i) {
            EXPECT_LE(out.records[i - 1].percent, out.records[i].percent) << where << " " << i;
            EXPECT_LE(ReceivedKB(out.records[i]) - ReceivedKB(out.records[i - 1]), 16.05) << where << " " << i;
        }
        for (const DownloadProgress &p : out.records) {
            EXPECT_TRUE(p.sizeText.endsWith(" KB / 293.0 KB")) << p.sizeText.toStdString();
            EXPECT_TRUE(p.speedText.endsWith(" KB/S")) << p.speedText.toStdString();
        }
        EXPECT_EQ(out.records.back().percent, 100);
        EXPECT_EQ(out.records.back().sizeText, "293.0 KB / 293.0 KB");
        EXPECT_TRUE(out.fileAt100 == body) << where;
        EXPECT_FALSE(out.openAt100) << where;
        EXPECT_TRUE(FileBytes(path) == body) << where;
    }
    EXPECT_EQ(BusyBoxes(), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(headers, std::vector<std::string>(3, "TorvaneDownload|no-cache|no-cache"));
}

// Without a length, past it at one stroke, or short of it: the data's end ends the download,
// with the file whole as far as the data went and nothing handed over.
TEST_F(Download, BodiesThatNeverReachExactly100EndWithTheData)
{
    const std::string body = Body(40000);
    const struct {
        const char *name;
        std::vector<std::string> pieces;
        std::string announced;
        int lastPercent;
        bool sized;
    } cases[] = {
        {"no length", {body.substr(0, 10000), body.substr(10000, 20000), body.substr(30000)}, "", 0, false},
        // One chunk sent with the headers: the count leaps from 0 to twice the length.
        {"past the length", {body.substr(0, 2000)}, "1000", 200, true},
        {"short of the length", {body.substr(0, 3000)}, "5000", 60, true},
    };
    for (const auto &c : cases) {
        TestServer server;
        ServeChunked(server, "/file", c.pieces, c.announced);
        server.Start();
        QFile::remove(path);
        const Outcome out = Fetch(server.BaseUrl() + "/file");
        EXPECT_EQ(out.end, DownloadEnd::DataEnded) << c.name;
        ASSERT_FALSE(out.records.empty()) << c.name;
        for (const DownloadProgress &p : out.records) {
            EXPECT_NE(p.percent, 100) << c.name;
            EXPECT_EQ(p.sizeText.isEmpty(), !c.sized) << c.name;
            if (!c.sized) {
                EXPECT_EQ(p.percent, 0) << c.name;
            }
        }
        EXPECT_EQ(out.records.back().percent, c.lastPercent) << c.name;
        std::string whole;
        for (const std::string &piece : c.pieces)
            whole += piece;
        EXPECT_TRUE(FileBytes(path) == whole) << c.name;
        EXPECT_FALSE(IsOpenHere(path)) << c.name;
        EXPECT_EQ(BusyBoxes(), 0) << c.name;
    }
}

// At least the length but less than 1.01 times it is 100: the file is closed there and the
// rest of the body, held back by the server until the download has ended, is never read.
TEST_F(Download, ABodyLongerThanItsLengthStopsAtExactly100)
{
    const std::string body = Body(2005);
    std::atomic<bool> release{false};
    TestServer server;
    ServeChunked(server, "/file", {body.substr(0, 995), body.substr(995, 10), body.substr(1005)}, "1000", &release);
    server.Start();
    const Outcome out = Fetch(server.BaseUrl() + "/file");
    release = true;
    EXPECT_EQ(out.end, DownloadEnd::Complete);
    ASSERT_FALSE(out.records.empty());
    EXPECT_EQ(out.records.back().percent, 100);
    ASSERT_TRUE(out.fileAt100);
    EXPECT_GE(out.fileAt100->size(), 1000u);
    EXPECT_LE(out.fileAt100->size(), 1005u);
    EXPECT_TRUE(*out.fileAt100 == body.substr(0, out.fileAt100->size()));
    EXPECT_FALSE(out.openAt100);
    EXPECT_TRUE(FileBytes(path) == out.fileAt100);
}

TEST_F(Download, AReadThatFailsOnceStartsTheFileAgainFromTheFirstByte)
{
    const std::string body = Body(300000);
    TestServer server;
    ServeBody(server, "/file", body, 1, 100000);
    server.Start();
    const Outcome out = Fetch(server.BaseUrl() + "/file");
    EXPECT_EQ(out.end, DownloadEnd::Complete);
    EXPECT_EQ(RequestsLogged(server, 2), 2u);
    // The figures start again with the new answer.
    ASSERT_FALSE(out.records.empty());
    EXPECT_TRUE(std::adjacent_find(out.records.begin(), out.records.end(), [](const auto &a, const auto &b) {
                    return b.percent < a.percent;
                }) != out.records.end());
    EXPECT_EQ(out.records.back().percent, 100);
    EXPECT_TRUE(out.fileAt100 == body);
    EXPECT_FALSE(out.openAt100);
    EXPECT_TRUE(FileBytes(path) == body);
    EXPECT_EQ(BusyBoxes(), 0);
}

TEST_F(Download, EachDropAfterPartOfTheBodyGetsItsOwnNewRequest)
{
    const std::string body = Body(300000);
    TestServer server;
    ServeBody(server, "/file", body, 3, 100000);
    server.Start();
    const Outcome out = Fetch(server.BaseUrl() + "/file");
    EXPECT_EQ(out.end, DownloadEnd::Complete);
    EXPECT_EQ(RequestsLogged(server, 4), 4u);
    EXPECT_TRUE(FileBytes(path) == body);
    EXPECT_EQ(BusyBoxes(), 0);
}

TEST_F(Download, FailuresLeaveNoFileOrShowTheBusyTextOnce)
{
    const std::string body = Body(300000);
    const struct {
        const char *name;
        std::function<void(TestServer &)> serve;
        bool reachable;
        bool creatable;
        size_t requests;
        int busyBoxes;
        bool records;
        bool file;
    } cases[] = {
        {"not found", [](TestServer &s) { s.Serve("/file", "gone", 404); }, true, true, 1, 0, false, false},
        {"server error", [](TestServer &s) { s.Serve("/file", "oops", 503); }, true, true, 1, 0, false, false},
        {"unreachable", [](TestServer &) {}, false, true, 0, 0, false, false},
        {"redirected forever",
         [](TestServer &s) {
             s.Http().Get("/file", [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/file"); });
         },
         true, true, 6, 0, false, false},
        // A new request that finds nothing ends quietly, the file as far as it got.
        {"dropped, then not found",
         [&](TestServer &s) {
             auto served = std::make_shared<std::atomic<int>>(0);
             ServeBody(s, "/first", body, 1, 100000);
             s.Http().Get("/file", [served](const httplib::Request &, httplib::Response &res) {
                 if ((*served)++ == 0)
                     res.set_redirect("/first");
                 else
                     res.status = 404;
             });
         },
         true, true, 3, 0, true, true},
        // Every drop after part of the body gets a new request, up to a bound.
        {"dropped every time", [&](TestServer &s) { ServeBody(s, "/file", body, 1000, 100000); }, true, true, 6, 1,
         true, true},
        // A new answer that drops before its first byte ends it.
        {"dropped, then dropped at once",
         [&](TestServer &s) {
             auto served = std::make_shared<std::atomic<int>>(0);
             s.Http().Get("/file", [served, body](const httplib::Request &, httplib::Response &res) {
                 const size_t end = (*served)++ == 0 ? 100000 : 0;
                 res.set_content_provider(body.size(), "application/octet-stream",
                                          [body, end](size_t offset, size_t length, httplib::DataSink &sink) {
                                              if (offset >= end)
                                                  return false;
                                              sink.write(body.data() + offset, std::min(length, end - offset));
                                              return true;
                                          });
             });
         },
         true, true, 2, 1, true, true},
        {"file cannot be created", [&](TestServer &s) { ServeBody(s, "/file", body); }, true, false, 1, 1, false, false},
    };
    for (const auto &c : cases) {
        const int boxesBefore = BusyBoxes();
        TestServer server;
        c.serve(server);
        server.Start();
        const RefusingPort noServer;
        const QString address = (c.reachable ? server.BaseUrl() : noServer.BaseUrl()) + "/file";
        const QString target = c.creatable ? path : dir.filePath("missing/update.exe");
        QFile::remove(target);
        const Outcome out = Fetch(address, target);
        EXPECT_EQ(out.end, DownloadEnd::Failed) << c.name;
        EXPECT_EQ(RequestsLogged(server, c.requests), c.requests) << c.name;
        EXPECT_EQ(BusyBoxes() - boxesBefore, c.busyBoxes) << c.name;
        EXPECT_EQ(!out.records.empty(), c.records) << c.name;
        EXPECT_EQ(QFile::exists(target), c.file) << c.name;
        EXPECT_FALSE(IsOpenHere(target)) << c.name;
    }
}

// A redirect is followed to web addresses only: the build never comes from a local file or
// over another protocol.
TEST_F(Download, RedirectsLeadOnlyToWebAddresses)
{
    Tripwires tripwires(dir.path());
    ASSERT_TRUE(tripwires.IsUp());
    const std::string body = Body(50000);
    TestServer server;
    ServeBody(server, "/file", body);
    const auto cases = tripwires.ServeRedirects(server, server.BaseUrl() + "/file");
    server.Start();
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        QFile::remove(path);
        const Outcome out = Fetch(server.BaseUrl() + Tripwires::RedirectPath(i));
        EXPECT_FALSE(tripwires.Touched()) << c.what;
        EXPECT_EQ(out.end, c.followed ? DownloadEnd::Complete : DownloadEnd::Failed) << c.what;
        EXPECT_EQ(FileBytes(path) == body, c.followed) << c.what;
    }
}

TEST_F(Download, TheReceiverMayGoWhileTheDownloadRuns)
{
    const std::string body = Body(300000);
    std::atomic<bool> release{false};
    TestServer server;
    server.Http().Get("/file", [&](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // The first 16 KiB, then the rest once the receiver is gone.
                                     for (int i = 0; offset > 0 && !release && i < 2000; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                     sink.write(body.data() + offset, offset ? length : std::min<size_t>(length, 16384));
                                     return true;
                                 });
    });
    server.Start();

    auto *receiver = new QObject;
    auto calls = std::make_shared<int>(0);
    StartDownload({server.BaseUrl() + "/file", path}, receiver, [calls](const DownloadProgress &) { ++*calls; });
    ASSERT_TRUE(WaitFor([&] { return *calls > 0; }));
    delete receiver;
    const int seen = *calls;
    release = true;
    EXPECT_TRUE(WaitFor([&] { return FileBytes(path) == body && !IsOpenHere(path); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(*calls, seen);
    EXPECT_EQ(BusyBoxes(), 0);
}
