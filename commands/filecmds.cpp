// RNFR, RNTO, DELE, MKD/XMKD and RMD/XRMD: file-system changes without a
// data connection.  Each handler answers with exactly one reply line.
#include <cstring>
#include <new>

#include "commands/handlers.h"
#include "platform/pathutil.h"
#include "users/users.h"

namespace {

// Longest name a pending rename holds (the copy has room for a NUL more).
constexpr size_t kRenameNameMax = kPathSize - 1;


// Replaces the pending rename name with a copy of name; false (the earlier
// name kept) when the copy cannot be made.
bool SetPendingName(Session* s, const char* name) {
    size_t length = strlen(name);
    if (length > kRenameNameMax) return false;
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) return false;
    memcpy(copy, name, length + 1);
    delete[] s->renameFrom;
    s->renameFrom = copy;
    return true;
}

void ClearPendingName(Session* s) {
    delete[] s->renameFrom;
    s->renameFrom = nullptr;
}

bool NameExists(const PathAt& at) {
    FileStatus status;
    return QueryStatus(at, &status);
}

} // namespace

void CmdRnfr(Session* s, char* name) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    PathAt at;
    if (SessionPath(s, name, &at) && NameExists(at) && SetPendingName(s, name)) {
        Reply(s, "350 Enter the name to rename it to...");
    } else {
        Reply(s, "550 Source file does not exist.");
    }
    LogCommand(s, "RNFR %s", name);
}

void CmdRnto(Session* s, char* name) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    if (!s->renameFrom) {
        Reply(s, "503 Bad sequence of commands - send RNFR first");
    } else {
        // The pending name is resolved again here: the working directory or
        // the file system may have changed since RNFR.
        PathAt from, to;
        bool renamed = SessionPath(s, s->renameFrom, &from) && SessionPath(s, name, &to) &&
                       RenameNoReplace(from, to);
        Reply(s, renamed ? "250 File renamed successfully" : "553 Sorry - rename failed.");
        ClearPendingName(s);
    }
    LogCommand(s, "RNTO %s", name);
}

void CmdDele(Session* s, char* name) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    // RemoveFile acts on the name itself: a symbolic link goes, not its target.
    // A restricted session deletes only what it could also reach: a
    // symbolic link that leads out of its home (or nowhere) stays.
    PathAt at;
    if (SessionPath(s, name, &at) && (!s->restricted || NameExists(at)) && RemoveFile(at)) {
        Reply(s, "250 File deleted from remote host.");
    } else {
        Reply(s, "550 Could not delete this file.");
    }
    LogCommand(s, "DELE %s", name);
}

void CmdMkd(Session* s, char* name) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    PathAt at;
    if (SessionPath(s, name, &at) && MakeDirectory(at) == 0) {
        ReplyFormat(s, "200 Directory %s created", name);
    } else {
        ReplyFormat(s, "450 Directory %s could not be created", name);
    }
}

void CmdRmd(Session* s, char* name) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    PathAt at;
    if (SessionPath(s, name, &at) && RemoveDirectory(at) == 0) {
        ReplyFormat(s, "200 Directory %s removed", name);
    } else {
        ReplyFormat(s, "450 Directory %s could not be removed", name);
    }
}
