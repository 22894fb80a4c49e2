// What OPTS and FEAT use of HASH's algorithm selection (hash.cpp).
#pragma once
#include <cstddef>

#include "server/server.h"

// "OPTS HASH [name]": without a name "200 <current>"; a known algorithm
// (any case) is selected, "200 <name>"; any other "504 Unknown algorithm.".
void SelectHashAlgorithm(Session* s, const char* name);
// FEAT's line " HASH SHA-256*;SHA-1;MD5;CRC32", the session's selection
// marked with '*'.  Returns out.
const char* HashFeatureLine(const Session* s, char* out, size_t outSize);
