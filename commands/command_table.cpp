/*
 * Ties each FTP verb to its parameter rule and its handler, and bundles these tables with the
 * transfer entry points into the one structure a program installs. The dispatcher reads the
 * tables; nothing here runs by itself.
 */
#include "commands/commands.h"

#include "commands/handlers.h"
#include "transfer/transfer.h"
#include "users/users.h"

// Old X verbs such as XPWD share the handler of their plain form. The array size is fixed in
// commands.h: a row too many does not compile, a row too few leaves an empty entry with a null
// verb.
const Command commandTable[kCommandCount] = {
    {"TYPE", kRequiredParam, CmdType}, {"MODE", kRequiredParam, CmdMode},
    {"STRU", kRequiredParam, CmdStru}, {"USER", kRequiredParam, CmdUser},
    {"QUIT", kNoParam, CmdQuit},       {"PORT", kRequiredParam, CmdPort},
    {"RETR", kRequiredParam, CmdRetr}, {"STOR", kRequiredParam, CmdStor},
    {"PASS", kRequiredParam, CmdPass}, {"NLST", kOptionalParam, CmdNlst},
    {"RNFR", kRequiredParam, CmdRnfr}, {"RNTO", kRequiredParam, CmdRnto},
    {"ABOR", kNoParam, CmdAbor},       {"DELE", kRequiredParam, CmdDele},
    {"CWD", kRequiredParam, CmdCwd},   {"LIST", kOptionalParam, CmdList},
    {"STAT", kOptionalParam, CmdStat}, {"HELP", kOptionalParam, CmdHelp},
    {"PWD", kNoParam, CmdPwd},         {"XPWD", kNoParam, CmdPwd},
    {"CDUP", kNoParam, CmdCdup},       {"XCUP", kNoParam, CmdCdup},
    {"MKD", kRequiredParam, CmdMkd},   {"XMKD", kRequiredParam, CmdMkd},
    {"RMD", kRequiredParam, CmdRmd},   {"XRMD", kRequiredParam, CmdRmd},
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

// Filled by position, so the order must follow the members of SessionHandlers.
const SessionHandlers lodanHandlers = {
    commandTable,         kCommandCount,   extendedCommandTable, kExtendedCommandCount,
    ReadSecuritySwitches, DataSocketEvent, EndSessionData,       TimeOutTransfer,
    PassiveSocketEvent,   tlsCommandTable, int(sizeof tlsCommandTable / sizeof tlsCommandTable[0]),
};
