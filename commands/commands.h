// The whole command set of the server: what a program installs with
// InstallSessionHandlers before it starts the application object.
#pragma once
#include "server/server.h"

constexpr int kCommandCount = 27;
// The verbs with their parameter rule and handler, matched in this order.
extern const Command commandTable[kCommandCount];
// With [general] extensions=1 the dispatcher also matches this table, after
// the first: new verbs, and the verbs whose handling changes.
extern const Command extendedCommandTable[];
extern const int kExtendedCommandCount;

// The command table, the security switches' start-up and the transfer's
// entry points, as the control connection core takes them.
extern const SessionHandlers lodanHandlers;
