#include "game/GameDlg.h"

#include <QTimer>

CVEDadozoDlg::CVEDadozoDlg(const QString &gameAddress, QWidget *parent)
    : QDialog(parent), m_gameAddress(gameAddress)
{
}

void CVEDadozoDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, &QDialog::reject);
}
