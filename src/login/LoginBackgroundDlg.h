#pragma once
#include "core/LaunchConfig.h"
#include "skin/TranslucentDialog.h"

// The login window: the translucent picture with the login dialog over it, or the update
// window when an update is due. Its modal run is the whole login phase.
class CLoginBackgroundDlg : public CTranslucentDialog, public CGoToLoginFlag {
    Q_OBJECT
public:
    explicit CLoginBackgroundDlg(QWidget *parent = nullptr);
    ~CLoginBackgroundDlg() override;

protected:
    CStandardDialog *CreateOverlayDialog() override;
    void InitChildWindows() override;
    void OnInitDialog() override;
    // Enter and Esc never end the login phase.
    void keyPressEvent(QKeyEvent *event) override;
};
