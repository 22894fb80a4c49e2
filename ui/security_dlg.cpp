/*
 * Edits one user at a time: UpdateData carries values between the widgets and the public members,
 * and the handlers work on the members and then push them back. Choosing a user or leaving the
 * name field loads that user's home and restriction and blanks both password fields. Add/Alter and
 * Delete act on the user database at once, while the two security switches are only collected in
 * members. homeTyped records whether the home on display was typed or loaded, which decides what
 * Add/Alter passes on.
 */
#include "ui/security_dlg.h"

#include <cerrno>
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
const char kHomeNeeded[] = "A new user needs a home directory: type it in the Home directory field.";
const char kHomeUnusable[] = "The home directory %1 cannot be used: %2.";
const char kRootHomeRefused[] =
    "The home / is refused for anonymous and for users restricted to their home.";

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
    // Two zero bytes follow the text: one ends it, the other leaves NormalizeHome room for one
    // more character. An empty home still gives a valid buffer of 2 bytes.
    buffer.resize(home.size() + 2, '\0');
    NormalizeHome(buffer.data(), buffer.size());
    return buffer.data();
}

} // namespace

CSecurityDlg::CSecurityDlg(QWidget* parent) : CDialog(kSecurityDialog, parent) {
    setObjectName(QString::number(IDD_SECURITY));
    // Tab order is the order of placing.
    userCombo = Place(new CComboBox, 59, 10, 106, 12);
    userCombo->setObjectName(QString::number(IDC_USERNAME));
    // The 12 dialog units can be less than the current style needs, so the size hint sets the
    // lower bound.
    userCombo->setFixedHeight(qMax(userCombo->height(), userCombo->sizeHint().height()));
    // 98 dialog units remain for the open list. If they map to 160 pixels and the font is 13 high,
    // 160 / 15 gives 10 visible rows; qMax keeps at least one.
    int listHeight = MapDialogSize(BaseUnits(), 0, 110 - 12).height();
    userCombo->setMaxVisibleItems(qMax(1, listHeight / (userCombo->fontMetrics().height() + 2)));
    passwordEdit = Place(Edit(IDC_PASSWORD, true), 58, 70, 92, 12);
    verifyEdit = Place(Edit(IDC_VERIFY, true), 58, 90, 92, 12);
    homeEdit = Place(Edit(IDC_HOME, false), 58, 114, 92, 12);
    QPushButton* close = Place(Button(IDC_CLOSE, "Close"), 174, 6, 50, 14);
    // Enter therefore closes the dialog; it does not store the user.
    close->setDefault(true);
    addAlter = Place(Button(IDC_ADDALTER, "Add/Alter"), 174, 26, 50, 14);
    QPushButton* remove = Place(Button(IDC_DELETE, "Delete"), 174, 45, 50, 14);
    secureBox = Place(Check(IDC_SECURE, "Enable Security"), 157, 70, 70, 10);
    anonymousBox = Place(Check(IDC_ALLOW_ANON, "Allow anonymous"), 157, 90, 70, 10);
    restrictBox = Place(Check(IDC_RESTRICT, "Restrict to home"), 157, 114, 70, 10);
    Place(Text("User name", Qt::AlignRight), 19, 10, 35, 8);
    Place(Text("Password", Qt::AlignRight), 18, 70, 35, 7);
    Place(Text("Verify", Qt::AlignRight), 18, 90, 35, 9);
    Place(Text("Home directory", Qt::AlignRight), 2, 114, 51, 11);
    QLabel* note = Place(Text(kNote, Qt::AlignLeft), 7, 31, 161, 34);
    note->setWordWrap(true);

    // textChanged also fires when code replaces the text, so clearing the fields keeps the members
    // and the Add/Alter button in step.
    connect(passwordEdit, &QLineEdit::textChanged, this, &CSecurityDlg::OnChangePassword);
    connect(verifyEdit, &QLineEdit::textChanged, this, &CSecurityDlg::OnChangeVerify);
    connect(addAlter, &QPushButton::clicked, this, &CSecurityDlg::OnAddAlter);
    connect(remove, &QPushButton::clicked, this, &CSecurityDlg::OnDelete);
    connect(close, &QPushButton::clicked, this, &CSecurityDlg::OnCloseButton);
    OnKillFocus(homeEdit, [this] { OnKillFocusHome(); });
    // textEdited fires for the operator's edits only, so a home filled in by LoadUserFields does
    // not count as typed.
    connect(homeEdit, &QLineEdit::textEdited, this, [this] { homeTyped = true; });
    connect(userCombo, &CComboBox::closeUp, this, &CSecurityDlg::OnCloseUpUser);
    connect(userCombo, &CComboBox::dropDown, this, &CSecurityDlg::OnDropDownUser);
    OnKillFocus(userCombo, [this] { OnKillFocusUser(); });
}

void CSecurityDlg::DoDataExchange(CDataExchange* dx) {
    // Runs in both directions, but on a take the field's text then replaces the result. A typed
    // home is thus normalized by the next exchange, not by the one that takes it.
    home = Normalized(home);
    DDX_Text(dx, passwordEdit, password);
    DDV_MaxChars(dx, password, kPasswordLimit);
    DDX_Text(dx, verifyEdit, verify);
    DDV_MaxChars(dx, verify, kPasswordLimit);
    // The name is taken after both password limits, so a refused password can leave the earlier
    // user name in the member.
    DDX_CBString(dx, userCombo, userName);
    DDX_Check(dx, anonymousBox, allowAnonymous);
    DDX_Text(dx, homeEdit, home);
    DDV_MaxChars(dx, home, kHomeLimit);
    DDX_Check(dx, restrictBox, restricted);
    DDX_Check(dx, secureBox, enableSecurity);
}

