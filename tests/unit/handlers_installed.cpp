// Every unit test runs with the server's whole command set installed, as the
// programs install it before they start.
#include "commands/commands.h"

namespace {

const bool installed = [] {
    InstallSessionHandlers(&lodanHandlers);
    return true;
}();

} // namespace
