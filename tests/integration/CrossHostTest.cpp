// Loads of a real movie, in the real Flash control and engine, from other hosts that serve no
// CORS headers: with a crossdomain.xml, and without one, where only pictures and movies come.
// The movie comes from http://127.0.0.1:A, every other host is http://localhost:B, so the two
// have cookies of their own. One page load makes every load of a table at once; the hosts
// differ from each other in one thing. A game served from the internet plays in a network
// namespace of the test's own, whose loopback carries documentation addresses.
#include "flash/CrossHostLoads.h"
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "support/DesktopProcesses.h"
#include "support/Movies.h"
#include "support/TestServer.h"
#include "support/TlsServer.h"
#include "support/Wait.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QNetworkCookie>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <unistd.h>

namespace {

// Bounds the wait for a movie's whole table of loads, not for each load; the child run in a
// namespace is given twice as long, as it plays two tables one after the other.
constexpr int kDeadlineMs = 120000;

// Width and height differ, so a movie that reports "7x5" has decoded this very picture and not
// swapped its sides.
std::string Png()
{
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named: a buffer has no file name whose suffix could tell it.
    image.save(&buffer, "PNG");
    return buffer.data().toStdString();
}

// Wraps the children as they stand, with nothing escaped, so callers pass finished XML elements.
std::string PolicyOf(const std::string &children)
{
    return "<?xml version=\"1.0\"?>\n<cross-domain-policy>" + children + "</cross-domain-policy>";
}
// Names the movie's host without a port and grants headers by pattern: X-Game-* covers the
// X-Game-Token the cases send.
const std::string kAllowMovie =
    PolicyOf("<allow-access-from domain=\"127.0.0.1\"/>"
             "<allow-http-request-headers-from domain=\"127.0.0.1\" headers=\"X-Game-*\"/>");
// Lets any domain read answers but grants no request headers, which is why the load that sends
// X-Game-Token to a host with this policy is expected to fail.
const std::string kAllowAll = PolicyOf("<allow-access-from domain=\"*\"/>");

// A text a server may label as a picture.
const std::string kText = "<html>not a picture</html>";

// What one asset host was asked.
struct Seen {
    // The recorder in AssetHost fills these fields by position, so their order here and the order
    // there must change together.
    std::string method;
    std::string path;
    std::string cookie;
    std::string type;
    std::string body;
    // The value of X-Game-Token. As with the other header fields, an absent header is recorded as
    // empty text.
    std::string gameHeader;
    // Empty marks a request as the launcher's own; ByLauncher relies on it.
    std::string origin;
    std::string referer;
};

// An asset host: the same routes everywhere, with the one difference a case is about.
struct HostSetup {
    std::string policy{};  // served at /crossdomain.xml; none when empty
    // Sent along with the policy's text, so a 404 still carries a body that would allow
    // everything.
    int policyStatus = 200;
    bool cors = false;  // Access-Control-Allow-Origin on every answer
    // Designated initializers must follow the order of declaration, so a setup names its policy
    // before its hops and its hops before its address.
    std::vector<std::pair<std::string, std::string>> hops{};  // path, the address it redirects to
    std::string address{};  // bound; 127.0.0.1 addressed as localhost when empty
};

// Logs each request its routes handle, so a test can check both what the movie got and what the
// host was really asked. The handlers keep a pointer to this object through the recorder, so it
// must stay where it was built.
class AssetHost {
public:
    explicit AssetHost(const HostSetup &setup)
        : m_server(setup.address.empty() ? "127.0.0.1" : setup.address),
          m_name(setup.address.empty() ? "localhost" : setup.address)
    {
        httplib::Server &http = m_server.Http();
        const auto record = [this](const httplib::Request &req) {
            // Handlers run on the server's threads while the test reads the log from its own.
            std::lock_guard lock(m_mutex);
            m_seen.push_back({req.method, req.path, req.get_header_value("Cookie"),
                              req.get_header_value("Content-Type"), req.body, req.get_header_value("X-Game-Token"),
                              req.get_header_value("Origin"), req.get_header_value("Referer")});
        };
        const bool cors = setup.cors;
        // Captures the flag by value because copies of this helper live on in the handlers after
        // the constructor has returned.
        const auto answer = [cors](httplib::Response &res, const std::string &body, const char *type) {
            if (cors)
                res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content(body, type);
        };
        if (!setup.policy.empty()) {
            http.Get("/crossdomain.xml", [=, policy = setup.policy, status = setup.policyStatus](
                                             const httplib::Request &req, httplib::Response &res) {
                record(req);
                answer(res, policy, "text/x-cross-domain-policy");
                // The policy's text goes out whatever the status is, so the 404 host shows that
                // the status decides and not the body.
                res.status = status;
            });
        }
        // The port tells which host really answered: a load redirected to another host must report
        // that host's port. It is read before Start, so the server has to know its port from
        // construction on.
        const std::string text = "data of port " + std::to_string(m_server.Port());
        http.Get("/data.txt", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            answer(res, text, "text/plain");
        });
        http.Get("/cookie", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            // Only a request that carried the profile's cookie sets one.
            if (req.get_header_value("Cookie").find("session=abc") != std::string::npos)
                res.set_header("Set-Cookie", "fromhost=42; Path=/");
            // Echoes the cookie header, so the movie's report shows what the host received.
            answer(res, "cookie: " + req.get_header_value("Cookie"), "text/plain");
        });
        http.Get("/image.png", [=, png = Png()](const httplib::Request &req, httplib::Response &res) {
            record(req);
            answer(res, png, "image/png");
        });
        // What the bytes are counts, not what the label says.
        http.Get("/image-as-text", [=, png = Png()](const httplib::Request &req, httplib::Response &res) {
            record(req);
            answer(res, png, "text/plain");
        });
        // The reverse of the route above: a picture's label on bytes that are none, so a load let
        // through by its label alone would show up.
        http.Get("/text-as-image", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            answer(res, kText, "image/png");
        });
        http.Get("/image-with-cookie", [=, png = Png()](const httplib::Request &req, httplib::Response &res) {
            record(req);
            // Offers a cookie on an answer that comes without a policy; the test later checks that
            // it never reached the profile.
            res.set_header("Set-Cookie", "fromimage=1; Path=/");
            answer(res, png, "image/png");
        });
        http.Get("/movie.swf", [=, swf = ReadMovie("ProgressBar.swf")](const httplib::Request &req,
                                                                        httplib::Response &res) {
            record(req);
            answer(res, swf, "application/x-shockwave-flash");
        });
        // A picture's first bytes, then more than any picture needs.
        http.Get("/big-image", [=, png = Png()](const httplib::Request &req, httplib::Response &res) {
            record(req);
            // One byte past the bound, the smallest size that must be refused.
            const size_t size = size_t(CCrossHostLoads::kMaxDisplayBytes) + 1;
            // The server calls this again with a growing offset until the size is reached. The
            // first call sends the whole picture, so the answer starts as a real one; each later
            // call sends up to 65536 filler bytes, and the minimum keeps the last one from running
            // past the announced size. Returning the result of the write ends the transfer once
            // the client has hung up.
            const auto provide = [png](size_t offset, size_t length, httplib::DataSink &sink) {
                static const std::string chunk(1 << 16, 'p');
                if (offset == 0)
                    return sink.write(png.data(), std::min(length, png.size()));
                return sink.write(chunk.data(), std::min(length, chunk.size()));
            };
            res.set_content_provider(size, "image/png", provide);
        });
        http.Post("/post", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            // Answers with the length it received, so a body cut or re-encoded to another length
            // shows in the movie's report; the exact bytes are compared through the log.
            answer(res, "took " + std::to_string(req.body.size()) + " bytes", "text/plain");
        });
        http.Get("/header", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            answer(res, "token " + req.get_header_value("X-Game-Token"), "text/plain");
        });
        // The query's values as the host decoded them.
        http.Get("/echo", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            answer(res, "q=" + req.get_param_value("q") + " r=" + req.get_param_value("r"), "text/plain");
        });
        // The pattern matches every path. The engine sends such a request ahead of a cross-origin
        // POST whose content type is not one of the plain form or text types, and goes on only if
        // the answer allows it.
        http.Options(".*", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            if (cors) {
                res.set_header("Access-Control-Allow-Origin", "*");
                res.set_header("Access-Control-Allow-Methods", "GET, POST");
                // Content-Type has to be listed, as the POST cases use application/x-game-data,
                // which the engine does not send across origins unasked.
                res.set_header("Access-Control-Allow-Headers", "Content-Type, X-Game-Token");
            }
            // Without the CORS headers this answer grants nothing, so on the other hosts the
            // engine gives the load up.
            res.status = 204;
        });
        http.Get("/big", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            // Measured against the bound for a body, a different constant from the one for
            // pictures in /big-image. The case that uses it loads from a host whose policy allows,
            // so only the size can make it fail.
            const size_t size = size_t(CCrossHostLoads::kMaxBodyBytes) + 1;
            const auto provide = [](size_t, size_t length, httplib::DataSink &sink) {
                static const std::string chunk(1 << 16, 'b');
                sink.write(chunk.data(), std::min(length, chunk.size()));
                return true;
            };
            res.set_content_provider(size, "application/octet-stream", provide);
        });
        // Promises more than it sends, then hangs up.
        http.Get("/cut", [=](const httplib::Request &req, httplib::Response &res) {
            record(req);
            // Announces 1000 bytes. The first call, at offset 0, sends ten; the second comes with
            // offset 10 and returns false, which makes the server drop the connection 990 bytes
            // short.
            res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset > 0)
                    return false;
                sink.write("ten bytes.", 10);
                return true;
            });
        });
        for (const auto &[path, target] : setup.hops) {
            // The target is copied into the handler, since the setup may be gone when a request
            // comes. It is a fixed address: a query on the hop's own path is not passed on.
            http.Get(path, [=, target = target](const httplib::Request &req, httplib::Response &res) {
                record(req);
                res.set_redirect(target, 302);
            });
        }
        // Comes last, so every route is in place before the first request can arrive.
        m_server.Start();
    }

    // Has no slash at the end, so callers append a path that starts with one; the part after the
    // last colon is the port, which the checks cut out with section(':', -1).
    QString Base() const
    {
        return QStringLiteral("http://%1:%2").arg(QString::fromStdString(m_name)).arg(m_server.Port());
    }
    std::vector<Seen> SeenRequests() const
    {
        // Returns a copy taken under the lock, so callers can walk it while further requests are
        // being logged.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Counts requests of the engine and of the launcher alike. The path is compared whole and
    // without its query, and the method keeps an OPTIONS request from counting as the POST it
    // precedes.
    int Count(const std::string &method, const std::string &path) const
    {
        int n = 0;
        for (const Seen &s : SeenRequests())
            n += s.method == method && s.path == path;
        return n;
    }
    // Requests the launcher made: the engine's own carry an Origin.
    std::vector<Seen> ByLauncher(const std::string &path) const
    {
        std::vector<Seen> seen;
        for (const Seen &s : SeenRequests())
            if (s.path == path && s.origin.empty())
                seen.push_back(s);
        return seen;
    }

private:
    TestServer m_server;
    std::string m_name;
    // Mutable, because the const readers have to lock it too.
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

// One load's report from the movie.
struct Report {
    // A failed load sets only the text, which then holds the reason; status and bytes stay 0 and
    // the address stays empty.
    bool loaded = false;
    int status = 0;
    qint64 bytes = 0;
    // For data the answer itself, for a picture or a movie its size, such as "7x5".
    QString text;
    QString url;
};

// The movie, playing the loads its address names, and what it reported.
class LoadingMovie {
public:
    // The feature is switched and the listener connected before the movie is loaded, so the first
    // load already runs under the right rules and no report is missed.
    LoadingMovie(const QString &movieUrl, bool crossHost)
    {
        m_flash.resize(320, 200);
        m_flash.show();
        m_flash.SetCrossHostLoads(crossHost);
        QObject::connect(&m_flash, &CShockwaveFlash::FlashCall, [this](const QString &document) {
            const std::optional<InvokeRequest> call = ParseInvokeRequest(document);
            // The movie may call out for other things as well; whatever does not parse or has
            // another name is passed over, not counted as a report.
            if (!call || (call->name != QLatin1String("Loaded") && call->name != QLatin1String("Failed")))
                return;
            const QJsonArray a = call->arguments;
            Report r;
            r.loaded = call->name == QLatin1String("Loaded");
            // Each argument is an array with its value in second place. The first argument is the
            // number of the load, as MovieAddress gave it. A missing element reads as 0 or empty
            // text and does not throw.
            const int index = a.at(0).toArray().at(1).toInt();
            if (r.loaded) {
                r.status = a.at(1).toArray().at(1).toInt();
                // Read as a double because toInt gives 0 for a number that does not fit an int.
                r.bytes = qint64(a.at(2).toArray().at(1).toDouble());
                r.text = a.at(3).toArray().at(1).toString();
                r.url = a.at(4).toArray().at(1).toString();
            } else {
                r.text = a.at(1).toArray().at(1).toString();
            }
            // Keeps the first report of a load and ignores a repeated one, so the size of the map
            // is the number of different loads that have ended.
            m_reports.emplace(index, r);
        });
        m_flash.LoadMovie(0, movieUrl);
    }

    // Returns false when the deadline passes first; the reports that did arrive can still be read.
    bool WaitForReports(int count)
    {
        return WaitFor([&] { return int(m_reports.size()) >= count; }, kDeadlineMs);
    }
    const std::map<int, Report> &Reports() const { return m_reports; }

private:
    CShockwaveFlash m_flash;
    std::map<int, Report> m_reports;
};

// The case tables fill these by position: address, kind, method, type, body, header. Kind "data"
// loads by URLLoader and "image" by Loader, which also takes movies.
struct Load {
    QString url;
    QString kind = QStringLiteral("data");
    QString method = QStringLiteral("GET");
    QString type{};
    QString body{};
    // One whole line, name and value, such as "X-Game-Token: t1".
    QString header{};
};

QString MovieAddress(const QString &base, const std::vector<Load> &loads)
{
    // Every value encoded whole: a "?" of a load's own query would be a second one in the
    // movie's request, which the test's server refuses.
    QStringList items;
    const auto add = [&](const QString &key, const QString &value) {
        // Encodes "&", "=" and "%" as well, so nothing inside a value can end it or start another
        // key.
        items << key + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    for (size_t i = 0; i < loads.size(); ++i) {
        const QString n = QString::number(i);
        add("url" + n, loads[i].url);
        add("kind" + n, loads[i].kind);
        add("method" + n, loads[i].method);
        // An empty type, body or header is left out altogether, so the movie gets no such key for
        // that load.
        if (!loads[i].type.isEmpty())
            add("type" + n, loads[i].type);
        if (!loads[i].body.isEmpty())
            add("body" + n, loads[i].body);
        if (!loads[i].header.isEmpty())
            add("header" + n, loads[i].header);
    }
    QUrl url(base + QStringLiteral("/movies/LoadProbe.swf"));
    url.setQuery(items.join(u'&'));
    // Fully encoded, so the escapes made above stay escapes; decoding them here would bring the
    // inner separators back.
    return url.toString(QUrl::FullyEncoded);
}

struct Case {
    const char *what;
    Load load;
    // The outcome expected. It is compared before the check runs.
    bool loads;
    // Runs only when the outcome was the expected one, for expected failures too; those can use it
    // to look at the host's log.
    std::function<void(const Report &)> check;
};

// Lives for the whole program: every port is held until the end.
struct Hosts {
    TestServer movies;
    // Has no policy but answers with CORS headers, so the engine can make these loads by itself.
    AssetHost cors{{.policy = "", .cors = true}};
    AssetHost allowed{{.policy = kAllowMovie}};
    // A valid policy that lets in somebody else only.
    AssetHost otherMovie{{.policy = PolicyOf("<allow-access-from domain=\"www.example.com\"/>")}};
    // Allows every domain and forbids policies in the same file; the load is expected to fail, so
    // the site-control element has to win.
    AssetHost siteNone{{.policy = PolicyOf("<site-control permitted-cross-domain-policies=\"none\"/>"
                                           "<allow-access-from domain=\"*\"/>")}};
    // A policy that would allow, behind a status that says there is none.
    AssetHost notFound{{.policy = kAllowAll, .policyStatus = 404}};
    // Takes the addresses of two other hosts while it is being built, so both must stay declared
    // above it.
    AssetHost redirector{{.policy = kAllowAll,
                          .hops = {{"/hop-ok", allowed.Base().toStdString() + "/data.txt"},
                                   {"/hop-no", notFound.Base().toStdString() + "/data.txt"},
                                   {"/hop-image", allowed.Base().toStdString() + "/image.png"},
                                   {"/hop-no-image", notFound.Base().toStdString() + "/image.png"}}}};
    // Used only by the test without the feature, so its log holds nothing from other tests.
    AssetHost untouched{{.policy = kAllowAll}};
    // The movie's own address, another port: the game's own site, without a policy.
    AssetHost ownSite{{.address = "127.0.0.1"}};
    // https hosts of a private authority the launcher is told to trust, as curl is: an https
    // policy names http movies only with secure="false".
    TlsServer secureOnly;
    TlsServer secureFalse;
    QTemporaryDir trust;

    Hosts()
    {
        movies.Serve("/movies/LoadProbe.swf", ReadMovie("LoadProbe.swf"), 200, "application/x-shockwave-flash");
        movies.Start();
        secureOnly.Put("crossdomain.xml", QByteArray::fromStdString(kAllowMovie));
        secureOnly.Put("data.txt", "secure data");
        secureFalse.Put("crossdomain.xml", QByteArray::fromStdString(
                                              PolicyOf("<allow-access-from domain=\"127.0.0.1\" secure=\"false\"/>")));
        secureFalse.Put("data.txt", "data for any scheme");
        // Each TLS server has an authority of its own, and PEM certificates can simply follow one
        // another in a file, so one bundle covers both.
        QFile bundle(trust.filePath("authorities.pem"));
        bundle.open(QIODevice::WriteOnly);
        for (const TlsServer *server : {&secureOnly, &secureFalse}) {
            QFile authority(server->AuthorityFile());
            authority.open(QIODevice::ReadOnly);
            bundle.write(authority.readAll());
        }
        // Closed before its name is given out, so the whole bundle is on disk when it is read.
        bundle.close();
        // Holds for the whole process and is set before any movie of this suite loads. The file
        // lies in the temporary directory of this object and goes away with it.
        qputenv("CURL_CA_BUNDLE", bundle.fileName().toLocal8Bit());
    }
};

// Built once for the suite, so the logs of the hosts add up from test to test: a check for exactly
// one request holds only while no earlier test has made the same request to that host.
std::unique_ptr<Hosts> g_hosts;

// Plays the load probe, served by `movies`, with the feature, loading each case in turn, and
// checks what the movie got of each.
void LoadEachCase(const TestServer &movies, const std::vector<Case> &cases)
{
    std::vector<Load> loads;
    for (const Case &c : cases)
        loads.push_back(c.load);
    LoadingMovie movie(MovieAddress(movies.BaseUrl(), loads), true);
    // On a timeout this leaves only this function; the calling test goes on to its own checks.
    ASSERT_TRUE(movie.WaitForReports(int(cases.size()))) << "reports: " << movie.Reports().size();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The number of a report is the index of its case, because the loads were passed on in the
        // order of the table.
        const Report &r = movie.Reports().at(int(i));
        // Cut to 200 characters, as the text may be a whole answer.
        EXPECT_EQ(r.loaded, cases[i].loads) << r.text.left(200).toStdString();
        if (r.loaded == cases[i].loads)
            cases[i].check(r);
    }
}

// The profile's cookie store as the engine sees it, by name.
struct CookieWatch {
    // Ties the connection to this object: when the watch goes, so does the callback that writes
    // into it.
    QObject context;
    std::map<QByteArray, QByteArray> seen;
    CookieWatch()
    {
        QObject::connect(QWebEngineProfile::defaultProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded,
                         &context, [this](const QNetworkCookie &c) {
                             // Leaves out cookies of the movie's own host, 127.0.0.1. Only cookies
                             // added after the watch was made are seen, so it has to exist before
                             // a test sets one.
                             if (c.domain().contains(QLatin1String("localhost")))
                                 seen[c.name()] = c.value();
                         });
    }
};

class CrossHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_hosts = std::make_unique<Hosts>(); }
    static void TearDownTestSuite() { g_hosts.reset(); }
};

