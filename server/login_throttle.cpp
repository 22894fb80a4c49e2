// [limits] login_failures and login_delay_ms: wrong passwords on one
// connection are answered late, and only so many of them; later still with
// login_delay_step_ms (login_guard.cpp).  The same hold of
// a session's input serves work done off the loop (HoldInput).
#include "server/dispatch.h"
#include "server/limits.h"

namespace {

// Serials of holds, shared by all sessions of a loop, so that a ticket never
// names a later session on the same socket (a result comes back to the loop
// its ticket was taken on).
thread_local uint32_t lastHoldSerial = 0;

bool Exhausted(const SessionNode* node) {
    return limits.loginFailures && node->loginFailures >= limits.loginFailures;
}

void CloseForFailures(SessionNode* node) {
    CloseOnLimit(node, "421 Too many failed logins.", "login_failures", limits.loginFailures);
}

} // namespace

void ReplyWrongPassword(Session* s, const char* reply) {
    // The failures of the address and the name across connections make it
    // wait longer (login_delay_step_ms).
    unsigned delay = limits.loginDelayMs + NoteLoginFailure(s);
    if (!limits.loginFailures && !delay) {
        Reply(s, reply);
        return;
    }
    SessionNode* node = NodeOf(s);
    if (node->loginFailures < UINT16_MAX) ++node->loginFailures;
    // A timer, never a wait: every other session is served meanwhile.
    if (delay && SetSessionTimer(node, SessionTimer::loginDelay, delay)) {
        node->delayedReply = reply;
        return;
    }
    Reply(s, reply);
    node->loginsExhausted = Exhausted(node);
}

bool EndedByLoginFailures(SessionNode* node) {
    if (!node->loginsExhausted) return false;
    CloseForFailures(node);
    return true;
}

void LoginDelayExpired(SessionNode* node) {
    KillSessionTimer(node, SessionTimer::loginDelay);
    const char* reply = node->delayedReply;
    if (!reply) return;
    node->delayedReply = nullptr;
    Reply(&node->session, reply);
    if (Exhausted(node)) {
        CloseForFailures(node);
        return;
    }
    // The commands that came meanwhile, in order; then reading resumes.
    if (HandleInputLines(node)) ReadCommandInput(node);
}

uint64_t HoldInput(Session* s) {
    SessionNode* node = NodeOf(s);
    if (++lastHoldSerial == 0) lastHoldSerial = 1;
    node->holdSerial = lastHoldSerial;
    return uint64_t(uint32_t(s->ctrlSocket)) << 32 | node->holdSerial;
}

Session* FindHeldSession(uint64_t ticket) {
    uint32_t serial = uint32_t(ticket);
    SessionNode* node = FindByControlSocket(SOCKET(ticket >> 32));
    return node && serial && node->holdSerial == serial ? &node->session : nullptr;
}

bool ReleaseInput(Session* s) {
    SessionNode* node = NodeOf(s);
    node->holdSerial = 0;
    if (EndedByLoginFailures(node)) return false;
    return HandleInputLines(node) && ReadCommandInput(node);
}
