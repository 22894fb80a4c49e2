// The data connection: opening it, the end of a transfer, and ABOR.
#include "transfer/dataconn.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/tls.h"
#include "transfer/list.h"
#include "transfer/passive.h"
#include "users/users.h"

namespace {

// Trace line numbers of the opening steps, by transfer kind.
struct OpenSites {
    int socket, bind, linger, connect;
};
constexpr OpenSites kOpenSites[3] = {
    {473, 483, 488, 496},   // RETR
    {604, 614, 618, 627},   // STOR
    {783, 793, 798, 807},   // LIST and NLST
};

std::atomic<uint32_t> nextSerial{1};   // transfers of every loop

void ResetCounters(Session* s) {
    s->readResult = 0;
    s->dataOffset = 0;
    s->dataCount = 0;
}

void ForgetDataSocket(Session* s) {
    s->dataSocket = INVALID_SOCKET;
    IndexDataSocket(s);
}

// An opening step failed: the error goes to DataConnectionOpened.
bool OpenFailed(Session* s, int error) {
    DataConnectionOpened(s, error ? error : WSAENOTSOCK);
    return false;
}

const char* ModeWord(Session* s) { return s->type == 5 ? "IMAGE" : "ASCII"; }

// Passive mode: the connection the listener accepted is taken now (the 150
// with it); while the listener still waits, the 150 comes with its accept.
// A listener opens one connection, so a second transfer needs a new PASV.
bool OpenPassiveConnection(Session* s) {
    if (TakePassiveConnection(s)) {
        DataConnectionOpened(s, 0);
        return true;
    }
    if (s->passiveSocket != INVALID_SOCKET) return true;
    RefuseTransfer(s, "425 Use PORT or PASV first.");
    return false;
}

} // namespace

TransferFile::~TransferFile() { delete listing; }

TransferFile* NewTransferFile() {
    TransferFile* f = new (std::nothrow) TransferFile;
    if (f) f->serial = nextSerial++;
    return f;
}

void ReleaseTransferFile(Session* s) {
    TransferFile* f = TransferFileOf(s);
    if (!f) return;
    f->Close();
    delete f;
    s->file = nullptr;
}

void EndOpenTransfer(Session* s) {
    if (s->dataSocket != INVALID_SOCKET || s->file) EndTransfer(s, false);
}

bool TransferName(Session* s, const char* param, char* out, std::size_t outSize) {
    int length;
    // An empty cwd (a user without a home) means the current directory, as
    // for listings: the name is then taken as given.
    if (s->cwd[0] && !strchr(param, '/') && !strchr(param, '\\')) {
        size_t n = strlen(s->cwd);
        bool separator = n > 0 && (s->cwd[n - 1] == '/' || s->cwd[n - 1] == '\\');
        length = snprintf(out, outSize, "%s%s%s", s->cwd, separator ? "" : "/", param);
    } else {
        length = snprintf(out, outSize, "%s", param);
    }
    return length >= 0 && size_t(length) < outSize;
}

void RefuseTransfer(Session* s, const char* reply) {
    ReleaseTransferFile(s);
    Reply(s, reply);
    ResetCounters(s);
}

bool OpenDataConnection(Session* s, int16_t kind) {
    const OpenSites& line = kOpenSites[kind];
    s->transferKind = kind;
    if (RefusedUnprotected(s)) return false;
    if (s->passive) return OpenPassiveConnection(s);
    s->dataSocket = ws::socket(AddressFamily(s->dataAddr), SOCK_STREAM, 0);
    int error = s->dataSocket == INVALID_SOCKET ? WSAGetLastError() : 0;
    IndexDataSocket(s);
    TraceCall(s, error != 0, line.socket, "socket", s->dataSocket);
    if (s->dataSocket == INVALID_SOCKET) return OpenFailed(s, error);

    SocketAddress local{};
    local.any.sa_family = sa_family_t(AddressFamily(s->dataAddr));
    int r = ws::bind(s->dataSocket, &local.any, AddressLength(local));
    error = r != 0 ? WSAGetLastError() : 0;
    TraceCall(s, r != 0, line.bind, "bind", s->dataSocket);
    if (r != 0) return OpenFailed(s, error);

    uint16_t lingerOff[2] = {0, 0};
    r = ws::setsockopt(s->dataSocket, SOL_SOCKET, SO_LINGER, lingerOff, 4);
    TraceCall(s, r != 0, line.linger, "setsockopt", s->dataSocket);
    // The socket's buffer sizes are left to the kernel's autotuning: a fixed
    // 16 KiB buffer caps a transfer at a few hundred MB/s on loopback and at
    // a trickle over a long-distance link.
    SelectDataEvents(s, FD_CONNECT);

    r = ws::connect(s->dataSocket, &s->dataAddr.any, AddressLength(s->dataAddr));
    error = r != 0 ? WSAGetLastError() : 0;
    TraceCall(s, r != 0, line.connect, "connect", s->dataSocket);
    if (r != 0 && error != WSAEWOULDBLOCK) return OpenFailed(s, error);
    return true;
}

