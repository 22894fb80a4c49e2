// The socket layer's own state of each descriptor and the hooks between
// winsock.cpp and the TLS sockets (tls_socket.cpp, tls_close.cpp).  Only the
// socket layer's files include this; callers use winsock.h and tls.h.
#pragma once
#include <cstdint>

#include "platform/tls.h"
#include "platform/winsock.h"

struct TlsSocket;

// Registration of one socket, indexed by descriptor.
struct SockState {
    bool registered = false;
    bool listening = false;
    bool connecting = false;   // connect in progress, FD_CONNECT not yet posted
    bool readArmed = false;
    bool writeArmed = false;
    bool acceptArmed = false;
    bool closePosted = false;
    // An FD_READ waits in the queue: a second one would only find the data
    // the first one's handler takes (a handler that calls recv several times
    // would otherwise have as many more queued behind it).
    bool readQueued = false;
    bool peerClosed = false;   // the peer's FIN or a failure was seen
    // Urgent data came (EPOLLPRI): a read stops short at its mark, so a
    // short read is not proof that nothing is left to read.
    bool urgent = false;
    int closeError = 0;        // Windows Sockets code for FD_CLOSE
    HWND hwnd = 0;
    UINT message = 0;
    long mask = 0;
    uint32_t stamp = 0;        // bumped on cancel and close; stale messages carry an old one
    // The TLS state of a TLS socket, from StartTlsServer until the descriptor
    // is really closed; kept across a cancelled registration.
    TlsSocket* tls = nullptr;
};

namespace socklayer {

SockState* State(SOCKET s);
// Posts one notification under the layer's rules (one FD_READ queued at most;
// dropped when the socket is closed or cancelled before it is handled).
void Post(SOCKET s, SockState& st, long event, int error);
// FD_CLOSE once, with st.closeError, when the mask asks for it.
void PostClose(SOCKET s, SockState& st);
int SocketError(SOCKET s);
int BytesWaiting(SOCKET s);
// The socket's readiness now, as EPOLL* bits (0 when there is none).
uint32_t CurrentEvents(SOCKET s);
// Watches the descriptor for the layer (edge-triggered, both directions).
bool Watch(SOCKET s);
// Drops the registration and every queued notification; a TLS socket keeps
// its TLS state and stays watched.
void Forget(SOCKET s);
// WSAGetLastError's code from errno; SOCKET_ERROR.
int Fail();

} // namespace socklayer

// The TLS hooks, called for a socket whose tls is set.
// Readiness from epoll (events are EPOLL* bits).
void TlsReady(SOCKET s, SockState& st, uint32_t events);
// WSAAsyncSelect registered the socket: reports what is true now.
void TlsRegistered(SOCKET s, SockState& st);
int TlsSend(SOCKET s, SockState& st, const char* buffer, int length);
int TlsRecv(SOCKET s, SockState& st, char* buffer, int length);
int TlsShutdown(SOCKET s, SockState& st, int how);
int TlsClose(SOCKET s, SockState& st);
// A descriptor taken by a new socket still had TLS state (it was closed
// without closesocket): the state is freed without any I/O.
void TlsDiscard(SockState& st);
