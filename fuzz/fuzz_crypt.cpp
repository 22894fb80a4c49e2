// The password hash with arbitrary keys and salts.  Input: key, NUL, salt.
// Checked: the shape of the hash; the same hash again for the same input;
// the system's crypt(3) as the oracle wherever it accepts the salt.
#include <crypt.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "users/crypt.h"

namespace {

const char kOutput[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool InOutputAlphabet(char c) { return c != '\0' && strchr(kOutput, c) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t nul = text.find('\0');
    std::string key = text.substr(0, nul);
    std::string salt = nul == std::string::npos ? "" : text.substr(nul + 1);
    salt = salt.substr(0, strlen(salt.c_str()));

    std::string hash = lodan::crypt(key.c_str(), salt.c_str());
    if (salt.empty()) return 0;
    if (hash.size() != 13 || hash[0] != salt[0]) abort();
    if (hash[1] != (salt.size() > 1 ? salt[1] : salt[0])) abort();
    for (size_t i = 2; i < 13; ++i)
        if (!InOutputAlphabet(hash[i])) abort();
    if (hash != lodan::crypt(key.c_str(), salt.c_str())) abort();
    // Only the first 8 characters of the key and 2 of the salt count.
    if (key.size() > 8 && hash != lodan::crypt(key.substr(0, 8).c_str(), salt.c_str())) abort();
    if (salt.size() > 2 && hash != lodan::crypt(key.c_str(), salt.substr(0, 2).c_str())) abort();
    if (salt.size() >= 2 && InOutputAlphabet(salt[0]) && InOutputAlphabet(salt[1])) {
        struct crypt_data work;
        memset(&work, 0, sizeof work);
        const char* oracle = crypt_r(key.c_str(), salt.substr(0, 2).c_str(), &work);
        if (!oracle || hash != oracle) abort();
    }
    return 0;
}
