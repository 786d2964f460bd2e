// The login window with the real engine against pages served on loopback.
#include "core/AppState.h"
#include "core/Tables.h"
#include "flash/ShockwaveFlash.h"
#include "login/LoginBackgroundDlg.h"
#include "login/LoginDlg.h"
#include "platform/Quit.h"
#include "support/MessageBoxAnswerer.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "update/UpdateDlg.h"

#include <QDesktopServices>
#include <QMenu>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

std::string Page(const std::string &script, const std::string &body = "")
{
    return "<!doctype html><html><body>" + body + "<script>" + script + "</script></body></html>";
}

// Collects the addresses handed to the user's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        for (const char *scheme : {"http", "https", "file", "mailto", "foobar"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlRecorder() override
    {
        for (const char *scheme : {"http", "https", "file", "mailto", "foobar"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QStringList opened;
public slots:
    void Open(const QUrl &url) { opened << url.toString(); }
};

// The addresses of the documents a browser completes, from now on, while both live. The
// window connected first, so it has handled each one by the time it is noted here.
class Documents : public QObject {
public:
    explicit Documents(CExplorer *browser)
    {
        connect(browser, &CExplorer::DocumentComplete, this, [this](const QString &url) { urls << url; });
    }
    QStringList urls;
};

// Runs `script` in the page's own world; its value, once it comes (bounded).
QVariant RunScript(QWebEnginePage *page, const QString &script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &v) { *result = v; });
    WaitFor([&] { return result->has_value(); }, 10000);
    return result->value_or(QVariant());
}

class LoginWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("HOME", home.Path());
        env.Unset("XDG_DATA_HOME");
        AppState().SetGameAddress(QString());
        AppState().SetUserData(QString());
    }
    // Opens the login window on `loginPath` of the server.
    void Open(const QString &loginPath, LaunchConfig config = {})
    {
        config.loginweb = loginPath.isEmpty() ? QString() : server.BaseUrl() + loginPath;
        AppState().SetLaunchConfig(config);
        window = std::make_unique<CLoginBackgroundDlg>();
        window->SetGoToLogin(true);
        window->show();
        login = qobject_cast<CLoginDlg *>(window->Overlay());
        ASSERT_NE(login, nullptr);
    }
    int GameSwfRequests() const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += r.find("game.swf") != std::string::npos;
        return n;
    }

    TempHome home;
    ScopedEnv env;
    TestServer server;
    std::unique_ptr<CLoginBackgroundDlg> window;
    CLoginDlg *login = nullptr;
};

}  // namespace

