// Reading [general] extensions, passive_ports and passive_address.
#pragma once
#include "server/server.h"

// A value of those keys that cannot be used.
struct BadExtensionSetting {
    const char* key = nullptr;
    char value[260] = "";
    const char* wrong = "";
};

// Sets `extensions` and `passiveSettings` from the profile; false, with the
// key, its value and what is wrong, for a value that cannot be used.
bool ReadExtensionSettings(BadExtensionSetting* bad);
