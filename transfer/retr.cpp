// RETR: sending a file (and, through SendData, a listing).
#include <cstring>

#include "platform/messagebox.h"
#include "platform/pathutil.h"
#include "platform/wildcard.h"
#include "transfer/dataconn.h"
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
    return DescriptorPath(f->Descriptor(), s->path, kPathSize);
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

// Fills the buffer from the file.  False when the transfer went away
// meanwhile (the caller must not touch the session then).
bool Refill(Session* s) {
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

enum class Pass { emptied, blocked, failed, idle };

// Hands the buffered bytes to the socket until it takes no more.
Pass SendBuffered(Session* s) {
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
    }
    memmove(s->dataBuffer, s->dataBuffer + s->dataOffset, size_t(s->dataCount));
    s->dataOffset = 0;
    return result;
}

// Bytes handed to the kernel per sendfile call: large enough to fill any
// socket buffer.  SendDirect repeats the call until the socket would block,
// so a receiver that keeps up holds the thread until the file is sent.
constexpr long kDirectChunk = 1 << 20;

// Sends from the file's position with sendfile until the socket would
// block or the file ends (readResult 0).  A failure of the file's turns the
// transfer over to the buffer pump, which reports read failures as designed.
Pass SendDirect(Session* s) {
    TransferFile* f = TransferFileOf(s);
    for (;;) {
        bool fileError = false;
        long n = ws::sendfile(s->dataSocket, f->Descriptor(), kDirectChunk, &fileError);
        int error = n < 0 ? WSAGetLastError() : 0;
        if (n == 0) {   // the end of the file, as a read returning 0: nothing was sent
            s->readResult = 0;
            return Pass::emptied;
        }
        TraceCall(s, n < 0, 1070, "send", s->dataSocket);
        if (n > 0) continue;
        if (fileError) {
            f->direct = false;
            return Pass::idle;
        }
        return error == WSAEWOULDBLOCK ? Pass::blocked : Pass::failed;
    }
}

bool SendsDirect(Session* s) {
    return s->file && TransferFileOf(s)->direct && s->dataCount == 0 && s->readResult >= 0;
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
    s->file = f;
    s->fileSize = uint64_t(f->Size());
    s->dataCount = s->readResult = s->dataOffset = 0;
    if (!OpenDataConnection(s, kSendFile)) return;
    LogCommand(s, "RETR %s", param);
}

// One FD_WRITE: pumps file data into the socket until it would block or the
// file is done.  A send that fails for another reason ends the transfer:
// no further notification would ever move it on.
void SendData(Session* s) {
    if (s->dataSocket == INVALID_SOCKET) return;
    if (SendsDirect(s)) {
        Pass pass = SendDirect(s);
        if (pass == Pass::failed) {
            FinishTransfer(s, "451 Error in network - try again?");
            return;
        }
        if (pass == Pass::blocked) return;
    }
    for (;;) {
        if (!Refill(s)) return;
        Pass pass = SendBuffered(s);
        if (pass == Pass::failed) {
            FinishTransfer(s, "451 Error in network - try again?");
            return;
        }
        if (pass != Pass::emptied) break;
    }
    if (s->readResult <= 0 && s->dataCount <= 0) EndTransfer(s, true);
}
