// Private profile files: "[section]" lines and "key=value" lines.
//
// Section and key names match without regard to case; values are trimmed of
// surrounding blanks; lines beginning with ';' are comments.  A read goes to
// the file, except within a ProfileSnapshot.  Every write replaces the file
// atomically (temporary file beside it, then rename), creating the directory
// on the first write; writers in several processes take turns (a lock on
// that directory), so that none loses another's entry.  A symbolic-linked
// file is replaced at the link's final target (the link stays), and the
// replacement keeps the owner, group and mode of the file it replaces
// (the owner only where that is permitted, that is as root).  The file is
// read and replaced as the account that reads the profile, never as the one
// that serves files (platform/identity.h).
#pragma once

// The settings file: $LODAN_INI, else $XDG_CONFIG_HOME/lodan/LODAN.INI, else
// ~/.config/lodan/LODAN.INI.
const char* ProfileFileName();

// The key's decimal value (leading blanks and sign allowed, parsing stops at
// the first non-digit), or def when the key is missing.
int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);

// Copies the value (or def) into buffer, cut to size - 1 characters, and
// returns the number of characters copied.  A null key lists the section's
// key names, each NUL-terminated, with one more NUL after the last.
unsigned GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buffer, unsigned size, const char* file);

// The key's value into buffer, as GetPrivateProfileString copies it; false
// (buffer empty) when the file has no such key.
bool GetPrivateProfileValue(const char* section, const char* key, char* buffer, unsigned size,
                            const char* file);

// Sets the value; a null value deletes the key, a null key the whole section.
// Returns false when the file could not be written (the old file stays).
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);
bool WritePrivateProfileInt(const char* section, const char* key, int value, const char* file);
// Replaces the whole section with the pairs, "key=value" strings each ended
// by a NUL and the list by another (an empty list removes the section), in
// one atomic write: a reader sees the old section or the new one.
bool WritePrivateProfileSection(const char* section, const char* pairs, const char* file);

// While one exists, reads of its file on this thread are served from the
// file's text as it was when the snapshot was made, so that a command
// needing several entries reads the file once.  That text is parsed once
// per change of the file and shared by every thread (platform/profile_cache.h):
// making a snapshot costs a stat, and a lookup in it a hash lookup, whatever
// the size of the file.  Writes always go to the file (and update the
// snapshot's text).
class ProfileSnapshot {
public:
    explicit ProfileSnapshot(const char* file);
    ~ProfileSnapshot();
    ProfileSnapshot(const ProfileSnapshot&) = delete;
    ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;
};

// 0 when this process can open the file and read from it, else the errno of
// the failure: ENOENT when there is no such file, EISDIR for a directory,
// EACCES without permission.
int ProfileReadError(const char* file);
