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