// Mixes UTF-8, form separators, a line break and control bytes, to show any re-encoding on the
// way. It must stay valid UTF-8, because the body travels as a QString and is compared byte for
// byte, and free of zero bytes, which would end the literal. The space after \x7f also ends that
// escape.
const QByteArray kPostBody = "name=\xe6\xa2\xb5\xe6\x9c\xb5&score=12 34\n\x01\x7f end";

}  // namespace

TEST_F(CrossHost, LoadsFromOtherHostsFollowTheirPolicyFiles)
{
    Hosts &h = *g_hosts;
    CookieWatch cookies;
    QWebEngineCookieStore *store = QWebEngineProfile::defaultProfile()->cookieStore();
    // As in the launcher, an earlier control of the profile (the login dialog's support movie)
    // is there while the cookie is set; the engine runs for the profile.
    CShockwaveFlash earlier;
    QWebEnginePage engine(QWebEngineProfile::defaultProfile());
    bool blank = false;
    QObject::connect(&engine, &QWebEnginePage::loadFinished, [&] { blank = true; });
    engine.setHtml(QStringLiteral("<p>"));
    ASSERT_TRUE(WaitFor([&] { return blank; }, 20000));
    // Cookies are kept by host and not by port, so this one belongs to every localhost host of the
    // suite. That gives the check for an empty cookie on the host without a policy its meaning:
    // there is one that could have been sent.
    store->setCookie(QNetworkCookie("session", "abc"), QUrl(h.allowed.Base() + "/"));
    // Setting a cookie is asynchronous; loads started before the store reports it could go out
    // without it.
    ASSERT_TRUE(WaitFor([&] { return cookies.seen.count("session"); }, 20000));

    const QString postText = QString::fromUtf8(kPostBody);
    const std::vector<Case> cases = {
        {"a CORS host is the engine's, without a policy", {h.cors.Base() + "/data.txt"}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, "data of port " + h.cors.Base().section(':', -1));
             EXPECT_EQ(h.cors.Count("GET", "/crossdomain.xml"), 0);
         }},
        {"a policy naming the movie's host: loads with the profile's cookie", {h.allowed.Base() + "/cookie"}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, "cookie: session=abc");
             EXPECT_EQ(r.status, 200);
         }},
        {"a picture by Loader, under its own address", {h.allowed.Base() + "/image.png", "image"}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, "7x5");
             EXPECT_EQ(r.url, h.allowed.Base() + "/image.png");
         }},
        {"a POST with a body, sent once, exactly",
         {h.allowed.Base() + "/post", "data", "POST", "application/x-game-data", postText}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, QStringLiteral("took %1 bytes").arg(kPostBody.size()));
             // Ends this check alone when it fails; the remaining cases are still looked at.
             ASSERT_EQ(h.allowed.Count("POST", "/post"), 1);
             for (const Seen &s : h.allowed.SeenRequests()) {
                 if (s.path != "/post")
                     continue;
                 EXPECT_EQ(s.body, kPostBody.toStdString());
                 EXPECT_EQ(s.type, "application/x-game-data");
             }
         }},
        {"a POST to a CORS host without a policy goes by the engine, once",
         {h.cors.Base() + "/post", "data", "POST", "application/x-game-data", postText}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, QStringLiteral("took %1 bytes").arg(kPostBody.size()));
             // The engine's preceding OPTIONS request is logged under its own method and does not
             // disturb this count.
             EXPECT_EQ(h.cors.Count("POST", "/post"), 1);
         }},
        {"a header the policy grants", {h.allowed.Base() + "/header", "data", "GET", "", "", "X-Game-Token: t1"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "token t1"); }},
        {"a header the policy does not grant",
         {h.redirector.Base() + "/header", "data", "GET", "", "", "X-Game-Token: t2"}, false, [&](const Report &) {}},
        {"a policy naming another host", {h.otherMovie.Base() + "/data.txt"}, false, [&](const Report &) {}},
        {"site-control none", {h.siteNone.Base() + "/data.txt"}, false, [&](const Report &) {}},
        {"no policy (404): data", {h.notFound.Base() + "/data.txt"}, false, [&](const Report &) {}},
        {"no policy: a POST", {h.notFound.Base() + "/post", "data", "POST", "text/plain", "a=1"}, false,
         [&](const Report &) {}},
        {"no policy: a picture, sent nothing of the player's",
         {h.notFound.Base() + "/image-with-cookie", "image", "GET", "", "", "X-Game-Token: t3"}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, "7x5");
             // Takes the launcher's requests only, since the engine may have tried the same
             // address itself, with an Origin.
             const std::vector<Seen> seen = h.notFound.ByLauncher("/image-with-cookie");
             ASSERT_EQ(seen.size(), 1u);
             EXPECT_EQ(seen[0].cookie, "");
             // The load asked for this header, so empty means that it was dropped on the way while
             // the picture still came.
             EXPECT_EQ(seen[0].gameHeader, "");
             EXPECT_EQ(seen[0].referer, "");
         }},
        {"no policy: a picture labelled as text", {h.notFound.Base() + "/image-as-text", "image"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "7x5"); }},
        {"no policy: a picture's bytes by URLLoader, as the page cannot tell", {h.notFound.Base() + "/image.png"},
         true, [&](const Report &r) { EXPECT_EQ(r.bytes, qint64(Png().size())); }},
        {"no policy: text labelled as a picture", {h.notFound.Base() + "/text-as-image", "image"}, false,
         [&](const Report &) {}},
        {"no policy: a picture larger than the bound", {h.notFound.Base() + "/big-image", "image"}, false,
         [&](const Report &) {}},
        {"no policy: a movie from another site", {h.notFound.Base() + "/movie.swf", "image"}, false,
         [&](const Report &) {}},
        {"no policy: a movie from the game's own site", {h.ownSite.Base() + "/movie.swf", "image"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "474x31"); }},
        {"a picture behind a redirect to a host without a policy", {h.redirector.Base() + "/hop-no-image", "image"},
         true, [&](const Report &r) { EXPECT_EQ(r.text, "7x5"); }},
        {"a redirect to a host whose policy allows", {h.redirector.Base() + "/hop-ok"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "data of port " + h.allowed.Base().section(':', -1)); }},
        {"a picture behind a redirect, under the address the movie asked for",
         {h.redirector.Base() + "/hop-image", "image"}, true,
         [&](const Report &r) {
             EXPECT_EQ(r.text, "7x5");
             // The address after the redirect names another port, so this tells the two apart.
             EXPECT_EQ(r.url, h.redirector.Base() + "/hop-image");
         }},
        {"a redirect to a host without a policy", {h.redirector.Base() + "/hop-no"}, false,
         [&](const Report &) {}},
        {"an answer larger than the bound", {h.allowed.Base() + "/big"}, false, [&](const Report &) {}},
        {"an answer cut short", {h.allowed.Base() + "/cut"}, false, [&](const Report &) {}},
        {"an https policy without secure=\"false\"", {h.secureOnly.BaseUrl() + "/data.txt"}, false,
         [&](const Report &) {}},
        {"an https policy with secure=\"false\"", {h.secureFalse.BaseUrl() + "/data.txt"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "data for any scheme"); }},
    };
    // One https case expects a failure, which a server that never started would also produce.
    ASSERT_TRUE(h.secureOnly.Started() && h.secureFalse.Started());
    LoadEachCase(h.movies, cases);
    // Once per origin, however many loads went there.
    EXPECT_EQ(h.allowed.Count("GET", "/crossdomain.xml"), 1);
    // The host's cookie reached the profile.
    EXPECT_TRUE(WaitFor([&] { return cookies.seen.count("fromhost"); }, 20000));
    // Indexing adds an empty entry if the cookie never came, so a missing cookie fails the
    // comparison and nothing is thrown.
    EXPECT_EQ(cookies.seen["fromhost"], "42");
    // A picture that came without a policy brought no cookie in.
    EXPECT_EQ(cookies.seen.count("fromimage"), 0u);
}

