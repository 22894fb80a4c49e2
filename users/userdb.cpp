/*
 * Keeps users and the security switches as text entries in the profile file, and copies the
 * switches into process-wide variables at start-up. Adding or altering a user runs downwards:
 * StoreCheckedUser has CheckUserHome judge the name and settle the home, checks that the password
 * can be hashed, then hands both to StoreUser, which writes one entry per section. The Store
 * functions change the file alone, so the variables that MayWrite and others consult keep their
 * values until they are assigned or read again.
 */
#include "users/users.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/pathutil.h"
#include "platform/profile.h"
#include "users/crypt.h"

namespace {

const char kSecure[] = "secure";
const char kPasswd[] = "passwd";
const char kHomes[] = "homes";
const char kRestricted[] = "restricted";

// The three sections that hold a user's entries, in the order they are written.
const char* const kUserSections[] = {kPasswd, kHomes, kRestricted};

constexpr size_t kMaxNameLength = 29;

// Folds only ASCII letters, so the result does not depend on the locale and bytes above 127 must
// match exactly. The difference test comes before the end test: "bob" against "bobby" stops at NUL
// versus 'B', and neither string is read past its end.
bool SameNameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

// A null key asks the profile for the section's key names, which come back as NUL-terminated
// strings closed by an empty one. Looking for the key rather than its value also finds entries
// whose value is empty.
bool SectionHasKey(const char* section, const char* name) {
    thread_local char keys[kUserListSize];
    GetPrivateProfileString(section, nullptr, "", keys, sizeof keys, ProfileFileName());
    for (const char* k = keys; *k; k += strlen(k) + 1)
        if (SameNameIgnoringCase(k, name)) return true;
    return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The typed home as stored: NormalizeHome, then the canonical path of the
// existing directory it names.  False, errno set, when it is not one or its
// canonical form does not fit in size.
bool CanonicalHome(const char* typed, char* out, size_t size) {
    // Works on a copy because NormalizeHome edits in place. "pub" grows from 3 to 5 bytes, exactly
    // enough for "/pub" and its NUL. Afterwards size() no longer tells the text's length, so the
    // text is read through c_str().
    std::string normal(typed);
    normal.resize(normal.size() + 2, '\0');   // room for the '/' put in front
    NormalizeHome(normal.data(), normal.size());
    FileStatus status;
    if (!QueryStatus(normal.c_str(), &status)) return false;
    if (!(status.attrib & kAttribDirectory)) {
        errno = ENOTDIR;
        return false;
    }
    // A path of exactly size characters is refused too, since the NUL needs a byte; the strcpy
    // below relies on this. Until then out is untouched, so a failure leaves the caller's buffer
    // as it was.
    if (strlen(status.fullPath) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    strcpy(out, status.fullPath);
    return true;
}

// True when the home, stored or canonical, is an absolute path that
// resolves to the root directory.
bool IsRootHome(const char* home) {
    FileStatus status;
    // The leading '/' is tested first so that an empty or relative home is not resolved from the
    // process's working directory. Comparing the resolved path also catches "/home/.." and links
    // to the root.
    return home[0] == '/' && QueryStatus(home, &status) && strcmp(status.fullPath, "/") == 0;
}

} // namespace

// These initial values equal the defaults used when the profile lacks the keys, so they hold until
// ReadSecuritySwitches runs.
Switch securityEnabled{1};
Switch anonymousAllowed{0};

Switch anonymousWritable{1};

void ReadSecuritySwitches() {
    securityEnabled = ReadSecurityEnabled();
    anonymousAllowed = ReadAnonymousAllowed();
    anonymousWritable = ReadAnonymousWritable();
    ReadHashSettings();   // hash_threads, rehash_on_login; starts the hash workers
}

bool MayWrite(const Session* s) {
    return anonymousWritable || strcmp(s->userName, "anonymous") != 0;
}

// When this returns 1 the reply has already been sent, so the caller returns without sending
// another.
int RequireWriteAccess(Session* s) {
    if (MayWrite(s)) return 0;
    Reply(s, "550 Permission denied.");
    return 1;
}

bool IsAnonymousName(const char* name) {
    return strcmp(name, "anonymous") == 0 || strcmp(name, "ftp") == 0;
}

int16_t ReadSecurityEnabled() {
    return int16_t(GetPrivateProfileInt(kSecure, "secure", 1, ProfileFileName()));
}

int16_t ReadAnonymousAllowed() {
    return int16_t(GetPrivateProfileInt(kSecure, "allow_anon", 0, ProfileFileName()));
}

int16_t ReadAnonymousWritable() {
    return int16_t(GetPrivateProfileInt(kSecure, "anon_write", 1, ProfileFileName()));
}

bool StoreAnonymousWritable(bool on) {
    return WritePrivateProfileInt(kSecure, "anon_write", on ? 1 : 0, ProfileFileName());
}

bool StoreSecuritySwitch(bool on) {
    return WritePrivateProfileInt(kSecure, "secure", on ? 1 : 0, ProfileFileName());
}

bool StoreAnonymousSwitch(bool on) {
    return WritePrivateProfileInt(kSecure, "allow_anon", on ? 1 : 0, ProfileFileName());
}

bool StoreSwitches(int16_t security, int16_t anonymous) {
    bool ok = StoreSecuritySwitch(security != 0);
    // The second write stands before "&& ok" so that it is attempted even when the first one
    // failed.
    return StoreAnonymousSwitch(anonymous != 0) && ok;
}

void ReadPasswordHash(const char* name, char* out, unsigned size) {
    GetPrivateProfileString(kPasswd, name, "", out, size, ProfileFileName());
}

void ReadHome(const char* name, char* out, unsigned size) {
    GetPrivateProfileString(kHomes, name, "", out, size, ProfileFileName());
}

int16_t ReadRestricted(const char* name) { return ReadRestricted(name, IsAnonymousName(name) ? 1 : 0); }

int16_t ReadRestricted(const char* name, int def) {
    return int16_t(GetPrivateProfileInt(kRestricted, name, def, ProfileFileName()));
}

int ListUserNames(char* buffer, unsigned size) {
    // The buffer is left untouched here, so a caller must go by the count of 0 before walking the
    // list.
    if (!buffer || size < 2) return 0;
    GetPrivateProfileString(kPasswd, nullptr, "", buffer, size, ProfileFileName());
    // Cut each name at its first '=' and close up the list.
    char* out = buffer;
    int count = 0;
    for (const char* k = buffer; *k; ++count) {
        // The full length is taken before anything moves, because the NUL written after the
        // shortened name may overwrite the '='. With "ann=x" and "bob", keep is 3 and whole is 5,
        // so out goes to 4 and k to 6, and "bob" slides down by two. out never passes k, so no
        // unread name is overwritten.
        size_t whole = strlen(k);
        const char* eq = strchr(k, '=');
        size_t keep = eq ? size_t(eq - k) : whole;
        memmove(out, k, keep);
        out[keep] = '\0';
        out += keep + 1;
        k += whole + 1;
    }
    *out = '\0';
    return count;
}

bool UserHasEntries(const char* name) {
    for (const char* section : kUserSections)
        if (SectionHasKey(section, name)) return true;
    return false;
}

bool IsStorableUserName(const char* name) {
    size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > kMaxNameLength) return false;
    if (name[0] == '[' || name[0] == ';' || IsBlank(name[0]) || IsBlank(name[n - 1])) return false;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 128 up, as in UTF-8 names, pass; as negative chars they
        // would count as control characters. The length limit counts bytes as well.
        unsigned char c = name[i];
        if (c < 32 || c == 127 || c == '=') return false;
    }
    return true;
}

