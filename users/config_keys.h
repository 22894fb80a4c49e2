// The settings lodan-config shows and changes: every key of [general],
// [logging], [secure], [limits] and [tls], the kind of value each takes, what an
// absent key means, and the check the server makes of a value at start-up.
#pragma once
#include <cstddef>
#include <span>

enum class KeyKind {
    onOff,       // 0 or 1
    number,      // a whole decimal number from low to high
    port,        // a port number 1-65535
    portRange,   // LOW-HIGH, both ports, LOW not above HIGH
    address,     // an IPv4 literal, or with [general] extensions=1 an IPv6 one
    ipv4,        // an IPv4 literal
    scheme,      // a password hash scheme
    account,     // an account of this machine
    file,        // a path; empty: none
};

// When a changed key is used by the programs that read it.
enum class KeyEffect { nextStart, nextPassword };

struct ConfigKey {
    const char* section;
    const char* key;
    KeyKind kind;
    unsigned low = 0;   // number: the range
    unsigned high = 0;
    const char* fallback = "";   // what an absent key means
    const char* meaning = "";
    KeyEffect effect = KeyEffect::nextStart;
};

// Every key, in the order lodan-config lists them (grouped by section).
std::span<const ConfigKey> ConfigKeys();

// The key "section.key" (names in either case); null when there is none.
const ConfigKey* FindConfigKey(const char* name);

// The longest value lodan-config writes: the server reads values into
// buffers of 260 bytes and refuses (or would cut) one of 259.
constexpr size_t kMaxConfigValue = 258;

// True when the server takes value for the key at start-up; otherwise false
// with what is wrong with it in why ("is not a port number (1-65535)"), as
// the server words it where it checks the key.  extensionsOn: the profile's
// [general] extensions is 1 (IPv6 listening addresses need it).
bool ValueUsable(const ConfigKey& k, const char* value, bool extensionsOn, char* why,
                 size_t whySize);

// How the kind's values are written ("0 or 1", "LOW-HIGH"), for the help.
const char* KindText(const ConfigKey& k, char* out, size_t size);
