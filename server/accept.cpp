// Accepting a client and greeting it.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "server/greeting.h"
#include "server/limits.h"
#include "server/loop_threads.h"
#include "server/lodan_view.h"
#include "server/session.h"

namespace {

// Registers the control connection of a session whose socket and client
// address are set.
void SetUpControl(CLodanView* view, Session* s) {
    s->view = view;
    IndexControlSocket(s);
    UnmapAddress(&s->peerAddr);
    socklen_t localLength = sizeof s->localAddr;
    if (getsockname(s->ctrlSocket, &s->localAddr.any, &localLength) == 0)
        UnmapAddress(&s->localAddr);
    s->dataAddr = s->peerAddr;
    SetAddressPort(&s->dataAddr, 20);
    int r = WSAAsyncSelect(s->ctrlSocket, view->GetSafeHwnd(), WM_CONTROL_SOCKET,
                           FD_READ | FD_WRITE | FD_CLOSE);
    TraceCall(view, "Conn", r != 0, 193, "select", s->ctrlSocket);
    uint16_t on = 1;
    r = ws::setsockopt(s->ctrlSocket, IPPROTO_TCP, TCP_NODELAY, &on, 2);
    TraceCall(view, "Conn", r != 0, 200, "setsockopt", s->ctrlSocket);
    // Urgent data (ABOR sent with MSG_OOB, the IAC of a Telnet synch) stays
    // in the command stream: taken out of it, it would cut the line it ends.
    ws::setsockopt(s->ctrlSocket, SOL_SOCKET, SO_OOBINLINE, &on, 2);
}

// Fills the new session and registers its control connection; false when
// accept failed.
bool AcceptClient(SOCKET listening, CLodanView* view, Session* s) {
    int length = sizeof s->peerAddr;
    s->ctrlSocket = ws::accept(listening, &s->peerAddr.any, &length);
    TraceCall(view, "Conn", s->ctrlSocket == INVALID_SOCKET, 178, "accept", listening);
    if (s->ctrlSocket == INVALID_SOCKET) return false;
    SetUpControl(view, s);
    return true;
}

void Greet(Session* s) {
    GreetingText greeting = LoopGreeting();
    for (int i = 0; i < greeting.count && i < kGreetingLines; ++i)
        ReplyFormat(s, "220-%s", greeting.lines[i]);
    Reply(s, "220 Service ready for new user");
}

// The reply to a connection that gets no session, sent without waiting: a
// new connection's socket buffer takes it whole.
constexpr char kRefusal[] = "421 Too many connections, try later.";

void SendRefusal(SOCKET s) {
    char line[sizeof kRefusal + 1];
    memcpy(line, kRefusal, sizeof kRefusal - 1);
    line[sizeof kRefusal - 1] = '\r';
    line[sizeof kRefusal] = '\n';
    ws::send(s, line, int(sizeof line), MSG_DONTWAIT);
}

void LogRefusal(CLodanView* view, SocketAddress peer) {
    UnmapAddress(&peer);
    char address[INET6_ADDRSTRLEN];
    AddressText(peer, address, sizeof address);
    char text[160];
    snprintf(text, sizeof text, "%s (descriptors or memory short, %s)", kRefusal, address);
    view->Log(-1, kLimitCategory, text);
}

// A session made: its client is logged, the limits decide, and it is greeted.
void StartSession(SessionNode* node) {
    LogPeer(&node->session, "Connected from");
    if (!AdmitConnection(node)) return;   // refused by max_sessions or max_per_address
    if (!AdmitUnbanned(node)) return;     // its address is banned (ban_after)
    StartWatch(node);
    Greet(&node->session);
}

} // namespace

LRESULT CLodanView::OnListenSocketEvent(WPARAM wParam, LPARAM) {
    SOCKET listening = SOCKET(wParam);
    if (LoopCount() > 1) return HandOverConnection(listening);
    SessionNode* node = CreateSession();
    if (!node) {
        // No memory for a session: refuse this one connection, keep accepting.
        RefusePendingConnection(listening);
        return 0;
    }
    if (!AcceptClient(listening, this, &node->session)) {
        // Nothing to serve: the session leaves the list at once.
        int error = WSAGetLastError();
        RemoveSession(node);
        if (error == WSAEMFILE || error == WSAENOBUFS) RefusePendingConnection(listening);
        return 0;
    }
    StartSession(node);
    return 0;
}

// Several loops: the connection is accepted here, numbered as the one loop
// numbers it (a number for each accept tried), and handed to the loop with
// the fewest sessions, which makes and serves its session.
LRESULT CLodanView::HandOverConnection(SOCKET listening) {
    int16_t number = TakeSessionNumber();
    SocketAddress peer{};
    int length = sizeof peer;
    SOCKET s = ws::accept(listening, &peer.any, &length);
    TraceCall(this, "Conn", s == INVALID_SOCKET, 178, "accept", listening);
    if (s == INVALID_SOCKET) {
        int error = WSAGetLastError();
        if (error == WSAEMFILE || error == WSAENOBUFS) RefusePendingConnection(listening);
        return 0;
    }
    unsigned loop = ChooseLoop();
    if (loop == ThisServerLoop()) return OnHandedConnection(WPARAM(s), number);
    if (PostToLoop(loop, WM_HANDED_CONNECTION, WPARAM(s), number)) return 0;
    // The other loop cannot be reached: served here instead.
    LoopSessionEnded(loop);
    CountLoopSession(ThisServerLoop());
    return OnHandedConnection(WPARAM(s), number);
}

// On the loop chosen: the session of a connection accepted by loop 0.
LRESULT CLodanView::OnHandedConnection(WPARAM wParam, LPARAM lParam) {
    SOCKET s = SOCKET(wParam);
    WSAAdoptSocket(s);
    SessionNode* node = CreateSession(int16_t(lParam));
    if (!node) {
        LoopSessionEnded();
        SocketAddress peer{};
        socklen_t length = sizeof peer;
        getpeername(s, &peer.any, &length);
        SendRefusal(s);
        if (AnyLimitSet()) LogRefusal(this, peer);
        ws::closesocket(s);
        return 0;
    }
    Session* session = &node->session;
    session->ctrlSocket = s;
    socklen_t length = sizeof session->peerAddr;
    getpeername(s, &session->peerAddr.any, &length);
    SetUpControl(this, session);
    StartSession(node);
    return 0;
}

// Takes the pending connection, answers it 421 and closes it at once.  When
// descriptors have run out, the spare one is given up for the moment, so
// that the connection can be taken and told, and leaves the backlog instead
// of being reported again and again.
void CLodanView::RefusePendingConnection(SOCKET listening) {
    if (spareFd >= 0) {
        close(spareFd);
        spareFd = -1;
    }
    SocketAddress peer{};
    int length = sizeof peer;
    SOCKET s = ws::accept(listening, &peer.any, &length);
    if (s != INVALID_SOCKET) {
        SendRefusal(s);
        if (AnyLimitSet()) LogRefusal(this, peer);
        ws::closesocket(s);
    }
    spareFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}
