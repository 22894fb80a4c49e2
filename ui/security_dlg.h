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

class CSecurityDlg : public CDialog {
public:
    explicit CSecurityDlg(QWidget* parent);

    std::string m_password;
    std::string m_verify;
    std::string m_userName;
    int m_allowAnonymous = 0;
    std::string m_home;
    int m_restrict = 0;
    int m_enableSecurity = 0;

    QPushButton* m_addAlter = nullptr;
    QCheckBox* m_restrictBox = nullptr;
    QLineEdit* m_homeEdit = nullptr;
    CComboBox* m_userCombo = nullptr;
    QLineEdit* m_verifyEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QCheckBox* m_secureBox = nullptr;
    QCheckBox* m_anonymousBox = nullptr;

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
    void AddToList(const std::string& name);
    void EnableAddAlter();
};