TEST_F(LoginWindow, ShowsThePictureWithTitleAndRevealsThePageOnItsFirstDocument)
{
    // The first page is held back until the test lets it go.
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    server.Http().Get("/slow", [asked, release](const httplib::Request &, httplib::Response &res) {
        *asked = true;
        for (int i = 0; i < 400 && !*release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.set_content(Page("", "<a id='next' href='/other'>next</a>"), "text/html");
    });
    server.Serve("/other", Page(""), 200, "text/html");
    server.Start();
    Open("/slow");

    EXPECT_EQ(window->size(), QSize(1062, 583));
    EXPECT_EQ(window->windowTitle(), GetAgentCode() + QString::fromUtf8("梵朵"));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(login->geometry(), window->rect());

    CExplorer *browser = login->LoginBrowser();
    ASSERT_TRUE(WaitFor([&] { return asked->load(); }));
    EXPECT_TRUE(login->LoginPageHidden());
    EXPECT_FALSE(browser->isVisible());
    *release = true;
    ASSERT_TRUE(WaitFor([&] { return !login->LoginPageHidden(); }));
    EXPECT_EQ(browser->geometry(), QRect(482, 175, 470, 320));
    EXPECT_TRUE(browser->isVisible());

    // Later pages leave it where it is.
    Documents documents(browser);
    browser->Navigate(server.BaseUrl() + "/other");
    ASSERT_TRUE(WaitFor([&] { return documents.urls.contains(server.BaseUrl() + "/other"); }));
    EXPECT_EQ(browser->geometry(), QRect(482, 175, 470, 320));
}

TEST_F(LoginWindow, WithoutALoginAddressThePageStaysHidden)
{
    server.Start();
    Open(QString());
    // Its only document, the blank one, has come and gone.
    Documents documents(login->LoginBrowser());
    ASSERT_TRUE(WaitFor([&] { return !documents.urls.isEmpty(); }));
    EXPECT_EQ(documents.urls.join(' ').toStdString(), "about:blank");
    EXPECT_TRUE(login->LoginPageHidden());
    EXPECT_EQ(login->LoginBrowser()->size(), QSize(0, 0));
}

// A login address that is not a web page is not loaded: the pane stays hidden.
TEST_F(LoginWindow, ALoginAddressThatIsNotAWebPageIsNotLoaded)
{
    server.Start();
    LaunchConfig config;
    config.loginweb = "file:///etc/passwd";
    AppState().SetLaunchConfig(config);
    window = std::make_unique<CLoginBackgroundDlg>();
    window->SetGoToLogin(true);
    window->show();
    login = qobject_cast<CLoginDlg *>(window->Overlay());
    ASSERT_NE(login, nullptr);
    Documents documents(login->LoginBrowser());
    ASSERT_TRUE(WaitFor([&] { return !documents.urls.isEmpty(); }));
    EXPECT_EQ(documents.urls.join(' ').toStdString(), "about:blank");
    EXPECT_TRUE(login->LoginPageHidden());
    EXPECT_NE(login->LoginBrowser()->url().scheme(), "file");
}

// From the page and from a frame: the rest of the address, query and all, is the game
// address; nothing requests it; the login phase ends.
TEST_F(LoginWindow, LoadGameHandsOverTheAddressAndEndsTheLoginPhase)
{
    const std::string command = "location.href='app://loadgame/" + server.BaseUrl().toStdString() + "/game.swf?x=1&y=%41';";
    server.Serve("/main", Page(command), 200, "text/html");
    server.Serve("/framed", Page("", "<iframe src='/frame'></iframe>"), 200, "text/html");
    server.Serve("/frame", Page(command), 200, "text/html");
    server.Start();
    for (const QString path : {"/main", "/framed"}) {
        SCOPED_TRACE(path.toStdString());
        AppState().SetGameAddress(QString());
        Open(path);
        QTimer::singleShot(20000, window.get(), [this] { window->done(99); });  // a guard, not a result
        RunModal(*window);
        EXPECT_EQ(AppState().GameAddress(), server.BaseUrl() + "/game.swf?x=1&y=%41");
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(GameSwfRequests(), 0);
    }
}

// Each command goes by in turn; only the last one loads the game.
TEST_F(LoginWindow, OtherCommandsAreSwallowedAndScriptAddressesRun)
{
    server.Serve("/steps", Page(R"JS(
        var steps = ['app://loadGame/http://x/game.swf', 'app://finished', 'app://whatever/x',
                     "javascript:void(document.title='script ran')", 'app://loadgame/done'];
        var i = 0;
        (function next() { if (i < steps.length) { location.href = steps[i++]; setTimeout(next, 250); } })();
    )JS"), 200, "text/html");
    server.Start();
    Open("/steps");
    QString titleWhenDone;
    QObject::connect(login->LoginBrowser()->page(), &QWebEnginePage::titleChanged,
                     [&](const QString &t) { titleWhenDone = t; });
    QTimer::singleShot(20000, window.get(), [this] { window->done(99); });
    RunModal(*window);
    EXPECT_EQ(AppState().GameAddress(), "done");
    EXPECT_EQ(titleWhenDone, "script ran");
    EXPECT_EQ(GameSwfRequests(), 0);
}

TEST_F(LoginWindow, PagesOpenNoContextMenu)
{
    // The page notes the pointer's moves and the mouse events it gets.
    server.Serve("/page",
                 Page("window.seen = []; window.moved = false;"
                      "window.addEventListener('mousemove', function () { moved = true; }, true);"
                      "['mousedown', 'mouseup', 'contextmenu'].forEach(function (t) {"
                      "  window.addEventListener(t, function (e) { seen.push(t + ':' + e.button); }, true); });",
                      "<p style='height:2000px'>text</p>"),
                 200, "text/html");
    server.Start();
    Open("/page");
    ASSERT_TRUE(WaitFor([&] { return !login->LoginPageHidden(); }));
    QWidget *surface = login->LoginBrowser()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QWebEnginePage *page = login->LoginBrowser()->page();
    // As the desktop delivers them: to the window, at a point of the page. The engine drops
    // input until the page it has just shown is drawn; the pointer moves until it arrives.
    const QPoint inPage = surface->mapTo(window.get(), QPoint(100, 100));
    int step = 0;
    ASSERT_TRUE(WaitFor([&] {
        QTest::mouseMove(window->windowHandle(), inPage + QPoint(++step % 2, 0));
        return RunScript(page, "moved").toBool();
    }));
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, inPage);
    // The click reached the page, and the page asked for its menu; the engine asks the
    // window before it answers the script.
    QString seen;
    ASSERT_TRUE(WaitFor([&] {
        seen = RunScript(page, "seen.join(' ')").toString();
        return seen.contains("mouseup:2");
    })) << seen.toStdString();
    EXPECT_TRUE(seen.contains("contextmenu:2")) << seen.toStdString();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100), surface->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(surface, &event);
    QCoreApplication::processEvents();
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMenu *>(w) && w->isVisible());
}

