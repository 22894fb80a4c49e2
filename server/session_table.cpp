#include "server/session_table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/msgloop.h"
#include "server/loop_threads.h"
#include "server/session.h"

namespace {

// transferKind counts only while a file is open; values other than 0 and 2 show as receiving.
SessionState StateOf(const Session& s) {
    if (!s.file) return s.loggedIn ? SessionState::loggedIn : SessionState::greeting;
    switch (s.transferKind) {
    case 0: return SessionState::sending;
    case 2: return SessionState::listing;
    default: return SessionState::receiving;
    }
}

// Wall-clock milliseconds less monotonic ones: a tick plus this is the time
// of day.  Kept while it holds to within a second, so that a connect time
// does not flicker between two seconds as the two clocks are read anew; a
// clock set later is followed.
int64_t WallOffsetMs(uint64_t nowTick) {
    thread_local int64_t kept = 0;
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t offset = int64_t(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000 - int64_t(nowTick);
    // A difference of exactly 1000 keeps the old offset, 1001 either way replaces it. The starting
    // 0 gives way on the first call, as the time of day is far ahead of the tick count.
    if (offset - kept > 1000 || kept - offset > 1000) kept = offset;
    return kept;
}

void FillRow(const SessionNode* node, uint64_t now, int64_t wallOffset, SessionRow* row) {
    const Session& s = node->session;
    row->sessionNumber = s.sessionNumber;
    row->peer = s.peerAddr;
    memcpy(row->userName, s.userName, kNameSize);
    row->userName[kNameSize - 1] = '\0';
    row->state = StateOf(s);
    bool transfer = s.file != nullptr;
    bool named = transfer && row->state != SessionState::listing;
    // The window shows the first 259 bytes of a longer path (extensions).
    if (named) snprintf(row->path, kPathSize, "%.*s", kPathSize - 1, s.path);
    else row->path[0] = '\0';
    // Until its data connection is set up, a transfer has moved nothing (the
    // counts are still those of the one before).
    bool connected = transfer && s.dataSocket != INVALID_SOCKET;
    row->bytes = connected ? s.transferBytes : 0;
    row->transferMs = connected && now > s.transferStart ? now - s.transferStart : 0;
    row->connectedAt = time_t((int64_t(node->connectTick) + wallOffset) / 1000);
    row->connectTick = node->connectTick;
}

// This loop's rows.
size_t FillLoopRows(SessionRow* rows, size_t capacity) {
    uint64_t now = msgloop::GetTickCount64();
    int64_t wallOffset = WallOffsetMs(now);
    size_t filled = 0;
    for (const SessionNode* n = FirstSession(); n && filled < capacity; n = n->next)
        FillRow(n, now, wallOffset, &rows[filled++]);
    return filled;
}

// The rows each other loop published last.
struct RowBoard {
    std::mutex lock;
    std::vector<SessionRow> rows;
};
RowBoard boards[kMaxLoops];

// Boards are read from 1 on, so loop 0's rows come only from its own list; the functions that add
// these to the caller's rows belong on loop 0.
size_t PublishedRowCount() {
    size_t n = 0;
    for (unsigned i = 1; i < LoopCount(); ++i) {
        std::lock_guard<std::mutex> hold(boards[i].lock);
        n += boards[i].rows.size();
    }
    return n;
}

// Rows beyond capacity are left out, but each loop is still asked to publish. The inner block ends
// the lock before the post, so the request is never sent with the board held.
size_t CopyPublishedRows(SessionRow* rows, size_t capacity) {
    size_t filled = 0;
    for (unsigned i = 1; i < LoopCount(); ++i) {
        {
            std::lock_guard<std::mutex> hold(boards[i].lock);
            for (const SessionRow& row : boards[i].rows)
                if (filled < capacity) rows[filled++] = row;
        }
        PostToLoop(i, WM_PUBLISH_ROWS, 0, 0);
    }
    return filled;
}

} // namespace

size_t SessionRowCount() { return LoopSessionCount() + (LoopCount() > 1 ? PublishedRowCount() : 0); }

// Rows are built before the lock is taken, so readers wait only for a swap. The old rows end up in
// the local vector, which is declared before the guard and so is freed after the unlock.
void PublishSessionRows() {
    std::vector<SessionRow> rows(LoopSessionCount());
    rows.resize(FillLoopRows(rows.data(), rows.size()));
    RowBoard& board = boards[ThisServerLoop()];
    std::lock_guard<std::mutex> hold(board.lock);
    board.rows.swap(rows);
}

bool SameSessionRow(const SessionRow& a, const SessionRow& b) {
    bool transfer = a.state != SessionState::greeting && a.state != SessionState::loggedIn;
    return a.sessionNumber == b.sessionNumber && a.state == b.state &&
           a.connectedAt == b.connectedAt && memcmp(&a.peer, &b.peer, sizeof a.peer) == 0 &&
           strcmp(a.userName, b.userName) == 0 && strcmp(a.path, b.path) == 0 &&
           a.bytes == b.bytes && (!transfer || a.transferMs == b.transferMs);
}

// Brackets keep the port's colon apart from those of an IPv6 address. The longest text is 45
// characters of address, 3 of punctuation and 5 of port: 53 and the NUL, within kPeerTextSize.
void PeerText(const SocketAddress& peer, char* out) {
    char host[INET6_ADDRSTRLEN];
    AddressText(peer, host, sizeof host);
    const char* format = AddressFamily(peer) == AF_INET6 ? "[%s]:%u" : "%s:%u";
    snprintf(out, kPeerTextSize, format, host, unsigned(AddressPort(peer)));
}

size_t FillSessionRows(SessionRow* rows, size_t capacity) {
    size_t filled = FillLoopRows(rows, capacity);
    if (LoopCount() == 1) return filled;
    filled += CopyPublishedRows(rows + filled, capacity - filled);
    // Stable, so rows with equal ticks stay as they were joined: the caller's first, then by loop
    // number.
    std::stable_sort(rows, rows + filled, [](const SessionRow& a, const SessionRow& b) {
        return a.connectTick < b.connectTick;
    });
    return filled;
}
