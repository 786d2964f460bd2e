// The version check against a real HTTP server on loopback, with a fresh home per test.
#include "core/AppState.h"
#include "core/Environment.h"
#include "core/HttpFetch.h"
#include "core/SafeFile.h"
#include "core/Tables.h"
#include "core/VersionCheck.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Tripwires.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// MD5 of the running test program in lower-case hex. Served as exever, it makes this program look
// up to date, because a plain start compares the server's value with the digest of its own
// executable.
QString OwnDigest()
{
    QFile self(GetModulePath());
    self.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&self);
    return hash.result().toHex();
}

std::string VersionPath() { return ("/updates/vandor/" + GetAgentCode() + "/version.txt").toStdString(); }

// The extra text lands inside [update], since no other section begins before it. Lines end in CRLF
// here, while several tests below serve bare LF, so both forms are read.
std::string VersionFile(const QString &exever, const std::string &extra = "")
{
    return "[update]\r\nexever=" + exever.toStdString() +
           "\r\nexeurl=http://h/new\r\nloginweb=http://h/login\r\noffweb=http://h/off\r\n"
           "chaweb=http://h/cha\r\ncusweb=http://h/cus\r\nbbsweb=http://h/bbs\r\nnoticeweb=http://h/notice\r\n" +
           extra;
}

class VersionCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("HOME", home.Path());
        env.Unset("XDG_DATA_HOME");
        // AppState is shared by the whole process, so values left by an earlier test are cleared
        // before each one.
        AppState().SetLaunchConfig({});
    }

    // Runs one plain start against `server`; returns the go-to-login flag.
    bool Check(const QString &base, const QStringList &args = {"torvane"})
    {
        // The address is set anew for every call, so one test can go through several servers in
        // turn. The flag is new each time too, and an earlier result cannot carry over.
        env.Set("TORVANE_UPDATE_SERVER", base);
        CGoToLoginFlag flag;
        RunVersionCheck(flag, args);
        return flag.GoToLogin();
    }
    bool Check(TestServer &server) { return Check(server.BaseUrl()); }

    QByteArray VersionFileOnDisk() const
    {
        QFile f(home.DataDirectory(GetAgentCode()) + "version.txt");
        // The marker tells a file that is not there from one that is there but empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TempHome home;
    ScopedEnv env;
};

}  // namespace

TEST_F(VersionCheck, MatchingDigestInAnyCaseGoesToLogin)
{
    TestServer server;
    // OwnDigest is lower-case, so serving it in upper case makes the comparison cross letter
    // cases.
    server.Serve(VersionPath(), VersionFile(OwnDigest().toUpper()));
    server.Start();
    EXPECT_TRUE(Check(server));
    const LaunchConfig &c = AppState().Config();
    EXPECT_EQ(c.exeurl, "http://h/new");
    EXPECT_EQ(c.loginweb, "http://h/login");
    EXPECT_EQ(c.offweb, "http://h/off");
    EXPECT_EQ(c.chaweb, "http://h/cha");
    EXPECT_EQ(c.cusweb, "http://h/cus");
    EXPECT_EQ(c.bbsweb, "http://h/bbs");
    EXPECT_EQ(c.noticeweb, "http://h/notice");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The file is kept byte for byte as it was served, CRLF line ends included.
    EXPECT_EQ(VersionFileOnDisk(), QByteArray::fromStdString(VersionFile(OwnDigest().toUpper())));
}

TEST_F(VersionCheck, StaleOrForeignDigestMeansUpdate)
{
    // The three values are a digest of the right shape but wrong content, a text that is no
    // digest, and the right digest with one digit more. The last, 33 characters long, would pass
    // if only the beginning were compared.
    for (const QString &exever : {QString("0123456789abcdef0123456789abcdef"), QString("1.0.2"), OwnDigest() + "0"}) {
        TestServer server;
        server.Serve(VersionPath(), VersionFile(exever));
        server.Start();
        EXPECT_FALSE(Check(server)) << exever.toStdString();
    }
}

