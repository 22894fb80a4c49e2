// A fresh session ticket on an established TLS 1.3 socket: a client that
// uses each ticket once (OpenSSL's client cache does) gets a new one for its
// next data connection on the control connection, which it reads.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/tls_internal.h"

bool QueueTlsTicket(SOCKET s) {
    SockState* st = socklayer::State(s);
    TlsSocket* t = st ? st->tls : nullptr;
    if (!t || t->closing || t->state != TlsState::established ||
        SSL_version(t->ssl) != TLS1_3_VERSION)
        return false;
    bool queued = SSL_new_session_ticket(t->ssl) == 1;
    ERR_clear_error();
    return queued;
}
