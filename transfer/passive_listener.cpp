// The passive listener: opening it in passive_ports, accepting the client's
// data connection, and closing it.
#include <cstdlib>

#include "transfer/dataconn.h"
#include "transfer/passive.h"

namespace {

// Trace line numbers of the passive socket calls.
constexpr int kTraceSocket = 2001;
constexpr int kTraceBind = 2002;
constexpr int kTraceListen = 2003;
constexpr int kTraceName = 2004;
constexpr int kTraceSelect = 2005;
constexpr int kTraceCloseFailed = 2006;    // a listener that could not be set up
constexpr int kTraceCloseListener = 2011;
constexpr int kTraceCloseUnused = 2012;    // an accepted connection no transfer took
constexpr int kTraceAccept = 2021;
constexpr int kTraceCloseIntruder = 2022;  // a connection from another host
constexpr int kTraceLinger = 2023;

// Connections the kernel queues before the one accept: the client's and a
// few from elsewhere that are refused one by one.
constexpr int kBacklog = 4;

// A socket listening at addr and port; INVALID_SOCKET with *error set.
SOCKET ListenAt(Session* s, SocketAddress addr, uint16_t port, int* error) {
    SOCKET sock = ws::socket(AddressFamily(addr), SOCK_STREAM, 0);
    *error = sock == INVALID_SOCKET ? WSAGetLastError() : 0;
    TraceCall(s, sock == INVALID_SOCKET, kTraceSocket, "socket", sock);
    if (sock == INVALID_SOCKET) return sock;
    SetAddressPort(&addr, port);
    int r = ws::bind(sock, &addr.any, AddressLength(addr));
    *error = r != 0 ? WSAGetLastError() : 0;
    TraceCall(s, r != 0, kTraceBind, "bind", sock);
    if (r == 0) {
        r = ws::listen(sock, kBacklog);
        *error = r != 0 ? WSAGetLastError() : 0;
        TraceCall(s, r != 0, kTraceListen, "listen", sock);
    }
    if (r == 0) return sock;
    r = ws::closesocket(sock);
    TraceCall(s, r != 0, kTraceCloseFailed, "closesocket", sock);
    return INVALID_SOCKET;
}

// A port of the range taken by another socket (or not ours to take): the
// next one is tried.
bool PortUnavailable(int error) { return error == WSAEADDRINUSE || error == WSAEACCES; }

// The listening socket: at any ephemeral port, or at the first free port of
// passive_ports counted from a random one, each tried once.
SOCKET ListenInRange(Session* s, const SocketAddress& addr) {
    int error = 0;
    if (!passiveSettings.lowPort) return ListenAt(s, addr, 0, &error);
    unsigned count = unsigned(passiveSettings.highPort - passiveSettings.lowPort) + 1;
    unsigned start = unsigned(rand()) % count;
    for (unsigned i = 0; i < count; ++i) {
        uint16_t port = uint16_t(passiveSettings.lowPort + (start + i) % count);
        SOCKET sock = ListenAt(s, addr, port, &error);
        if (sock != INVALID_SOCKET || !PortUnavailable(error)) return sock;
    }
    return INVALID_SOCKET;
}

// Where the listener binds: the control connection's own address, or with
// passive_address (the server behind NAT) every address of the family.
SocketAddress ListenerAddress(const Session* s) {
    SocketAddress addr = s->localAddr;
    if (passiveSettings.haveAddress) {
        addr = SocketAddress{};
        addr.any.sa_family = s->localAddr.any.sa_family;
    }
    return addr;
}

void CloseListener(Session* s) {
    if (s->passiveSocket == INVALID_SOCKET) return;
    int r = ws::closesocket(s->passiveSocket);
    TraceCall(s, r != 0, kTraceCloseListener, "closesocket", s->passiveSocket);
    s->passiveSocket = INVALID_SOCKET;
    IndexPassiveSocket(s);
}

// A connection that went away before its accept leaves the listener
// waiting.  Any other failure (descriptors or memory short) would come back
// with every notification: the listener is closed, and a transfer waiting
// for it is answered as a data connection that failed.
void AcceptFailed(Session* s, int error) {
    if (error == WSAEWOULDBLOCK || error == WSAECONNABORTED) return;
    CloseListener(s);
    if (s->file && s->dataSocket == INVALID_SOCKET) DataConnectionOpened(s, error);
}

} // namespace

bool OpenPassiveListener(Session* s, uint16_t* port) {
    SOCKET sock = ListenInRange(s, ListenerAddress(s));
    if (sock == INVALID_SOCKET) return false;
    SocketAddress bound{};
    int length = sizeof bound;
    int r = ws::getsockname(sock, &bound.any, &length);
    TraceCall(s, r != 0, kTraceName, "getsockname", sock);
    s->passiveSocket = sock;
    IndexPassiveSocket(s);
    if (r == 0) {
        r = SelectPassiveEvents(s, FD_ACCEPT);
        TraceCall(s, r != 0, kTraceSelect, "select", sock);
    }
    if (r != 0) {
        CloseListener(s);
        return false;
    }
    *port = AddressPort(bound);
    return true;
}

void ClosePassive(Session* s) {
    CloseListener(s);
    if (s->passiveData == INVALID_SOCKET) return;
    int r = ws::closesocket(s->passiveData);
    TraceCall(s, r != 0, kTraceCloseUnused, "closesocket", s->passiveData);
    s->passiveData = INVALID_SOCKET;
}

bool TakePassiveConnection(Session* s) {
    if (s->passiveData == INVALID_SOCKET) return false;
    s->dataSocket = s->passiveData;
    s->passiveData = INVALID_SOCKET;
    IndexDataSocket(s);
    uint16_t lingerOff[2] = {0, 0};
    int r = ws::setsockopt(s->dataSocket, SOL_SOCKET, SO_LINGER, lingerOff, 4);
    TraceCall(s, r != 0, kTraceLinger, "setsockopt", s->dataSocket);
    return true;
}

// One FD_ACCEPT, one accept: a connection from any host but the client's is
// closed at once and the listener waits on (accept re-arms FD_ACCEPT).  The
// client's closes the listener; a transfer waiting for it starts now (its
// 150), otherwise the next transfer command takes it.
void PassiveSocketEvent(Session* s, int event, int) {
    if (event != FD_ACCEPT || s->passiveSocket == INVALID_SOCKET) return;
    SocketAddress peer{};
    int length = sizeof peer;
    SOCKET conn = ws::accept(s->passiveSocket, &peer.any, &length);
    int error = conn == INVALID_SOCKET ? WSAGetLastError() : 0;
    TraceCall(s, conn == INVALID_SOCKET, kTraceAccept, "accept", s->passiveSocket);
    if (conn == INVALID_SOCKET) {
        AcceptFailed(s, error);
        return;
    }
    UnmapAddress(&peer);
    if (!SameHost(peer, s->peerAddr)) {
        int r = ws::closesocket(conn);
        TraceCall(s, r != 0, kTraceCloseIntruder, "closesocket", conn);
        return;
    }
    CloseListener(s);
    s->passiveData = conn;   // a listener accepts once: there is no earlier one
    if (s->file && s->dataSocket == INVALID_SOCKET && TakePassiveConnection(s))
        DataConnectionOpened(s, 0);
}
