#pragma once
// The link bar over the login picture: four site links (official site, recharge, forum,
// customer service), minimise and close, each an image that brightens under the pointer.
// The login dialog and the update window share it.
#include "core/Tables.h"

#include <QObject>
#include <QPixmap>
#include <QTimer>

#include <array>

class QLabel;
class QWidget;

class CLinkBar : public QObject {
    Q_OBJECT
public:
    // `dialog` is the overlay that shows the bar; its parent is the window to minimise.
    explicit CLinkBar(QWidget *dialog);

    // Places the six images on their layout rectangles and starts the hover timer.
    void Create();
    // The pointer moved over the dialog: the hand cursor over a link.
    void OnMouseMove(const QPoint &p);
    // A left press at `p`; true when it hit a link, which then did its work.
    bool OnMousePress(const QPoint &p);

    static constexpr int kHoverTimerMs = 200;

private:
    void OnHoverTimer();
    void OpenLink(int index);

    QWidget *m_dialog;
    std::array<QLabel *, 6> m_links{};
    std::array<QPixmap, 6> m_hover;
    std::array<QPixmap, 6> m_normal;
    std::array<LayoutRect, 6> m_areas{};
    QTimer m_hoverTimer;
};
