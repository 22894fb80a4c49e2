// The failed logins of client addresses or user names, kept across
// connections for [limits] ban_after and login_delay_step_ms: a table of a
// fixed number of entries that every loop's thread uses (each call takes
// the table's lock for a few slots' work).  A full table forgets its least
// recently used entries, so that a client with many addresses or names
// cannot make it grow.
#pragma once
#include <cstdint>
#include <mutex>

class GuessTable {
public:
    // What a key has: its failures still remembered, and the moment its ban
    // ends (0: not banned).  Times are milliseconds of the loops' clock.
    struct State {
        unsigned failures = 0;
        uint64_t bannedUntil = 0;
    };

    // The key's state at now; a ban that has ended and failures older than
    // memoryMs are forgotten.
    State Look(uint64_t key, uint64_t now, uint64_t memoryMs);
    // One more failure of the key at now (none while it is banned): its
    // state after it.  banAfter failures (0: never) ban it until now +
    // banMs; *banned then tells that this failure set the ban.
    State Fail(uint64_t key, uint64_t now, uint64_t memoryMs, unsigned banAfter, uint64_t banMs,
               bool* banned);
    // The key's failures are forgotten (a login that succeeded).
    void Forget(uint64_t key);

    // Slots in all; a key may sit in one of kWays of them.
    static constexpr unsigned kSets = 1024;
    static constexpr unsigned kWays = 8;

private:
    struct Slot {
        uint64_t key = 0;
        uint64_t lastFailure = 0;   // also the age the eviction compares
        uint64_t bannedUntil = 0;
        unsigned failures = 0;
        bool used = false;
    };
    std::mutex lock;
    Slot slots[kSets * kWays];

    Slot* Find(uint64_t key);
    Slot* Place(uint64_t key);
    static void Age(Slot* slot, uint64_t now, uint64_t memoryMs);
};

// A key of the table for bytes of outside input (a user name, an address):
// a hash with a secret drawn at start-up, so that no client can choose keys
// that fall in one set and push out another's entry.  Letters count
// without their case when fold is true.
uint64_t GuessKey(char kind, const unsigned char* bytes, unsigned length, bool fold);
