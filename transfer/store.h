// Starting an upload, shared by STOR, APPE and STOU, and the reply RETR and
// STOR give a restart offset they cannot honour.
#pragma once
#include "transfer/dataconn.h"

// RETR or STOR after "REST n" where the file has fewer than n bytes.
constexpr const char* kRestartBeyondEnd = "554 Restart position beyond the end of the file.";

// Opens the upload's file at the name the session resolved (a unique-name
// opener may change at's path); EOVERFLOW means the restart offset lies
// beyond the end of the file.
using StoreOpener = FileResult (*)(Session* s, TransferFile* f, PathAt* at);

// The login and write guards, then the file opened by open for name; a
// refusal is answered (550, or 554 for a restart beyond the end), otherwise
// the data connection is opened and "verb name" logged.
void StartStore(Session* s, const char* name, StoreOpener open, const char* verb);
