// PROT P data connections: TLS starts on the data socket the moment it is
// the transfer's (whichever side connected, the server is the TLS server),
// and the transfer's own notifications are selected only after the
// handshake, once [tls] require_reuse is satisfied: the handshake resumed a
// TLS session of this session's control connection, or a TLS 1.3 ticket
// that a control connection of the same user from the same client address
// was given after its login.
#include <arpa/inet.h>
#include <cstdio>

#include "platform/tls.h"
#include "transfer/dataconn.h"
#include "users/users.h"

namespace {

constexpr int kTraceSelect = 3201;
constexpr char kLimitCategory = 'X';   // the refusals share the limits' category
constexpr const char* kNotResumed = "522 Data connection must resume the TLS session.";

// "522 ... (require_reuse=1, ADDRESS port PORT)" with the data connection's peer.
void LogNotResumed(Session* s) {
    SocketAddress peer{};
    socklen_t length = sizeof peer;
    char address[INET6_ADDRSTRLEN] = "?";
    if (getpeername(s->dataSocket, &peer.any, &length) == 0) {
        UnmapAddress(&peer);
        AddressText(peer, address, sizeof address);
    }
    char text[200];
    snprintf(text, sizeof text, "%s (require_reuse=1, %s port %u)", kNotResumed, address,
             unsigned(AddressPort(peer)));
    LogLine(s, kLimitCategory, text);
}

} // namespace

bool RefusedUnprotected(Session* s) {
    if (s->protection == 'P' || !TlsRequiredFor(IsAnonymousName(s->userName))) return false;
    RefuseTransfer(s, "521 Data connection must be protected.");
    return true;
}

bool StartDataTls(Session* s) {
    TlsStartOptions options;
    options.sessionContext = s->tlsSessionContext;
    options.sessionContextLength = kTlsContextBytes;
    // A session that a control connection of this user from this client
    // address issued resumes too (a client with one session cache for all
    // its connections); any other is a full handshake, refused below.
    char owner[kTlsOwnerSize];
    options.owner = owner;
    options.ownerLength = TlsOwnerBytes(s, owner, sizeof owner);
    options.sendTickets = false;   // a client that never reads here would reset at its close
    if (!StartTlsServer(s->dataSocket, tlsServerContext, options)) return false;
    // sendfile cannot go through TLS: the buffer pump sends.
    if (TransferFile* f = TransferFileOf(s)) f->direct = false;
    WatchDataHandshake(s, true);
    return true;
}

void DataTlsEvent(Session* s, int error) {
    WatchDataHandshake(s, false);
    if (error) {
        FailDataConnection(s, "425 TLS handshake failed on the data connection.");
        return;
    }
    if (tlsSettings.requireReuse && !TlsSessionReused(s->dataSocket)) {
        LogNotResumed(s);
        FailDataConnection(s, kNotResumed);
        return;
    }
    // A client may use a TLS 1.3 ticket once: the next data connection gets
    // a fresh one, carried by the next reply on the control connection.
    if (TlsSessionReused(s->dataSocket)) QueueTlsTicket(s->ctrlSocket);
    int r = SelectDataEvents(s, TransferEvents(s));
    TraceCall(s, r != 0, kTraceSelect, "select", s->dataSocket);
}
