// The working directory: CWD, CDUP, PWD, the home a session logs in to, and
// where the session's names are resolved.  A restricted session's names are
// resolved by the kernel beneath its home's descriptor, so neither "..", an
// absolute path nor a symbolic link (swapped in at any moment) leads out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/pathutil.h"
#include "users/users.h"
#include "users/virtual_root.h"

namespace {

// The process's current directory into out.  False, out untouched, when it
// cannot be read or does not fit the session's paths (PathRoom).
bool CurrentDirectory(char (&out)[kLongPathSize]) {
    char now[kLongPathSize];
    if (!getcwd(now, size_t(PathRoom()))) return false;
    memcpy(out, now, sizeof out);
    return true;
}

// The path of an open directory into out; false when it does not fit the
// session's paths (PathRoom).
bool DirectoryText(int fd, char (&out)[kLongPathSize]) {
    char path[kPathMax];
    if (!DescriptorPath(fd, path, sizeof path) || strlen(path) >= size_t(PathRoom())) return false;
    memcpy(out, path, strlen(path) + 1);
    return true;
}

bool Join(const char* dir, const char* name, char* out, size_t outSize) {
    size_t n = strlen(dir);
    const char* between = n > 0 && dir[n - 1] == '/' ? "" : "/";
    int length = snprintf(out, outSize, "%s%s%s", dir, between, name);
    if (length >= 0 && size_t(length) < outSize) return true;
    errno = ENAMETOOLONG;
    return false;
}

// A name beneath the home's descriptor: absolute names only when they begin
// with the home, relative ones from the working directory.
bool ConfinedPath(const Session* s, const char* name, PathAt* out) {
    out->dir = s->homeFd;
    out->confined = true;
    out->root = s->home;
    if (s->homeFd < 0 || (name[0] == '/' && !IsInsideHome(s, name))) {
        errno = EACCES;
        return false;
    }
    const char* rest = name[0] == '/' ? BelowHome(s, name) : name;
    const char* from = name[0] != '/' && IsInsideHome(s, s->cwd) ? BelowHome(s, s->cwd) : "";
    bool ok = *from ? Join(from, rest, out->path, sizeof out->path)
                    : snprintf(out->path, sizeof out->path, "%s", rest) < int(sizeof out->path);
    if (ok && !out->path[0]) strcpy(out->path, ".");
    return ok;
}

// Takes the leading "." and ".." components off the name, each ".." the last
// component off the directory's first *length bytes.
const char* TakeLeadingDots(const char* dir, size_t* length, const char* name) {
    for (;;) {
        size_t n = name[0] == '.' ? (name[1] == '.' ? 2 : 1) : 0;
        if (n == 0 || (name[n] != '/' && name[n] != '\0')) return name;
        if (n == 2) {
            while (*length > 1 && dir[*length - 1] != '/') --*length;
            if (*length > 1) --*length;
        }
        name += n;
        while (*name == '/') ++name;
    }
}

// The directory and a relative name whose joined text does not fit: the
// name's leading ".." components are taken off the directory's text (the
// kernel's name of it, without symbolic links), so that CDUP and "../x" work
// from the deepest directories too.
bool JoinFolded(const char* dir, const char* name, char* out, size_t outSize) {
    size_t length = strlen(dir);
    name = TakeLeadingDots(dir, &length, name);
    const char* between = !*name || (length > 0 && dir[length - 1] == '/') ? "" : "/";
    int n = snprintf(out, outSize, "%.*s%s%s", int(length), dir, between, name);
    if (n >= 0 && size_t(n) < outSize) return true;
    errno = ENAMETOOLONG;
    return false;
}

// A name as given; a relative one from the working directory (or, while that
// is empty, from the process's current directory).
bool PlainSessionPath(const Session* s, const char* name, PathAt* out) {
    if (name[0] == '/' || !s->cwd[0]) return PlainPath(name, out);
    out->dir = AT_FDCWD;
    out->confined = false;
    return Join(s->cwd, name, out->path, sizeof out->path) ||
           JoinFolded(s->cwd, name, out->path, sizeof out->path);
}

// The name resolved confined (beneath the home) or as the kernel follows it
// anywhere; below a virtual root both take it from the home.
bool Resolve(const Session* s, const char* name, bool confined, PathAt* at) {
    if (HasVirtualRoot(s)) return VirtualPath(s, name, confined, at);
    return confined ? ConfinedPath(s, name, at) : PlainSessionPath(s, name, at);
}

int OpenDirectory(const Session* s, const char* name, bool confined) {
    PathAt at;
    return Resolve(s, name, confined, &at) ? OpenAt(at, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
}

// The text of the directory the name leads to, resolved as given or confined.
bool DirectoryOf(const Session* s, const char* name, bool confined, char (&out)[kLongPathSize]) {
    int fd = OpenDirectory(s, name, confined);
    if (fd < 0) return false;
    bool ok = DirectoryText(fd, out);
    close(fd);
    return ok;
}

// The working directory as the session is shown it.  Below a virtual root
// one that is not inside the home is the root, where names are then taken
// from (VirtualName).
const char* ShownCwd(const Session* s, char (&out)[kLongPathSize]) {
    const char* shown = ShownPath(s, s->cwd, out, sizeof out);
    return HasVirtualRoot(s) && shown == s->cwd ? "/" : shown;
}

// The working directory's reply: the original 250 to all three commands;
// with extensions PWD's is 257 (RFC 959), and the path is the one shown,
// its quotes doubled.
void ReplyCurrent(Session* s, bool pwd) {
    if (!extensions) {
        ReplyFormat(s, "250 \"%s\" is current directory", s->cwd);
        return;
    }
    char shown[kLongPathSize], quoted[2 * kLongPathSize];
    QuotedPath(ShownCwd(s, shown), quoted, sizeof quoted);
    ReplyFormat(s, "%s \"%s\" is current directory", pwd ? "257" : "250", quoted);
}

// A directory change refused: with the extensions RFC 959's 550 (clients
// such as npm ftp take 550 to mean "not there" and make the directory).
const char* RefusalCode() { return extensions ? "550" : "501"; }

// A directory that exists but lies outside the home.  Below a virtual root
// the reply names it as given and the working directory as shown.
void RefuseOutside(Session* s, const char* directory, const char* now) {
    char shown[kLongPathSize];
    const char* target = HasVirtualRoot(s) ? directory : now;
    ReplyFormat(s, "%s User is not allowed to change to %s - returning to %s.", RefusalCode(),
                target, ShownCwd(s, shown));
}

// CWD, CDUP, XCUP: where the name leads is found first, then whether a
// restricted session may go there (the kernel's confined resolution decides).
void ChangeDirectory(Session* s, const char* directory) {
    char now[kLongPathSize], inside[kLongPathSize];
    if (!DirectoryOf(s, directory, false, now)) {
        ReplyFormat(s, "%s Unknown directory: %s", RefusalCode(), directory);
        return;
    }
    if (s->restricted && !DirectoryOf(s, directory, true, inside)) {
        RefuseOutside(s, directory, now);
        return;
    }
    memcpy(s->cwd, s->restricted ? inside : now, sizeof s->cwd);
    ReplyCurrent(s, false);
    LogCommand(s, "CWD %s", s->cwd);
}

// The three commands share this: a null directory reports the current one.
void WorkingDirectory(Session* s, const char* directory) {
    if (RequireLogin(s)) return;
    if (!s->cwd[0]) CurrentDirectory(s->cwd);
    if (!directory) {
        DirectoryOf(s, ".", s->restricted != 0, s->cwd);   // as the kernel names it now
        ReplyCurrent(s, true);
        LogCommand(s, "XPWD");
        return;
    }
    ChangeDirectory(s, directory);
}

} // namespace

bool IsInsideHome(const Session* s, const char* path) {
    if (!s->restricted) return true;
    size_t n = strlen(s->home);
    if (n == 0) return false;
    if (strncmp(path, s->home, n) != 0) return false;
    return path[n] == '\0' || s->home[n - 1] == '/' || path[n] == '/';
}

bool SessionPath(const Session* s, const char* name, PathAt* out) {
    if (HasVirtualRoot(s)) return VirtualPath(s, name, true, out);
    return s->restricted ? ConfinedPath(s, name, out) : PlainSessionPath(s, name, out);
}

bool EntryPathFits(const PathAt& at) {
    char path[kLongPathSize];
    return EntryPath(at, path, size_t(PathRoom())) || errno != ENAMETOOLONG;
}

bool TakeHome(Session* s, const char* written) {
    ReleaseHome(s);
    s->home[0] = '\0';
    if (!written[0]) return !s->restricted;   // no home: the original empty working directory
    int fd = open(written, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!DirectoryText(fd, s->home)) {
        close(fd);
        s->home[0] = '\0';
        return false;
    }
    if (s->restricted) s->homeFd = fd;
    else close(fd);
    return true;
}

void ReleaseHome(Session* s) {
    if (s->homeFd >= 0) close(s->homeFd);
    s->homeFd = -1;
}

void CmdCwd(Session* s, char* directory) { WorkingDirectory(s, directory); }
void CmdCdup(Session* s, char*) { WorkingDirectory(s, ".."); }
void CmdPwd(Session* s, char*) { WorkingDirectory(s, nullptr); }