// Addresses are read as the engine reads them (the game's own address is read so too): games
// put JSON and separators into their queries unencoded.
TEST_F(CrossHost, LoadAddressesAreReadAsTheEngineReadsThem)
{
    Hosts &h = *g_hosts;
    // The echo route answers with the values it decoded, so the checks compare what the host
    // understood and not how the address was written: "100%" must arrive as a percent sign, and
    // only "&" may part q from r. The redirect's target has no query of its own, so that case
    // shows only that such an address is accepted and followed.
    const std::vector<Case> cases = {
        {"JSON and a bar in the query, unencoded", {h.allowed.Base() + R"(/echo?q={"id":7,"tag":"a|b"}&r=x)"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, R"(q={"id":7,"tag":"a|b"} r=x)"); }},
        {"a bare percent sign, a caret and a backquote", {h.allowed.Base() + "/echo?q=100%&r=^`"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "q=100% r=^`"); }},
        {"the same through a redirect's answer", {h.redirector.Base() + "/hop-ok?q={a|b}"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "data of port " + h.allowed.Base().section(':', -1)); }},
    };
    LoadEachCase(h.movies, cases);
}

// A page that was not given the feature (the login page, any other) keeps the engine's rules.
TEST_F(CrossHost, APageWithoutTheFeatureKeepsTheEnginesRules)
{
    Hosts &h = *g_hosts;
    // The host's policy allows everyone but it sends no CORS header, so the load can succeed only
    // if the policy is consulted.
    LoadingMovie movie(MovieAddress(h.movies.BaseUrl(), {{h.untouched.Base() + "/data.txt"}}), false);
    ASSERT_TRUE(movie.WaitForReports(1));
    EXPECT_FALSE(movie.Reports().at(0).loaded);
    EXPECT_EQ(h.untouched.Count("GET", "/crossdomain.xml"), 0);
}

