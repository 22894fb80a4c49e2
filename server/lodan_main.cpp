// The headless server: no window, the same application object and view.
#include "server/headless.h"

int main(int argc, char** argv) { return RunHeadless(CommandLineOf(argc, argv)); }
