#pragma once
// The game window: the title frame around the Flash control that plays the game movie,
// with the launcher's in-game controls (menus, F9 and the tray, the leave prompt, the
// sound coupling) and the dispatch of the movie's calls.
#include "platform/HotKey.h"
#include "platform/PortalShortcut.h"
#include "skin/ColorTitleDlg.h"

#include <QElapsedTimer>
#include <QPointer>

class CShockwaveFlash;
class QMessageBox;

class CVEDadozoDlg : public CColorTitleDlg {
    Q_OBJECT
public:
    // `ownPath` is the launcher's file as it was at start-up: "refresh" and
    // "ExitGameToLogin" start it even when an update replaced it meanwhile.
    CVEDadozoDlg(const QString &gameAddress, const QString &ownPath, QWidget *parent = nullptr);
    ~CVEDadozoDlg() override;

    const QString &GameAddress() const { return m_gameAddress; }
    CShockwaveFlash *Flash() const { return m_flash; }
    bool IsHiddenByToggle() const { return m_hidden; }
    bool IsMinimisedByToggle() const { return m_hiddenByMinimise; }
    bool HotKeyRegistered() const { return m_hotKey.IsRegistered(); }
    const CPortalShortcut &PortalKey() const { return m_portalKey; }

    // Asks the movie what the player leaves unfinished and whether to leave anyway; true
    // on Yes.
    bool ConfirmLeaveGame();
    // Hides or brings back the window, silencing the game while it is hidden. Full screen
    // is left first: the window comes back as it was before. Where the desktop offers no
    // way back from hiding (no tray, no global key while hidden) the window is minimised.
    void ToggleHidden();
    // Ends the movie so that what it kept unsaved is written: every way out of the game runs
    // it before the process ends.
    void LeaveGame();
    // The tray menu as a right click on the tray icon shows it; the caller owns it.
    QMenu *BuildTrayMenu();

    // The movie's two events.
    void OnFlashCall(const QString &request);
    void OnFSCommand(const QString &command, const QString &args);
    // Sends the movie a fresh hardware report.
    void SendUserData();

    void OnSysCommand(SysCommand command) override;

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    QRect MaximisedGeometry() const override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void TakeBackSizeFromDesktop();
    void Refresh();
    void CheckFlashVersion();
    // Asks the desktop portal for F9 where the X grab cannot hear it while hidden.
    void BindPortalKey();
    void CallMovieIgnoringErrors(const QString &name);
    bool InFlashControl(QObject *object) const;
    // The window follows the movie into full screen (the whole screen, no title frame) and
    // back to where it was.
    void SetFullScreen(bool on);
    void HideWhenWindowed();

    QString m_gameAddress;
    QString m_ownPath;
    bool m_hidden = false;
    // Hidden by minimising, on a desktop without a tray to bring the window back from.
    bool m_hiddenByMinimise = false;
    bool m_fullScreen = false;
    // Its release is not the movie's either.
    bool m_escapeLeftFullScreen = false;
    // The boss key in full screen: the window goes once the movie knows it left full screen.
    bool m_hideWhenWindowed = false;
    QRect m_beforeFullScreen;
    QSize m_maximumBeforeFullScreen;
    Qt::WindowStates m_stateBeforeFullScreen;
    // The window left full screen and the desktop has not yet handed it a size of its own
    // (a Wayland compositor may), nor has the player taken the window.
    bool m_awaitingDesktopSize = false;
    int m_desktopSizesUndone = 0;
    CShockwaveFlash *m_flash = nullptr;
    QPointer<QMessageBox> m_movieFailedBox;
    bool m_toldNoStage3d = false;
    QMenu *m_trayMenu = nullptr;
    CGlobalHotKey m_hotKey;
    // F9 from the desktop where an X grab cannot hear it while the game is hidden.
    CPortalShortcut m_portalKey;
};