// New windows and downloads of web addresses go to the user's browser; an address of any
// other kind a page chooses goes to no program.
TEST_F(LoginWindow, NewWindowsDownloadsAndOtherSchemesLeaveOnlyAsWebOrMail)
{
    UrlRecorder recorder;
    server.Http().Get("/file.zip", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Disposition", "attachment; filename=file.zip");
        res.set_content("PK", "application/zip");
    });
    server.Serve("/popup", Page(""), 200, "text/html");
    server.Serve("/page", Page("window.open('/popup');"
                               "document.getElementById('a').click();"
                               "setTimeout(function () { location.href = 'foobar://x?arg=--x'; }, 300);"
                               "setTimeout(function () { location.href = '/file.zip'; }, 500);"
                               "setTimeout(function () { document.getElementById('m').click(); }, 700);",
                               "<a id='a' target='_blank' href='https://example.invalid/register'>register</a>"
                               "<a id='m' href='mailto:help@example.invalid?subject=login'>mail</a>"),
                 200, "text/html");
    server.Start();
    Open("/page");
    const QStringList expected{server.BaseUrl() + "/popup", "https://example.invalid/register",
                               server.BaseUrl() + "/file.zip", "mailto:help@example.invalid?subject=login"};
    EXPECT_TRUE(WaitFor([&] {
        for (const QString &url : expected)
            if (!recorder.opened.contains(url))
                return false;
        return true;
    })) << recorder.opened.join(' ').toStdString();
    EXPECT_FALSE(WaitFor([&] { return !recorder.opened.filter("foobar").isEmpty(); }, 1500));
    EXPECT_EQ(recorder.opened.size(), expected.size()) << recorder.opened.join(' ').toStdString();
}

TEST_F(LoginWindow, LinksShowTheirHoverImageAndOpenOnlyWebAddresses)
{
    server.Start();
    LaunchConfig config;
    config.offweb = "http://official.example/";
    config.chaweb = "file:///etc/passwd";
    config.bbsweb = "https://forum.example/";
    config.cusweb = "";
    Open(QString(), config);
    UrlRecorder urls;

    // The hover image on the timer's next tick; the normal one once the cursor leaves.
    const QPoint inside = login->mapToGlobal(QPoint(530, 150));
    const QImage before = window->grab(QRect(502, 137, 68, 25)).toImage();
    auto link = [&] { return window->grab(QRect(502, 137, 68, 25)).toImage(); };
    QCursor::setPos(inside);
    EXPECT_TRUE(WaitFor([&] { return link() != before; }, 1000));
    QCursor::setPos(login->mapToGlobal(QPoint(300, 300)));
    EXPECT_TRUE(WaitFor([&] { return link() == before; }, 1000));

    // Right and bottom edges are outside the area.
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(570, 150));
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(520, 162));
    EXPECT_TRUE(urls.opened.isEmpty());
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(569, 161));
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(600, 150));  // file: address: ignored
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(800, 140));
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(880, 140));  // empty address: ignored
    EXPECT_EQ(urls.opened, (QStringList{"http://official.example/", "https://forum.example/"}));
}

TEST_F(LoginWindow, CloseAsksFirstAndOnlyOkEndsTheLauncher)
{
    server.Start();
    Open(QString());
    {
        MessageBoxAnswerer answers({QMessageBox::Cancel});
        QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(950, 130));
        ASSERT_EQ(answers.Seen().size(), 1u);
        EXPECT_EQ(answers.Seen()[0], std::make_pair(GetUiText(31), GetUiText(44)));
    }
    EXPECT_FALSE(IsQuitPosted());
    EXPECT_TRUE(window->isVisible());
    MessageBoxAnswerer answers({QMessageBox::Ok});
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(950, 130));
    EXPECT_EQ(answers.Seen().size(), 1u);
    EXPECT_TRUE(IsQuitPosted());
}