namespace {

// The addresses on the test's own loopback: the game's host and another on the internet, a
// host on a private network.
const char *const kGameAddress = "198.51.100.7";
const char *const kPublicAddress = "203.0.113.9";
const char *const kPrivateAddress = "10.77.0.1";
// Serves two ends: being set marks the child, and its value is the namespace of the parent, for
// the child to compare with its own.
const char *const kOutsideNetwork = "TORVANE_TEST_OUTSIDE_NETWORK";

// Gives the link's text, such as net:[4026531840], which is the same for two processes exactly
// when they share a network namespace; empty when it cannot be read.
QByteArray NetworkNamespace()
{
    // readlink writes no closing zero, so the length it returns decides how much is taken.
    char target[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/net", target, sizeof target - 1);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

// True in the child that runs in a network namespace of its own, with the addresses up; in
// the test's own process, runs the current test there and returns false.
bool InNetworkOfItsOwn()
{
    const QByteArray outside = qgetenv(kOutsideNetwork);
    if (outside.isEmpty()) {
        // The child is told to run just this one test, by suite and name.
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kOutsideNetwork), QString::fromLatin1(NetworkNamespace()));
        RunTestInProcess(QStringLiteral("%1.%2").arg(test->test_suite_name(), test->name()), env, kDeadlineMs * 2,
                         QStringLiteral("unshare"), {"--net", "--", QCoreApplication::applicationFilePath()});
        // The loads belong to the child, so the caller has to return at once on false.
        return false;
    }
    // Never the machine's own addresses.
    EXPECT_NE(NetworkNamespace(), outside) << "not in a network namespace of its own";
    // The expectation above only records a failure; this return is what keeps the ip commands
    // below from changing the machine's own loopback.
    if (NetworkNamespace() == outside)
        return false;
    // Loopback starts out down in a new namespace, so it is brought up first.
    QStringList commands = {"link set lo up"};
    // A /32 adds the one address and no network around it.
    for (const char *address : {kGameAddress, kPublicAddress, kPrivateAddress})
        commands << QStringLiteral("addr add %1/32 dev lo").arg(QLatin1String(address));
    for (const QString &command : commands) {
        QProcess ip;
        ip.setProcessChannelMode(QProcess::MergedChannels);
        // Split at every space, so no argument in these commands may contain one.
        ip.start(QStringLiteral("ip"), command.split(u' '));
        const bool ran = ip.waitForFinished(20000);
        EXPECT_TRUE(ran && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0)
            << "ip " << command.toStdString() << ": " << ip.readAll().toStdString();
        // Stops at the first command that fails, as the servers could not bind an address that is
        // not there.
        if (!ran || ip.exitCode() != 0)
            return false;
    }
    return true;
}

}  // namespace

