// Timers of the message loop: WM_TIMER under Pump, RunModal and Run,
// replacing and killing (queued expiries included), many timers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <vector>

#include "platform/msgloop.h"

namespace {

constexpr UINT kPoke = 0x8001;       // a plain posted message of the tests
constexpr uint64_t kDeadlineMs = 10000;

class Recorder : public MessageTarget {
public:
    std::vector<UINT_PTR> fired;     // ids of the WM_TIMER messages, in order
    std::vector<LPARAM> longs;
    // Run inside the handler of kPoke.
    void (*onPoke)(Recorder*) = nullptr;
    HWND hwnd = 0;

    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message == WM_TIMER) {
            fired.push_back(w);
            longs.push_back(l);
        } else if (message == kPoke && onPoke) {
            onPoke(this);
        }
        return 0;
    }
    int Count(UINT_PTR id) const {
        int n = 0;
        for (UINT_PTR f : fired) n += f == id;
        return n;
    }
};

class Timers : public ::testing::Test {
protected:
    Recorder rec;
    void SetUp() override { rec.hwnd = msgloop::RegisterWindow(&rec); }
    void TearDown() override { msgloop::UnregisterWindow(rec.hwnd); }
};

// Waits for the loop's descriptor as an outer loop would, then pumps, until
// done() or the deadline; the last value of done().
template <typename Done>
bool PumpUntil(Done done) {
    uint64_t deadline = msgloop::GetTickCount64() + kDeadlineMs;
    while (!done() && msgloop::GetTickCount64() < deadline) {
        pollfd p{msgloop::WaitFd(), POLLIN, 0};
        poll(&p, 1, 50);
        msgloop::Pump();
    }
    return done();
}

TEST_F(Timers, RepeatUnderPumpWithTheIdAndNoLongParameter) {
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 7, 20));
    EXPECT_TRUE(PumpUntil([&] { return rec.Count(7) >= 3; }));
    EXPECT_TRUE(msgloop::KillTimer(rec.hwnd, 7));
    EXPECT_FALSE(msgloop::KillTimer(rec.hwnd, 7));
    for (LPARAM l : rec.longs) EXPECT_EQ(l, 0);
}

TEST_F(Timers, FireInTheOrderOfTheirIntervals) {
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 3, 150));
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 1, 50));
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 2, 100));
    ASSERT_TRUE(PumpUntil([&] { return rec.Count(3) >= 1; }));
    std::vector<UINT_PTR> first;
    for (UINT_PTR id : rec.fired)
        if (std::find(first.begin(), first.end(), id) == first.end()) first.push_back(id);
    EXPECT_EQ(first, (std::vector<UINT_PTR>{1, 2, 3}));
    for (UINT_PTR id : {1, 2, 3}) msgloop::KillTimer(rec.hwnd, id);
}

bool ModalDone(void* context) { return static_cast<Recorder*>(context)->Count(5) >= 2; }

TEST_F(Timers, DeliveredUnderANestedLoop) {
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 5, 10));
    msgloop::RunModal(ModalDone, &rec);   // returns only once two expiries came
    EXPECT_EQ(rec.Count(5), 2);
    msgloop::KillTimer(rec.hwnd, 5);
}

// Run blocks until a quit, which stays posted for the rest of the process:
// it runs in a process of its own.
class Quitter : public Recorder {
public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        Recorder::WindowProc(m, w, l);
        if (Count(9) == 3) msgloop::PostQuitMessage(4);
        return 0;
    }
};

void RunUntilThirdExpiry() {
    static Quitter quitter;
    HWND hwnd = msgloop::RegisterWindow(&quitter);
    if (!msgloop::SetTimer(hwnd, 9, 10)) exit(1);
    int code = msgloop::Run();
    exit(code == 4 && quitter.Count(9) == 3 ? 0 : 1);
}

TEST(TimersDeathTest, DeliveredUnderTheBlockingLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunUntilThirdExpiry(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Timers, SettingAgainReplaces) {
    // 1 would fire before 2 unless its second setting replaced the first.
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 1, 20));
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 1, 3600 * 1000));
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 2, 80));
    ASSERT_TRUE(PumpUntil([&] { return rec.Count(2) >= 1; }));
    EXPECT_EQ(rec.Count(1), 0);
    // And a long timer set again short fires soon.
    ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 1, 10));
    EXPECT_TRUE(PumpUntil([&] { return rec.Count(1) >= 1; }));
    msgloop::KillTimer(rec.hwnd, 1);
    msgloop::KillTimer(rec.hwnd, 2);
}

