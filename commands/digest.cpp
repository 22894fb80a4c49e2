/*
 * Computes one digest at a time behind a single interface, whether OpenSSL or the local CRC table
 * does the work. `Start` picks the algorithm by its index, `Add` feeds bytes in file order, and
 * `Finish` writes the hex text. The null `md` entry is what sends all three down the CRC path.
 */
#include "commands/digest.h"

#include <array>
#include <cstdio>
#include <strings.h>

#include <openssl/evp.h>

namespace {

struct Algorithm {
    const char* name;
    const EVP_MD* (*md)();   // null: CRC32
};

// The position is the algorithm number that sessions store, so reordering rows changes the
// default, number 0.
const Algorithm kAlgorithms[kHashAlgorithmCount] = {
    {"SHA-256", EVP_sha256},
    {"SHA-1", EVP_sha1},
    {"MD5", EVP_md5},
    {"CRC32", nullptr},
};

// CRC-32 of ISO 3309 (reflected polynomial 0xEDB88320), one entry a byte.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight shifts, one per bit: 128 becomes 1 after seven, and the eighth yields 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

void ToHex(const unsigned char* bytes, unsigned n, char* hex) {
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    hex[2 * n] = '\0';
}

} // namespace

const char* HashAlgorithmName(int algorithm) {
    return algorithm >= 0 && algorithm < kHashAlgorithmCount ? kAlgorithms[algorithm].name
                                                             : nullptr;
}

int FindHashAlgorithm(const char* name) {
    for (int i = 0; i < kHashAlgorithmCount; ++i)
        if (strcasecmp(name, kAlgorithms[i].name) == 0) return i;
    return -1;
}

Digest::~Digest() { EVP_MD_CTX_free(context); }

bool Digest::Start(int which) {
    if (!HashAlgorithmName(which)) return false;
    algorithm = which;
    crc = 0xFFFFFFFFu;
    // CRC32 needs no OpenSSL context; the others create one on first use and reuse it on later
    // starts.
    if (!kAlgorithms[which].md) return true;
    if (!context) context = EVP_MD_CTX_new();
    return context && EVP_DigestInit_ex(context, kAlgorithms[which].md(), nullptr) == 1;
}

bool Digest::Add(const void* data, std::size_t n) {
    if (algorithm < 0) return false;
    if (kAlgorithms[algorithm].md) return EVP_DigestUpdate(context, data, n) == 1;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return true;
}

bool Digest::Finish(char* hex) {
    if (algorithm < 0) return false;
    if (!kAlgorithms[algorithm].md) {
        // The final inversion undoes the starting value when nothing was added, so an empty file
        // gives 00000000.
        std::snprintf(hex, kDigestHexSize, "%08x", crc ^ 0xFFFFFFFFu);
        return true;
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // SHA-256's 32 bytes need 65 characters with the NUL, exactly the room there is.
    if (EVP_DigestFinal_ex(context, bytes, &n) != 1 || 2 * n + 1 > kDigestHexSize) return false;
    ToHex(bytes, n, hex);
    return true;
}
