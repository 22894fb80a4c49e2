#include "ui/security_dlg.h"

#include <cstring>
#include <vector>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/afx/combo.h"
#include "ui/afx/ddx.h"
#include "ui/afx/msgbox.h"
#include "ui/resource.h"
#include "users/users.h"

namespace {

const DialogTemplate kSecurityDialog = {"Security Settings", 237, 138, "MS Sans Serif", 8};

constexpr int kPasswordLimit = 20;
constexpr int kHomeLimit = 260;

const char kNote[] =
    "User name \"ftp\" is a synonym for \"anonymous\". Leave the Password and Verify fields "
    "blank to not change the password.  \"Restrict to Home\" restricts the user to his home "
    "directory or below.";

const char kNameRefused[] =
    "This user name cannot be stored: it needs 1 to 29 characters, no '=' or control "
    "characters, no blank at either end, and no '[' or ';' first.";

QLineEdit* Edit(unsigned id, bool hidden) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::number(id));
    if (hidden) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton* Button(unsigned id, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setObjectName(QString::number(id));
    return button;
}

QCheckBox* Check(unsigned id, const char* text) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setObjectName(QString::number(id));
    return box;
}

QLabel* Text(const char* text, Qt::Alignment alignment) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignTop);
    return label;
}

// The home in the stored form (see NormalizeHome).
std::string Normalized(const std::string& home) {
    std::vector<char> buffer(home.begin(), home.end());
    buffer.resize(home.size() + 2, '\0');
    NormalizeHome(buffer.data(), buffer.size());
    return buffer.data();
}

} // namespace

CSecurityDlg::CSecurityDlg(QWidget* parent) : CDialog(kSecurityDialog, parent) {
    setObjectName(QString::number(IDD_SECURITY));
    // Tab order is the order of placing.
    m_userCombo = Place(new CComboBox, 59, 10, 106, 12);
    m_userCombo->setObjectName(QString::number(IDC_USERNAME));
    m_userCombo->setFixedHeight(qMax(m_userCombo->height(), m_userCombo->sizeHint().height()));
    int listHeight = MapDialogSize(BaseUnits(), 0, 110 - 12).height();
    m_userCombo->setMaxVisibleItems(qMax(1, listHeight / (m_userCombo->fontMetrics().height() + 2)));
    m_passwordEdit = Place(Edit(IDC_PASSWORD, true), 58, 70, 92, 12);
    m_verifyEdit = Place(Edit(IDC_VERIFY, true), 58, 90, 92, 12);
    m_homeEdit = Place(Edit(IDC_HOME, false), 58, 114, 92, 12);
    QPushButton* close = Place(Button(IDC_CLOSE, "Close"), 174, 6, 50, 14);
    close->setDefault(true);
    m_addAlter = Place(Button(IDC_ADDALTER, "Add/Alter"), 174, 26, 50, 14);
    QPushButton* remove = Place(Button(IDC_DELETE, "Delete"), 174, 45, 50, 14);
    m_secureBox = Place(Check(IDC_SECURE, "Enable Security"), 157, 70, 70, 10);
    m_anonymousBox = Place(Check(IDC_ALLOW_ANON, "Allow anonymous"), 157, 90, 70, 10);
    m_restrictBox = Place(Check(IDC_RESTRICT, "Restrict to home"), 157, 114, 70, 10);
    Place(Text("User name", Qt::AlignRight), 19, 10, 35, 8);
    Place(Text("Password", Qt::AlignRight), 18, 70, 35, 7);
    Place(Text("Verify", Qt::AlignRight), 18, 90, 35, 9);
    Place(Text("Home directory", Qt::AlignRight), 2, 114, 51, 11);
    QLabel* note = Place(Text(kNote, Qt::AlignLeft), 7, 31, 161, 34);
    note->setWordWrap(true);

    connect(m_passwordEdit, &QLineEdit::textChanged, this, &CSecurityDlg::OnChangePassword);
    connect(m_verifyEdit, &QLineEdit::textChanged, this, &CSecurityDlg::OnChangeVerify);
    connect(m_addAlter, &QPushButton::clicked, this, &CSecurityDlg::OnAddAlter);
    connect(remove, &QPushButton::clicked, this, &CSecurityDlg::OnDelete);
    connect(close, &QPushButton::clicked, this, &CSecurityDlg::OnCloseButton);
    OnKillFocus(m_homeEdit, [this] { OnKillFocusHome(); });
    connect(m_userCombo, &CComboBox::closeUp, this, &CSecurityDlg::OnCloseUpUser);
    connect(m_userCombo, &CComboBox::dropDown, this, &CSecurityDlg::OnDropDownUser);
    OnKillFocus(m_userCombo, [this] { OnKillFocusUser(); });
}

