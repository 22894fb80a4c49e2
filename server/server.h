// What the command handlers (users/, transfer/, commands/) may use of the
// control connection core: the session record, replies, the event log, the
// trace lines, the login guard, the data socket's notifications and the
// types of the command table.  Nothing here needs the view or the framework.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/netaddr.h"
#include "platform/winsock.h"

class CLodanView;
class DataFile;

// An on/off switch that the operator window changes while every loop reads
// it: a reader sees the old value or the new one, never a torn one.
using Switch = std::atomic<int16_t>;

constexpr int kBufferSize = 16384;      // output buffer and data buffer
constexpr int kInputSize = 512;         // command line assembly
constexpr int kNameSize = 30;           // user name: 29 characters and a NUL
// Texts read from the profile (homes, entries), and a session's paths
// without extensions: 259 characters and a NUL.
constexpr int kPathSize = 260;
// With extensions: a session's paths hold 4095 bytes and a NUL (the file
// system's longest path), and a command line carrying one and a few words
// more (4607 bytes and its LF) is taken whole.
constexpr int kLongPathSize = 4096;
constexpr int kLongInputSize = 4608;
constexpr int kTlsContextBytes = 16;    // a session's TLS session context

// The state of one client's conversation.
struct Session {
    SOCKET ctrlSocket = INVALID_SOCKET;
    SOCKET dataSocket = INVALID_SOCKET;
    SocketAddress peerAddr{};
    SocketAddress dataAddr{};
    // The server's end of the control connection (where a passive listener
    // is opened unless [general] passive_address names another address).
    SocketAddress localAddr{};
    CLodanView* view = nullptr;  // receives the session's notifications; writes its log lines
    int16_t type = 0;            // 0 ASCII non-print, 1 Telnet, 2 carriage control, 5 Image
    int16_t mode = 0;
    int16_t structure = 0;
    DataFile* file = nullptr;    // file of the current transfer; null when none
    char userName[kNameSize] = "";
    int16_t loggedIn = 0;
    // cwd, home and path hold at most PathRoom() - 1 characters.
    char cwd[kLongPathSize] = "";
    char home[kLongPathSize] = "";
    int16_t restricted = 0;
    // The home opened as a directory (restricted sessions): every name the
    // session uses is resolved beneath it by the kernel.  -1 when none.
    int homeFd = -1;
    int16_t transferKind = 1;    // 0 sending a file, 1 receiving a file, 2 sending a listing
    char path[kLongPathSize] = "";
    char* dataBuffer = nullptr;  // kBufferSize bytes
    char* renameFrom = nullptr;  // pending RNFR name, heap copy; null when none
    char* outBuffer = nullptr;   // kBufferSize bytes of replies waiting to be sent
    int16_t outLength = 0;
    uint64_t fileSize = 0;       // size of the file being sent, for the 150 reply
    // For the operator window's session list: the bytes the transfer moved
    // so far and the tick its data connection was set up (IndexDataSocket).
    uint64_t transferBytes = 0;
    uint64_t transferStart = 0;
    int16_t dataCount = 0;
    int16_t readResult = 0;
    int16_t dataOffset = 0;
    int16_t sessionNumber = 0;
    // Commands are not read while the output buffer lacks room for their
    // replies (a client that sends without reading); FD_WRITE resumes.
    bool inputPaused = false;
    // Set while the rest of an overlong or malformed line is thrown away.
    bool discardingLine = false;

    // ---- [general] extensions=1 only ----
    // PASV/EPSV: the listener waiting for the client's data connection, and
    // the connection it accepted before a transfer command took it.
    SOCKET passiveSocket = INVALID_SOCKET;
    SOCKET passiveData = INVALID_SOCKET;
    bool passive = false;        // the next transfer uses the passive connection
    bool epsvAll = false;        // EPSV ALL: PORT, EPRT and PASV are refused
    // REST: the offset the next RETR or STOR starts at.  It holds through
    // the commands that move no file (PASV, PORT, TYPE ...) and is cleared
    // by the commands marked kEndsRestart (transfers, ABOR, a new login).
    uint64_t restart = 0;
    // The facts MLSD and MLST show, a bit each (OPTS MLST; transfer.h).
    uint8_t mlstFacts = 0x1f;
    int8_t hashAlgorithm = 0;    // OPTS HASH: HASH's algorithm (commands/digest.h), 0 SHA-256

