// AUTH TLS on the control connection: the switch once the 234 is out, the
// owner of the TLS sessions it issues once logged in (BindTlsSessions), the
// handshake's outcome, and the fixed limit on a handshake's time where no
// [limits] timeout covers it.
#include "server/control_tls.h"

#include <cstdio>
#include <cstring>
#include <sys/random.h>

#include "platform/tls.h"
#include "server/dispatch.h"
#include "server/limits.h"
#include "server/lodan_view.h"

namespace {

constexpr long kControlEvents = FD_READ | FD_WRITE | FD_CLOSE | FD_TLS;
constexpr unsigned kHandshakeMs = kHandshakeSeconds * 1000;
constexpr int kTraceSelect = 3101;

HWND WindowOf(const Session* s) { return s->view ? s->view->GetSafeHwnd() : 0; }

// Fresh context bytes from the kernel; should it have none at once, a serial
// and the clock, which still tell the sessions apart.
void NewSessionContext(Session* s) {
    unsigned char* bytes = s->tlsSessionContext;
    if (getrandom(bytes, kTlsContextBytes, GRND_NONBLOCK) == ssize_t(kTlsContextBytes)) return;
    thread_local uint64_t serial = 0;
    uint64_t parts[2] = {++serial, msgloop::GetTickCount64()};
    static_assert(sizeof parts == kTlsContextBytes, "two words fill the context");
    memcpy(bytes, parts, sizeof parts);
}

// Closes the control connection and ends the session.
void EndControl(SessionNode* node) {
    SessionLeaves(node);
    ws::closesocket(node->session.ctrlSocket);
    node->session.ctrlSocket = INVALID_SOCKET;
    EndSession(node);
}

// AUTH's reply is out: the socket becomes a TLS server socket.  FD_TLS is
// selected first: the handshake's first step runs at once (a ClientHello
// may be waiting) and may already decide it.  When TLS cannot be set up, a
// posted FD_CLOSE ends the session (this may run inside the AUTH handler).
void BeginHandshake(SessionNode* node) {
    Session* s = &node->session;
    s->tlsPending = false;
    int r = WSAAsyncSelect(s->ctrlSocket, WindowOf(s), WM_CONTROL_SOCKET, kControlEvents);
    TraceCall(s, r != 0, kTraceSelect, "select", s->ctrlSocket);
    TlsStartOptions options;
    options.sessionContext = s->tlsSessionContext;
    options.sessionContextLength = kTlsContextBytes;
    // Tickets only once the user is known (BindTlsSessions): each names its
    // user and client address, and a sibling connection may resume it.
    options.sendTickets = false;
    if (!StartTlsServer(s->ctrlSocket, tlsServerContext, options)) {
        LogLine(s, '!', "TLS could not be set up on the control connection");
        WSAPostSelectEvent(s->ctrlSocket, WindowOf(s), WM_CONTROL_SOCKET, FD_CLOSE, 0);
        return;
    }
    s->tlsControl = true;
    if (!limits.idleTimeout) SetSessionTimer(node, SessionTimer::handshake, kHandshakeMs);
}

} // namespace

std::size_t TlsOwnerBytes(const Session* s, char* out, std::size_t outSize) {
    if (!outSize) return 0;
    out[0] = '\0';
    if (!s->userName[0]) return 0;
    SocketAddress peer = s->peerAddr;
    UnmapAddress(&peer);
    char address[INET6_ADDRSTRLEN];
    AddressText(peer, address, sizeof address);
    // The NUL between them: neither part contains one.
    int n = snprintf(out, outSize, "%s%c%s", address, '\0', s->userName);
    return n > 0 && std::size_t(n) < outSize ? std::size_t(n) : 0;
}

void BindTlsSessions(Session* s) {
    if (!s->tlsControl) return;
    char owner[kTlsOwnerSize];
    std::size_t length = TlsOwnerBytes(s, owner, sizeof owner);
    if (SetTlsSessionOwner(s->ctrlSocket, owner, length)) QueueTlsTicket(s->ctrlSocket);
}

void StartControlTls(Session* s) {
    NewSessionContext(s);
    s->tlsPending = true;
    ResumeControlTls(NodeOf(s));
}

void ResumeControlTls(SessionNode* node) {
    if (node->session.tlsPending && node->session.outLength == 0) BeginHandshake(node);
}

bool ControlTlsEvent(SessionNode* node, int error) {
    Session* s = &node->session;
    KillSessionTimer(node, SessionTimer::handshake);
    if (!error) {
        LogCommand(s, "TLS %s", TlsDescription(s->ctrlSocket));
        return true;
    }
    char text[96];
    snprintf(text, sizeof text, "TLS handshake failed on the control connection (error %d)",
             error);
    LogLine(s, '!', text);
    EndControl(node);
    return false;
}

void HandshakeExpired(SessionNode* node) {
    KillSessionTimer(node, SessionTimer::handshake);
    Session* s = &node->session;
    if (s->tlsControl && TlsStateOf(s->ctrlSocket) == TlsState::handshaking) {
        LogLine(s, '!', "TLS handshake timed out on the control connection");
        EndControl(node);
    } else if (s->dataSocket != INVALID_SOCKET &&
               TlsStateOf(s->dataSocket) == TlsState::handshaking) {
        InstalledHandlers().timeOutTransfer(s);
    }
}

void WatchDataHandshake(Session* s, bool running) {
    SessionNode* node = NodeOf(s);
    if (running && !limits.dataTimeout)
        SetSessionTimer(node, SessionTimer::handshake, kHandshakeMs);
    else
        KillSessionTimer(node, SessionTimer::handshake);
}