void CSecurityDlg::DoDataExchange(CDataExchange* dx) {
    m_home = Normalized(m_home);
    DDX_Text(dx, m_passwordEdit, m_password);
    DDV_MaxChars(dx, m_password, kPasswordLimit);
    DDX_Text(dx, m_verifyEdit, m_verify);
    DDV_MaxChars(dx, m_verify, kPasswordLimit);
    DDX_CBString(dx, m_userCombo, m_userName);
    DDX_Check(dx, m_anonymousBox, m_allowAnonymous);
    DDX_Text(dx, m_homeEdit, m_home);
    DDV_MaxChars(dx, m_home, kHomeLimit);
    DDX_Check(dx, m_restrictBox, m_restrict);
    DDX_Check(dx, m_secureBox, m_enableSecurity);
}

void CSecurityDlg::EnableAddAlter() { m_addAlter->setEnabled(m_password == m_verify); }

void CSecurityDlg::OnChangePassword() {
    m_password = m_passwordEdit->text().toStdString();
    EnableAddAlter();
}

void CSecurityDlg::OnChangeVerify() {
    m_verify = m_verifyEdit->text().toStdString();
    EnableAddAlter();
}

void CSecurityDlg::AddToList(const std::string& name) {
    QString text = QString::fromStdString(name);
    if (m_userCombo->FindStringExact(text) < 0) m_userCombo->AddString(text);
}

void CSecurityDlg::OnDropDownUser() {
    static char names[kUserListSize];
    ListUserNames(names, sizeof names);
    for (const char* name = names; *name; name += strlen(name) + 1) AddToList(name);
}

void CSecurityDlg::LoadUserFields() {
    if (!m_userName.empty()) {
        AddToList(m_userName);
        char home[kPathSize];
        ReadHome(m_userName.c_str(), home, sizeof home);
        m_home = home;
        m_restrict = ReadRestricted(m_userName.c_str());
    } else {
        m_home.clear();
        m_restrict = 0;
    }
    m_password.clear();
    m_verify.clear();
    UpdateData(false);
}

void CSecurityDlg::OnCloseUpUser() {
    int selected = m_userCombo->GetCurSel();
    if (selected >= 0) m_userName = m_userCombo->GetLBText(selected).toStdString();
    LoadUserFields();
}

void CSecurityDlg::OnKillFocusUser() {
    UpdateData(true);
    if (m_userName == "ftp") m_userName = "anonymous";
    LoadUserFields();
}

void CSecurityDlg::OnKillFocusHome() {
    UpdateData(true);
    UpdateData(false);
}

// A take refused by a length limit leaves some values as they were before;
// Add/Alter and Delete then write nothing, since the operator has just been
// told the input was refused (they would store a cut password, or delete
// the user of an earlier take).
void CSecurityDlg::OnAddAlter() {
    if (!UpdateData(true)) return;
    const char* name = m_userName.c_str();
    const char* password = m_password == m_verify ? PasswordToStore(name, m_password.c_str()) : nullptr;
    bool storable = IsStorableUserName(name);
    // Draws the salt on every click; writes nothing for a name the profile cannot hold.
    StoreUser(name, password, Normalized(m_home).c_str(), m_restrict);
    if (storable)
        AddToList(m_userName);
    else
        AfxMessageBox(QString::fromUtf8(kNameRefused), MB_ICONEXCLAMATION);
    UpdateData(false);
}

void CSecurityDlg::OnDelete() {
    if (!UpdateData(true)) return;
    int index = m_userCombo->FindStringExact(QString::fromStdString(m_userName));
    if (index >= 0) m_userCombo->DeleteString(index);
    DeleteUser(m_userName.c_str());
    m_userName.clear();
    UpdateData(false);
}

void CSecurityDlg::OnCloseButton() {
    UpdateData(true);
    EndDialog(IDC_CLOSE);
}
