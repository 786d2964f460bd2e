// The game window on a real GNOME 48 desktop (gnome-shell headless, its portal and global
// shortcuts provider, the AppIndicator extension as the tray, the shell's notifications), as a
// native Wayland client and through XWayland. Keys and clicks come from the shell's own
// virtual devices, as a player's would; what the player sees is read from the shell. Each case
// runs in a process of its own on a fresh desktop.
#include "core/Tables.h"
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameDlg.h"
#include "login/LoginBackgroundDlg.h"
#include "login/LoginDlg.h"
#include "core/AppState.h"
#include "support/DemoGame.h"
#include "support/SoundServer.h"
#include "support/GnomeSession.h"
#include "support/KeptLog.h"
#include "support/Movies.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

using Client = GnomeSession::Client;
using Tray = GnomeSession::Tray;
using Consent = GnomeSession::Consent;

// The provider's consent dialog (a GTK window, "Add Keyboard Shortcuts").
const QString kConsentTitle = QStringLiteral("Add Keyboard Shortcuts");

QString Platform()
{
    return QGuiApplication::platformName() == "wayland" ? QStringLiteral("wayland") : QStringLiteral("xwayland");
}

// Kept where TORVANE_SCREENSHOTS names a folder: what the player sees, taken by the shell.
void Screenshot(const QString &what)
{
    const QString folder = qEnvironmentVariable("TORVANE_SCREENSHOTS");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(gnome_shell::Screenshot(QDir(folder).absoluteFilePath("gnome-" + what + "-" + Platform() + ".png")));
    }
}

QJsonArray EvalArray(const QString &script)
{
    const auto value = gnome_shell::Eval(script);
    return value ? QJsonDocument::fromJson(value->toUtf8()).array() : QJsonArray();
}

QPoint Centre(const QJsonArray &rect)
{
    return QPoint(rect.at(0).toInt() + rect.at(2).toInt() / 2, rect.at(1).toInt() + rect.at(3).toInt() / 2);
}

