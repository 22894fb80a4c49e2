// The data connection of a transfer and the operations shared by RETR,
// STOR, LIST and NLST.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/fileio.h"
#include "server/server.h"
#include "transfer/transfer.h"

// Values of Session::transferKind.
constexpr int16_t kSendFile = 0;
constexpr int16_t kReceiveFile = 1;
constexpr int16_t kSendListing = 2;

struct ListingSource;

// The open file of a transfer.  The serial tells one transfer from a later
// one whose file object happens to get the same address.
struct TransferFile : DataFile {
    TransferFile() = default;
    ~TransferFile();   // releases the listing with the file
    uint32_t serial = 0;
    // Sent straight from the file by the kernel until that fails for a
    // reason of the file's; the buffer pump then serves the rest.
    bool direct = true;
    // LIST and NLST: the directory search whose lines are sent (no file is
    // open then); null for RETR and STOR.
    ListingSource* listing = nullptr;
    // STOR: the error the peer's close came with; the end of data then
    // counts as that failure, whichever step sees it.
    int closeError = 0;
    // STOU: the 150 reply names the file it made ("150 FILE: name").
    bool unique = false;
};

// The reply to a transfer whose data connection failed (the client reset or
// closed it): with the extensions RFC 959's 426, so that a client that
// aborts that way and then sends ABOR gets 426 and 226, as for an ABOR that
// came first.
inline const char* NetworkErrorReply() {
    return extensions ? "426 Connection closed; transfer aborted."
                      : "451 Error in network - try again?";
}

// A new transfer file with a fresh serial; null when memory is short.
TransferFile* NewTransferFile();
// Closes and releases the session's transfer file (a listing's directory
// with it); file becomes null.
void ReleaseTransferFile(Session* s);
inline TransferFile* TransferFileOf(Session* s) { return static_cast<TransferFile*>(s->file); }

// A transfer command arriving while an earlier transfer of the session is
// still open ends the earlier one without a reply (EndOpenTransfer).

// The name rule of RETR and STOR: a name without '/' or '\' is taken in the
// session's cwd, any other name (or any name while cwd is empty) as given,
// relative to the current directory.  False when the result does not fit.
bool TransferName(Session* s, const char* param, char* out, std::size_t outSize);

// Opens the data connection towards dataAddr for a transfer of the kind
// whose file is already open in s->file, or in passive mode takes the
// connection the passive listener accepted (or waits for it).  False when it
// failed at once; the 425 reply has then been sent and the transfer released.
bool OpenDataConnection(Session* s, int16_t kind);
// A transfer that never got a data connection: the reply, the file released.
void RefuseTransfer(Session* s, const char* reply);
// The outcome of the connection attempt (error 0: connected).
void DataConnectionOpened(Session* s, int error);
// The notifications a transfer's data socket is selected for, by its kind.
long TransferEvents(const Session* s);
// A data connection that came up but is not used: the reply, the socket
// closed, the transfer released.
void FailDataConnection(Session* s, const char* reply);

// ---- PROT P (data_tls.cpp) ----
// [tls] require covers the session's user and PROT P is not set: answered
// "521 Data connection must be protected." and the transfer released (true).
bool RefusedUnprotected(Session* s);
// The data socket becomes a TLS server socket resuming the control
// connection's session, without tickets; false when TLS cannot be set up.
bool StartDataTls(Session* s);
// FD_TLS of the data socket: a failed handshake ends the transfer with 425,
// one that did not resume the session (require_reuse) with 522 and a log
// line; otherwise the transfer's notifications are selected.
void DataTlsEvent(Session* s, int error);

// Every step of a transfer does a bounded amount of work and then returns
// to the loop, posting its next step (PostDataStep) when the socket could
// take more; so one transfer never keeps the other sessions waiting long.
// The budgets of a step (bench/README.md has the measurements behind them):
// bytes of a file handed to the socket, and bytes received with the greedy
// switch on or while the peer's close is drained.  A listing's step sends
// one buffer of lines.
constexpr long kFileStepBytes = 256 * 1024;
constexpr long kReceiveStepBytes = 1024 * 1024;

// FD_WRITE of a sending transfer (retr.cpp).
void SendData(Session* s);
// FD_READ of a receiving transfer (stor.cpp).
void ReceiveData(Session* s);
// FD_CLOSE of a receiving transfer, with the notification's error (stor.cpp).
void ReceiveClosed(Session* s, int error);

// Ends the transfer with the given reply (null: none) before the data
// socket is closed; EndTransfer is this with "226 Transfer Complete".
void FinishTransfer(Session* s, const char* reply);
// Closes the transfer's data socket and file; with a reply, "226 Transfer Complete".
void EndTransfer(Session* s, bool withReply);

// Trace line numbers of the two closing calls.
struct CloseSites {
    int linger, close;
};
// Turns lingering off and closes the data socket; it is forgotten.
void CloseDataSocket(Session* s, CloseSites lines);
