// The greeting: lines sent before the 220 reply of every new client, set by
// the operator's greeting editor (kept only in memory).
#pragma once
#include <cstdint>

constexpr int kGreetingLines = 10;
constexpr int kGreetingLineLength = 195;
extern char greetingLines[kGreetingLines][kGreetingLineLength + 1];
extern int16_t greetingCount;
