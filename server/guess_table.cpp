#include "server/guess_table.h"

#include <chrono>
#include <sys/random.h>

namespace {

// splitmix64's finaliser: every bit of the input moves the whole result.
uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Drawn once, before the first key is made (a function-local static is
// initialised once, whichever thread comes first).  Without the kernel's
// random bytes, the clock and an address stand in.
uint64_t Secret() {
    static const uint64_t secret = [] {
        uint64_t drawn = 0;
        if (getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) == ssize_t(sizeof drawn)) return drawn;
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        return Mix(uint64_t(ticks) ^ reinterpret_cast<uintptr_t>(&drawn));
    }();
    return secret;
}

} // namespace

uint64_t GuessKey(char kind, const unsigned char* bytes, unsigned length, bool fold) {
    uint64_t h = Mix(Secret() ^ uint64_t(uint8_t(kind)));
    for (unsigned i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        if (fold && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        h = Mix(h ^ c);
    }
    return Mix(h ^ length);
}

void GuessTable::Age(Slot* slot, uint64_t now, uint64_t memoryMs) {
    if (slot->bannedUntil) {
        if (now < slot->bannedUntil) return;
        slot->bannedUntil = 0;
        slot->failures = 0;   // after a ban the key starts again
    }
    if (now - slot->lastFailure > memoryMs) slot->failures = 0;
}

GuessTable::Slot* GuessTable::Find(uint64_t key) {
    Slot* set = &slots[(key >> 32) % kSets * kWays];
    for (unsigned i = 0; i < kWays; ++i)
        if (set[i].used && set[i].key == key) return &set[i];
    return nullptr;
}

// A slot for a key not in the table: a free one of its set, else the one
// least recently failed of those not banned, else the least recent of all.
GuessTable::Slot* GuessTable::Place(uint64_t key) {
    Slot* set = &slots[(key >> 32) % kSets * kWays];
    Slot* free = nullptr;
    Slot* oldest = nullptr;
    Slot* oldestBanned = nullptr;
    for (unsigned i = 0; i < kWays; ++i) {
        Slot* s = &set[i];
        if (!s->used) {
            free = s;
            break;
        }
        Slot*& pick = s->bannedUntil ? oldestBanned : oldest;
        if (!pick || s->lastFailure < pick->lastFailure) pick = s;
    }
    Slot* slot = free ? free : oldest ? oldest : oldestBanned;
    *slot = Slot{};
    slot->used = true;
    slot->key = key;
    return slot;
}

GuessTable::State GuessTable::Look(uint64_t key, uint64_t now, uint64_t memoryMs) {
    std::lock_guard<std::mutex> hold(lock);
    Slot* slot = Find(key);
    if (!slot) return State{};
    Age(slot, now, memoryMs);
    return State{slot->failures, slot->bannedUntil};
}

GuessTable::State GuessTable::Fail(uint64_t key, uint64_t now, uint64_t memoryMs,
                                   unsigned banAfter, uint64_t banMs, bool* banned) {
    *banned = false;
    std::lock_guard<std::mutex> hold(lock);
    Slot* slot = Find(key);
    if (!slot) slot = Place(key);
    Age(slot, now, memoryMs);
    if (!slot->bannedUntil) {
        if (slot->failures < UINT32_MAX) ++slot->failures;
        slot->lastFailure = now;
        if (banAfter && slot->failures >= banAfter) {
            slot->bannedUntil = now + banMs;
            *banned = true;
        }
    }
    return State{slot->failures, slot->bannedUntil};
}

void GuessTable::Forget(uint64_t key) {
    std::lock_guard<std::mutex> hold(lock);
    Slot* slot = Find(key);
    if (slot && !slot->bannedUntil) slot->failures = 0;
}
