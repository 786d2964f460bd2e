/*
 * Draws and runs a dialog window that has no desktop frame: caption band, icon, clock text, title
 * buttons and border. Mouse positions are matched against m_buttons, and a click goes through
 * OnButtonClicked to OnSysCommand, to the settings menu, or out as a private message sent to the
 * window itself. m_hot drives both the hover images and the tip delay. m_maximised is the window's
 * own record, kept apart from Qt's window state. Setup waits for the first show, and EndDialog
 * stops the timers and removes the tray icon before the dialog finishes.
 */
#include "skin/ColorTitleDlg.h"

#include "core/Tables.h"

#include <QCloseEvent>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTime>
#include <QToolTip>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace {

// Whole seconds since local midnight, from 0 to 86399.
int LocalSecondsOfDay() { return QTime::currentTime().msecsSinceStartOfDay() / 1000; }

// Drawing order: the minimise image is one pixel wider than its place and covers the
// first column of the maximise/restore button.
constexpr TitleButton kDrawOrder[] = {TitleButton::Settings,   TitleButton::Sound,    TitleButton::Hide,
                                      TitleButton::MaxRestore, TitleButton::Minimise, TitleButton::Close};

}  // namespace

// Delivered synchronously: the event lives on the stack and has been handled by the time this
// returns, so callers can rely on its effects.
void SendPrivateMessage(QObject *window, PrivateMessage message, qint64 wParam, qint64 lParam, const QString &text)
{
    PrivateMessageEvent event(message, wParam, lParam, text);
    QCoreApplication::sendEvent(window, &event);
}

CColorTitleDlg::CColorTitleDlg(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint),
      m_icon(QStringLiteral(":/artwork/icon128.png")),
      m_clockSeconds(LocalSecondsOfDay())
{
    // Qt no longer clears the background, so paintEvent has to cover the whole window itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events would come only while a button is held, and neither hover
    // images nor resize cursors would follow the pointer.
    setMouseTracking(true);
    m_buttons = LayoutTitleButtons(width());
    m_tipDelay.setSingleShot(true);
    m_tipDelay.setInterval(kTipDelayMs);
    connect(&m_tipDelay, &QTimer::timeout, this, [this] {
        // No tip over an open menu.
        if (m_hot == TitleButton::None || m_hot != m_tipButton || QApplication::activePopupWidget())
            return;
        // Button rectangles are relative to the window while showText wants a screen position,
        // hence the added origin. Passing `r` makes the tip vanish once the pointer leaves the
        // button; otherwise it goes after ten seconds.
        const QRect r = m_buttons.Rect(m_hot).ToQRect();
        QToolTip::showText(WindowOrigin() + r.bottomLeft() + QPoint(0, 4), TitleButtonTip(m_hot, m_maximised), this, r,
                           10000);
    });
    // Queued: a menu opened from inside the tray's own mouse handling closes again at once.
    connect(
        &m_tray, &CTrayIcon::Notify, this,
        [this](TrayMouse mouse) { SendPrivateMessage(this, WM_TRAY_NOTIFY, 128, qint64(mouse)); },
        Qt::QueuedConnection);
}

CColorTitleDlg::~CColorTitleDlg() = default;

