// RNFR, RNTO, DELE, MKD/XMKD and RMD/XRMD: file-system changes without a
// data connection.  Each handler answers with exactly one reply line.
#include <cstring>
#include <new>
#include <unistd.h>

#include "commands/handlers.h"
#include "platform/pathutil.h"
#include "users/users.h"

namespace {

// Room for MKD's quoted path: a path of 4095 bytes with its quotes doubled.
constexpr size_t kQuotedSize = 2 * kLongPathSize;


// Replaces the pending rename name with a copy of name; false (the earlier
// name kept) when the copy cannot be made.
bool SetPendingName(Session* s, const char* name) {
    // The longest name a pending rename holds: a session's path.
    size_t length = strlen(name);
    if (length >= size_t(PathRoom())) return false;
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

// MKD's reply with extensions (RFC 959): the new directory's path as the
// kernel names it, as the session is shown it, its quotes doubled; the name
// as given when the directory cannot be read back (gone meanwhile).
void ReplyCreated(Session* s, const PathAt& at, const char* name) {
    char real[kPathMax], shown[kPathMax], quoted[kQuotedSize];
    const char* path = name;
    int fd = OpenAt(at, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && DescriptorPath(fd, real, sizeof real))
        path = ShownPath(s, real, shown, sizeof shown);
    if (fd >= 0) close(fd);
    ReplyFormat(s, "257 \"%s\" created", QuotedPath(path, quoted, sizeof quoted));
}

// The failure codes of MKD and RMD: the original 450, with extensions 550
// (a client retries a 4xx reply, and the failure would only repeat).
const char* DirectoryFailureCode() { return extensions ? "550" : "450"; }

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
        // A new name whose path the session could not use is refused.
        bool renamed = SessionPath(s, s->renameFrom, &from) && SessionPath(s, name, &to) &&
                       EntryPathFits(to) && RenameNoReplace(from, to);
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
    // A directory whose path CWD could not take is not made.
    if (!SessionPath(s, name, &at) || !EntryPathFits(at) || MakeDirectory(at) != 0) {
        ReplyFormat(s, "%s Directory %s could not be created", DirectoryFailureCode(), name);
    } else if (extensions) {
        ReplyCreated(s, at, name);
    } else {
        ReplyFormat(s, "200 Directory %s created", name);
    }
}

void CmdRmd(Session* s, char* name) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    PathAt at;
    if (SessionPath(s, name, &at) && RemoveDirectory(at) == 0) {
        ReplyFormat(s, "%s Directory %s removed", extensions ? "250" : "200", name);
    } else {
        ReplyFormat(s, "%s Directory %s could not be removed", DirectoryFailureCode(), name);
    }
}
