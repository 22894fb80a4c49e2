// The BIO TLS sockets read and write through: the descriptor, non-blocking,
// with MSG_NOSIGNAL (a peer gone must not raise SIGPIPE in any program), and
// what the socket said kept for the failure's code.  What the socket cannot
// take at once the BIO keeps (up to kTlsOutBytes) and sends first later.
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/socket.h>

#include "platform/tls_internal.h"

namespace {

TlsSocket* Owner(BIO* b) { return static_cast<TlsSocket*>(BIO_get_data(b)); }

bool Retry(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Keeps what fits of data after the bytes kept already; the count kept.
size_t Keep(TlsSocket* t, const char* data, size_t length) {
    if (!t->out) t->out = new (std::nothrow) char[kTlsOutBytes];
    if (!t->out) return 0;
    size_t room = size_t(kTlsOutBytes - t->outLength);
    size_t kept = length < room ? length : room;
    memcpy(t->out + t->outLength, data, kept);
    t->outLength += int(kept);
    return kept;
}

// Sends what the socket takes and keeps the rest (FlushTlsOut sends it
// later); only when the bytes kept fill the room does OpenSSL have to retry.
int Write(BIO* b, const char* data, size_t length, size_t* written) {
    BIO_clear_retry_flags(b);
    TlsSocket* t = Owner(b);
    if (t->outLength && FlushTlsOut(*t) < 0) return 0;
    size_t sent = 0;
    if (!t->outLength) {
        ssize_t n = ::send(t->fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && !Retry(errno)) {
            if (!t->ioErrno) t->ioErrno = errno;   // the first failure is the cause
            return 0;
        }
        sent = n > 0 ? size_t(n) : 0;
    }
    if (sent < length) sent += Keep(t, data + sent, length - sent);
    if (sent == 0) {
        BIO_set_retry_write(b);
        return 0;
    }
    *written = sent;
    return 1;
}

int Read(BIO* b, char* data, size_t length, size_t* readBytes) {
    BIO_clear_retry_flags(b);
    TlsSocket* t = Owner(b);
    ssize_t n = ::recv(t->fd, data, length, 0);
    if (n > 0) {
        *readBytes = size_t(n);
        return 1;
    }
    if (n == 0) t->ioEof = true;
    else if (Retry(errno)) BIO_set_retry_read(b);
    else if (!t->ioErrno) t->ioErrno = errno;   // the first failure is the cause
    return 0;
}

long Control(BIO* b, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:   // an end of the stream OpenSSL checks against close_notify
        return Owner(b)->ioEof ? 1 : 0;
    default:
        return 0;
    }
}

int Create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* MakeMethod() {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lodan socket");
    if (!m) return nullptr;
    BIO_meth_set_write_ex(m, Write);
    BIO_meth_set_read_ex(m, Read);
    BIO_meth_set_ctrl(m, Control);
    BIO_meth_set_create(m, Create);
    return m;
}

// Made once, by whichever loop needs it first.
BIO_METHOD* Method() {
    static BIO_METHOD* const method = MakeMethod();
    return method;
}

} // namespace

int FlushTlsOut(TlsSocket& t) {
    while (t.outLength > 0) {
        ssize_t n = ::send(t.fd, t.out, size_t(t.outLength), MSG_NOSIGNAL);
        if (n < 0) {
            if (Retry(errno)) return 0;
            if (!t.ioErrno) t.ioErrno = errno;
            t.outLength = 0;   // nothing of it can be sent any more
            return -1;
        }
        t.outLength -= int(n);
        memmove(t.out, t.out + n, size_t(t.outLength));
    }
    return 1;
}

BIO* NewTlsSocketBio(TlsSocket* t) {
    BIO_METHOD* m = Method();
    BIO* b = m ? BIO_new(m) : nullptr;
    if (b) BIO_set_data(b, t);
    return b;
}
