#include "server/lodan_app.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/winsock.h"
#include "server/dispatch.h"
#include "server/eventlog.h"
#include "server/extension_settings.h"
#include "server/limits.h"
#include "server/lodan_view.h"
#include "server/loop_threads.h"
#include "server/tls_settings.h"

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

// What the operator can do about a failed start, by Windows Sockets code.
const FailureText remedies[] = {
    {WSAEACCES, "ports below 1024 need root, or the capability cap_net_bind_service "
                "(setcap cap_net_bind_service=+ep on the program)"},
    {WSAEADDRNOTAVAIL, "the address is not one of this machine's: set [general] address to "
                       "one of them, or leave it out to listen on every address"},
    {WSAEADDRINUSE, "another program listens on that port: stop it, or set another "
                    "[general] port"},
};

// A fatal start-up failure: a box (standard error headless) with the table's
// text when it has one, then the call, the address, the reason in words and
// the remedy.  addr is null for a call without one.
void Fatal(const char* text, const char* caption, const char* call, const SocketAddress* addr,
           int error, int code) {
    char where[INET6_ADDRSTRLEN + 16] = "";
    if (addr) {
        char host[INET6_ADDRSTRLEN];
        AddressText(*addr, host, sizeof host);
        bool v6 = AddressFamily(*addr) == AF_INET6;
        snprintf(where, sizeof where, " to %s%s%s:%u", v6 ? "[" : "", host, v6 ? "]" : "",
                 unsigned(AddressPort(*addr)));
    }
    const char* remedy = Find(remedies, code);
    char detail[512];
    snprintf(detail, sizeof detail, "%s%s failed: %s (error %d)%s%s", call, where,
             strerror(error), code, remedy ? "; " : "", remedy ? remedy : "");
    char box[768];
    snprintf(box, sizeof box, "%s%s%s", text ? text : "", text ? "\n" : "", detail);
    MessageBox(box, caption, MB_OK | MB_ICONHAND);
}

constexpr int kSettingsFailureStatus = 2;
constexpr size_t kValueSize = 260;
constexpr size_t kEscapedSize = 4 * kValueSize;

// text with its control characters escaped, NUL-terminated, cut to fit.
void Escaped(const char* text, char (&out)[kEscapedSize]) {
    out[EscapeControls(text, out, sizeof out - 1)] = '\0';
}

// A profile or setting that cannot be used: one line on standard error and,
// with a window, the same text in a box.
void SettingsFatal(bool windowed, const char* problem) {
    fprintf(stderr, "lodan: %s\n", problem);
    fflush(stderr);
    if (windowed) MessageBox(problem, "LODAN - Fatal (settings)", MB_OK | MB_ICONHAND);
}

// The profile can be read, or does not exist (the defaults, with a note);
// false after reporting a profile that exists but cannot be read.
bool ProfileUsable(bool windowed) {
    char file[kEscapedSize];
    Escaped(ProfileFileName(), file);
    int error = ProfileReadError(ProfileFileName());
    if (error == ENOENT) {
        fprintf(stderr, "lodan: no profile at %s; using the defaults\n", file);
        fflush(stderr);
    } else if (error) {
        char problem[2 * kEscapedSize];
        snprintf(problem, sizeof problem, "%s: cannot read the profile: %s", file,
                 strerror(error));
        SettingsFatal(windowed, problem);
    }
    return error == 0 || error == ENOENT;
}

// Reports "[section] key=value" of the profile with what is wrong with it.
void BadSetting(bool windowed, const char* section, const char* key, const char* value,
                const char* wrong) {
    char file[kEscapedSize], shown[kEscapedSize], problem[3 * kEscapedSize];
    Escaped(ProfileFileName(), file);
    Escaped(value, shown);
    snprintf(problem, sizeof problem, "%s: [%s] %s=%s %s", file, section, key, shown, wrong);
    SettingsFatal(windowed, problem);
}

// The [limits] keys; false after reporting one that cannot be used.
bool LimitsUsable(bool windowed) {
    BadLimit bad;
    if (ReadLimitSettings(&bad)) return true;
    BadSetting(windowed, "limits", bad.key, bad.value, "is not a whole number 0-1000000");
    return false;
}

// The value of [general] key; false when the key is absent.
bool GeneralSetting(const char* key, char (&value)[kValueSize]) {
    return GetPrivateProfileValue("general", key, value, sizeof value, ProfileFileName());
}

// A whole decimal number 1-65535, else 0 (a value cut by the buffer too).
uint16_t PortNumber(const char* text) {
    size_t length = strlen(text);
    if (length == 0 || length >= kValueSize - 1) return 0;
    unsigned long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + unsigned(*p - '0');
        if (v > 65535) return 0;
    }
    return uint16_t(v);
}

