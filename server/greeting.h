// The greeting: lines sent before the 220 reply of every new client, set by
// the operator's greeting editor (kept only in memory) or, for the headless
// server, read from the profile at start-up.
#pragma once
#include <cstdint>

constexpr int kGreetingLines = 10;
constexpr int kGreetingLineLength = 195;
extern char greetingLines[kGreetingLines][kGreetingLineLength + 1];
extern int16_t greetingCount;

// The profile keeps a greeting as [greeting] line1 ... line10, as
// lodan-config writes it: each value in double quotes, which keep blanks at
// either end (the quotes are not part of the line; a value without them is
// taken as it is).  The lines run to the first absent key.
constexpr char kGreetingSection[] = "greeting";
constexpr char kGreetingKeyFormat[] = "line%d";

// The profile's greeting lines, each cut to kGreetingLineLength bytes at a
// character boundary; the number read (0 without line1).
int ReadProfileGreeting(char (&lines)[kGreetingLines][kGreetingLineLength + 1]);
// The profile's greeting, when it has one, becomes the greeting (the
// headless server at start-up; the window keeps its own).
void LoadProfileGreeting();
