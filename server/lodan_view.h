// The server view: its window receives every socket notification; it owns
// the event log and the logging switches.
#pragma once
#include <cstdint>
#include <string>

#include "platform/framework.h"
#include "platform/winsock.h"
#include "server/server.h"

constexpr UINT WM_LISTEN_SOCKET = 2024;
constexpr UINT WM_CONTROL_SOCKET = 3024;
constexpr UINT WM_DATA_SOCKET = 4024;
constexpr UINT WM_PASSIVE_SOCKET = 5024;   // passive listeners ([general] extensions=1)

class LogFile;

class CLodanView : public CView {
public:
    CLodanView();
    ~CLodanView() override;

    int OnCreate() override;
    void OnDestroy() override;
    void OnDraw() override {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    LRESULT OnListenSocketEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnControlSocketEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnDataSocketEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnPassiveSocketEvent(WPARAM wParam, LPARAM lParam);
    // Several loops: a connection accepted by loop 0 on the loop chosen for it.
    LRESULT OnHandedConnection(WPARAM wParam, LPARAM lParam);
    // WM_TIMER: the sessions' timers of [limits] (session_timers.cpp).
    LRESULT OnTimer(WPARAM id, LPARAM lParam);

    // One event-log line: "[c nnnn] MM/DD/YY HH:MM:SS text" and CR LF.
    virtual void Log(int16_t sessionNumber, char category, const char* text);
    // Opens (creating or appending to) the named file as the log; false and
    // no log when it cannot be opened (a symbolic link at the name, or a
    // directory another account may write, is refused with a line on
    // standard error: LogFile::Open).
    bool OpenLogFile(const char* name);
    // The open log's file name, or null.
    const char* LogFileName() const;
    // SIGHUP: the log file opened anew by its name (log rotation), by the
    // rule of OpenLogFile; a name that cannot be opened is reported on
    // standard error and the old file kept.
    void ReopenLogFile();
    // The profile's log file ([logging] logfile), when OnCreate left it for
    // later (logAfterSwitch): the programs call it once they have given up
    // root.  Nothing when it was opened already.
    void OpenStartLogFile();
    // Set before Create by a program that gives up root after creating the
    // view: started as root, OnCreate then leaves the log to OpenStartLogFile.
    bool logAfterSwitch = false;

    LogFile* const logFile;   // always there; open or not
    Switch logging{0};
    Switch puts{0};
    Switch gets{0};
    Switch anonymous{0};
    Switch commands{0};
    Switch logins{0};
    // [logging] connections: a line when a client connects and when it leaves.
    Switch connections{0};

    // Called with the log file's name when OpenLogFile succeeds; the
    // operator window sets the document title from it.
    void (*onLogFileOpened)(CLodanView* view, const char* fileName) = nullptr;

private:
    int spareFd = -1;
    std::string startLogName;   // [logging] logfile, read by OnCreate
    bool startLogPending = false;   // kept free so a connection can be refused when descriptors run out
    void RefusePendingConnection(SOCKET listening);
    LRESULT HandOverConnection(SOCKET listening);
};

// The listening socket, owned by the application object.
extern SOCKET listenSocket;
