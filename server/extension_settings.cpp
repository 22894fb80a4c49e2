// [general] extensions, passive_ports and passive_address, read once at start-up.
#include "server/extension_settings.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"

int16_t extensions = 0;
PassiveSettings passiveSettings;

namespace {

// The value of [general] key; false when the key is absent.
bool GeneralValue(const char* key, char (&value)[260]) {
    return GetPrivateProfileValue("general", key, value, sizeof value, ProfileFileName());
}

// A decimal number 1-65535 ending at *end; 0 when there is none.
unsigned long PortAt(const char* p, const char** end) {
    unsigned long v = 0;
    const char* start = p;
    // Stops at the first value above 65535, so v cannot overflow: 70000 ends the loop after its
    // fifth digit and yields 0, as a plain 0 does.
    for (; *p >= '0' && *p <= '9' && v <= 65535; ++p) v = v * 10 + unsigned(*p - '0');
    *end = p;
    return p > start && v <= 65535 ? v : 0;
}

// Copies the value, whose buffer belongs to the caller, but keeps key and wrong as pointers, so
// these must outlive bad. The result is always false, for a check to return directly.
bool Bad(BadExtensionSetting* bad, const char* key, const char* value, const char* wrong) {
    bad->key = key;
    snprintf(bad->value, sizeof bad->value, "%s", value);
    bad->wrong = wrong;
    return false;
}

} // namespace

bool ReadExtensionSettings(BadExtensionSetting* bad) {
    ProfileSnapshot profile(ProfileFileName());
    char value[260];
    // Results gather in locals and reach the globals only once all three keys have passed, so a
    // bad value leaves both as they were.
    int16_t on = 0;
    PassiveSettings passive;
    if (GeneralValue("extensions", value)) {
        if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0 && value[0])
            return Bad(bad, "extensions", value, "is not 0 or 1");
        // An empty value counts as 0.
        on = value[0] == '1';
    }
    if (GeneralValue("passive_ports", value) && value[0]) {
        const char* p;
        unsigned long low = PortAt(value, &p), high = 0;
        // 5000-5010 gives low 5000 and high 5010 with p at the NUL; a lone 5000 leaves high at 0
        // and is refused, as is trailing text.
        if (*p == '-') high = PortAt(p + 1, &p);
        if (!low || !high || *p || low > high)
            return Bad(bad, "passive_ports", value, "is not a port range LOW-HIGH (1-65535)");
        passive.lowPort = uint16_t(low);
        passive.highPort = uint16_t(high);
    }
    if (GeneralValue("passive_address", value) && value[0]) {
        if (inet_pton(AF_INET, value, &passive.address) != 1)
            return Bad(bad, "passive_address", value,
                       "is not an IPv4 address (such as 203.0.113.5)");
        passive.haveAddress = true;
    }
    extensions = on;
    passiveSettings = passive;
    return true;
}
