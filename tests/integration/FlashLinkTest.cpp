// The movie's links (navigateToURL) and the runtime's own panels, with the real engine, the
// real runtime and a real movie served from loopback. Links go to the player's browser,
// which here is a handler of the test's; a POST's page is then opened by a page of the test,
// as the browser would.
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "support/Movies.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kLoadMs = 60000;

// Stands in for the player's browser: every address handed outside, in order.
class Browser : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
    bool Saw(const QString &path) const
    {
        for (const QUrl &url : opened)
            if (url.path() == path)
                return true;
        return false;
    }
public slots:
    void open(const QUrl &url) { opened.push_back(url); }
};

struct Post {
    std::string contentType;
    std::string body;
};

class Links : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = std::make_unique<TestServer>();
        server->Serve("/flash/LinkProbe.swf", ReadMovie("LinkProbe.swf"), 200, "application/x-shockwave-flash");
        server->Http().Post("/post", [](const httplib::Request &request, httplib::Response &response) {
            std::lock_guard<std::mutex> lock(postsMutex);
            posts.push_back({request.get_header_value("Content-Type"), request.body});
            response.set_content("<html><body>posted</body></html>", "text/html");
        });
        server->Start();

        browser = std::make_unique<Browser>();
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), browser.get(), "open");

        flash = std::make_unique<CShockwaveFlash>();
        flash->resize(320, 200);
        flash->show();
        QObject::connect(flash.get(), &CShockwaveFlash::FlashCall, [](const QString &request) {
            if (request.startsWith(QStringLiteral("<invoke name=\"Ready\"")))
                ready = true;
        });
        flash->LoadMovie(0, server->BaseUrl() + "/flash/LinkProbe.swf");
        WaitFor([] { return ready; }, kLoadMs);
    }

    static void TearDownTestSuite()
    {
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        flash.reset();
        browser.reset();
        server.reset();
    }

    void SetUp() override { ASSERT_TRUE(ready) << "the link movie did not start"; }

    // The movie opens `address`; its answer.
    static QString Go(const QString &address, const QString &target, const QString &method,
                      const std::vector<std::pair<QString, QString>> &fields = {})
    {
        QString array = QStringLiteral("<array>");
        for (size_t i = 0; i < fields.size(); ++i) {
            array += QStringLiteral("<property id=\"%1\"><array><property id=\"0\"><string>%2</string></property>"
                                    "<property id=\"1\"><string>%3</string></property></array></property>")
                         .arg(i)
                         .arg(fields[i].first.toHtmlEscaped(), fields[i].second.toHtmlEscaped());
        }
        array += QStringLiteral("</array>");
        const QString request = QStringLiteral("<invoke name=\"go\" returntype=\"xml\"><arguments><string>%1</string>"
                                               "<string>%2</string><string>%3</string>%4</arguments></invoke>")
                                    .arg(address.toHtmlEscaped(), target, method, array);
        return flash->CallFunction(request);
    }

    static inline std::unique_ptr<TestServer> server;
    static inline std::unique_ptr<Browser> browser;
    static inline std::unique_ptr<CShockwaveFlash> flash;
    static inline bool ready = false;
    static inline std::mutex postsMutex;
    static inline std::vector<Post> posts;
};

TEST_F(Links, GetLinksReachTheBrowserWithTheirQueryWhateverTheTarget)
{
    const struct {
        const char *target;
        const char *path;
    } rows[] = {{"_blank", "/get-blank"}, {"_self", "/get-self"}, {"", "/get-none"}, {"_top", "/get-top"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.target);
        const QString address = server->BaseUrl() + row.path + QStringLiteral("?q=1&sign=ab|1699999999");
        ASSERT_EQ(Go(address, row.target, "GET"), "<string>sent</string>");
        ASSERT_TRUE(WaitFor([&] { return browser->Saw(row.path); }));
        QUrl seen;
        for (const QUrl &url : browser->opened)
            if (url.path() == row.path)
                seen = url;
        const QUrlQuery query(seen);
        EXPECT_EQ(query.queryItemValue("q"), "1");
        EXPECT_EQ(query.queryItemValue("sign", QUrl::FullyDecoded), "ab|1699999999");
    }
    // The page stayed on its movie throughout.
    EXPECT_EQ(Go(server->BaseUrl() + "/after", "_blank", "GET"), "<string>sent</string>");
}