long TransferEvents(const Session* s) {
    return s->transferKind == kReceiveFile ? (FD_READ | FD_CLOSE) : FD_WRITE;
}

void FailDataConnection(Session* s, const char* reply) {
    ReleaseTransferFile(s);
    Reply(s, reply);
    if (s->dataSocket != INVALID_SOCKET) {
        SelectDataEvents(s, 0);
        ws::closesocket(s->dataSocket);
        ForgetDataSocket(s);
    }
    ResetCounters(s);
}

// With PROT P the handshake starts before the 150 (the client may begin it
// before reading the reply); the transfer's notifications wait for FD_TLS.
void DataConnectionOpened(Session* s, int error) {
    if (error != 0) {
        char reply[64];
        snprintf(reply, sizeof reply, "425 Unable to open data connection - error=%d", error);
        FailDataConnection(s, reply);
        return;
    }
    // FD_TLS is selected before the handshake's first step, which runs at once.
    bool tls = s->protection == 'P';
    int r = tls ? SelectDataEvents(s, FD_TLS) : 0;
    if (tls && (r != 0 || !StartDataTls(s))) {
        FailDataConnection(s, "425 TLS could not be set up on the data connection.");
        return;
    }
    char shown[kLongPathSize];
    const char* path = ShownPath(s, s->path, shown, sizeof shown);
    switch (s->transferKind) {
    case kSendFile:
        ReplyFormat(s, "150 File %s ready to send %llu bytes in %s mode", path,
                    static_cast<unsigned long long>(s->fileSize), ModeWord(s));
        break;
    case kReceiveFile:
        if (TransferFileOf(s) && TransferFileOf(s)->unique) {
            // The unique name STOU made, in the working directory (RFC 1123).
            const char* slash = strrchr(path, '/');
            ReplyFormat(s, "150 FILE: %s", slash ? slash + 1 : path);
        } else {
            ReplyFormat(s, "150 File %s ready to receive in %s mode", path, ModeWord(s));
        }
        break;
    default:
        ReplyFormat(s, "150 File listing follows in %s mode", ModeWord(s));
        break;
    }
    if (!tls) r = SelectDataEvents(s, TransferEvents(s));
    TraceCall(s, r != 0, 544, "select", s->dataSocket);
}

void CloseDataSocket(Session* s, CloseSites lines) {
    uint16_t lingerOff[2] = {0, 0};
    int r = ws::setsockopt(s->dataSocket, SOL_SOCKET, SO_LINGER, lingerOff, 4);
    TraceCall(s, r != 0, lines.linger, "setsockopt", s->dataSocket);
    r = ws::closesocket(s->dataSocket);
    TraceCall(s, r != 0, lines.close, "closesocket", s->dataSocket);
    ForgetDataSocket(s);
}

// The file is let go before the reply: a client told of the end may open it
// at once, through another session or another server.
void FinishTransfer(Session* s, const char* reply) {
    if (s->dataSocket != INVALID_SOCKET) SelectDataEvents(s, 0);
    ReleaseTransferFile(s);
    if (reply) Reply(s, reply);
    if (s->transferKind != kReceiveFile) KeepUntilTaken(s);
    if (s->dataSocket != INVALID_SOCKET) CloseDataSocket(s, {1184, 1187});
    ResetCounters(s);
    if (s->transferKind == kSendFile) LogFormat(s, LogSwitch::gets, 'G', "Got file %s", s->path);
}

void EndTransfer(Session* s, bool withReply) {
    FinishTransfer(s, withReply ? "226 Transfer Complete" : nullptr);
}

// A passive listener (or its unused connection) goes first, so that the
// 426 finds it closed; a bare one is closed without a reply.
void TimeOutTransfer(Session* s) {
    ClosePassive(s);
    if (s->dataSocket != INVALID_SOCKET || s->file)
        FinishTransfer(s, "426 Data connection timed out.");
}

void CmdAbor(Session* s, char*) {
    if (s->file) {
        Reply(s, "426 Transfer aborted.");
        EndTransfer(s, false);
    }
    Reply(s, "226 Abort successful.");
    LogCommand(s, "ABOR");
}
