/*
 * Binds the server view's menu items to handlers that flip switches or run dialogs. Register walks
 * a static table of ids and method pointers and gives the router closures for each row, so a menu
 * choice comes back to this object through the router. The logging handlers work on fields of the
 * view, while Security, Greeting and Greedy change variables that live outside both classes.
 * Register must run before a command can arrive, and the object must stay alive for as long as the
 * router may call it.
 */
#include "ui/view_commands.h"

#include "server/lodan_app.h"
#include "server/lodan_view.h"
#include "ui/afx/cmdui.h"
#include "ui/afx/dialog.h"
#include "ui/afx/filedialog.h"
#include "ui/greeting_dlg.h"
#include "ui/greeting_text.h"
#include "ui/lodan_doc.h"
#include "ui/resource.h"
#include "ui/security_dlg.h"
#include "ui/sessions_view.h"
#include "users/users.h"

namespace {

struct MenuHandler {
    unsigned id;
    void (CLodanViewMenu::*onCommand)();
    // May be null, as for ID_LOGFILE and ID_GREETING; Register then builds no update closure for
    // the row.
    void (CLodanViewMenu::*onUpdate)(CCmdUI*);
};

const MenuHandler kMessageMap[] = {
    {ID_LOGGING_ON, &CLodanViewMenu::OnLoggingOn, &CLodanViewMenu::OnUpdateLoggingOn},
    {ID_LOG_GETS, &CLodanViewMenu::OnLogGets, &CLodanViewMenu::OnUpdateLogGets},
    {ID_LOG_PUTS, &CLodanViewMenu::OnLogPuts, &CLodanViewMenu::OnUpdateLogPuts},
    {ID_LOG_LOGINS, &CLodanViewMenu::OnLogLogins, &CLodanViewMenu::OnUpdateLogLogins},
    {ID_LOG_ANONYMOUS, &CLodanViewMenu::OnLogAnonymous, &CLodanViewMenu::OnUpdateLogAnonymous},
    {ID_LOG_COMMANDS, &CLodanViewMenu::OnLogCommands, &CLodanViewMenu::OnUpdateLogCommands},
    {ID_LOGFILE, &CLodanViewMenu::OnLogfile, nullptr},
    {ID_SECURITY, &CLodanViewMenu::OnSecurity, &CLodanViewMenu::OnUpdateSecurity},
    {ID_GREETING, &CLodanViewMenu::OnGreeting, nullptr},
    {ID_GREEDY, &CLodanViewMenu::OnGreedy, &CLodanViewMenu::OnUpdateGreedy},
};

const char kLogFilter[] = "FTP Log files (*.ftp)|*.ftp|Text files (*.txt)|*.txt|All Files (*.*)|*.*||";

} // namespace

void CLodanViewMenu::Register(CommandRouter* router) {
    for (const MenuHandler& h : kMessageMap) {
        // The closures hold copies of the two member pointers and this, and nothing of the loop
        // variable.
        auto onCommand = h.onCommand;
        auto onUpdate = h.onUpdate;
        CommandRouter::UpdateHandler update;
        if (onUpdate) update = [this, onUpdate](CCmdUI* cmdUI) { (this->*onUpdate)(cmdUI); };
        router->On(h.id, [this, onCommand] { (this->*onCommand)(); }, update);
    }
    // View > Sessions works on the frame's client area.
    router->On(ID_VIEW_SESSIONS, [this] { ToggleSessionsView(frame); },
               [this](CCmdUI* cmdUI) { cmdUI->SetCheck(SessionsViewShown(frame)); });
}

// A switch: logical negation, written back at once as decimal text.
void CLodanViewMenu::Toggle(Switch& value, const char* section, const char* key) {
    // Any nonzero value counts as on: a stored 2 becomes 0 here and 1 at the next choice.
    value = value ? 0 : 1;
    app->WriteProfileInt(section, key, value);
}

void CLodanViewMenu::OnLoggingOn() { Toggle(view->logging, "logging", "logging"); }
void CLodanViewMenu::OnLogGets() { Toggle(view->gets, "logging", "gets"); }
void CLodanViewMenu::OnLogPuts() { Toggle(view->puts, "logging", "puts"); }
void CLodanViewMenu::OnLogLogins() { Toggle(view->logins, "logging", "logins"); }
void CLodanViewMenu::OnLogAnonymous() { Toggle(view->anonymous, "logging", "anonymous"); }
void CLodanViewMenu::OnLogCommands() { Toggle(view->commands, "logging", "commands"); }
void CLodanViewMenu::OnUpdateLoggingOn(CCmdUI* cmdUI) { cmdUI->SetCheck(view->logging); }
void CLodanViewMenu::OnUpdateLogGets(CCmdUI* cmdUI) { cmdUI->SetCheck(view->gets); }
void CLodanViewMenu::OnUpdateLogPuts(CCmdUI* cmdUI) { cmdUI->SetCheck(view->puts); }
void CLodanViewMenu::OnUpdateLogLogins(CCmdUI* cmdUI) { cmdUI->SetCheck(view->logins); }
void CLodanViewMenu::OnUpdateLogAnonymous(CCmdUI* cmdUI) { cmdUI->SetCheck(view->anonymous); }
void CLodanViewMenu::OnUpdateLogCommands(CCmdUI* cmdUI) { cmdUI->SetCheck(view->commands); }

void CLodanViewMenu::OnLogfile() {
    // OFN_PATHMUSTEXIST asks for an existing folder, but OFN_FILEMUSTEXIST is left out, so the
    // name of a new log can be typed.
    CFileDialog dialog(true, "*", "*.FTP", OFN_HIDEREADONLY | OFN_PATHMUSTEXIST, kLogFilter, frame);
    if (dialog.DoModal() != IDOK) return;
    // The string keeps the bytes alive for both c_str() uses below.
    std::string path = dialog.GetPathName().toStdString();
    // Closes the current log, then opens the chosen file (created or appended to).
    view->OpenLogFile(path.c_str());
    // The caption gets the bare file name, the profile the full path.
    doc->SetTitle(dialog.GetFileName());
    app->WriteProfileString("logging", "logfile", path.c_str());
}

void CLodanViewMenu::OnSecurity() {
    CSecurityDlg dialog(frame);
    // The dialog starts from the values in force, so closing it untouched stores the same values
    // again.
    dialog.enableSecurity = securityEnabled;
    dialog.allowAnonymous = anonymousAllowed;
    dialog.DoModal();
    // However the dialog ended: the values as last taken.
    securityEnabled = int16_t(dialog.enableSecurity);
    app->WriteProfileInt("secure", "secure", securityEnabled);
    anonymousAllowed = int16_t(dialog.allowAnonymous);
    app->WriteProfileInt("secure", "allow_anon", anonymousAllowed);
}

void CLodanViewMenu::OnUpdateSecurity(CCmdUI* cmdUI) { cmdUI->Enable(true); }

void CLodanViewMenu::OnGreeting() {
    CGreetingDlg dialog(frame);
    dialog.text = JoinGreeting(greetingLines, greetingCount);
    // Cancel returns before the split, so the lines in use stay as they were.
    if (dialog.DoModal() != IDOK) return;
    greetingCount = int16_t(SplitGreeting(dialog.text, &greetingLines).count);
    // Must follow the split: only then do the lines and their count belong to the same text.
    PublishGreeting();
}

void CLodanViewMenu::OnGreedy() { Toggle(greedy, "general", "greedy"); }

void CLodanViewMenu::OnUpdateGreedy(CCmdUI* cmdUI) { cmdUI->SetCheck(greedy); }
