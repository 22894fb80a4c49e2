// The command handlers the dispatcher calls, and the transfer operations the
// control connection core needs.  Each handler answers through Reply.
#pragma once
#include "server/session.h"

// Login guard: 0 when logged in; otherwise answers 530 and returns 1.
int RequireLogin(Session* s);

void CmdUser(Session* s, char* param);
void CmdPass(Session* s, char* param);
void CmdQuit(Session* s);
// CWD with a directory, CDUP/XCUP with "..", PWD/XPWD with null.
void CmdCwd(Session* s, const char* directory);

void CmdType(Session* s, char* param);
void CmdMode(Session* s, char* param);
void CmdStru(Session* s, char* param);
void CmdPort(Session* s, char* param);
void CmdRetr(Session* s, char* param);
void CmdStor(Session* s, char* param);
// LIST and NLST; namesOnly for NLST.  param may be empty.
void CmdList(Session* s, char* param, bool namesOnly);
void CmdAbor(Session* s);

void CmdRnfr(Session* s, char* param);
void CmdRnto(Session* s, char* param);
void CmdDele(Session* s, char* param);
void CmdMkd(Session* s, char* param);
void CmdRmd(Session* s, char* param);
void CmdStat(Session* s);
void CmdHelp(Session* s);

// Closes the transfer's data socket and file; with a reply, "226 Transfer Complete".
void EndTransfer(Session* s, bool withReply);
