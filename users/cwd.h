// The session's working directory and the confinement of restricted users.
#pragma once
#include <cstddef>

#include "server/session.h"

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
