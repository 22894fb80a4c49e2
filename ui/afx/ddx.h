// Dialog data exchange: one routine per kind of control, called in the
// dialog's order from DoDataExchange.  A take copies the control into the
// value; a show copies the value into the control.  A failed check tells the
// operator, puts the focus on the field and ends the exchange: the values
// after it keep what they held.
#pragma once
#include <string>

class CDialog;
class CComboBox;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : saveAndValidate(saveAndValidate), dialog(dialog) {}

    const bool saveAndValidate;

    // The control the next failure points at; false once the exchange failed.
    bool PrepareCtrl(QWidget* control);
    bool PrepareEditCtrl(QWidget* control);
    void Fail();
    bool Failed() const { return failed; }

private:
    CDialog* dialog;
    QWidget* lastControl = nullptr;
    bool lastIsEdit = false;
    bool failed = false;
};

void DDX_Text(CDataExchange* dx, QLineEdit* edit, std::string& value);
// A multi-line edit: lines end in CR LF in the value, as the window system
// gives them.
void DDX_Text(CDataExchange* dx, QPlainTextEdit* edit, std::string& value);
// After a take: more than maxChars characters is refused with "Please enter
// no more than %1 characters.".
void DDV_MaxChars(CDataExchange* dx, const std::string& value, int maxChars);
// Checked 1, clear 0; a show sets a value outside 0..2 to 0 first (2 shows
// checked).
void DDX_Check(CDataExchange* dx, QCheckBox* box, int& value);
// Take: the edit field's text.  Show: selects the first list entry that
// begins with the value (case ignored), or puts the value into the edit field
// when none does (or the value is empty).
void DDX_CBString(CDataExchange* dx, CComboBox* combo, std::string& value);

// Characters of a UTF-8 text (code points).
int CharacterCount(const std::string& text);
