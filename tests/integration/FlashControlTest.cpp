// The Flash control with the real engine, the real runtime and our real movies, served by
// a loopback HTTP server or read from a file. One process: the probe movie is loaded once
// and shared by the tests of its suite, as a page load is slow.
#include "flash/ExternalCall.h"
#include "flash/FlashRuntime.h"
#include "flash/FlashVersion.h"
#include "flash/ShockwaveFlash.h"
#include "support/Movies.h"
#include "support/TestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The default limit for a wait. It is only an upper bound: WaitUntil returns soon after its
// condition holds, so a large value costs time only when a test fails.
constexpr int kLoadDeadlineMs = 60000;

// Runs the event loop until `done` holds or the deadline passes; true when it holds.
bool WaitUntil(const std::function<bool()> &done, int deadlineMs = kLoadDeadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    // The condition is tested before the deadline, so one that already holds returns without
    // running the loop, and one that comes true during the last slice still counts.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The wait has to run an event loop, not sleep: signals from the page and replies to
        // scripts reach this thread only while its loop turns. The timer ends each slice after 20
        // ms, so the condition is looked at again even when no event arrives.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// What the movie sent, in arrival order.
struct Recorder {
    std::vector<QString> calls;
    std::vector<std::pair<QString, QString>> commands;

    // The connections name no receiver object, so they last until the control is destroyed or they
    // are cut. The lambdas hold `this`, so the recorder must stay at its address while signals can
    // arrive.
    void Attach(CShockwaveFlash &flash)
    {
        QObject::connect(&flash, &CShockwaveFlash::FlashCall, [this](const QString &r) { calls.push_back(r); });
        QObject::connect(&flash, &CShockwaveFlash::FSCommand,
                         [this](const QString &c, const QString &a) { commands.emplace_back(c, a); });
    }
    // The first call to `name`, or empty.
    QString CallTo(const QString &name) const
    {
        // The closing quote belongs to the prefix, so a search for "Fetched" does not match a
        // longer name that begins the same way. Matching only at the start keeps a name inside an
        // argument from counting.
        const QString head = QStringLiteral("<invoke name=\"") + name + u'"';
        for (const QString &c : calls)
            if (c.startsWith(head))
                return c;
        return QString();
    }
};

// What the launcher logged about runtime files it does not carry.
std::vector<QString> g_missingRuntimeFiles;
// Null until SetUpTestSuite has stored what qInstallMessageHandler returned, which is why the
// handler below tests it before passing a message on.
QtMessageHandler g_previousHandler = nullptr;
void NoteMissingRuntimeFiles(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The filter goes by this wording, so the launcher's message must keep it; otherwise the list
    // stays empty whatever was missing.
    if (message.contains(QLatin1String("does not carry")))
        g_missingRuntimeFiles.push_back(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Holds one server, control and recorder for the whole suite. The tests therefore depend on their
// order: those that read what the movie sent at its start (the title, "Fetched", "PlayerVersion")
// must run before those that clear `recorder->calls`. A new test that clears the calls belongs
// after them.
class FlashProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Installed before the control exists, so messages logged during the first load are caught
        // too.
        g_previousHandler = qInstallMessageHandler(NoteMissingRuntimeFiles);
        server = std::make_unique<TestServer>();
        server->Serve("/flash/FlashProbe.swf", ReadMovie("FlashProbe.swf"), 200, "application/x-shockwave-flash");
        // Lies beside the movie's own path, so a relative request for it resolves to this address.
        server->Serve("/flash/probe-data.txt", "from the movie's own server");
        server->Start();

        flash = std::make_unique<CShockwaveFlash>();
        flash->resize(320, 200);
        flash->show();
        recorder = std::make_unique<Recorder>();
        recorder->Attach(*flash);
        // As the game window does: load, then set the access rule before the loop runs.
        flash->LoadMovie(0, server->BaseUrl() + "/flash/FlashProbe.swf");
        flash->SetVariable("$AllowScriptAccess", "*");
        // Waits for the last things the tests read from the start: the fetched text, the player
        // version and one command. On a timeout this stays false and SetUp reports it for each
        // test.
        started = WaitUntil([] {
            return !recorder->CallTo("Fetched").isEmpty() && !recorder->CallTo("PlayerVersion").isEmpty() &&
                   !recorder->commands.empty();
        });
    }

    static void TearDownTestSuite()
    {
        // The control goes first, as its signals write into the recorder and its page may still be
        // talking to the server.
        flash.reset();
        recorder.reset();
        server.reset();
    }

    // A fatal failure in SetUp keeps the test body from running, so the tests can use the shared
    // objects without checking the start themselves.
    void SetUp() override { ASSERT_TRUE(started) << "the probe movie did not start"; }

    // Static because googletest creates a new fixture object for each test, while SetUpTestSuite
    // runs once and has no object at all.
    static inline std::unique_ptr<TestServer> server;
    static inline std::unique_ptr<CShockwaveFlash> flash;
    static inline std::unique_ptr<Recorder> recorder;
    static inline bool started = false;
};

}  // namespace

