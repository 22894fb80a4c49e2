// TLS (OpenSSL 3) on sockets of the socket layer, the server's side only.
//
// A socket made a TLS socket with StartTlsServer keeps its registration; the
// layer runs the handshake itself, without blocking, as the socket becomes
// readable or writable (the ClientHello may already be waiting), and keeps
// watching it even while no registration is set (mask 0, or started before
// WSAAsyncSelect).  Notifications:
//   - StartTlsServer drops what was queued for the socket; until the
//     handshake ends there is no FD_READ, FD_WRITE or FD_CLOSE;
//   - when it ends: FD_TLS (if in the mask) with error 0, then FD_WRITE once
//     (as for a connection that has just come up), and FD_READ when
//     application data already waits (FD_CLOSE when the stream already
//     ended); a failure: FD_TLS and FD_CLOSE, both with the failure's code,
//     and nothing else.  A socket registered only after its handshake ended
//     gets these at its registration;
//   - afterwards the rules of winsock.h, with FD_READ only when application
//     data waits (a record may be a ticket, a key update, part of one), and
//     posted again after a recv that filled its buffer while TLS or the
//     socket still hold data.
// Calls:
//   - ws::recv: WSAEWOULDBLOCK during the handshake or while TLS waits for
//     more (or for the socket to become writable: the notification comes by
//     itself); 0 after the peer's close_notify; WSAECONNABORTED for a stream
//     that ended without it (a truncation) or a protocol error,
//     WSAECONNRESET for a reset; FD_CLOSE carries the same code;
//   - ws::send: takes what it is given, a record at a time; a record the
//     socket cannot take is kept by the layer and counts as sent, and the
//     next send fails with WSAEWOULDBLOCK (FD_WRITE follows) until it is out;
//     WSAEWOULDBLOCK during the handshake too; WSAESHUTDOWN after
//     ws::shutdown;
//   - ws::sendfile fails as a failure of the file's (fileError,
//     WSAEOPNOTSUPP), so that callers send from their buffer;
//   - ws::shutdown (SD_SEND, SD_BOTH) sends close_notify, then shuts the TCP
//     side once it is out; ioctlsocket leaves a TLS socket non-blocking;
//   - ws::closesocket sends close_notify and returns 0 at once; what the
//     socket cannot take then is sent afterwards, for at most 5 s, with no
//     further notification, the descriptor staying open (so no new socket
//     gets its number) until then.  A connection the network ended (a reset,
//     a FIN without close_notify, the close's time limit) keeps its session
//     resumable: a data connection shares its control connection's.
// Failure codes: WSAECONNABORTED for a peer that is not speaking TLS, a cut
// handshake or a protocol error, WSAECONNRESET for a reset, otherwise the
// socket's own code.
#pragma once
#include <cstddef>

#include "platform/winsock.h"

// Ours, beside the Windows events.
constexpr long FD_TLS = 64;

struct TlsServerContext;

// Loads the certificate (PEM; a chain in the file is sent whole) and its
// key: TLS 1.2 with ECDHE and AEAD ciphers, TLS 1.3 with its default suites,
// groups X25519, P-256 and P-384, no compression, no renegotiation.  Null, with the reason in error, when they cannot be used.
TlsServerContext* LoadTlsServerContext(const char* certificateFile, const char* keyFile,
                                       char* error, std::size_t errorSize);
void FreeTlsServerContext(TlsServerContext* context);

struct TlsStartOptions {
    // A session resumes on a TLS socket started with the context bytes (at
    // most 32) that it was issued with: a data connection resumes its own
    // control connection's session.
    const unsigned char* sessionContext = nullptr;
    unsigned sessionContextLength = 0;
    // And a session ticket of another context resumes when the socket that
    // issued it had the same owner bytes as this one (the user and the client
    // address): the tickets a socket issues carry a digest of its owner, set
    // here or later with SetTlsSessionOwner.  No owner: none is carried, and
    // no ticket of another context resumes.  TLS 1.2 session ids keep to
    // their context.
    const void* owner = nullptr;
    std::size_t ownerLength = 0;
    // Session tickets right after the handshake (TLS 1.3).  The server sends
    // none on either connection: the control connection's come with
    // QueueTlsTicket once the user is known, a data connection has none (a
    // client that never reads on an upload's connection would turn its close
    // into a reset).
    bool sendTickets = true;
};

// Makes the connected socket (registered or not) a TLS server socket; its
// handshake begins at once.  False (nothing changed) when TLS cannot be set
// up for it: a listener, a connect in progress, already TLS, a session
// context longer than 32 bytes, no memory.
bool StartTlsServer(SOCKET s, TlsServerContext* context, const TlsStartOptions& options);

enum class TlsState { none, handshaking, established, failed };
TlsState TlsStateOf(SOCKET s);
// The owner bytes of the tickets the socket issues from now on (see
// TlsStartOptions); false when it is no TLS socket.
bool SetTlsSessionOwner(SOCKET s, const void* owner, std::size_t ownerLength);
// TLS 1.3: one more session ticket, sent with the socket's next send; false
// when none is queued (not established, or an earlier protocol).
bool QueueTlsTicket(SOCKET s);
// After the handshake: true when it resumed an earlier session.
bool TlsSessionReused(SOCKET s);
// The negotiated protocol and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384"); after
// a failed handshake why it failed, for the log ("wrong version number",
// "unexpected eof while reading", "Connection reset by peer"); "" otherwise.
const char* TlsDescription(SOCKET s);
