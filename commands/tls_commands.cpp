// AUTH, PBSZ, PROT and CCC (RFC 4217), answered whenever a [tls]
// certificate is configured.
#include <cstring>
#include <strings.h>

#include "commands/handlers.h"

namespace {

// The mechanisms AUTH takes: TLS, and SSL as its older name.
const char* const kAuthMechanisms[] = {"TLS", "SSL"};

const char* KnownMechanism(const char* param) {
    for (const char* m : kAuthMechanisms)
        if (strcasecmp(param, m) == 0) return m;
    return nullptr;
}

struct ProtectionLevel {
    char level;
    const char* reply;
};

// PROT's levels: C and P set; S and E (integrity only, confidential without
// integrity) are RFC 2228 levels this server does not offer.
constexpr ProtectionLevel kProtectionLevels[] = {
    {'C', "200 Protection level set to C"},
    {'P', "200 Protection level set to P"},
    {'S', "536 Protection level not supported."},
    {'E', "536 Protection level not supported."},
};

const ProtectionLevel* FindLevel(const char* param) {
    if (!param[0] || param[1]) return nullptr;
    char c = param[0] >= 'a' && param[0] <= 'z' ? char(param[0] - 32) : param[0];
    for (const ProtectionLevel& p : kProtectionLevels)
        if (p.level == c) return &p;
    return nullptr;
}

} // namespace

// An accepted AUTH starts the session's security afresh (RFC 2228): the
// user logs in again, PBSZ and PROT are given again.
void CmdAuth(Session* s, char* param) {
    LogCommand(s, "AUTH %s", param);
    if (s->tlsControl || s->tlsPending) {
        Reply(s, "503 TLS is already in use.");
        return;
    }
    const char* mechanism = KnownMechanism(param);
    if (!mechanism) {
        Reply(s, "504 AUTH type not supported.");
        return;
    }
    s->loggedIn = 0;
    s->userName[0] = '\0';
    s->pbszGiven = false;
    s->protection = 'C';
    ReplyFormat(s, "234 AUTH %s successful", mechanism);
    StartControlTls(s);
}

// TLS has no buffer size of its own: every value is answered with 0.
void CmdPbsz(Session* s, char* param) {
    LogCommand(s, "PBSZ %s", param);
    if (!s->tlsControl) {
        Reply(s, "503 PBSZ needs AUTH TLS first.");
        return;
    }
    s->pbszGiven = true;
    Reply(s, "200 PBSZ=0");
}

void CmdProt(Session* s, char* param) {
    LogCommand(s, "PROT %s", param);
    if (!s->pbszGiven) {
        Reply(s, "503 PROT needs PBSZ first.");
        return;
    }
    const ProtectionLevel* level = FindLevel(param);
    if (!level) {
        Reply(s, "504 Protection level not understood.");
        return;
    }
    if (level->reply[0] == '2') s->protection = level->level;
    Reply(s, level->reply);
}

// The control connection stays protected: a clear one would show the
// commands of the rest of the session.
void CmdCcc(Session* s, char*) {
    LogCommand(s, "CCC");
    Reply(s, "533 CCC refused.");
}
