#include "platform/work_pool.h"

#include <csignal>

namespace {

// Each loop's window of each pool it submitted to (a process has a few pools).
constexpr int kPoolsPerLoop = 8;
struct LoopWindow {
    const WorkPool* pool = nullptr;
    HWND hwnd = 0;
};
thread_local LoopWindow loopWindows[kPoolsPerLoop];

} // namespace

LRESULT WorkPool::Results::WindowProc(UINT message, WPARAM, LPARAM lParam) {
    if (message != message_) return 0;
    auto* job = reinterpret_cast<PoolJob*>(lParam);   // null: the start-up probe
    if (job && job->onLoop) job->onLoop(job);
    return 0;
}

HWND WorkPool::ResultsWindow() {
    for (LoopWindow& w : loopWindows) {
        if (w.pool == this) return w.hwnd;
        if (!w.pool) {
            w.hwnd = msgloop::RegisterWindow(&window_);
            if (w.hwnd) w.pool = this;
            return w.hwnd;
        }
    }
    return 0;
}

void* WorkPool::Worker(void* arg) {
    WorkPool& p = *static_cast<WorkPool*>(arg);
    for (;;) {
        PoolJob* job;
        {
            std::unique_lock<std::mutex> hold(p.lock_);
            p.wake_.wait(hold, [&p] { return p.stopping_ || !p.queue_.empty(); });
            if (p.stopping_) return nullptr;
            job = p.queue_.front();
            p.queue_.pop_front();
        }
        job->onWorker(job);
        msgloop::PostMessageToLoop(job->loop, job->results, p.window_.message_, 0, LPARAM(job));
    }
}

bool WorkPool::Start(unsigned threads) {
    // A probe (the message without a job) tells that results can come back.
    HWND hwnd = ResultsWindow();
    if (!hwnd || !msgloop::PostMessageToLoop(msgloop::ThisLoop(), hwnd, window_.message_, 0, 0))
        return false;
    workers_.reserve(threads);
    // Workers take no signals: SIGINT and SIGTERM stay the loop's (signalfd).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, Worker, this) != 0) break;   // fewer workers
        workers_.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    running_.store(!workers_.empty(), std::memory_order_release);
    return Running();
}

void WorkPool::Submit(PoolJob* job) {
    job->loop = msgloop::ThisLoop();   // the result comes back to the submitting loop
    job->results = ResultsWindow();
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(job);
    }
    wake_.notify_one();
}

void WorkPool::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t t : workers_) pthread_join(t, nullptr);
    workers_.clear();
    running_.store(false, std::memory_order_release);
    for (PoolJob* job : queue_)
        if (job->onDiscard) job->onDiscard(job);
    queue_.clear();
}
