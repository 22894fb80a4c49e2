// File > Security: users and the two security switches.  Add/Alter and
// Delete write the user's profile entries at once (through the user
// database, as lodan-passwd does); the switches are written by the caller
// once the dialog has closed, with the values as last taken.
#pragma once
#include <string>

#include "ui/afx/dialog.h"

class CComboBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
enum class UserStore;

class CSecurityDlg : public CDialog {
public:
    explicit CSecurityDlg(QWidget* parent);

    std::string password;
    std::string verify;
    std::string userName;
    int allowAnonymous = 0;
    std::string home;
    int restricted = 0;
    int enableSecurity = 0;

    QPushButton* addAlter = nullptr;
    QCheckBox* restrictBox = nullptr;
    QLineEdit* homeEdit = nullptr;
    CComboBox* userCombo = nullptr;
    QLineEdit* verifyEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* secureBox = nullptr;
    QCheckBox* anonymousBox = nullptr;

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    void OnChangePassword();
    void OnChangeVerify();
    void OnDropDownUser();
    void OnCloseUpUser();
    void OnKillFocusUser();
    void OnKillFocusHome();
    void OnAddAlter();
    void OnDelete();
    void OnCloseButton();

    void LoadUserFields();
    void ShowRefusal(UserStore why, int cause);
    void AddToList(const std::string& name);
    void EnableAddAlter();

    // The operator has edited the home field since the user's entries were
    // loaded or stored; an untouched field keeps the stored home exactly.
    bool homeTyped = false;
};
