// The greeting: lines sent before the 220 reply of every new client, set by
// the operator's greeting editor (kept only in memory) or, for the headless
// server, read from the profile at start-up.
#pragma once
#include <cstdint>

constexpr int kGreetingLines = 10;
constexpr int kGreetingLineLength = 195;
// The greeting itself, owned by the main thread (loop 0 and the window).
extern char greetingLines[kGreetingLines][kGreetingLineLength + 1];
extern int16_t greetingCount;

// After greetingLines changed: the other loops greet with the new lines
// from their next client on (each takes a copy; none sees half a change).
void PublishGreeting();
// The lines this loop greets with: greetingLines on loop 0, else the loop's
// copy of what was published last.
struct GreetingText {
    const char (*lines)[kGreetingLineLength + 1];
    int count;
};
GreetingText LoopGreeting();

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
