// The headless programs (lodan-headless, lodan-trace): the command set
// installed, then the same application object and view without a window.
#include "commands/commands.h"
#include "server/headless.h"

int main(int argc, char** argv) {
    InstallSessionHandlers(&lodanHandlers);
    return RunHeadless(CommandLineOf(argc, argv));
}
