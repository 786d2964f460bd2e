/*
 * Sets up a see-through child widget whose unhandled presses travel on to its parent. Accepting or
 * rejecting it asks the parent to close first and then finishes the dialog itself.
 */
#include "skin/StandardDialog.h"

#include <QMouseEvent>

CStandardDialog::CStandardDialog(QWidget *parent) : QDialog(parent)
{
    // A child of its host, not a window of its own.
    setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

CStandardDialog::~CStandardDialog() = default;

void CStandardDialog::OnInitDialog() {}

QPixmap CStandardDialog::KeyedPixmap(const QImage &image)
{
    QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(keyed.scanLine(y));
        // Only fully opaque key pixels are cleared: 0xFF00FF00 becomes 0, while a half-transparent
        // 0x8000FF00 keeps its colour, which the alpha test ensures.
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] | 0xFF000000) == kColorKey && qAlpha(line[x]) == 255)
                line[x] = 0;
    }
    return QPixmap::fromImage(keyed);
}

void CStandardDialog::accept()
{
    if (QWidget *parent = parentWidget())
        parent->close();
    QDialog::accept();
}

void CStandardDialog::reject()
{
    if (QWidget *parent = parentWidget())
        parent->close();
    QDialog::reject();
}

void CStandardDialog::mousePressEvent(QMouseEvent *event) { event->ignore(); }
