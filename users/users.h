// What other folders may use of users/: the user database in the profile,
// the security switches, USER and PASS, the working directory and the
// confinement of restricted users.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/pathutil.h"
#include "server/server.h"

// ---- Commands ------------------------------------------------------------

void CmdUser(Session* s, char* param);
void CmdPass(Session* s, char* param);
// CWD to the directory given, CDUP/XCUP to "..", PWD/XPWD report it.
void CmdCwd(Session* s, char* directory);
void CmdCdup(Session* s, char* param);
void CmdPwd(Session* s, char* param);

// ---- Working directory and confinement -----------------------------------

// Where the session's name is resolved.  A restricted session: beneath its
// home's descriptor, confined by the kernel at the moment of use; a relative
// name from the working directory, an absolute one only when it begins with
// the home.  Below a virtual root (HasVirtualRoot) an absolute name is taken
// from the home instead, and "." and ".." by their text, never above it.
// Any other session: the name as given, a relative one from the working
// directory.  False (errno set) when the session can never use the name: an
// absolute name outside a restricted home, no home, or too long.
bool SessionPath(const Session* s, const char* name, PathAt* out);
// False when the entry the name at resolves to (made by MKD, STOR or RNTO)
// would have a full path longer than the session's texts hold (PathRoom),
// which CWD, RETR and the rest could not use afterwards.  True otherwise,
// also when its directory cannot be found (the command then fails itself).
bool EntryPathFits(const PathAt& at);
// True when the session may use the absolute path by its text: always when it
// is not restricted; never with an empty home; otherwise when the path is the
// home or lies below it (exact comparison, '/' as the separator).
bool IsInsideHome(const Session* s, const char* path);
// The home the profile gives, made the session's in canonical form (as the
// kernel resolves it); a restricted session also holds it open.  An empty
// text leaves the session without a home, which only an unrestricted
// session may have.  False when the home is unavailable.  Set restricted first.
bool TakeHome(Session* s, const char* written);
// Closes the home's descriptor.
void ReleaseHome(Session* s);
// True when the session sees a virtual root: [general] extensions=1 and a
// restricted session, whose home is "/" in every path it gives or is shown.
bool HasVirtualRoot(const Session* s);
// The path (a server path, as the kernel names it) as the session's client
// is shown it: below a virtual root relative to the home ("/" for the home
// itself, also where the home lies now when it was moved since the login);
// any other session, and a path not below the home (a name as the client
// gave it), the path itself.  Returns out, or path when it is unchanged.
const char* ShownPath(const Session* s, const char* path, char* out, std::size_t outSize);
// The path as a reply quotes it (RFC 959): each '"' doubled.  out takes all
// of it with 2 * strlen(path) + 1 bytes; a longer text is cut, never between
// the two quotes of a pair.  Returns out.
const char* QuotedPath(const char* path, char* out, std::size_t outSize);

// ---- The security switches -----------------------------------------------

// Process-wide, read from the profile at start-up (ReadSecuritySwitches) and
// changed by the Security dialog.
extern Switch securityEnabled;
extern Switch anonymousAllowed;
// [secure] anon_write (default 1): 0 keeps anonymous sessions from changing
// anything (STOR, DELE, RNFR, RNTO, MKD, RMD).  Read at start-up too.
extern Switch anonymousWritable;
void ReadSecuritySwitches();
// The write guard of the commands that change files: 0 when the session may
// change them; otherwise answers "550 Permission denied." and returns 1.
int RequireWriteAccess(Session* s);
// The same question without a reply: true when the session may change files.
bool MayWrite(const Session* s);

// ---- The user database ---------------------------------------------------