TEST_F(FlashProbe, CallsFromTheMovieArriveAsInvokeDocumentsAndFscommandUnchanged)
{
    ASSERT_FALSE(recorder->calls.empty());
    EXPECT_EQ(recorder->calls.front(),
              "<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>Lv.50</string></arguments></invoke>");
    ASSERT_EQ(recorder->commands.size(), 1u);
    EXPECT_EQ(recorder->commands[0].first, "AddUserData");
    // The angle brackets arrive as they are: a command's argument is plain text, whereas the
    // arguments of a call come escaped inside an XML document.
    EXPECT_EQ(recorder->commands[0].second, "probe <user> data");
}

// The launcher carries one of the runtime's two builds, the one this engine loads; should a
// runtime or an engine ever want the other, the movies would not start.
TEST_F(FlashProbe, TheRuntimeAsksOnlyForTheBuildTheLauncherCarries)
{
    EXPECT_EQ(QDir(FlashRuntimeSource()).entryList({QStringLiteral("*.wasm")}, QDir::Files).size(), 1);
    // The list covers everything logged since the suite's setup, the probe movie's load included.
    // `front()` is evaluated only when the expectation fails, so it is not called on an empty
    // list.
    EXPECT_TRUE(g_missingRuntimeFiles.empty()) << g_missingRuntimeFiles.front().toStdString();
}

TEST_F(FlashProbe, RelativeRequestsOfTheMovieGoToItsOwnServer)
{
    EXPECT_EQ(recorder->CallTo("Fetched"),
              "<invoke name=\"Fetched\" returntype=\"xml\"><arguments><string>from the movie&apos;s own "
              "server</string></arguments></invoke>");
    // The text alone does not show who was asked; the server's own log does.
    const std::vector<std::string> requests = server->Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "GET /flash/probe-data.txt"), requests.end());
}

TEST_F(FlashProbe, VersionIsTheRuntimesOwnInThePlayersFormAndPassesTheGameCheck)
{
    const QString version = flash->GetVariable("$version");
    EXPECT_TRUE(QRegularExpression(R"(^[A-Z]+ \d+,\d+,\d+,\d+$)").match(version).hasMatch()) << version.toStdString();
    // The movie reports the version it sees from inside and GetVariable reports it from outside;
    // both must be the same string.
    EXPECT_EQ(ExtractStringValue(recorder->CallTo("PlayerVersion")), version);
    EXPECT_FALSE(IsFlashVersionTooLow(version));
    // A variable the control does not answer for raises an exception, so a caller cannot mistake
    // it for an empty value.
    EXPECT_THROW(flash->GetVariable("score"), CFlashCallException);
}

TEST_F(FlashProbe, CallFunctionReturnsTheMoviesAnswerAsAResultDocument)
{
    // Each request is paired with the exact result text. The echo cases send a value through the
    // movie and back, so they check both conversions at once: an ampersand already written as an
    // entity comes back as one entity, not escaped a second time, and an empty string stays a
    // string and does not become null or undefined.
    const std::vector<std::pair<QString, QString>> cases = {
        {BuildRequest("abc"), "<string>abc</string>"},
        {BuildRequest("nothing"), "<undefined/>"},
        // Markup the launcher leaves unescaped reaches the movie as text.
        {BuildRequest("echo", "a<b & \"c\""), "<string>a&lt;b &amp; &quot;c&quot;</string>"},
        {BuildRequest("echo", "x&amp;y"), "<string>x&amp;y</string>"},
        {BuildRequest("echo", ""), "<string></string>"},
        {"<invoke name=\"echo\" returntype=\"xml\"><arguments><number>1.5</number></arguments></invoke>",
         "<number>1.5</number>"},
        {"<invoke name=\"echo\" returntype=\"xml\"><arguments><true/></arguments></invoke>", "<true/>"},
        {"<invoke name=\"echo\" returntype=\"xml\"><arguments><null/></arguments></invoke>", "<null/>"},
        {"<invoke name=\"echo\" returntype=\"xml\"><arguments><array><property id=\"0\"><string>x</string>"
         "</property><property id=\"1\"><number>2</number></property></array></arguments></invoke>",
         "<array><property id=\"0\"><string>x</string></property><property id=\"1\"><number>2</number>"
         "</property></array>"},
        {"<invoke name=\"echo\" returntype=\"xml\"><arguments><object><property id=\"k\"><false/></property>"
         "</object></arguments></invoke>",
         "<object><property id=\"k\"><false/></property></object>"},
    };
    for (const auto &[request, result] : cases)
        EXPECT_EQ(flash->CallFunction(request), result) << request.toStdString();
}

