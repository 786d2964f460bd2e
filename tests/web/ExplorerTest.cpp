// The embedded browser against pages served on loopback.
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/TlsServer.h"
#include "support/Wait.h"
#include "web/Explorer.h"

#include <QSignalSpy>
#include <QWebEnginePage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Records every navigation the browser reports; app: addresses are cancelled.
struct Recorder {
    explicit Recorder(CExplorer &view)
    {
        QObject::connect(&view, &CExplorer::BeforeNavigate2, [this](const QString &url, bool main, bool *cancel) {
            seen.push_back({url, main});
            if (url.startsWith("app:"))
                *cancel = true;
        });
    }
    QStringList Urls() const
    {
        QStringList urls;
        for (auto &s : seen)
            urls << s.first;
        return urls;
    }
    std::vector<std::pair<QString, bool>> seen;
};

}  // namespace

TEST(Explorer, ReportsAppAddressesAsWrittenFromPagesAndFrames)
{
    TempHome home;
    ScopedEnv env;
    env.Set("HOME", home.Path());
    TestServer server;
    server.Serve("/page", "<html><body><iframe src='/frame'></iframe><script>"
                          "setTimeout(function(){location.href='app://loadGame/http://h/g.swf?x=1&y=%41';},300);"
                          "</script></body></html>", 200, "text/html");
    server.Serve("/frame", "<html><body><script>location.href='app://reloadme/frame';</script></body></html>", 200,
                 "text/html");
    server.Start();

    CExplorer view;
    view.resize(400, 300);
    view.show();
    Recorder recorder(view);
    view.Navigate(server.BaseUrl() + "/page");
    ASSERT_TRUE(WaitFor([&] { return recorder.Urls().filter("app:").size() >= 2; }))
        << recorder.Urls().join(" | ").toStdString();
    EXPECT_TRUE(recorder.Urls().contains("app://loadGame/http://h/g.swf?x=1&y=%41"))
        << recorder.Urls().join(" | ").toStdString();
    EXPECT_TRUE(recorder.Urls().contains("app://reloadme/frame")) << recorder.Urls().join(" | ").toStdString();
    for (const std::string &r : server.Requests())
        EXPECT_EQ(r.find("g.swf"), std::string::npos) << r;
}

// The browser trusts what the user's browsers trust on this system (the user's NSS
// database), and nothing else: a private authority's page loads only once the user has
// taken the authority in. The engine reads that store once per process, so each case is a
// test of its own.
void LoadFromPrivateAuthority(bool trusted)
{
    TempHome home;
    ScopedEnv env;
    env.Set("HOME", home.Path());
    TlsServer server;
    ASSERT_TRUE(server.Started());
    server.Put("page.html", "<!doctype html><title>secure page</title><p>hello</p>");
    if (trusted) {
        ASSERT_TRUE(server.TrustForUserOf(home.Path()));
    }

    CExplorer view;
    view.resize(400, 300);
    view.show();
    QSignalSpy finished(view.page(), &QWebEnginePage::loadFinished);
    view.Navigate(server.BaseUrl() + "/page.html");
    ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }, 60000));
    EXPECT_EQ(finished.first().first().toBool(), trusted);
    EXPECT_EQ(view.title() == "secure page", trusted) << view.title().toStdString();
}

TEST(Explorer, RefusesAnHttpsPageFromAnAuthorityTheUserDoesNotTrust) { LoadFromPrivateAuthority(false); }
TEST(Explorer, LoadsAnHttpsPageFromAnAuthorityTheUserTrusts) { LoadFromPrivateAuthority(true); }
