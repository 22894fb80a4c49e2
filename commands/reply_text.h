// A name the client sent, as a reply echoes it.
#pragma once
#include <cstddef>

// Room for an echoed name: a whole command line's, every byte escaped,
// would not fit; what does not fit is cut (never inside an escape).
constexpr std::size_t kEchoedNameSize = 900;

// The name with every control character (below 0x20, and 0x7F) written as
// \xNN, so that a reply stays one line; as much as fits in outSize bytes,
// NUL-terminated.  Returns out.
const char* EchoedName(const char* name, char* out, std::size_t outSize);