void CColorTitleDlg::setVisible(bool visible)
{
    // Setup runs on the first show only. The flag is set before the call, so a show triggered from
    // within the setup cannot start it a second time.
    if (visible && !m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

void CColorTitleDlg::OnInitDialog()
{
    setWindowIcon(m_icon);
    m_tray.Add(m_icon, GetUiText(9));
    m_tray.ShowBalloon(GetUiText(11), GetUiText(10), kBalloonMs);
    m_skin = QImage(QStringLiteral(":/artwork/bitmap134.png")).convertToFormat(QImage::Format_RGB32);
    connect(&m_clock, &QTimer::timeout, this, &CColorTitleDlg::OnClockTick, Qt::UniqueConnection);
    m_clock.start(kClockTimerMs);
    m_titleFont = font();
    m_titleFont.setWeight(QFont::Bold);
}

// done() hides the dialog but does not stop its timers, so the clock, a pending tip and the tray
// icon are dealt with first.
void CColorTitleDlg::EndDialog(int result)
{
    m_clock.stop();
    m_tipDelay.stop();
    QToolTip::hideText();
    m_tray.Remove();
    done(result);
}

QString CColorTitleDlg::Caption() const { return CaptionText(windowTitle(), m_clockSeconds, GetAgentCode()); }

// The area inside the frame: a border on the left, right and bottom, and the caption band on top.
// qMax gives an empty area instead of a negative size when the window is smaller than its frame.
QRect CColorTitleDlg::ClientRect() const
{
    return QRect(kBorder, kCaptionHeight, qMax(0, width() - 2 * kBorder), qMax(0, height() - kCaptionHeight - kBorder));
}

QPoint CColorTitleDlg::WindowOrigin() const
{
    // Some window managers leave the toolkit with the frame's origin for a frameless window;
    // the pointer's own coordinates always tell where the window is.
    return m_pointerOrigin.value_or(mapToGlobal(QPoint()));
}

// Leaves the client area out of the update, so the clock and button changes do not redraw what
// lies inside the frame.
void CColorTitleDlg::RepaintFrame() { update(QRegion(rect()) - QRegion(ClientRect())); }

// availableGeometry leaves out the space reserved for panels and taskbars. With no screen at all
// the window keeps its current place.
QRect CColorTitleDlg::MaximisedGeometry() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : geometry();
}

void CColorTitleDlg::OnClockTick()
{
    m_clockSeconds = NextClockSeconds(m_clockSeconds, LocalSecondsOfDay());
    // A hover image left behind when the cursor left the window goes with the next tick.
    const QPoint p = mapFromGlobal(QCursor::pos());
    // (-1, -1) lies outside the window and so stands for "over no button", as in leaveEvent.
    TrackHover(rect().contains(p) ? p : QPoint(-1, -1));
    RepaintFrame();
}

void CColorTitleDlg::TrackHover(const QPoint &p)
{
    const TitleButton now = TitleButtonAt(m_buttons, p.x(), p.y());
    // Moves within one button end here, so they neither restart the tip delay nor cause repaints.
    // Only entering another button or leaving one goes further.
    if (now == m_hot)
        return;
    m_hot = now;
    m_tipButton = now;
    QToolTip::hideText();
    if (now == TitleButton::None)
        m_tipDelay.stop();
    else
        m_tipDelay.start();
    update(0, 0, width(), kCaptionHeight);
}

// Any value other than On or Off sends nothing, but the frame is still repainted so that the sound
// button shows the current state.
void CColorTitleDlg::SendSoundMessage(SoundMessage message)
{
    if (message == SoundMessage::On)
        SendPrivateMessage(this, WM_GAME_SOUND_ON);
    else if (message == SoundMessage::Off)
        SendPrivateMessage(this, WM_GAME_SOUND_OFF);
    RepaintFrame();
}

void CColorTitleDlg::OnButtonClicked(TitleButton button)
{
    // The sound and hide buttons leave a showing tip alone. The others open a menu or change the
    // window, where an old tip would be left in the wrong place.
    if (button != TitleButton::Sound && button != TitleButton::Hide) {
        m_tipDelay.stop();
        QToolTip::hideText();
    }
    switch (button) {
    case TitleButton::Minimise:
        OnSysCommand(SysCommand::Minimise);
        break;
    case TitleButton::Settings:
        ShowSettingsMenu();
        break;
    case TitleButton::MaxRestore:
        OnSysCommand(m_maximised ? SysCommand::Restore : SysCommand::Maximise);
        break;
    case TitleButton::Close:
        OnSysCommand(SysCommand::Close);
        break;
    case TitleButton::Sound:
        SendSoundMessage(OnSoundButton(m_sound));
        break;
    case TitleButton::Hide:
        SendPrivateMessage(this, WM_TOGGLE_HIDE);
        break;
    case TitleButton::None:
        break;
    }
    RepaintFrame();
}

QMenu *CColorTitleDlg::BuildSettingsMenu()
{
    auto *menu = new QMenu(this);
    // The command id travels as the action's data and is read back in ShowSettingsMenu. The
    // version line carries 0.
    const auto add = [menu](const QString &text, int id) { menu->addAction(text)->setData(id); };
    add(GetUiText(17), ID_REFRESH);
    add(GetUiText(19), ID_CLEAR_CACHE);
    menu->addSeparator();
    add(GetUiText(21), ID_FLASH_SETTINGS);
    if (!m_versionText.isEmpty())
        add(m_versionText, 0);
    return menu;
}

void CColorTitleDlg::ShowSettingsMenu()
{
    QPointer<QMenu> menu = BuildSettingsMenu();
    // Just under the caption band, at the settings button's left edge.
    const QAction *chosen = menu->exec(WindowOrigin() + QPoint(m_buttons.settings.left + kBorder, kCaptionHeight));
    // The id is read before the menu is deleted, because the actions go with it. Afterwards
    // `chosen` is only tested for null: a dismissed menu calls nothing, while the version line
    // does call OnCommand, with 0.
    const int id = chosen ? chosen->data().toInt() : 0;
    delete menu;
    if (chosen)
        OnCommand(id);
}

void CColorTitleDlg::OnSysCommand(SysCommand command)
{
    switch (command) {
    case SysCommand::Minimise:
        // The sound follows in changeEvent, as it does when the desktop minimises us.
        showMinimized();
        break;
    case SysCommand::Maximise:
        // A second Maximise must do nothing, or it would store the maximised geometry as the
        // normal one and Restore could no longer bring the old size back.
        if (!m_maximised) {
            m_normalGeometry = geometry();
            m_maximised = true;
            setGeometry(MaximisedGeometry());
        }
        break;
    case SysCommand::Restore:
        // Coming back from minimised changes the window state, so changeEvent sends the sound
        // message and it must not be sent here as well. m_maximised stays as it is, so a window
        // maximised before is still treated as maximised. The other branch changes no window state
        // and therefore sends the message itself.
        if (windowState() & Qt::WindowMinimized) {
            showNormal();
        } else {
            SendSoundMessage(OnRestore(m_sound));
            if (m_maximised) {
                m_maximised = false;
                setGeometry(m_normalGeometry);
            }
        }
        break;
    case SysCommand::Close:
        EndDialog(QDialog::Rejected);
        break;
    }
    RepaintFrame();
}

bool CColorTitleDlg::event(QEvent *event)
{
    // Tips come from the frame's own delay, not the style's.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QDialog::event(event);
}

void CColorTitleDlg::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width(), h = height();
    // Painted from back to front: black body, skin band, the two frame lines, then icon, caption
    // and buttons on top.
    p.fillRect(QRect(0, kCaptionHeight, w, h - kCaptionHeight), Qt::black);
    p.drawImage(QRect(0, 0, w, kCaptionHeight), m_skin, kCaptionSlice.ToQRect());
    p.setPen(QColor(0, 0, 0));
    // A one-pixel pen draws one pixel beyond the given size, hence the -1: at width 800 the black
    // line runs from column 0 to 799, and the inner one from 1 to 798.
    p.drawRect(0, 0, w - 1, h - 1);
    p.setPen(QColor(125, 104, 41));
    p.drawRect(1, 1, w - 3, h - 3);

    m_icon.paint(&p, QRect(10, 6, 16, 16));
    p.setFont(m_titleFont);
    p.setPen(Qt::white);
    // The text area ends at the settings button's left edge, so a long caption is cut off there.
    // In a very narrow window the width becomes 0, not negative.
    p.drawText(QRect(30, 7, qMax(0, m_buttons.settings.left - 30), kCaptionHeight - 7),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Caption());

    for (TitleButton b : kDrawOrder) {
        const SkinImage &image = SkinImageFor(b, m_maximised, m_sound.soundOn);
        const bool hover = b == m_hot;
        // The skin sheet holds a normal and a hover picture of the same size for each button, so
        // only the source corner changes.
        const QRect source(hover ? image.hoverX : image.normalX, hover ? image.hoverY : image.normalY, image.width,
                           image.height);
        const LayoutRect &r = m_buttons.Rect(b);
        p.drawImage(QPoint(r.left, r.top), m_skin, source);
    }
}

