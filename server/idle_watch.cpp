// [limits] idle_timeout and data_timeout: the watch timer of each session.
#include <algorithm>

#include "server/dispatch.h"
#include "server/limits.h"

namespace {

uint64_t Ms(unsigned seconds) { return uint64_t(seconds) * 1000; }

bool Watching() { return limits.idleTimeout || limits.dataTimeout; }

bool TransferOpen(const Session& s) { return s.dataSocket != INVALID_SOCKET || s.file; }

// What data_timeout watches: a transfer, a passive listener still waiting
// for the client to connect, or the connection it accepted that no transfer
// has taken yet.
bool DataWatched(const Session& s) {
    return TransferOpen(s) || (limits.dataTimeout && (s.passiveSocket != INVALID_SOCKET ||
                                                      s.passiveData != INVALID_SOCKET));
}

// How often a finished download's unsent bytes are looked at.
constexpr uint64_t kUnsentLookMs = 500;

bool Unsent(const SessionNode* node) { return node->unsentSocket != INVALID_SOCKET; }

void StopWatchingUnsent(SessionNode* node) {
    ws::CloseKept(node->unsentSocket);
    node->unsentSocket = INVALID_SOCKET;
}

// While the client takes the rest of a download its idle time does not run.
// Once it has everything the idle time starts; a client that takes nothing
// for an idle period is idle from its last progress.
void LookAtUnsent(SessionNode* node, uint64_t now) {
    int unsent = ws::UnsentBytes(node->unsentSocket);
    if (unsent == 0) {
        StopWatchingUnsent(node);
        node->lastData = now;
    } else if (unsent != node->lastUnsent) {
        node->lastUnsent = unsent;
        node->lastData = now;
    } else if (now >= node->lastData + Ms(limits.idleTimeout)) {
        StopWatchingUnsent(node);
    }
}

// When the watch must look next; 0 when there is nothing to watch.  While a
// transfer runs without data_timeout, it looks again an idle period later,
// so that the idle time is watched once the transfer is over.
uint64_t NextLook(const SessionNode* node, uint64_t now) {
    if (DataWatched(node->session)) {
        if (limits.dataTimeout) return node->lastData + Ms(limits.dataTimeout);
        return limits.idleTimeout ? now + Ms(limits.idleTimeout) : 0;
    }
    if (!limits.idleTimeout) return 0;
    if (Unsent(node)) return now + std::min(kUnsentLookMs, Ms(limits.idleTimeout));
    if (InputHeld(node)) return now + Ms(limits.idleTimeout);
    return std::max(node->lastCommand, node->lastData) + Ms(limits.idleTimeout);
}

void Arm(SessionNode* node, uint64_t due, uint64_t now) {
    if (!due) {
        KillSessionTimer(node, SessionTimer::watch);
        node->watchDue = 0;
        return;
    }
    if (due <= now) due = now + 1;
    if (SetSessionTimer(node, SessionTimer::watch, unsigned(due - now))) node->watchDue = due;
}

// A stalled transfer gets its 426 and log line; a passive listener nobody
// connected to is only closed.
void EndStalledTransfer(SessionNode* node) {
    Session* s = &node->session;
    if (TransferOpen(*s))
        LogLimit(s, "426 Data connection timed out.", "data_timeout", limits.dataTimeout);
    InstalledHandlers().timeOutTransfer(s);
}

} // namespace

void StartWatch(SessionNode* node) {
    if (!Watching()) return;
    uint64_t now = msgloop::GetTickCount64();
    node->lastCommand = node->lastData = now;
    Arm(node, NextLook(node, now), now);
}

void NoteCommand(SessionNode* node) {
    if (limits.idleTimeout) node->lastCommand = msgloop::GetTickCount64();
}

void NoteDataActivity(Session* s, bool starting) {
    if (!Watching()) return;
    SessionNode* node = NodeOf(s);
    uint64_t now = msgloop::GetTickCount64();
    node->lastData = now;
    if (!starting || !limits.dataTimeout) return;
    uint64_t due = now + Ms(limits.dataTimeout);
    if (!node->watchDue || due < node->watchDue) Arm(node, due, now);
}

void KeepUntilTaken(Session* s) {
    if (!limits.idleTimeout || s->dataSocket == INVALID_SOCKET) return;
    SessionNode* node = NodeOf(s);
    StopWatchingUnsent(node);
    node->unsentSocket = ws::KeepWhileUnsent(s->dataSocket);
    if (!Unsent(node)) return;
    uint64_t now = msgloop::GetTickCount64();
    node->lastUnsent = ws::UnsentBytes(node->unsentSocket);
    node->lastData = now;
    uint64_t due = now + std::min(kUnsentLookMs, Ms(limits.idleTimeout));
    if (!node->watchDue || due < node->watchDue) Arm(node, due, now);
}

void WatchExpired(SessionNode* node) {
    Session& s = node->session;
    uint64_t now = msgloop::GetTickCount64();
    node->watchDue = 0;
    if (Unsent(node)) LookAtUnsent(node, now);
    if (DataWatched(s)) {
        if (limits.dataTimeout && now >= node->lastData + Ms(limits.dataTimeout)) {
            EndStalledTransfer(node);
            node->lastData = now;   // the idle time counts from the end of the transfer
        }
    } else if (limits.idleTimeout && !InputHeld(node) &&
               now >= std::max(node->lastCommand, node->lastData) + Ms(limits.idleTimeout)) {
        CloseOnLimit(node, "421 Timeout.", "idle_timeout", limits.idleTimeout);
        return;
    }
    Arm(node, NextLook(node, now), now);
}