const char* PasswordToStore(const char* name, const char* password) {
    if (password && *password) return password;
    return strcmp(name, "anonymous") == 0 ? "" : nullptr;
}

bool StoreUser(const char* name, const char* password, const char* home, int restrict,
               const char* scheme) {
    const char* use = scheme ? scheme : ConfiguredHashScheme();
    bool storable = IsStorableUserName(name) && home;
    // Every store draws one salt: the DES hash draws its own, anything else a spare one.
    if (!(storable && password && use && strcmp(use, "des") == 0)) {
        char salt[3];
        lodan::MakeSalt(salt);
    }
    if (!storable) return false;
    char entry[kHashEntrySize];
    // The hash is made before the first write, so a failure here leaves the profile unchanged.
    // With a null password neither the hash nor the scheme is needed.
    if (password && !MakePasswordHash(password, use, entry, sizeof entry)) return false;
    const char* file = ProfileFileName();
    if (password && !WritePrivateProfileString(kPasswd, name, entry, file)) return false;
    if (!WritePrivateProfileString(kHomes, name, home, file)) return false;
    return WritePrivateProfileInt(kRestricted, name, restrict ? 1 : 0, file);
}

UserStore CheckUserHome(const UserEntries& user, char* home, size_t size) {
    if (!home || size == 0) return UserStore::writeFailed;
    home[0] = '\0';
    if (!IsStorableUserName(user.name)) return UserStore::nameRefused;
    // An empty home is not the same as a null one: it normalises to "/", which an unrestricted
    // user may have and a confined one is refused.
    if (user.home) {
        if (!CanonicalHome(user.home, home, size)) return UserStore::homeUnusable;
    } else if (UserHasEntries(user.name)) {
        // The kept home is not checked for existence, so a password can be changed while the
        // directory is missing.
        ReadHome(user.name, home, unsigned(size));
    } else {
        return UserStore::homeNeeded;
    }
    bool confined = user.restrict || IsAnonymousName(user.name);
    if (confined && !user.allowRootHome && IsRootHome(home)) return UserStore::rootHome;
    return UserStore::stored;
}

