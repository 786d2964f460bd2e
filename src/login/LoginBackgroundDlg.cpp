#include "login/LoginBackgroundDlg.h"

#include "core/Tables.h"

#include <QTimer>

CLoginBackgroundDlg::CLoginBackgroundDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(GetAgentCode() + GetUiText(33));
}

void CLoginBackgroundDlg::CreateOverlayDialog()
{
    m_overlay = GoToLogin() ? Overlay::Login : Overlay::Update;
}

void CLoginBackgroundDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, &QDialog::reject);
}
