// Placeholders until the login and directory commands exist.
#include "server/handlers.h"
#include "server/reply.h"

void CmdUser(Session* s, char*) { Reply(s, "502 Command not implemented"); }
void CmdPass(Session* s, char*) { Reply(s, "502 Command not implemented"); }
void CmdCwd(Session* s, const char*) {
    if (RequireLogin(s)) return;
    Reply(s, "502 Command not implemented");
}
