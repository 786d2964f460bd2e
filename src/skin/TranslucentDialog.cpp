/*
 * Shows a frameless window shaped and sized by an image, with an optional overlay of controls on
 * top. The first show runs Create, which places and masks the window, prepares the overlay and
 * then calls OnInitDialog; later shows skip all that. Dragging is left to the window system if it
 * accepts, and is otherwise done by the mouse handlers.
 */
#include "skin/TranslucentDialog.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

CTranslucentDialog::CTranslucentDialog(const QString &imageResource, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), m_image(imageResource)
{
    m_image = m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(m_image.size());
}

CTranslucentDialog::~CTranslucentDialog() = default;

void CTranslucentDialog::setVisible(bool visible)
{
    if (visible && !m_created)
        Create();
    QDialog::setVisible(visible);
}

void CTranslucentDialog::Create()
{
    // Set before any other work, so a nested show during creation cannot start it again.
    m_created = true;
    // An 800 x 600 image in a 1920 x 1040 work area at the origin goes to (560, 220). Without a
    // screen the image is centred on (0, 0).
    if (m_centre) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 0, 0);
        move(work.left() + (work.width() - m_image.width()) / 2, work.top() + (work.height() - m_image.height()) / 2);
    }
    // Clicks on fully transparent pixels fall through to the windows behind; every other
    // pixel, however faint, belongs to the window.
    if (!m_image.isNull())
        setMask(QBitmap::fromImage(
            m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied).createMaskFromColor(0x00000000, Qt::MaskInColor)));

    m_overlay = CreateOverlayDialog();
    if (m_overlay) {
        // Setting the parent hides a widget, hence the show() below. The geometry is set before
        // OnInitDialog so that the overlay's controls are set up at its final size.
        m_overlay->setParent(this, Qt::Widget);
        m_overlay->setGeometry(rect());
        m_overlay->OnInitDialog();
        m_overlay->show();
    }
    OnInitDialog();
}

void CTranslucentDialog::OnInitDialog()
{
    InitChildWindows();
    RenderLayered();
}

void CTranslucentDialog::RequestRender(void *) { RenderLayered(); }

void CTranslucentDialog::RenderLayered() { update(); }

void CTranslucentDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Source mode replaces the destination pixels, alpha included, instead of blending the image
    // over what is already there.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_image);
}

void CTranslucentDialog::mousePressEvent(QMouseEvent *event)
{
    if (m_drag && event->button() == Qt::LeftButton) {
        // The window manager moves the window where it can; elsewhere we follow the mouse.
        QWindow *window = windowHandle();
        m_manualDrag = !(window && window->startSystemMove());
        // Keeps the distance from the window's corner to the pointer: pressed at (500, 300) with
        // the corner at (400, 250), it is (100, 50), and each manual move subtracts it so the
        // window does not jump.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CTranslucentDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_manualDrag && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void CTranslucentDialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_manualDrag = false;
    QDialog::mouseReleaseEvent(event);
}

void CTranslucentDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // A resize can arrive before Create has made the overlay, or when there is none.
    if (m_overlay)
        m_overlay->setGeometry(rect());
}
