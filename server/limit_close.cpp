// A session ended by a limit: the 421 reply, its log line, the close.
#include <arpa/inet.h>
#include <cstdio>

#include "server/dispatch.h"
#include "server/limits.h"

namespace {

// Input the client sent and nobody will read is taken first, so that the
// close sends the reply and a FIN rather than a reset, which could make the
// client drop the reply unread.  Bounded: a client that keeps sending gets
// the reset.
constexpr int kDrainRounds = 16;

void DrainInput(SOCKET s) {
    char scrap[4096];
    for (int i = 0; i < kDrainRounds; ++i)
        if (ws::recv(s, scrap, sizeof scrap, 0) <= 0) return;
}

// Without notifications, the rest of the input drained, both directions
// shut; what the reply left in the socket is still delivered.
void CloseControlSocket(Session* s) {
    WSAAsyncSelect(s->ctrlSocket, 0, 0, 0);
    DrainInput(s->ctrlSocket);
    ws::shutdown(s->ctrlSocket, 2);
    ws::closesocket(s->ctrlSocket);
    s->ctrlSocket = INVALID_SOCKET;
}

} // namespace

void LogLimit(const Session* s, const char* reply, const char* key, unsigned value) {
    char address[INET6_ADDRSTRLEN];
    AddressText(s->peerAddr, address, sizeof address);
    char text[160];
    snprintf(text, sizeof text, "%s (%s=%u, %s)", reply, key, value, address);
    LogLine(s, kLimitCategory, text);
}

void CloseOnLimit(SessionNode* node, const char* reply, const char* key, unsigned value) {
    Session* s = &node->session;
    SessionLeaves(node);   // before the client can see the reply and come again
    Reply(s, reply);
    LogLimit(s, reply, key, value);
    CloseControlSocket(s);
    EndSession(node);
}