TEST_F(LoginWindow, EnterAndEscDoNothingButACloseRequestEndsTheLoginPhase)
{
    server.Start();
    Open(QString());
    for (QWidget *target : {static_cast<QWidget *>(window.get()), static_cast<QWidget *>(login)}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
    }
    // The keys arrive at once; what they posted runs now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(login->isVisible());

    QTimer::singleShot(100, window.get(), [this] { window->close(); });
    QTimer::singleShot(20000, window.get(), [this] { window->done(99); });
    EXPECT_EQ(RunModal(*window), QDialog::Rejected);
    EXPECT_TRUE(AppState().GameAddress().isEmpty());
}

TEST_F(LoginWindow, TheMinimiseButtonMinimisesTheWindow)
{
    server.Start();
    Open(QString());
    QTest::mouseClick(login, Qt::LeftButton, {}, QPoint(925, 125));
    EXPECT_TRUE(WaitFor([&] { return window->isMinimized(); }, 3000));
}


// The hidden support movie from the update server reports the player's graphics.
TEST_F(LoginWindow, TheSupportMoviesReportBecomesTheUserDataText)
{
    QFile movie(QStringLiteral(TORVANE_MOVIE_DIR) + "/GetUserInfo.swf");
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    server.Serve("/support/GetUserInfo.swf", movie.readAll().toStdString(), 200, "application/x-shockwave-flash");
    server.Start();
    env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());
    Open(QString());
    EXPECT_EQ(CLoginDlg::SupportMovieAddress(), server.BaseUrl() + "/support/GetUserInfo.swf");
    ASSERT_NE(login->SupportMovie(), nullptr);
    EXPECT_FALSE(login->SupportMovie()->isVisible());
    ASSERT_TRUE(WaitFor([] { return !AppState().UserData().isEmpty(); }, 30000));
    EXPECT_TRUE(AppState().UserData().contains("WIN 32,0,0,0")) << AppState().UserData().toStdString();
    // Once it has reported, the movie and its engine process go.
    EXPECT_TRUE(WaitFor([&] { return login->SupportMovie() == nullptr; }, 5000));
}

// The support movie waits for the login page: its engine start would slow the page down.
TEST_F(LoginWindow, TheSupportMovieStartsOnceTheLoginPageHasLoaded)
{
    QFile movie(QStringLiteral(TORVANE_MOVIE_DIR) + "/GetUserInfo.swf");
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    server.Serve("/support/GetUserInfo.swf", movie.readAll().toStdString(), 200, "application/x-shockwave-flash");
    server.Serve("/login.html", "<!doctype html><title>login</title><img src=\"/slow.png\">", 200, "text/html");
    // The page's load ends only once its picture has come, four seconds on.
    server.Http().Get("/slow.png", [](const httplib::Request &, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        res.set_content("", "image/png");
    });
    server.Start();
    env.Set("TORVANE_UPDATE_SERVER", server.BaseUrl());
    auto supportRequested = [&] {
        for (const std::string &request : server.Requests())
            if (request.find("/support/") != std::string::npos) return true;
        return false;
    };
    Open("/login.html");
    Documents documents(login->LoginBrowser());
    ASSERT_TRUE(WaitFor([&] { return documents.urls.contains(server.BaseUrl() + "/login.html"); }, 30000));
    EXPECT_FALSE(supportRequested());
    EXPECT_TRUE(WaitFor(supportRequested, 30000));
    EXPECT_TRUE(WaitFor([] { return !AppState().UserData().isEmpty(); }, 30000));
}

// With an update due the overlay is the update window, which keeps the standard
// handling: its Cancel closes the picture too, and the login phase ends.
TEST_F(LoginWindow, TheUpdateWindowsCancelEndsTheLoginPhase)
{
    server.Start();
    window = std::make_unique<CLoginBackgroundDlg>();
    window->show();
    ASSERT_NE(qobject_cast<CUpdateDlg *>(window->Overlay()), nullptr);
    EXPECT_EQ(qobject_cast<CLoginDlg *>(window->Overlay()), nullptr);
    QTimer::singleShot(100, window.get(), [this] { window->Overlay()->reject(); });
    QTimer::singleShot(20000, window.get(), [this] { window->done(99); });
    EXPECT_EQ(RunModal(*window), QDialog::Rejected);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(AppState().GameAddress().isEmpty());
}

#include "LoginDlgTest.moc"
