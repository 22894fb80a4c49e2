#include "users/hash_pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "platform/netaddr.h"
#include "platform/profile.h"
#include "users/password_check.h"

int16_t rehashOnLogin = 0;

namespace {

constexpr UINT kHashDone = 0x5024;    // lParam: the HashWork
constexpr unsigned kDefaultMaxThreads = 4;
constexpr unsigned kMaxThreads = 64;

WorkPool pool(kHashDone);
std::once_flag started;   // the first loop to need the pool starts it

void Discard(PoolJob* job) {
    auto* work = static_cast<HashWork*>(job);
    explicit_bzero(work, sizeof *work);
    delete work;
}

// On the loop: the work's done, then it is cleared and deleted.
void Finished(PoolJob* job) {
    auto* work = static_cast<HashWork*>(job);
    if (work->done) work->done(work);
    Discard(work);
}

void Compute(PoolJob* job) {
    auto* work = static_cast<HashWork*>(job);
    if (work->kind == HashWork::Kind::check) {
        // Only modern entries come here: DES entries are checked on the loop.
        work->ok = lodan::IsModernHash(work->entry) &&
                   lodan::PasswordMatches(work->password, work->entry);
    } else {
        work->ok = MakePasswordHash(work->password, work->scheme, work->entry, sizeof work->entry);
    }
    explicit_bzero(work->password, sizeof work->password);
}

// One processor gives 1 thread, two give 2, sixteen give 4; a failed sysconf (-1) gives 1.
unsigned DefaultThreads() {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) return 1;
    return unsigned(cpus) < kDefaultMaxThreads ? unsigned(cpus) : kDefaultMaxThreads;
}

// The size read at start-up; 0 until then (the default).
unsigned configuredThreads = 0;

unsigned startedThreads = 0;

bool StartHashPool(unsigned threads) {
    if (threads > kMaxThreads) threads = kMaxThreads;
    if (threads == 0) threads = 1;
    startedThreads = threads;
    if (!pool.Start(threads, HashJobsPerAddress())) return false;
    atexit(StopHashPool);
    return true;
}

} // namespace

bool HashPoolReady() {
    std::call_once(started, [] {
        StartHashPool(configuredThreads ? configuredThreads : DefaultThreads());
    });
    return pool.Running();
}

unsigned HashJobsPerAddress() { return startedThreads > 1 ? startedThreads / 2 : 1; }

void SubmitHashWork(const Session* s, HashWork* work) {
    work->group = NetworkKey(s->peerAddr);   // an address's queue: IPv6 by its /64
    work->onWorker = Compute;
    work->onLoop = Finished;
    work->onDiscard = Discard;
    pool.Submit(work);
}

void StopHashPool() { pool.Stop(); }

void ReadHashSettings() {
    const char* file = ProfileFileName();
    int threads = GetPrivateProfileInt("secure", "hash_threads", 0, file);
    rehashOnLogin = int16_t(GetPrivateProfileInt("secure", "rehash_on_login", 0, file) ? 1 : 0);
    // Zero or less selects DefaultThreads; 100 is kept here and cut to 64 by StartHashPool.
    configuredThreads = threads > 0 ? unsigned(threads) : 0;
}
