// File > Greeting: the editor of the lines sent before the 220 reply.  A
// note under the text tells the operator, while typing, when lines would be
// dropped or cut.
#pragma once
#include <string>

#include "ui/afx/dialog.h"

class QLabel;
class QPlainTextEdit;

class CGreetingDlg : public CDialog {
public:
    explicit CGreetingDlg(QWidget* parent);

    QPlainTextEdit* edit = nullptr;
    std::string text;

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    QLabel* note = nullptr;
    void UpdateNote();
};