// Both timers are due before the poke is handled, so the loop queues the
// poke first and the two expiries behind it in the same round.  The poke's
// handler acts on timer 1 while its expiry waits; timer 2 is the witness
// that the expiry was indeed queued in that round.
void QueuedExpiryCase(void (*onPoke)(Recorder*)) {
    Recorder rec;
    rec.hwnd = msgloop::RegisterWindow(&rec);
    rec.onPoke = onPoke;
    bool witnessed = false;
    for (int attempt = 0; attempt < 50 && !witnessed; ++attempt) {
        rec.fired.clear();
        ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 1, 1));
        ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 2, 1));
        uint64_t due = msgloop::GetTickCount64() + 2;
        while (msgloop::GetTickCount64() < due) {
            pollfd p{msgloop::WaitFd(), POLLIN, 0};
            poll(&p, 1, 5);
        }
        msgloop::PostMessage(rec.hwnd, kPoke, 0, 0);
        msgloop::Pump();
        witnessed = rec.Count(2) == 1;
        msgloop::KillTimer(rec.hwnd, 2);
        EXPECT_EQ(rec.Count(1), 0);
        // Nothing of timer 1 comes later either: a new witness outlasts it.
        ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, 3, 30));
        ASSERT_TRUE(PumpUntil([&] { return rec.Count(3) >= 1; }));
        msgloop::KillTimer(rec.hwnd, 3);
        EXPECT_EQ(rec.Count(1), 0);
        msgloop::KillTimer(rec.hwnd, 1);
    }
    EXPECT_TRUE(witnessed);
    msgloop::UnregisterWindow(rec.hwnd);
}

TEST(TimersQueued, KilledDropsTheExpiryAlreadyQueued) {
    QueuedExpiryCase([](Recorder* r) { EXPECT_TRUE(msgloop::KillTimer(r->hwnd, 1)); });
}

TEST(TimersQueued, ReplacedDropsTheExpiryAlreadyQueued) {
    QueuedExpiryCase([](Recorder* r) { msgloop::SetTimer(r->hwnd, 1, 3600 * 1000); });
}

TEST_F(Timers, TenThousandTimersHalfKilled) {
    constexpr UINT_PTR kCount = 10000;
    for (UINT_PTR id = 1; id <= kCount; ++id)
        ASSERT_TRUE(msgloop::SetTimer(rec.hwnd, id, unsigned(20 + id % 40)));
    // Each is set again many times, as a session's timer is.
    for (int round = 0; round < 10; ++round)
        for (UINT_PTR id = 1; id <= kCount; ++id)
            msgloop::SetTimer(rec.hwnd, id, unsigned(20 + (id + round) % 40));
    for (UINT_PTR id = 1; id <= kCount; id += 2) ASSERT_TRUE(msgloop::KillTimer(rec.hwnd, id));
    std::vector<bool> seen(kCount + 1);
    size_t distinct = 0, odd = 0;
    size_t read = 0;
    EXPECT_TRUE(PumpUntil([&] {
        for (; read < rec.fired.size(); ++read) {
            UINT_PTR id = rec.fired[read];
            if (id % 2) {
                ++odd;
            } else if (id <= kCount && !seen[id]) {
                seen[id] = true;
                ++distinct;
            }
        }
        return distinct == kCount / 2;
    }));
    EXPECT_EQ(odd, 0u);
    for (UINT_PTR id = 2; id <= kCount; id += 2) msgloop::KillTimer(rec.hwnd, id);
}

TEST(TimersWindows, AWindowGoneTakesItsTimers) {
    Recorder gone, later, witness;
    HWND g = msgloop::RegisterWindow(&gone);
    ASSERT_TRUE(msgloop::SetTimer(g, 1, 10));
    msgloop::UnregisterWindow(g);
    EXPECT_FALSE(msgloop::SetTimer(g, 2, 10));   // no window there any more
    HWND l = msgloop::RegisterWindow(&later);    // may take the same handle
    HWND w = msgloop::RegisterWindow(&witness);
    ASSERT_TRUE(msgloop::SetTimer(w, 1, 60));
    ASSERT_TRUE(PumpUntil([&] { return witness.Count(1) >= 1; }));
    EXPECT_TRUE(gone.fired.empty());
    EXPECT_TRUE(later.fired.empty());
    EXPECT_FALSE(msgloop::KillTimer(l, 1));
    msgloop::UnregisterWindow(l);
    msgloop::UnregisterWindow(w);
}

} // namespace
