#pragma once
#include "skin/StandardDialog.h"

#include <QDialog>
#include <QImage>
#include <QPoint>

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    virtual void RequestRender(void *element) = 0;
};

// A frameless window shown as a picture with its alpha channel. Fully transparent
// pixels let clicks through to whatever lies behind; a press on any other part not
// covered by a control drags the window. It hosts one overlay dialog over the picture.
class CTranslucentDialog : public QDialog, public IRenderListener {
    Q_OBJECT
public:
    CTranslucentDialog(const QString &imageResource, QWidget *parent = nullptr);
    ~CTranslucentDialog() override;

    void RequestRender(void *element) override;
    void RenderLayered();
    CStandardDialog *Overlay() const { return m_overlay; }
    const QImage &Picture() const { return m_image; }
    void setVisible(bool visible) override;

protected:
    // The overlay to host, or null for none; the window takes ownership.
    virtual CStandardDialog *CreateOverlayDialog() = 0;
    virtual void InitChildWindows() = 0;
    virtual void OnInitDialog();

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    bool m_drag = true;
    bool m_centre = true;

private:
    void Create();

    QImage m_image;
    CStandardDialog *m_overlay = nullptr;
    bool m_created = false;
    bool m_manualDrag = false;
    QPoint m_dragOffset;
};