    // ---- FTPS ([tls] certificate configured) ----
    // AUTH TLS was answered: the control connection turns to TLS once that
    // reply is out, and nothing is read from it until then.
    bool tlsPending = false;
    bool tlsControl = false;     // the control connection speaks TLS
    bool pbszGiven = false;      // PBSZ came after AUTH
    char protection = 'C';       // PROT: 'C' clear data connections, 'P' private (TLS)
    // Random per AUTH: the control connection's TLS session resumes only on
    // TLS sockets started with these bytes, this session's data connections.
    unsigned char tlsSessionContext[kTlsContextBytes] = {};
};

// ---- Replies -------------------------------------------------------------

// Room kept free in the output buffer: commands are not read while less is
// left, so that every reply of a command fits, and those of the transfer
// running meanwhile (its 150 and its end).  With extensions a reply can
// carry a path of 4095 bytes (PWD's and MKD's twice that, quotes doubled)
// and the parameter of a command line besides (CWD's 501), so the room is
// larger (ReplyReserve).
constexpr int kReplyReserve = 2048;
constexpr int kLongReplyReserve = 14336;
// Longest reply ReplyFormat makes (longer ones are cut).
constexpr int kReplyTextSize = 2 * kLongPathSize + 1024;

// Appends text and CR LF to the output buffer and sends what the connection
// takes now; the rest waits for FD_WRITE.  A reply that does not fit the room
// left is dropped rather than written past the buffer's end.
void Reply(Session* s, const char* text);
// Reply with printf formatting, built on the stack (no allocation).
void ReplyFormat(Session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends what it can of the waiting output.
void FlushOutput(Session* s);

// Login guard: 0 when logged in; otherwise answers 530 and returns 1.
int RequireLogin(Session* s);

// ---- FTPS sessions --------------------------------------------------------

// The user and the client address as one byte string, the owner of the TLS
// sessions a control connection issues once logged in; 0 before a login.
constexpr int kTlsOwnerSize = INET6_ADDRSTRLEN + kNameSize + 1;
std::size_t TlsOwnerBytes(const Session* s, char* out, std::size_t outSize);
// A login on a TLS control connection: the TLS sessions it issues from now
// on name the user and the client address (a data connection of another
// control connection of both may resume them), and one is issued, going out
// before the next reply.
void BindTlsSessions(Session* s);

// ---- A reply written in steps ----------------------------------------------
//
// A multi-line reply longer than the output buffer holds (STAT of a
// directory): its source appends whole lines with QueueOutput while the
// control connection drains, a bounded amount of work per step, and the
// session runs no further command until the last line is written.

class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    // Appends further lines while they fit, within a step's work; true once
    // the last line is in the output buffer.
    virtual bool Write(Session* s) = 0;
};

// The session owns the stream from now on and its first step runs at once.
// When lines are left, the session's input is held and the next steps run
// at FD_WRITE of the control connection (the socket layer's own when the
// connection could not take everything, else one posted behind the
// messages waiting now); after the last line the commands that came
// meanwhile run in order.  The stream is deleted after its last line, or
// with the session when that ends first.  One stream at a time.
void StartReplyStream(Session* s, ReplyStream* stream);
// Appends bytes (whole lines, each ended by CR LF) to the output buffer
// without sending them; false, with nothing appended, when they do not fit
// the room left.
bool QueueOutput(Session* s, const char* bytes, int length);

// ---- Event log -----------------------------------------------------------

// The view's logging switches, each gating its own kind of line.
enum class LogSwitch { logging, puts, gets, anonymous, commands, logins, connections };

