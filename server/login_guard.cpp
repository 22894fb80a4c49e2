// [limits] ban_after, ban_seconds and login_delay_step_ms: the failed logins
// of a client address (an IPv6 address by its /64, which one client
// usually holds whole) and of a user name (known or not, so that a ban says
// nothing of which names exist), counted across connections and every
// loop.  A failure makes the next wrong password's reply wait longer; at
// ban_after failures the address or name is refused for ban_seconds.
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include "platform/msgloop.h"
#include "server/guess_table.h"
#include "server/limits.h"

namespace {

// The longest wait login_delay_step_ms adds to a reply.
constexpr uint64_t kMaxStepDelayMs = 30000;

GuessTable addresses;
GuessTable names;

unsigned BanSeconds() { return limits.banSeconds ? limits.banSeconds : kDefaultBanSeconds; }

// Failures are remembered for as long as a ban lasts after the last one.
uint64_t MemoryMs() { return uint64_t(BanSeconds()) * 1000; }

uint64_t AddressKey(const Session* s) {
    SocketAddress a = s->peerAddr;
    UnmapAddress(&a);
    if (AddressFamily(a) == AF_INET6)   // the first 64 bits: the network
        return GuessKey('6', a.v6.sin6_addr.s6_addr, 8, false);
    return GuessKey('4', reinterpret_cast<const unsigned char*>(&a.v4.sin_addr.s_addr), 4, false);
}

// User names are looked up in the profile without their case.
uint64_t NameKey(const Session* s) {
    const char* name = s->userName;
    return GuessKey('u', reinterpret_cast<const unsigned char*>(name), unsigned(strlen(name)),
                    true);
}

struct PeerText {
    char text[INET6_ADDRSTRLEN];
    explicit PeerText(const Session* s) { AddressText(s->peerAddr, text, sizeof text); }
};

void LogBans(Session* s, bool address, bool name, unsigned failures) {
    PeerText peer(s);
    if (address && s->userName[0])
        LogFormat(s, LogSwitch::logins, 'L', "Banned %s for %u s after %u failed logins (user %s).",
                  peer.text, BanSeconds(), failures, s->userName);
    else if (address)
        LogFormat(s, LogSwitch::logins, 'L', "Banned %s for %u s after %u failed logins.",
                  peer.text, BanSeconds(), failures);
    if (name)
        LogFormat(s, LogSwitch::logins, 'L',
                  "Banned user %s for %u s after %u failed logins (last from %s).", s->userName,
                  BanSeconds(), failures, peer.text);
}

} // namespace

bool GuardingLogins() { return limits.banAfter || limits.loginDelayStepMs; }

bool AdmitUnbanned(SessionNode* node) {
    if (!limits.banAfter) return true;
    Session* s = &node->session;
    if (!addresses.Look(AddressKey(s), msgloop::GetTickCount64(), MemoryMs()).bannedUntil)
        return true;
    LogFormat(s, LogSwitch::logins, 'L', "Refused %s: banned for failed logins.",
              PeerText(s).text);
    CloseOnLimit(node, "421 Too many failed logins, try later.", "ban_seconds", BanSeconds());
    return false;
}

bool LoginBanned(Session* s) {
    if (!limits.banAfter) return false;
    uint64_t now = msgloop::GetTickCount64();
    bool address = addresses.Look(AddressKey(s), now, MemoryMs()).bannedUntil != 0;
    bool name = !address && s->userName[0] &&
                names.Look(NameKey(s), now, MemoryMs()).bannedUntil != 0;
    if (!address && !name) return false;
    PeerText peer(s);
    if (name)
        LogFormat(s, LogSwitch::logins, 'L', "Refused %s: user %s banned for failed logins.",
                  peer.text, s->userName);
    else if (s->userName[0])
        LogFormat(s, LogSwitch::logins, 'L', "Refused %s: banned for failed logins (user %s).",
                  peer.text, s->userName);
    else
        LogFormat(s, LogSwitch::logins, 'L', "Refused %s: banned for failed logins.", peer.text);
    return true;
}

unsigned NoteLoginFailure(Session* s) {
    if (!GuardingLogins()) return 0;
    uint64_t now = msgloop::GetTickCount64();
    uint64_t banMs = MemoryMs();
    bool addressBanned = false, nameBanned = false;
    unsigned failures =
        addresses.Fail(AddressKey(s), now, banMs, limits.banAfter, banMs, &addressBanned).failures;
    if (s->userName[0])
        failures = std::max(failures, names.Fail(NameKey(s), now, banMs, limits.banAfter, banMs,
                                                 &nameBanned).failures);
    if (addressBanned || nameBanned) LogBans(s, addressBanned, nameBanned, limits.banAfter);
    if (!limits.loginDelayStepMs || failures < 2) return 0;
    return unsigned(std::min(uint64_t(limits.loginDelayStepMs) * (failures - 1), kMaxStepDelayMs));
}

void NoteLoginSuccess(Session* s) {
    if (!GuardingLogins() || !s->userName[0]) return;
    names.Forget(NameKey(s));
}
