// The assembly of command lines and their dispatch through the command table
// that the layers above installed (InstallSessionHandlers).
#pragma once
#include "server/session.h"

// The installed handlers; a table of no commands until InstallSessionHandlers.
const SessionHandlers& InstalledHandlers();

// The entry whose verb begins the line (letters compared without regard to
// case), or null.
const Command* MatchCommand(const char* line);

// Handles every complete line waiting in the node's input buffer, in order.
// Returns false when the session was removed (QUIT).
bool HandleInputLines(SessionNode* node);
// One FD_READ: receives into the input buffer and handles the lines.
// Returns false when the session was removed.
bool ReadCommandInput(SessionNode* node);
// Ends the session's transfer, then removes the session.
void EndSession(SessionNode* node);
// FD_WRITE of a session writing a reply in steps (StartReplyStream): its
// next step, and after the last line the commands that waited.  False when
// the session has no such reply.  The node may be gone afterwards.
bool ContinueReplyStream(SessionNode* node);
