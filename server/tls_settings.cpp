// [tls] in the profile, read once at start-up.  A certificate without a key
// entry is taken to hold its key too (one PEM file with both).
#include "server/tls_settings.h"

#include <cstdio>
#include <cstring>

#include "platform/profile.h"
#include "platform/tls.h"

TlsSettings tlsSettings;
TlsServerContext* tlsServerContext = nullptr;

namespace {

// The value of [tls] key; false when the key is absent.
bool TlsValue(const char* key, char (&value)[260]) {
    return GetPrivateProfileValue("tls", key, value, sizeof value, ProfileFileName());
}

// Returns false in every case, so that a caller can report and fail in one statement. The key is
// kept as a pointer and must outlive the call, as the literals here do; the texts are copied, cut
// to fit, because callers pass local buffers.
bool Bad(BadTlsSetting* bad, const char* key, const char* value, const char* wrong) {
    bad->key = key;
    snprintf(bad->value, sizeof bad->value, "%s", value);
    snprintf(bad->wrong, sizeof bad->wrong, "%s", wrong);
    return false;
}

struct TlsSwitch {
    const char* key;
    bool TlsSettings::*field;
};

constexpr TlsSwitch kTlsSwitches[] = {
    {"require", &TlsSettings::require},
    {"anonymous_tls", &TlsSettings::anonymousTls},
    {"require_reuse", &TlsSettings::requireReuse},
};

// The switches 0 or 1 (absent or empty: the default); false for another value.
bool ReadSwitches(TlsSettings* read, BadTlsSetting* bad) {
    char value[260];
    for (const TlsSwitch& k : kTlsSwitches) {
        if (!TlsValue(k.key, value) || !value[0]) continue;
        // The whole text must match, so 01 or yes is refused and the first character is enough
        // below.
        if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0)
            return Bad(bad, k.key, value, "is not 0 or 1");
        read->*k.field = value[0] == '1';
    }
    return true;
}

} // namespace

// Works on local copies and sets the globals only once everything has been accepted, so a bad
// profile leaves the settings in force as they were. A certificate or key that is present but
// empty counts as absent.
bool ReadTlsSettings(BadTlsSetting* bad) {
    ProfileSnapshot profile(ProfileFileName());
    TlsSettings read;
    if (!ReadSwitches(&read, bad)) return false;
    char certificate[260] = "", key[260] = "";
    bool haveCertificate = TlsValue("certificate", certificate) && certificate[0];
    bool haveKey = TlsValue("key", key) && key[0];
    if (!haveCertificate) {
        if (haveKey) return Bad(bad, "key", key, "is set, but [tls] certificate is not");
        if (read.require) return Bad(bad, "require", "1", "needs [tls] certificate");
        tlsSettings = read;
        return true;
    }
    char error[300] = "";
    TlsServerContext* context = LoadTlsServerContext(certificate, haveKey ? key : certificate,
                                                     error, sizeof error);
    if (!context) {
        char wrong[360];
        snprintf(wrong, sizeof wrong, "cannot be used: %s", error[0] ? error : "unknown error");
        return Bad(bad, "certificate", certificate, wrong);
    }
    // The old context is freed only now that its replacement has loaded.
    ReleaseTlsSettings();
    tlsServerContext = context;
    tlsSettings = read;
    return true;
}

// The null pointer makes a second call do nothing and turns TlsRequiredFor false.
void ReleaseTlsSettings() {
    if (tlsServerContext) FreeTlsServerContext(tlsServerContext);
    tlsServerContext = nullptr;
}

// Without a loaded certificate the answer is false whatever the switches say. With require 1 and
// anonymous_tls 0, named users get true and anonymous ones false.
bool TlsRequiredFor(bool anonymous) {
    return tlsServerContext && tlsSettings.require && (!anonymous || tlsSettings.anonymousTls);
}
