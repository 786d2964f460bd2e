#pragma once
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QRgb>

// The keys that would end a dialog by themselves: none of the launcher's windows lets them.
inline bool IsEnterOrEscape(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// The overlay that lies over a translucent picture: a transparent child of the same
// origin and size that paints nothing of its own, so only its controls show. Pixels its
// images paint in the colour key are transparent too. OK and Cancel close the parent.
class CStandardDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr QRgb kColorKey = 0xFF00FF00;  // RGB(0, 255, 0)

    explicit CStandardDialog(QWidget *parent);
    ~CStandardDialog() override;

    // Runs once, right after the host has placed the overlay.
    virtual void OnInitDialog();

    // An image with every colour-key pixel made transparent.
    static QPixmap KeyedPixmap(const QImage &image);

public slots:
    void accept() override;
    void reject() override;

protected:
    // Clicks on the overlay's empty parts belong to the picture below.
    void mousePressEvent(QMouseEvent *event) override;
};
