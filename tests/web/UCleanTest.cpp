// The cache cleaner's jobs against the launcher's real web profile and the real engine,
// with pages and movies served on loopback; and a run over a game that goes on playing.
#include "cleaner/CleanRules.h"
#include "cleaner/CookieDatabase.h"
#include "cleaner/UClean.h"
#include "core/Environment.h"
#include "core/Tables.h"
#include "flash/DeviceFonts.h"
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameDlg.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "web/WebProfile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace {

std::string ReadMovie(const char *name)
{
    QFile f(QStringLiteral(TORVANE_MOVIE_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void WriteFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// Every entry under `root` (links as links, not entered), relative.
std::set<QString> Entries(const QString &root)
{
    std::set<QString> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        found.insert(info.fileName());
        if (info.isDir() && !info.isSymLink())
            for (const QString &inner : Entries(info.filePath()))
                found.insert(info.fileName() + u'/' + inner);
    }
    return found;
}

// Ticks the boxes as asked, types the word and presses start, as a player would; the run
// is over when the button's click returns.
void RunCleaner(CUClean &dialog, bool browser, bool flash)
{
    dialog.show();
    dialog.BrowserBox()->setChecked(browser);
    dialog.FlashBox()->setChecked(flash);
    QTest::keyClicks(dialog.ConfirmationBox(), "yes");
    ASSERT_TRUE(WaitFor([&] { return dialog.StartButton()->isEnabled(); }, 5000));
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.ConfirmationBox()->text().isEmpty());
}

class CacheCleaner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before the profile exists: it lives in this home's data directory.
        env.Set("HOME", home.Path());
        env.Unset("XDG_DATA_HOME");
        dataDirectory = home.DataDirectory(TORVANE_AGENT_CODE);
    }

    // Loads `url` in a page of the launcher's profile.
    bool Load(const QString &url)
    {
        if (!page)
            page = std::make_unique<QWebEnginePage>(TorvaneWebProfile());
        bool finished = false;
        bool ok = false;
        const auto c = QObject::connect(page.get(), &QWebEnginePage::loadFinished, [&](bool success) {
            finished = true;
            ok = success;
        });
        page->load(QUrl(url));
        WaitFor([&] { return finished; }, 30000);
        QObject::disconnect(c);
        return ok;
    }
    int Count(const std::string &request) const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += r == request;
        return n;
    }
    QString StoragePath() const { return TorvaneWebProfile()->persistentStoragePath(); }

    TempHome home;
    ScopedEnv env;
    TestServer server;
    QString dataDirectory;
    std::unique_ptr<QWebEnginePage> page;
};

}  // namespace

TEST_F(CacheCleaner, TheBrowserJobTakesOnlyThePublishersCookiesAndLeavesTheCacheForTheNextStart)
{
    std::mutex mutex;
    std::vector<std::string> cookieHeaders;  // "host path: Cookie"
    const auto setCookie = [&](const std::string &path, const std::string &cookie) {
        server.Http().Get(path, [cookie](const httplib::Request &, httplib::Response &res) {
            res.set_header("Set-Cookie", cookie);
            res.set_content("<p>set</p>", "text/html");
        });
    };
    setCookie("/Ostrel/set", "publisher=1; Path=/Ostrel; Max-Age=86400");
    setCookie("/set", "plain=1; Path=/; Max-Age=86400; HttpOnly");
    setCookie("/set-other", "other=1; Path=/; Max-Age=86400");
    server.Http().Get(R"(/(Ostrel/)?echo)", [&](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        cookieHeaders.push_back(req.get_header_value("Host").substr(0, 9) + " " + req.path + ": " +
                                req.get_header_value("Cookie"));
        res.set_content("<p>echo</p>", "text/html");
    });
    server.Start();
    const QString own = server.BaseUrl();
    const QString otherSite = QStringLiteral("http://localhost:%1").arg(server.Port());
    const auto echo = [&](const QString &base, const QString &path) {
        {
            std::lock_guard lock(mutex);
            cookieHeaders.clear();
        }
        EXPECT_TRUE(Load(base + path));
        std::lock_guard lock(mutex);
        return cookieHeaders.empty() ? std::string("(no request)") : cookieHeaders.back();
    };

    ASSERT_TRUE(Load(own + "/Ostrel/set"));
    ASSERT_TRUE(Load(own + "/set"));
    ASSERT_TRUE(Load(otherSite + "/set-other"));
    ASSERT_EQ(echo(own, "/Ostrel/echo"), "127.0.0.1 /Ostrel/echo: publisher=1; plain=1");
    // The engine lists the cookies it loaded from disk to nobody: the cleaner finds them in
    // its database, which the engine writes in batches.
    const QString database = StoragePath() + "/Cookies";
    ASSERT_TRUE(WaitFor(
        [&] {
            std::set<QString> names;
            for (const StoredCookie &c : ReadStoredCookies(database))
                names.insert(c.name);
            return names == std::set<QString>{"publisher", "plain", "other"};
        },
        90000));

    CUClean dialog;
    RunCleaner(dialog, true, false);

    // The publisher's cookie is gone at once, the others stay.
    EXPECT_EQ(echo(own, "/Ostrel/echo"), "127.0.0.1 /Ostrel/echo: plain=1");
    EXPECT_EQ(echo(own, "/echo"), "127.0.0.1 /echo: plain=1");
    EXPECT_EQ(echo(otherSite, "/echo"), "localhost /echo: other=1");
    // The cache, and cookies the engine may not have written yet, go at the next start
    // (the restart itself is tested with whole launchers, e2e/CleanerTest.cpp).
    QFile note(StoragePath() + "/" + kPendingCleanFile);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const PendingClean next = ParsePendingClean(note.readAll());
    EXPECT_GT(next.cookiesUpTo, 0);
    EXPECT_EQ(next.httpCache, QFileInfo(TorvaneWebProfile()->cachePath()).fileName());
}

