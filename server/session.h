// The session list: every session's node in arrival order, the session-number
// counter and the lookups by socket.  Each loop's thread has a list of its
// own (the sessions it serves); the numbers and the count of all sessions
// are the server's.
#pragma once
#include <cstdint>

#include "server/server.h"

struct SessionNode {
    SessionNode* next = nullptr;
    SessionNode* prev = nullptr;   // lets a node leave the list in place
    SOCKET indexedCtrl = INVALID_SOCKET;   // where the lookup tables point at this node
    SOCKET indexedData = INVALID_SOCKET;
    SOCKET indexedPassive = INVALID_SOCKET;
    int16_t inputCount = 0;
    Session session;
    char inputBuffer[kLongInputSize + 2];   // InputRoom() bytes of it are used

    // [limits] (limits.h).  Times are message-loop ticks (milliseconds).
    uint64_t lastCommand = 0;      // accept, then every command line handled
    uint64_t connectTick = 0;      // when the node was made, at the accept
    uint64_t lastData = 0;         // the data connection's start or last progress
    uint64_t watchDue = 0;         // when the watch timer fires; 0: not set
    // A finished download whose last bytes the client has not taken yet
    // (KeepUntilTaken): the idle time starts once it has them.
    SOCKET unsentSocket = INVALID_SOCKET;
    int lastUnsent = 0;
    SOCKET timerSocket = INVALID_SOCKET;   // the control socket the timer ids name
    const char* delayedReply = nullptr;    // a wrong password's reply waiting for its delay
    uint32_t holdSerial = 0;       // work off the loop runs for it (HoldInput); 0: none
    ReplyStream* replyStream = nullptr;   // a reply written in steps; null when none
    uint16_t loginFailures = 0;
    bool loginsExhausted = false;  // the last wrong password allowed was answered
    bool addressCounted = false;   // counts for its address (max_per_address)
    // Sessions of the whole server at its creation, itself included
    // (max_sessions).
    unsigned serverSessions = 0;
    // Counted among the server's sessions (and its loop's) until SessionLeaves.
    bool counted = false;
    // QUIT came during a transfer: the session ends after the transfer's
    // reply (EndWaitingQuit), and reads no command meanwhile.
    bool quitWaiting = false;
};

// This loop's session list, in arrival order: its first and last node
// (null when empty) and its length.
SessionNode* FirstSession();
SessionNode* LastSession();
unsigned LoopSessionCount();
// The session-number counter, taken by the loop that accepts (loop 0).
extern int16_t nextSessionNumber;

// The next session number: 1 to 32767, then 1 again.
int16_t TakeSessionNumber();
// Allocates a node with its buffers, appends it and numbers it; null when
// memory is short (nothing of a partial allocation remains, no number is
// taken).
SessionNode* CreateSession();
// The same with the number already taken (a connection handed over by the
// loop that accepted it).
SessionNode* CreateSession(int16_t number);
// A loop's thread ends: the sessions still in its list stay reachable until
// the process ends, as the one loop's do.
void KeepSessionsOfEndedLoop();
SessionNode* FindByControlSocket(SOCKET s);
SessionNode* FindByDataSocket(SOCKET s);
SessionNode* FindByPassiveSocket(SOCKET s);
// Record the session's control socket for FindByControlSocket; call after setting it.
void IndexControlSocket(Session* session);
// The event-log category of [logging] connections.
constexpr char kConnectionCategory = 'N';
// With [logging] connections on, "<what> ADDRESS port PORT" for the session.
void LogPeer(const Session* s, const char* what);
// The session stops counting for max_sessions, max_per_address and its
// loop's share; called before its control connection is closed, so that a
// client that sees the close and connects again finds the place free on
// every loop.  Once; RemoveSession calls it too.
void SessionLeaves(SessionNode* node);
// Unlinks and releases the node; logs "Disconnected from ..." (LogPeer).  Its transfer must have been ended first
// (EndSession does both).
void RemoveSession(SessionNode* node);
// Empties the list without releasing anything (view creation).
void ResetSessionList();
SessionNode* NodeOf(Session* session);
// After a notification or timer of the session: a QUIT that waited for the
// transfer is answered and the session ended once the transfer is over
// (true: the node is gone).
bool EndWaitingQuit(SessionNode* node);