Qt::Edges CColorTitleDlg::EdgesAt(const QPoint &p) const
{
    // No edges while maximised, so such a window cannot be resized with the mouse. Near a corner
    // two flags are set together, for example left and bottom. The top strip is just two pixels
    // high and gives way to the buttons, so they can be clicked right up to the window's rim.
    Qt::Edges edges;
    if (m_maximised)
        return edges;
    if (p.x() < kBorder)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - kBorder)
        edges |= Qt::RightEdge;
    if (p.y() >= height() - kBorder)
        edges |= Qt::BottomEdge;
    if (p.y() < 2 && TitleButtonAt(m_buttons, p.x(), p.y()) == TitleButton::None)
        edges |= Qt::TopEdge;
    return edges;
}

void CColorTitleDlg::mousePressEvent(QMouseEvent *event)
{
    // Screen position minus position in the window gives the window's origin: a press at (500,
    // 300) that is (20, 10) inside the window puts it at (480, 290).
    m_pointerOrigin = (event->globalPosition() - event->position()).toPoint();
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint p = event->position().toPoint();
    const TitleButton button = TitleButtonAt(m_buttons, p.x(), p.y());
    if (button == TitleButton::Minimise || button == TitleButton::Hide) {
        // These take the window off the screen: done on the release, which would otherwise
        // go elsewhere and leave the toolkit taking the next press for a held button.
        m_pressedButton = button;
        event->accept();
        return;
    }
    if (button != TitleButton::None) {
        OnButtonClicked(button);
        event->accept();
        return;
    }
    const Qt::Edges edges = EdgesAt(p);
    QWindow *window = windowHandle();
    if (edges) {
        // The desktop resizes the window where it can; elsewhere we follow the mouse.
        m_drag = window && window->startSystemResize(edges) ? Drag::None : Drag::Resize;
    } else if (p.y() < kCaptionHeight && !m_maximised) {
        m_drag = window && window->startSystemMove() ? Drag::None : Drag::Move;
    }
    m_dragEdges = edges;
    // Later moves are measured from this start point and geometry, not from the previous move, so
    // limits applied on the way do not add up to a drift.
    m_dragStart = event->globalPosition().toPoint();
    m_dragGeometry = geometry();
    event->accept();
}

