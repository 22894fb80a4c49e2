/*
 * Copies a named account's ids out of the user database, and switches the process's groups and ids
 * to such a copy.
 */
#include "platform/account.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

bool ActingAsRoot() { return geteuid() == 0; }

uid_t ActingUid() { return geteuid(); }

bool FindAccount(const char* name, Account* out)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    // Room for the final NUL: 63 characters fit, 64 are refused, so the strcpy below stays in
    // bounds.
    if (std::strlen(entry.pw_name) >= sizeof out->name)
        return false;
    out->uid = entry.pw_uid;
    out->gid = entry.pw_gid;
    std::strcpy(out->name, entry.pw_name);
    return true;
}

bool BecomeAccount(const Account& account)
{
    // The user id goes last, since changing groups needs the privilege it gives up.
    if (initgroups(account.name, account.gid) != 0)
        return false;
    if (setresgid(account.gid, account.gid, account.gid) != 0)
        return false;
    if (setresuid(account.uid, account.uid, account.uid) != 0)
        return false;
    // Account 0 skips this probe, which would succeed for it.
    if (account.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
        errno = EPERM;   // root came back: the switch did not hold
        return false;
    }
    return true;
}
