// Socket addresses of either family, as the sessions keep them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

// An IPv4 or IPv6 address with its port.  A client that reaches an IPv6
// listener with an IPv4 address (::ffff:a.b.c.d) is kept as IPv4
// (UnmapAddress), so that PORT, PASV and the per-address limits see the
// address the client itself knows.
union SocketAddress {
    sockaddr_in6 v6;   // first: value-initialisation zeroes the largest member
    sockaddr_in v4;
    sockaddr any;
};

inline int AddressFamily(const SocketAddress& a) { return a.any.sa_family; }
// The length the socket calls take for the address's family.
int AddressLength(const SocketAddress& a);
uint16_t AddressPort(const SocketAddress& a);
void SetAddressPort(SocketAddress* a, uint16_t port);
// An IPv4-mapped IPv6 address becomes the IPv4 address; others stay.
void UnmapAddress(SocketAddress* a);
// Same family and host address (ports are not compared).
bool SameHost(const SocketAddress& a, const SocketAddress& b);
// The host address as text (no port); "?" when it cannot be shown.
void AddressText(const SocketAddress& a, char* out, std::size_t outSize);
// Parses an IPv4 or IPv6 literal; false when it is neither.
bool ParseAddress(const char* text, SocketAddress* out);
// A key for maps of hosts: the IPv4 address, or a hash of the IPv6 one
// marked by its high bit.
uint64_t HostKey(const SocketAddress& a);
// The same for the client's network, as the limits count clients: an IPv4
// address, or an IPv6 address by its /64 (which one client commonly holds
// whole); an IPv4-mapped address counts as the IPv4 one.
uint64_t NetworkKey(const SocketAddress& a);
