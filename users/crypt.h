// Password hash: the traditional Unix DES crypt, with the salt rule that maps
// every byte (not only the 64 output characters) to six salt bits.
#pragma once

namespace lodan {

// Hashes the first 8 characters of key (7 bits each) with the first two
// characters of salt. A one-character salt hashes as if the second were NUL
// and repeats the first in the result. Returns the 13-character hash in a
// buffer of the calling thread that its next call overwrites.
const char* crypt(const char* key, const char* salt);

// Two salt characters, each drawn with rand() % 90 from the 90-character salt
// alphabet; out[2] is set to NUL.
void MakeSalt(char out[3]);

}  // namespace lodan