TEST_F(Links, APostLinkReachesTheServerThroughTheBrowserWithAllItsFields)
{
    const std::vector<std::pair<QString, QString>> fields = {
        {"name", QStringLiteral("梵朵 & \"co\" <b>")}, {"sign", "a=b|c"}, {"empty", ""}};
    for (const char *target : {"_blank", "_self"}) {
        SCOPED_TRACE(target);
        const size_t before = browser->opened.size();
        {
            std::lock_guard<std::mutex> lock(postsMutex);
            posts.clear();
        }
        ASSERT_EQ(Go(server->BaseUrl() + "/post", target, "POST", fields), "<string>sent</string>");
        ASSERT_TRUE(WaitFor([&] { return browser->opened.size() > before; }));
        const QUrl page = browser->opened.back();
        ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
        // Only this user may read the page: the fields may carry the player's session.
        EXPECT_EQ(QFile::permissions(QFileInfo(page.toLocalFile()).absolutePath()) &
                      (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
                  QFile::Permissions());

        // The browser opens the page, which posts the form at once. (A desktop browser lets a
        // local page post to the web; the engine's default does not.)
        QWebEnginePage browserPage;
        browserPage.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        browserPage.load(page);
        ASSERT_TRUE(WaitFor(
            [] {
                std::lock_guard<std::mutex> lock(postsMutex);
                return !posts.empty();
            },
            kLoadMs));
        std::lock_guard<std::mutex> lock(postsMutex);
        EXPECT_EQ(posts[0].contentType, "application/x-www-form-urlencoded");
        const QUrlQuery body(QString::fromUtf8(QByteArray::fromStdString(posts[0].body)).replace(u'+', u' '));
        ASSERT_EQ(body.queryItems(QUrl::FullyDecoded).size(), fields.size()) << posts[0].body;
        for (const auto &[name, value] : fields)
            EXPECT_EQ(body.queryItemValue(name, QUrl::FullyDecoded), value) << name.toStdString();
    }
}

TEST_F(Links, AJavascriptLinkNeverRunsWhateverItsTarget)
{
    // Were the script run in the page, it would open an address of its own.
    const char *targets[] = {"_self", "_top", "_parent", "", "_blank", "game"};
    int n = 0;
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        const QString ran = QStringLiteral("/ran-%1").arg(n);
        const QString script =
            QStringLiteral("javascript:window.open('%1');location.href='%1';void 0").arg(server->BaseUrl() + ran);
        EXPECT_EQ(Go(script, target, "GET"), "<string>sent</string>");
        EXPECT_EQ(Go(script, target, "POST", {{"a", "b"}}), "<string>sent</string>");
        // A link after it arrives: the script's turn has passed by then.
        const QString marker = QStringLiteral("/marker-%1").arg(n);
        ASSERT_EQ(Go(server->BaseUrl() + marker, "_blank", "GET"), "<string>sent</string>");
        ASSERT_TRUE(WaitFor([&] { return browser->Saw(marker); }));
        ++n;
    }
    for (int i = 0; i < n; ++i)
        EXPECT_FALSE(browser->Saw(QStringLiteral("/ran-%1").arg(i))) << i;
    for (const QUrl &url : browser->opened)
        EXPECT_NE(url.scheme(), "javascript");
    // The movie plays on.
    EXPECT_EQ(Go(server->BaseUrl() + "/still", "_blank", "GET"), "<string>sent</string>");
}

// The runtime's failure screen (English, naming the runtime) is kept from the player; the
// control tells its owner once instead.
TEST(RuntimePanels, AMovieTheRuntimeCannotPlayShowsNoPanelAndIsReportedOnce)
{
    TestServer server;
    server.Serve("/flash/broken.swf", "this is no movie", 200, "application/x-shockwave-flash");
    server.Serve("/flash/empty.swf", "", 200, "application/x-shockwave-flash");
    server.Start();
    for (const char *path : {"/flash/broken.swf", "/flash/missing.swf", "/flash/empty.swf"}) {
        SCOPED_TRACE(path);
        CShockwaveFlash flash;
        flash.resize(320, 200);
        flash.show();
        QSignalSpy failed(&flash, &CShockwaveFlash::MovieFailed);
        flash.LoadMovie(0, server.BaseUrl() + path);
        ASSERT_TRUE(WaitFor([&] { return failed.count() > 0; }, kLoadMs));
        // The failure screen is a red-to-orange gradient filling the control.
        const QImage shot = flash.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int panelPixels = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 40 && c.blue() < 80)
                    ++panelPixels;
            }
        EXPECT_EQ(panelPixels, 0);
        // No call reaches a movie that is gone.
        EXPECT_THROW(flash.CallFunction("<invoke name=\"go\" returntype=\"xml\"><arguments></arguments></invoke>"),
                     CFlashCallException);
        EXPECT_EQ(failed.count(), 1);
    }
}

}  // namespace

#include "FlashLinkTest.moc"
