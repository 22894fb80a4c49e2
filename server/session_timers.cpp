// The sessions' timers on the view's window and their WM_TIMER.
//
// A timer id names the session by its control socket, so that an expiry
// finds the session through the socket table and is checked against it:
// kTag, the socket shifted left by two, and the kind in the low two bits.
#include "server/control_tls.h"
#include "server/limits.h"
#include "server/lodan_view.h"

namespace {

static_assert(sizeof(UINT_PTR) == 8, "a timer id holds the tag, a socket and the kind");
constexpr UINT_PTR kTag = UINT_PTR(1) << 62;
constexpr UINT_PTR kKindMask = 3;
constexpr UINT_PTR kSocketMask = (UINT_PTR(1) << 32) - 1;

UINT_PTR TimerId(SOCKET s, SessionTimer which) {
    return kTag | (UINT_PTR(unsigned(s)) << 2) | UINT_PTR(which);
}

HWND WindowOf(const SessionNode* node) {
    return node->session.view ? node->session.view->GetSafeHwnd() : 0;
}

} // namespace

bool SetSessionTimer(SessionNode* node, SessionTimer which, unsigned milliseconds) {
    if (node->timerSocket == INVALID_SOCKET) node->timerSocket = node->session.ctrlSocket;
    HWND hwnd = WindowOf(node);
    if (node->timerSocket == INVALID_SOCKET || !hwnd) return false;
    return msgloop::SetTimer(hwnd, TimerId(node->timerSocket, which), milliseconds);
}

void KillSessionTimer(SessionNode* node, SessionTimer which) {
    HWND hwnd = WindowOf(node);
    if (node->timerSocket != INVALID_SOCKET && hwnd)
        msgloop::KillTimer(hwnd, TimerId(node->timerSocket, which));
}

void KillSessionTimers(SessionNode* node) {
    KillSessionTimer(node, SessionTimer::watch);
    KillSessionTimer(node, SessionTimer::loginDelay);
    KillSessionTimer(node, SessionTimer::handshake);
    node->watchDue = 0;
}

LRESULT CLodanView::OnTimer(WPARAM id, LPARAM) {
    if ((id & ~(kSocketMask << 2 | kKindMask)) != kTag) return 0;   // not a session's
    SOCKET s = SOCKET((id >> 2) & kSocketMask);
    SessionNode* node = FindByControlSocket(s);
    if (!node || node->timerSocket != s) {
        msgloop::KillTimer(GetSafeHwnd(), id);   // cannot happen: removal kills them
        return 0;
    }
    switch (SessionTimer(id & kKindMask)) {
    case SessionTimer::watch:
        WatchExpired(node);
        break;
    case SessionTimer::loginDelay:
        LoginDelayExpired(node);
        break;
    case SessionTimer::handshake:
        HandshakeExpired(node);
        break;
    }
    // The timer may have ended the session, or the transfer a QUIT waits for.
    if ((node = FindByControlSocket(s)) != nullptr) EndWaitingQuit(node);
    return 0;
}
