// The names of owners and groups for listing lines, from a small cache: each
// id is looked up once (getpwuid_r, getgrgid_r), not once per entry.
#pragma once
#include <cstdint>

// The user name of uid, or uid in decimal when it has none (or one too long
// to keep).  The text stays valid until the next call of the same function.
const char* UserNameOf(std::uint32_t uid);
// The same for a group.
const char* GroupNameOf(std::uint32_t gid);
