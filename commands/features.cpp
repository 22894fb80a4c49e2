// FEAT, OPTS, SYST, ALLO, the extended HELP and the verbs left unimplemented.
#include "commands/handlers.h"

void CmdFeat(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdOpts(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdSyst(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdAllo(Session* s, char*) { Reply(s, "502 Command not implemented."); }
void CmdHelpExtended(Session* s, char* param) { CmdHelp(s, param); }
void CmdNotImplemented(Session* s, char*) { Reply(s, "502 Command not implemented."); }