// Two empty fields also match, which lets the operator alter a user without typing a password.
void CSecurityDlg::EnableAddAlter() { addAlter->setEnabled(password == verify); }

void CSecurityDlg::OnChangePassword() {
    password = passwordEdit->text().toStdString();
    EnableAddAlter();
}

void CSecurityDlg::OnChangeVerify() {
    verify = verifyEdit->text().toStdString();
    EnableAddAlter();
}

void CSecurityDlg::AddToList(const std::string& name) {
    QString text = QString::fromStdString(name);
    // The exact search keeps a name from being listed twice, since the same name comes here from
    // the database, from typing and from Add/Alter.
    if (userCombo->FindStringExact(text) < 0) userCombo->AddString(text);
}

void CSecurityDlg::OnDropDownUser() {
    static char names[kUserListSize];
    ListUserNames(names, sizeof names);
    // The names lie one after another, each ended by a zero, and an empty name ends the list:
    // "ann\0bob\0\0" yields ann and bob. Names are only added here, so entries already in the list
    // stay.
    for (const char* name = names; *name; name += strlen(name) + 1) AddToList(name);
}

void CSecurityDlg::LoadUserFields() {
    if (!userName.empty()) {
        // A name typed by hand joins the list as soon as its fields are loaded, even if no such
        // user has been stored.
        AddToList(userName);
        char stored[kPathSize];
        ReadHome(userName.c_str(), stored, sizeof stored);
        home = stored;
        restricted = ReadRestricted(userName.c_str());
    } else {
        home.clear();
        restricted = 0;
    }
    homeTyped = false;
    password.clear();
    verify.clear();
    UpdateData(false);
}

void CSecurityDlg::OnCloseUpUser() {
    int selected = userCombo->GetCurSel();
    // Without a selection the index is negative and userName stays as it was; its fields are
    // reloaded all the same.
    if (selected >= 0) userName = userCombo->GetLBText(selected).toStdString();
    LoadUserFields();
}

// Runs each time the name field loses focus, even with the name unchanged, so passwords typed
// earlier are blanked: the name has to be entered first.
void CSecurityDlg::OnKillFocusUser() {
    UpdateData(true);
    // The synonym is replaced before loading, so the entries read and the name shown are those of
    // anonymous.
    if (userName == "ftp") userName = "anonymous";
    LoadUserFields();
}

// The first call takes the typed home, the second normalizes it and writes it back to the field.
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
    // This pointer and user.home point into the members, so userName and home must not change
    // before StoreCheckedUser returns.
    const char* name = userName.c_str();
    UserEntries user;
    user.name = name;
    user.password = password == verify ? PasswordToStore(name, password.c_str()) : nullptr;
    // An untouched home field keeps the stored home, as lodan-passwd without --home.
    user.home = homeTyped ? home.c_str() : nullptr;
    user.restrict = restricted;
    char stored[kPathSize];
    // Draws the salt on every click; a refusal of the name or the home writes nothing.
    UserStore result = StoreCheckedUser(user, stored, sizeof stored);
    // Saved at once, because the list and message calls below may overwrite errno before strerror
    // uses it.
    int cause = errno;
    // A user refused because of the home is still listed, so the operator can correct the home and
    // click again.
    if (result != UserStore::nameRefused) AddToList(userName);
    if (result == UserStore::stored) {
        home = stored;
        homeTyped = false;
    }
    ShowRefusal(result, cause);
    UpdateData(false);
}

// A box that says why the user was not stored; none for a failed write,
// which goes unreported as every profile write of the dialog.
void CSecurityDlg::ShowRefusal(UserStore why, int cause) {
    QString text;
    if (why == UserStore::nameRefused) text = QString::fromUtf8(kNameRefused);
    if (why == UserStore::homeNeeded) text = QString::fromUtf8(kHomeNeeded);
    if (why == UserStore::rootHome) text = QString::fromUtf8(kRootHomeRefused);
    // Both texts go into one arg call, so a "%2" within the home path is not taken for the second
    // placeholder.
    if (why == UserStore::homeUnusable)
        text = QString::fromUtf8(kHomeUnusable)
                   .arg(QString::fromStdString(Normalized(home)), QString::fromUtf8(strerror(cause)));
    if (!text.isEmpty()) AfxMessageBox(text, MB_ICONEXCLAMATION);
}

void CSecurityDlg::OnDelete() {
    if (!UpdateData(true)) return;
    int index = userCombo->FindStringExact(QString::fromStdString(userName));
    // A typed name may be missing from the list; DeleteUser is called for it either way.
    if (index >= 0) userCombo->DeleteString(index);
    DeleteUser(userName.c_str());
    userName.clear();
    UpdateData(false);
}

void CSecurityDlg::OnCloseButton() {
    // This last take gives the caller the final state of the switches before the dialog ends.
    UpdateData(true);
    EndDialog(IDC_CLOSE);
}