// The users, their password hashes, homes and confinement,
// and the two security switches, all kept in the profile file (ProfileFileName()).
//
//   [secure]      secure=0|1 (default 1)   allow_anon=0|1 (default 0)
//   [passwd]      name=hash entry          (default "": matches no password)
//   [homes]       name=home directory      (default "")
//   [restricted]  name=0|1                 (default 1 for the anonymous user, else 0)
//
// Lookups by name ignore case (the profile's keys do); the anonymous test
// does not.  Every call reads or writes the file; within a ProfileSnapshot
// (PASS takes one) a read is a lookup in the file's text parsed once per
// change of the file, so what a login sees is the file as it is at that PASS.

// Size of the buffer that receives the list of user names.
constexpr unsigned kUserListSize = 20800;

// True for exactly "anonymous" or "ftp" (lower case, nothing around them).
bool IsAnonymousName(const char* name);

// The switches as the profile holds them (start-up values).
int16_t ReadSecurityEnabled();
int16_t ReadAnonymousAllowed();
int16_t ReadAnonymousWritable();
bool StoreAnonymousWritable(bool on);
// Write one switch as 0 or 1; false when the profile could not be written.
bool StoreSecuritySwitch(bool on);
bool StoreAnonymousSwitch(bool on);
// Writes "secure", then "allow_anon"; false when either write failed.
bool StoreSwitches(int16_t security, int16_t anonymous);

// The user's entries; out receives at most size - 1 characters (size 260
// gives the 259 the session's fields hold).
void ReadPasswordHash(const char* name, char* out, unsigned size);
void ReadHome(const char* name, char* out, unsigned size);
// The restriction, with default 1 for the anonymous user and 0 otherwise;
// the second form with the default given.
int16_t ReadRestricted(const char* name);
int16_t ReadRestricted(const char* name, int def);

// The keys of "passwd", each NUL-terminated, a second NUL after the last,
// each cut at its first '='.  buffer should hold kUserListSize bytes; names
// that do not fit are left out.  Returns the number of names.
int ListUserNames(char* buffer, unsigned size);

// True when the user has an entry in any of the three user sections.
bool UserHasEntries(const char* name);

// A name that can be a profile key: 1 to 29 characters, no control
// characters, no '=', not beginning with '[' or ';', no blank at either end.
// Names outside this would corrupt the file or could never log in.
bool IsStorableUserName(const char* name);

// The password that Add/Alter writes: password itself when it is not empty,
// or when the name is exactly "anonymous" (whose entry is written even for
// the empty password, so that the name is listed); null when the stored hash
// is to be kept.  The caller has already checked that it was typed twice alike.
const char* PasswordToStore(const char* name, const char* password);

// Stores a user as the Security dialog's Add/Alter and lodan-passwd do:
// draws a fresh salt with MakeSalt (always, even when it goes unused), then,
// when password is not null, writes "passwd"/name := MakePasswordHash of it
// in scheme (null: ConfiguredHashScheme(); DES uses that salt); then
// "homes"/name := home; then "restricted"/name := 0 or 1.
// The home is written as given: callers normalise it first (NormalizeHome).
// False when the name is not storable, no hash could be made (nothing is
// written then) or a write failed (the entries written before it stay).
bool StoreUser(const char* name, const char* password, const char* home, int restrict,
               const char* scheme = nullptr);

// What CheckUserHome and StoreCheckedUser found.
enum class UserStore {
    stored,         // the checks passed (and, storing, every write succeeded)
    nameRefused,    // IsStorableUserName is false
    homeNeeded,     // a user with no entries yet, and no home given
    homeUnusable,   // the home given is not an existing directory (errno says why)
    rootHome,       // '/' for the anonymous user or a restricted user
    writeFailed,    // a profile write failed
    hashRefused,    // the scheme is unknown, or the password longer than it takes
};

// A user as Add/Alter and lodan-passwd ask to store it.
struct UserEntries {
    const char* name = nullptr;
    const char* password = nullptr;   // null: the stored hash is kept
    const char* home = nullptr;       // as typed; null: the stored home is kept exactly
    int restrict = 0;
    bool allowRootHome = false;       // '/' allowed for anonymous and restricted users
    const char* scheme = nullptr;     // the hash scheme; null: ConfiguredHashScheme()
};

