#include "update/UpdateDlg.h"

CUpdateDlg::CUpdateDlg(QWidget *parent) : CStandardDialog(parent) {}
