// The abuse limits of [limits] in the profile: idle and data timeouts,
// connection limits, login throttling.  Every key absent or 0 means no
// limit, the server as it was without them.
#pragma once
#include <cstddef>

#include "server/session.h"

struct LimitSettings {
    unsigned idleTimeout = 0;     // idle_timeout: seconds without a command (no transfer running)
    unsigned dataTimeout = 0;     // data_timeout: seconds without progress on a data connection
    unsigned maxSessions = 0;     // max_sessions
    unsigned maxPerAddress = 0;   // max_per_address: sessions from one client address
    unsigned loginFailures = 0;   // login_failures: wrong passwords on one connection
    unsigned loginDelayMs = 0;    // login_delay_ms: before a wrong password is answered
    // Across connections (login_guard.cpp): the failed logins of a client
    // address (IPv6: its /64) and of a user name.
    unsigned banAfter = 0;          // ban_after: failures before a ban
    unsigned banSeconds = 0;        // ban_seconds: a ban's length (0: kDefaultBanSeconds)
    unsigned loginDelayStepMs = 0;  // login_delay_step_ms: added per failure remembered
};

// ban_seconds when ban_after or login_delay_step_ms is set without it.
constexpr unsigned kDefaultBanSeconds = 600;

// The values read at start-up.
extern LimitSettings limits;
// True when any limit is set: only then do the lines of kLimitCategory appear,
// so that a profile without [limits] keeps the log as it was.
bool AnyLimitSet();

// The largest value a key takes.
constexpr unsigned kLimitMax = 1000000;

// A value of [limits] that cannot be used.
struct BadLimit {
    const char* key = nullptr;
    char value[260] = "";
};

// Reads [limits] into `limits`.  An empty value is 0.  False, with the key
// and its value, when a value is not a whole number 0 to kLimitMax.
bool ReadLimitSettings(BadLimit* bad);

// The event-log category of the lines about limits: every 421 close, and
// the transfers ended by data_timeout.  Not gated by a switch.
constexpr char kLimitCategory = 'X';

// ---- Closing (limit_close.cpp) ----------------------------------------------

// Logs "reply (key=value, address)" under kLimitCategory for the session.
void LogLimit(const Session* s, const char* reply, const char* key, unsigned value);
// Answers reply, logs it, closes the control connection and ends the
// session.  The caller must not touch the node afterwards.
void CloseOnLimit(SessionNode* node, const char* reply, const char* key, unsigned value);

// ---- The session's timers (session_timers.cpp) ------------------------------

// handshake: a TLS handshake that must end in time (control_tls.h).
enum class SessionTimer : unsigned { watch = 1, loginDelay = 2, handshake = 3 };

// Sets (or replaces) the session's timer of that kind on its view's window;
// false when the session has no view or control socket.
bool SetSessionTimer(SessionNode* node, SessionTimer which, unsigned milliseconds);
void KillSessionTimer(SessionNode* node, SessionTimer which);
// Every timer of the session (its removal).
void KillSessionTimers(SessionNode* node);

// ---- Idle and data timeouts (idle_watch.cpp) --------------------------------
//
// One timer per session, the watch, is armed for the next moment at which a
// timeout can be due; when it fires, it compares with the times of the last
// command and of the data connection's last progress, acts, and is armed
// again.  Commands and progress only note the time.

// A session accepted: its idle time starts.
void StartWatch(SessionNode* node);
// A command line was handled.
void NoteCommand(SessionNode* node);
// The data socket was registered (a transfer starts with FD_CONNECT in the
// mask) or notified: the data connection made progress.
void NoteDataActivity(Session* s, bool starting);
void WatchExpired(SessionNode* node);

// ---- Connection limits (connection_limits.cpp) ------------------------------

// A session just accepted: true within max_sessions and max_per_address;
// otherwise it is answered 421, logged, closed and ended (false).
bool AdmitConnection(SessionNode* node);
// A session removed: it no longer counts for its address.
void ForgetConnection(SessionNode* node);

// ---- Login throttling (login_throttle.cpp) ----------------------------------

// True while a wrong password's reply waits for login_delay_ms, while work
// off the loop runs for the session (HoldInput), while a reply is written
// in steps (StartReplyStream), or while a QUIT waits for the transfer: the
// session's commands stay in its input meanwhile.
inline bool InputHeld(const SessionNode* node) {
    return node->delayedReply != nullptr || node->holdSerial != 0 ||
           node->replyStream != nullptr || node->quitWaiting;
}
// After a command: a session that used up its login_failures is closed with
// 421 (true; the node is gone).
bool EndedByLoginFailures(SessionNode* node);
// The login delay ran out: the reply goes out, then the waiting commands.
void LoginDelayExpired(SessionNode* node);

// ---- Failed logins across connections (login_guard.cpp) ---------------------

// True when ban_after or login_delay_step_ms is set: failures are counted
// per address and per user name.
bool GuardingLogins();
// A session just admitted: false when its address is banned; it is then
// answered "421 Too many failed logins, try later.", logged, closed and
// ended.
bool AdmitUnbanned(SessionNode* node);
// A wrong password of the session (its user name still set): counted for
// its address and its name, a ban logged when one begins; the milliseconds
// its reply waits beyond login_delay_ms.
unsigned NoteLoginFailure(Session* s);
