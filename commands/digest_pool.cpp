#include "commands/digest_pool.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr UINT kDigestStepped = 0x5026;   // lParam: the DigestJob
constexpr UINT kDigestProbe = 0x5027;     // start-up's test that posting works
constexpr unsigned kMaxWorkers = 4;

// Receives the steps done on the loop.
class StepResults : public MessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (message != kDigestStepped) return 0;
        auto* job = reinterpret_cast<DigestJob*>(lParam);
        if (job->stepped) {
            job->stepped(job);
        } else {
            delete job;
        }
        return 0;
    }
};

struct Pool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<DigestJob*> queue;
    std::vector<pthread_t> workers;
    bool stopping = false;
    bool running = false;
    std::once_flag started;
    StepResults window;   // registered on every loop that submits jobs
};

Pool& P() {
    static Pool pool;
    return pool;
}

thread_local HWND resultsWindow = 0;

HWND ResultsWindow() {
    if (!resultsWindow) resultsWindow = msgloop::RegisterWindow(&P().window);
    return resultsWindow;
}

// One step: up to kDigestStepBytes more of the file into the digest.
void Step(DigestJob* job) {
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

void* Worker(void*) {
    Pool& p = P();
    for (;;) {
        DigestJob* job;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.wake.wait(hold, [&p] { return p.stopping || !p.queue.empty(); });
            if (p.stopping) return nullptr;
            job = p.queue.front();
            p.queue.pop_front();
        }
        Step(job);
        msgloop::PostMessageToLoop(job->loop, job->results, kDigestStepped, 0, LPARAM(job));
    }
}

// At exit: the workers end after their step; queued jobs close their files.
void StopDigestPool() {
    Pool& p = P();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.stopping = true;
    }
    p.wake.notify_all();
    for (pthread_t t : p.workers) pthread_join(t, nullptr);
    p.workers.clear();
    for (DigestJob* job : p.queue) delete job;
    p.queue.clear();
}

void StartDigestPool() {
    Pool& p = P();
    if (!msgloop::PostMessageToLoop(msgloop::ThisLoop(), ResultsWindow(), kDigestProbe, 0, 0))
        return;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned threads = cpus < 1 ? 1 : unsigned(cpus) < kMaxWorkers ? unsigned(cpus) : kMaxWorkers;
    // Workers take no signals: SIGINT and SIGTERM stay the loop's (signalfd).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Worker, nullptr) != 0) break;
        p.workers.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    p.running = !p.workers.empty();
    if (p.running) atexit(StopDigestPool);
}

} // namespace

bool DigestPoolReady() {
    Pool& p = P();
    std::call_once(p.started, StartDigestPool);
    return p.running;
}

void SubmitDigestStep(DigestJob* job) {
    Pool& p = P();
    job->loop = msgloop::ThisLoop();
    job->results = ResultsWindow();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.queue.push_back(job);
    }
    p.wake.notify_one();
}