TEST_F(CacheCleaner, TheFlashJobEmptiesSharedObjectsAndTheLaunchersFolderButNotTheProfiles)
{
    server.Serve("/game/SaveProbe.swf", ReadMovie("SaveProbe.swf"), 200, "application/x-shockwave-flash");
    server.Http().Get(R"(/game/save/(read|written))", [](const httplib::Request &, httplib::Response &res) {
        res.status = 204;
    });
    server.Start();
    const QString movie = server.BaseUrl() + "/game/SaveProbe.swf";

    // A game keeps a save; another player of the same server reads it back.
    CShockwaveFlash writer(nullptr, TorvaneWebProfile());
    writer.show();
    writer.LoadMovie(0, movie + "?write=level-7");
    ASSERT_TRUE(WaitFor([&] { return Count("GET /game/save/written?value=level-7") == 1; }, 60000));
    {
        CShockwaveFlash reader(nullptr, TorvaneWebProfile());
        reader.LoadMovie(0, movie);
        ASSERT_TRUE(WaitFor([&] { return Count("GET /game/save/read?value=level-7") == 1; }, 60000));
    }

    // The launcher's folder: what it keeps, another channel's folder, a link out of it.
    const QString launcherFolder = FolderOf(dataDirectory.chopped(1));
    const QString outside = home.Path() + "/outside";
    WriteFile(outside + "/precious.txt");
    WriteFile(dataDirectory + "version.txt");
    WriteFile(dataDirectory + TORVANE_AGENT_CODE "vandor.exe");
    WriteFile(dataDirectory + ".version.txt.new-AbC123");
    WriteFile(launcherFolder + "other/version.txt");
    WriteFile(launcherFolder + "other/WebProfile/Cookies");
    WriteFile(launcherFolder + "stray.txt");
    ASSERT_TRUE(QFile::link(outside, dataDirectory + "link-out"));
    ASSERT_TRUE(QFile::link(outside + "/precious.txt", launcherFolder + "other/file-link"));
    // The game window's Chinese face, kept between starts, goes too.
    ASSERT_FALSE(ReadCjkDeviceFont().isEmpty());
    ASSERT_EQ(QDir(dataDirectory).entryList({"DeviceFont-*"}).size(), 1);
    CUClean dialog;
    RunCleaner(dialog, false, true);

    // A player started now finds no save.
    CShockwaveFlash after(nullptr, TorvaneWebProfile());
    after.LoadMovie(0, movie);
    EXPECT_TRUE(WaitFor([&] { return Count("GET /game/save/read?value=") == 1; }, 60000));
    EXPECT_EQ(Count("GET /game/save/read?value=level-7"), 1);

    // Only the profiles of running and future launchers stay (their files are the engine's
    // to clean); nothing a link pointed to is touched.
    const std::set<QString> left = Entries(launcherFolder);
    for (const QString &entry : left) {
        const QStringList parts = entry.split(u'/');
        EXPECT_TRUE(parts.size() == 1 || IsWebProfileEntry(parts[1])) << entry.toStdString();
    }
    std::set<QString> top;
    for (const QString &entry : left)
        if (!entry.contains(u'/'))
            top.insert(entry);
    EXPECT_EQ(top, (std::set<QString>{TORVANE_AGENT_CODE, "other"}));
    EXPECT_TRUE(left.count("other/WebProfile/Cookies"));
    EXPECT_TRUE(left.count(TORVANE_AGENT_CODE "/WebProfile.lock"));
    EXPECT_TRUE(left.count(TORVANE_AGENT_CODE "/WebProfile"));
    EXPECT_FALSE(left.count(TORVANE_AGENT_CODE "/version.txt"));
    EXPECT_FALSE(left.count(TORVANE_AGENT_CODE "/link-out"));
    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
    // The storage of sites with no page open goes at the next start.
    QFile note(StoragePath() + "/" + kPendingCleanFile);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ParsePendingClean(note.readAll()).localStorage);
}

