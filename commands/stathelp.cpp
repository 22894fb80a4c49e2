// STAT and HELP: multi-line reports, one Reply per line.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>

#include "commands/handlers.h"
#include "transfer/transfer.h"

namespace {

constexpr int16_t kTypeImage = 5;

// The verb list is fixed text; an asterisk marks a verb not implemented.
const char* const kHelpLines[] = {
    "214-The following commands are recognized (* =>'s unimplemented).",
    "   USER    PORT    STOR    MSAM*   RNTO    NLST    MKD     CDUP ",
    "   PASS    PASV*   APPE*   MRSQ*   ABOR    SITE*   XMKD    XCUP ",
    "   ACCT*   TYPE    MLFL*   MRCP*   DELE    SYST*   RMD     STOU*",
    "   SMNT*   STRU    MAIL*   ALLO*   CWD     STAT    XRMD    SIZE*",
    "   REIN*   MODE    MSND*   REST*   XCWD    HELP    PWD     MDTM*",
    "   QUIT    RETR    MSOM*   RNFR    LIST    NOOP    XPWD",
    "214 Direct comments to " LODAN_CONTACT ".",
};

// With [general] extensions=1: the verbs of both command tables that are
// implemented, nothing marked.
const char* const kExtendedHelpLines[] = {
    "214-The following commands are recognized.",
    "   USER    EPSV    APPE    DELE    NLST    NOOP    XPWD",
    "   PASS    TYPE    ALLO    CWD     MLSD    MKD     STOU",
    "   QUIT    STRU    REST    XCWD    MLST    XMKD    SIZE",
    "   PORT    MODE    RNFR    CDUP    SYST    RMD     MDTM",
    "   PASV    RETR    RNTO    XCUP    STAT    XRMD    FEAT",
    "   EPRT    STOR    ABOR    LIST    HELP    PWD     OPTS",
    "   MFMT    HASH",
    "214 Direct comments to " LODAN_CONTACT ".",
};
// Before the last line when a [tls] certificate is configured.
constexpr char kTlsHelpLine[] = "   AUTH    PBSZ    PROT";

// The machine's name, or "localhost" when it cannot be read.
void ReadHostName(char* buffer, int size) {
    if (ws::gethostname(buffer, size) != 0) buffer[0] = '\0';
    buffer[size - 1] = '\0';   // a truncated name need not end in a NUL
    if (!buffer[0]) snprintf(buffer, size_t(size), "localhost");
}

} // namespace

void CmdStat(Session* s, char*) {
    if (RequireLogin(s)) return;
    char host[kPathSize];
    ReadHostName(host, sizeof host);
    char address[INET6_ADDRSTRLEN];
    AddressText(s->peerAddr, address, sizeof address);
    ReplyFormat(s, "211-%s FTP server status:", host);
    Reply(s, " Version 1.8 Ondrel Vask' LODAN 12/08/93");
    ReplyFormat(s, " Connected to %s", address);
    ReplyFormat(s, " Logged in as %s", s->userName);
    ReplyFormat(s, " TYPE: %s, FORM: %s; STRUcture: %s; transfer MODE: %s",
                s->type == kTypeImage ? "Binary" : "ASCII", "Nonprint", "File", "Stream");
    Reply(s, "211 End of status");
    LogCommand(s, "STAT");
}

void CmdStatExtended(Session* s, char* param) {
    // A transfer's own replies must not fall between the lines of a
    // listing: while one is open the session's status is answered.
    if (!*param || s->file) {
        CmdStat(s, param);
        return;
    }
    if (RequireLogin(s)) return;
    StatusOfName(s, param);
}

void CmdHelp(Session* s, char*) {
    for (const char* line : kHelpLines) Reply(s, line);
    LogCommand(s, "HELP");
}

void CmdHelpExtended(Session* s, char*) {
    constexpr size_t kLast = sizeof kExtendedHelpLines / sizeof kExtendedHelpLines[0] - 1;
    for (size_t i = 0; i < kLast; ++i) Reply(s, kExtendedHelpLines[i]);
    if (tlsServerContext) Reply(s, kTlsHelpLine);
    Reply(s, kExtendedHelpLines[kLast]);
    LogCommand(s, "HELP");
}
