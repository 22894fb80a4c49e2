// The few application-framework roles the server relies on: a window that
// receives posted messages, a view, an application object with its profile
// helpers; the operator's message boxes are in messagebox.h.  Headless, a window is only a
// message target; the operator window gives the same objects a face.
#pragma once
#include "platform/messagebox.h"
#include "platform/msgloop.h"

class CWnd : public MessageTarget {
public:
    ~CWnd() override;
    HWND GetSafeHwnd() const { return hwnd; }
    // Gives the object its message target handle, then runs OnCreate.
    bool Create();
    // Runs OnDestroy, then drops the handle; queued messages to it are dropped.
    void DestroyWindow();
    virtual int OnCreate() { return 0; }
    virtual void OnDestroy() {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override { return 0; }

protected:
    HWND hwnd = 0;
};

class CView : public CWnd {
public:
    virtual void OnDraw() {}
};

class CWinApp {
public:
    virtual ~CWinApp() = default;
    virtual bool InitInstance() { return true; }
    // Show state of the main window: 1 shown, 0 hidden.
    int cmdShow = 1;
    // The command line after the program name, arguments joined by spaces.
    const char* cmdLine = "";

    int GetProfileInt(const char* section, const char* key, int def);
    bool WriteProfileInt(const char* section, const char* key, int value);
    unsigned GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                              unsigned size);
    bool WriteProfileString(const char* section, const char* key, const char* value);
};