TEST_F(FlashProbe, CallFunctionFailsForAMissingCallbackOrAMalformedRequest)
{
    // Two different failures end in the same exception: a well-formed request for a name the movie
    // never registered, and text that is no request document at all.
    EXPECT_THROW(flash->CallFunction(BuildRequest("missing")), CFlashCallException);
    EXPECT_THROW(flash->CallFunction("abc"), CFlashCallException);
    // The movie is still there for the next call.
    EXPECT_EQ(flash->CallFunction(BuildRequest("abc")), "<string>abc</string>");
}

TEST_F(FlashProbe, ACallTheCallbackMakesReachesTheHostBeforeCallFunctionReturns)
{
    // Drops what earlier tests left behind, so the count below covers this call alone.
    recorder->calls.clear();
    EXPECT_EQ(flash->CallFunction(BuildRequest("callBack", "ping")), "<string>done</string>");
    // The test runs no event loop after CallFunction, so the movie's call must already have been
    // delivered when it returned.
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0],
              "<invoke name=\"Echoed\" returntype=\"xml\"><arguments><string>ping</string></arguments></invoke>");
}

TEST_F(FlashProbe, APostedCallRunsWithoutWaitingAndAMissingCallbackHurtsNothing)
{
    recorder->calls.clear();
    // The call to the missing callback is posted first, so the second one arriving shows that the
    // failure did not block what was queued behind it.
    flash->PostCall(BuildRequest("missing"));
    flash->PostCall(BuildRequest("callBack", "posted"));
    // No event loop has run in the test since the posts, so a call recorded here would mean that
    // PostCall had waited for the movie.
    EXPECT_TRUE(recorder->calls.empty());
    ASSERT_TRUE(WaitUntil([&] { return recorder->calls.size() == 1; }));
    EXPECT_TRUE(recorder->calls[0].contains("<string>posted</string>"));
    // A malformed request is refused at once by an exception, unlike a missing callback, which is
    // noticed only after PostCall has returned.
    EXPECT_THROW(flash->PostCall("abc"), CFlashCallException);
    EXPECT_EQ(flash->CallFunction(BuildRequest("abc")), "<string>abc</string>");
}

TEST(FlashControl, CallFunctionWithoutAPlayingMovieFails)
{
    CShockwaveFlash flash;
    EXPECT_THROW(flash.CallFunction(BuildRequest("abc")), CFlashCallException);
    EXPECT_THROW(flash.PostCall(BuildRequest("abc")), CFlashCallException);
    // Only web movies and our own are played: a page hosting a local file could read others.
    for (const QString &address : {QStringLiteral("javascript:alert(1)"), QStringLiteral(TORVANE_MOVIE_DIR "/FlashProbe.swf"),
                                   QStringLiteral("file://" TORVANE_MOVIE_DIR "/FlashProbe.swf"),
                                   QStringLiteral("torvane-flash://runtime/ruffle.js")}) {
        // The control shows an empty page instead; once that has loaded, nothing plays.
        QWebEnginePage *page = flash.findChild<QWebEnginePage *>();
        ASSERT_NE(page, nullptr);
        bool blank = false;
        // Connected before LoadMovie so that the end of the load cannot be missed. The address is
        // compared because a finished load of any other page must not count as the empty one.
        const auto connection = QObject::connect(page, &QWebEnginePage::loadFinished, [&] {
            blank = page->url() == QUrl(QStringLiteral("about:blank"));
        });
        flash.LoadMovie(0, address);
        EXPECT_TRUE(WaitUntil([&] { return blank; })) << address.toStdString();
        // The lambda refers to this round's `blank`, while the page lives on into the next round,
        // so the connection must be cut here.
        QObject::disconnect(connection);
        EXPECT_THROW(flash.CallFunction(BuildRequest("abc")), CFlashCallException) << address.toStdString();
    }
}

