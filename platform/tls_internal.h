// What the TLS files of the socket layer share: the context, the TLS state
// of one socket and the socket BIO.  Callers use tls.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <openssl/ssl.h>

#include "platform/socket_internal.h"

struct TlsServerContext {
    SSL_CTX* ctx;
};

// A digest of a socket's owner bytes (TlsStartOptions), and the most
// session context bytes a socket takes.
constexpr unsigned kTlsOwnerDigestBytes = 32;
constexpr unsigned kTlsContextMax = 32;

// The most one SSL_write takes: one record's plaintext.
constexpr int kTlsRecordBytes = 16384;
// What the BIO keeps of records the socket could not take at once: a whole
// record and what TLS adds of its own (an answer to a key update, a ticket).
constexpr int kTlsOutBytes = 2 * kTlsRecordBytes + 1024;

struct TlsSocket {
    ~TlsSocket() { delete[] out; }
    SOCKET fd = INVALID_SOCKET;
    SSL* ssl = nullptr;
    TlsState state = TlsState::handshaking;
    bool outcomeReported = false;   // the handshake's FD_TLS was posted to a registration
    bool peerFinished = false;      // the peer's close_notify came: recv returns 0
    int error = 0;                  // once failed: the code every call fails with
    bool keepSession = false;       // failed by the network after the handshake
    bool readWantsWrite = false;    // a read waits for the socket to become writable
    // A record SSL_write could not finish: the callers counted its bytes as
    // sent, the layer hands them to SSL_write again (as OpenSSL requires)
    // when the socket is ready.
    int heldLength = 0;
    bool heldWantsRead = false;
    // Bytes the BIO took from OpenSSL that the socket has not taken yet
    // (kTlsOutBytes, made when first needed): OpenSSL is told they were
    // sent, so it never has a record of its own half sent, which it could not
    // interleave with what a read must answer (the peer's key update asking
    // for ours).  Sent first when the socket can take them.
    char* out = nullptr;
    int outLength = 0;
    // What the socket BIO saw last: errno of a failure, the peer's FIN.
    int ioErrno = 0;
    bool ioEof = false;
    // Closing: the application has closed it; close_notify is still going out.
    bool closing = false;
    bool shutdownSent = false;      // close_notify is with the kernel
    int shutdownHow = -1;           // a ws::shutdown waits for close_notify to go out
    uint64_t closeDeadline = 0;
    // The session context it was started with, and the digest of its owner
    // (ownerSet false: none), for the session tickets (tls_ticket.cpp).
    unsigned char context[kTlsContextMax] = {};
    unsigned contextLength = 0;
    unsigned char owner[kTlsOwnerDigestBytes] = {};
    bool ownerSet = false;
    char description[96] = "";
    char held[kTlsRecordBytes];
};

// A BIO on the descriptor that sends without SIGPIPE and records what the
// socket reported in t.  Null when it cannot be made.
BIO* NewTlsSocketBio(TlsSocket* t);

// Sends what the BIO keeps: 1 when nothing is left, 0 when the socket took
// not all of it, -1 when the socket failed (t.ioErrno set).
int FlushTlsOut(TlsSocket& t);

// TLS sockets (tls_socket.cpp), for the close (tls_close.cpp) as well:
// One attempt to hand a held record to SSL_write again; true when none is
// held any more (sent, or dropped because TLS failed).
bool FlushHeld(TlsSocket& t);
// Records a TLS failure of SSL_get_error's kind: t.state failed, t.error set.
void FailTls(TlsSocket& t, int sslError);
// Frees the TLS state (no I/O) and forgets it on st.
void FreeTls(SockState& st);

// The close (tls_close.cpp): one attempt at close_notify, the held record
// first; true when nothing is left to send (sent, or TLS cannot send it),
// false while the socket must become ready first.
bool SendCloseNotify(TlsSocket& t);
// Readiness of a socket the application has closed.
void TlsClosingReady(SOCKET s, SockState& st);
// The TCP half of a ws::shutdown, once close_notify is out.
void FinishShutdown(SOCKET s, TlsSocket& t);

// Session tickets (tls_ticket.cpp): the callbacks that put the issuing
// socket's owner digest into each ticket and let a ticket of another context
// resume on a socket of the same owner; installed once on the context.
bool InstallTicketCallbacks(SSL_CTX* ctx);
// The digest of owner bytes into t (none when ownerLength is 0); false when
// it cannot be made.
bool SetOwnerDigest(TlsSocket& t, const void* owner, std::size_t ownerLength);
