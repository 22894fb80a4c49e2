#include "users/password_check.h"

#include <crypt.h>
#include <cstring>
#include <new>

#include "users/crypt.h"
#include "users/users.h"

namespace lodan {
namespace {

bool ModernMatches(const char* password, const char* stored) {
    auto* data = new (std::nothrow) crypt_data{};
    if (!data) return false;
    const char* made = crypt_rn(password, stored, data, sizeof *data);
    bool same = made && made[0] != '*' && SameHash(made, stored);
    explicit_bzero(data, sizeof *data);   // holds the key schedule and the result
    delete data;
    return same;
}

} // namespace

bool IsModernHash(const char* stored) { return ModernHashScheme(stored) != nullptr; }

bool SameHash(const char* made, const char* stored) {
    // One pass over the stored entry; the index into made stops at its end,
    // so that a shorter result is read no further and still differs.
    unsigned char diff = 0;
    size_t j = 0;
    for (size_t i = 0; stored[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(made[j]);
        diff |= static_cast<unsigned char>(c ^ static_cast<unsigned char>(stored[i]));
        j += c != 0;
    }
    diff |= static_cast<unsigned char>(made[j]);   // made must end where stored ends
    return diff == 0;
}

bool PasswordMatches(const char* password, const char* stored) {
    if (!stored[0]) return false;
    if (IsModernHash(stored)) return ModernMatches(password, stored);
    return SameHash(lodan::crypt(password, stored), stored);
}

} // namespace lodan
