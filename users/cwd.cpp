#include "users/cwd.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/pathutil.h"
#include "server/handlers.h"
#include "server/lodan_view.h"
#include "server/reply.h"

namespace {

// The process's current directory into out (kPathSize bytes).  False, out
// untouched, when it cannot be read or does not fit.
bool CurrentDirectory(char (&out)[kPathSize]) {
    char now[kPathSize];
    if (!getcwd(now, sizeof now)) return false;
    memcpy(out, now, sizeof out);
    return true;
}

void LogCommand(Session* s, const char* format, const char* arg) {
    if (!s->view->commands) return;
    char text[kPathSize + 16];
    snprintf(text, sizeof text, format, arg);
    s->view->Log(s->sessionNumber, 'C', text);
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

void CmdCwd(Session* s, const char* directory) {
    if (RequireLogin(s)) return;
    if (s->cwd[0]) {
        EnterSessionDirectory(s);
    } else {
        CurrentDirectory(s->cwd);
    }
    if (!directory) {
        CurrentDirectory(s->cwd);
        ReplyCurrent(s);
        LogCommand(s, "%s", "XPWD");
        return;
    }
    ChangeDirectory(s, directory);
}
