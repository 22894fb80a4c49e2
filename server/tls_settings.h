// Reading [tls]: certificate, key, require, anonymous_tls, require_reuse.
#pragma once
#include "server/server.h"

// A value of those keys that cannot be used.
struct BadTlsSetting {
    const char* key = nullptr;
    char value[260] = "";
    char wrong[400] = "";
};

// Sets `tlsSettings` and loads `tlsServerContext` from the profile; false,
// with the key, its value and what is wrong, when a value cannot be used or
// the certificate and key cannot be loaded.
bool ReadTlsSettings(BadTlsSetting* bad);
// Frees the loaded context (the application's end).
void ReleaseTlsSettings();
