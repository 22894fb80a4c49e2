#include "server/session.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#include "platform/msgloop.h"
#include "server/limits.h"
#include "server/loop_threads.h"

int16_t nextSessionNumber = 1;

namespace {

// This loop's list.
thread_local SessionNode* sessionHead = nullptr;
thread_local SessionNode* sessionTail = nullptr;
thread_local unsigned sessionCount = 0;

std::atomic<unsigned> serverSessions{0};

// Lookup tables by descriptor, so that a notification finds its session
// without walking the whole list.  Entries are checked against the session
// before use; a miss falls back to the walk.
thread_local std::vector<SessionNode*> byControl;
thread_local std::vector<SessionNode*> byData;
thread_local std::vector<SessionNode*> byPassive;

// Lists of loops whose threads have ended (at the server's end): a plain
// array, which no destructor empties before the process is gone.
std::mutex endedLock;
SessionNode* endedLists[kMaxLoops];
unsigned endedCount = 0;

// Clears the slot only while it still points at this node. If session A closed descriptor 12 and B
// was then indexed under 12, dropping A must leave B's entry alone; A's own record is reset either
// way.
void Drop(std::vector<SessionNode*>& table, SOCKET& recorded, SessionNode* node) {
    if (recorded >= 0 && size_t(recorded) < table.size() && table[recorded] == node)
        table[recorded] = nullptr;
    recorded = INVALID_SOCKET;
}

void Put(std::vector<SessionNode*>& table, SOCKET s, SessionNode* node, SOCKET& recorded) {
    Drop(table, recorded, node);
    if (s < 0) return;
    // Grows past s, so that rising descriptors do not resize the table each time: descriptor 1500
    // in a table of 1024 makes it 2524 long, the new slots null.
    if (size_t(s) >= table.size()) table.resize(size_t(s) + 1024, nullptr);
    table[s] = node;
    recorded = s;
}

SessionNode* Get(const std::vector<SessionNode*>& table, SOCKET s) {
    return s >= 0 && size_t(s) < table.size() ? table[s] : nullptr;
}

} // namespace

// Handing out 32767 makes the increment wrap to a negative value, which is set back to 1. Zero is
// thus skipped, and CreateSession can use it to mean that no number was taken yet. The counter is
// not atomic, so numbers must be taken on one thread.
int16_t TakeSessionNumber() {
    int16_t number = nextSessionNumber++;
    if (nextSessionNumber <= 0) nextSessionNumber = 1;
    return number;
}

// Must run on the ending thread, whose thread-local head is lost with it. The head alone is
// enough, since the other nodes hang from its next pointers.
void KeepSessionsOfEndedLoop() {
    if (!sessionHead) return;
    std::lock_guard<std::mutex> hold(endedLock);
    if (endedCount < kMaxLoops) endedLists[endedCount++] = sessionHead;
}

SessionNode* FirstSession() { return sessionHead; }
SessionNode* LastSession() { return sessionTail; }
unsigned LoopSessionCount() { return sessionCount; }

SessionNode* CreateSession() { return CreateSession(0); }

SessionNode* CreateSession(int16_t number) {
    SessionNode* node = new (std::nothrow) SessionNode;
    if (!node) return nullptr;
    node->session.dataBuffer = new (std::nothrow) char[kBufferSize];
    node->session.outBuffer = new (std::nothrow) char[kBufferSize];
    if (!node->session.dataBuffer || !node->session.outBuffer) {
        delete[] node->session.dataBuffer;
        delete[] node->session.outBuffer;
        delete node;
        return nullptr;
    }
    if (!getcwd(node->session.cwd, size_t(PathRoom()))) node->session.cwd[0] = '\0';
    node->inputBuffer[0] = '\0';
    if (sessionHead) {
        sessionTail->next = node;
        node->prev = sessionTail;
    } else {
        sessionHead = node;
    }
    sessionTail = node;
    node->next = nullptr;
    node->inputCount = 0;
    node->connectTick = msgloop::GetTickCount64();
    node->session.sessionNumber = number ? number : TakeSessionNumber();
    ++sessionCount;
    node->serverSessions = serverSessions.fetch_add(1, std::memory_order_relaxed) + 1;
    node->counted = true;
    return node;
}

