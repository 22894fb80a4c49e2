#include "server/headless.h"

#include <csignal>

#include "platform/msgloop.h"
#include "server/lodan_app.h"
#include "server/privileges.h"

std::string CommandLineOf(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return commandLine;
}

bool StartsHidden(const std::string& commandLine) {
    return !commandLine.empty() && (commandLine[0] == 'h' || commandLine[0] == 'H');
}

void IgnoreServerSignals() {
    signal(SIGPIPE, SIG_IGN);   // a client that resets its connection must not end the server
    signal(SIGXFSZ, SIG_IGN);   // past a file size limit a write fails as on a full disk
}

int RunHeadless(const std::string& commandLine) {
    IgnoreServerSignals();
    msgloop::QuitOnTerminationSignals();
    int status;
    {
        CLodanApp app;
        app.cmdLine = commandLine.c_str();
        if (!app.InitInstance()) return app.failureStatus;
        if (!GiveUpRoot(false)) return kAccountFailureStatus;
        status = msgloop::Run();
        app.ExitInstance();
    }
    return status;
}
