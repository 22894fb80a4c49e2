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
#include "server/lodan_view.h"
#include "server/session.h"

namespace {

// Fills the new session and registers its control connection; false when
// accept failed.
bool AcceptClient(SOCKET listening, CLodanView* view, Session* s) {
    s->view = view;
    int length = sizeof s->peerAddr;
    s->ctrlSocket = ws::accept(listening, &s->peerAddr.any, &length);
    TraceCall(view, "Conn", s->ctrlSocket == INVALID_SOCKET, 178, "accept", listening);
    if (s->ctrlSocket == INVALID_SOCKET) return false;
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
    return true;
}

void Greet(Session* s) {
    for (int i = 0; i < greetingCount && i < kGreetingLines; ++i)
        ReplyFormat(s, "220-%s", greetingLines[i]);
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

} // namespace

LRESULT CLodanView::OnListenSocketEvent(WPARAM wParam, LPARAM) {
    SOCKET listening = SOCKET(wParam);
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
    LogPeer(&node->session, "Connected from");
    if (!AdmitConnection(node)) return 0;   // refused by max_sessions or max_per_address
    StartWatch(node);
    Greet(&node->session);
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