// The support movie runs in a control that is never shown, as in the login dialog.
TEST(FlashControl, SupportMovieReportsThePlayersGraphicsWhileHidden)
{
    TestServer server;
    server.Serve("/support/GetUserInfo.swf", ReadMovie("GetUserInfo.swf"), 200, "application/x-shockwave-flash");
    server.Start();
    CShockwaveFlash flash;
    flash.SetWMode("Direct");
    flash.setGeometry(0, 0, 10, 10);
    Recorder recorder;
    recorder.Attach(flash);
    flash.LoadMovie(0, server.BaseUrl() + "/support/GetUserInfo.swf");
    ASSERT_TRUE(WaitUntil([&] { return !recorder.commands.empty(); }));
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0].first, "AddUserData");
    // Three parts separated by " / ": a graphics description that may be any non-empty text, the
    // version as letters and four numbers, and a size, as in "Some card / ABC 1,2,3,4 /
    // 1920x1080".
    EXPECT_TRUE(QRegularExpression(R"(^.+ / [A-Z]+ \d+,\d+,\d+,\d+ / \d+x\d+$)")
                    .match(recorder.commands[0].second)
                    .hasMatch())
        << recorder.commands[0].second.toStdString();
    // The control must not have shown itself in order to get the movie running.
    EXPECT_FALSE(flash.isVisible());
}

// The demo game stands in for the game movie: its side of the contract with the game window.
TEST(FlashControl, DemoGameFollowsTheGameContract)
{
    TestServer server;
    server.Serve("/game/DemoGame.swf", ReadMovie("DemoGame.swf"), 200, "application/x-shockwave-flash");
    server.Start();
    CShockwaveFlash flash;
    flash.resize(1000, 600);
    flash.show();
    Recorder recorder;
    recorder.Attach(flash);
    flash.LoadMovie(0, server.BaseUrl() + "/game/DemoGame.swf");
    // Waits for at least four calls, then insists on exactly four, so an extra call that has
    // arrived by then fails the test instead of going unnoticed.
    ASSERT_TRUE(WaitUntil([&] { return recorder.calls.size() >= 4 && !recorder.commands.empty(); }));

    ASSERT_EQ(recorder.calls.size(), 4u);
    EXPECT_EQ(recorder.calls[0], BuildRequest("IsDesktop"));
    EXPECT_TRUE(RequestMatches(recorder.calls[1], "SetTitleText"));
    EXPECT_FALSE(ExtractStringValue(recorder.calls[1]).isEmpty());
    EXPECT_TRUE(RequestMatches(recorder.calls[2], "SetVerText"));
    EXPECT_TRUE(RequestMatches(recorder.calls[3], "SyncDesktopTimer"));
    bool isNumber = false;
    const int seconds = ExtractStringValue(recorder.calls[3]).toInt(&isNumber);
    // A second of the day, 0 to 86399. `isNumber` is needed because toInt returns 0 for text that
    // is no number, and 0 is in range.
    EXPECT_TRUE(isNumber && seconds >= 0 && seconds < 86400);
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0].first, "AddUserData");

    // The movie writes its line break as a backslash and an n, which this mode turns into a line
    // feed. One line feed and no backslash left over mean two lines, fully converted.
    const QString unfinished = ExtractStringValue(flash.CallFunction(BuildRequest("getUnfinishedInfo")),
                                                  ExtractMode::BackslashNToLineFeed);
    EXPECT_EQ(unfinished.count(u'\n'), 1) << unfinished.toStdString();
    EXPECT_FALSE(unfinished.contains(u'\\'));
    // The requests the game movie has to accept without returning a value; a callback it had not
    // registered would throw here.
    for (const QString &request : {kSetIsDesktopRequest, BuildGetUserDataRequest("NoteBook|no|Memory|1024|CPU|x"),
                                   BuildRequest("PopSetPanel"), BuildRequest("SetSoundOff"), BuildRequest("SetSoundOn")})
        EXPECT_EQ(flash.CallFunction(request), "<undefined/>") << request.toStdString();
}

namespace {

// The progress clip's frame, read back from the bar's width in the rendered widget: frame
// f is floor(474 * f / 167) pixels of bar colour, so each frame has its own width.
int FrameShown(const QImage &image)
{
    // One row through the middle is enough, as only the bar's width matters. A pixel counts when
    // each channel is less than 24 away from the bar's colour.
    const int y = image.height() / 2;
    int width = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - 0x2E) < 24 && std::abs(c.green() - 0x7D) < 24 && std::abs(c.blue() - 0x32) < 24)
            ++width;
    }
    // Inverts the formula by trying each frame. A width of 235 gives frame 83, as 474 * 83 / 167
    // is 235 in whole numbers; 236 belongs to no frame and gives -1. A picture without any bar has
    // width 0 and reads as frame 0.
    for (int f = 0; f <= 167; ++f)
        if (474 * f / 167 == width)
            return f;
    return -1;
}

}  // namespace

