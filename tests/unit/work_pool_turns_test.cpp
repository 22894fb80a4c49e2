// The worker pool takes its jobs' groups in turn, and keeps each group to
// its bound of jobs on workers: a flood of one group's jobs keeps another
// group's job waiting for at most one job of each group ahead of it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/msgloop.h"
#include "platform/netaddr.h"
#include "platform/work_pool.h"
#include "users/hash_pool.h"

namespace {

// What the jobs did, in the order the workers began them.
struct Log {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> started;
    bool gateOpen = false;   // jobs named with a '*' wait for it
    int back = 0;            // jobs come back on the loop
};
Log log;

struct Job : PoolJob {
    std::string name;
};

void OnWorker(PoolJob* job) {
    auto* j = static_cast<Job*>(job);
    std::unique_lock<std::mutex> hold(log.lock);
    log.started.push_back(j->name);
    log.changed.notify_all();
    if (j->name.back() == '*') log.changed.wait(hold, [] { return log.gateOpen; });
}

void OnLoop(PoolJob* job) {
    ++log.back;
    delete static_cast<Job*>(job);
}

void Submit(WorkPool& pool, uint64_t group, const std::string& name) {
    auto* j = new Job;
    j->name = name;
    j->group = group;
    j->onWorker = OnWorker;
    j->onLoop = OnLoop;
    j->onDiscard = OnLoop;
    pool.Submit(j);
}

// Pumps the loop until done() or 10 s.
template <class Done>
bool PumpUntil(Done done) {
    uint64_t deadline = msgloop::GetTickCount64() + 10000;
    while (!done() && msgloop::GetTickCount64() < deadline) {
        pollfd p{msgloop::WaitFd(), POLLIN, 0};
        poll(&p, 1, 20);
        msgloop::Pump();
    }
    return done();
}

bool Started(const std::string& name) {
    std::lock_guard<std::mutex> hold(log.lock);
    for (const std::string& s : log.started)
        if (s == name) return true;
    return false;
}

void Reset() {
    std::lock_guard<std::mutex> hold(log.lock);
    log.started.clear();
    log.gateOpen = false;
    log.back = 0;
}

void OpenGate() {
    std::lock_guard<std::mutex> hold(log.lock);
    log.gateOpen = true;
    log.changed.notify_all();
}

TEST(WorkPoolTurns, AnotherGroupsJobRunsNextNotLast) {
    Reset();
    WorkPool pool(0x8201);
    ASSERT_TRUE(pool.Start(1, 1));
    Submit(pool, 1, "a1*");   // holds the one worker until the gate opens
    ASSERT_TRUE(PumpUntil([] { return Started("a1*"); }));
    for (int i = 2; i <= 6; ++i) Submit(pool, 1, "a" + std::to_string(i));
    Submit(pool, 2, "b1");
    Submit(pool, 3, "c1");
    OpenGate();
    ASSERT_TRUE(PumpUntil([] { return log.back == 8; }));
    pool.Stop();
    std::vector<std::string> want = {"a1*", "b1", "c1", "a2", "a3", "a4", "a5", "a6"};
    EXPECT_EQ(log.started, want);
}

TEST(WorkPoolTurns, AGroupAtItsBoundLeavesTheOtherWorkersFree) {
    Reset();
    WorkPool pool(0x8202);
    ASSERT_TRUE(pool.Start(2, 1));
    for (int i = 1; i <= 4; ++i) Submit(pool, 7, "a" + std::to_string(i) + "*");
    Submit(pool, 8, "b1");
    // b1 is done while a1 still holds its worker, and no other job of a began.
    ASSERT_TRUE(PumpUntil([] { return log.back == 1; }));
    EXPECT_TRUE(Started("b1"));
    EXPECT_FALSE(Started("a2*"));
    EXPECT_EQ(pool.Waiting(), 3u);
    OpenGate();
    ASSERT_TRUE(PumpUntil([] { return log.back == 5; }));
    pool.Stop();
}

TEST(WorkPoolTurns, OneQueueWithoutGroupsKeepsTheOrder) {
    Reset();
    WorkPool pool(0x8203);
    ASSERT_TRUE(pool.Start(1));
    Submit(pool, 0, "x*");
    ASSERT_TRUE(PumpUntil([] { return Started("x*"); }));
    for (const char* n : {"1", "2", "3"}) Submit(pool, 0, n);
    OpenGate();
    ASSERT_TRUE(PumpUntil([] { return log.back == 4; }));
    pool.Stop();
    EXPECT_EQ(log.started, (std::vector<std::string>{"x*", "1", "2", "3"}));
}

TEST(WorkPoolTurns, AddressesQueueByHostAndIpv6By64) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},       {"127.0.0.1", "127.0.0.2", false},
        {"2001:db8::1", "2001:db8::ffff", true}, {"2001:db8:0:0:1::1", "2001:db8::1", true},
        {"2001:db8:0:1::1", "2001:db8::1", false}, {"::ffff:10.0.0.1", "10.0.0.1", true},
        {"::1", "0.0.0.0", false},
    };
    for (const Case& c : cases) {
        SocketAddress a{}, b{};
        ASSERT_TRUE(ParseAddress(c.a, &a) && ParseAddress(c.b, &b)) << c.a << " " << c.b;
        EXPECT_EQ(NetworkKey(a) == NetworkKey(b), c.same) << c.a << " " << c.b;
    }
}

} // namespace
