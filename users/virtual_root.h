// The virtual root of restricted sessions with [general] extensions=1: the
// home is "/", names are taken below it by their text and resolved beneath
// the home's descriptor.
#pragma once
#include <cstddef>

#include "users/users.h"

// The part of the path below the home ("" for the home itself); the path
// must be inside it (IsInsideHome).
const char* BelowHome(const Session* s, const char* path);

// The name as a path below the home: an absolute name from the home, a
// relative one from the working directory; "." and ".." are resolved by
// their text, never above the home.  "." for the home itself.  False
// (ENAMETOOLONG) when it does not fit.
bool VirtualName(const Session* s, const char* name, char* out, std::size_t outSize);

// The name below a virtual root, from the home's descriptor: confined, the
// kernel keeps it beneath; not confined, it follows links out, which tells a
// name that leads out from one that does not exist.  False when it does not
// fit, or without the home's descriptor.
bool VirtualPath(const Session* s, const char* name, bool confined, PathAt* out);