void CColorTitleDlg::mouseMoveEvent(QMouseEvent *event)
{
    if (m_drag == Drag::None)
        m_pointerOrigin = (event->globalPosition() - event->position()).toPoint();
    const QPoint p = event->position().toPoint();
    if (m_drag != Drag::None && (event->buttons() & Qt::LeftButton)) {
        const QPoint d = event->globalPosition().toPoint() - m_dragStart;
        QRect g = m_dragGeometry;
        if (m_drag == Drag::Move) {
            g.translate(d);
        } else {
            // The left edge may not pass the point where the minimum width is reached, or the
            // window would be pushed along to the right. With left 100, right 499 and a minimum of
            // 300, a drag of 250 gives qMin(350, 199) = 199. The top edge works the same way.
            if (m_dragEdges & Qt::LeftEdge)
                g.setLeft(qMin(g.left() + d.x(), g.right() - minimumWidth()));
            // Needs no such limit: setGeometry keeps to the minimum size, and the left edge stays
            // where it is.
            if (m_dragEdges & Qt::RightEdge)
                g.setRight(g.right() + d.x());
            if (m_dragEdges & Qt::TopEdge)
                g.setTop(qMin(g.top() + d.y(), g.bottom() - minimumHeight()));
            if (m_dragEdges & Qt::BottomEdge)
                g.setBottom(g.bottom() + d.y());
        }
        setGeometry(g);
    } else {
        const Qt::Edges edges = EdgesAt(p);
        // Left with top, or right with bottom, makes both comparisons equal and gives the falling
        // diagonal. Right with top, or left with bottom, differs and gives the rising one.
        if ((edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge)))
            setCursor(((edges & Qt::LeftEdge) != 0) == ((edges & Qt::TopEdge) != 0) ? Qt::SizeFDiagCursor
                                                                                     : Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else if (edges)
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
    }
    TrackHover(p);
    QDialog::mouseMoveEvent(event);
}

void CColorTitleDlg::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag = Drag::None;
    if (m_pressedButton != TitleButton::None && event->button() == Qt::LeftButton) {
        const TitleButton pressed = m_pressedButton;
        // Cleared before the click is carried out, since that may minimise or hide the window and
        // run other handlers, which must not find a button still held.
        m_pressedButton = TitleButton::None;
        const QPoint p = event->position().toPoint();
        // Released elsewhere: the player changed their mind.
        if (TitleButtonAt(m_buttons, p.x(), p.y()) == pressed)
            OnButtonClicked(pressed);
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

// A double click on the caption neither maximises nor restores.
void CColorTitleDlg::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

void CColorTitleDlg::leaveEvent(QEvent *event)
{
    TrackHover(QPoint(-1, -1));
    QDialog::leaveEvent(event);
}

void CColorTitleDlg::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        const bool wasMinimised = before & Qt::WindowMinimized;
        const bool minimised = windowState() & Qt::WindowMinimized;
        // Also when the desktop (taskbar, keys) minimises or restores the window.
        if (!wasMinimised && minimised)
            SendSoundMessage(OnMinimise(m_sound));
        else if (wasMinimised && !minimised)
            SendSoundMessage(OnRestore(m_sound));
    }
    QDialog::changeEvent(event);
}

void CColorTitleDlg::moveEvent(QMoveEvent *event)
{
    // The origin taken from the last mouse event no longer holds after a move. WindowOrigin falls
    // back to mapToGlobal until the next mouse event supplies a new one.
    m_pointerOrigin.reset();
    QDialog::moveEvent(event);
}

void CColorTitleDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The layout depends on the width, and clicks and painting both use it, so it is renewed
    // before the repaint. The whole window is updated because the right and bottom frame lines
    // move too.
    m_buttons = LayoutTitleButtons(width());
    update();
}

void CColorTitleDlg::closeEvent(QCloseEvent *event)
{
    // The desktop's close request goes the way of the close button.
    event->ignore();
    // Queued, so the dialog ends from the event loop after this close event has been handled. With
    // `this` as the context, the call is dropped if the dialog is destroyed first.
    QMetaObject::invokeMethod(this, [this] { OnSysCommand(SysCommand::Close); }, Qt::QueuedConnection);
}
