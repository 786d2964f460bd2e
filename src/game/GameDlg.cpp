#include "game/GameDlg.h"

#include "cleaner/UClean.h"
#include "core/AppState.h"
#include "core/Relaunch.h"
#include "core/Tables.h"
#include "flash/ExternalCall.h"
#include "flash/FlashVersion.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameWindowRules.h"
#include "game/HardwareProfile.h"
#include "game/MovieCalls.h"
#include "platform/Quit.h"
#include "skin/StandardDialog.h"
#include "web/WebProfile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

Q_LOGGING_CATEGORY(lcGame, "torvane.game", QtWarningMsg)

namespace {
// How long the boss key waits, at most, for the movie to hear that it left full screen.
constexpr int kMovieLeavesFullScreenMs = 1000;
// How often the game window takes back its size from a desktop after full screen.
constexpr int kDesktopSizesUndone = 3;
}  // namespace

CVEDadozoDlg::CVEDadozoDlg(const QString &gameAddress, const QString &ownPath, QWidget *parent)
    : CColorTitleDlg(parent), m_gameAddress(gameAddress), m_ownPath(ownPath)
{
    m_flash = new CShockwaveFlash(this, TorvaneWebProfile());
    m_flash->setGeometry(ClientRect());
    // An online game: its servers as the channel names them, its assets from other hosts
    // as their crossdomain.xml allows.
    m_flash->SetSocketServers(AppState().SocketServers());
    m_flash->SetCrossHostLoads(true);
    // Its text in device fonts is Chinese.
    m_flash->SetDeviceFonts(true);
    // Only the game takes the screen, as its player allowed.
    m_flash->SetFullScreenAllowed(true);
    connect(m_flash, &CShockwaveFlash::FullScreenRequested, this, &CVEDadozoDlg::SetFullScreen);
    connect(m_flash, &CShockwaveFlash::FullScreenChanged, this, [this](bool on) {
        if (!on)
            HideWhenWindowed();
    });
    connect(m_flash, &CShockwaveFlash::FlashCall, this, &CVEDadozoDlg::OnFlashCall);
    connect(m_flash, &CShockwaveFlash::FSCommand, this, &CVEDadozoDlg::OnFSCommand);
    connect(&m_hotKey, &CGlobalHotKey::Triggered, this, &CVEDadozoDlg::ToggleHidden);
    setMinimumSize(kGameMinimumSize);
}

CVEDadozoDlg::~CVEDadozoDlg() { m_hotKey.Unregister(); }

