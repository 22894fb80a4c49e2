// EPRT: the extended PORT (RFC 2428), IPv4 and IPv6.
#include "transfer/dataconn.h"

void CmdEprt(Session* s, char*) { Reply(s, "502 Command not implemented."); }