TEST_F(VersionCheck, EmptyOrMissingDigestSwitchesUpdatingOff)
{
    TestServer empty;
    empty.Serve(VersionPath(), VersionFile(""));
    empty.Start();
    EXPECT_TRUE(Check(empty));

    TestServer missing;
    missing.Serve(VersionPath(), "[update]\nloginweb=http://h/login\n");
    missing.Start();
    EXPECT_TRUE(Check(missing));
    EXPECT_EQ(AppState().Config().loginweb, "http://h/login");
    EXPECT_EQ(AppState().Config().exeurl, "");
}

TEST_F(VersionCheck, ReadsQuotedValuesKeysInAnyCaseAndCutsLongValues)
{
    // The prefix has 9 characters, so the value is 300 long and has to come back cut to its first
    // 259.
    const std::string longValue = "http://h/" + std::string(291, 'a');
    TestServer server;
    // The section and keys come in other letter cases, with spaces around a key and its value and
    // with both kinds of quotes. The quotes and outer spaces are dropped, while the space inside
    // the quotes stays.
    server.Serve(VersionPath(), "[UPDATE]\nExeVer=\nLOGINWEB=\"http://h/quoted login\"\n  offweb =  " + longValue +
                                    "  \nBbsWeb='http://h/bbs'\n");
    server.Start();
    EXPECT_TRUE(Check(server));
    EXPECT_EQ(AppState().Config().loginweb, "http://h/quoted login");
    EXPECT_EQ(AppState().Config().offweb, QString::fromStdString(longValue.substr(0, 259)));
    EXPECT_EQ(AppState().Config().bbsweb, "http://h/bbs");
}

TEST_F(VersionCheck, GameServersAreReadBeyondTheAddressLengthAndABrokenEntryIsSkipped)
{
    // Longer than an address may be: a long list of servers is not cut mid-entry.
    std::string list;
    for (int i = 0; i < 40; ++i)
        list += "s" + std::to_string(i) + ".game.example:8001,";
    TestServer server;
    // The 40 entries take up 870 characters, far beyond the 259 kept of an address. The one
    // without a port is skipped, and the range 9000-9001 yields one server per port, both ends
    // included: 40 + 2 = 42.
    server.Serve(VersionPath(), VersionFile(OwnDigest(), "sockets=" + list + "s40.game.example,10.0.0.7:9000-9001\r\n"));
    server.Start();
    EXPECT_TRUE(Check(server));
    const std::vector<SocketServer> &servers = AppState().SocketServers();
    ASSERT_EQ(servers.size(), 42u);
    EXPECT_EQ(servers.front(), (SocketServer{"s0.game.example", 8001}));
    EXPECT_EQ(servers[39], (SocketServer{"s39.game.example", 8001}));
    EXPECT_EQ(servers.back(), (SocketServer{"10.0.0.7", 9001}));
    EXPECT_EQ(AppState().Config().loginweb, "http://h/login");

    TestServer without;
    without.Serve(VersionPath(), VersionFile(OwnDigest()));
    without.Start();
    EXPECT_TRUE(Check(without));
    // A file without the key empties the list, so the 42 servers of the check before do not
    // linger.
    EXPECT_TRUE(AppState().SocketServers().empty());
}

TEST_F(VersionCheck, NoServerAndNoEarlierFileLeavesEverythingEmpty)
{
    const RefusingPort noServer;
    // With neither an answer nor a stored file there is no digest to compare, and the start goes
    // on to login instead of asking for an update.
    EXPECT_TRUE(Check(noServer.BaseUrl()));
    const LaunchConfig &c = AppState().Config();
    for (const QString *v : {&c.exeurl, &c.loginweb, &c.offweb, &c.chaweb, &c.cusweb, &c.bbsweb, &c.noticeweb})
        EXPECT_TRUE(v->isEmpty());
    EXPECT_EQ(VersionFileOnDisk(), "<missing>");
}