// Without a policy, a game served from the internet gets pictures from the internet only, and
// a game on a private network from there too, never from loopback: not where it starts, not
// behind a redirect.
TEST(CrossHostFromElsewhere, WithoutAPolicyAGameReachesNoMorePrivateNetworkThanItsOwn)
{
    // Asked before the child is started, so without root the test is reported as skipped and not
    // as failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace of the test's own needs root";
    if (!InNetworkOfItsOwn())
        return;

    // These servers bind the addresses added just before, so they are built here and not among the
    // suite's shared hosts.
    TestServer game(kGameAddress);
    TestServer privateGame(kPrivateAddress);
    for (TestServer *server : {&game, &privateGame}) {
        server->Serve("/movies/LoadProbe.swf", ReadMovie("LoadProbe.swf"), 200, "application/x-shockwave-flash");
        server->Start();
    }
    // Shares the game's address and differs by its port, so it counts as the game's own site.
    AssetHost ownSite{{.address = kGameAddress}};
    AssetHost cdn{{.address = kPublicAddress}};
    // Has the same address as the host without a policy; only the port differs, so a policy must
    // count for its own origin alone.
    AssetHost withPolicy{{.policy = kAllowAll, .address = kPublicAddress}};
    AssetHost loopback{{.address = "127.0.0.1"}};
    AssetHost privateHost{{.address = kPrivateAddress}};
    // Built after the hosts its hops lead to, since it copies their addresses.
    AssetHost redirector{{.hops = {{"/to-private", privateHost.Base().toStdString() + "/image.png"},
                                   {"/to-loopback", loopback.Base().toStdString() + "/image.png"},
                                   {"/to-public", cdn.Base().toStdString() + "/image.png"}},
                          .address = kPublicAddress}};
    const auto picture = [](const Report &r) { EXPECT_EQ(r.text, "7x5"); };
    const auto none = [](const Report &) {};
    // Not only refused: never reached by the launcher.
    const auto untouched = [](const AssetHost &host) {
        // Holds the host by reference, so the host must outlive the case tables. It reads the
        // launcher's requests only: one made by the engine itself, with an Origin, does not count
        // against it.
        return [&host](const Report &) { EXPECT_TRUE(host.ByLauncher("/image.png").empty()); };
    };

    // The three kinds of load are tried on both sides of the line: with a policy all of them work,
    // without one only pictures and the movie from the game's own site do.
    const std::vector<Case> fromTheInternet = {
        {"a picture, host with a policy", {withPolicy.Base() + "/image.png", "image"}, true, picture},
        {"data, host with a policy", {withPolicy.Base() + "/data.txt"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "data of port " + withPolicy.Base().section(':', -1)); }},
        {"a POST, host with a policy", {withPolicy.Base() + "/post", "data", "POST", "text/plain", "abc"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "took 3 bytes"); }},
        {"a movie, host with a policy", {withPolicy.Base() + "/movie.swf", "image"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "474x31"); }},
        {"a picture, host without a policy", {cdn.Base() + "/image.png", "image"}, true, picture},
        {"a movie, the game's own site without a policy", {ownSite.Base() + "/movie.swf", "image"}, true,
         [&](const Report &r) { EXPECT_EQ(r.text, "474x31"); }},
        {"a movie, another site without a policy", {cdn.Base() + "/movie.swf", "image"}, false, none},
        {"data, host without a policy", {cdn.Base() + "/data.txt"}, false, none},
        {"a POST, host without a policy", {cdn.Base() + "/post", "data", "POST", "text/plain", "abc"}, false, none},
        {"a non-picture answer labelled as one", {cdn.Base() + "/text-as-image", "image"}, false, none},
        {"a picture from loopback", {loopback.Base() + "/image.png", "image"}, false, untouched(loopback)},
        {"a picture from a private network", {privateHost.Base() + "/image.png", "image"}, false,
         untouched(privateHost)},
        {"a redirect into a private address", {redirector.Base() + "/to-private", "image"}, false,
         untouched(privateHost)},
        {"a redirect into loopback", {redirector.Base() + "/to-loopback", "image"}, false, untouched(loopback)},
        {"a redirect to another public host", {redirector.Base() + "/to-public", "image"}, true, picture},
    };
    // The same loopback host as in the table above, but here its private neighbour may be reached,
    // as the game itself lives there.
    const std::vector<Case> fromAPrivateNetwork = {
        {"a picture from the internet", {cdn.Base() + "/image.png", "image"}, true, picture},
        {"a picture from its own network", {privateHost.Base() + "/image.png", "image"}, true, picture},
        {"a picture from loopback", {loopback.Base() + "/image.png", "image"}, false, untouched(loopback)},
    };
    // The order matters: the first table checks that the launcher never asked the private host for
    // its picture, and the second then loads that same picture. Pointers are used because a braced
    // list copies its elements.
    for (const auto &[what, movies, cases] :
         {std::tuple{"a game served from the internet", &game, &fromTheInternet},
          std::tuple{"a game on a private network", &privateGame, &fromAPrivateNetwork}}) {
        SCOPED_TRACE(what);
        LoadEachCase(*movies, *cases);
    }
}
