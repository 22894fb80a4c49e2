// The entry a wrong password of an unknown user is checked against, so that
// it costs what a wrong password of a known user costs.
#pragma once

// An entry of the scheme [secure] hash names (DES when the key is absent,
// empty or names no scheme), at the cost that scheme's entries are made
// with (libxcrypt's default).  No password matches it: it is a setting
// without its hash, and the check's result, the setting followed by the
// hash, is always longer.  Made once per scheme; the text stays valid.
const char* DummyHashEntry();