void CVEDadozoDlg::OnInitDialog()
{
    // Trays that keep their own menus (status notifier hosts) show it themselves.
    m_trayMenu = BuildTrayMenu();
    connect(m_trayMenu, &QMenu::triggered, this, [this](QAction *action) {
        const int id = action->data().toInt();
        QMetaObject::invokeMethod(this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
    });
    Tray().SetMenu(m_trayMenu);
    CColorTitleDlg::OnInitDialog();
    // Keys and clicks are looked at where they enter the window, once each, before any
    // widget (the movie's included) sees them.
    winId();
    windowHandle()->installEventFilter(this);
    m_flash->LoadMovie(0, IsLoadableGameAddress(m_gameAddress) ? m_gameAddress : QString());
    setWindowTitle(QString());
    CheckFlashVersion();

    QString error;
    if (!m_hotKey.Register(Qt::Key_F9, Qt::NoModifier, &error))
        qCInfo(lcGame) << "F9 is not available as a global key:" << error;
    BindPortalKey();

    if (const QScreen *s = screen()) {
        const QSize track = MaximumGameTrackSize(s->size());
        setMaximumSize(track.width() ? track.width() : QWIDGETSIZE_MAX,
                       track.height() ? track.height() : QWIDGETSIZE_MAX);
        QRect normal(QPoint(), kGameMinimumSize);
        normal.moveCenter(s->availableGeometry().center());
        setGeometry(normal);
    }
    OnSysCommand(SysCommand::Maximise);

    m_flash->SetBackgroundColor(0);
    m_flash->SetBGColor(QStringLiteral("000000"));
    m_flash->SetVariable(QStringLiteral("$AllowScriptAccess"), QStringLiteral("*"));
    // The runtime's own failure screen is kept from the player; the launcher says it instead.
    connect(m_flash, &CShockwaveFlash::MovieFailed, this, [this] {
        qCWarning(lcGame) << "the game's movie failed in the Flash runtime";
        if (m_movieFailedBox)
            return;
        m_movieFailedBox = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                                           GetLauncherText(LauncherText::GameMovieFailed), QMessageBox::Ok, this);
        m_movieFailedBox->setAttribute(Qt::WA_DeleteOnClose);
        m_movieFailedBox->open();
    });
    // A game that waits for a Stage3D context this machine cannot give would wait on a
    // black screen: the player is told once per run, however often the movie asks.
    connect(m_flash, &CShockwaveFlash::Stage3dUnavailable, this, [this](const QString &why) {
        if (m_toldNoStage3d)
            return;
        m_toldNoStage3d = true;
        qCWarning(lcGame).noquote() << "the game asked for Stage3D, which this machine cannot give it;" << why;
        auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                                    GetLauncherText(LauncherText::Stage3dUnavailable), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    // Once shown: a hidden widget cannot take the focus.
    QTimer::singleShot(0, m_flash, [flash = m_flash] { flash->setFocus(Qt::OtherFocusReason); });
}

void CVEDadozoDlg::BindPortalKey()
{
    // On a real X server the grab hears F9 anywhere; a Wayland desktop, natively or through
    // XWayland, gives keys only to the focused window, and a global one only through its
    // portal.
    if (QGuiApplication::platformName() != QLatin1String("wayland") && !CGlobalHotKey::OnXWayland())
        return;
    connect(&m_portalKey, &CPortalShortcut::Activated, this, &CVEDadozoDlg::ToggleHidden);
    connect(&m_portalKey, &CPortalShortcut::StateChanged, this, [this](CPortalShortcut::State state) {
        if (state == CPortalShortcut::State::Bound) {
            qCInfo(lcGame) << "F9 comes from the desktop portal as" << m_portalKey.TriggerDescription();
            // One way for the key: under XWayland the grab would hear it a second time
            // while the window has the focus.
            m_hotKey.Unregister();
        } else if (state == CPortalShortcut::State::Failed) {
            qCInfo(lcGame) << "no F9 from the desktop portal:" << m_portalKey.FailureReason()
                           << "- without a tray the boss key minimises";
            if (!m_hotKey.IsRegistered())
                m_hotKey.Register(Qt::Key_F9, Qt::NoModifier);
        }
    });
    m_portalKey.Bind(QStringLiteral("toggle-game"), GetUiText(18).remove(u'&'), QStringLiteral("F9"));
}

void CVEDadozoDlg::CheckFlashVersion()
{
    QString version;
    try {
        version = m_flash->GetVariable(QStringLiteral("$version"));
    } catch (const CFlashCallException &e) {
        // A query that fails counts as no version at all.
        qCWarning(lcGame) << "the Flash version cannot be read:" << e.what();
    }
    if (!IsFlashVersionTooLow(version))
        return;
    qCWarning(lcGame) << "Flash runtime missing or too old:" << version;
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), GetUiText(8),
                    QMessageBox::Yes | QMessageBox::No);
    if (box.exec() == QMessageBox::Yes) {
        QDesktopServices::openUrl(QUrl(FlashDownloadPage()));
        PostQuitMessage(0);
    }
}

QRect CVEDadozoDlg::MaximisedGeometry() const
{
    const QScreen *s = screen();
    if (!s)
        return CColorTitleDlg::MaximisedGeometry();
    const QPoint origin = s->geometry().topLeft();
    return MaximisedGameGeometry(s->size(), s->availableGeometry().translated(-origin)).translated(origin);
}

