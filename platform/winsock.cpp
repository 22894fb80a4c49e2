/*
 * Carries out Windows Sockets calls on Linux sockets and turns epoll readiness into posted window
 * messages. A per-thread table indexed by descriptor holds each socket's registration and the
 * flags saying which notifications are armed. WSAAsyncSelect arms the flags and starts the watch;
 * OnReady clears a flag as it posts, and recv, send, sendfile and accept arm it again. Connections
 * are watched edge-triggered, so recv itself must announce data it leaves behind, while a listener
 * is level-triggered and muted until accept. Forget raises a socket's stamp, which marks messages
 * queued for an earlier use of the number as stale.
 */
#include "platform/winsock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <vector>
#include <atomic>

#include "platform/socket_internal.h"

using socklayer::Fail;
using socklayer::Forget;
using socklayer::State;

namespace {

// As on Windows, the last error is the calling thread's.  Each loop's thread
// has its own registrations: a socket is registered, and notified, on the
// loop of the thread that registered it.
thread_local int lastError = 0;
// Shared by the threads, unlike the error and the table beside it, hence atomic: one WSAStartup
// serves sockets made on any loop's thread.
std::atomic<bool> started{false};

// Indexed by descriptor number. The same number has a separate record in each thread, so a
// socket's state is found only on the thread that registered it.
thread_local std::vector<SockState> socks;

struct ErrnoCode {
    int err;
    int code;
};

// Searched from the top, the first match winning. Several errno values may share one code: EPIPE
// and ECONNRESET both read as a reset. EAGAIN needs no entry because on Linux it equals
// EWOULDBLOCK.
const ErrnoCode errnoCodes[] = {
    {EWOULDBLOCK, WSAEWOULDBLOCK}, {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},       {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},          {ENOTSOCK, WSAENOTSOCK},
    {EACCES, WSAEACCES},           {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},           {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},           {ENFILE, WSAEMFILE},
    {EDESTADDRREQ, WSAEDESTADDRREQ}, {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},   {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT}, {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},   {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},   {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},       {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},     {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},   {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},         {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},         {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},     {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED}, {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

// Decides whether a queued message still belongs to the socket's present use. A message posted
// with stamp 4 fails here once Forget has moved the record to 5, even if the number is registered
// again by then.
bool StillCurrent(WPARAM wParam, uint32_t stamp) {
    SOCKET s = SOCKET(wParam);
    return s >= 0 && size_t(s) < socks.size() && socks[s].registered && socks[s].stamp == stamp;
}

// The check of an FD_READ: once it is handled, another may be posted.
bool ReadStillCurrent(WPARAM wParam, uint32_t stamp) {
    // A stale message must not clear readQueued: the flag may already belong to a newer
    // registration with its own FD_READ in the queue.
    if (!StillCurrent(wParam, stamp)) return false;
    socks[SOCKET(wParam)].readQueued = false;
    return true;
}

} // namespace

namespace socklayer {

// Grows the table on demand: descriptor 300 in an empty table makes 556 records. Growth moves the
// records, so a pointer from an earlier call must not be used after a call for a higher number.
// Null comes back for a negative descriptor only.
SockState* State(SOCKET s) {
    if (s < 0) return nullptr;
    if (size_t(s) >= socks.size()) socks.resize(size_t(s) + 256);
    return &socks[s];
}

// Reads errno, so nothing that may change it can run between the failed call and this one; callers
// with work in between save errno and put it back.
int Fail() {
    lastError = WSAErrorFromErrno(errno);
    return SOCKET_ERROR;
}

// Queues one notification with the stamp of this moment. A second FD_READ is swallowed while one
// is queued, and ReadStillCurrent lifts that block when the message is checked, before recv can
// ask for another.
void Post(SOCKET s, SockState& st, long event, int error) {
    msgloop::StaleCheck check = StillCurrent;
    if (event == FD_READ) {
        if (st.readQueued) return;
        st.readQueued = true;
        check = ReadStillCurrent;
    }
    msgloop::PostMessage(st.hwnd, st.message, WPARAM(s), WSAMAKESELECTREPLY(int(event), error),
                         check, st.stamp);
}

// Reading SO_ERROR also clears it in the kernel, so a second call usually yields 0. A caller that
// needs the code later has to keep it, as OnReady does in closeError.
int SocketError(SOCKET s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err ? WSAErrorFromErrno(err) : 0;
}

int BytesWaiting(SOCKET s) {
    int n = 0;
    return ioctl(s, FIONREAD, &n) == 0 ? n : 0;
}

// Asks poll with a zero timeout, so it never blocks, and renames the answer to epoll bits for
// OnReady. Hang-up and error are reported by poll without being requested.
uint32_t CurrentEvents(SOCKET s) {
    pollfd p{s, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (poll(&p, 1, 0) != 1) return 0;
    uint32_t ev = 0;
    if (p.revents & POLLIN) ev |= EPOLLIN;
    if (p.revents & POLLOUT) ev |= EPOLLOUT;
    if (p.revents & POLLRDHUP) ev |= EPOLLRDHUP;
    if (p.revents & POLLHUP) ev |= EPOLLHUP;
    if (p.revents & POLLERR) ev |= EPOLLERR;
    return ev;
}

// Posts FD_CLOSE at most once until WSAAsyncSelect clears closePosted. Without FD_CLOSE in the
// mask the flag stays unset.
void PostClose(SOCKET s, SockState& st) {
    if (st.closePosted || !(st.mask & FD_CLOSE)) return;
    st.closePosted = true;
    Post(s, st, FD_CLOSE, st.closeError);
}

} // namespace socklayer

namespace {

using socklayer::BytesWaiting;
using socklayer::Post;
using socklayer::PostClose;
using socklayer::SocketError;

// A short read after urgent data came: true when bytes are still waiting
// (the read stopped at the urgent mark), otherwise the mark is passed.
bool StoppedAtUrgentMark(SOCKET s, SockState& st) {
    if (!st.urgent) return false;
    st.urgent = BytesWaiting(s) > 0;
    return st.urgent;
}

// Read side became interesting: data, the peer's FIN, or a failure.
void ReadReady(SOCKET s, SockState& st) {
    // Not armed means an FD_READ went out and recv has not answered it yet. After the peer's FIN,
    // bytes still waiting are announced first; recv posts the close once it has drained them.
    if (!st.readArmed) return;
    if (st.peerClosed && BytesWaiting(s) == 0) {
        PostClose(s, st);
        return;
    }
    if (!(st.mask & FD_READ)) return;
    st.readArmed = false;
    Post(s, st, FD_READ, 0);
}

// Entry point for epoll events, also called by ReportCurrent with a polled state. TLS sockets
// leave first, registered or not, then listeners and pending connects; what remains is an
// established connection.
void OnReady(int fd, uint32_t events, void*) {
    SockState* st = State(fd);
    if (st && st->tls) {
        TlsReady(fd, *st, events);
        return;
    }
    if (!st || !st->registered) return;
    if (st->listening) {
        if ((events & EPOLLIN) && st->acceptArmed && (st->mask & FD_ACCEPT)) {
            st->acceptArmed = false;
            msgloop::ModifyFd(fd, 0);   // level-triggered: quiet until accept is called
            Post(fd, *st, FD_ACCEPT, 0);
        }
        return;
    }
    if (st->connecting) {
        // The outcome of a pending connect shows as writability or as an error. SocketError then
        // gives 0 for success or the failure code, which travels in the message.
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        st->connecting = false;
        if (st->mask & FD_CONNECT) Post(fd, *st, FD_CONNECT, SocketError(fd));
        return;
    }
    if (events & EPOLLPRI) st->urgent = true;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        st->peerClosed = true;
        // The first error is kept, because reading it took it out of the kernel and a later event
        // would find 0.
        if ((events & EPOLLERR) && !st->closeError) st->closeError = SocketError(fd);
    }
    if (events & (EPOLLIN | EPOLLPRI | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadReady(fd, *st);
    // A failed or finished connection (an error, or both directions shut, as
    // after a reset whose error a send has already taken) is reported even to
    // a handler that has not read since its last FD_READ (a session paused on
    // a client that does not read): nothing will arrive that it could wait for.
    if ((events & (EPOLLERR | EPOLLHUP)) && !st->readArmed) PostClose(fd, *st);
    // An error or hang-up also wakes a handler waiting to write, since room in the buffer may
    // never come.
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && st->writeArmed && (st->mask & FD_WRITE)) {
        st->writeArmed = false;
        Post(fd, *st, FD_WRITE, 0);
    }
}

// A new registration reports what is true now, as Windows does.
void ReportCurrent(SOCKET s, SockState& st) {
    // A listener needs no report, being level-triggered, and a pending connect will bring its own
    // edge.
    if (st.listening || st.connecting) return;
    uint32_t ev = socklayer::CurrentEvents(s);
    if (ev) OnReady(s, ev, nullptr);
}

bool IsListening(SOCKET s) {
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
}

// A descriptor the kernel has just handed out starts afresh.
void ForgetNew(SOCKET s) {
    // Forget deliberately keeps the TLS pointer, so state left under a reused number has to be
    // discarded before it.
    SockState* st = State(s);
    if (st && st->tls) TlsDiscard(*st);
    Forget(s);
}

} // namespace

namespace socklayer {

// Edge-triggered: a condition is told when it arises, not for as long as it lasts. The armed flags
// and the reposting in recv rest on this.
bool Watch(SOCKET s) {
    return msgloop::WatchFd(s, EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLRDHUP | EPOLLET, OnReady,
                            nullptr);
}

void Forget(SOCKET s) {
    SockState* st = State(s);
    if (!st) return;
    TlsSocket* tls = st->tls;
    // Sockets with TLS state are not unwatched here. The stamp outlives the reset and goes up by
    // one, which is what makes queued messages stale.
    if (st->registered && !tls) msgloop::UnwatchFd(s);
    uint32_t stamp = st->stamp + 1;
    *st = SockState{};
    st->stamp = stamp;
    st->tls = tls;
}

} // namespace socklayer

int WSAErrorFromErrno(int err) {
    for (const ErrnoCode& e : errnoCodes)
        if (e.err == err) return e.code;
    // An errno outside the table still gets a distinct code in the Windows range: 5 becomes 10005.
    return err ? 10000 + err : 0;
}

int WSAStartup(uint16_t version, WSADATA* data) {
    if (data) *data = WSADATA{0x0101, 0x0101};
    if (version < 0x0101) return WSAEINVAL;
    started = true;
    return 0;
}

int WSACleanup() {
    if (!started) {
        lastError = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    // Sockets still open at the end (sessions connected when the server
    // stops) give their TLS state back; the process closes the descriptors.
    WSAReleaseThread();
    started = false;
    return 0;
}

void WSAReleaseThread() {
    for (SockState& st : socks)
        if (st.tls) TlsDiscard(st);
}

int WSAGetLastError() { return lastError; }

void WSAAdoptSocket(SOCKET s) { ForgetNew(s); }
void WSASetLastError(int code) { lastError = code; }

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long mask) {
    SockState* st = State(s);
    if (!st) {
        lastError = WSAENOTSOCK;
        return SOCKET_ERROR;
    }
    if (mask == 0 || message == 0) {
        // Cancelling notifications does not stop a connect under way. Losing this flag would make
        // a later registration treat the socket as already connected.
        bool connecting = st->connecting;
        Forget(s);
        st->connecting = connecting;
        return 0;
    }
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return Fail();
    bool wasRegistered = st->registered;
    st->listening = IsListening(s);
    // The two kinds of watch differ: a listener asks for level-triggered input alone, a connection
    // for the edge-triggered set of Watch.
    if (st->listening ? !msgloop::WatchFd(s, EPOLLIN, OnReady, nullptr) : !socklayer::Watch(s))
        return Fail();
    st->registered = true;
    st->hwnd = hwnd;
    st->message = message;
    st->mask = mask;
    // Registering again arms everything, but the stamp is unchanged, so messages queued under the
    // previous window or mask are still delivered. The flags must be set before the reports below,
    // which post through them.
    st->readArmed = st->writeArmed = st->acceptArmed = true;
    st->closePosted = false;
    if (st->tls) TlsRegistered(s, *st);
    else if (wasRegistered) ReportCurrent(s, *st);   // a first registration gets epoll's own report
    return 0;
}

int WSAPostSelectEvent(SOCKET s, HWND hwnd, UINT message, long event, int error) {
    SockState* st = State(s);
    // The mask test also refuses events the window did not ask for. For FD_READ, success may mean
    // that one was already queued.
    if (!st || !st->registered || st->listening || st->hwnd != hwnd || st->message != message ||
        !(st->mask & event)) {
        lastError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    Post(s, *st, event, error);
    return 0;
}

namespace ws {

SOCKET socket(int family, int type, int protocol) {
    if (!started) {
        lastError = WSANOTINITIALISED;
        return INVALID_SOCKET;
    }
    int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0) return Fail();
    // The kernel reuses descriptor numbers, so the record may still describe an earlier socket.
    ForgetNew(s);
    return s;
}

int bind(SOCKET s, const sockaddr* addr, int length) {
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A socket bound to port 0 for an outgoing connection (a data
    // connection) gets its port at connect, where a port may serve several
    // destinations: under load the local ports would otherwise run out.
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(addr);
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    // The length is checked before the family is read, so a short address is not read past its
    // end. Both address types keep the family at the same place.
    bool anyPort = (length >= int(sizeof *in) && in->sin_family == AF_INET && in->sin_port == 0) ||
                   (length >= int(sizeof *in6) && in6->sin6_family == AF_INET6 && in6->sin6_port == 0);
    if (anyPort) ::setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    return ::bind(s, addr, socklen_t(length)) == 0 ? 0 : Fail();
}

int listen(SOCKET s, int backlog) { return ::listen(s, backlog) == 0 ? 0 : Fail(); }

SOCKET accept(SOCKET s, sockaddr* addr, int* length) {
    socklen_t len = length ? socklen_t(*length) : 0;
    int c = ::accept4(s, addr, length ? &len : nullptr, SOCK_CLOEXEC);
    int err = errno;
    SockState* st = State(s);
    // Re-armed whether or not accept4 succeeded: if the waiting client has gone, the listener
    // would otherwise stay muted. The errno of accept4 is saved above because ModifyFd may change
    // it.
    if (st && st->registered && st->listening && !st->acceptArmed) {
        st->acceptArmed = true;
        msgloop::ModifyFd(s, EPOLLIN);
    }
    if (c < 0) {
        errno = err;
        return Fail();
    }
    if (length) *length = int(len);
    // This may grow the table, so st is not used after it. The new socket is blocking until
    // WSAAsyncSelect or ioctlsocket changes that.
    ForgetNew(c);
    return c;
}

int getsockname(SOCKET s, sockaddr* addr, int* length) {
    socklen_t len = socklen_t(*length);
    if (::getsockname(s, addr, &len) != 0) return Fail();
    *length = int(len);
    return 0;
}

int connect(SOCKET s, const sockaddr* addr, int length) {
    SockState* st = State(s);
    int r = ::connect(s, addr, socklen_t(length));
    if (r == 0) {
        // Connected at once: FD_CONNECT still comes as a notification.
        if (st && st->registered && (st->mask & FD_CONNECT)) Post(s, *st, FD_CONNECT, 0);
        return 0;
    }
    // EINPROGRESS reaches the caller as WSAEWOULDBLOCK, the Windows answer for a connect under
    // way; OnReady completes it.
    if (errno == EINPROGRESS && st && st->registered) st->connecting = true;
    return Fail();
}

int send(SOCKET s, const char* buffer, int length, int flags) {
    if (SockState* tls = State(s); tls && tls->tls) return TlsSend(s, *tls, buffer, length);
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE. A partial
    // send does not arm FD_WRITE: the caller goes on sending until it gets would-block.
    ssize_t n = ::send(s, buffer, size_t(length), flags | MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    int err = errno;
    SockState* st = State(s);
    if (st && (err == EAGAIN || err == EWOULDBLOCK)) st->writeArmed = true;
    errno = err;
    return Fail();
}

long sendfile(SOCKET s, int fileFd, long count, bool* fileError) {
    *fileError = false;
    if (SockState* tls = State(s); tls && tls->tls) {
        // TLS encrypts in user space: the caller sends from its buffer instead.
        *fileError = true;
        lastError = WSAEOPNOTSUPP;
        return SOCKET_ERROR;
    }
    ssize_t n = ::sendfile(s, fileFd, nullptr, size_t(count));
    if (n >= 0) return long(n);
    int err = errno;
    SockState* st = State(s);
    if (st && (err == EAGAIN || err == EWOULDBLOCK)) st->writeArmed = true;
    // Failures of the connection; anything else (EINVAL, EIO, ...) is the file's.
    switch (err) {
    case EAGAIN: case EPIPE: case ECONNRESET: case ENOTCONN: case ECONNABORTED:
    case ETIMEDOUT: case ENETDOWN: case ENETUNREACH: case EHOSTUNREACH: case EBADF:
    case EINTR: case ENOBUFS: case ENOMEM:
        break;
    default:
        *fileError = true;
    }
    errno = err;
    return Fail();
}

// Reads, then decides who announces what comes next. After a would-block or a plain short read the
// next edge does; after a full buffer or a stop at the urgent mark the rest is already there, so
// FD_READ is posted here. The end of the data or a hard error leads to FD_CLOSE.
int recv(SOCKET s, char* buffer, int length, int flags) {
    if (SockState* tls = State(s); tls && tls->tls) return TlsRecv(s, *tls, buffer, length);
    // A length of 0 skips the system call and merely arms FD_READ; the length test further down
    // keeps its 0 from being taken for the peer's FIN.
    ssize_t n = length > 0 ? ::recv(s, buffer, size_t(length), flags) : 0;
    int err = errno;
    SockState* st = State(s);
    if (st && st->registered && !st->listening) {
        st->readArmed = true;
        if (n > 0 && n == length) {
            // With 10000 bytes waiting and a 4096-byte buffer, two reads leave 5904 and then 1808
            // and post FD_READ each time; the third is short and waits for an edge. If the buffer
            // took exactly the last bytes and the FIN was already seen, no edge will follow, so
            // the close goes out here.
            if (BytesWaiting(s) > 0) {
                st->readArmed = false;
                if (st->mask & FD_READ) Post(s, *st, FD_READ, 0);
            } else if (st->peerClosed) {
                PostClose(s, *st);
            }
        } else if (n > 0 && StoppedAtUrgentMark(s, *st)) {
            // The rest is read at the next FD_READ: no edge will announce it.
            st->readArmed = false;
            if (st->mask & FD_READ) Post(s, *st, FD_READ, 0);
        } else if (n >= 0 && length > 0) {
            // A short read has emptied the queue, so a FIN seen earlier can now be reported too.
            if (n == 0) st->peerClosed = true;
            if (st->peerClosed) PostClose(s, *st);
        } else if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            st->peerClosed = true;
            if (!st->closeError) st->closeError = WSAErrorFromErrno(err);
            PostClose(s, *st);
        }
    }
    if (n >= 0) return int(n);
    errno = err;
    return Fail();
}

int setsockopt(SOCKET s, int level, int option, const void* value, int length) {
    if (level == SOL_SOCKET && option == SO_LINGER && length == 4) {
        // The halves 1 and 30 become a native linger of on, 30 seconds. A native linger record is
        // 8 bytes long and goes through the last line unchanged.
        const uint16_t* half = static_cast<const uint16_t*>(value);
        linger l{half[0], half[1]};
        return ::setsockopt(s, level, option, &l, sizeof l) == 0 ? 0 : Fail();
    }
    if (length == 2) {
        // Widened to the int the kernel expects, as an unsigned value: 0xffff becomes 65535, not
        // -1.
        int v = *static_cast<const uint16_t*>(value);
        return ::setsockopt(s, level, option, &v, sizeof v) == 0 ? 0 : Fail();
    }
    return ::setsockopt(s, level, option, value, socklen_t(length)) == 0 ? 0 : Fail();
}

int ioctlsocket(SOCKET s, long command, unsigned long* argument) {
    if (command != FIONBIO_ || !argument) {
        lastError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) return Fail();
    // A TLS socket stays non-blocking: the layer drives it from readiness.
    SockState* st = State(s);
    bool keep = st && st->tls;
    flags = *argument || keep ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0 ? 0 : Fail();
}

int shutdown(SOCKET s, int how) {
    if (SockState* tls = State(s); tls && tls->tls) return TlsShutdown(s, *tls, how);
    return ::shutdown(s, how == 2 ? SHUT_RDWR : how) == 0 ? 0 : Fail();
}

int closesocket(SOCKET s) {
    if (SockState* tls = State(s); tls && tls->tls) return TlsClose(s, *tls);
    // Must come before close: the watch is removed while the number still names this socket, and
    // another thread may receive the number as soon as it is closed.
    Forget(s);
    return ::close(s) == 0 ? 0 : Fail();
}

SOCKET KeepWhileUnsent(SOCKET s) {
    SockState* st = State(s);
    if ((st && st->tls) || UnsentBytes(s) <= 0) return INVALID_SOCKET;
    // Both descriptors name one connection, so closing the original does not end it. The shutdown
    // below acts on the connection, so the original can send no more either.
    SOCKET kept = fcntl(s, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return INVALID_SOCKET;
    if (::shutdown(kept, SHUT_WR) != 0) {
        ::close(kept);
        return INVALID_SOCKET;
    }
    return kept;
}

int UnsentBytes(SOCKET s) {
    int n = 0;
    // A failed query counts as nothing unsent, so a caller waiting for 0 does not wait for ever on
    // a bad descriptor.
    return ioctl(s, SIOCOUTQ, &n) == 0 ? n : 0;
}

void CloseKept(SOCKET s) {
    if (s != INVALID_SOCKET) ::close(s);
}

int gethostname(char* name, int length) {
    return ::gethostname(name, size_t(length)) == 0 ? 0 : Fail();
}

} // namespace ws
