// The [limits] keys of the profile, read once at start-up.
#include <cstring>

#include "platform/profile.h"
#include "server/limits.h"

LimitSettings limits;

// ban_seconds counts even by itself: with just ban_seconds=60 this is true, although
// GuardingLogins needs ban_after or login_delay_step_ms.
bool AnyLimitSet() {
    const LimitSettings& l = limits;
    return l.idleTimeout || l.dataTimeout || l.maxSessions || l.maxPerAddress || l.loginFailures ||
           l.loginDelayMs || l.banAfter || l.banSeconds || l.loginDelayStepMs;
}

namespace {

struct LimitKey {
    const char* key;
    // A pointer to member, so that one loop can fill every field.
    unsigned LimitSettings::*field;
};

constexpr LimitKey kLimitKeys[] = {
    {"idle_timeout", &LimitSettings::idleTimeout},
    {"data_timeout", &LimitSettings::dataTimeout},
    {"max_sessions", &LimitSettings::maxSessions},
    {"max_per_address", &LimitSettings::maxPerAddress},
    {"login_failures", &LimitSettings::loginFailures},
    {"login_delay_ms", &LimitSettings::loginDelayMs},
    {"ban_after", &LimitSettings::banAfter},
    {"ban_seconds", &LimitSettings::banSeconds},
    {"login_delay_step_ms", &LimitSettings::loginDelayStepMs},
};

// A whole decimal number 0 to kLimitMax (empty: 0); false for anything else,
// a value cut by the buffer included.
bool LimitNumber(const char* text, unsigned* out) {
    unsigned long v = 0;
    size_t length = strlen(text);
    // A text of 259 characters fills the buffer and may have been cut, so it is refused even if
    // all its digits are zeros.
    if (length >= sizeof BadLimit::value - 1) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + unsigned(*p - '0');
        // Tested after each digit, so v never passes 10000009 and cannot overflow: "1000000" is
        // accepted, "1000001" fails at its last digit.
        if (v > kLimitMax) return false;
    }
    *out = unsigned(v);
    return true;
}

} // namespace

bool ReadLimitSettings(BadLimit* bad) {
    ProfileSnapshot profile(ProfileFileName());
    LimitSettings read;
    for (const LimitKey& k : kLimitKeys) {
        // Read straight into bad, so a refused value is already there to report.
        GetPrivateProfileString("limits", k.key, "", bad->value, sizeof bad->value,
                                ProfileFileName());
        if (!LimitNumber(bad->value, &(read.*k.field))) {
            bad->key = k.key;
            return false;
        }
    }
    // Assigned only once every key has passed; a bad value leaves limits as it was.
    limits = read;
    return true;
}
