// Shared pieces of the window tests: the in-process server with its window
// on a temporary profile, a raw FTP client that keeps the window's loops
// running while it waits, and helpers that act as the operator does.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

class CLodanApp;
class CMainFrame;
class LodanWindow;
class QAction;
class QMessageBox;


using Profile = std::map<std::string, std::map<std::string, std::string>>;

// A free loopback port for a server started by a test (0 when none is found).
int FreePort();

// Runs the event loops until done() or about 10 seconds have passed.
bool WaitFor(const std::function<bool()>& done);

// The server and its window on a fresh profile and working directory.
class ServerWindow {
public:
    // general/port (ephemeral) and general/address (127.0.0.1) are added.
    explicit ServerWindow(const Profile& profile = {});
    ~ServerWindow();
    bool Started() const { return started; }

    CLodanApp* app = nullptr;
    LodanWindow* window = nullptr;
    CMainFrame* frame = nullptr;
    int port = 0;
    QString root;   // working directory of the server
    QString dir;    // holds the profile and log files

    std::string ProfileString(const char* section, const char* key) const;
    // Runs the Qt loop until the program ends (File > Exit); its status.
    int RunUntilExit();

private:
    QTemporaryDir temp;
    bool started = false;
};

// A raw control connection; every wait keeps the window's loops running.
class FtpClient {
public:
    ~FtpClient();
    bool Connect(int port);
    bool Send(const std::string& line);        // CR LF added
    // The next complete reply, its lines joined by "\n" (without CR LF);
    // empty when none came in time.
    std::string Reply();
    std::string Command(const std::string& line) {
        return Send(line) ? Reply() : std::string();
    }
    // USER and PASS; true on 230.
    bool Login(const std::string& user, const std::string& password);
    // PORT to a listener of our own, RETR name, the data; false when any
    // step fails.  replies receives the 150 and final replies.
    bool Fetch(const std::string& name, std::string* data, std::string* replies = nullptr);
    void Close();

private:
    int fd = -1;
    std::string input;
    bool ReadSome(int timeoutMs);
};

// Opens a popup of the main window's menu with Alt and its mnemonic, then
// chooses the item by its mnemonic, as from the keyboard.
void ChooseMenuItem(CMainFrame* frame, char popupKey, char itemKey);
// Closes what a failed test left open (menus, dialogs) and makes the main
// window the active one again.
void EndOperatorActions(QWidget* frame);
// Makes window the active one (a closed popup may have kept the activation).
bool ActivateWindow(QWidget* window);
// Runs action from inside the next modal window's loop, once it is up (a
// message box, a dialog); the window is passed (null when none came).
void WhenModal(std::function<void(QWidget*)> action);
// Finds the modal window's child by object name (the control number).
template <class T>
T* Control(QWidget* dialog, unsigned id) {
    return dialog ? dialog->findChild<T*>(QString::number(id)) : nullptr;
}
// Clicks the OK button of the active message box; its text and title.
struct BoxSeen {
    QString title, text;
    int icon = -1;
};
BoxSeen AnswerMessageBox();

// Operator actions on a dialog's controls.
void TypeInto(QWidget* control, const QString& text);   // replaces the text
void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Click(QWidget* button);
