// PASV and EPSV, PORT once passive mode exists, and the end of a session's
// data state.
#include <cstring>
#include <strings.h>

#include "transfer/dataconn.h"
#include "transfer/passive.h"

namespace {

bool IsIpv6(const Session* s) { return AddressFamily(s->localAddr) == AF_INET6; }

// A fresh listener for the next transfer; false after the 425.  Passive
// mode holds even then: the next transfer finds no connection and is
// refused, instead of connecting to an address the client did not name.
bool StartPassive(Session* s, uint16_t* port) {
    EndPassiveMode(s);
    s->passive = true;
    if (OpenPassiveListener(s, port)) return true;
    Reply(s, "425 Cannot open passive connection.");
    return false;
}

// A network protocol number (1 IPv4, 2 IPv6, others this server lacks).
bool IsProtocolNumber(const char* param) {
    if (!*param) return false;
    for (; *param; ++param)
        if (*param < '0' || *param > '9') return false;
    return true;
}

bool IsAll(const char* param) { return strcasecmp(param, "ALL") == 0; }

} // namespace

void EndPassiveMode(Session* s) {
    if (s->file && s->dataSocket == INVALID_SOCKET && s->passiveSocket != INVALID_SOCKET)
        RefuseTransfer(s, "425 Data connection cancelled.");
    ClosePassive(s);
}

bool RefusedAfterEpsvAll(Session* s) {
    if (!s->epsvAll) return false;
    Reply(s, "503 Only EPSV is accepted after EPSV ALL.");
    return true;
}

void ReplyProtocolNotSupported(Session* s) {
    ReplyFormat(s, "522 Network protocol not supported, use (%d)", IsIpv6(s) ? 2 : 1);
}

// The 227 names passive_address when it is set (a server behind NAT), else
// the address the client reached this server at.
void CmdPasv(Session* s, char*) {
    if (RequireLogin(s) || RefusedAfterEpsvAll(s)) return;
    if (IsIpv6(s)) {
        Reply(s, "522 PASV is IPv4 only; use EPSV.");
        return;
    }
    uint16_t port;
    if (!StartPassive(s, &port)) return;
    const in_addr& shown = passiveSettings.haveAddress ? passiveSettings.address
                                                       : s->localAddr.v4.sin_addr;
    const unsigned char* h = reinterpret_cast<const unsigned char*>(&shown.s_addr);
    ReplyFormat(s, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).", h[0], h[1], h[2], h[3],
                unsigned(port >> 8), unsigned(port & 0xff));
    LogCommand(s, "PASV");
}

// EPSV, EPSV 1, EPSV 2 (the connection's own protocol) and EPSV ALL.
void CmdEpsv(Session* s, char* param) {
    if (RequireLogin(s)) return;
    if (IsAll(param)) {
        s->epsvAll = true;
        Reply(s, "200 EPSV ALL command successful.");
        LogCommand(s, "EPSV ALL");
        return;
    }
    if (param[0] && !IsProtocolNumber(param)) {
        Reply(s, "501 Syntax error in EPSV parameter.");
        return;
    }
    if (param[0] && strcmp(param, IsIpv6(s) ? "2" : "1") != 0) {
        ReplyProtocolNotSupported(s);
        return;
    }
    uint16_t port;
    if (!StartPassive(s, &port)) return;
    ReplyFormat(s, "229 Entering Extended Passive Mode (|||%u|)", unsigned(port));
    LogCommand(s, "EPSV");
}

void CmdPortExtended(Session* s, char* param) {
    if (RequireLogin(s) || RefusedAfterEpsvAll(s)) return;
    EndPassiveMode(s);
    s->passive = false;
    CmdPort(s, param);
}

void EndSessionData(Session* s) {
    EndOpenTransfer(s);
    ClosePassive(s);
}
