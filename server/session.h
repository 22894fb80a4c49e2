// The session list: every session's node in arrival order, the session-number
// counter and the lookups by socket.
#pragma once
#include <cstdint>

#include "server/server.h"

struct SessionNode {
    SessionNode* next = nullptr;
    SessionNode* prev = nullptr;   // lets a node leave the list in place
    SOCKET indexedCtrl = INVALID_SOCKET;   // where the lookup tables point at this node
    SOCKET indexedData = INVALID_SOCKET;
    int16_t inputCount = 0;
    Session session;
    char inputBuffer[kInputSize + 2];
};

// The session list, in arrival order, and the session-number counter.
extern SessionNode* sessionHead;
extern SessionNode* sessionTail;
extern int16_t nextSessionNumber;

// Allocates a node with its buffers, appends it and numbers it; null when
// memory is short (nothing of a partial allocation remains).
SessionNode* CreateSession();
SessionNode* FindByControlSocket(SOCKET s);
SessionNode* FindByDataSocket(SOCKET s);
// Record the session's control socket for FindByControlSocket; call after setting it.
void IndexControlSocket(Session* session);
// Unlinks and releases the node.  Its transfer must have been ended first
// (EndSession does both).
void RemoveSession(SessionNode* node);
// Empties the list without releasing anything (view creation).
void ResetSessionList();
SessionNode* NodeOf(Session* session);
