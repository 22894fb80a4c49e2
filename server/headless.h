// The program without a window: the same application object and view, the
// server's own blocking loop, no Qt.
#pragma once
#include <string>

// The arguments after the program name joined by spaces.
std::string CommandLineOf(int argc, char** argv);
// A first character h or H.
bool StartsHidden(const std::string& commandLine);
// SIGPIPE and SIGXFSZ ignored: failures of a send or a write are return values.
void IgnoreServerSignals();
int RunHeadless(const std::string& commandLine);
class CLodanApp;
// While it lives, SIGHUP reopens the app's log file (log rotation).
class ReopenLogOnHangup {
public:
    explicit ReopenLogOnHangup(CLodanApp* app);
    ~ReopenLogOnHangup();
};
