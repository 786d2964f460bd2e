// The update window with the real engine: its labels, notice page, progress movie and the
// checks at the hand-over, against pages served on loopback.
#include "core/AppState.h"
#include "core/Md5.h"
#include "core/Tables.h"
#include "flash/ShockwaveFlash.h"
#include "login/LoginBackgroundDlg.h"
#include "support/MessageBoxAnswerer.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "update/UpdateDlg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A login window with the update dialog as its overlay, built anew for each test. Members are
// destroyed in reverse order, so the window goes before the server and the home directory it was
// given.
class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With XDG_DATA_HOME unset, the XDG default under HOME applies, which here is the
        // temporary home. This has to be in place before the window is built.
        env.Set("HOME", home.Path());
        env.Set("TMPDIR", home.Path());
        env.Unset("XDG_DATA_HOME");
        // The 800 ms delay keeps the pane hidden long enough for a test to see it so before the
        // page arrives.
        server.Http().Get("/notice", [](const httplib::Request &, httplib::Response &res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            res.set_content("<!doctype html><title>notice</title><p>news", "text/html");
        });
        // The order counts: the server runs before its address is read, and the address is in
        // AppState before the window is built.
        server.Start();
        LaunchConfig config;
        config.noticeweb = server.BaseUrl() + "/notice";
        AppState().SetLaunchConfig(config);
        window = std::make_unique<CLoginBackgroundDlg>();
        window->show();
        update = qobject_cast<CUpdateDlg *>(window->Overlay());
        ASSERT_NE(update, nullptr);
    }

    TempHome home;
    ScopedEnv env;
    TestServer server;
    std::unique_ptr<CLoginBackgroundDlg> window;
    CUpdateDlg *update = nullptr;
};

// The addresses of the documents a browser completes, from now on.
class Documents : public QObject {
public:
    explicit Documents(CExplorer *browser)
    {
        // With this as the context object, the connection ends together with the list it writes
        // to.
        connect(browser, &CExplorer::DocumentComplete, this, [this](const QString &url) { urls << url; });
    }
    QStringList urls;
};

// Finds a label by its exact place. A rectangle without a label gives a marker text, not an empty
// string, so a missing label cannot pass for an empty one.
QString LabelAt(QWidget *parent, int rect)
{
    for (QLabel *label : parent->findChildren<QLabel *>())
        if (label->geometry() == GetLayoutRect(rect).ToQRect())
            return label->text();
    return QStringLiteral("<none>");
}

}  // namespace

TEST_F(UpdateWindow, ShowsItsLabelsNoticeAndProgressMovieWhereThePictureWantsThem)
{
    EXPECT_EQ(LabelAt(update, 8), GetUiText(14));
    EXPECT_EQ(LabelAt(update, 9), "...");
    EXPECT_EQ(LabelAt(update, 10), GetUiText(15));
    EXPECT_EQ(LabelAt(update, 11), "...");
    EXPECT_EQ(LabelAt(update, 12), GetUiText(12));
    EXPECT_EQ(update->SpeedLabel()->palette().color(QPalette::WindowText), QColor(212, 190, 141));
    EXPECT_EQ(update->ProgressMovie()->geometry(), GetLayoutRect(13).ToQRect());

    // The notice page shows on its rectangle with its first real document.
    EXPECT_TRUE(update->NoticeHidden());
    ASSERT_TRUE(WaitFor([&] { return !update->NoticeHidden(); }));
    EXPECT_EQ(update->NoticeBrowser()->geometry(), GetLayoutRect(7).ToQRect());

    // The progress movie plays the launcher's own copy and takes the percentage.
    ASSERT_TRUE(WaitFor([&] {
        // The call throws until the movie can answer it, so an exception counts as "not yet" and
        // WaitFor tries again, for up to 60 seconds.
        try {
            update->ProgressMovie()->CallFunction(
                "<invoke name=\"flashGotoAndPlay\" returntype=\"xml\"><arguments><string>0</string></arguments></invoke>");
            return true;
        } catch (const CFlashCallException &) {
            return false;
        }
    }, 60000));

    update->OnProgress({" 1.5 KB/S", "1024.0 KB / 2048.0 KB", 50});
    EXPECT_EQ(update->SpeedLabel()->text(), " 1.5 KB/S");
    EXPECT_EQ(update->SizeLabel()->text(), "1024.0 KB / 2048.0 KB");
    // An empty size must clear the label, not leave the previous figures standing.
    update->OnProgress({"3.0 KB/S", "", 0});
    EXPECT_EQ(update->SizeLabel()->text(), "");
}

TEST_F(UpdateWindow, EnterAndEscNeverEndTheUpdate)
{
    ASSERT_TRUE(WaitFor([&] { return !update->NoticeHidden(); }));
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(update, Qt::Key(key));
        // A web view can hand its keyboard input to a focus proxy, so the key goes there if one is
        // set, and to the view itself otherwise.
        QTest::keyClick(update->NoticeBrowser()->focusProxy() ? update->NoticeBrowser()->focusProxy()
                                                              : update->NoticeBrowser(),
                        Qt::Key(key));
    }
    // Keys are handled as they arrive; whatever the dialog would have posted runs now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(UpdateWindow, ADownloadThatIsNotTheAnnouncedBuildIsDeletedAndNothingStarts)
{
    const QString path = CUpdateDlg::UpdateExecutablePath();
    ASSERT_FALSE(path.isEmpty());
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The block closes the file, which flushes the script to disk before OnProgress has it
        // checked.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // If it ever ran, the script would leave a file in the temporary home, which the test
        // looks for at the end.
        f.write("#!/bin/sh\ntouch \"$HOME/started\"\n");
    }
    AppState().SetExpectedDigest("0123456789abcdef0123456789abcdef");
    MessageBoxAnswerer answerer;
    // 100 percent sets off the check. The message box is answered inside this call, since the next
    // line counts it without waiting, so the answerer has to exist first.
    update->OnProgress({"1.0 KB/S", "1.0 KB / 1.0 KB", 100});
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].second, GetUiText(45));
    EXPECT_FALSE(QFile::exists(path));
    // What must not happen cannot be waited for, so a wrongly started script gets 300 ms to leave
    // its mark.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(home.Path() + "/started"));
    EXPECT_TRUE(window->isVisible());
}

// A notice address that is not a web page is not loaded, as with the login page: the pane
// stays hidden.
TEST(UpdateWindowNotice, ANoticeAddressThatIsNotAWebPageIsNotLoaded)
{
    TempHome home;
    ScopedEnv env;
    env.Set("HOME", home.Path());
    env.Set("TMPDIR", home.Path());
    env.Unset("XDG_DATA_HOME");
    LaunchConfig config;
    config.noticeweb = "file:///etc/passwd";
    AppState().SetLaunchConfig(config);
    CLoginBackgroundDlg window;
    window.show();
    auto *update = qobject_cast<CUpdateDlg *>(window.Overlay());
    ASSERT_NE(update, nullptr);
    // Only completions after this point are recorded, so it is attached before the wait.
    Documents documents(update->NoticeBrowser());
    ASSERT_TRUE(WaitFor([&] { return !documents.urls.isEmpty(); }));
    // Joining the list checks the count too: a second document would add its address after a space
    // and fail the comparison.
    EXPECT_EQ(documents.urls.join(' ').toStdString(), "about:blank");
    EXPECT_TRUE(update->NoticeHidden());
    EXPECT_NE(update->NoticeBrowser()->url().scheme(), "file");
}