// The rules a stored user meets: a user with no entries yet needs a home; a
// home given is taken with NormalizeHome, then canonicalised (realpath), and
// must be an existing directory; the home of "anonymous" or of a restricted
// user is not '/' unless allowRootHome.  home receives the home to store
// (kPathSize bytes): the canonical form, or the stored text when kept.
UserStore CheckUserHome(const UserEntries& user, char* home, size_t size);

// CheckUserHome, then whether the password (when not null) can be hashed in
// the scheme, then StoreUser with the home it gives; nothing is written when
// a check refuses (the salt is drawn all the same).  home receives the home
// as stored.
UserStore StoreCheckedUser(const UserEntries& user, char* home, size_t size);

// Deletes "passwd"/name, then "homes"/name, then "restricted"/name.  The
// switches are left alone.  False when a write failed or name is null.
bool DeleteUser(const char* name);

// The form homes are stored in: backslashes become '/', and a text that does
// not begin with '/' (the empty one too) gets '/' in front.  Case is kept.
// Works in place on a buffer of size bytes; a text that would not fit is cut.
void NormalizeHome(char* home, size_t size);

// ---- Password hash schemes -----------------------------------------------

// [secure] hash names the scheme of entries written from now on:
//   des       the original DES crypt with a MakeSalt salt (also when absent
//             or empty); only the first 8 characters of a password count
//   yescrypt  libxcrypt "$y$"     sha512  libxcrypt "$6$"
//   bcrypt    libxcrypt "$2b$"    (each with the library's default cost)
// Names are matched without regard to case.

// Room for any entry MakePasswordHash makes (libxcrypt's output size).
constexpr size_t kHashEntrySize = 384;

// The canonical name ("des", "yescrypt", "sha512", "bcrypt") of a scheme
// given by name, or null when it is none of them.
const char* KnownHashScheme(const char* name);
// The scheme [secure] hash names: "des" when the key is absent or empty,
// null when its value is not a known scheme (nothing can be hashed then).
const char* ConfiguredHashScheme();
// The longest password, in bytes, the scheme's entry takes: 511 for yescrypt
// and sha512 (libxcrypt's limit), 72 for bcrypt (it counts no more), no
// limit for des (it counts 8 characters); 0 for an unknown scheme.
size_t PasswordLimit(const char* scheme);
// The entry for password in scheme, written to out (size bytes; kHashEntrySize
// holds any).  des draws its salt with MakeSalt; the others take a fresh
// setting from libxcrypt (crypt_gensalt_rn, default cost, the library's
// random bytes) and hash with crypt_rn.  False, out unchanged, when the
// scheme is unknown, the password longer than PasswordLimit, or hashing failed.
bool MakePasswordHash(const char* password, const char* scheme, char* out, size_t size);
// The scheme of a stored entry, by its prefix: "$y$" yescrypt, "$gy$"
// gost-yescrypt, "$7$" scrypt, "$6$" sha512, "$5$" sha256, "$2b$" bcrypt;
// else a 13-character entry "des", an empty one "none", any other "unknown".
const char* EntryHashScheme(const char* entry);
// The scheme of an entry checked by libxcrypt (the prefixes above), or null
// for any other entry (the original DES routine checks those).
const char* ModernHashScheme(const char* entry);

// ---- Password checks off the event loop (hash_pool.cpp) ------------------

// [secure] hash_threads: workers that compute the modern hashes (absent or
// 0: the online CPUs, at most 4; at most 64).  [secure] rehash_on_login=1
// (absent 0): a DES entry that matched at PASS is rewritten in [secure] hash
// (yescrypt when that is des or absent).  Read at start-up with the security
// switches; the workers start when the first modern entry is checked.
extern int16_t rehashOnLogin;
void ReadHashSettings();
