// Help > About LODAN: the program's icon, name and version.
#pragma once
#include "ui/afx/dialog.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent);
};
