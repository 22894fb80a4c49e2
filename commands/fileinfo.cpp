// SIZE and MDTM (RFC 3659).
#include "commands/handlers.h"

void CmdSize(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdMdtm(Session* s, char*) { Reply(s, "502 Command not implemented."); }
