#include "commands/digest_pool.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

constexpr UINT kDigestStepped = 0x5026;   // lParam: the DigestJob
constexpr unsigned kMaxWorkers = 4;

WorkPool pool(kDigestStepped);
std::once_flag started;

void Discard(PoolJob* job) { delete static_cast<DigestJob*>(job); }

// On the loop: the job's stepped callback owns it from here.
void Stepped(PoolJob* stepJob) {
    auto* job = static_cast<DigestJob*>(stepJob);
    if (job->stepped) job->stepped(job);
    else delete job;
}

// One step: up to kDigestStepBytes more of the file into the digest.
void Step(PoolJob* stepJob) {
    auto* job = static_cast<DigestJob*>(stepJob);
    for (unsigned taken = 0; taken < kDigestStepBytes;) {
        long n = job->file.Read(job->buffer, sizeof job->buffer);
        if (n < 0 || (n > 0 && !job->digest.Add(job->buffer, size_t(n)))) {
            job->failed = true;
            return;
        }
        if (n == 0) {
            job->finished = true;
            job->failed = !job->digest.Finish(job->hex);
            return;
        }
        taken += unsigned(n);
        job->digested += uint64_t(n);
    }
}

// At exit: the workers end after their step; queued jobs close their files.
void StopDigestPool() { pool.Stop(); }

void StartDigestPool() {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned threads = cpus < 1 ? 1 : unsigned(cpus) < kMaxWorkers ? unsigned(cpus) : kMaxWorkers;
    if (pool.Start(threads)) atexit(StopDigestPool);
}

} // namespace

bool DigestPoolReady() {
    std::call_once(started, StartDigestPool);
    return pool.Running();
}

void SubmitDigestStep(DigestJob* job) {
    job->onWorker = Step;
    job->onLoop = Stepped;
    job->onDiscard = Discard;
    pool.Submit(job);
}
