// PASV and EPSV: the passive listener and the connection it accepts.
#include "transfer/dataconn.h"

void CmdPasv(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdEpsv(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdPortExtended(Session* s, char* param) { CmdPort(s, param); }
void PassiveSocketEvent(Session*, int, int) {}
void EndSessionData(Session* s) { EndOpenTransfer(s); }
