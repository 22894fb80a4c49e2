// The worker threads that compute HASH's digests off the event loops.  A
// job goes to a worker for one step (kDigestStepBytes of the file at most),
// then back to the loop it came from as a message, where its stepped
// callback decides: the next step, or the end.  So no file holds a worker
// or a loop for long, and a job whose session ended is dropped on its loop
// at the end of the step it was in.
#pragma once
#include <cstdint>

#include "commands/digest.h"
#include "commands/reply_text.h"
#include "platform/fileio.h"
#include "platform/work_pool.h"

constexpr unsigned kDigestStepBytes = 1u << 20;   // one step's share of the file
constexpr unsigned kDigestReadBytes = 1u << 16;   // one read of it

struct DigestJob : PoolJob {
    // Read and written by the worker during a step, by the loop between them.
    DataFile file;
    Digest digest;
    uint64_t digested = 0;             // bytes added so far
    bool finished = false;             // the end of the file was reached
    bool failed = false;               // a read or the digest failed
    char hex[kDigestHexSize] = "";     // once finished
    unsigned char buffer[kDigestReadBytes];
    // The loop's own, never touched by the worker.
    void (*stepped)(DigestJob* job) = nullptr;   // on the loop it came from, after each step
    uint64_t ticket = 0;               // the session waiting for it (HoldInput)
    int algorithm = 0;
    char name[kEchoedNameSize] = "";   // the name as the reply echoes it
};

// True when the workers run (started at the first call); false when none
// could be started or steps could not be posted back.
bool DigestPoolReady();
// Queues the job (allocated with new) for its next step; its stepped runs
// later on this loop, and owns the job then (resubmits or deletes it).
void SubmitDigestStep(DigestJob* job);
