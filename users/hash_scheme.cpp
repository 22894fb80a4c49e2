// The schemes a password entry is written in: the original DES crypt, or one
// of libxcrypt's (yescrypt, SHA-512-crypt, bcrypt), chosen by [secure] hash.
#include "users/users.h"

#include <crypt.h>
#include <cstring>
#include <new>
#include <strings.h>

#include "platform/profile.h"
#include "users/crypt.h"

namespace {

struct Scheme {
    const char* name;
    const char* prefix;   // libxcrypt's setting prefix; null for the original DES
    size_t limit;         // longest password the entry takes, in bytes
};

// libxcrypt refuses a passphrase of CRYPT_MAX_PASSPHRASE_SIZE bytes or more;
// bcrypt counts only its first 72 bytes, so a longer one is refused, not cut.
constexpr size_t kLibraryLimit = CRYPT_MAX_PASSPHRASE_SIZE - 1;
constexpr size_t kBcryptLimit = 72;

const Scheme kSchemes[] = {
    {"des", nullptr, static_cast<size_t>(-1)},
    {"yescrypt", "$y$", kLibraryLimit},
    {"sha512", "$6$", kLibraryLimit},
    {"bcrypt", "$2b$", kBcryptLimit},
};

const Scheme* FindScheme(const char* name) {
    if (!name) return nullptr;
    for (const Scheme& s : kSchemes)
        if (strcasecmp(s.name, name) == 0) return &s;
    return nullptr;
}

// The entry libxcrypt makes for password with a fresh setting of prefix
// (default cost, random bytes from the library).  Its work area is cleared.
bool LibraryHash(const char* password, const char* prefix, char* out, size_t size) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, setting, sizeof setting)) return false;
    auto* data = new (std::nothrow) crypt_data{};
    if (!data) return false;
    const char* made = crypt_rn(password, setting, data, sizeof *data);
    bool ok = made && made[0] != '*' && strlen(made) < size;
    if (ok) strcpy(out, made);
    explicit_bzero(data, sizeof *data);
    delete data;
    return ok;
}

} // namespace

const char* KnownHashScheme(const char* name) {
    const Scheme* s = FindScheme(name);
    return s ? s->name : nullptr;
}

const char* ConfiguredHashScheme() {
    char value[32];
    GetPrivateProfileString("secure", "hash", "", value, sizeof value, ProfileFileName());
    return value[0] ? KnownHashScheme(value) : "des";
}

size_t PasswordLimit(const char* scheme) {
    const Scheme* s = FindScheme(scheme);
    return s ? s->limit : 0;
}

bool MakePasswordHash(const char* password, const char* scheme, char* out, size_t size) {
    const Scheme* s = FindScheme(scheme);
    if (!s || !password || !out || strlen(password) > s->limit) return false;
    if (s->prefix) return LibraryHash(password, s->prefix, out, size);
    char salt[3];
    lodan::MakeSalt(salt);
    const char* made = lodan::crypt(password, salt);
    if (strlen(made) >= size) return false;
    strcpy(out, made);
    return true;
}

const char* ModernHashScheme(const char* entry) {
    static const struct { const char* prefix; const char* name; } kPrefixes[] = {
        {"$y$", "yescrypt"}, {"$gy$", "gost-yescrypt"}, {"$7$", "scrypt"},
        {"$6$", "sha512"},   {"$5$", "sha256"},         {"$2b$", "bcrypt"},
    };
    if (!entry) return nullptr;
    for (const auto& p : kPrefixes)
        if (strncmp(entry, p.prefix, strlen(p.prefix)) == 0) return p.name;
    return nullptr;
}

const char* EntryHashScheme(const char* entry) {
    if (!entry || !entry[0]) return "none";
    if (const char* modern = ModernHashScheme(entry)) return modern;
    return strlen(entry) == 13 ? "des" : "unknown";
}
