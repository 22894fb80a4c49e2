#include "server/greeting.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/msgloop.h"
#include "platform/profile.h"

char greetingLines[kGreetingLines][kGreetingLineLength + 1];
int16_t greetingCount = 0;

namespace {

struct GreetingCopy {
    char lines[kGreetingLines][kGreetingLineLength + 1];
    int count = 0;
};

// What PublishGreeting made last, and how many times it did.
std::mutex publishedLock;
GreetingCopy published;
std::atomic<uint32_t> publications{0};

// Each other loop's copy, taken when the publications counter has moved.
thread_local GreetingCopy loopCopy;
thread_local uint32_t loopCopyOf = 0;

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

void PublishGreeting() {
    std::lock_guard<std::mutex> hold(publishedLock);
    memcpy(published.lines, greetingLines, sizeof published.lines);
    published.count = greetingCount;
    publications.fetch_add(1, std::memory_order_release);
}

GreetingText LoopGreeting() {
    if (msgloop::ThisLoop() == 0) return {greetingLines, greetingCount};
    uint32_t now = publications.load(std::memory_order_acquire);
    if (now != loopCopyOf) {
        std::lock_guard<std::mutex> hold(publishedLock);
        loopCopy = published;
        loopCopyOf = publications.load(std::memory_order_relaxed);
    }
    return {loopCopy.lines, loopCopy.count};
}

void LoadProfileGreeting() {
    static char read[kGreetingLines][kGreetingLineLength + 1];
    int count = ReadProfileGreeting(read);
    if (count == 0) return;
    memcpy(greetingLines, read, sizeof read);
    greetingCount = int16_t(count);
    PublishGreeting();
}
