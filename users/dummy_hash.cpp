// The dummy entries of users/dummy_hash.h.
#include "users/dummy_hash.h"

#include <crypt.h>
#include <cstring>
#include <mutex>

#include "users/users.h"

namespace {

struct Dummy {
    const char* scheme;
    const char* prefix;   // libxcrypt's setting prefix; null for DES
    std::once_flag made;
    char entry[CRYPT_GENSALT_OUTPUT_SIZE];
};

// A DES entry's salt alone: the check hashes as for any DES entry (the salt
// is its first two characters), and 13 characters never equal these 2.
Dummy dummies[] = {
    {"des", nullptr, {}, ""},
    {"yescrypt", "$y$", {}, ""},
    {"sha512", "$6$", {}, ""},
    {"bcrypt", "$2b$", {}, ""},
};

void Make(Dummy* d) {
    // crypt_gensalt_rn draws no more than a setting (no hashing): cheap on
    // the loop.  When it fails the DES salt stands in.
    if (!d->prefix || !crypt_gensalt_rn(d->prefix, 0, nullptr, 0, d->entry, sizeof d->entry))
        strcpy(d->entry, "Zq");
}

} // namespace

const char* DummyHashEntry() {
    const char* scheme = ConfiguredHashScheme();
    Dummy* d = &dummies[0];
    for (Dummy& each : dummies)
        if (scheme && strcmp(each.scheme, scheme) == 0) d = &each;
    std::call_once(d->made, Make, d);
    return d->entry;
}