// `text` as a JavaScript string literal (a JSON string is one).
QString Literal(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

bool SkippedOffGnome()
{
    return qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_GNOME");
}

class GameOnGnome : public DemoGameTest {
protected:
    void SetUp() override
    {
        if (SkippedOffGnome())
            GTEST_SKIP() << "runs on a private GNOME desktop, started by GameOnAGnomeDesktop";
        DemoGameTest::SetUp();
    }
    static bool WithTray() { return qEnvironmentVariable("TORVANE_GNOME_TRAY") == "appindicator"; }
    static bool ConsentAsked() { return qEnvironmentVariable("TORVANE_GNOME_CONSENT") == "asked"; }

    // Whether the shell shows the game window (on its workspace, not minimised).
    static bool ShellShowsTheGame() { return gnome_shell::WindowFrame(kTitle).has_value(); }
    static bool ShellHasMinimisedTheGame()
    {
        return gnome_shell::Holds(QStringLiteral("global.get_window_actors().map(a => a.meta_window)"
                                                 ".some(w => w.get_title() === '%1' && w.minimized)")
                                      .arg(kTitle));
    }
    // The player's click on a button of the provider's dialog: its header bar has Cancel at
    // its start and Add at its end.
    static void AnswerTheConsentDialog(bool add)
    {
        std::optional<QRect> dialog;
        ASSERT_TRUE(WaitFor([&] { return (dialog = gnome_shell::WindowFrame(kConsentTitle)).has_value(); }, 60000))
            << "the provider showed no consent dialog";
        // The dialog has no parent window and the game has the focus: the shell keeps the
        // game in front and says in a notification that the dialog is ready, which the player
        // clicks.
        const QString ready = QStringLiteral("Main.messageTray.getSources().flatMap(s => s.notifications)"
                                             ".find(n => n.title.includes(%1))")
                                  .arg(Literal(kConsentTitle));
        const QString focused =
            QStringLiteral("global.display.focus_window?.get_title() === %1").arg(Literal(kConsentTitle));
        ASSERT_TRUE(WaitFor([&] { return gnome_shell::Holds(focused) || gnome_shell::Holds(ready); }))
            << "the dialog is neither in front nor announced: "
            << gnome_shell::Eval("Main.messageTray.getSources().flatMap(s => s.notifications).map(n => n.title)")
                   .value_or("")
                   .toStdString();
        Screenshot("consent-announced");
        if (!gnome_shell::Holds(focused)) {
            ASSERT_TRUE(gnome_shell::Eval(ready + ".activate()"));
            ASSERT_TRUE(WaitFor([&] { return gnome_shell::Holds(focused); }));
        }
        ASSERT_TRUE(WaitFor([&] { return (dialog = gnome_shell::WindowFrame(kConsentTitle)).has_value(); }));
        Screenshot("consent");
        const QPoint button = add ? QPoint(dialog->right() - 36, dialog->top() + 23)
                                  : QPoint(dialog->left() + 44, dialog->top() + 23);
        // The shell's own answer to what lies under the pointer there: the dialog, or the game
        // still stacked above it (focus and stacking do not always go together).
        const QString dialogUnder =
            QStringLiteral("let a = global.stage.get_actor_at_pos(imports.gi.Clutter.PickMode.REACTIVE, %1, %2);"
                           "while (a && !(a instanceof imports.gi.Meta.WindowActor)) a = a.get_parent();"
                           "a?.meta_window?.get_title() === %3")
                .arg(button.x())
                .arg(button.y())
                .arg(Literal(kConsentTitle));
        const QString raise = QStringLiteral("Main.activateWindow(global.get_window_actors().map(a => a.meta_window)"
                                             ".find(w => w.get_title() === %1))")
                                  .arg(Literal(kConsentTitle));
        // A click before the dialog takes pointer input may go nowhere: made again, bounded.
        for (int attempt = 0; attempt < 5 && gnome_shell::WindowFrame(kConsentTitle); ++attempt) {
            if (!WaitFor([&] { return gnome_shell::Holds(dialogUnder); }, 3000))
                gnome_shell::Eval(raise);
            ASSERT_TRUE(gnome_shell::Click(button));
            WaitFor([&] { return !gnome_shell::WindowFrame(kConsentTitle); }, 3000);
        }
        if (gnome_shell::WindowFrame(kConsentTitle))
            Screenshot("consent-stayed");
        ASSERT_FALSE(gnome_shell::WindowFrame(kConsentTitle)) << "the dialog stayed after the click";
    }
    // The shortcut bound, asked for or as stored before.
    void BindThroughThePortal()
    {
        if (ConsentAsked())
            AnswerTheConsentDialog(true);
        ASSERT_TRUE(WaitFor([&] { return window->PortalKey().GetState() != CPortalShortcut::State::Binding; }, 60000));
        ASSERT_TRUE(window->PortalKey().IsBound()) << window->PortalKey().FailureReason().toStdString();
        // Stored consent shows no dialog.
        EXPECT_FALSE(gnome_shell::WindowFrame(kConsentTitle));
    }
    // F9 as the shell delivers it hides the window, muted, and brings it back with its sound,
    // as the sound server hears it.
    void F9HidesAndBringsItBack(SoundServer &sound)
    {
        ASSERT_TRUE(WaitFor([&] { return ShellShowsTheGame(); }));
        EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "the game's sound never reached the server";
        ASSERT_TRUE(gnome_shell::PressKey("F9"));
        ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
        EXPECT_TRUE(window->IsHiddenByToggle());
        EXPECT_FALSE(window->IsMinimisedByToggle());
        EXPECT_TRUE(WaitFor([&] { return !ShellShowsTheGame(); }));
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
        EXPECT_TRUE(WaitFor([&] { return sound.Silent(); })) << "hidden: " << sound.Level();

        ASSERT_TRUE(gnome_shell::PressKey("F9"));
        ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
        EXPECT_FALSE(window->IsHiddenByToggle());
        EXPECT_TRUE(WaitFor([&] { return ShellShowsTheGame(); }));
        EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
        EXPECT_TRUE(window->Sound().soundOn);
        EXPECT_TRUE(WaitFor([&] { return sound.Heard(); })) << "back: " << sound.Level();
    }
};

}  // namespace

