/*
 * Pairs each built-in verb with its parameter rule, its handler and, for some, a restart flag,
 * then gathers the tables into the one `SessionHandlers` object a program installs before its
 * application starts. The rows hold no logic: the dispatcher reads them and calls the handler.
 * Older X-spellings such as XPWD share the plain verb's handler, so a change there affects both.
 */
#include "commands/commands.h"

#include "commands/handlers.h"
#include "transfer/transfer.h"
#include "users/users.h"

// kEndsRestart: the commands that use up or cancel a REST offset.
const Command commandTable[kCommandCount] = {
    {"TYPE", kRequiredParam, CmdType},
    {"MODE", kRequiredParam, CmdMode},
    {"STRU", kRequiredParam, CmdStru},
    {"USER", kRequiredParam, CmdUser, kEndsRestart},
    {"QUIT", kNoParam, CmdQuit},
    {"PORT", kRequiredParam, CmdPort},
    {"RETR", kRequiredParam, CmdRetr, kEndsRestart},
    {"STOR", kRequiredParam, CmdStor, kEndsRestart},
    {"PASS", kRequiredParam, CmdPass, kEndsRestart},
    {"NLST", kOptionalParam, CmdNlst, kEndsRestart},
    {"RNFR", kRequiredParam, CmdRnfr},
    {"RNTO", kRequiredParam, CmdRnto},
    {"ABOR", kNoParam, CmdAbor, kEndsRestart},
    {"DELE", kRequiredParam, CmdDele},
    {"CWD", kRequiredParam, CmdCwd},
    {"LIST", kOptionalParam, CmdList, kEndsRestart},
    {"STAT", kOptionalParam, CmdStat},
    {"HELP", kOptionalParam, CmdHelp},
    {"PWD", kNoParam, CmdPwd},
    {"XPWD", kNoParam, CmdPwd},
    {"CDUP", kNoParam, CmdCdup},
    {"XCUP", kNoParam, CmdCdup},
    {"MKD", kRequiredParam, CmdMkd},
    {"XMKD", kRequiredParam, CmdMkd},
    {"RMD", kRequiredParam, CmdRmd},
    {"XRMD", kRequiredParam, CmdRmd},
    {"NOOP", kNoParam, CmdNoop},
};

// With a [tls] certificate, matched after both tables, with or without the
// extensions.
const Command tlsCommandTable[] = {
    {"AUTH", kRequiredParam, CmdAuth},
    {"PBSZ", kRequiredParam, CmdPbsz},
    {"PROT", kRequiredParam, CmdProt},
    {"CCC", kNoParam, CmdCcc},
};

// Filled by position, so the entries must keep the member order of `SessionHandlers`. Each table
// travels as a pointer that carries no length, hence the count beside it; the TLS count follows
// its array when rows are added.
const SessionHandlers lodanHandlers = {
    commandTable,         kCommandCount,   extendedCommandTable, kExtendedCommandCount,
    ReadSecuritySwitches, DataSocketEvent, EndSessionData,       TimeOutTransfer,
    PassiveSocketEvent,   tlsCommandTable, int(sizeof tlsCommandTable / sizeof tlsCommandTable[0]),
};
