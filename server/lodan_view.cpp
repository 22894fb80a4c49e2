#include "server/lodan_view.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/account.h"
#include "platform/identity.h"
#include "platform/profile.h"
#include "server/dispatch.h"
#include "server/eventlog.h"
#include "server/limits.h"
#include "server/loop_threads.h"
#include "server/session.h"
#include "server/session_table.h"

Switch greedy{0};

namespace {

// An absent key reads as 0, which is off. The value is narrowed to 16 bits, so 65536 would also
// read as 0.
int16_t ReadSwitch(const char* section, const char* key) {
    return int16_t(GetPrivateProfileInt(section, key, 0, ProfileFileName()));
}

} // namespace

CLodanView::CLodanView() : logFile(new LogFile) {}

CLodanView::~CLodanView() {
    delete logFile;
    if (spareFd >= 0) close(spareFd);
}

int CLodanView::OnCreate() {
    logging = ReadSwitch("logging", "logging");
    puts = ReadSwitch("logging", "puts");
    gets = ReadSwitch("logging", "gets");
    anonymous = ReadSwitch("logging", "anonymous");
    commands = ReadSwitch("logging", "commands");
    logins = ReadSwitch("logging", "logins");
    connections = ReadSwitch("logging", "connections");
    greedy = ReadSwitch("general", "greedy");
    char name[kPathSize];
    GetPrivateProfileString("logging", "logfile", "", name, sizeof name, ProfileFileName());
    // Started as root by a program that gives root up, the log is opened
    // after the switch, as the account that serves (OpenStartLogFile): root
    // never opens a file in a directory that account may write.
    startLogName = name;
    startLogPending = true;
    if (!logAfterSwitch || !ActingAsRoot()) OpenStartLogFile();
    srand(unsigned(time(nullptr)) & 0xffff);
    // The backlog is the system's maximum: with a backlog of one, clients that
    // connect in a burst would be refused or stalled.
    ws::listen(listenSocket, SOMAXCONN);
    ResetSessionList();
    spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int r = WSAAsyncSelect(listenSocket, GetSafeHwnd(), WM_LISTEN_SOCKET, FD_ACCEPT);
    TraceCall(this, "View", r != 0, 180, "select", listenSocket);
    return 0;
}

void CLodanView::OnDestroy() {
    // A zero message and mask cancel the notifications only; the socket stays open, since the
    // application object owns it.
    int r = WSAAsyncSelect(listenSocket, GetSafeHwnd(), 0, 0);
    TraceCall(this, "View", r != 0, 191, "select", listenSocket);
}

// Runs on the thread of whichever loop got the message: the other loops register this same view
// under the same handle. Handlers can therefore run at the same time, and members they share must
// allow for that, as the atomic switches do.
LRESULT CLodanView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LISTEN_SOCKET:
        return OnListenSocketEvent(wParam, lParam);
    case WM_CONTROL_SOCKET:
        return OnControlSocketEvent(wParam, lParam);
    case WM_DATA_SOCKET:
        return OnDataSocketEvent(wParam, lParam);
    case WM_PASSIVE_SOCKET:
        return OnPassiveSocketEvent(wParam, lParam);
    case WM_TIMER:
        return OnTimer(wParam, lParam);
    case WM_HANDED_CONNECTION:
        return OnHandedConnection(wParam, lParam);
    case WM_PUBLISH_ROWS:
        PublishSessionRows();
        return 0;
    default:
        return 0;
    }
}

void CLodanView::Log(int16_t sessionNumber, char category, const char* text) {
    logFile->WriteLine(category, sessionNumber, text);
}

bool CLodanView::OpenLogFile(const char* name) {
    // The file replaced keeps the lines written so far; a name that cannot
    // be opened leaves no log.  The log is the server's own file: opened as
    // the account that reads the profile, never as the files account.
    ProfileIdentity identity;
    if (!logFile->Open(name)) {
        logFile->Close();
        return false;
    }
    if (onLogFileOpened) onLogFileOpened(this, name);
    return true;
}

LRESULT CLodanView::OnDataSocketEvent(WPARAM wParam, LPARAM lParam) {
    SOCKET socket = SOCKET(wParam);
    int event = WSAGETSELECTEVENT(lParam);
    TraceSignal(this, 392, event, socket);
    SessionNode* node = FindByDataSocket(socket);
    if (!node) return 0;   // a socket already closed
    NoteDataActivity(&node->session, false);   // progress, for [limits] data_timeout
    InstalledHandlers().dataSocketEvent(&node->session, event, WSAGETSELECTERROR(lParam));
    EndWaitingQuit(node);
    return 0;
}

LRESULT CLodanView::OnPassiveSocketEvent(WPARAM wParam, LPARAM lParam) {
    SOCKET socket = SOCKET(wParam);
    int event = WSAGETSELECTEVENT(lParam);
    TraceSignal(this, 5024, event, socket);
    SessionNode* node = FindByPassiveSocket(socket);
    if (!node) return 0;   // a listener already closed
    // The handler may close or replace the listener, so the test below compares the session's
    // socket with the one this notification named.
    InstalledHandlers().passiveSocketEvent(&node->session, event, WSAGETSELECTERROR(lParam));
    // The listener is closed once the client's connection came: progress,
    // for [limits] data_timeout (a connection from elsewhere is none).
    if (node->session.passiveSocket != socket) NoteDataActivity(&node->session, false);
    return 0;
}

// A zero mask cancels: the message number goes to 0 with it, and no activity is noted.
int SelectPassiveEvents(Session* s, long mask) {
    if (mask) NoteDataActivity(s, true);   // waiting for the client counts for data_timeout
    return WSAAsyncSelect(s->passiveSocket, s->view->GetSafeHwnd(), mask ? WM_PASSIVE_SOCKET : 0,
                          mask);
}

int SelectDataEvents(Session* s, long mask) {
    // Unlike the passive case this is noted for a zero mask too. FD_CONNECT passes true for a
    // start; a mask of FD_READ alone passes false.
    NoteDataActivity(s, (mask & FD_CONNECT) != 0);   // FD_CONNECT: a data connection starts
    return WSAAsyncSelect(s->dataSocket, s->view->GetSafeHwnd(), mask ? WM_DATA_SOCKET : 0, mask);
}

// Uses the same message as a real notification, so the step comes back through OnDataSocketEvent,
// which looks the session up again by its socket.
void PostDataStep(Session* s, long event, int error) {
    WSAPostSelectEvent(s->dataSocket, s->view->GetSafeHwnd(), WM_DATA_SOCKET, event, error);
}

const char* CLodanView::LogFileName() const {
    return logFile->IsOpen() ? logFile->Name() : nullptr;
}

void CLodanView::ReopenLogFile() {
    ProfileIdentity identity;   // as OpenLogFile
    logFile->Reopen();
}

void CLodanView::OpenStartLogFile() {
    if (!startLogPending) return;
    startLogPending = false;
    OpenLogFile(startLogName.c_str());
}
