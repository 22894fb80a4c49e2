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

void WorkPool::Enqueue(uint64_t key, Group& g) {
    if (g.inTurn || g.waiting.empty() || (perGroup_ && g.running >= perGroup_)) return;
    g.inTurn = true;
    turns_.push_back(key);
}

PoolJob* WorkPool::TakeNext() {
    if (turns_.empty()) return nullptr;
    uint64_t key = turns_.front();
    turns_.pop_front();
    Group& g = groups_[key];
    g.inTurn = false;
    PoolJob* job = g.waiting.front();
    g.waiting.pop_front();
    ++g.running;
    Enqueue(key, g);   // behind every other group with a job waiting
    return job;
}

void WorkPool::Finished(uint64_t key) {
    auto it = groups_.find(key);
    if (it == groups_.end()) return;
    Group& g = it->second;
    --g.running;
    if (g.running == 0 && g.waiting.empty()) {
        groups_.erase(it);
        return;
    }
    Enqueue(key, g);
}

void* WorkPool::Worker(void* arg) {
    WorkPool& p = *static_cast<WorkPool*>(arg);
    std::unique_lock<std::mutex> hold(p.lock_);
    for (;;) {
        p.wake_.wait(hold, [&p] { return p.stopping_ || !p.turns_.empty(); });
        if (p.stopping_) return nullptr;
        PoolJob* job = p.TakeNext();
        uint64_t group = job->group;   // the job is the loop's once posted
        hold.unlock();
        job->onWorker(job);
        msgloop::PostMessageToLoop(job->loop, job->results, p.window_.message_, 0, LPARAM(job));
        hold.lock();
        p.Finished(group);   // its next job, if any, is in turn again: this worker's to take
    }
}

bool WorkPool::Start(unsigned threads, unsigned perGroup) {
    perGroup_ = perGroup;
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
        Group& g = groups_[job->group];
        g.waiting.push_back(job);
        Enqueue(job->group, g);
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
    for (auto& [key, g] : groups_)
        for (PoolJob* job : g.waiting)
            if (job->onDiscard) job->onDiscard(job);
    groups_.clear();
    turns_.clear();
}

size_t WorkPool::Waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const auto& [key, g] : groups_) n += g.waiting.size();
    return n;
}
