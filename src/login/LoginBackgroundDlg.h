#pragma once
#include "core/LaunchConfig.h"

#include <QDialog>

// The login background window. For now it only decides which overlay it would host
// and ends as soon as it runs.
class CLoginBackgroundDlg : public QDialog, public CGoToLoginFlag {
    Q_OBJECT
public:
    enum class Overlay { None, Login, Update };

    explicit CLoginBackgroundDlg(QWidget *parent = nullptr);
    void CreateOverlayDialog();
    Overlay OverlayKind() const { return m_overlay; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    Overlay m_overlay = Overlay::None;
};
