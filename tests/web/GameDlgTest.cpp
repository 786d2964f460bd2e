// The game window with the real engine, playing the demo game served on loopback.
#include "core/AppState.h"
#include "core/Tables.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameDlg.h"
#include "support/DemoGame.h"
#include "support/MessageBoxAnswerer.h"
#include "support/SoundServer.h"
#include "support/Wait.h"

#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Runs `script` in the page's own world; its value, once it comes (bounded).
QVariant RunScript(QWebEnginePage *page, const QString &script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant &v) { *result = v; });
    WaitFor([&] { return result->has_value(); }, 10000);
    return result->value_or(QVariant());
}

QStringList MenuTexts(QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    delete menu;
    return texts;
}

class GameWindow : public DemoGameTest {
protected:
    void SetUp() override
    {
        DemoGameTest::SetUp();
        env.Set("ARGV_DUMP", Dump());
    }
    // Opens the game window on `path` of the server; the launcher's own file is a program
    // that writes down how it was started.
    void Open(const QString &path)
    {
        window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + path, QStringLiteral(ARGV_DUMP_EXE));
        window->show();
    }
    void OpenPlaying() { DemoGameTest::OpenPlaying(QStringLiteral(ARGV_DUMP_EXE)); }
    QString Dump() const { return home.Path() + "/argv"; }
    // Every call the launcher made into the movie so far has been reported: one more goes
    // down the same channel, and the movie reports its calls in the order they come.
    void Settle()
    {
        const int before = Received("SetIsDesktop");
        window->Flash()->PostCall(
            "<invoke name=\"SetIsDesktop\" returntype=\"xml\"><arguments><string>settle</string></arguments></invoke>");
        ASSERT_TRUE(WaitFor([&] { return Received("SetIsDesktop") == before + 1; }));
    }
    // The runtime has asked the server for `path` (and been answered).
    bool Requested(const QString &path) const
    {
        const std::string wanted = "GET " + path.toStdString();
        const auto requests = server.Requests();
        return std::find(requests.begin(), requests.end(), wanted) != requests.end();
    }
};

}  // namespace

TEST_F(GameWindow, PlaysTheMovieAndAnswersItsStartCalls)
{
    MessageBoxAnswerer answerer;
    OpenPlaying();

    // No version prompt with the runtime in place.
    EXPECT_TRUE(answerer.Seen().empty());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->IsMaximised());
    EXPECT_GE(window->width(), 1004);
    EXPECT_GE(window->height(), 630);
    EXPECT_EQ(window->Flash()->geometry(), window->ClientRect());
    EXPECT_EQ(window->ClientRect().top(), 28);

    // The title and the clock in the caption, the version in the settings menu.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(kTitle) + R"(    \d\d:\d\d:\d\d$)")
                    .match(window->Caption())
                    .hasMatch())
        << window->Caption().toStdString();
    EXPECT_EQ(window->VersionText(), GetUiText(16) + "1.0.3 demo");
    EXPECT_EQ(MenuTexts(window->BuildSettingsMenu()),
              (QStringList{GetUiText(17), GetUiText(19), "-", GetUiText(21), GetUiText(16) + "1.0.3 demo"}));
    EXPECT_EQ(MenuTexts(window->BuildTrayMenu()),
              (QStringList{GetUiText(17), GetUiText(18), GetUiText(19), "-", GetUiText(21), GetUiText(22)}));

    // "IsDesktop" is answered with a call of the movie's "SetIsDesktop"; "AddUserData" with a
    // report that starts with the support movie's text, unescaped.
    EXPECT_TRUE(WaitFor([&] { return Received("SetIsDesktop") == 1; }));
    const QString report = ReceivedArguments("GetUserData").value(0);
    EXPECT_TRUE(report.startsWith("Stage3D|S<x>|1|NoteBook|")) << report.toStdString();
    EXPECT_TRUE(report.contains("|Memory|")) << report.toStdString();

    // A fresh report for every request.
    window->OnFSCommand("AddUserData", "");
    window->OnFSCommand("adduserdata", "");
    EXPECT_TRUE(WaitFor([&] { return Received("GetUserData") == 2; }));
    Settle();
    EXPECT_EQ(Received("GetUserData"), 2);
}

TEST_F(GameWindow, RequestsFromTheMovieChangeTheFrame)
{
    OpenPlaying();
    const auto call = [&](const QString &name, const QString &arg) {
        window->OnFlashCall("<invoke name=\"" + name + "\" returntype=\"xml\"><arguments><string>" + arg +
                            "</string></arguments></invoke>");
    };
    call("SetTitleText", "Lv.51");
    EXPECT_EQ(window->windowTitle(), "Lv.51");
    call("SyncDesktopTimer", " 90000x");
    EXPECT_EQ(window->ClockSeconds(), 90000);
    EXPECT_TRUE(window->Caption().endsWith("    25:00:00"));
    call("SetVerText", "");
    EXPECT_EQ(window->VersionText(), GetUiText(16));
    call("SetSoundBtnOff", "");
    EXPECT_FALSE(window->Sound().soundOn);
    call("SetSoundBtnOn", "");
    EXPECT_TRUE(window->Sound().soundOn);
    // Only the image changes: the movie is not called back.
    Settle();
    EXPECT_EQ(Received("SetSoundOn") + Received("SetSoundOff"), 0);
}

