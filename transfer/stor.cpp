// STOR: receiving a file.
#include <cstring>

#include "platform/pathutil.h"
#include "transfer/dataconn.h"
#include "users/users.h"

namespace {

struct WriteFailure {
    FileCause cause;
    const char* reply;
};
constexpr WriteFailure kWriteFailures[] = {
    {FileCause::generic, "451 Local write error: generic error"},
    {FileCause::hardware, "451 Local write error: hardware failure"},
    {FileCause::sharing, "451 Local write error: sharing violation"},
    {FileCause::diskFull, "451 Local write error: disk is full"},
};

const char* WriteFailureReply(FileCause cause) {
    for (const WriteFailure& f : kWriteFailures)
        if (f.cause == cause) return f.reply;
    return "451 unhandled error";
}

// Writes one received block; a failure is answered and turns the transfer
// into Discarding (file closed, the rest of the data read and dropped).
void StoreBlock(Session* s, const char* data, int count) {
    FileResult r = s->file->Write(data, size_t(count));
    if (r.Ok()) return;
    Reply(s, WriteFailureReply(r.cause));
    ReleaseTransferFile(s);
}

// The client closed the data connection (error 0) or the network failed.
void EndOfData(Session* s, int error) {
    SelectDataEvents(s, 0);
    bool storing = s->file != nullptr;
    if (storing) Reply(s, error == 0 ? "226 Transfer Complete" : "451 Error in network - try again?");
    CloseDataSocket(s, {1156, 1161});
    if (!storing) return;
    ReleaseTransferFile(s);
    LogFormat(s, LogSwitch::puts, 'P', "Put file %s %ssuccessfully", s->path,
              error == 0 ? "" : "un");
}

enum class Step { more, wouldBlock, ended };

// One recv.  closeError is what a close notification reported: a clean end
// of data after a failed connection is still a failure.
// One receive of an upload takes up to this much, so that a fast connection
// is read in few steps.  The buffer is shared by all sessions: each block is
// written to its file before the handler returns, on the one thread.
constexpr int kReceiveChunk = 256 * 1024;
char receiveBuffer[kReceiveChunk];

Step ReceiveOnce(Session* s, int closeError) {
    char* buffer = receiveBuffer;
    int n = ws::recv(s->dataSocket, buffer, kReceiveChunk, 0);
    int error = n < 0 ? WSAGetLastError() : 0;
    TraceCall(s, n < 1, 1095, "recv", s->dataSocket);
    if (n > 0) {
        if (s->file) StoreBlock(s, buffer, n);
        return Step::more;
    }
    if (n < 0 && error == WSAEWOULDBLOCK) return Step::wouldBlock;
    EndOfData(s, n == 0 ? closeError : error);
    return Step::ended;
}

} // namespace

void CmdStor(Session* s, char* param) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    EndOpenTransfer(s);
    PathAt at;
    TransferFile* f = nullptr;
    if (!TransferName(s, param, s->path, kPathSize) || !SessionPath(s, param, &at) ||
        !(f = NewTransferFile()) || !f->CreateExclusive(at).Ok()) {
        delete f;
        Reply(s, "550 Some error occurred trying to open the file.");
        return;
    }
    s->file = f;
    char full[kPathMax];   // the reply names the file as the kernel resolved it
    if (DescriptorPath(f->Descriptor(), full, sizeof full) && strlen(full) < kPathSize)
        strcpy(s->path, full);
    if (!OpenDataConnection(s, kReceiveFile)) return;
    LogCommand(s, "STOR %s", param);
}

// One FD_READ: one recv, or with the greedy switch on, recv until the
// socket has nothing more at the moment.
void ReceiveData(Session* s) {
    if (s->dataSocket == INVALID_SOCKET) return;
    while (ReceiveOnce(s, 0) == Step::more && greedy) {
    }
}

// The peer's close may be reported before all its data was read: everything
// still waiting is received and written before the transfer ends.
void ReceiveClosed(Session* s, int error) {
    if (s->dataSocket == INVALID_SOCKET) return;
    Step step;
    do {
        step = ReceiveOnce(s, error);
    } while (step == Step::more);
    if (step == Step::wouldBlock) EndOfData(s, error);
}
