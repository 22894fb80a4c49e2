// Session tickets: a fresh one on an established TLS 1.3 socket, and the
// owner digest each ticket carries.  A ticket resumes on a socket of the
// context it was issued with (OpenSSL's own check), or on a socket whose
// owner digest equals the one in the ticket: the digest is inside the
// ticket's encrypted and authenticated part, so a client can neither read
// nor change it.  Both callbacks touch only the socket they run for and the
// session being made or just decrypted, so the loops share nothing here.
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "platform/tls_internal.h"

namespace {

TlsSocket* SocketOf(SSL* ssl) { return static_cast<TlsSocket*>(SSL_get_app_data(ssl)); }

// A ticket is being made on ssl: it carries the socket's owner digest.
int GenerateTicket(SSL* ssl, void*) {
    TlsSocket* t = SocketOf(ssl);
    SSL_SESSION* session = SSL_get0_session(ssl);
    if (!t || !t->ownerSet || !session) return 1;
    return SSL_SESSION_set1_ticket_appdata(session, t->owner, sizeof t->owner);
}

bool SameOwner(const TlsSocket& t, const SSL_SESSION* session) {
    void* data = nullptr;
    std::size_t length = 0;
    if (!t.ownerSet || SSL_SESSION_get0_ticket_appdata(const_cast<SSL_SESSION*>(session), &data,
                                                       &length) != 1)
        return false;
    return length == sizeof t.owner && memcmp(data, t.owner, length) == 0;
}

// A ticket was decrypted for ssl.  One of the same owner takes this socket's
// context, so that OpenSSL's context check, which follows, lets it resume;
// any other is left as it is.  The answers are OpenSSL's defaults.
SSL_TICKET_RETURN DecryptTicket(SSL* ssl, SSL_SESSION* session, const unsigned char*,
                                std::size_t, SSL_TICKET_STATUS status, void*) {
    if (status != SSL_TICKET_SUCCESS && status != SSL_TICKET_SUCCESS_RENEW)
        return SSL_TICKET_RETURN_IGNORE_RENEW;
    TlsSocket* t = SocketOf(ssl);
    if (t && session && SameOwner(*t, session))
        SSL_SESSION_set1_id_context(session, t->context, t->contextLength);
    return status == SSL_TICKET_SUCCESS ? SSL_TICKET_RETURN_USE : SSL_TICKET_RETURN_USE_RENEW;
}

} // namespace

bool InstallTicketCallbacks(SSL_CTX* ctx) {
    return SSL_CTX_set_session_ticket_cb(ctx, GenerateTicket, DecryptTicket, nullptr) == 1;
}

bool SetOwnerDigest(TlsSocket& t, const void* owner, std::size_t ownerLength) {
    t.ownerSet = false;
    if (!ownerLength) return true;
    unsigned length = 0;
    if (EVP_Digest(owner, ownerLength, t.owner, &length, EVP_sha256(), nullptr) != 1 ||
        length != sizeof t.owner) {
        ERR_clear_error();
        return false;
    }
    t.ownerSet = true;
    return true;
}

bool SetTlsSessionOwner(SOCKET s, const void* owner, std::size_t ownerLength) {
    SockState* st = socklayer::State(s);
    return st && st->tls && SetOwnerDigest(*st->tls, owner, ownerLength);
}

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
