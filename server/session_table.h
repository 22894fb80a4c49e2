// The session list as rows for the operator window: plain copies made from
// the list in arrival order, so that nothing of a session is kept past the
// call (a session may end at any message).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "server/server.h"

enum class SessionState : int16_t { greeting, loggedIn, sending, receiving, listing };

// "192.0.2.7:51234" or "[2001:db8::7]:51234", and its NUL.
constexpr int kPeerTextSize = 56;

struct SessionRow {
    int16_t sessionNumber;
    SocketAddress peer;         // the client's address and port
    char userName[kNameSize];   // empty before USER
    SessionState state;
    char path[kPathSize];       // the transfer's file; empty when none (and for a listing)
    uint64_t bytes;             // what the transfer moved so far
    uint64_t transferMs;        // since its data connection was set up
    time_t connectedAt;         // wall-clock time of the accept
    uint64_t connectTick;       // the accept's tick: the order of the rows
};

// Sessions in the list now (with several loops: this loop's and the rows
// the others published last).
size_t SessionRowCount();
// Fills at most capacity rows from the start of the list; the rows filled.
// A row costs a few copies: its texts are made when it is shown.  With
// several loops the other loops' rows are those they published last, and
// each is asked to publish anew (the next call shows them): the rows of all
// loops in the order their clients came.
size_t FillSessionRows(SessionRow* rows, size_t capacity);
// Another loop's answer to that request: its rows, for the next call.
void PublishSessionRows();
// True when the rows would show the same (a running transfer's time counts).
bool SameSessionRow(const SessionRow& a, const SessionRow& b);
// The address and port as a row shows them (kPeerTextSize bytes).
void PeerText(const SocketAddress& peer, char* out);
