// The release program: the operator window, or with a first argument
// beginning with h or H (or when there is no display) the headless server.
#include <cstdio>

#include "commands/commands.h"
#include "server/headless.h"
#include "ui/display.h"
#include "ui/windowed.h"

int main(int argc, char** argv) {
    InstallSessionHandlers(&lodanHandlers);
    std::string commandLine = CommandLineOf(argc, argv);
    if (StartsHidden(commandLine)) return RunHeadless(commandLine);
    if (!DisplayAvailable()) {
        fprintf(stderr, "lodan: no display available; running without a window\n");
        return RunHeadless(commandLine);
    }
    return RunWindowed(argc, argv, commandLine);
}
