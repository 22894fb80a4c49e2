// The second command table, matched after the first with [general]
// extensions=1: the verbs today's clients use, and the verbs of the first
// table whose handling changes with them.
#include "commands/commands.h"
#include "commands/handlers.h"
#include "transfer/transfer.h"
#include "users/users.h"

const Command extendedCommandTable[] = {
    // Data connections: passive mode, IPv6, PORT closing a passive listener.
    {"PASV", kNoParam, CmdPasv},
    {"EPSV", kOptionalParam, CmdEpsv},
    {"EPRT", kRequiredParam, CmdEprt},
    {"PORT", kRequiredParam, CmdPortExtended},
    // Transfers.
    {"APPE", kRequiredParam, CmdAppe, kEndsRestart},
    {"REST", kRequiredParam, CmdRest},
    {"STOU", kOptionalParam, CmdStou, kEndsRestart},
    {"ALLO", kOptionalParam, CmdAllo},
    {"MLSD", kOptionalParam, CmdMlsd, kEndsRestart},
    {"MLST", kOptionalParam, CmdMlst},
    // Information.
    {"FEAT", kNoParam, CmdFeat},
    {"OPTS", kRequiredParam, CmdOpts},
    {"SYST", kNoParam, CmdSyst},
    {"SIZE", kRequiredParam, CmdSize},
    {"MDTM", kRequiredParam, CmdMdtm},
    {"MFMT", kRequiredParam, CmdMfmt},
    {"HASH", kRequiredParam, CmdHash},
    {"HELP", kOptionalParam, CmdHelpExtended},
    {"STAT", kOptionalParam, CmdStatExtended},
    {"XCWD", kRequiredParam, CmdCwd},
    // Known verbs that stay unimplemented.
    {"ACCT", kOptionalParam, CmdNotImplemented},
    {"SMNT", kOptionalParam, CmdNotImplemented},
    {"REIN", kOptionalParam, CmdNotImplemented},
    {"SITE", kOptionalParam, CmdNotImplemented},
    {"MAIL", kOptionalParam, CmdNotImplemented},
    {"MSND", kOptionalParam, CmdNotImplemented},
    {"MSOM", kOptionalParam, CmdNotImplemented},
    {"MSAM", kOptionalParam, CmdNotImplemented},
    {"MRSQ", kOptionalParam, CmdNotImplemented},
    {"MRCP", kOptionalParam, CmdNotImplemented},
    {"MLFL", kOptionalParam, CmdNotImplemented},
    {"LPRT", kOptionalParam, CmdNotImplemented},
    {"LPSV", kOptionalParam, CmdNotImplemented},
    {"AUTH", kOptionalParam, CmdNotImplemented},
    {"PBSZ", kOptionalParam, CmdNotImplemented},
    {"PROT", kOptionalParam, CmdNotImplemented},
    {"CCC", kOptionalParam, CmdNotImplemented},
};

const int kExtendedCommandCount = int(sizeof extendedCommandTable / sizeof extendedCommandTable[0]);