// The player's other profiles: one no launcher holds is cleaned at once, one a running
// launcher holds only at that launcher's next start.
TEST_F(CacheCleaner, BothJobsCleanTheOtherProfilesNowOrWhereInUseAtTheirNextStart)
{
    // This launcher's own profile: slot 0.
    ASSERT_EQ(QDir::cleanPath(StoragePath()), dataDirectory + "WebProfile");
    for (const char *slot : {"-2", "-3"}) {
        WriteFile(dataDirectory + "WebProfile" + slot + "/Local Storage/leveldb/000003.log");
        WriteFile(dataDirectory + "WebProfile" + slot + "/Preferences");
        WriteFile(dataDirectory + "WebCache" + slot + "/Cache/data_0");
    }
    // Another launcher uses profile 3 (slot 2) and means to stay.
    const int other = ::open(QFile::encodeName(dataDirectory + "WebProfile.lock").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock inUse {};
    inUse.l_type = F_WRLCK;
    inUse.l_whence = SEEK_SET;
    inUse.l_start = 4;
    inUse.l_len = 2;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &inUse), 0);

    CUClean dialog;
    RunCleaner(dialog, true, true);

    EXPECT_FALSE(QFileInfo::exists(dataDirectory + "WebProfile-2/Local Storage"));
    EXPECT_FALSE(QFileInfo::exists(dataDirectory + "WebCache-2"));
    EXPECT_TRUE(QFileInfo::exists(dataDirectory + "WebProfile-2/Preferences"));
    EXPECT_FALSE(QFileInfo::exists(dataDirectory + "WebProfile-2/" + kPendingCleanFile));
    // In use: nothing of it goes now; its launcher finds the clean at its next start.
    EXPECT_TRUE(QFileInfo::exists(dataDirectory + "WebProfile-3/Local Storage/leveldb/000003.log"));
    EXPECT_TRUE(QFileInfo::exists(dataDirectory + "WebCache-3/Cache/data_0"));
    QFile note(dataDirectory + "WebProfile-3/" + kPendingCleanFile);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const PendingClean pending = ParsePendingClean(note.readAll());
    EXPECT_TRUE(pending.localStorage);
    EXPECT_EQ(pending.httpCache, "WebCache-3");
    EXPECT_GT(pending.cookiesUpTo, 0);
    ::close(other);
}

TEST_F(CacheCleaner, TheGameGoesOnPlayingThroughARunFromItsSettingsMenu)
{
    server.Serve("/game/DemoGame.swf", ReadMovie("DemoGame.swf"), 200, "application/x-shockwave-flash");
    server.Http().Get(R"(/game/(started|received))", [](const httplib::Request &, httplib::Response &res) {
        res.status = 204;
    });
    server.Start();
    CVEDadozoDlg window(server.BaseUrl() + "/game/DemoGame.swf", QStringLiteral("/bin/false"));
    window.show();
    ASSERT_TRUE(WaitFor([&] { return Count("GET /game/started") == 1; }, 60000));
    ASSERT_TRUE(WaitFor([&] { return window.windowTitle().startsWith("Fandor"); }, 60000));

    // The settings menu's "clear cache", then a run with both jobs, then Esc; driven from
    // the event loop, as the menu and the dialog run their own.
    bool ran = false;
    QString cleanerTitle;
    bool noParent = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *action : menu->actions())
                if (action->text() == GetUiText(19)) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
        }
        auto *cleaner = qobject_cast<CUClean *>(QApplication::activeModalWidget());
        if (!cleaner || ran)
            return;
        ran = true;
        cleanerTitle = cleaner->windowTitle();
        noParent = cleaner->parentWidget() == nullptr;
        cleaner->BrowserBox()->setChecked(true);
        QTest::keyClicks(cleaner->ConfirmationBox(), "yes");
        WaitFor([&] { return cleaner->StartButton()->isEnabled(); }, 5000);
        QTest::mouseClick(cleaner->StartButton(), Qt::LeftButton);
        QTest::keyClick(cleaner, Qt::Key_Escape);
    });
    driver.start(50);
    const LayoutRect settings = window.Buttons().settings;
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(settings.left + 5, 5));
    ASSERT_TRUE(WaitFor([&] { return ran && !QApplication::activeModalWidget(); }, 60000));
    driver.stop();
    EXPECT_EQ(cleanerTitle, GetUiText(40));
    EXPECT_TRUE(noParent);

    // The same movie, never reloaded, still answers and still calls.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Count("GET /game/started"), 1);
    const QString answer = window.Flash()->CallFunction(BuildRequest("getUnfinishedInfo"));
    EXPECT_TRUE(answer.startsWith("<string>")) << answer.toStdString();
    window.Flash()->PostCall(BuildRequest("SetSoundOff"));
    EXPECT_TRUE(WaitFor([&] { return Count("GET /game/received?arg=&call=SetSoundOff") == 1; }));
}
