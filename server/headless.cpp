#include "server/headless.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>

#include "platform/msgloop.h"
#include "platform/netaddr.h"
#include "platform/profile.h"
#include "server/eventlog.h"
#include "server/greeting.h"
#include "server/lodan_app.h"
#include "server/lodan_view.h"
#include "server/privileges.h"

namespace {

// "lodan: listening on ADDR:PORT, profile FILE" on standard error, once the
// server serves: where to reach it and which settings it uses.
void ReportListening() {
    SocketAddress local{};
    socklen_t length = sizeof local;
    if (getsockname(listenSocket, &local.any, &length) != 0) return;
    char host[INET6_ADDRSTRLEN];
    AddressText(local, host, sizeof host);
    bool v6 = AddressFamily(local) == AF_INET6;
    char file[1024];
    const char* name = ProfileFileName();
    file[EscapeControls(name, file, sizeof file - 1)] = '\0';
    fprintf(stderr, "lodan: listening on %s%s%s:%u, profile %s\n", v6 ? "[" : "", host,
            v6 ? "]" : "", unsigned(AddressPort(local)), file);
    fflush(stderr);
}

} // namespace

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

namespace {

CLodanApp* running = nullptr;

void ReopenLog() {
    if (running && running->view) running->view->ReopenLogFile();
}

} // namespace

ReopenLogOnHangup::ReopenLogOnHangup(CLodanApp* app) {
    running = app;
    msgloop::OnHangupSignal(ReopenLog);
}

ReopenLogOnHangup::~ReopenLogOnHangup() { running = nullptr; }

int RunHeadless(const std::string& commandLine) {
    IgnoreServerSignals();
    msgloop::QuitOnTerminationSignals();
    int status;
    {
        CLodanApp app;
        ReopenLogOnHangup reopen(&app);
        app.cmdLine = commandLine.c_str();
        app.logAfterSwitch = true;
        if (!app.InitInstance()) return app.failureStatus;
        LoadProfileGreeting();   // before the loop accepts the first client
        if (!GiveUpRoot(false)) return kAccountFailureStatus;
        app.view->OpenStartLogFile();   // as the account that serves
        if (!app.StartLoops()) return 1;
        ReportListening();
        status = msgloop::Run();
        app.ExitInstance();
    }
    return status;
}