void CVEDadozoDlg::TakeBackSizeFromDesktop()
{
    // A Wayland compositor may answer the end of full screen with a size of its own after ours
    // (weston: the output's), however late a busy machine makes it, and before or after the
    // state that ends full screen; the player gets the window back as it was. (An X window
    // manager takes the geometry asked for; asking again there would move the window.)
    if (!m_awaitingDesktopSize || m_fullScreen || isFullScreen() ||
        QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    if (size() == m_beforeFullScreen.size()) {
        if (m_desktopSizesUndone > 0)
            m_awaitingDesktopSize = false;
        return;
    }
    // Bounded: a desktop that insists on its size keeps it.
    m_awaitingDesktopSize = ++m_desktopSizesUndone < kDesktopSizesUndone;
    qCInfo(lcGame) << "the desktop gave the window" << size() << "after full screen; back to"
                   << m_beforeFullScreen.size();
    QTimer::singleShot(0, this, [this] {
        if (!m_fullScreen && size() != m_beforeFullScreen.size())
            resize(m_beforeFullScreen.size());
    });
}

void CVEDadozoDlg::resizeEvent(QResizeEvent *event)
{
    CColorTitleDlg::resizeEvent(event);
    TakeBackSizeFromDesktop();
    m_flash->setGeometry(m_fullScreen ? rect() : ClientRect());
    m_flash->raise();
    m_flash->show();
}

bool CVEDadozoDlg::ConfirmLeaveGame()
{
    QString text = GetUiText(1);
    try {
        text = ExtractStringValue(m_flash->CallFunction(BuildRequest(QStringLiteral("getUnfinishedInfo"))),
                                  ExtractMode::BackslashNToLineFeed);
    } catch (const CFlashCallException &e) {
        qCInfo(lcGame) << "no leave prompt from the movie:" << e.what();
    }
    QMessageBox box(QMessageBox::Question, GetUiText(0), text, QMessageBox::Yes | QMessageBox::No, this);
    return box.exec() == QMessageBox::Yes;
}

void CVEDadozoDlg::OnSysCommand(SysCommand command)
{
    if (command != SysCommand::Close) {
        CColorTitleDlg::OnSysCommand(command);
        return;
    }
    if (ConfirmLeaveGame())
        EndDialog(QDialog::Rejected);
}

void CVEDadozoDlg::Refresh()
{
    if (!ConfirmLeaveGame())
        return;
    Relaunch(m_ownPath, kVerbRefresh, m_ownPath);
    EndDialog(QDialog::Rejected);
}

void CVEDadozoDlg::SetFullScreen(bool on)
{
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    m_awaitingDesktopSize = false;
    if (on) {
        m_beforeFullScreen = geometry();
        m_maximumBeforeFullScreen = maximumSize();
        m_stateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
        // The size limit is the windowed game's; the screen is the screen.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Placed first: not every desktop tells where it put a full-screen window.
        if (const QScreen *s = screen())
            setGeometry(s->geometry());
        showFullScreen();
    } else {
        // A window the desktop had maximised (GNOME's window manager maximises a window that
        // nearly fills the screen) is maximised again: back to normal, it would take the size
        // it had before the desktop maximised it.
        if (m_stateBeforeFullScreen & Qt::WindowMaximized) {
            showMaximized();
            setMaximumSize(m_maximumBeforeFullScreen);
        } else {
            showNormal();
            setMaximumSize(m_maximumBeforeFullScreen);
            setGeometry(m_beforeFullScreen);
        }
        m_awaitingDesktopSize = true;
        m_desktopSizesUndone = 0;
        // The movie follows when the window left first (Esc, F9).
        m_flash->ExitFullScreen();
    }
    m_flash->setGeometry(on ? rect() : ClientRect());
}

void CVEDadozoDlg::LeaveGame() { m_flash->UnloadMovie(); }

void CVEDadozoDlg::HideWhenWindowed()
{
    if (!m_hideWhenWindowed)
        return;
    m_hideWhenWindowed = false;
    ToggleHidden();
}

void CVEDadozoDlg::ToggleHidden()
{
    if (m_hideWhenWindowed)
        return;
    if (m_fullScreen && !m_hidden) {
        // A hidden page hears that it left full screen only once shown again: the movie is
        // told first, and the window goes then (or after a bound).
        m_hideWhenWindowed = true;
        SetFullScreen(false);
        QTimer::singleShot(kMovieLeavesFullScreenMs, this, &CVEDadozoDlg::HideWhenWindowed);
        return;
    }
    m_hidden = !m_hidden;
    if (m_hidden) {
        // Asked now: a tray may have come or gone since the start.
        const bool tray = Tray().IsShown();
        const bool key = m_hotKey.WorksWhileHidden() || m_portalKey.IsBound();
        if (ChooseBossKeyPath(tray, key) == BossKeyPath::Hide) {
            qCInfo(lcGame) << "boss key: hidden, muted; back through" << (tray ? "the tray or F9" : "F9");
            HideWindow();
            SendSoundMessage(OnHide(Sound()));
        } else {
            // Nothing would bring a hidden window back: minimised, it waits in the dock or
            // the task bar, and the sound follows the minimise.
            qCInfo(lcGame) << "boss key: minimised, muted; no tray and no global key while hidden"
                           << (m_portalKey.GetState() == CPortalShortcut::State::Binding
                                   ? "(the desktop has not yet given F9)"
                               : m_hotKey.IsRegistered() ? "(XWayland passes F9 only to a focused window)"
                                                         : "(F9 is not a global key here)");
            m_hiddenByMinimise = true;
            showMinimized();
        }
        return;
    }
    m_hiddenByMinimise = false;
    // Back as it was; a minimised window is restored, and its sound with it.
    if (windowState() & Qt::WindowMinimized)
        showNormal();
    else
        show();
    SendSoundMessage(OnShow(Sound()));
    raise();
    activateWindow();
}

void CVEDadozoDlg::mousePressEvent(QMouseEvent *event)
{
    // The player takes the window (a move or a resize from the frame): its size is theirs now.
    m_awaitingDesktopSize = false;
    CColorTitleDlg::mousePressEvent(event);
}

void CVEDadozoDlg::changeEvent(QEvent *event)
{
    // The frame makes the sound follow.
    CColorTitleDlg::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        TakeBackSizeFromDesktop();
    if (event->type() != QEvent::WindowStateChange || !m_hiddenByMinimise || (windowState() & Qt::WindowMinimized))
        return;
    // Brought back by the desktop (dock, task bar, overview): the next F9 hides again.
    qCInfo(lcGame) << "boss key: the minimised window came back";
    m_hiddenByMinimise = false;
    m_hidden = false;
}

QMenu *CVEDadozoDlg::BuildTrayMenu()
{
    auto *menu = new QMenu(this);
    const auto add = [menu](const QString &text, int id) { menu->addAction(text)->setData(id); };
    add(GetUiText(17), ID_REFRESH);
    add(GetUiText(18), ID_TOGGLE_HIDE);
    add(GetUiText(19), ID_CLEAR_CACHE);
    menu->addSeparator();
    add(GetUiText(21), ID_FLASH_SETTINGS);
    add(GetUiText(22), ID_EXIT);
    return menu;
}

void CVEDadozoDlg::OnCommand(int id)
{
    switch (id) {
    case ID_REFRESH:
        Refresh();
        break;
    case ID_TOGGLE_HIDE:
        ToggleHidden();
        break;
    case ID_CLEAR_CACHE: {
        CUClean cleaner;
        RunModal(cleaner);
        break;
    }
    case ID_FLASH_SETTINGS:
        CallMovieIgnoringErrors(QStringLiteral("PopSetPanel"));
        break;
    case ID_EXIT:
        PostQuitMessage(0);
        break;
    default:
        break;
    }
}

void CVEDadozoDlg::CallMovieIgnoringErrors(const QString &name)
{
    try {
        m_flash->PostCall(BuildRequest(name));
    } catch (const CFlashCallException &e) {
        qCInfo(lcGame) << "call" << name << "failed:" << e.what();
    }
}

bool CVEDadozoDlg::event(QEvent *event)
{
    switch (int(event->type())) {
    // The page is muted as well as the movie asked: a boss key must silence a game that
    // ignores the call, and the engine's mute reaches the sound server at once.
    case WM_GAME_SOUND_ON:
        m_flash->SetMuted(false);
        CallMovieIgnoringErrors(QStringLiteral("SetSoundOn"));
        return true;
    case WM_GAME_SOUND_OFF:
        m_flash->SetMuted(true);
        CallMovieIgnoringErrors(QStringLiteral("SetSoundOff"));
        return true;
    case WM_TOGGLE_HIDE:
        ToggleHidden();
        return true;
    case WM_TRAY_NOTIFY:
        switch (TrayMouse(static_cast<PrivateMessageEvent *>(event)->lParam)) {
        case TrayMouse::RightButtonDown:
            // The tray icon shows its own menu (set at initialisation).
            break;
        case TrayMouse::LeftButtonDown:
            ToggleHidden();
            break;
        case TrayMouse::Other:
            break;
        }
        return true;
    case WM_SET_VERSION_TEXT:
        SetVersionText(GetUiText(16) + static_cast<PrivateMessageEvent *>(event)->text);
        return true;
    case WM_SET_CLOCK:
        SetClockSeconds(int(static_cast<PrivateMessageEvent *>(event)->wParam));
        RepaintFrame();
        return true;
    case WM_SOUND_BUTTON_ON:
    case WM_SOUND_BUTTON_OFF:
        Sound().soundOn = int(event->type()) == WM_SOUND_BUTTON_ON;
        RepaintFrame();
        return true;
    default:
        return CColorTitleDlg::event(event);
    }
}

void CVEDadozoDlg::OnFlashCall(const QString &request)
{
    // After a quit nothing more starts: a second "ExitGameToLogin" would start a second launcher.
    if (IsQuitPosted())
        return;
    const MovieRequest call = ParseMovieRequest(request);
    try {
        switch (call.kind) {
        case MovieRequestKind::IsDesktop:
            // The answer is not read: nothing waits for it.
            m_flash->PostCall(kSetIsDesktopRequest);
            break;
        case MovieRequestKind::ExitGameToLogin:
            Relaunch(m_ownPath, kVerbExitGameToLogin, m_ownPath);
            PostQuitMessage(0);
            break;
        case MovieRequestKind::WindowReturn:
            PostQuitMessage(0);
            break;
        case MovieRequestKind::SetSoundBtnOn:
            SendPrivateMessage(this, WM_SOUND_BUTTON_ON);
            break;
        case MovieRequestKind::SetSoundBtnOff:
            SendPrivateMessage(this, WM_SOUND_BUTTON_OFF);
            break;
        case MovieRequestKind::SetTitleText:
            setWindowTitle(call.argument);
            RepaintFrame();
            break;
        case MovieRequestKind::SetVerText:
            SendPrivateMessage(this, WM_SET_VERSION_TEXT, 0, 0, call.argument);
            break;
        case MovieRequestKind::SyncDesktopTimer:
            SendPrivateMessage(this, WM_SET_CLOCK, call.number);
            break;
        case MovieRequestKind::None:
            break;
        }
    } catch (const CFlashCallException &e) {
        // The movie's answer is not needed; a failed call ends this request only.
        qCWarning(lcGame) << "answering the movie failed:" << e.what();
    }
}

void CVEDadozoDlg::OnFSCommand(const QString &command, const QString &args)
{
    Q_UNUSED(args);
    if (IsQuitPosted() || !IsAddUserDataCommand(command))
        return;
    try {
        SendUserData();
    } catch (const CFlashCallException &e) {
        qCWarning(lcGame) << "the hardware report did not reach the movie:" << e.what();
    }
}

void CVEDadozoDlg::SendUserData()
{
    const QString report = BuildHardwareReport(CollectHardwareFacts(), AppState().UserData());
    m_flash->PostCall(BuildGetUserDataRequest(report));
}

bool CVEDadozoDlg::InFlashControl(QObject *object) const
{
    for (auto *w = qobject_cast<QWidget *>(object); w; w = w->parentWidget())
        if (w == m_flash)
            return true;
    return false;
}

bool CVEDadozoDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != static_cast<QObject *>(windowHandle()))
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        auto *key = static_cast<QKeyEvent *>(event);
        // In full screen Esc leaves it, as with the desktop player, and the movie gets no key.
        if (key->key() == Qt::Key_Escape && (m_fullScreen || m_escapeLeftFullScreen)) {
            m_escapeLeftFullScreen = type == QEvent::KeyPress;
            SetFullScreen(false);
            return true;
        }
        if (IsEnterOrEscape(key->key())) {
            if (InFlashControl(QApplication::focusWidget()))
                return false;
            // Enter and Esc belong to the movie, wherever the focus is.
            QWidget *target = m_flash;
            while (target->focusProxy())
                target = target->focusProxy();
            QKeyEvent copy(type, key->key(), key->modifiers(), key->text(), key->isAutoRepeat());
            QCoreApplication::sendEvent(target, &copy);
            return true;
        }
        // Once per press: the release would ask the player a second time.
        if (key->key() == Qt::Key_F5 && type == QEvent::KeyPress && !key->isAutoRepeat())
            QMetaObject::invokeMethod(this, &CVEDadozoDlg::Refresh, Qt::QueuedConnection);
        // Where F9 is no global key (a native Wayland client the portal gave none), it still
        // reaches the focused window as an ordinary key: the boss key all the same. A grab or
        // the portal's shortcut takes the key before the window would see it.
        if (key->key() == Qt::Key_F9 && !m_hotKey.IsRegistered() && !m_portalKey.IsBound()) {
            if (type == QEvent::KeyPress && !key->isAutoRepeat())
                QMetaObject::invokeMethod(this, &CVEDadozoDlg::ToggleHidden, Qt::QueuedConnection);
            return true;
        }
        return false;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick) {
        // The movie never sees a right click (no runtime menu over the game).
        if (static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
            return true;
    }
    return false;
}

void CVEDadozoDlg::keyPressEvent(QKeyEvent *event)
{
    // What the movie left of Enter and Esc must not end the run.
    if (IsEnterOrEscape(event->key())) {
        event->accept();
        return;
    }
    CColorTitleDlg::keyPressEvent(event);
}
