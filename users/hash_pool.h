// The worker threads that compute the modern password hashes off the event
// loop.  Work goes in from the loop; each result comes back to the loop as a
// message to the pool's own window (the one cross-thread post of msgloop),
// where the work's done runs.
#pragma once
#include <cstdint>

#include "platform/work_pool.h"
#include "server/server.h"
#include "users/users.h"

struct HashWork : PoolJob {
    enum class Kind : uint8_t { check, make };
    Kind kind = Kind::check;
    // Read and written by the worker.
    char password[kInputSize] = "";    // cleared by the worker once hashed
    char entry[kHashEntrySize] = "";   // check: the stored entry; make: the new one
    char scheme[16] = "";              // make: the scheme (MakePasswordHash)
    bool ok = false;                   // check: the password matched; make: made
    // The loop's own, never touched by the worker.
    void (*done)(HashWork* work) = nullptr;   // on the loop it came from, with the result
    uint64_t ticket = 0;               // the session waiting for it (HoldInput)
    bool anonymous = false;
    // make: where the session's log lines went, for a session that ended
    // before its rehash came back.
    CLodanView* view = nullptr;
    int16_t sessionNumber = 0;
    char userName[kNameSize] = "";
    char oldEntry[kPathSize] = "";     // make: the entry it replaces
    char loggedPassword[204] = "";     // the 'A' line's text, kept only for the anonymous user
};

// True when the workers run: they are started at the first call, as many
// as ReadHashSettings found (a server whose entries are all DES never starts
// a thread).  False when none could be started or results could not be
// posted back; later calls then say the same.
bool HashPoolReady();
// Queues work (allocated with new) for the session while the pool runs; its
// done runs later on the loop, after which the work is cleared and deleted.
// Work is queued by the session's client address (an IPv6 address by its
// /64), and the workers take the addresses in turn; one address has at most
// HashJobsPerAddress() jobs on workers at once, the rest wait (the sessions'
// input held meanwhile), so that many sessions of one address keep no other
// address's login waiting longer than about one hash.
void SubmitHashWork(const Session* s, HashWork* work);
// Half the workers, at least one: the others stay free for other addresses.
unsigned HashJobsPerAddress();
// Ends the workers after the hash each is computing (at exit): queued work
// is dropped with its passwords cleared.
void StopHashPool();
