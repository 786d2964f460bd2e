#pragma once
#include "skin/StandardDialog.h"

// The update window over the login picture. For now it shows nothing of its own; the
// picture and its close request still work.
class CUpdateDlg : public CStandardDialog {
    Q_OBJECT
public:
    explicit CUpdateDlg(QWidget *parent);
};
