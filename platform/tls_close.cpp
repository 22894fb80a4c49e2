// Closing TLS sockets: close_notify goes out first, so that the peer sees a
// clean end.  What the socket cannot take when the application closes it is
// sent after closesocket has returned, within a few seconds; meanwhile the
// descriptor stays open (so the kernel hands its number to no new socket)
// and nothing is posted for it.
#include <fcntl.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/tls_internal.h"

namespace {

// How long a closed socket may take to send what TLS still has for it.
constexpr uint64_t kCloseMilliseconds = 5000;
constexpr unsigned kCheckMilliseconds = 500;
constexpr UINT_PTR kCloseTimer = 1;
// Input nobody will read is taken before the close (at most this many
// reads): unread input makes the kernel reset the connection, which drops
// what it still had to send, close_notify included.
constexpr int kDrainReads = 4;

// Closed by the application, still sending; each loop closes its own.
thread_local std::vector<SOCKET> closing;

class CloseTimer : public MessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override;
};

CloseTimer closeTimer;
thread_local HWND closeTimerWindow = 0;   // closeTimer's handle on this thread's loop

void MakeNonBlocking(SOCKET s) {
    int flags = fcntl(s, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

void DrainInput(SOCKET s) {
    char scrap[4096];
    for (int i = 0; i < kDrainReads; ++i)
        if (::recv(s, scrap, sizeof scrap, MSG_DONTWAIT) <= 0) return;
}

// Frees the TLS state and closes the descriptor for good.
int FinishClose(SOCKET s, SockState& st) {
    DrainInput(s);
    msgloop::UnwatchFd(s);
    FreeTls(st);
    socklayer::Forget(s);
    return ::close(s) == 0 ? 0 : socklayer::Fail();
}

void StopClosing(SOCKET s) {
    for (size_t i = 0; i < closing.size(); ++i) {
        if (closing[i] != s) continue;
        closing[i] = closing.back();
        closing.pop_back();
        break;
    }
    if (closing.empty() && closeTimerWindow) msgloop::KillTimer(closeTimerWindow, kCloseTimer);
}

void KeepClosing(SOCKET s, TlsSocket& t) {
    t.closeDeadline = msgloop::GetTickCount64() + kCloseMilliseconds;
    closing.push_back(s);
    if (!closeTimerWindow) closeTimerWindow = msgloop::RegisterWindow(&closeTimer);
    if (closing.size() == 1) msgloop::SetTimer(closeTimerWindow, kCloseTimer, kCheckMilliseconds);
}

// Sockets past their time are closed as they are.
LRESULT CloseTimer::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message != WM_TIMER) return 0;
    uint64_t now = msgloop::GetTickCount64();
    for (size_t i = 0; i < closing.size();) {
        SOCKET s = closing[i];
        SockState* st = socklayer::State(s);
        if (st->tls->closeDeadline > now) {
            ++i;
            continue;
        }
        closing[i] = closing.back();
        closing.pop_back();
        FinishClose(s, *st);
    }
    if (closing.empty()) msgloop::KillTimer(closeTimerWindow, kCloseTimer);
    return 0;
}

} // namespace

// What the BIO keeps must reach the socket too before the close is done.
bool SendCloseNotify(TlsSocket& t) {
    if (t.state != TlsState::established) return true;
    if (!t.shutdownSent) {
        if (!FlushHeld(t)) return false;
        if (t.state != TlsState::established) return true;
        ERR_clear_error();
        int r = SSL_shutdown(t.ssl);
        if (r < 0) {
            int e = SSL_get_error(t.ssl, r);
            if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return false;
            ERR_clear_error();
        }
        t.shutdownSent = true;
    }
    return FlushTlsOut(t) != 0;   // sent, or it never can be
}

void FinishShutdown(SOCKET s, TlsSocket& t) {
    if (t.shutdownHow < 0 || !SendCloseNotify(t)) return;
    ::shutdown(s, t.shutdownHow);
    t.shutdownHow = -1;
}

void TlsClosingReady(SOCKET s, SockState& st) {
    if (!SendCloseNotify(*st.tls)) return;
    StopClosing(s);
    FinishClose(s, st);
}

int TlsShutdown(SOCKET s, SockState& st, int how) {
    if (how == SHUT_RD) return ::shutdown(s, SHUT_RD) == 0 ? 0 : socklayer::Fail();
    MakeNonBlocking(s);
    st.tls->shutdownHow = how == SHUT_WR ? SHUT_WR : SHUT_RDWR;
    FinishShutdown(s, *st.tls);
    return 0;
}

int TlsClose(SOCKET s, SockState& st) {
    TlsSocket& t = *st.tls;
    if (t.closing) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    socklayer::Forget(s);   // nothing more for the application
    MakeNonBlocking(s);
    t.closing = true;
    if (SendCloseNotify(t)) return FinishClose(s, st);
    KeepClosing(s, t);
    return 0;
}
