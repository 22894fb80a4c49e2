// RETR: sending a file (and, through SendData, a listing).
#include <cstring>

#include "platform/messagebox.h"
#include "platform/pathutil.h"
#include "platform/wildcard.h"
#include "transfer/list.h"
#include "transfer/store.h"
#include "users/users.h"

namespace {

void RefuseOpen(Session* s) { Reply(s, "550 Some error occurred trying to open the file."); }

// Opens the file RETR names and puts its full path in s->path; false when it
// may not be sent: a wildcard pattern, missing, not a regular file, outside a
// restricted home, or a path too long for the reply.
bool OpenSendable(Session* s, const char* param, TransferFile* f) {
    PathAt at;
    if (HasWildcards(param) || !SessionPath(s, param, &at)) return false;
    if (!f->OpenRead(at).Ok()) return false;
    return DescriptorPath(f->Descriptor(), s->path, size_t(PathRoom()));
}

// Shows the operator the read failure.  The box runs a nested message loop
// in which this session may end or start another transfer; true when the
// same transfer is still there afterwards.
bool ReportReadFailure(Session* s) {
    SOCKET socket = s->dataSocket;
    DataFile* file = s->file;
    uint32_t serial = TransferFileOf(s)->serial;
    MessageBox("File exception", "Debug", MB_OK | MB_ICONHAND);
    if (FindDataSession(socket) != s || s->file != file) return false;
    return TransferFileOf(s)->serial == serial;
}

// Fills the buffer from the file, or with a listing's lines.  False when
// the transfer went away meanwhile (the caller must not touch the session then).
bool Refill(Session* s) {
    if (s->file && TransferFileOf(s)->listing) {
        if (s->readResult > 0) FillListing(s, TransferFileOf(s)->listing);
        return true;
    }
    while (s->dataCount < kBufferSize && s->readResult >= 0 && s->file) {
        long n = s->file->Read(s->dataBuffer + s->dataCount, size_t(kBufferSize - s->dataCount));
        if (n < 0) {
            s->readResult = -1;
            return ReportReadFailure(s);
        }
        s->readResult = int16_t(n);
        if (n == 0) break;
        s->dataCount = int16_t(s->dataCount + n);
    }
    return true;
}

// How a pass of sending ended: the buffer (or the step's budget) emptied,
// the socket would block (FD_WRITE comes again), the connection failed, or
// there was nothing to send.
enum class Pass { emptied, blocked, failed, idle };

// Hands the buffered bytes to the socket until it takes no more; the bytes
// taken come off the step's budget.
Pass SendBuffered(Session* s, long* budget) {
    if (s->dataCount <= 0) return Pass::idle;
    Pass result = Pass::emptied;
    while (s->dataCount > 0) {
        int n = ws::send(s->dataSocket, s->dataBuffer + s->dataOffset, s->dataCount, 0);
        int error = n < 0 ? WSAGetLastError() : 0;
        TraceCall(s, n < 0, 1070, "send", s->dataSocket);
        if (n <= 0 || n > s->dataCount) {
            result = n < 0 && error != WSAEWOULDBLOCK ? Pass::failed : Pass::blocked;
            break;
        }
        s->dataCount = int16_t(s->dataCount - n);
        s->dataOffset = int16_t(s->dataOffset + n);
        *budget -= n;
        s->transferBytes += uint64_t(n);
    }
    memmove(s->dataBuffer, s->dataBuffer + s->dataOffset, size_t(s->dataCount));
    s->dataOffset = 0;
    return result;
}

// A listing's lines cost a directory entry and a stat each: a step sends
// one buffer of them (its first send spends this budget).
constexpr long kListingStepBytes = 1;

// Sends from the file's position with sendfile until the step's budget is
// spent, the socket would block or the file ends (readResult 0).  A failure
// of the file's turns the transfer over to the buffer pump, which reports
// read failures as it always did.
Pass SendDirect(Session* s, long* budget) {
    TransferFile* f = TransferFileOf(s);
    while (*budget > 0) {
        bool fileError = false;
        long n = ws::sendfile(s->dataSocket, f->Descriptor(), *budget, &fileError);
        int error = n < 0 ? WSAGetLastError() : 0;
        if (n == 0) {   // the end of the file, as a read returning 0: nothing was sent
            s->readResult = 0;
            return Pass::emptied;
        }
        TraceCall(s, n < 0, 1070, "send", s->dataSocket);
        if (n > 0) {
            s->readResult = 1;   // data went out: the end is not reached yet
            *budget -= n;
            s->transferBytes += uint64_t(n);
            continue;
        }
        if (fileError) {
            f->direct = false;
            return Pass::idle;
        }
        return error == WSAEWOULDBLOCK ? Pass::blocked : Pass::failed;
    }
    return Pass::emptied;
}

bool SendsDirect(Session* s) {
    return s->file && TransferFileOf(s)->direct && s->dataCount == 0 && s->readResult >= 0;
}

// The buffer pump: refills and sends while the socket takes everything and
// the budget lasts.  False when the transfer went away meanwhile.
bool Pump(Session* s, long* budget, Pass* pass) {
    do {
        if (!Refill(s)) return false;
        *pass = SendBuffered(s, budget);
    } while (*pass == Pass::emptied && *budget > 0);
    return true;
}

// After REST: positions the file at the restart offset and leaves in size
// the bytes that will be sent; false (answered 554) when the offset lies
// beyond the end.  Without REST the whole file goes.
bool StartAtRestart(Session* s, TransferFile* f, uint64_t* size) {
    if (!s->restart) return true;
    if (s->restart > *size || !f->Seek(s->restart)) {
        Reply(s, kRestartBeyondEnd);
        return false;
    }
    *size -= s->restart;
    return true;
}

} // namespace

void CmdRetr(Session* s, char* param) {
    if (RequireLogin(s)) return;
    EndOpenTransfer(s);
    TransferFile* f = NewTransferFile();
    if (!f || !OpenSendable(s, param, f)) {
        delete f;
        RefuseOpen(s);
        return;
    }
    uint64_t size = uint64_t(f->Size());
    if (!StartAtRestart(s, f, &size)) {
        delete f;
        return;
    }
    s->file = f;
    s->fileSize = size;
    s->dataCount = s->readResult = s->dataOffset = 0;
    if (!OpenDataConnection(s, kSendFile)) return;
    LogCommand(s, "RETR %s", param);
}

// One step, on FD_WRITE or the step posted by the one before: hands the
// socket at most a step's budget of file data or listing lines.  It then
// posts the next step unless the socket would block (FD_WRITE comes again)
// or the transfer is done.  A send that fails for another reason ends the
// transfer: no further notification would ever move it on.
void SendData(Session* s) {
    if (s->dataSocket == INVALID_SOCKET) return;
    long budget = TransferFileOf(s) && TransferFileOf(s)->listing ? kListingStepBytes
                                                                   : kFileStepBytes;
    Pass pass = SendsDirect(s) ? SendDirect(s, &budget) : Pass::idle;
    if ((pass == Pass::idle || (pass == Pass::emptied && budget > 0)) && !Pump(s, &budget, &pass))
        return;
    if (pass == Pass::failed) {
        FinishTransfer(s, NetworkErrorReply());
        return;
    }
    if (pass == Pass::blocked) return;
    if (s->readResult <= 0 && s->dataCount <= 0) EndTransfer(s, true);
    else PostDataStep(s, FD_WRITE, 0);
}
