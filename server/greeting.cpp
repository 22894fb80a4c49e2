#include "server/greeting.h"

#include <cstdio>
#include <cstring>

#include "platform/profile.h"

char greetingLines[kGreetingLines][kGreetingLineLength + 1];
int16_t greetingCount = 0;

namespace {

// Room for a quoted line of full length and more, so that a longer
// hand-written line is seen as longer and cut at a character boundary.
constexpr unsigned kValueSize = 2 * kGreetingLineLength + 8;

// The line of a stored value: its enclosing double quotes removed, then cut
// to the greeting's length without splitting a UTF-8 character.
void TakeLine(const char* value, char* out) {
    size_t length = strlen(value);
    if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
        ++value;
        length -= 2;
    }
    if (length > size_t(kGreetingLineLength)) {
        length = kGreetingLineLength;
        while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
    }
    memcpy(out, value, length);
    out[length] = '\0';
}

} // namespace

int ReadProfileGreeting(char (&lines)[kGreetingLines][kGreetingLineLength + 1]) {
    ProfileSnapshot profile(ProfileFileName());
    int count = 0;
    for (; count < kGreetingLines; ++count) {
        char key[16], value[kValueSize];
        snprintf(key, sizeof key, kGreetingKeyFormat, count + 1);
        if (!GetPrivateProfileValue(kGreetingSection, key, value, sizeof value,
                                    ProfileFileName()))
            break;
        TakeLine(value, lines[count]);
    }
    return count;
}

void LoadProfileGreeting() {
    static char read[kGreetingLines][kGreetingLineLength + 1];
    int count = ReadProfileGreeting(read);
    if (count == 0) return;
    memcpy(greetingLines, read, sizeof read);
    greetingCount = int16_t(count);
}
