/*
 * Chooses the dialog that lies over the login picture, sets the window's icon and title, and
 * accepts Enter and Escape itself so that the base class does not get them.
 */
#include "login/LoginBackgroundDlg.h"

#include "core/Tables.h"
#include "login/LoginDlg.h"
#include "update/UpdateDlg.h"

#include <QIcon>
#include <QKeyEvent>

CLoginBackgroundDlg::CLoginBackgroundDlg(QWidget *parent)
    : CTranslucentDialog(QStringLiteral(":/artwork/background129.png"), parent)
{
}

CLoginBackgroundDlg::~CLoginBackgroundDlg() = default;

CStandardDialog *CLoginBackgroundDlg::CreateOverlayDialog()
{
    // The login dialog relies on this window being its parent: its load game command closes
    // parentWidget().
    if (GoToLogin())
        return new CLoginDlg(this);
    return new CUpdateDlg(this);
}

void CLoginBackgroundDlg::InitChildWindows() {}

void CLoginBackgroundDlg::OnInitDialog()
{
    CTranslucentDialog::OnInitDialog();
    setWindowIcon(QIcon(QStringLiteral(":/artwork/icon128.png")));
    setWindowTitle(GetAgentCode() + GetUiText(33));
}

void CLoginBackgroundDlg::keyPressEvent(QKeyEvent *event)
{
    if (IsEnterOrEscape(event->key()))
        event->accept();
    else
        CTranslucentDialog::keyPressEvent(event);
}
