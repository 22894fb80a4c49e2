#include "server/lodan_app.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/winsock.h"
#include "server/dispatch.h"
#include "server/lodan_view.h"

SOCKET listenSocket = INVALID_SOCKET;

namespace {

struct FailureText {
    int code;
    const char* text;
};

const FailureText socketFailures[] = {
    {WSAEMFILE, "Out of file desriptors"},
    {WSAEINPROGRESS, "Blocking operations are\npreventing me from running"},
    {WSAEPROTOTYPE, "Internet Protocol not\nsupported by this socket"},
    {WSAEPROTONOSUPPORT, "Internet Protocol not\nsupported by your winsock"},
    {WSAESOCKTNOSUPPORT, "I can't think of a better way to die"},
    {WSAEAFNOSUPPORT, "You apparently aren't running TCP/IP!"},
    {WSAENETDOWN, "The network appears to be down"},
    {WSAENOBUFS, "Out of buffer space"},
    {WSANOTINITIALISED, "LODAN didn't start your winsock properly"},
};

const FailureText bindFailures[] = {
    {WSAEINTR, "Something cancelled my calls"},
    {WSAEFAULT, "This should never happen"},
    {WSAEINVAL, "Damn! Something has me hog-tied!"},
    {WSAEINPROGRESS, "Blocking operations are\npreventing me from running"},
    {WSAENOTSOCK, "I could have sworn that\nwas a socket a minute ago"},
    {WSAEAFNOSUPPORT, "You apparently aren't running TCP/IP!"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAENETDOWN, "The network appears to be down"},
    {WSAENOBUFS, "Out of buffer space"},
    {WSANOTINITIALISED, "LODAN didn't start your winsock properly"},
};

template <size_t N>
const char* Find(const FailureText (&table)[N], int code) {
    for (const FailureText& f : table)
        if (f.code == code) return f.text;
    return nullptr;
}

// A fatal failure: the table's box, or for a code outside the table one line
// on standard error naming the call and the code.
void Fatal(const char* text, const char* caption, const char* call, int code) {
    if (text) {
        MessageBox(text, caption, MB_OK | MB_ICONHAND);
    } else {
        fprintf(stderr, "lodan: %s failed with error %d\n", call, code);
    }
}

// The address to listen on: the profile's "general" keys, else any address, port 21.
sockaddr_in ListenAddress() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    int port = GetPrivateProfileInt("general", "port", 21, ProfileFileName());
    addr.sin_port = htons(uint16_t(port));
    char text[64];
    GetPrivateProfileString("general", "address", "", text, sizeof text, ProfileFileName());
    if (!*text || inet_pton(AF_INET, text, &addr.sin_addr) != 1) addr.sin_addr.s_addr = INADDR_ANY;
    return addr;
}

} // namespace

const char* SocketFailureText(int code) { return Find(socketFailures, code); }
const char* BindFailureText(int code) { return Find(bindFailures, code); }

bool CLodanApp::InitInstance() {
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        MessageBox("LODAN couldn't find winsock 1.1", "LODAN - Fatal (WSAStartup)",
                   MB_OK | MB_ICONHAND);
        return false;
    }
    listenSocket = ws::socket(AF_INET, SOCK_STREAM, 0);
    if (listenSocket == INVALID_SOCKET) {
        int code = WSAGetLastError();
        Fatal(SocketFailureText(code), "LODAN - Fatal (WSAStartup)", "socket", code);
        return false;
    }
    sockaddr_in addr = ListenAddress();
    if (ws::bind(listenSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int code = WSAGetLastError();
        Fatal(BindFailureText(code), "LODAN - Fatal (bind)", "bind", code);
        return false;
    }
    InstalledHandlers().readSettings();   // the security switches
    if (cmdLine && (cmdLine[0] == 'h' || cmdLine[0] == 'H')) cmdShow = 0;
    return OnFileNew();
}

bool CLodanApp::OnFileNew() {
    view = new CLodanView;
    if (createFrame && !createFrame(this, view)) {
        delete view;
        view = nullptr;
        return false;
    }
    if (!view->Create()) {
        delete view;
        view = nullptr;
        return false;
    }
    if (afterViewCreated) afterViewCreated(this, view);
    return true;
}

void CLodanApp::ExitInstance() {
    if (!view) return;
    view->DestroyWindow();
    delete view;
    view = nullptr;
}

CLodanApp::~CLodanApp() {
    ExitInstance();
    if (listenSocket != INVALID_SOCKET) ws::closesocket(listenSocket);
    listenSocket = INVALID_SOCKET;
    WSACleanup();
}