// The address to listen on: [general] port (default 21) and address (default
// any).  False after reporting a value that is not a port or an IPv4 address
// (or, with [general] extensions=1, an IPv6 address).
bool ListenAddress(bool windowed, SocketAddress& addr) {
    addr = SocketAddress{};
    addr.v4.sin_family = AF_INET;
    addr.v4.sin_addr.s_addr = INADDR_ANY;
    uint16_t port = 21;
    char value[kValueSize];
    if (GeneralSetting("port", value)) {
        port = PortNumber(value);
        if (!port) {
            BadSetting(windowed, "general", "port", value, "is not a port number (1-65535)");
            return false;
        }
    }
    if (GeneralSetting("address", value) && *value) {
        SocketAddress parsed;
        bool ok = ParseAddress(value, &parsed);
        if (!ok || (AddressFamily(parsed) == AF_INET6 && !extensions)) {
            BadSetting(windowed, "general", "address", value,
                       ok ? "is an IPv6 address; IPv6 needs [general] extensions=1"
                          : "is not an IPv4 address (such as 127.0.0.1)");
            return false;
        }
        addr = parsed;
    }
    SetAddressPort(&addr, port);
    return true;
}

// [general] extensions and the passive keys; false after reporting one that
// cannot be used.
bool ExtensionsUsable(bool windowed) {
    BadExtensionSetting bad;
    if (ReadExtensionSettings(&bad)) return true;
    BadSetting(windowed, "general", bad.key, bad.value, bad.wrong);
    return false;
}

// [general] threads; false after reporting a value that cannot be used.
bool ThreadsUsable(bool windowed) {
    BadExtensionSetting bad;
    if (ReadThreadSettings(&bad)) return true;
    BadSetting(windowed, "general", bad.key, bad.value, bad.wrong);
    return false;
}

// [tls] and its certificate; false after reporting one that cannot be used.
bool TlsUsable(bool windowed) {
    BadTlsSetting bad;
    if (ReadTlsSettings(&bad)) return true;
    BadSetting(windowed, "tls", bad.key, bad.value, bad.wrong);
    return false;
}

// The listening socket for the address; "::" also takes IPv4 clients.
SOCKET ListeningSocket(const SocketAddress& addr) {
    SOCKET s = ws::socket(AddressFamily(addr), SOCK_STREAM, 0);
    if (s != INVALID_SOCKET && AddressFamily(addr) == AF_INET6) {
        int v6only = IN6_IS_ADDR_UNSPECIFIED(&addr.v6.sin6_addr) ? 0 : 1;
        ws::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    return s;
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
    // The settings before any socket exists, so that nothing is bound or
    // listens with a value the operator did not mean.
    SocketAddress addr;
    bool windowed = createFrame != nullptr;
    if (!ProfileUsable(windowed) || !ExtensionsUsable(windowed) || !ThreadsUsable(windowed) ||
        !ListenAddress(windowed, addr) || !LimitsUsable(windowed) || !TlsUsable(windowed)) {
        failureStatus = kSettingsFailureStatus;
        return false;
    }
    listenSocket = ListeningSocket(addr);
    if (listenSocket == INVALID_SOCKET) {
        int error = errno, code = WSAGetLastError();
        Fatal(SocketFailureText(code), "LODAN - Fatal (WSAStartup)", "socket", nullptr, error,
              code);
        return false;
    }
    if (ws::bind(listenSocket, &addr.any, AddressLength(addr)) != 0) {
        int error = errno, code = WSAGetLastError();
        Fatal(BindFailureText(code), "LODAN - Fatal (bind)", "bind", &addr, error, code);
        return false;
    }
    InstalledHandlers().readSettings();   // the security switches
    if (cmdLine && (cmdLine[0] == 'h' || cmdLine[0] == 'H')) cmdShow = 0;
    return OnFileNew();
}

bool CLodanApp::OnFileNew() {
    view = new CLodanView;
    view->logAfterSwitch = logAfterSwitch;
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

bool CLodanApp::StartLoops() {
    if (LoopCount() == 1 || StartServerLoops(view)) return true;
    fprintf(stderr, "lodan: cannot start the threads of [general] threads=%u: %s\n", LoopCount(),
            strerror(errno));
    fflush(stderr);
    return false;
}

void CLodanApp::ExitInstance() {
    StopServerLoops();   // no other loop serves the view from here on
    if (!view) return;
    view->DestroyWindow();
    delete view;
    view = nullptr;
}

CLodanApp::~CLodanApp() {
    ExitInstance();
    if (listenSocket != INVALID_SOCKET) ws::closesocket(listenSocket);
    listenSocket = INVALID_SOCKET;
    ReleaseTlsSettings();
    WSACleanup();
}
