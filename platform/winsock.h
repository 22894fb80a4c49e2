// The Windows Sockets 1.1 interface the server is written against, on POSIX
// sockets and the message loop.
//
// A SOCKET is a file descriptor.  Every call sets the Windows Sockets code of
// its failure for WSAGetLastError.  WSAAsyncSelect turns readiness into
// posted messages with the Windows re-enabling rules:
//   FD_READ    again only after recv was called (and data is still waiting),
//              and never while an earlier one still waits to be handled;
//   FD_WRITE   once when the connection is up, again only after a send
//              failed with would-block;
//   FD_ACCEPT  again after accept;
//   FD_CONNECT once, with the error code in the high half;
//   FD_CLOSE   once, after the peer's data has been read, or with an error
//              code when the connection failed.
// Mask 0 cancels everything; notifications already queued for the socket
// are then dropped, so a reused descriptor never gets a stale message.
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/msgloop.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSANOTINITIALISED = 10093;

constexpr long FIONBIO_ = 0x8004667eL;   // FIONBIO as Windows numbers it

inline int WSAGETSELECTEVENT(LPARAM l) { return int(l & 0xffff); }
inline int WSAGETSELECTERROR(LPARAM l) { return int((l >> 16) & 0xffff); }
inline LPARAM WSAMAKESELECTREPLY(int event, int error) {
    return LPARAM((unsigned(error) & 0xffff) << 16 | (unsigned(event) & 0xffff));
}

struct WSADATA {
    uint16_t wVersion;
    uint16_t wHighVersion;
};

int WSAStartup(uint16_t version, WSADATA* data);
int WSACleanup();
// Ours: the TLS state of the calling thread's sockets still open is given
// back (a loop's thread at its end; WSACleanup does it for its own thread).
void WSAReleaseThread();
int WSAGetLastError();
// Ours: a socket accepted on another thread's loop and handed to this one
// starts afresh here (nothing of an earlier socket with its number remains).
void WSAAdoptSocket(SOCKET s);
void WSASetLastError(int code);
int WSAErrorFromErrno(int err);
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long mask);
// Ours, not a Windows call: posts one notification of a socket registered to
// hwnd and message, as the socket layer posts its own (a program's way to
// come back to the socket after the messages waiting now).  Dropped like
// those when the socket is closed or its notifications are cancelled before
// it is handled.  SOCKET_ERROR (WSAEINVAL) when the socket is not so
// registered for the event.
int WSAPostSelectEvent(SOCKET s, HWND hwnd, UINT message, long event, int error);

// The BSD calls, with Windows Sockets semantics where they differ.
namespace ws {
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* addr, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* length);
// The socket's own address (a listener bound to port 0: the port it got).
int getsockname(SOCKET s, sockaddr* addr, int* length);
int connect(SOCKET s, const sockaddr* addr, int length);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
// Sends up to count bytes from the file's current position (which advances)
// straight from the kernel's page cache: like send, it may take fewer, and
// a would-block failure re-enables FD_WRITE.  0 at the end of the file.
// fileError is set when the failure lies with the file, not the socket.
long sendfile(SOCKET s, int fileFd, long count, bool* fileError);
// Integer options may be given as 2 or 4 bytes; SO_LINGER as the 4-byte
// Windows record (two 16-bit halves: on/off, seconds).
int setsockopt(SOCKET s, int level, int option, const void* value, int length);
int ioctlsocket(SOCKET s, long command, unsigned long* argument);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
int gethostname(char* name, int length);

// A plain (not TLS) connection about to be closed while bytes it was given
// are still unacknowledged: a second descriptor of it, not registered, with
// the sending side shut (the peer gets everything, then the end of the
// data), so that UnsentBytes can tell when the peer has taken the rest.
// INVALID_SOCKET when nothing is unsent, for a TLS socket, or on failure.
SOCKET KeepWhileUnsent(SOCKET s);
// Bytes given to the connection that the peer has not acknowledged yet.
int UnsentBytes(SOCKET s);
// Closes a descriptor of KeepWhileUnsent.
void CloseKept(SOCKET s);
} // namespace ws
