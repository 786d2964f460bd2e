/*
 * Shows the links as child labels and follows the pointer by polling. Create must come first,
 * since it fills the rectangles, pictures and labels that the hover timer then reads. Presses and
 * moves come in through public calls, as points in the dialog's coordinates, and are hit-tested by
 * LinkAreasAt.
 */
#include "skin/LinkBar.h"

#include "core/AppState.h"
#include "core/LaunchConfig.h"
#include "platform/Quit.h"
#include "skin/LinkAreas.h"
#include "skin/StandardDialog.h"

#include <QCursor>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

namespace {

// Image resources of the links, in link order: normal, hover.
constexpr int kImages[6][2] = {{142, 141}, {131, 130}, {138, 137}, {133, 132}, {140, 139}, {136, 135}};

QPixmap Bitmap(int id)
{
    return CStandardDialog::KeyedPixmap(QImage(QStringLiteral(":/artwork/bitmap%1.png").arg(id)));
}

}  // namespace

CLinkBar::CLinkBar(QWidget *dialog) : QObject(dialog), m_dialog(dialog)
{
    connect(&m_hoverTimer, &QTimer::timeout, this, &CLinkBar::OnHoverTimer);
}

void CLinkBar::Create()
{
    for (int i = 0; i < 6; ++i) {
        m_normal[i] = Bitmap(kImages[i][0]);
        m_hover[i] = Bitmap(kImages[i][1]);
        m_areas[i] = GetLayoutRect(i);
        auto *label = new QLabel(m_dialog);
        // Clicks on a link reach the dialog, which decides what they hit.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setPixmap(m_normal[i]);
        label->setGeometry(m_areas[i].ToQRect());
        label->show();
        m_links[i] = label;
    }
    m_hoverTimer.start(kHoverTimerMs);
}

// Reads the cursor position on a timer instead of waiting for move events, so a link goes back to
// its normal image even after the pointer has left the dialog.
void CLinkBar::OnHoverTimer()
{
    const QPoint p = m_dialog->mapFromGlobal(QCursor::pos());
    for (int i = 0; i < 6; ++i)
        if (m_links[i])
            m_links[i]->setPixmap(m_areas[i].Contains(p.x(), p.y()) ? m_hover[i] : m_normal[i]);
}

void CLinkBar::OnMouseMove(const QPoint &p)
{
    if (LinkAreasAt(p).isEmpty())
        m_dialog->unsetCursor();
    else
        m_dialog->setCursor(Qt::PointingHandCursor);
}

// Needs an index from 0 to 3, which OnMousePress ensures; a larger one would read past the four
// addresses.
void CLinkBar::OpenLink(int index)
{
    const LaunchConfig &config = AppState().Config();
    const QString *addresses[4] = {&config.offweb, &config.chaweb, &config.bbsweb, &config.cusweb};
    const QString &address = *addresses[index];
    if (IsOpenableWebAddress(address))
        QDesktopServices::openUrl(QUrl(address));
}

// Acts on every area hit, in table order: a press where areas 3 and 4 overlap opens link 3 and
// also minimises the host.
bool CLinkBar::OnMousePress(const QPoint &p)
{
    const QList<int> hits = LinkAreasAt(p);
    for (int index : hits) {
        if (index < 4) {
            OpenLink(index);
        } else if (index == 4) {
            // Queued, so the host is minimised from the event loop and not from inside this press
            // handler.
            if (QWidget *host = m_dialog->parentWidget())
                QMetaObject::invokeMethod(host, &QWidget::showMinimized, Qt::QueuedConnection);
        } else {
            QMessageBox box(QMessageBox::Question, GetUiText(31), GetUiText(44), QMessageBox::Ok | QMessageBox::Cancel,
                            m_dialog);
            if (box.exec() == QMessageBox::Ok)
                PostQuitMessage(0);
        }
    }
    return !hits.isEmpty();
}