// F9 through the portal: consent given in the provider's dialog (with the tray) or stored
// before (without one), each natively and through XWayland.
struct F9Row {
    const char *name;
    Client client;
    Tray tray;
    Consent consent;
};
void PrintTo(const F9Row &row, std::ostream *os) { *os << row.name; }
class GameOnAGnomeDesktop : public ::testing::TestWithParam<F9Row> {};

TEST_P(GameOnAGnomeDesktop, F9FromTheShell)
{
    RunOnGnome("GameOnGnome.TheShellsF9HidesAndBringsItBack", GetParam().client, GetParam().tray, GetParam().consent);
}
INSTANTIATE_TEST_SUITE_P(, GameOnAGnomeDesktop,
                         ::testing::Values(F9Row{"NativeConsentInTheDialog", Client::Wayland, Tray::AppIndicator, Consent::Asked},
                                           F9Row{"XWaylandConsentInTheDialog", Client::XWayland, Tray::AppIndicator, Consent::Asked},
                                           F9Row{"NativeStoredConsentNoTray", Client::Wayland, Tray::None, Consent::Stored},
                                           F9Row{"XWaylandStoredConsentNoTray", Client::XWayland, Tray::None, Consent::Stored}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GameOnAGnomeDesktopTray, Native)
{
    RunOnGnome("GameOnGnome.TheAppIndicatorIconShowsTheBalloonAndItsMenuBringsItBack", Client::Wayland,
               Tray::AppIndicator, Consent::Stored);
}
TEST(GameOnAGnomeDesktopTray, XWayland)
{
    RunOnGnome("GameOnGnome.TheAppIndicatorIconShowsTheBalloonAndItsMenuBringsItBack", Client::XWayland,
               Tray::AppIndicator, Consent::Stored);
}
TEST(GameOnAGnomeDesktopNeitherTrayNorPortal, Native)
{
    RunOnGnome("GameOnGnome.UnnamedAndWithoutATrayF9Minimises", Client::Wayland, Tray::None, Consent::Unnamed);
}
TEST(GameOnAGnomeDesktopNeitherTrayNorPortal, XWayland)
{
    RunOnGnome("GameOnGnome.UnnamedAndWithoutATrayF9Minimises", Client::XWayland, Tray::None, Consent::Unnamed);
}

// The portal binds F9 for the launcher by its application id; the shell hears F9 wherever the
// focus is and the window goes and comes back. With the AppIndicator extension the tray icon
// is there too; without it the portal's F9 alone is the way back, so F9 still hides.
TEST_F(GameOnGnome, TheShellsF9HidesAndBringsItBack)
{
    SoundServer sound;
    ASSERT_TRUE(sound.IsUp()) << "needs pulseaudio and parec";
    env.Set("PULSE_SERVER", sound.Address());
    OpenPlaying();
    BindThroughThePortal();
    // Under XWayland the X grab is let go once the portal gives the key.
    EXPECT_FALSE(window->HotKeyRegistered());
    if (WithTray())
        EXPECT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 30000));
    else
        EXPECT_FALSE(window->Tray().IsShown());
    Screenshot("game");
    F9HidesAndBringsItBack(sound);
}