// Each failed answer keeps the last good file and its values.
TEST_F(VersionCheck, FailedDownloadsKeepTheLastGoodFile)
{
    const std::string good = VersionFile(OwnDigest());
    {
        TestServer server;
        server.Serve(VersionPath(), good);
        server.Start();
        // The last good file is put in place by an ordinary successful check, so the failures
        // below start from what the program itself stored. ASSERT, because without it they would
        // prove nothing.
        ASSERT_TRUE(Check(server));
    }
    struct Failure {
        const char *name;
        std::function<void(httplib::Server &)> install;
    };
    const Failure failures[] = {
        {"404", [](httplib::Server &s) {
             // The body is a well-formed version file whose exever matches no digest. Were it
             // taken in spite of the status, the start would ask for an update and the flag would
             // be false.
             s.Get(VersionPath(), [](auto &, auto &res) { res.status = 404; res.set_content("[update]\nexever=x\n", "text/plain"); });
         }},
        {"500", [](httplib::Server &s) {
             s.Get(VersionPath(), [](auto &, auto &res) { res.status = 500; res.set_content("oops", "text/plain"); });
         }},
        {"dropped mid-body", [](httplib::Server &s) {
             s.Get(VersionPath(), [](auto &, httplib::Response &res) {
                 // 4096 bytes are announced but 16 are sent. What arrives reads like a version
                 // file with an empty exever, so the parser could not tell that it is incomplete;
                 // the missing length has to.
                 res.set_content_provider(4096, "text/plain", [](size_t offset, size_t, httplib::DataSink &sink) {
                     if (offset > 0)
                         return false;  // closes the connection short of the length announced
                     sink.write("[update]\nexever=", 16);
                     return true;
                 });
             });
         }},
    };
    for (const Failure &f : failures) {
        TestServer server;
        // The handlers are installed before the server starts to listen, so the first request
        // already finds them.
        f.install(server.Http());
        server.Start();
        EXPECT_TRUE(Check(server)) << f.name;
        EXPECT_EQ(VersionFileOnDisk(), QByteArray::fromStdString(good)) << f.name;
        EXPECT_EQ(AppState().Config().loginweb, "http://h/login") << f.name;
        // One request per check: a failed answer is not asked for again.
        EXPECT_EQ(server.Requests().size(), 1u) << f.name;
    }
    // Unreachable: the old values are used.
    const RefusingPort noServer;
    EXPECT_TRUE(Check(noServer.BaseUrl()));
    EXPECT_EQ(AppState().Config().noticeweb, "http://h/notice");
    // No temporary files are left beside it.
    EXPECT_EQ(QDir(home.DataDirectory(GetAgentCode())).entryList(QDir::Files), QStringList{"version.txt"});
}

