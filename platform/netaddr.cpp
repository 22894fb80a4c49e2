/*
 * Works on socket addresses held in a union, where the family field decides which member is read;
 * a family other than AF_INET6 is treated as IPv4. Ports are converted to and from network order
 * at this boundary, while host bytes stay in network order throughout. ParseAddress and
 * UnmapAddress build a zeroed value before filling it in, so unused fields hold no leftovers. Both
 * map keys come from KeyOf and differ in how many IPv6 bytes they hash.
 */
#include "platform/netaddr.h"

#include <arpa/inet.h>
#include <cstring>

int AddressLength(const SocketAddress& a) {
    return AddressFamily(a) == AF_INET6 ? int(sizeof(sockaddr_in6)) : int(sizeof(sockaddr_in));
}

uint16_t AddressPort(const SocketAddress& a) {
    return ntohs(AddressFamily(a) == AF_INET6 ? a.v6.sin6_port : a.v4.sin_port);
}

void SetAddressPort(SocketAddress* a, uint16_t port) {
    if (AddressFamily(*a) == AF_INET6) a->v6.sin6_port = htons(port);
    else a->v4.sin_port = htons(port);
}

void UnmapAddress(SocketAddress* a) {
    if (AddressFamily(*a) != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&a->v6.sin6_addr)) return;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = a->v6.sin6_port;
    // A mapped address is ten zero bytes, two 0xff bytes and the IPv4 address, so bytes 12 to 15
    // are copied as they stand, already in network order.
    memcpy(&v4.sin_addr, a->v6.sin6_addr.s6_addr + 12, 4);
    *a = SocketAddress{};
    a->v4 = v4;
}

bool SameHost(const SocketAddress& a, const SocketAddress& b) {
    if (AddressFamily(a) != AddressFamily(b)) return false;
    if (AddressFamily(a) == AF_INET6)
        return memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof a.v6.sin6_addr) == 0;
    return a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
}

void AddressText(const SocketAddress& a, char* out, std::size_t outSize) {
    const void* host = AddressFamily(a) == AF_INET6 ? static_cast<const void*>(&a.v6.sin6_addr)
                                                    : static_cast<const void*>(&a.v4.sin_addr);
    if (!inet_ntop(AddressFamily(a) == AF_INET6 ? AF_INET6 : AF_INET, host, out,
                   socklen_t(outSize)) &&
        outSize > 1) {
        out[0] = '?';
        out[1] = '\0';
    }
}

bool ParseAddress(const char* text, SocketAddress* out) {
    SocketAddress a{};
    if (inet_pton(AF_INET, text, &a.v4.sin_addr) == 1) {
        a.v4.sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &a.v6.sin6_addr) == 1) {
        a.v6.sin6_family = AF_INET6;
    } else {
        return false;
    }
    *out = a;
    return true;
}

namespace {

// The IPv4 address, or an FNV-1a hash of the first bytes of the IPv6 one
// with the high bit set (so never an IPv4 key).
uint64_t KeyOf(const SocketAddress& a, int ipv6Bytes) {
    if (AddressFamily(a) != AF_INET6) return a.v4.sin_addr.s_addr;
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < ipv6Bytes; ++i) h = (h ^ a.v6.sin6_addr.s6_addr[i]) * 1099511628211ull;
    return h | (uint64_t(1) << 63);
}

} // namespace

uint64_t HostKey(const SocketAddress& a) { return KeyOf(a, 16); }

// Unmapping must come first: mapped addresses all begin with eight zero bytes, so hashing those
// would give every IPv4 client the same key.
uint64_t NetworkKey(const SocketAddress& a) {
    SocketAddress unmapped = a;
    UnmapAddress(&unmapped);
    return KeyOf(unmapped, 8);
}
