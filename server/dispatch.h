// The command table and the assembly of command lines.
#pragma once
#include "server/session.h"

enum ParamRule : int16_t { kNoParam = 0, kOptionalParam = 1, kRequiredParam = 2 };

struct Command {
    const char* verb;
    ParamRule rule;
    void (*handler)(Session* s, char* param);
};

constexpr int kCommandCount = 27;
extern const Command commandTable[kCommandCount];

// The entry whose verb begins the line (letters compared without regard to
// case), or null.
const Command* MatchCommand(const char* line);

// Handles every complete line waiting in the node's input buffer, in order.
// Returns false when the session was removed (QUIT).
bool HandleInputLines(SessionNode* node);
// One FD_READ: receives into the input buffer and handles the lines.
// Returns false when the session was removed.
bool ReadCommandInput(SessionNode* node);
