// What the TLS files of the socket layer share: the context, the TLS state
// of one socket and the socket BIO.  Callers use tls.h.
#pragma once
#include <cstdint>
#include <openssl/ssl.h>

#include "platform/socket_internal.h"

struct TlsServerContext {
    SSL_CTX* ctx;
};

// The most one SSL_write takes: one record's plaintext.
constexpr int kTlsRecordBytes = 16384;

struct TlsSocket {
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
    // What the socket BIO saw last: errno of a failure, the peer's FIN.
    int ioErrno = 0;
    bool ioEof = false;
    // Closing: the application has closed it; close_notify is still going out.
    bool closing = false;
    bool shutdownSent = false;      // close_notify is with the kernel
    int shutdownHow = -1;           // a ws::shutdown waits for close_notify to go out
    uint64_t closeDeadline = 0;
    char description[96] = "";
    char held[kTlsRecordBytes];
};

// A BIO on the descriptor that sends without SIGPIPE and records what the
// socket reported in t.  Null when it cannot be made.
BIO* NewTlsSocketBio(TlsSocket* t);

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
