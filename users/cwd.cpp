// The working directory: CWD, CDUP, PWD and the confinement of restricted users.
#include <cstring>
#include <unistd.h>

#include "platform/pathutil.h"
#include "users/users.h"

namespace {

// The process's current directory into out (kPathSize bytes).  False, out
// untouched, when it cannot be read or does not fit.
bool CurrentDirectory(char (&out)[kPathSize]) {
    char now[kPathSize];
    if (!getcwd(now, sizeof now)) return false;
    memcpy(out, now, sizeof out);
    return true;
}

void ReplyCurrent(Session* s) { ReplyFormat(s, "250 \"%s\" is current directory", s->cwd); }

// CWD, CDUP, XCUP: the change is made first and judged afterwards.
void ChangeDirectory(Session* s, const char* directory) {
    char now[kPathSize];
    if (chdir(directory) != 0 || !CurrentDirectory(now)) {
        ReplyFormat(s, "501 Unknown directory: %s", directory);
        EnterSessionDirectory(s);
        return;
    }
    if (s->restricted && !IsInsideHome(s, now)) {
        ReplyFormat(s, "501 User is not allowed to change to %s - returning to %s.", now, s->cwd);
        EnterSessionDirectory(s);
        return;
    }
    memcpy(s->cwd, now, sizeof s->cwd);
    ReplyCurrent(s);
    LogCommand(s, "CWD %s", s->cwd);
}

} // namespace

void EnterSessionDirectory(Session* s) {
    if (s->cwd[0]) (void)chdir(s->cwd);
}

bool IsInsideHome(Session* s, const char* path) {
    if (!s->restricted) return true;
    size_t n = strlen(s->home);
    if (n == 0) return false;
    if (strncmp(path, s->home, n) != 0) return false;
    return path[n] == '\0' || s->home[n - 1] == '/' || path[n] == '/';
}

bool ResolveInsideHome(Session* s, const char* name, char* out, size_t outSize) {
    if (!ResolveName(name, out, outSize)) return false;
    return IsInsideHome(s, out);
}

namespace {

// The three commands share this: a null directory reports the current one.
void WorkingDirectory(Session* s, const char* directory) {
    if (RequireLogin(s)) return;
    if (s->cwd[0]) {
        EnterSessionDirectory(s);
    } else {
        CurrentDirectory(s->cwd);
    }
    if (!directory) {
        CurrentDirectory(s->cwd);
        ReplyCurrent(s);
        LogCommand(s, "XPWD");
        return;
    }
    ChangeDirectory(s, directory);
}

} // namespace

void CmdCwd(Session* s, char* directory) { WorkingDirectory(s, directory); }
void CmdCdup(Session* s, char*) { WorkingDirectory(s, ".."); }
void CmdPwd(Session* s, char*) { WorkingDirectory(s, nullptr); }