// The update window plays the progress movie compiled into the launcher.
TEST(FlashControl, ProgressMovieShowsTheFrameOfThePercentage)
{
    CShockwaveFlash flash;
    // As wide as the full bar, so that pixels counted in the picture can be compared with the
    // formula's widths.
    flash.resize(474, 31);
    flash.show();
    flash.LoadMovie(0, BuiltInMovieUrl("ProgressBar.swf").toString());
    // Until the movie has registered its callback, CallFunction throws. Trying again until it
    // succeeds is how the test learns that the movie is ready.
    ASSERT_TRUE(WaitUntil([&] {
        try {
            flash.CallFunction(BuildProgressRequest(0));
            return true;
        } catch (const CFlashCallException &) {
            return false;
        }
    })) << "the progress movie did not register flashGotoAndPlay";

    // Percentages map to frames by 167 * percent / 100, rounded down: 50 gives 83 and 1 gives 1.
    // Each frame differs from the one before it, so a picture not yet redrawn cannot pass.
    for (const auto &[percent, frame] : {std::pair{100, 167}, {50, 83}, {1, 1}}) {
        EXPECT_EQ(flash.CallFunction(BuildProgressRequest(percent)), "<undefined/>");
        int shown = -1;
        // Drawing follows the call with a delay, hence the repeated grabs. The last frame read
        // stays in `shown`, so the expectation below can report it if the wait runs out.
        WaitUntil([&] { return (shown = FrameShown(flash.grab().toImage())) == frame; }, 10000);
        EXPECT_EQ(shown, frame) << "percentage " << percent;
    }
}

// Every page of the profile can reach the launcher's scheme: it hands out the runtime's own
// files and our compiled-in movies, and nothing else, however the address is written.
TEST(FlashScheme, ServesTheRuntimesOwnFilesAndNothingElse)
{
    TestServer server;
    server.Serve("/page", "<!doctype html><title>page</title>", 200, "text/html");
    server.Start();
    QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    InstallFlashRuntime(profile);
    QWebEnginePage page(profile);
    bool loaded = false;
    // Takes over the load's result, so a page that failed to load leaves this false and the wait
    // below fails.
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page.load(QUrl(server.BaseUrl() + "/page"));
    ASSERT_TRUE(WaitUntil([&] { return loaded; }));

    // The first two addresses show that the scheme works from an ordinary web page; the others
    // must yield nothing. Several of those use ruffle.js, which does exist under "runtime", so a
    // refusal there comes from the extra directory, the wrong host or the query and not from a
    // missing file.
    const struct {
        const char *url;
        bool readable;
    } cases[] = {
        {"torvane-flash://runtime/ruffle.js", true},
        {"torvane-flash://movies/ProgressBar.swf", true},
        {"torvane-flash://runtime/../../../../etc/passwd", false},
        {"torvane-flash://runtime/%2e%2e/%2e%2e/%2e%2e/etc/passwd", false},
        {"torvane-flash://runtime/..%2F..%2F..%2Fetc%2Fpasswd", false},
        {"torvane-flash://runtime/%2E%2E%5C%2E%2E%5Cetc%5Cpasswd", false},
        {"torvane-flash://runtime//etc/passwd", false},
        {"torvane-flash://runtime/sub/ruffle.js", false},
        {"torvane-flash://runtime/", false},
        {"torvane-flash://other/ruffle.js", false},
        {"torvane-flash://movies/ruffle.js", false},
        {"torvane-flash://runtime/ruffle.js?x=1", false},
        {"torvane-flash://movies/.hidden", false},
    };
    for (const auto &c : cases) {
        QString result;
        bool done = false;
        // The request is synchronous, so the script can return status and length as its own value,
        // such as "200:1234"; a load that throws becomes "error". The address goes in by a single
        // arg() call: another one would take the "%2" of an encoded address for a place marker.
        page.runJavaScript(QStringLiteral("(function () { var x = new XMLHttpRequest();"
                                          "  try { x.open('GET', '%1', false); x.send(); }"
                                          "  catch (e) { return 'error'; }"
                                          "  return x.status + ':' + (x.response ? x.response.length : 0); })()")
                               .arg(QLatin1String(c.url)),
                           [&](const QVariant &v) {
                               result = v.toString();
                               done = true;
                           });
        ASSERT_TRUE(WaitUntil([&] { return done; }, 20000)) << c.url;
        // An answer of 200 with an empty body counts as not readable, since it hands nothing out.
        const bool readable = result.startsWith("200:") && result != "200:0";
        EXPECT_EQ(readable, c.readable) << c.url << " -> " << result.toStdString();
    }
}
