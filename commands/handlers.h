// The file-management and information commands of this folder.
#pragma once
#include "server/server.h"

void CmdRnfr(Session* s, char* name);
void CmdRnto(Session* s, char* name);
void CmdDele(Session* s, char* name);
void CmdMkd(Session* s, char* name);
void CmdRmd(Session* s, char* name);
void CmdStat(Session* s, char* param);
void CmdHelp(Session* s, char* param);

// ---- [general] extensions=1 ----
void CmdFeat(Session* s, char* param);
void CmdOpts(Session* s, char* param);
void CmdSyst(Session* s, char* param);
void CmdAllo(Session* s, char* param);
void CmdSize(Session* s, char* param);
void CmdMdtm(Session* s, char* param);
// MFMT YYYYMMDDHHMMSS[.f] name: sets a modification time (commands/mfmt.cpp).
void CmdMfmt(Session* s, char* param);
// HASH name: the digest of a file off the loop (commands/hash.cpp).
void CmdHash(Session* s, char* param);
// STAT with a name: its listing (StatusOfName); without one, or while a
// transfer is open, CmdStat's status.
void CmdStatExtended(Session* s, char* param);
// HELP listing the verbs this server implements.
void CmdHelpExtended(Session* s, char* param);
// A known verb this server does not implement: "502 Command not implemented.".
void CmdNotImplemented(Session* s, char* param);

// ---- FTPS, with a [tls] certificate ----
void CmdAuth(Session* s, char* param);
void CmdPbsz(Session* s, char* param);
void CmdProt(Session* s, char* param);
void CmdCcc(Session* s, char* param);
