// EPRT: the extended PORT (RFC 2428), IPv4 and IPv6.
#include "transfer/dataconn.h"
#include "transfer/params.h"
#include "transfer/passive.h"

// PORT's rules for either family: the client's own address (the FTP bounce
// attack again) at a port that is not a privileged one.
void CmdEprt(Session* s, char* param) {
    if (RequireLogin(s) || RefusedAfterEpsvAll(s)) return;
    EprtParameter e;
    switch (ParseEprtParameter(param, &e)) {
    case EprtParse::malformed:
        Reply(s, "501 Syntax error in EPRT parameters.");
        return;
    case EprtParse::unknownProtocol:
        ReplyProtocolNotSupported(s);
        return;
    case EprtParse::ok:
        break;
    }
    UnmapAddress(&e.address);
    if (!SameHost(e.address, s->peerAddr)) {
        Reply(s, "504 EPRT refused: address is not the client's own");
        return;
    }
    if (e.port < 1024) {
        Reply(s, "504 EPRT refused: port below 1024");
        return;
    }
    EndPassiveMode(s);
    s->passive = false;
    s->dataAddr = s->peerAddr;   // with the peer's IPv6 scope
    SetAddressPort(&s->dataAddr, e.port);
    Reply(s, "200 EPRT command okay");
    LogCommand(s, "EPRT %s", param);
}