UserStore StoreCheckedUser(const UserEntries& user, char* home, size_t size) {
    UserStore found = CheckUserHome(user, home, size);
    const char* scheme = user.scheme ? user.scheme : ConfiguredHashScheme();
    // A kept password passes without a look at the scheme, so an unknown configured scheme does
    // not block a change of home. Otherwise the scheme must be known before its limit is asked
    // for; a 73-byte password is refused for bcrypt, whose limit is 72.
    bool hashable = !user.password ||
                    (KnownHashScheme(scheme) && strlen(user.password) <= PasswordLimit(scheme));
    if (found == UserStore::stored && !hashable) found = UserStore::hashRefused;
    if (found != UserStore::stored) {
        char salt[3];
        lodan::MakeSalt(salt);   // every store draws its salt, as StoreUser does
        return found;
    }
    errno = 0;   // a failed write leaves its own cause, or none
    // Passes on the scheme just checked, so that a given password is hashed with that one even if
    // the profile changes in between.
    bool ok = StoreUser(user.name, user.password, home, user.restrict, scheme);
    return ok ? UserStore::stored : UserStore::writeFailed;
}

bool DeleteUser(const char* name) {
    if (!name) return false;   // a null key would remove the whole section
    bool ok = true;
    for (const char* section : kUserSections)
        ok = WritePrivateProfileString(section, name, nullptr, ProfileFileName()) && ok;
    return ok;
}

void NormalizeHome(char* home, size_t size) {
    if (!home || size == 0) return;
    for (char* p = home; *p; ++p)
        if (*p == '\\') *p = '/';
    // Tested after the backslashes are turned, so "\pub" already counts as absolute, while
    // "C:\ftp" becomes "/C:/ftp".
    if (home[0] == '/') return;
    if (size < 2) {
        home[0] = '\0';
        return;
    }
    size_t n = strlen(home);
    // With size 5, "home" is cut to 3 characters and becomes "/hom". The NUL is written explicitly
    // below because the move does not carry one along.
    if (n + 2 > size) n = size - 2;   // room for '/' and the NUL
    memmove(home + 1, home, n);
    home[0] = '/';
    home[n + 1] = '\0';
}
