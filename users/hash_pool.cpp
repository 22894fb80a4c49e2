/*
 * Runs password checks and hash making on threads of their own while the event loops go on
 * serving. A HashWork travels from SubmitHashWork through the shared queue to a Worker, which
 * computes it and posts it to the window of the loop that submitted it; there its callback runs
 * and the work is wiped and freed. One mutex guards the queue and the stopping flag.
 * ReadHashSettings has to run before the first HashPoolReady, which fixes the thread count, and
 * HashPoolReady before SubmitHashWork, which starts no thread itself.
 */
#include "users/hash_pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "platform/msgloop.h"
#include "platform/profile.h"
#include "users/password_check.h"

int16_t rehashOnLogin = 0;

namespace {

constexpr UINT kHashDone = 0x5024;    // lParam: the HashWork
constexpr UINT kHashProbe = 0x5025;   // start-up's test that posting works
constexpr unsigned kDefaultMaxThreads = 4;
constexpr unsigned kMaxThreads = 64;

// The wipe comes before the delete because the work holds password text; explicit_bzero is not
// optimised away as a plain memset could be.
void Discard(HashWork* work) {
    explicit_bzero(work, sizeof *work);
    delete work;
}

// Receives the workers' results on the loop.
class HashResults : public MessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (message != kHashDone) return 0;
        auto* work = reinterpret_cast<HashWork*>(lParam);
        // The callback only borrows the work: it must neither delete it nor keep the pointer,
        // since Discard follows at once.
        if (work->done) work->done(work);
        Discard(work);
        return 0;
    }
};

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<HashWork*> queue;
    std::vector<pthread_t> workers;
    bool stopping = false;
    std::atomic<bool> running{false};
    std::once_flag started;   // the first loop to need the pool starts it
    HashResults window;   // registered on every loop that submits work
};


// StartHashPool calls this before it registers StopHashPool with atexit, so at exit the workers
// are joined before the pool is destroyed.
Pool& P() {
    static Pool pool;
    return pool;
}

// This thread's loop's window for results; 0 until its first work.
thread_local HWND resultsWindow = 0;

HWND ResultsWindow() {
    if (!resultsWindow) resultsWindow = msgloop::RegisterWindow(&P().window);
    return resultsWindow;
}

void Compute(HashWork* work) {
    if (work->kind == HashWork::Kind::check) {
        // Only modern entries come here: DES entries are checked on the loop.
        work->ok = lodan::IsModernHash(work->entry) &&
                   lodan::PasswordMatches(work->password, work->entry);
    } else {
        work->ok = MakePasswordHash(work->password, work->scheme, work->entry, sizeof work->entry);
    }
    explicit_bzero(work->password, sizeof work->password);
}

void* Worker(void*) {
    Pool& p = P();
    for (;;) {
        HashWork* work;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.wake.wait(hold, [&p] { return p.stopping || !p.queue.empty(); });
            // Stopping is tested before the queue is touched, so work still waiting is left for
            // StopHashPool to discard.
            if (p.stopping) return nullptr;
            work = p.queue.front();
            p.queue.pop_front();
        }
        // Hashing happens with the lock released, so several workers compute at once and
        // submitters do not wait.
        Compute(work);
        // From this post on the work belongs to the loop, which may already have freed it.
        msgloop::PostMessageToLoop(work->loop, work->results, kHashDone, 0, LPARAM(work));
    }
}

// One processor gives 1 thread, two give 2, sixteen give 4; a failed sysconf (-1) gives 1.
unsigned DefaultThreads() {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) return 1;
    return unsigned(cpus) < kDefaultMaxThreads ? unsigned(cpus) : kDefaultMaxThreads;
}

// The size read at start-up; 0 until then (the default).
unsigned configuredThreads = 0;

bool StartHashPool(unsigned threads) {
    Pool& p = P();
    if (!msgloop::PostMessageToLoop(msgloop::ThisLoop(), ResultsWindow(), kHashProbe, 0, 0))
        return false;
    if (threads > kMaxThreads) threads = kMaxThreads;
    if (threads == 0) threads = 1;
    p.workers.reserve(threads);
    // Workers take no signals: SIGINT and SIGTERM stay the loop's (signalfd).
    sigset_t all, before;
    // A new thread inherits its creator's mask, so signals are blocked around the creation and
    // restored after it.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Worker, nullptr) != 0) break;   // fewer workers
        p.workers.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    p.running = !p.workers.empty();
    if (p.running) atexit(StopHashPool);
    return p.running;
}

} // namespace

bool HashPoolReady() {
    Pool& p = P();
    std::call_once(p.started, [] {
        StartHashPool(configuredThreads ? configuredThreads : DefaultThreads());
    });
    return p.running;
}

void SubmitHashWork(HashWork* work) {
    Pool& p = P();
    work->loop = msgloop::ThisLoop();   // the result comes back to the session's loop
    work->results = ResultsWindow();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.queue.push_back(work);
    }
    p.wake.notify_one();
}

void StopHashPool() {
    Pool& p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.stopping = true;
    }
    p.wake.notify_all();
    for (pthread_t t : p.workers) pthread_join(t, nullptr);
    p.workers.clear();
    p.running = false;
    // The workers are joined by now, so the queue needs no lock.
    for (HashWork* work : p.queue) Discard(work);
    p.queue.clear();
}

void ReadHashSettings() {
    const char* file = ProfileFileName();
    int threads = GetPrivateProfileInt("secure", "hash_threads", 0, file);
    rehashOnLogin = int16_t(GetPrivateProfileInt("secure", "rehash_on_login", 0, file) ? 1 : 0);
    // Zero or less selects DefaultThreads; 100 is kept here and cut to 64 by StartHashPool.
    configuredThreads = threads > 0 ? unsigned(threads) : 0;
}
