// The release program: the operator window, or with a first argument
// beginning with h or H (or when there is no display) the headless server.
#include <cstdio>

#include "commands/commands.h"
#include "server/headless.h"
#include "server/program_options.h"
#include "ui/display.h"
#include "ui/windowed.h"

int main(int argc, char** argv) {
    int status;
    ProgramStart start = ParseProgramArguments("lodan", true, argc, argv, &status);
    if (start == ProgramStart::exit) return status;
    InstallSessionHandlers(&lodanHandlers);
    std::string commandLine = CommandLineOf(argc, argv);
    if (start == ProgramStart::headless) return RunHeadless(commandLine);
    if (!DisplayAvailable()) {
        fprintf(stderr, "lodan: no display available; running without a window\n");
        return RunHeadless(commandLine);
    }
    return RunWindowed(argc, argv, commandLine);
}
