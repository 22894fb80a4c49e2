// TLS server sockets: the handshake driven by the socket's readiness,
// application data through SSL_read and SSL_write, and the notifications of
// winsock.h on top of them (see tls.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "platform/tls_internal.h"

using socklayer::Post;
using socklayer::PostClose;

namespace {

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr uint32_t kWriteEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;

bool Blocked(int sslError) {
    return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

int WouldBlock() {
    WSASetLastError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
}

int Failed(int code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}

// A reset is the peer's; a stream that ends without close_notify, or bytes
// that are not TLS, abort the connection.
int FailureCode(const TlsSocket& t, int sslError) {
    if (t.ioErrno == ECONNRESET || t.ioErrno == EPIPE) return WSAECONNRESET;
    if (sslError == SSL_ERROR_SYSCALL && t.ioErrno) return WSAErrorFromErrno(t.ioErrno);
    return WSAECONNABORTED;
}

// Why a handshake failed, for the log: the socket's failure, else OpenSSL's
// reason (after a reset the socket reads as an end, which OpenSSL reports).
void DescribeFailure(TlsSocket& t) {
    unsigned long code = ERR_peek_last_error();
    const char* reason = t.ioErrno ? strerror(t.ioErrno) : nullptr;
    if (!reason && code) reason = ERR_reason_error_string(code);
    if (!reason) reason = t.ioEof ? "connection closed" : "failed";
    snprintf(t.description, sizeof t.description, "%s", reason);
}

void Describe(TlsSocket& t) {
    snprintf(t.description, sizeof t.description, "%s %s", SSL_get_version(t.ssl),
             SSL_get_cipher_name(t.ssl));
}

TlsSocket* NewTlsSocket(SOCKET s, TlsServerContext* context, const TlsStartOptions& options) {
    TlsSocket* t = new (std::nothrow) TlsSocket;
    if (!t) return nullptr;
    t->fd = s;
    ERR_clear_error();
    t->ssl = SSL_new(context->ctx);
    BIO* bio = t->ssl ? NewTlsSocketBio(t) : nullptr;
    if (bio) SSL_set_bio(t->ssl, bio, bio);
    bool ready = bio != nullptr && options.sessionContextLength <= kTlsContextMax &&
                 SetOwnerDigest(*t, options.owner, options.ownerLength) &&
                 SSL_set_app_data(t->ssl, t) == 1;
    if (ready && options.sessionContextLength) {
        ready = SSL_set_session_id_context(t->ssl, options.sessionContext,
                                           options.sessionContextLength) == 1;
        memcpy(t->context, options.sessionContext, options.sessionContextLength);
        t->contextLength = options.sessionContextLength;
    }
    if (ready && !options.sendTickets) ready = SSL_set_num_tickets(t->ssl, 0) == 1;
    if (!ready) {
        SSL_free(t->ssl);
        delete t;
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_accept_state(t->ssl);
    return t;
}

// The end of the stream reached the application's side: FD_CLOSE, with the
// failure's code or 0 after close_notify.
void PostEnd(SOCKET s, SockState& st, const TlsSocket& t) {
    st.peerClosed = true;
    if (t.error) st.closeError = t.error;
    PostClose(s, st);
}

// A read that returned no data: true when the stream ended there
// (close_notify or a failure); false when it waits for the socket.
bool ReadEnded(TlsSocket& t, int sslError) {
    if (sslError == SSL_ERROR_WANT_READ) return false;
    if (sslError == SSL_ERROR_WANT_WRITE) {
        t.readWantsWrite = true;
        return false;
    }
    if (sslError == SSL_ERROR_ZERO_RETURN) {
        t.peerFinished = true;
        ERR_clear_error();
    } else {
        FailTls(t, sslError);
    }
    return true;
}

enum class Readable { data, none, ended };

// Whether a recv would return something now.  Decrypts at most one record,
// which then waits for the recv.
Readable Peek(TlsSocket& t) {
    if (t.peerFinished || t.state == TlsState::failed) return Readable::ended;
    if (SSL_pending(t.ssl) > 0) return Readable::data;
    char c;
    ERR_clear_error();
    int r = SSL_peek(t.ssl, &c, 1);
    if (r > 0) return Readable::data;
    return ReadEnded(t, SSL_get_error(t.ssl, r)) ? Readable::ended : Readable::none;
}

// FD_READ only when application data waits (a record may also be a ticket,
// an alert, part of a record), FD_CLOSE when the stream ended.
void ReadReady(SOCKET s, SockState& st, TlsSocket& t) {
    if (!st.readArmed || !(st.mask & (FD_READ | FD_CLOSE))) return;
    switch (Peek(t)) {
    case Readable::data:
        if (!(st.mask & FD_READ)) return;
        st.readArmed = false;
        Post(s, st, FD_READ, 0);
        return;
    case Readable::ended:
        PostEnd(s, st, t);
        return;
    case Readable::none:
        return;
    }
}

// The handshake's end to the registration: FD_TLS, then as for a connection
// that has just come up FD_WRITE, and FD_READ when data already waits; a
// failure gets FD_TLS and FD_CLOSE with its code.
void ReportOutcome(SOCKET s, SockState& st, TlsSocket& t) {
    t.outcomeReported = true;
    bool up = t.state == TlsState::established;
    if (st.mask & FD_TLS) Post(s, st, FD_TLS, up ? 0 : t.error);
    if (!up) {
        st.writeArmed = false;   // the connection never came up
        PostEnd(s, st, t);
        return;
    }
    if (st.mask & FD_WRITE) {
        st.writeArmed = false;
        Post(s, st, FD_WRITE, 0);
    }
    ReadReady(s, st, t);
}

void StepHandshake(SOCKET s, SockState& st, TlsSocket& t) {
    ERR_clear_error();
    int r = SSL_do_handshake(t.ssl);
    if (r == 1) {
        t.state = TlsState::established;
        Describe(t);
    } else {
        int e = SSL_get_error(t.ssl, r);
        if (Blocked(e)) return;
        DescribeFailure(t);
        FailTls(t, e);
    }
    if (st.registered) ReportOutcome(s, st, t);
}

// Keeps the bytes of a record SSL_write could not finish; they count as sent.
void Hold(TlsSocket& t, const char* data, int length, bool wantsRead) {
    memcpy(t.held, data, size_t(length));
    t.heldLength = length;
    t.heldWantsRead = wantsRead;
}

bool SendingShut(const TlsSocket& t) {
    return t.shutdownHow >= 0 || (SSL_get_shutdown(t.ssl) & SSL_SENT_SHUTDOWN);
}

// The socket's pending error, which reading it clears: kept as the cause
// for TLS (whose next read then only sees an end) and for FD_CLOSE.
void TakeSocketError(SOCKET s, SockState& st, TlsSocket& t) {
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0 || !err) return;
    if (!t.ioErrno) t.ioErrno = err;
    if (!st.closeError) st.closeError = WSAErrorFromErrno(err);
}

TlsSocket* Find(SOCKET s) {
    SockState* st = socklayer::State(s);
    return st && st->tls && !st->tls->closing ? st->tls : nullptr;
}

} // namespace

void FailTls(TlsSocket& t, int sslError) {
    if (t.state == TlsState::failed) return;
    t.error = FailureCode(t, sslError);
    t.keepSession = t.state == TlsState::established && (t.ioEof || t.ioErrno);
    t.state = TlsState::failed;
    t.heldLength = 0;
    ERR_clear_error();
}

bool FlushHeld(TlsSocket& t) {
    while (t.heldLength > 0 && t.state != TlsState::failed) {
        ERR_clear_error();
        int n = SSL_write(t.ssl, t.held, t.heldLength);
        if (n > 0) {   // a record shorter than the bytes held (a small fragment length)
            t.heldLength -= n;
            memmove(t.held, t.held + n, size_t(t.heldLength));
            continue;
        }
        int e = SSL_get_error(t.ssl, n);
        if (Blocked(e)) {
            t.heldWantsRead = e == SSL_ERROR_WANT_READ;
            return false;
        }
        FailTls(t, e);
    }
    return true;
}

void FreeTls(SockState& st) {
    if (!st.tls) return;
    // OpenSSL forgets the session of a connection freed before its
    // close_notify: right after a protocol failure, but a data connection
    // that the network ended (the client's reset, a FIN, the close's time
    // limit) shares its session with the control connection, which keeps it.
    TlsSocket& t = *st.tls;
    if (t.state == TlsState::established || t.keepSession)
        SSL_set_shutdown(t.ssl, SSL_get_shutdown(t.ssl) | SSL_SENT_SHUTDOWN);
    SSL_free(st.tls->ssl);
    delete st.tls;
    st.tls = nullptr;
}

void TlsDiscard(SockState& st) {
    msgloop::UnwatchFd(st.tls->fd);
    FreeTls(st);
}

void TlsReady(SOCKET s, SockState& st, uint32_t events) {
    TlsSocket& t = *st.tls;
    if (t.closing) {
        TlsClosingReady(s, st);
        return;
    }
    if (events & EPOLLERR) TakeSocketError(s, st, t);
    if (st.registered && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) st.peerClosed = true;
    // What the BIO kept goes first (after it, a held record).
    bool flushed = false;
    if (t.outLength && (events & kWriteEvents)) {
        int sent = FlushTlsOut(t);
        if (sent < 0) FailTls(t, SSL_ERROR_SYSCALL);
        flushed = sent > 0 && !t.heldLength;
    }
    if (t.state == TlsState::handshaking) {
        if (events) StepHandshake(s, st, t);
        return;
    }
    if (t.heldLength && !t.outLength && (events & (t.heldWantsRead ? kReadEvents : kWriteEvents)))
        flushed = FlushHeld(t) && !t.outLength;
    if (t.shutdownHow >= 0 && (events & kWriteEvents)) FinishShutdown(s, t);
    if (!st.registered || !t.outcomeReported) return;
    if ((events & kReadEvents) || (t.readWantsWrite && (events & EPOLLOUT))) {
        t.readWantsWrite = false;
        ReadReady(s, st, t);
    }
    // As for plain sockets: a failed connection is reported even to a
    // handler that has not read since its last FD_READ.
    if ((events & (EPOLLERR | EPOLLHUP)) && !st.readArmed) PostClose(s, st);
    bool writable = !t.outLength && (flushed || (!t.heldLength && (events & kWriteEvents)));
    if (writable && st.writeArmed && (st.mask & FD_WRITE)) {
        st.writeArmed = false;
        Post(s, st, FD_WRITE, 0);
    }
}

void TlsRegistered(SOCKET s, SockState& st) {
    TlsSocket& t = *st.tls;
    if (t.state != TlsState::handshaking && !t.outcomeReported) ReportOutcome(s, st, t);
    // Data TLS decrypted already counts as readable: the socket may be empty.
    uint32_t events = socklayer::CurrentEvents(s);
    if (t.state == TlsState::established && SSL_has_pending(t.ssl)) events |= EPOLLIN;
    TlsReady(s, st, events);
}

int TlsRecv(SOCKET s, SockState& st, char* buffer, int length) {
    TlsSocket& t = *st.tls;
    bool registered = st.registered && !st.listening;
    if (registered) st.readArmed = true;
    if (t.state == TlsState::handshaking) return WouldBlock();
    if (t.peerFinished || t.state == TlsState::failed) {
        if (registered) PostEnd(s, st, t);
        return t.peerFinished ? 0 : Failed(t.error);
    }
    // Reads until the buffer is full or the socket has nothing more, as a
    // plain recv does: the next readiness edge comes only after that.
    int total = 0;
    bool ended = false;
    while (total < length) {
        ERR_clear_error();
        int n = SSL_read(t.ssl, buffer + total, length - total);
        if (n > 0) {
            total += n;
            continue;
        }
        ended = ReadEnded(t, SSL_get_error(t.ssl, n));
        break;
    }
    if (registered) {
        if (ended) PostEnd(s, st, t);
        else if (total == length && length > 0) ReadReady(s, st, t);   // more may wait
    }
    if (total > 0 || length <= 0 || t.peerFinished) return total;
    return t.state == TlsState::failed ? Failed(t.error) : WouldBlock();
}

int TlsSend(SOCKET s, SockState& st, const char* buffer, int length) {
    TlsSocket& t = *st.tls;
    if (t.state == TlsState::handshaking) {
        st.writeArmed = true;
        return WouldBlock();
    }
    if (t.outLength && FlushTlsOut(t) < 0) FailTls(t, SSL_ERROR_SYSCALL);
    // FlushHeld may leave part of the record with the BIO.
    if (t.outLength || (t.heldLength && (!FlushHeld(t) || t.outLength))) {
        st.writeArmed = true;
        return WouldBlock();
    }
    if (t.state == TlsState::failed) return Failed(t.error);
    if (SendingShut(t)) return Failed(WSAESHUTDOWN);
    int total = 0;
    while (total < length) {
        int chunk = length - total < kTlsRecordBytes ? length - total : kTlsRecordBytes;
        ERR_clear_error();
        int n = SSL_write(t.ssl, buffer + total, chunk);
        if (n > 0) {
            total += n;
            if (t.outLength) break;   // the socket is full: the BIO keeps the rest of this record
            continue;
        }
        int e = SSL_get_error(t.ssl, n);
        if (Blocked(e)) {
            Hold(t, buffer + total, chunk, e == SSL_ERROR_WANT_READ);
            total += chunk;
        } else {
            FailTls(t, e);
        }
        break;
    }
    return total > 0 || length <= 0 ? total : Failed(t.error);
}

bool StartTlsServer(SOCKET s, TlsServerContext* context, const TlsStartOptions& options) {
    SockState* st = socklayer::State(s);
    if (!st || st->tls || !context || st->listening || st->connecting ||
        options.sessionContextLength > SSL_MAX_SID_CTX_LENGTH) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        socklayer::Fail();
        return false;
    }
    TlsSocket* t = NewTlsSocket(s, context, options);
    if (!t) {
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    if (!st->registered && !socklayer::Watch(s)) {
        socklayer::Fail();
        SSL_free(t->ssl);
        delete t;
        return false;
    }
    st->tls = t;
    if (st->registered) {
        // What was queued for the plain socket is dropped; the TLS socket
        // reports afresh once its handshake is done.
        ++st->stamp;
        st->readQueued = st->closePosted = false;
        st->readArmed = st->writeArmed = true;
    }
    StepHandshake(s, *st, *t);   // the ClientHello may be waiting already
    return true;
}

TlsState TlsStateOf(SOCKET s) {
    TlsSocket* t = Find(s);
    return t ? t->state : TlsState::none;
}

bool TlsSessionReused(SOCKET s) {
    TlsSocket* t = Find(s);
    return t && t->state == TlsState::established && SSL_session_reused(t->ssl) == 1;
}

const char* TlsDescription(SOCKET s) {
    TlsSocket* t = Find(s);
    return t ? t->description : "";
}
