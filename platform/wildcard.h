#pragma once

// Shell wildcards on one path component: '*' matches any run of characters
// (also none), '?' exactly one, every other character itself, case kept.
// The pattern "*.*" matches every name, with or without a dot. Runs in time
// bounded by the product of the two lengths (no exponential backtracking).
// A null pattern or name matches nothing.
bool WildcardMatch(const char* pattern, const char* name);

// True when the text holds a '*' or '?'.
bool HasWildcards(const char* text);
