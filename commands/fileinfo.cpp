// SIZE and MDTM (RFC 3659): a file's size and modification time, read
// through the session's resolution, so confinement holds for them too.
#include <ctime>

#include "commands/handlers.h"
#include "platform/pathutil.h"
#include "users/users.h"

namespace {

// The status of the regular file (or other non-directory) the name leads
// to; false for a directory, a missing name or one the session may not reach.
bool FileStatusOf(const Session* s, const char* name, FileStatus* status) {
    PathAt at;
    return SessionPath(s, name, &at) && QueryStatus(at, status) &&
           !(status->attrib & kAttribDirectory);
}

} // namespace

void CmdSize(Session* s, char* name) {
    if (RequireLogin(s)) return;
    FileStatus status;
    if (FileStatusOf(s, name, &status)) {
        ReplyFormat(s, "213 %llu", static_cast<unsigned long long>(status.size));
    } else {
        Reply(s, "550 Could not get file size.");
    }
    LogCommand(s, "SIZE %s", name);
}

void CmdMdtm(Session* s, char* name) {
    if (RequireLogin(s)) return;
    FileStatus status;
    tm utc;
    if (FileStatusOf(s, name, &status) && gmtime_r(&status.mtime, &utc)) {
        ReplyFormat(s, "213 %04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    } else {
        Reply(s, "550 Could not get file modification time.");
    }
    LogCommand(s, "MDTM %s", name);
}
