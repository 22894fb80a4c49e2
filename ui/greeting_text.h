// The greeting as one text (the editor's) and as lines (what clients get).
// The text divides at each CR LF or lone LF; a line break at the very end
// does not start another line; only the first 10 lines are kept, and a line
// longer than 195 bytes is cut there (never inside a UTF-8 character).
#pragma once
#include <string>

#include "server/greeting.h"

using GreetingLines = char[kGreetingLines][kGreetingLineLength + 1];

struct GreetingFit {
    int count = 0;         // lines kept
    bool dropped = false;  // lines beyond the tenth were left out
    bool cut = false;      // a kept line was shortened
};

// Divides text into lines (null: only reports how it would).
GreetingFit SplitGreeting(const std::string& text, GreetingLines* lines);
// The lines joined with CR LF between two of them, none after the last.
std::string JoinGreeting(const GreetingLines& lines, int count);
