// Worker threads for work that would hold an event loop (a modern password
// hash, a file's digest): a job runs on a worker, then comes back as a
// message to the loop that submitted it, where its onLoop callback runs.
// The workers take no signals and touch nothing of a loop.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "platform/msgloop.h"

struct PoolJob {
    void (*onWorker)(PoolJob* job) = nullptr;   // the work, on a worker
    void (*onLoop)(PoolJob* job) = nullptr;     // then on the loop; owns the job from then on
    // A job still queued when the pool stops (at exit): frees it.
    void (*onDiscard)(PoolJob* job) = nullptr;
    int loop = 0;      // the loop it came from (set by Submit)
    HWND results = 0;  // that loop's window for finished jobs
};

class WorkPool {
public:
    // message: the loop message that carries this pool's finished jobs.
    explicit WorkPool(UINT message) : window_(message) {}
    // Probes that finished jobs can be posted to this loop, then starts up to
    // threads workers; false when none runs.  Once.
    bool Start(unsigned threads);
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Queues the job for a worker; its onLoop runs later on this loop.
    void Submit(PoolJob* job);
    // Ends the workers after the job each is on; queued jobs are discarded.
    void Stop();

private:
    class Results : public MessageTarget {
    public:
        explicit Results(UINT message) : message_(message) {}
        LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override;
        UINT message_;
    };
    static void* Worker(void* pool);
    // This loop's window for the pool's finished jobs (registered at its first use).
    HWND ResultsWindow();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<PoolJob*> queue_;
    std::vector<pthread_t> workers_;
    bool stopping_ = false;
    std::atomic<bool> running_{false};
    Results window_;
};
