// The application object: socket layer, listening socket, security switches,
// and the creation of the server view (with its frame, in windowed mode).
#pragma once
#include "platform/framework.h"

class CLodanView;

class CLodanApp : public CWinApp {
public:
    ~CLodanApp() override;
    bool InitInstance() override;

    // Builds the frame and document around the view before the view is
    // created (windowed mode); null headless.  False fails the start-up.
    bool (*createFrame)(CLodanApp* app, CLodanView* view) = nullptr;
    // Runs after the view exists (windowed mode: show the frame, title).
    void (*afterViewCreated)(CLodanApp* app, CLodanView* view) = nullptr;

    CLodanView* view = nullptr;
    // Set by a program that gives up root after InitInstance: started as
    // root, the view opens the profile's log file only when the program
    // calls view->OpenStartLogFile() after the switch.
    bool logAfterSwitch = false;
    // The program's exit status when InitInstance fails: 1, or 2 when the
    // profile cannot be read or a setting in it cannot be used.
    int failureStatus = 1;

    // [general] threads: the other loops start serving (after the account
    // change).  False, said on standard error, when their threads cannot start.
    bool StartLoops();
    // File > Exit and the termination signals: ends the other loops, then
    // destroys the view (which cancels the listening socket's notifications).
    void ExitInstance();

private:
    bool OnFileNew();
};

// Fatal start-up texts by Windows Sockets code; null when the code has none.
const char* SocketFailureText(int code);
const char* BindFailureText(int code);
