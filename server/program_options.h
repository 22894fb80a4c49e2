// The command line of the server programs: --help, --version, the headless
// choice, and a usage error for anything else.
#pragma once

// The version every program reports.
constexpr char kLodanVersion[] = LODAN_VERSION;

enum class ProgramStart { window, headless, exit };

// What the arguments ask of the program named program ("lodan",
// "lodan-headless", "lodan-trace").  A first argument beginning with h or H,
// or --headless, means headless; no argument means the window where the
// program has one (windowed), else headless.  --help and --version print to
// standard output; anything else prints a usage line to standard error.
// Both end the program: exit, with *status 0 or 2.
ProgramStart ParseProgramArguments(const char* program, bool windowed, int argc, char** argv,
                                   int* status);