namespace {

// The node whose socket field holds s: the table first, then the list, whose
// hit the table records.
SessionNode* FindBy(std::vector<SessionNode*>& table, SOCKET s, SOCKET Session::*field,
                    SOCKET SessionNode::*recorded) {
    // Sessions without such a socket hold INVALID_SOCKET in the field, so a search for it would
    // match an unrelated one.
    if (s == INVALID_SOCKET) return nullptr;
    SessionNode* hit = Get(table, s);
    if (hit && hit->session.*field == s) return hit;
    for (SessionNode* n = sessionHead; n; n = n->next) {
        if (n->session.*field == s) {
            Put(table, s, n, n->*recorded);
            return n;
        }
    }
    return nullptr;
}

} // namespace

SessionNode* FindByControlSocket(SOCKET s) {
    return FindBy(byControl, s, &Session::ctrlSocket, &SessionNode::indexedCtrl);
}

SessionNode* FindByDataSocket(SOCKET s) {
    return FindBy(byData, s, &Session::dataSocket, &SessionNode::indexedData);
}

SessionNode* FindByPassiveSocket(SOCKET s) {
    return FindBy(byPassive, s, &Session::passiveSocket, &SessionNode::indexedPassive);
}

void IndexPassiveSocket(Session* session) {
    SessionNode* node = NodeOf(session);
    Put(byPassive, session->passiveSocket, node, node->indexedPassive);
}

void IndexControlSocket(Session* session) {
    SessionNode* node = NodeOf(session);
    Put(byControl, session->ctrlSocket, node, node->indexedCtrl);
}

// Call after dataSocket changes. A valid socket resets the byte count and start time, so a second
// call during a transfer would restart both; INVALID_SOCKET just gives up the slot.
void IndexDataSocket(Session* session) {
    SessionNode* node = NodeOf(session);
    if (session->dataSocket != INVALID_SOCKET) {   // a transfer's data connection starts
        session->transferBytes = 0;
        session->transferStart = msgloop::GetTickCount64();
    }
    Put(byData, session->dataSocket, node, node->indexedData);
}

Session* FindDataSession(SOCKET s) {
    SessionNode* node = FindByDataSocket(s);
    return node ? &node->session : nullptr;
}

// Steps back from the member to the node around it, so it holds only for a Session embedded in a
// SessionNode, not for a copy.
SessionNode* NodeOf(Session* session) {
    return reinterpret_cast<SessionNode*>(reinterpret_cast<char*>(session) -
                                          offsetof(SessionNode, session));
}

void LogPeer(const Session* s, const char* what) {
    if (!LogEnabled(s, LogSwitch::connections)) return;
    char address[INET6_ADDRSTRLEN];
    AddressText(s->peerAddr, address, sizeof address);
    LogFormat(s, LogSwitch::connections, kConnectionCategory, "%s %s port %u", what, address,
              unsigned(AddressPort(s->peerAddr)));
}

// ForgetConnection runs on every call; the counted flag lets the subtraction and LoopSessionEnded
// happen once.
void SessionLeaves(SessionNode* node) {
    ForgetConnection(node);
    if (!node->counted) return;
    node->counted = false;
    serverSessions.fetch_sub(1, std::memory_order_relaxed);
    LoopSessionEnded();
}

void RemoveSession(SessionNode* node) {
    Session& s = node->session;
    // Only a session that was accepted has a client to log.
    if (AddressFamily(s.peerAddr) != AF_UNSPEC) LogPeer(&s, "Disconnected from");
    if (node->prev) node->prev->next = node->next;
    else sessionHead = node->next;
    if (node->next) node->next->prev = node->prev;
    else sessionTail = node->prev;
    Drop(byControl, node->indexedCtrl, node);
    Drop(byData, node->indexedData, node);
    Drop(byPassive, node->indexedPassive, node);
    KillSessionTimers(node);
    ws::CloseKept(node->unsentSocket);
    SessionLeaves(node);
    if (sessionCount > 0) --sessionCount;   // nodes dropped by ResetSessionList are not counted
    if (s.homeFd >= 0) close(s.homeFd);
    delete node->replyStream;   // a reply cut short: its directory is released
    delete[] s.renameFrom;
    delete[] s.dataBuffer;
    delete[] s.outBuffer;
    delete node;
}

// Clearing counted keeps a later SessionLeaves on one of these nodes from subtracting it a second
// time.
void ResetSessionList() {
    for (SessionNode* n = sessionHead; n; n = n->next) {
        if (n->counted) serverSessions.fetch_sub(1, std::memory_order_relaxed);
        n->counted = false;
    }
    sessionHead = nullptr;
    sessionTail = nullptr;
    sessionCount = 0;
}
