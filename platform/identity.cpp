#include "platform/identity.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written once, before the loops' threads start (they are created after
// BecomeAccounts); read on every thread.
std::atomic<bool> separate{false};
uid_t profileUid = 0, filesUid = 0;
gid_t profileGid = 0, filesGid = 0;

thread_local int depth = 0;        // ProfileIdentity objects alive on this thread
thread_local bool switched = false;

// setfsuid and setfsgid return the previous id and report no failure: a
// second call with an id no one can take (-1) reads the one in force.
bool SetFileSystemIds(uid_t uid, gid_t gid) {
    int saved = errno;   // the caller's errno, as the file operation around left it
    setfsgid(gid);
    setfsuid(uid);
    bool held = gid_t(setfsgid(gid_t(-1))) == gid && uid_t(setfsuid(uid_t(-1))) == uid;
    errno = saved;
    return held;
}

} // namespace

bool BecomeAccounts(const Account& profile, const Account& files) {
    if (profile.uid == 0 || files.uid == 0) {
        errno = EPERM;
        return false;
    }
    if (initgroups(files.name, files.gid) != 0) return false;
    if (setresgid(profile.gid, files.gid, files.gid) != 0) return false;
    if (setresuid(profile.uid, files.uid, files.uid) != 0) return false;
    setfsuid(0);   // must not hold: checked by reading the id back
    bool rootFiles = uid_t(setfsuid(uid_t(-1))) == 0;
    if (setuid(0) == 0 || seteuid(0) == 0 || rootFiles ||
        !SetFileSystemIds(files.uid, files.gid)) {
        errno = EPERM;   // root came back, or the files account does not hold
        return false;
    }
    profileUid = profile.uid;
    profileGid = profile.gid;
    filesUid = files.uid;
    filesGid = files.gid;
    separate.store(true, std::memory_order_release);
    return true;
}

bool IdentitiesSeparate() { return separate.load(std::memory_order_acquire); }

ProfileIdentity::ProfileIdentity() {
    if (depth++ > 0 || !IdentitiesSeparate()) return;
    switched = SetFileSystemIds(profileUid, profileGid);
    if (!switched && !SetFileSystemIds(filesUid, filesGid)) {
        fputs("lodan: cannot return to the account that serves files; ending\n", stderr);
        abort();
    }
}

ProfileIdentity::~ProfileIdentity() {
    if (--depth > 0 || !switched) return;
    switched = false;
    if (!SetFileSystemIds(filesUid, filesGid)) {
        fputs("lodan: cannot return to the account that serves files; ending\n", stderr);
        abort();
    }
}

namespace {

bool EffectiveAccess(const char* path, int mode) {
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0;
}

// Whether the effective account can change the entry at path (whose
// directory is dir): by owning it (*how: path), or by writing a directory
// that holds it without the sticky bit, or with it, owning the entry
// (*how: dir).
bool ChangesEntry(const std::string& dir, const std::string& path, const std::string** how) {
    struct stat entry, holder;
    bool haveEntry = lstat(path.c_str(), &entry) == 0;
    bool owned = haveEntry && entry.st_uid == geteuid();
    *how = owned ? &path : &dir;
    if (owned) return true;
    if (stat(dir.c_str(), &holder) != 0 || !EffectiveAccess(dir.c_str(), W_OK | X_OK))
        return false;
    return (holder.st_mode & S_ISVTX) == 0;
}

void Name(const std::string& what, char* through, unsigned size) {
    snprintf(through, size, "%s", what.c_str());
}

// Walks path from "/" (an absolute name, not resolved) to its last name.
Reach ReachAlong(const std::string& path, char* through, unsigned size) {
    std::string dir = "/";
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        if (end > at) {
            std::string next = (dir == "/" ? "/" : dir + "/") + path.substr(at, end - at);
            const std::string* how = nullptr;
            if (ChangesEntry(dir, next, &how)) {
                Name(*how, through, size);
                return Reach::change;
            }
            if (end < path.size() && !EffectiveAccess(next.c_str(), X_OK))
                return Reach::none;   // nothing below a directory it cannot search
            dir = next;
        }
        at = end + 1;
    }
    if (EffectiveAccess(path.c_str(), W_OK)) {
        Name(path, through, size);
        return Reach::change;
    }
    return EffectiveAccess(path.c_str(), R_OK) ? Reach::read : Reach::none;
}

} // namespace

Reach EffectiveReach(const char* path, char* through, unsigned size) {
    std::string given = path;
    if (given.empty()) return Reach::none;
    if (given[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return Reach::none;
        given = std::string(cwd) + "/" + given;
    }
    Reach reach = ReachAlong(given, through, size);
    char resolved[PATH_MAX];
    bool found;
    {
        ProfileIdentity profile;   // the account that reads the file finds its target
        found = realpath(given.c_str(), resolved) != nullptr;
    }
    if (reach == Reach::change || !found) return reach;
    Reach real = ReachAlong(resolved, through, size);
    return real > reach ? real : reach;
}

uid_t FileSystemUid() { return uid_t(setfsuid(uid_t(-1))); }   // -1 changes nothing

#ifdef LODAN_SANITIZED
// LeakSanitizer checks at exit by tracing the process from a helper, which
// the kernel refuses once the real and effective ids differ: the check is
// skipped then (the sanitized build only; the other runs still check).
extern "C" int __lsan_is_turned_off() { return IdentitiesSeparate() ? 1 : 0; }
#endif
