// Transfer parameters: TYPE, MODE, STRU and PORT.
#pragma once
#include <cstdint>

#include "platform/netaddr.h"

// The six numbers of a PORT parameter, each as a 16-bit signed value.
struct PortNumbers {
    int16_t h[4];
    int16_t p1, p2;
};

// Reads "h1,h2,h3,h4,p1,p2" the way a formatted scan with "%d,%d,%d,%d,%d,%d"
// does: white space is skipped before each number (not before a comma), each
// number has an optional sign and at least one digit and wraps to 16 bits,
// text after the sixth number is ignored.  False unless all six were read.
bool ParsePortParameter(const char* text, PortNumbers* out);

// The port p1 * 256 + p2 in 16-bit arithmetic.
uint16_t PortOf(const PortNumbers& n);

// An EPRT parameter, "<d>protocol<d>address<d>port<d>" with one delimiter
// character d (33-126) throughout: protocol 1 with an IPv4 address or 2 with
// an IPv6 one, the port decimal (0-65535).
struct EprtParameter {
    SocketAddress address;   // with the port set
    uint16_t port;
};
enum class EprtParse { ok, malformed, unknownProtocol };
EprtParse ParseEprtParameter(const char* text, EprtParameter* out);
