// What other folders may use of users/: the user database in the profile,
// the security switches, USER and PASS, the working directory and the
// confinement of restricted users.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/server.h"

// ---- Commands ------------------------------------------------------------

void CmdUser(Session* s, char* param);
void CmdPass(Session* s, char* param);
// CWD to the directory given, CDUP/XCUP to "..", PWD/XPWD report it.
void CmdCwd(Session* s, char* directory);
void CmdCdup(Session* s, char* param);
void CmdPwd(Session* s, char* param);

// ---- Working directory and confinement -----------------------------------

// Makes the session's cwd the process's current directory; a failure is ignored.
void EnterSessionDirectory(Session* s);
// True when the session may use the absolute path: always when it is not
// restricted; never with an empty home; otherwise when the path is the home
// or lies below it (exact comparison, '/' as the separator).
bool IsInsideHome(Session* s, const char* path);
// Resolves a name as the file commands need it (realpath of an existing name,
// or of its parent plus the last component for a new one) into out, and
// tests the result with IsInsideHome.  False when it cannot be resolved or
// lies outside the home.
bool ResolveInsideHome(Session* s, const char* name, char* out, size_t outSize);

// ---- The security switches -----------------------------------------------

// Process-wide, read from the profile at start-up (ReadSecuritySwitches) and
// changed by the Security dialog.
extern int16_t securityEnabled;
extern int16_t anonymousAllowed;
void ReadSecuritySwitches();

// ---- The user database ---------------------------------------------------

// The users, their password hashes, homes and confinement,
// and the two security switches, all kept in the profile file (ProfileFileName()).
//
//   [secure]      secure=0|1 (default 1)   allow_anon=0|1 (default 0)
//   [passwd]      name=13-character hash   (default "": matches no password)
//   [homes]       name=home directory      (default "")
//   [restricted]  name=0|1                 (default 1 for the anonymous user, else 0)
//
// Lookups by name ignore case (the profile's keys do); the anonymous test
// does not.  Nothing is cached: every call reads or writes the file.

// Size of the buffer that receives the list of user names.
constexpr unsigned kUserListSize = 20800;

// True for exactly "anonymous" or "ftp" (lower case, nothing around them).
bool IsAnonymousName(const char* name);

// The switches as the profile holds them (start-up values).
int16_t ReadSecurityEnabled();
int16_t ReadAnonymousAllowed();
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
// when password is not null, writes "passwd"/name := crypt(password, salt);
// then "homes"/name := home; then "restricted"/name := 0 or 1.
// The home is written as given: callers normalise it first (NormalizeHome).
// False when the name is not storable or a write failed (the entries written
// before the failure stay).
bool StoreUser(const char* name, const char* password, const char* home, int restrict);

// Deletes "passwd"/name, then "homes"/name, then "restricted"/name.  The
// switches are left alone.  False when a write failed or name is null.
bool DeleteUser(const char* name);

// The form homes are stored in: backslashes become '/', and a text that does
// not begin with '/' (the empty one too) gets '/' in front.  Case is kept.
// Works in place on a buffer of size bytes; a text that would not fit is cut.
void NormalizeHome(char* home, size_t size);
