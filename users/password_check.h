// Checking a password against its stored entry: libxcrypt for the modern
// schemes, the original DES crypt for every other entry.
#pragma once
#include <cstddef>

namespace lodan {

// True when the entry begins with a prefix of libxcrypt's modern schemes:
// "$y$", "$gy$", "$7$", "$6$", "$5$" or "$2b$".  These cost milliseconds by
// intent and are checked off the event loop.
bool IsModernHash(const char* stored);

// True when password hashes to stored.  A modern entry is hashed with
// crypt_rn (thread-safe; its work area is cleared); any other entry with
// lodan::crypt, exactly as the original does (odd salts included), which uses
// a static buffer and so runs on the loop only.  An empty entry matches
// nothing.
bool PasswordMatches(const char* password, const char* stored);

// Compares the hash made with the stored entry in time that depends only on
// the stored entry's length, never on where they differ.
bool SameHash(const char* made, const char* stored);

} // namespace lodan
