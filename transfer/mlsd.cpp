// MLSD and MLST: machine-readable listings (RFC 3659).
#include "transfer/dataconn.h"

void CmdMlsd(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdMlst(Session* s, char*) { Reply(s, "502 Command not implemented."); }
