// STOR, and the start of every upload (STOR, APPE, STOU): receiving a file.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/pathutil.h"
#include "platform/tls.h"
#include "transfer/store.h"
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
    ReleaseTransferFile(s);
    Reply(s, WriteFailureReply(r.cause));
}

// The client closed the data connection (error 0) or the network failed.
void EndOfData(Session* s, int error) {
    SelectDataEvents(s, 0);
    bool storing = s->file != nullptr;
    // The file is let go before the reply: a client told of the end may
    // open it at once, through another session or another server.
    if (storing) ReleaseTransferFile(s);
    if (storing) Reply(s, error == 0 ? "226 Transfer Complete" : NetworkErrorReply());
    CloseDataSocket(s, {1156, 1161});
    if (!storing) return;
    LogFormat(s, LogSwitch::puts, 'P', "Put file %s %ssuccessfully", s->path,
              error == 0 ? "" : "un");
}

enum class Step { more, wouldBlock, ended };

// A closed TLS data connection whose recv has not yet reported the peer's
// close_notify (0) ended without it: a cut upload, not a whole one.
int UnfinishedTlsError(Session* s) {
    return TlsStateOf(s->dataSocket) == TlsState::none ? 0 : WSAECONNABORTED;
}

// One receive of an upload takes up to this much, so that a fast connection
// is read in few steps.  With one loop a receive's time is every other
// session's wait, so it stays at 256 KiB; with several, a loop serves few
// sessions, and an upload's speed follows the number of its receives (each
// costs about the same whatever its size: bench/README.md), so it takes up to
// 2 MiB.  The buffer is shared by the sessions of a loop: each block is
// written to its file before the handler returns, on the loop's thread.
// Made at a loop's first upload.
constexpr int kReceiveChunk = 256 * 1024;
constexpr int kLoopsReceiveChunk = 2 * 1024 * 1024;
thread_local std::unique_ptr<char[]> receiveBuffer;

int ReceiveChunk() { return LoopCount() > 1 ? kLoopsReceiveChunk : kReceiveChunk; }

char* ReceiveBuffer() {
    if (!receiveBuffer) receiveBuffer.reset(new (std::nothrow) char[ReceiveChunk()]);
    return receiveBuffer.get();
}

// One recv, its bytes written at once and taken off the step's budget.
// closeError is what a close notification reported: a clean end of data
// after a failed connection is still a failure.
Step ReceiveOnce(Session* s, int closeError, long* budget) {
    char* buffer = ReceiveBuffer();
    if (!buffer) WSASetLastError(WSAENOBUFS);
    int n = buffer ? ws::recv(s->dataSocket, buffer, ReceiveChunk(), 0) : SOCKET_ERROR;
    int error = n < 0 ? WSAGetLastError() : 0;
    TraceCall(s, n < 1, 1095, "recv", s->dataSocket);
    if (n > 0) {
        if (s->file) StoreBlock(s, buffer, n);
        *budget -= n;
        s->transferBytes += uint64_t(n);
        return Step::more;
    }
    if (n < 0 && error == WSAEWOULDBLOCK) return Step::wouldBlock;
    EndOfData(s, n == 0 ? closeError : error);
    return Step::ended;
}

// Receives until the socket has nothing more, the data ends or the budget
// is spent (Step::more).
Step ReceiveSome(Session* s, int closeError, long budget) {
    Step step;
    do {
        step = ReceiveOnce(s, closeError, &budget);
    } while (step == Step::more && budget > 0);
    return step;
}

// STOR: a new file, or an existing one written over from the start or,
// after REST, from the restart offset with the bytes before it kept.
FileResult OpenForStor(Session* s, TransferFile* f, PathAt* at) {
    FileResult r = f->OpenResume(*at, s->restart);
    // A missing file has no bytes to keep: any restart lies beyond its end.
    if (s->restart && r.error == ENOENT) r.error = EOVERFLOW;
    return r;
}

} // namespace

void StartStore(Session* s, const char* name, StoreOpener open, const char* verb) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    EndOpenTransfer(s);
    PathAt at;
    TransferFile* f = nullptr;
    FileResult opened;
    // A file whose path RETR could not take is not made.
    if (!TransferName(s, name, s->path, size_t(PathRoom())) || !SessionPath(s, name, &at) ||
        !EntryPathFits(at) || !(f = NewTransferFile()) || !(opened = open(s, f, &at)).Ok()) {
        delete f;
        bool beyondEnd = s->restart && opened.error == EOVERFLOW;
        Reply(s, beyondEnd ? kRestartBeyondEnd : "550 Some error occurred trying to open the file.");
        return;
    }
    s->file = f;
    char full[kPathMax];   // the reply names the file as the kernel resolved it
    if (DescriptorPath(f->Descriptor(), full, sizeof full) && strlen(full) < size_t(PathRoom()))
        strcpy(s->path, full);
    if (!OpenDataConnection(s, kReceiveFile)) return;
    LogCommand(s, "%s %s", verb, name);
}

void CmdStor(Session* s, char* param) { StartStore(s, param, OpenForStor, "STOR"); }

// One FD_READ: one recv, or with the greedy switch on, receives until the
// socket has nothing more at the moment or a step's budget is taken; the
// next step follows as an FD_READ (the socket layer also posts one while
// data waits, never two at once).
void ReceiveData(Session* s) {
    if (s->dataSocket == INVALID_SOCKET) return;
    TransferFile* f = TransferFileOf(s);
    // With the switch off, a budget of one byte makes it exactly one recv.
    Step step = ReceiveSome(s, f ? f->closeError : 0, greedy ? kReceiveStepBytes : 1);
    if (greedy && step == Step::more) PostDataStep(s, FD_READ, 0);
}

// The peer's close (FD_CLOSE, or the step this posts) may be reported before
// all its data was read: everything still waiting is received and written,
// a step's budget at a time, before the transfer ends.
void ReceiveClosed(Session* s, int error) {
    if (s->dataSocket == INVALID_SOCKET) return;
    if (TransferFile* f = TransferFileOf(s)) f->closeError = error;
    Step step = ReceiveSome(s, error, kReceiveStepBytes);
    if (step == Step::wouldBlock) EndOfData(s, error ? error : UnfinishedTlsError(s));
    else if (step == Step::more) PostDataStep(s, FD_CLOSE, error);
}
