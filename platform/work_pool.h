// Worker threads for work that would hold an event loop (a modern password
// hash, a file's digest): a job runs on a worker, then comes back as a
// message to the loop that submitted it, where its onLoop callback runs.
// The workers take no signals and touch nothing of a loop.
//
// Jobs are queued by group (for the password hashes: the client's address),
// and the workers take the groups in turn, one job at a time, rather than
// the jobs in the order they came: many jobs of one group delay another
// group's job by at most one job of each group ahead of it.  With a bound
// per group, a group has at most that many jobs on workers at once; the
// rest wait in its queue.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <unordered_map>
#include <vector>

#include "platform/msgloop.h"

struct PoolJob {
    void (*onWorker)(PoolJob* job) = nullptr;   // the work, on a worker
    void (*onLoop)(PoolJob* job) = nullptr;     // then on the loop; owns the job from then on
    // A job still queued when the pool stops (at exit): frees it.
    void (*onDiscard)(PoolJob* job) = nullptr;
    uint64_t group = 0;   // the queue it waits in (all jobs in one by default)
    int loop = 0;      // the loop it came from (set by Submit)
    HWND results = 0;  // that loop's window for finished jobs
};

class WorkPool {
public:
    // message: the loop message that carries this pool's finished jobs.
    explicit WorkPool(UINT message) : window_(message) {}
    // Probes that finished jobs can be posted to this loop, then starts up to
    // threads workers; false when none runs.  Once.  perGroup: the most jobs
    // of one group on workers at once (0: no bound).
    bool Start(unsigned threads, unsigned perGroup = 0);
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Queues the job for a worker; its onLoop runs later on this loop.
    void Submit(PoolJob* job);
    // Ends the workers after the job each is on; queued jobs are discarded.
    void Stop();
    // Jobs queued and not yet on a worker (for tests).
    size_t Waiting();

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

    struct Group {
        std::deque<PoolJob*> waiting;
        unsigned running = 0;
        bool inTurn = false;   // in turns_
    };
    // Under lock_: the next job in turn (null when none may run), and the end
    // of a job of the group.
    PoolJob* TakeNext();
    void Finished(uint64_t group);
    void Enqueue(uint64_t key, Group& g);

    std::mutex lock_;
    std::condition_variable wake_;
    std::unordered_map<uint64_t, Group> groups_;   // a group leaves with its last job
    std::deque<uint64_t> turns_;   // groups with a job waiting and room on the workers
    unsigned perGroup_ = 0;
    std::vector<pthread_t> workers_;
    bool stopping_ = false;
    std::atomic<bool> running_{false};
    Results window_;
};
