// Placeholders until the file management and information commands exist.
#include "server/handlers.h"
#include "server/reply.h"

namespace {
// A true result from RequireLogin ends the command before the 502 is sent.
void Guarded(Session* s) {
    if (RequireLogin(s)) return;
    Reply(s, "502 Command not implemented");
}
} // namespace

void CmdRnfr(Session* s, char*) { Guarded(s); }
void CmdRnto(Session* s, char*) { Guarded(s); }
void CmdDele(Session* s, char*) { Guarded(s); }
void CmdMkd(Session* s, char*) { Guarded(s); }
void CmdRmd(Session* s, char*) { Guarded(s); }
void CmdStat(Session* s) { Guarded(s); }
// Skips the login check, so it answers before login too.
void CmdHelp(Session* s) { Reply(s, "502 Command not implemented"); }