// True when the switch of the session's view is on.
bool LogEnabled(const Session* s, LogSwitch which);
// One event-log line of the session, ungated.
void LogLine(const Session* s, char category, const char* text);
// With the switch on, one line of the category with printf formatting.
void LogFormat(const Session* s, LogSwitch which, char category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// With the commands switch on, one 'C' line with printf formatting.
void LogCommand(const Session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Trace lines of the tracing build ------------------------------------
//
// After a traced socket call, "Conn - Error %d Line %d doing %s on %d"
// (session routines) or "View - Error %d Line %d doing %s on %d" (the view's
// handlers), logged under '?' with session number -1.  The release build
// writes none.

#ifdef LODAN_TRACE
void WriteTrace(CLodanView* view, const char* prefix, int error, int line, const char* operation,
                SOCKET socket);
#endif

// failed: the call's result counted as a failure; the error is then read
// from WSAGetLastError, else it is 0.
inline void TraceCall(CLodanView* view, const char* prefix, bool failed, int line,
                      const char* operation, SOCKET socket) {
#ifdef LODAN_TRACE
    WriteTrace(view, prefix, failed ? WSAGetLastError() : 0, line, operation, socket);
#else
    (void)view, (void)prefix, (void)failed, (void)line, (void)operation, (void)socket;
#endif
}

// A session routine's trace line ("Conn").
inline void TraceCall(const Session* s, bool failed, int line, const char* operation,
                      SOCKET socket) {
    TraceCall(s->view, "Conn", failed, line, operation, socket);
}

// The "[signal]" line of a notification: the event code in place of the error.
inline void TraceSignal(CLodanView* view, int line, int event, SOCKET socket) {
#ifdef LODAN_TRACE
    WriteTrace(view, "View", event, line, "[signal]", socket);
#else
    (void)view, (void)line, (void)event, (void)socket;
#endif
}

// ---- The data socket -----------------------------------------------------

// Registers the session's data socket for the data socket message with the
// events of mask (0 cancels them); the WSAAsyncSelect result.
int SelectDataEvents(Session* s, long mask);
// Posts the data socket's notification event (with error) to the view once
// more, behind the messages waiting now: the next step of a transfer that
// stopped at its budget.  Dropped like the socket layer's own notifications
// when the socket is closed or its notifications cancelled before then.
void PostDataStep(Session* s, long event, int error);
// Records the session's data socket for FindDataSession; call after setting it.
void IndexDataSocket(Session* s);
// The session whose data socket this is, or null.
Session* FindDataSession(SOCKET s);

// A download ends (its data socket is about to be closed): with [limits]
// idle_timeout, the idle time starts only once the client has taken the
// bytes still in the connection, not when the last of them was handed over.
void KeepUntilTaken(Session* s);

// The event loops the server runs ([general] threads; 1 with one loop).
unsigned LoopCount();

// The receive-loop switch: with it on, one FD_READ of an upload receives
// until the socket has nothing more.
extern Switch greedy;

// ---- [general] extensions ------------------------------------------------
//
// 0 (the key absent): the original command set and every reply as it was.
// 1: the second command table (passive mode, EPRT, FEAT, SIZE, MDTM, REST,
// MLSD ...), RFC replies of PWD and MKD, the virtual root of restricted
// users, listing options and real listing lines.  Read at start-up.
extern int16_t extensions;

// What the dialect allows: the room of a session's path texts (cwd, home,
// path, a pending rename; a NUL included), of a command line, and the room
// kept free for replies.
inline int PathRoom() { return extensions ? kLongPathSize : kPathSize; }
inline int InputRoom() { return extensions ? kLongInputSize : kInputSize; }
inline int ReplyReserve() { return extensions ? kLongReplyReserve : kReplyReserve; }

// [general] passive_ports=LOW-HIGH (both 0: any ephemeral port) and
// passive_address (the IPv4 address a 227 reply announces; unset: the
// control connection's own local address).
struct PassiveSettings {
    uint16_t lowPort = 0;
    uint16_t highPort = 0;
    bool haveAddress = false;
    in_addr address{};
};
extern PassiveSettings passiveSettings;

// The passive listener of a session: registered for FD_ACCEPT with this
// call, found again by FindPassiveSession.
int SelectPassiveEvents(Session* s, long mask);
// Records the session's passive listener for FindPassiveSession; call after setting it.
void IndexPassiveSocket(Session* s);

// ---- FTPS ([tls] in the profile, read at start-up) -------------------------
//
// Without [tls] certificate no AUTH is offered and nothing changes.

struct TlsServerContext;

struct TlsSettings {
    // require=1: USER and PASS of the users it covers, and their data
    // connections, are refused until the control connection is protected.
    bool require = false;
    bool anonymousTls = false;   // anonymous_tls=1: require covers the anonymous user too
    // require_reuse (absent: 1): a data connection must resume the control
    // connection's TLS session.
    bool requireReuse = true;
};
extern TlsSettings tlsSettings;
// The certificate and key loaded at start-up; null without a certificate.
extern TlsServerContext* tlsServerContext;

// True when [tls] require covers a user of that kind (anonymous or not).
bool TlsRequiredFor(bool anonymous);
// After AUTH's 234: the control connection becomes TLS once the reply has
// left the output buffer (at once, or at the FD_WRITE that flushes it).  The
// dispatcher drops whatever the client sent after the AUTH line.
void StartControlTls(Session* s);
// A data connection's handshake starts (running) or ends: without [limits]
// data_timeout, one that has not ended after kHandshakeSeconds ends the
// transfer with "426 Data connection timed out.".
void WatchDataHandshake(Session* s, bool running);
constexpr unsigned kHandshakeSeconds = 60;

// ---- What the layers above give the core ---------------------------------

enum ParamRule : int16_t { kNoParam = 0, kOptionalParam = 1, kRequiredParam = 2 };

// Every handler takes the parameter text after the verb (empty when none).
using CommandHandler = void (*)(Session* s, char* param);

// What a command does besides its handler, for the dispatcher.
enum CommandFlags : uint8_t {
    kEndsRestart = 1,   // a REST offset does not outlive it
};

struct Command {
    const char* verb;
    ParamRule rule;
    CommandHandler handler;
    uint8_t flags = 0;
};

struct SessionHandlers {
    const Command* commands;    // the command table, matched in order
    int commandCount;
    // With [general] extensions=1, matched after the first (the last match wins).
    const Command* extendedCommands;
    int extendedCount;
    // Start-up, after the listening socket is bound: read process-wide settings.
    void (*readSettings)();
    // A notification of the session's data socket (FD_* event and its error).
    void (*dataSocketEvent)(Session* s, int event, int error);
    // Ends the session's transfer, if one is open, without a reply; called
    // before the session is removed.
    void (*endTransfer)(Session* s);
    // Ends the session's transfer, if one is open, with "426 Data connection
    // timed out." ([limits] data_timeout); the control connection stays.
    void (*timeOutTransfer)(Session* s);
    // A notification of the session's passive listener (FD_ACCEPT).
    void (*passiveSocketEvent)(Session* s, int event, int error);
    // With a [tls] certificate, matched after the others (AUTH, PBSZ, PROT, CCC).
    const Command* tlsCommands = nullptr;
    int tlsCount = 0;
};

// ---- Limits ([limits] in the profile, read at start-up) ------------------

// Answers a wrong password with reply (a string literal), which counts
// against login_failures.  With login_delay_ms the reply goes out only once
// that much time has passed, and the session reads no further command until
// then; after the last failure allowed the session is closed with
// "421 Too many failed logins." once the reply is out.
void ReplyWrongPassword(Session* s, const char* reply);

// [limits] ban_after: a PASS while the session's address (IPv6: its /64) or
// its user name is banned is answered this (through ReplyWrongPassword),
// its password never checked.
constexpr char kLoginBannedReply[] = "530 Too many failed logins, try later.";
// True, with the refusal logged under logins, when the session's address or
// user name is banned now.
bool LoginBanned(Session* s);
// A password was right: the failures counted for the session's user name
// are forgotten (not those of its address, which another account's login
// must not clear).
void NoteLoginSuccess(Session* s);

// ---- Work done off the loop (a password hash in the pool) -----------------

// Holds the session's input as a login delay does: no further command is
// read until ReleaseInput.  Returns the ticket naming the session and this
// hold (never 0), which the result carries back to the loop.
uint64_t HoldInput(Session* s);
// The session held under ticket; null when it ended meanwhile.
Session* FindHeldSession(uint64_t ticket);
// Ends the hold: a session that used up login_failures is closed, otherwise
// the commands that came meanwhile run in order and reading resumes.  False
// when the session ended; the caller must not touch it then.
bool ReleaseInput(Session* s);

// Installed once, before the application object starts.
void InstallSessionHandlers(const SessionHandlers* handlers);

// QUIT and NOOP, answered by the core itself.
void CmdQuit(Session* s, char* param);
void CmdNoop(Session* s, char* param);