TEST_F(GameWindow, HidingAndTheSoundButtonSilenceTheGame)
{
    OpenPlaying();
    // The sound button: muted image, the movie told.
    const LayoutRect sound = window->Buttons().sound;
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(sound.left + 5, 5));
    EXPECT_FALSE(window->Sound().soundOn);
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(sound.left + 5, 5));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));

    // Hidden and back: off, then on. Without a tray (offscreen) the window is minimised
    // instead, so that it can come back.
    window->ToggleHidden();
    EXPECT_TRUE(window->IsHiddenByToggle());
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 2; }));
    window->ToggleHidden();
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 2; }));
    EXPECT_TRUE(window->Sound().soundOn);
    EXPECT_TRUE(window->IsMaximised());

    // With the sound already off, hiding and showing leave it off.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(sound.left + 5, 5));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 3; }));
    window->ToggleHidden();
    window->ToggleHidden();
    // Minimised and restored by the desktop, as from the taskbar.
    window->showMinimized();
    window->showNormal();
    Settle();
    EXPECT_EQ(Received("SetSoundOff"), 3);
    EXPECT_EQ(Received("SetSoundOn"), 2);
    EXPECT_FALSE(window->Sound().soundOn);

    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(sound.left + 5, 5));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 3; }));
    window->showMinimized();
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 4; }));
    window->showNormal();
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 4; }));
}

// What reaches the desktop's sound server follows the sound button and the boss key, for a
// game that obeys the launcher's sound calls and for one that ignores them.
class GameSound : public GameWindow, public ::testing::WithParamInterface<const char *> {
protected:
    // Waits until the sound server hears nothing, and says how long after `mark` it fell silent.
    void ExpectSilenceAfter(std::size_t mark, const char *what)
    {
        EXPECT_TRUE(WaitFor([&] { return sound.Silent(); })) << what << ": level " << sound.Level();
        const int ms = sound.MsUntilSilent(mark);
        RecordProperty(what, ms);
        std::printf("silent %d ms of sound after %s\n", ms, what);
    }
    SoundServer sound;
};

TEST_P(GameSound, AtTheSoundServerItFollowsTheSoundButtonAndTheBossKey)
{
    ASSERT_TRUE(sound.IsUp()) << "needs pulseaudio and parec";
    env.Set("PULSE_SERVER", sound.Address());
    DemoGameTest::OpenPlaying(QStringLiteral(ARGV_DUMP_EXE), QString::fromUtf8(GetParam()));
    ASSERT_TRUE(WaitFor([&] { return sound.Heard(); }, 30000)) << "the game's sound never reached the server";

    const LayoutRect button = window->Buttons().sound;
    std::size_t mark = sound.Mark();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(button.left + 5, 5));
    ExpectSilenceAfter(mark, "the sound button");
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(button.left + 5, 5));
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "after the sound button again";

    mark = sound.Mark();
    window->ToggleHidden();
    ExpectSilenceAfter(mark, "the boss key");
    window->ToggleHidden();
    EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "after the boss key again";
    // The movie reports the calls it had on its own time.
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Movies, GameSound, ::testing::Values("", "?soundcalls=ignored"),
                         [](const auto &info) { return std::string(*info.param ? "IgnoringTheCalls" : "Obeying"); });

// A right click never reaches the movie, where the runtime would open its own menu over the
// game; a left click at the same place does.
TEST_F(GameWindow, RightClicksNeverReachTheMovie)
{
    OpenPlaying();
    auto *view = window->Flash()->findChild<QWebEngineView *>();
    ASSERT_NE(view, nullptr);
    // The movie's page notes the pointer's moves and every button event it gets, before the
    // runtime does.
    ASSERT_EQ(RunScript(view->page(), "window.seen = []; window.moved = false;"
                                      "window.addEventListener('pointermove', function () { moved = true; }, true);"
                                      "['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'auxclick', 'contextmenu']"
                                      ".forEach(function (t) { window.addEventListener(t, function (e) {"
                                      "  seen.push(t + ':' + e.button); }, true); }); 'noting'"),
              "noting");
    // The pointer moves over the movie until the page gets it: from then on it gets input.
    const QPoint inMovie = window->ClientRect().center();
    QWindow *handle = window->windowHandle();
    int step = 0;
    ASSERT_TRUE(WaitFor([&] {
        QTest::mouseMove(handle, inMovie + QPoint(++step % 2, 0));
        return RunScript(view->page(), "moved").toBool();
    }));
    QTest::mouseClick(handle, Qt::RightButton, {}, inMovie);
    QTest::mouseDClick(handle, Qt::RightButton, {}, inMovie);
    QTest::mouseClick(handle, Qt::LeftButton, {}, inMovie);
    // The page gets events in order: once the left click is in, the right ones would be too.
    QString seen;
    ASSERT_TRUE(WaitFor([&] {
        seen = RunScript(view->page(), "seen.join(' ')").toString();
        return seen.contains("pointerup:0");
    })) << seen.toStdString();
    EXPECT_TRUE(seen.startsWith("pointerdown:0")) << seen.toStdString();
    EXPECT_FALSE(seen.contains(":2")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("contextmenu")) << seen.toStdString();
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMenu *>(w) && w->isVisible());
}

