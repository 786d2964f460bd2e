#pragma once
// A frameless window that draws its own 28-pixel caption band and border: icon, title with
// a clock, and six image buttons (settings, sound, hide, minimise, maximise/restore,
// close). It keeps the tray icon, mutes the game while minimised, and hands its commands
// to the subclass (the game window) as private messages and menu commands.
#include "skin/PrivateMessages.h"
#include "skin/TitleFrame.h"
#include "skin/TrayIcon.h"

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <optional>

class QMenu;

class CColorTitleDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kBorder = 3;
    static constexpr int kClockTimerMs = 1000;
    static constexpr int kTipDelayMs = 1000;
    static constexpr int kBalloonMs = 30000;

    // Menu commands of the settings and tray menus.
    enum Command : int {
        ID_REFRESH = 32772,
        ID_TOGGLE_HIDE = 32774,
        ID_CLEAR_CACHE = 32775,
        ID_FLASH_SETTINGS = 32777,
        ID_EXIT = 32778,
    };
    enum class SysCommand { Minimise, Maximise, Restore, Close };

    explicit CColorTitleDlg(QWidget *parent = nullptr);
    ~CColorTitleDlg() override;

    // The window's own state, read and written by the subclass.
    SoundState &Sound() { return m_sound; }
    int ClockSeconds() const { return m_clockSeconds; }
    void SetClockSeconds(int seconds) { m_clockSeconds = seconds; }
    const QString &VersionText() const { return m_versionText; }
    void SetVersionText(const QString &text) { m_versionText = text; }
    TitleButton HotButton() const { return m_hot; }
    const TitleButtonLayout &Buttons() const { return m_buttons; }
    bool IsMaximised() const { return m_maximised; }
    // The caption as drawn now: title, four spaces and the clock.
    QString Caption() const;
    // Where the content goes: everything inside the caption band and border.
    QRect ClientRect() const;
    CTrayIcon &Tray() { return m_tray; }

    // Draws the caption band and border again.
    void RepaintFrame();

    // The settings menu as the caption's settings button shows it; the caller owns it.
    QMenu *BuildSettingsMenu();
    // Runs a system command as the title bar's buttons (and the desktop) ask for it.
    virtual void OnSysCommand(SysCommand command);

public slots:
    // Enter, Esc and the desktop's close request never end the run by themselves.
    void accept() override {}
    void reject() override {}

protected:
    // Icons, tray icon and balloon, skin, clock and title font; the subclass calls it first.
    virtual void OnInitDialog();
    // A menu command chose `id` (0: the version item, which does nothing).
    virtual void OnCommand(int id) { Q_UNUSED(id); }
    // Where the window goes when maximised; the available desktop by default.
    virtual QRect MaximisedGeometry() const;
    // Ends the modal run and releases the tray icon and the clock.
    void EndDialog(int result);
    // Takes the window off the desktop; its modal run goes on (RunModal ends a run only when
    // the dialog is done).
    void HideWindow() { QWidget::setVisible(false); }
    // Tells the movie what a sound transition asks for, and shows the sound button's state.
    void SendSoundMessage(SoundMessage message);

    void setVisible(bool visible) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void OnClockTick();
    void TrackHover(const QPoint &windowPoint);
    void OnButtonClicked(TitleButton button);
    void ShowSettingsMenu();
    Qt::Edges EdgesAt(const QPoint &p) const;
    // The window's top-left corner on the screen.
    QPoint WindowOrigin() const;

    QImage m_skin;
    QIcon m_icon;
    QFont m_titleFont;
    TitleButtonLayout m_buttons{};
    TitleButton m_hot = TitleButton::None;
    // Minimise or hide, pressed: they act on the release.
    TitleButton m_pressedButton = TitleButton::None;
    SoundState m_sound;
    int m_clockSeconds = 0;
    QString m_versionText;
    CTrayIcon m_tray;
    QTimer m_clock;
    QTimer m_tipDelay;
    TitleButton m_tipButton = TitleButton::None;
    bool m_initialised = false;
    bool m_maximised = false;
    QRect m_normalGeometry;
    std::optional<QPoint> m_pointerOrigin;
    // Moving or resizing by hand where the desktop cannot do it for us.
    enum class Drag { None, Move, Resize } m_drag = Drag::None;
    Qt::Edges m_dragEdges;
    QPoint m_dragStart;
    QRect m_dragGeometry;
};
