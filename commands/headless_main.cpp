// The headless programs (lodan-headless, lodan-trace): the command set
// installed, then the same application object and view without a window.
#include "commands/commands.h"
#include "server/headless.h"
#include "server/program_options.h"

#ifndef LODAN_PROGRAM_NAME
#define LODAN_PROGRAM_NAME "lodan-headless"
#endif

int main(int argc, char** argv) {
    int status;
    if (ParseProgramArguments(LODAN_PROGRAM_NAME, false, argc, argv, &status) ==
        ProgramStart::exit)
        return status;
    InstallSessionHandlers(&lodanHandlers);
    return RunHeadless(CommandLineOf(argc, argv));
}