TEST_F(GameWindow, ClosingAsksWithTheMoviesTextAndYesEndsTheRun)
{
    OpenPlaying();
    MessageBoxAnswerer answerer({QMessageBox::No, QMessageBox::Yes});
    window->OnSysCommand(CColorTitleDlg::SysCommand::Close);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].first, GetUiText(0));
    EXPECT_EQ(answerer.Seen()[0].second, QString::fromUtf8("您还有未完成的任务。\n现在离开游戏吗？"));
    EXPECT_TRUE(window->isVisible());

    // Enter and Esc reach the movie and never close the window.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(window->windowHandle(), Qt::Key(key));
        QTest::keyClick(window.get(), Qt::Key(key));
    }
    Settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(answerer.Seen().size(), 1u);

    // The desktop's close request asks the same way.
    window->close();
    EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(answerer.Seen().size(), 2u);
    EXPECT_FALSE(QFile::exists(Dump()));
}

TEST_F(GameWindow, WithoutTheMoviesTextTheFallbackPromptAsks)
{
    MessageBoxAnswerer answerer({QMessageBox::Yes});
    Open("/game/missing.swf");
    // First the window says the movie could not be played.
    ASSERT_TRUE(WaitFor([&] { return answerer.Seen().size() == 1; }, 60000));
    window->OnSysCommand(CColorTitleDlg::SysCommand::Close);
    ASSERT_EQ(answerer.Seen().size(), 2u);
    EXPECT_EQ(answerer.Seen()[1], std::make_pair(GetUiText(0), GetUiText(1)));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(GameWindow, RefreshStartsTheLauncherAgainOnlyOnYes)
{
    OpenPlaying();
    MessageBoxAnswerer answerer({QMessageBox::No, QMessageBox::Yes});
    QTest::keyClick(window->windowHandle(), Qt::Key_F5);
    ASSERT_TRUE(WaitFor([&] { return answerer.Seen().size() == 1; }));
    QTest::qWait(500);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QFile::exists(Dump()));

    QTest::keyClick(window->windowHandle(), Qt::Key_F5);
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_EQ(answerer.Seen().size(), 2u);
    // The dump appears whole, by a rename.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(Dump()); }));
    QFile dump(Dump());
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(dump.readAll()).split('\n');
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"argv:Kelvo1.0", "argv:refresh", "argv:" ARGV_DUMP_EXE}));
}

TEST_F(GameWindow, FailedCallsIntoTheMovieEndOnlyTheirRequest)
{
    // No movie plays: every call into it fails, and nothing escapes.
    MessageBoxAnswerer answerer({QMessageBox::No});
    Open("/game/missing.swf");
    ASSERT_TRUE(WaitFor([&] { return Requested("/game/missing.swf"); }, 60000));
    window->OnFlashCall("<invoke name=\"IsDesktop\" returntype=\"xml\"><arguments></arguments></invoke>");
    window->OnFSCommand("AddUserData", "");
    SendPrivateMessage(window.get(), WM_GAME_SOUND_OFF);
    window->ToggleHidden();
    window->ToggleHidden();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(GameWindow, AMovieTheRuntimeCannotPlayIsToldInTheLaunchersWords)
{
    server.Serve("/game/broken.swf", "not a movie", 200, "application/x-shockwave-flash");
    for (const char *path : {"/game/missing.swf", "/game/broken.swf"}) {
        SCOPED_TRACE(path);
        MessageBoxAnswerer answerer;
        Open(QString::fromLatin1(path));
        ASSERT_TRUE(WaitFor([&] { return !answerer.Seen().empty(); }, 60000));
        EXPECT_EQ(answerer.Seen()[0].first, QCoreApplication::applicationName());
        EXPECT_EQ(answerer.Seen()[0].second, GetLauncherText(LauncherText::GameMovieFailed));
        window.reset();
    }
}