namespace {

// Compresses the whole text in a single deflate call, which works because the output buffer is
// sized for the worst case beforehand. The result is cut to total_out, the bytes really written.
std::string Gzip(const std::string &text)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format, to match the Content-Encoding the tests send.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    // zlib's input pointer is not const by default, although deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST_F(VersionCheck, OnlyAVersionFileReplacesTheLastGoodOneAndEncodingsAreDecoded)
{
    const std::string good = VersionFile(OwnDigest());
    {
        TestServer server;
        server.Serve(VersionPath(), good);
        server.Start();
        ASSERT_TRUE(Check(server));
    }
    // Whole 200 answers that are not a version file: the last good one stays.
    const std::pair<const char *, std::string> foreign[] = {
        {"a captive portal's page", "<!doctype html><html><body>Sign in to the hotel network</body></html>"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0garbage", 17)},
        {"another section", "[other]\nexever=0123\nloginweb=http://evil/\n"},
        {"empty", ""},
    };
    for (const auto &[what, body] : foreign) {
        TestServer server;
        // The status is 200 and the body complete, so the content alone has to give the answer
        // away. The entry with another section even carries exever and loginweb, and would change
        // the outcome if keys were read without regard to their section.
        server.Serve(VersionPath(), body, 200, "text/html");
        server.Start();
        EXPECT_TRUE(Check(server)) << what;
        EXPECT_EQ(VersionFileOnDisk(), QByteArray::fromStdString(good)) << what;
        EXPECT_EQ(AppState().Config().loginweb, "http://h/login") << what;
    }
    // A gzip-encoded version file is stored decoded.
    const std::string fresh = "[update]\nexever=\nloginweb=http://h/fresh\n";
    TestServer server;
    server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Encoding", "gzip");
        // A type the test server leaves as it is: it would brotli-compress a text body again
        // and, from cpp-httplib 0.18 on, name the two encodings in the wrong order.
        res.set_content(Gzip(fresh), "application/octet-stream");
    });
    server.Start();
    // The empty exever leads to login whichever file is in force, so it is the new loginweb below
    // that shows the decoded file was the one read.
    EXPECT_TRUE(Check(server));
    EXPECT_EQ(VersionFileOnDisk(), QByteArray::fromStdString(fresh));
    EXPECT_EQ(AppState().Config().loginweb, "http://h/fresh");
}

// The version file is at most 1 MiB, counted after decoding: a longer answer, however it
// comes, leaves the last good file.
TEST_F(VersionCheck, AnAnswerOverOneMebibyteIsRefusedAndTheLastGoodFileKept)
{
    const std::string good = VersionFile(OwnDigest());
    {
        TestServer server;
        server.Serve(VersionPath(), good);
        server.Start();
        ASSERT_TRUE(Check(server));
    }
    constexpr size_t kMiB = 1 << 20;
    // Builds a version file of exactly the size asked for: filled with x to one byte less, then
    // closed by a newline. The filler belongs to the key pad, so loginweb before it stays short
    // and readable.
    const auto padded = [](size_t size) {
        std::string body = "[update]\nexever=\nloginweb=http://h/big\npad=";
        body.resize(size - 1, 'x');
        return body + '\n';
    };
    enum class Form { Plain, Chunked, Gzip };
    const struct {
        const char *what;
        std::string body;
        Form form;
        bool stored;
    } cases[] = {
        {"1 MiB and a byte", padded(kMiB + 1), Form::Plain, false},
        {"1 MiB and a byte, chunked without a length", padded(kMiB + 1), Form::Chunked, false},
        {"1 MiB and a byte, a few KiB gzip-compressed", padded(kMiB + 1), Form::Gzip, false},
        {"exactly 1 MiB", padded(kMiB), Form::Plain, true},
    };
    // The case that is stored must stay last. It replaces the good file, and the refused cases
    // before it compare against that file.
    for (const auto &c : cases) {
        TestServer server;
        server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
            if (c.form == Form::Gzip) {
                res.set_header("Content-Encoding", "gzip");
                // The compressed body is far below the limit, so a check of the announced length
                // or of the bytes received would let it through.
                res.set_content(Gzip(c.body), "text/plain");
            } else if (c.form == Form::Chunked) {
                // No length is announced, so the limit has to be applied while the body arrives.
                // The provider is called again with a growing offset: 1 MiB and a byte goes out as
                // 16 pieces of 65536 and one of a single byte, and the next call ends the answer.
                res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink &sink) {
                    if (offset < c.body.size())
                        return sink.write(c.body.data() + offset, std::min<size_t>(65536, c.body.size() - offset));
                    sink.done();
                    return true;
                });
            } else {
                res.set_content(c.body, "text/plain");
            }
        });
        server.Start();
        EXPECT_TRUE(Check(server)) << c.what;
        // Compared as a bool, so a failure does not print a megabyte of filler.
        EXPECT_EQ(VersionFileOnDisk() == QByteArray::fromStdString(c.body), c.stored) << c.what;
        EXPECT_EQ(AppState().Config().loginweb.toStdString(), c.stored ? "http://h/big" : "http://h/login") << c.what;
        if (!c.stored) {
            EXPECT_TRUE(VersionFileOnDisk() == QByteArray::fromStdString(good)) << c.what;
        }
    }
    EXPECT_EQ(QDir(home.DataDirectory(GetAgentCode())).entryList(QDir::Files), QStringList{"version.txt"});
}

