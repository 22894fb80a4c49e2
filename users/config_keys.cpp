// The table of settings and the checks of their values.  Each check takes
// what the server takes where it reads the key (server/lodan_app.cpp for
// port and address, server/extension_settings.cpp for the extension keys,
// server/limit_settings.cpp for [limits], users/hash_scheme.cpp for hash,
// server/privileges.cpp for user and files_user), and is at times stricter: a switch is 0
// or 1, and an empty value is taken only by the log file, so that whatever
// lodan-config writes the server starts with.
#include "users/config_keys.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/account.h"
#include "platform/netaddr.h"
#include "users/users.h"

namespace {

// These three bounds are copies kept in step by hand. If a server constant grows and its copy does
// not, values the server takes are refused here.
constexpr unsigned kLimitHigh = 1000000;   // as server/limits.h kLimitMax
constexpr unsigned kHashThreadsHigh = 64;  // as users/hash_pool.cpp kMaxThreads
constexpr unsigned kLoopsHigh = 256;       // as server/loop_threads.h kMaxLoops

// The two numbers are the range of a KeyKind::number entry; other kinds leave them 0 and are
// checked without them. The default and meaning are display texts: changing one here does not
// change what a program does when the key is absent. An entry without an effect gets nextStart, so
// hash alone names another. The order of the entries is the order in which they are listed.
constexpr ConfigKey kKeys[] = {
    {"general", "port", KeyKind::port, 0, 0, "21", "TCP port to listen on"},
    {"general", "address", KeyKind::address, 0, 0, "any IPv4 address",
     "address to listen on (IPv6 and :: need extensions=1)"},
    {"general", "extensions", KeyKind::onOff, 0, 0, "0",
     "1: passive mode, IPv6 and the other commands of today's clients"},
    {"general", "passive_ports", KeyKind::portRange, 0, 0, "any ephemeral port",
     "ports of passive listeners (with extensions=1)"},
    {"general", "passive_address", KeyKind::ipv4, 0, 0, "the control connection's local address",
     "address a 227 reply announces, behind NAT (with extensions=1)"},
    {"general", "greedy", KeyKind::onOff, 0, 0, "0", "1: an upload step reads up to 1 MiB"},
    {"general", "threads", KeyKind::number, 0, kLoopsHigh, "1",
     "event loops, each on a thread of its own (0: one per online CPU)"},
    {"general", "user", KeyKind::account, 0, 0, "nobody",
     "account that reads the profile, the key and the log when started as root"},
    {"general", "files_user", KeyKind::account, 0, 0, "nobody",
     "account whose rights serve the sessions' files when started as root"},
    {"logging", "logfile", KeyKind::file, 0, 0, "none (no log)", "the event log file"},
    {"logging", "logging", KeyKind::onOff, 0, 0, "0", "the Logging On switch (gates nothing)"},
    {"logging", "puts", KeyKind::onOff, 0, 0, "0", "1: log files received"},
    {"logging", "gets", KeyKind::onOff, 0, 0, "0", "1: log files sent"},
    {"logging", "anonymous", KeyKind::onOff, 0, 0, "0", "1: log anonymous logins"},
    {"logging", "commands", KeyKind::onOff, 0, 0, "0", "1: log commands"},
    {"logging", "logins", KeyKind::onOff, 0, 0, "0", "1: log logins"},
    {"logging", "connections", KeyKind::onOff, 0, 0, "0", "1: log connects and disconnects"},
    {"secure", "secure", KeyKind::onOff, 0, 0, "1", "1: passwords are checked"},
    {"secure", "allow_anon", KeyKind::onOff, 0, 0, "0", "1: anonymous and ftp may log in"},
    {"secure", "anon_write", KeyKind::onOff, 0, 0, "1", "0: anonymous may only read"},
    {"secure", "hash", KeyKind::scheme, 0, 0, "des", "scheme of password entries written",
     KeyEffect::nextPassword},
    {"secure", "hash_threads", KeyKind::number, 0, kHashThreadsHigh, "the online CPUs, at most 4",
     "threads checking modern password entries (0: the default)"},
    {"secure", "rehash_on_login", KeyKind::onOff, 0, 0, "0",
     "1: a DES entry is rewritten in the hash scheme at login"},
    {"limits", "idle_timeout", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "seconds without a command, then 421"},
    {"limits", "data_timeout", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "seconds a data connection may go without progress"},
    {"limits", "max_sessions", KeyKind::number, 0, kLimitHigh, "0 (none)", "sessions at once"},
    {"limits", "max_per_address", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "sessions at once from one client address"},
    {"limits", "login_failures", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "wrong passwords on one connection, then 421"},
    {"limits", "login_delay_ms", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "milliseconds before a wrong password is answered"},
    {"limits", "ban_after", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "failed logins of an address (IPv6: its /64) or a name, then a ban"},
    {"limits", "ban_seconds", KeyKind::number, 0, kLimitHigh, "600 with ban_after",
     "seconds a ban lasts, and a failure is remembered"},
    {"limits", "login_delay_step_ms", KeyKind::number, 0, kLimitHigh, "0 (none)",
     "milliseconds each remembered failure adds to the delay"},
    {"tls", "certificate", KeyKind::file, 0, 0, "none (no TLS)",
     "PEM file of the certificate and its chain: AUTH TLS offered"},
    {"tls", "key", KeyKind::file, 0, 0, "none (the certificate file holds it)",
     "PEM file of the certificate's private key"},
    {"tls", "require", KeyKind::onOff, 0, 0, "0", "1: named users must use TLS"},
    {"tls", "anonymous_tls", KeyKind::onOff, 0, 0, "0", "1: require applies to anonymous too"},
    {"tls", "require_reuse", KeyKind::onOff, 0, 0, "1",
     "1: a data connection must resume a TLS session of its user and address"},
};

// Returns false so that a check can be written as "test || Wrong(...)". A text longer than the
// buffer is cut, and why is left untouched when the test passes.
bool Wrong(char* why, size_t size, const char* text) {
    snprintf(why, size, "%s", text);
    return false;
}

// The bytes are compared as unsigned: where char is signed, the bytes of a UTF-8 file name would
// be negative, fall below 0x20 and be refused. Tab and newline count as control characters.
bool HasControl(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number 1-65535 ending at *end; 0 when there is none (as the
// server reads each side of passive_ports).
unsigned long PortAt(const char* p, const char** end) {
    // The loop stops once v exceeds 65535, so v cannot overflow however many digits follow. For
    // "655360" it stops at 65536 with the last 0 unread, and the result is 0. Port 0 itself also
    // gives 0, so one value stands for every unusable port.
    unsigned long v = 0;
    const char* start = p;
    for (; *p >= '0' && *p <= '9' && v <= 65535; ++p) v = v * 10 + unsigned(*p - '0');
    *end = p;
    return p > start && v <= 65535 ? v : 0;
}

// Digits only, from low to high (a value with anything else is refused whole).
bool WholeNumber(const char* text, unsigned long low, unsigned long high) {
    // An empty text would otherwise skip the loop and pass as 0 wherever low is 0.
    if (!*text) return false;
    unsigned long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + unsigned(*p - '0');
        // Testing after each digit keeps v at or below high before the next multiplication, so a
        // long run of digits cannot wrap round into the range. With high 256, "300" goes 3, 30,
        // 300 and is refused. Leading zeros are accepted: "007" is 7.
        if (v > high) return false;
    }
    return v >= low;
}

// The message quotes the entry's own range: 300 for threads gives "is not a whole number 0-256".
bool NumberUsable(const ConfigKey& k, const char* value, char* why, size_t size) {
    if (WholeNumber(value, k.low, k.high)) return true;
    snprintf(why, size, "is not a whole number %u-%u", k.low, k.high);
    return false;
}

bool PortRangeUsable(const char* value, char* why, size_t size) {
    const char* p;
    // For "5000-5010" the first call stops at the dash with low 5000, the second at the terminator
    // with high 5010. A lone "5000" leaves high at 0 and is refused, as is "5000-5010x", where p
    // still points at the x. Equal ports make a range of one.
    unsigned long low = PortAt(value, &p), high = 0;
    if (*p == '-') high = PortAt(p + 1, &p);
    if (low && high && !*p && low <= high) return true;
    return Wrong(why, size, "is not a port range LOW-HIGH (1-65535)");
}

bool AddressUsable(const char* value, bool extensionsOn, char* why, size_t size) {
    SocketAddress parsed;
    if (!ParseAddress(value, &parsed))
        return Wrong(why, size, "is not an IPv4 address (such as 127.0.0.1)");
    // This check depends on a second key, so whether an IPv6 address is usable changes with the
    // extensions value the caller passes.
    if (AddressFamily(parsed) == AF_INET6 && !extensionsOn)
        return Wrong(why, size, "is an IPv6 address; IPv6 needs [general] extensions=1");
    return true;
}

// Expects a value that ValueUsable has already found non-empty, short enough and without control
// characters or outer blanks. The parsed address and account are discarded; only whether the parse
// succeeded matters.
bool KindUsable(const ConfigKey& k, const char* value, bool extensionsOn, char* why,
                size_t size) {
    in_addr v4;
    Account account;
    switch (k.kind) {
    case KeyKind::onOff:
        // The comparison is exact, so "01", "yes" and "on" are refused.
        return (strcmp(value, "0") == 0 || strcmp(value, "1") == 0) ||
               Wrong(why, size, "is not 0 or 1");
    case KeyKind::number:
        return NumberUsable(k, value, why, size);
    case KeyKind::port:
        return WholeNumber(value, 1, 65535) ||
               Wrong(why, size, "is not a port number (1-65535)");
    case KeyKind::portRange:
        return PortRangeUsable(value, why, size);
    case KeyKind::address:
        return AddressUsable(value, extensionsOn, why, size);
    case KeyKind::ipv4:
        // inet_pton takes just the full dotted form, so a short form such as "10.1" is refused.
        return inet_pton(AF_INET, value, &v4) == 1 ||
               Wrong(why, size, "is not an IPv4 address (such as 203.0.113.5)");
    case KeyKind::scheme:
        return KnownHashScheme(value) ||
               Wrong(why, size, "is not a known scheme (yescrypt, sha512, bcrypt or des)");
    case KeyKind::account:
        // The length must be below the size of account.name, which leaves room for the terminator,
        // and is tested before the lookup. Blanks inside the name are refused here because
        // ValueUsable looks at the ends alone.
        return (strlen(value) < sizeof account.name && !strpbrk(value, " \t") &&
                FindAccount(value, &account)) ||
               Wrong(why, size, "is not an account on this machine");
    case KeyKind::file:
        // The path is not looked up, so a file that does not exist yet can be set.
        return true;
    }
    // The switch has no default label, so a compiler can warn when a new KeyKind lacks a case.
    return false;
}

} // namespace

std::span<const ConfigKey> ConfigKeys() { return kKeys; }

// Splits at the first dot: "limits.idle_timeout" gives a section of 6 characters and the key after
// it. A name without a dot finds nothing. The result points into the static table, so it stays
// valid and is not to be freed.
const ConfigKey* FindConfigKey(const char* name) {
    const char* dot = strchr(name, '.');
    if (!dot) return nullptr;
    size_t sectionLength = size_t(dot - name);
    // The lengths are compared first because strncasecmp looks at sectionLength characters only:
    // without that test "log.puts" would match the section "logging".
    for (const ConfigKey& k : kKeys)
        if (strlen(k.section) == sectionLength && strncasecmp(k.section, name, sectionLength) == 0 &&
            strcasecmp(k.key, dot + 1) == 0)
            return &k;
    return nullptr;
}

// The general checks come before the check by kind, and the first one that fails supplies the
// message.
bool ValueUsable(const ConfigKey& k, const char* value, bool extensionsOn, char* why,
                 size_t whySize) {
    size_t length = strlen(value);
    // A value of 258 bytes passes and one of 259 is refused; bytes are counted, not characters.
    if (length > kMaxConfigValue) {
        snprintf(why, whySize, "is longer than %zu bytes", kMaxConfigValue);
        return false;
    }
    if (HasControl(value)) return Wrong(why, whySize, "contains a control character");
    // An empty log file name means no log; an empty address, every IPv4 address.
    if (!length)
        return k.kind == KeyKind::file || k.kind == KeyKind::address ||
               Wrong(why, whySize, "is empty; unset gives the key its default");
    // Reading value[length - 1] relies on the empty value having returned above.
    if (IsBlank(value[0]) || IsBlank(value[length - 1]))
        return Wrong(why, whySize, "has blanks at either end, which the profile drops");
    return KindUsable(k, value, extensionsOn, why, whySize);
}

const char* KindText(const ConfigKey& k, char* out, size_t size) {
    // Indexed by the number of the KeyKind, so the texts must follow the order of the enumeration,
    // and a new kind needs its text at the same place. The empty second entry holds the place of
    // number, whose text is built from the entry's range, such as "0-64" for hash_threads.
    static const char* const kTexts[] = {
        "0 or 1", "", "1-65535", "LOW-HIGH", "IPv4 or IPv6 address", "IPv4 address",
        "yescrypt|sha512|bcrypt|des", "account name", "file name",
    };
    if (k.kind == KeyKind::number)
        snprintf(out, size, "%u-%u", k.low, k.high);
    else
        snprintf(out, size, "%s", kTexts[int(k.kind)]);
    // Returns the caller's buffer, so the call can stand directly as an argument of a print; a
    // text too long for it is cut.
    return out;
}
