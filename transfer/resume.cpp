// REST, APPE and STOU: resuming and appending transfers.
#include "transfer/dataconn.h"

void CmdRest(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdAppe(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdStou(Session* s, char*) { Reply(s, "502 Command not implemented."); }
