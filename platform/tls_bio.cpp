// The BIO TLS sockets read and write through: the descriptor, non-blocking,
// with MSG_NOSIGNAL (a peer gone must not raise SIGPIPE in any program), and
// what the socket said kept for the failure's code.
#include <cerrno>
#include <sys/socket.h>

#include "platform/tls_internal.h"

namespace {

TlsSocket* Owner(BIO* b) { return static_cast<TlsSocket*>(BIO_get_data(b)); }

bool Retry(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int Write(BIO* b, const char* data, size_t length, size_t* written) {
    BIO_clear_retry_flags(b);
    TlsSocket* t = Owner(b);
    ssize_t n = ::send(t->fd, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
        *written = size_t(n);
        return 1;
    }
    if (Retry(errno)) BIO_set_retry_write(b);
    else if (!t->ioErrno) t->ioErrno = errno;   // the first failure is the cause
    return 0;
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

BIO* NewTlsSocketBio(TlsSocket* t) {
    BIO_METHOD* m = Method();
    BIO* b = m ? BIO_new(m) : nullptr;
    if (b) BIO_set_data(b, t);
    return b;
}