// The icon in the shell's panel (the extension's actor), the balloon as the shell's own
// notification, and the icon's menu, drawn by the shell, is the launcher's tray menu: its
// "隐藏/恢复" brings the hidden game back.
TEST_F(GameOnGnome, TheAppIndicatorIconShowsTheBalloonAndItsMenuBringsItBack)
{
    OpenPlaying();
    ASSERT_TRUE(WaitFor([&] { return window->Tray().IsShown(); }, 30000));
    const QString icon = QStringLiteral("Object.entries(Main.panel.statusArea)"
                                        ".find(([k, v]) => k.startsWith('appindicator-') && v?.mapped)?.[1]");
    QJsonArray iconRect;
    ASSERT_TRUE(WaitFor([&] {
        iconRect = EvalArray("const i = " + icon + "; const [x, y] = i.get_transformed_position();"
                             "const [w, h] = i.get_transformed_size(); [x, y, w, h]");
        return iconRect.size() == 4 && iconRect.at(2).toInt() > 0;
    }, 30000)) << "no AppIndicator icon in the panel";

    const QJsonArray expected{GetUiText(11), GetUiText(10)};
    EXPECT_TRUE(WaitFor([&] {
        return EvalArray("Main.messageTray.getSources().flatMap(s => s.notifications).map(n => [n.title, n.body])")
            .contains(expected);
    })) << gnome_shell::Eval("Main.messageTray.getSources().flatMap(s => s.notifications).map(n => [n.title, n.body])")
               .value_or("no answer")
               .toStdString();
    Screenshot("tray-balloon");

    BindThroughThePortal();
    ASSERT_TRUE(gnome_shell::PressKey("F9"));
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));

    // A click on the icon opens its menu.
    ASSERT_TRUE(gnome_shell::Click(Centre(iconRect)));
    ASSERT_TRUE(WaitFor([&] { return gnome_shell::Holds(icon + ".menu.isOpen"); }));
    const QString items = icon + ".menu._getMenuItems().filter(i => i.label)";
    QJsonArray labels;
    ASSERT_TRUE(WaitFor([&] {
        labels = EvalArray(items + ".map(i => i.label.text)");
        return labels.size() >= 2;
    }));
    Screenshot("tray-menu");
    QStringList texts;
    for (const auto &l : labels)
        texts << l.toString();
    const auto found = std::find_if(texts.begin(), texts.end(), [](const QString &t) {
        return t.startsWith(QString::fromUtf8("隐藏/恢复"));
    });
    const int toggle = found == texts.end() ? -1 : int(found - texts.begin());
    ASSERT_GE(toggle, 0) << texts.join(", ").toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8("退出"))) << texts.join(", ").toStdString();
    const QJsonArray itemRect = EvalArray(QStringLiteral("const i = %1[%2]; const [x, y] = i.get_transformed_position();"
                                                         "const [w, h] = i.get_transformed_size(); [x, y, w, h]")
                                              .arg(items)
                                              .arg(toggle));
    ASSERT_EQ(itemRect.size(), 4);
    // A click before the menu takes pointer input may go nowhere: made again, bounded.
    for (int attempt = 0; attempt < 5 && !window->isVisible(); ++attempt) {
        ASSERT_TRUE(gnome_shell::Click(Centre(itemRect)));
        WaitFor([&] { return window->isVisible(); }, 3000);
    }
    ASSERT_TRUE(WaitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(window->IsHiddenByToggle());
    EXPECT_TRUE(WaitFor([&] { return ShellShowsTheGame(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
}

// Neither tray nor global F9: the launcher's desktop file is not where the portal looks (a
// launcher run from where it was built, not installed), so the portal cannot name it and GNOME
// binds nothing, without asking; the shell has no tray. Nothing would bring a hidden window
// back, so F9 (heard while the game has the focus: through XWayland by the X grab, natively as
// the window's own key) minimises it, muted, and the shell's activation (the overview's or the
// dash's) brings it back: with its sound through XWayland; natively the window is not told and
// the sound stays off until the sound button.
TEST_F(GameOnGnome, UnnamedAndWithoutATrayF9Minimises)
{
    KeptLog portalLog("torvane.hotkey.portal");
    OpenPlaying();
    // The portal finds no desktop file for the id; GNOME then binds nothing (it answers 2 or,
    // at times, not at all) and asks the player nothing.
    ASSERT_TRUE(WaitFor([&] { return portalLog.Has("App info not found for 'net.ostrel.torvane'"); }, 60000))
        << portalLog.Lines().join("\n").toStdString();
    EXPECT_FALSE(window->PortalKey().IsBound());
    EXPECT_FALSE(gnome_shell::WindowFrame(kConsentTitle));
    EXPECT_FALSE(window->Tray().IsShown());
    // The game has the focus, as the only window; given by the shell's activation (the dash's
    // or the overview's) otherwise. (Not by a click on its title frame: the press starts a
    // move, which holds the keyboard where the release came before the move began.)
    const QString focused = QStringLiteral("global.display.focus_window?.get_title() === '%1'").arg(kTitle);
    if (!WaitFor([&] { return gnome_shell::Holds(focused); }, 10000))
        gnome_shell::Eval(QStringLiteral("Main.activateWindow(global.get_window_actors().map(a => a.meta_window)"
                                         ".find(w => w.get_title() === '%1'))")
                              .arg(kTitle));
    ASSERT_TRUE(WaitFor([&] { return gnome_shell::Holds(focused); }));

    // Through XWayland the X server hears keys only once the shell has passed it the
    // keyboard's focus, a little after the shell's own: a press the launcher never saw is made
    // again, bounded.
    for (int attempt = 0; attempt < 5 && window->Sound().soundOn; ++attempt) {
        ASSERT_TRUE(gnome_shell::PressKey("F9"));
        WaitFor([&] { return !window->Sound().soundOn; }, 3000);
    }
    ASSERT_TRUE(WaitFor([&] { return ShellHasMinimisedTheGame(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOff") == 1; }));
    EXPECT_FALSE(window->Sound().soundOn);

    ASSERT_TRUE(gnome_shell::Eval(QStringLiteral("Main.activateWindow(global.get_window_actors().map(a => a.meta_window)"
                                                 ".find(w => w.get_title() === '%1'))")
                                      .arg(kTitle)));
    ASSERT_TRUE(WaitFor([&] { return ShellShowsTheGame(); }));
    if (Platform() == "wayland")
        return;
    EXPECT_TRUE(WaitFor([&] { return !window->IsHiddenByToggle(); }));
    EXPECT_TRUE(WaitFor([&] { return Received("SetSoundOn") == 1; }));
    EXPECT_TRUE(window->Sound().soundOn);
}

namespace {

// The probe movie's full screen on GNOME: a click on its button asks for it, Esc leaves it.
class GameWindowFullScreenOnGnome : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (SkippedOffGnome())
            GTEST_SKIP() << "runs on a private GNOME desktop, started by FullScreenOnAGnomeDesktop";
        server.Serve("/game/FullProbe.swf", ReadMovie("FullProbe.swf"), 200, "application/x-shockwave-flash");
        server.Start();
        window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/FullProbe.swf", QStringLiteral("/bin/true"));
        QObject::connect(window->Flash(), &CShockwaveFlash::FlashCall, [this](const QString &request) {
            const auto call = ParseInvokeRequest(request);
            if (!call || call->name != "FullProbe")
                return;
            const QJsonArray a = call->arguments;
            // [what, value, stage width, stage height, display state], each tagged.
            const auto text = [&](int i) {
                const QJsonArray t = a.at(i).toArray();
                const QString tag = t.at(0).toString();
                if (tag == "t" || tag == "f")
                    return tag == "t" ? QStringLiteral("true") : QStringLiteral("false");
                return t.at(1).isDouble() ? QString::number(t.at(1).toDouble()) : t.at(1).toString();
            };
            reports.push_back({text(0), text(1), QSize(text(2).toInt(), text(3).toInt())});
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(WaitFor([&] { return Count("ready") == 1; }, 60000));
    }
    void TearDown() override { window.reset(); }

    struct Report {
        QString what, value;
        QSize stage;
    };
    int Count(const QString &what, const QString &value = QString()) const
    {
        int n = 0;
        for (const Report &r : reports)
            n += r.what == what && (value.isNull() || r.value == value);
        return n;
    }
    std::optional<Report> Last(const QString &what) const
    {
        for (auto it = reports.rbegin(); it != reports.rend(); ++it)
            if (it->what == what)
                return *it;
        return std::nullopt;
    }
    std::string Reports() const
    {
        std::string text;
        for (const Report &r : reports)
            text += QStringLiteral("%1=%2 %3x%4; ").arg(r.what, r.value).arg(r.stage.width()).arg(r.stage.height()).toStdString();
        return text;
    }

    TestServer server;
    std::unique_ptr<CVEDadozoDlg> window;
    std::vector<Report> reports;
};

}  // namespace

TEST(FullScreenOnAGnomeDesktop, Native)
{
    RunOnGnome("GameWindowFullScreenOnGnome.AClickAsksForItAndEscLeavesIt", Client::Wayland, Tray::None, Consent::Stored);
}
// Through XWayland GNOME's window manager maximises the game window, which nearly fills the
// screen: leaving full screen must keep it maximised, not put it back at the size it had before.
TEST(FullScreenOnAGnomeDesktop, XWayland)
{
    RunOnGnome("GameWindowFullScreenOnGnome.AClickAsksForItAndEscLeavesIt", Client::XWayland, Tray::None,
               Consent::Stored);
}

// The shell's click on the movie's button puts the window over the whole monitor (as the shell
// has it), the movie is told and its stage takes the monitor's size; the shell's Esc brings
// the window back to its size.
TEST_F(GameWindowFullScreenOnGnome, AClickAsksForItAndEscLeavesIt)
{
    const QString title = window->windowTitle();
    std::optional<QRect> before;
    ASSERT_TRUE(WaitFor([&] { return (before = gnome_shell::WindowFrame(title)).has_value(); }));
    const QRect qtBefore = window->geometry();
    const QRect monitor(0, 0, 1600, 1000);
    const QPoint button = before->topLeft() + window->Flash()->mapTo(window.get(), QPoint(100, 75));
    for (int attempt = 0; attempt < 10 && Count("asked") == 0; ++attempt) {
        ASSERT_TRUE(gnome_shell::Click(button + QPoint(attempt % 2, 0)));
        WaitFor([&] { return Count("asked") > 0; }, 2000);
    }
    ASSERT_TRUE(WaitFor([&] {
        return window->isFullScreen() && gnome_shell::WindowFrame(title) == monitor && Count("event", "true") == 1 &&
               Last("resize") && Last("resize")->stage == monitor.size();
    })) << Reports();
    EXPECT_EQ(window->size(), monitor.size());
    EXPECT_EQ(window->Flash()->geometry(), window->rect());
    Screenshot("fullscreen");

    ASSERT_TRUE(gnome_shell::PressKey("Escape"));
    ASSERT_TRUE(WaitFor([&] { return !window->isFullScreen() && Count("event", "false") == 1; })) << Reports();
    const auto rectText = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    EXPECT_TRUE(WaitFor([&] { return gnome_shell::WindowFrame(title) == before; }))
        << "the shell has it at " << rectText(gnome_shell::WindowFrame(title).value_or(QRect())) << ", before at "
        << rectText(*before) << "; Qt has it at " << rectText(window->geometry()) << ", before " << rectText(qtBefore);
    EXPECT_EQ(window->Flash()->geometry(), window->ClientRect());
    EXPECT_TRUE(WaitFor([&] { return Last("resize")->stage == window->ClientRect().size(); })) << Reports();
}

// The login window on GNOME as the player sees it, each way: a screenshot for the eye, and
// the window as the shell has it, the size the launcher gave it.
TEST(LoginWindowOnAGnomeDesktop, Native)
{
    RunOnGnome("LoginWindowOnGnome.ShowsAtItsSize", Client::Wayland, Tray::None, Consent::Stored);
}
TEST(LoginWindowOnAGnomeDesktop, XWayland)
{
    RunOnGnome("LoginWindowOnGnome.ShowsAtItsSize", Client::XWayland, Tray::None, Consent::Stored);
}
TEST(LoginWindowOnGnome, ShowsAtItsSize)
{
    if (SkippedOffGnome())
        GTEST_SKIP() << "runs on a private GNOME desktop, started by LoginWindowOnAGnomeDesktop";
    TempHome home;
    ScopedEnv env;
    env.Set("HOME", home.Path());
    env.Unset("XDG_DATA_HOME");
    TestServer server;
    server.Serve("/login", "<!doctype html><html><body style='background:#fff'><p>login</p></body></html>", 200,
                 "text/html");
    server.Start();
    LaunchConfig config;
    config.loginweb = server.BaseUrl() + "/login";
    AppState().SetLaunchConfig(config);
    AppState().SetGameAddress(QString());
    CLoginBackgroundDlg window;
    window.SetGoToLogin(true);
    window.show();
    auto *login = qobject_cast<CLoginDlg *>(window.Overlay());
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !login->LoginPageHidden(); }, 60000));
    std::optional<QRect> frame;
    ASSERT_TRUE(WaitFor([&] { return (frame = gnome_shell::WindowFrame(window.windowTitle())).has_value(); }));
    EXPECT_EQ(frame->size(), QSize(1062, 583));
    Screenshot("login");
}
