// The digests HASH computes (draft-bryan-ftpext-hash): SHA-256, SHA-1 and
// MD5 through OpenSSL's EVP, CRC32 (the one of zip and PNG) by table.
#pragma once
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

// The algorithms by number, in FEAT's order; 0 is the default.
constexpr int kHashAlgorithmCount = 4;
// Room for the longest digest in hex and its NUL (SHA-256).
constexpr std::size_t kDigestHexSize = 65;

// The algorithm's name as replies give it ("SHA-256"); null for no algorithm.
const char* HashAlgorithmName(int algorithm);
// The algorithm a name gives, ignoring case; -1 for any other.
int FindHashAlgorithm(const char* name);

// One digest being computed.
class Digest {
public:
    Digest() = default;
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    // Starts the algorithm afresh; false when it cannot be had.
    bool Start(int algorithm);
    // Adds n bytes; false when the library failed.
    bool Add(const void* data, std::size_t n);
    // The digest in lower-case hex (CRC32 as 8 digits) into hex, which holds
    // kDigestHexSize bytes; false when the library failed.
    bool Finish(char* hex);

private:
    evp_md_ctx_st* context = nullptr;
    uint32_t crc = 0;
    int algorithm = -1;
};
