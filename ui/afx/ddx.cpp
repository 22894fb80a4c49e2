/*
 * Moves values between a dialog's controls and its variables, in the direction saveAndValidate
 * picks. Each DDX routine first registers its control through PrepareCtrl or PrepareEditCtrl and
 * does nothing if that returns false. Fail acts on the control registered last, so a DDV check has
 * to come straight after the DDX call of its own field.
 */
#include "ui/afx/ddx.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "ui/afx/combo.h"
#include "ui/afx/dialog.h"
#include "ui/afx/msgbox.h"

bool CDataExchange::PrepareCtrl(QWidget* control) {
    lastControl = control;
    lastIsEdit = false;
    return !failed;
}

bool CDataExchange::PrepareEditCtrl(QWidget* control) {
    lastControl = control;
    lastIsEdit = true;
    return !failed;
}

void CDataExchange::Fail() {
    failed = true;
    if (!lastControl) return;
    lastControl->setFocus(Qt::OtherFocusReason);
    // Selecting the refused text lets the next keystroke replace it; other controls just get the
    // focus.
    if (!lastIsEdit) return;
    if (auto* edit = qobject_cast<QLineEdit*>(lastControl)) edit->selectAll();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(lastControl)) edit->selectAll();
}

int CharacterCount(const std::string& text) {
    int count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, of which only
    // C3 counts, giving 1.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

void DDX_Text(CDataExchange* dx, QLineEdit* edit, std::string& value) {
    if (!dx->PrepareEditCtrl(edit)) return;
    if (dx->saveAndValidate)
        value = edit->text().toStdString();
    else
        edit->setText(QString::fromStdString(value));
}

void DDX_Text(CDataExchange* dx, QPlainTextEdit* edit, std::string& value) {
    if (!dx->PrepareEditCtrl(edit)) return;
    if (dx->saveAndValidate) {
        value = edit->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")).toStdString();
    } else {
        QString text = QString::fromStdString(value);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        edit->setPlainText(text);
    }
}

void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars) {
    // Exactly maxChars passes. The Failed test keeps a field after the first failure from raising
    // a second message.
    if (dx->Failed() || !dx->saveAndValidate || CharacterCount(value) <= maxChars) return;
    AfxMessageBox(QStringLiteral("Please enter no more than %1 characters.").arg(maxChars),
                  MB_ICONEXCLAMATION);
    dx->Fail();
}

void DDX_Check(CDataExchange* dx, QCheckBox* box, int& value) {
    if (!dx->PrepareCtrl(box)) return;
    if (dx->saveAndValidate) {
        value = box->isChecked() ? 1 : 0;
        return;
    }
    // The correction is written back into the caller's variable, not just shown: 5 becomes 0 there
    // too.
    if (value < 0 || value > 2) value = 0;
    box->setChecked(value != 0);
}

void DDX_CBString(CDataExchange* dx, CComboBox* combo, std::string& value) {
    if (!dx->PrepareCtrl(combo)) return;
    if (dx->saveAndValidate) {
        value = combo->GetWindowText().toStdString();
        return;
    }
    QString text = QString::fromStdString(value);
    if (text.isEmpty() || combo->SelectString(text) < 0) combo->SetWindowText(text);
}