TEST_F(VersionCheck, StartedWithArgumentsSkipsTheComparison)
{
    TestServer server;
    server.Serve(VersionPath(), VersionFile("0123456789abcdef0123456789abcdef"));
    server.Start();
    // The same digest makes a plain start ask for an update. With arguments the flag comes back
    // true, yet the file is still fetched, as loginweb shows.
    EXPECT_TRUE(Check(server.BaseUrl(), {"Kelvo1.0", "ReStart", "/somewhere/else/torvane"}));
    EXPECT_EQ(AppState().Config().loginweb, "http://h/login");
}

// The caller's preparation overlaps the request: the server holds its answer until the
// preparation has run (bounded), so a check that prepared only afterwards would find the
// file stale. A start with arguments prepares nothing.
TEST_F(VersionCheck, ThePreparationRunsWhileTheRequestIsUnderWay)
{
    std::mutex mutex;
    std::condition_variable prepared;
    bool done = false;
    // Written on the server's thread and read on the test's, hence atomic.
    std::atomic<bool> answeredAfterPreparation{false};
    TestServer server;
    server.Http().Get(VersionPath(), [&](const httplib::Request &, httplib::Response &res) {
        std::unique_lock lock(mutex);
        // wait_for gives the lock up while it waits, so the preparation can take it, and returns
        // the value of done at the end. If the preparation ran before the request arrived, the
        // condition already holds and there is no wait. After 10 s without it the result is false.
        answeredAfterPreparation = prepared.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
        res.set_content(VersionFile(OwnDigest()), "text/plain");
    });
    server.Start();
    env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());

    CGoToLoginFlag flag;
    int runs = 0;
    RunVersionCheck(flag, {"torvane"}, [&] {
        ++runs;
        // done changes under the mutex, so the handler cannot check it, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(mutex);
        done = true;
        prepared.notify_all();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(answeredAfterPreparation);
    EXPECT_TRUE(flag.GoToLogin());
    EXPECT_EQ(AppState().Config().loginweb, "http://h/login");

    runs = 0;
    // No preparation will come in this round, so done is left true and the server answers at once
    // instead of holding on for its 10 s.
    done = true;
    CGoToLoginFlag restarted;
    RunVersionCheck(restarted, {"Kelvo1.0", "ReStart", "/somewhere/else/torvane"}, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
}

TEST(UpdateDue, ComparesTheFilesDigest)
{
    TempHome home;
    QFile f(home.Path() + "/exe");
    f.open(QIODevice::WriteOnly);
    f.write("abc");
    // Closing flushes the bytes; otherwise the digest could be taken of a file that is still empty
    // on disk.
    f.close();
    EXPECT_FALSE(IsUpdateDue("900150983CD24FB0D6963F7D28E17F72", f.fileName()));
    EXPECT_FALSE(IsUpdateDue("", f.fileName()));
    // This differs from the digest of "abc" in the last digit alone, 3 for 2.
    EXPECT_TRUE(IsUpdateDue("900150983cd24fb0d6963f7d28e17f73", f.fileName()));
    // An executable that cannot be read is no reason to update.
    EXPECT_FALSE(IsUpdateDue("900150983cd24fb0d6963f7d28e17f73", home.Path() + "/missing"));
}

namespace {

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// A redirect is followed to web addresses only: never to a local file or another protocol.
TEST(Fetch, RedirectsLeadOnlyToWebAddresses)
{
    TempHome home;
    Tripwires tripwires(home.Path());
    ASSERT_TRUE(tripwires.IsUp());
    TestServer server;
    server.Serve("/version.txt", "[update]\nexever=\nloginweb=http://h/redirected\n");
    // The redirects must be in place before the server starts. The position in the returned list
    // is also the number RedirectPath takes, so the loop index ties a case to its address.
    const auto cases = tripwires.ServeRedirects(server, server.BaseUrl() + "/version.txt");
    server.Start();
    const QString path = home.Path() + "/version.txt";
    const QByteArray old = "[update]\nexever=\nloginweb=http://h/old\n";
    // Short limits: a fetch that went astray would wait there for an answer.
    FetchLimits limits;
    limits.connectTimeoutSeconds = 2;
    limits.totalTimeoutSeconds = 3;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        // Written again for every case, because a redirect that is followed replaces it with the
        // new text.
        ASSERT_TRUE(WriteFileAtomically(path, old));
        const bool fetched = FetchToFile(server.BaseUrl() + Tripwires::RedirectPath(i), path, limits);
        EXPECT_FALSE(tripwires.Touched()) << c.what;
        // A refused redirect has to be reported as a failed fetch, not as a success that wrote
        // nothing.
        EXPECT_EQ(fetched, c.followed) << c.what;
        EXPECT_EQ(FileBytes(path).toStdString(),
                  c.followed ? "[update]\nexever=\nloginweb=http://h/redirected\n" : old.toStdString())
            << c.what;
    }
}

// A server that does not answer, or stops mid-answer, ends the fetch at its time limit (here
// 1 s; the version check's own is 20 s), and the old file stays.
TEST(Fetch, AnAnswerThatNeverComesEndsAtTheTimeLimitAndKeepsTheOldFile)
{
    EXPECT_EQ(FetchLimits{}.totalTimeoutSeconds, 20);
    // The handlers run on the server's threads and hold their own copies of the pointer, so the
    // flag outlives any one of them. Setting it at the end frees a handler still waiting, and the
    // server need not sit out the full delay when it is destroyed.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Well past the limit under test, yet well inside the product's own: a fetch that kept
    // to its own limit instead of the one given would get the whole answer.
    const auto holdOn = [release] {
        // 200 rounds of 50 ms make 10 s, between the 1 s given below and the default of 20 s.
        for (int i = 0; i < 200 && !*release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    TestServer server;
    server.Http().Get("/silent", [holdOn](auto &, httplib::Response &res) {
        holdOn();
        res.set_content("[update]\nexever=late\n", "text/plain");
    });
    server.Http().Get("/stalls", [holdOn](auto &, httplib::Response &res) {
        res.set_chunked_content_provider("text/plain", [holdOn](size_t offset, httplib::DataSink &sink) {
            // The headers and the first 9 bytes go out at once and the rest is held back. A limit
            // on connecting or on the first byte would be met here, so it takes one on the whole
            // transfer to end this fetch.
            if (offset == 0)
                return sink.write("[update]\n", 9);
            holdOn();
            sink.write("exever=late\n", 12);
            sink.done();
            return true;
        });
    });
    server.Start();
    TempHome home;
    const QString path = home.Path() + "/version.txt";
    const QByteArray old = "[update]\nexever=old\n";
    FetchLimits limits;
    limits.totalTimeoutSeconds = 1;
    for (const char *where : {"/silent", "/stalls"}) {
        ASSERT_TRUE(WriteFileAtomically(path, old));
        EXPECT_FALSE(FetchToFile(server.BaseUrl() + where, path, limits)) << where;
        EXPECT_EQ(FileBytes(path).toStdString(), old.toStdString()) << where;
        // Hidden files are listed too, so a partly received temporary file left in the folder
        // would show up.
        EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"version.txt"}) << where;
    }
    *release = true;
}
