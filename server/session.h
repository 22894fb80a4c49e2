// The state of one client's conversation and the list of all of them.
#pragma once
#include <cstdint>

#include "platform/winsock.h"

class CLodanView;
class DataFile;

constexpr int kBufferSize = 16384;      // output buffer and data buffer
constexpr int kInputSize = 512;         // command line assembly
constexpr int kNameSize = 30;           // user name: 29 characters and a NUL
constexpr int kPathSize = 260;          // directory and file texts

struct Session {
    SOCKET ctrlSocket = INVALID_SOCKET;
    SOCKET dataSocket = INVALID_SOCKET;
    sockaddr_in peerAddr{};
    sockaddr_in dataAddr{};
    CLodanView* view = nullptr;
    int16_t type = 0;            // 0 ASCII non-print, 1 Telnet, 2 carriage control, 5 Image
    int16_t mode = 0;
    int16_t structure = 0;
    DataFile* file = nullptr;    // file of the current transfer; null when none
    char userName[kNameSize] = "";
    int16_t loggedIn = 0;
    char cwd[kPathSize] = "";
    char home[kPathSize] = "";
    int16_t restricted = 0;
    int16_t transferKind = 1;    // 0 sending a file, 1 receiving a file, 2 sending a listing
    char path[kPathSize] = "";
    char* dataBuffer = nullptr;  // kBufferSize bytes
    char* renameFrom = nullptr;  // pending RNFR name, heap copy; null when none
    char* outBuffer = nullptr;   // kBufferSize bytes of replies waiting to be sent
    int16_t outLength = 0;
    uint64_t fileSize = 0;       // size of the file being sent, for the 150 reply
    int16_t dataCount = 0;
    int16_t readResult = 0;
    int16_t dataOffset = 0;
    int16_t sessionNumber = 0;
    // Commands are not read while the output buffer lacks room for their
    // replies (a client that sends without reading); FD_WRITE resumes.
    bool inputPaused = false;
    // Set while the rest of an overlong or malformed line is thrown away.
    bool discardingLine = false;
};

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
// Record the session's sockets for the two finds; call after setting them.
void IndexControlSocket(Session* session);
void IndexDataSocket(Session* session);
// Ends a transfer still open (without reply), unlinks and releases the node.
void RemoveSession(SessionNode* node);
// Empties the list without releasing anything (view creation).
void ResetSessionList();
SessionNode* NodeOf(Session* session);
