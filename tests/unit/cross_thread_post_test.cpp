// Messages posted from other threads (PostMessageToLoop) reach the loop,
// each thread's in the order it posted them, none lost.
#include <gtest/gtest.h>

#include <poll.h>
#include <thread>
#include <vector>

#include "platform/msgloop.h"

namespace {

constexpr UINT kFromThread = 0x8101;
constexpr int kThreads = 4;
constexpr int kEach = 2000;

class Counter : public MessageTarget {
public:
    std::vector<int> next = std::vector<int>(kThreads, 0);   // next number expected per thread
    int received = 0;
    bool inOrder = true;

    LRESULT WindowProc(UINT message, WPARAM thread, LPARAM number) override {
        if (message != kFromThread || thread >= WPARAM(kThreads)) return 0;
        inOrder = inOrder && number == next[thread];
        next[thread] = int(number) + 1;
        ++received;
        return 0;
    }
};

TEST(CrossThreadPost, EveryMessageArrivesInItsThreadsOrder) {
    Counter counter;
    HWND hwnd = msgloop::RegisterWindow(&counter);
    int loop = msgloop::ThisLoop();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([hwnd, loop, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(msgloop::PostMessageToLoop(loop, hwnd, kFromThread, WPARAM(t), LPARAM(i)));
        });
    // Wait as an outer loop would: the loop's descriptor becomes readable.
    uint64_t deadline = msgloop::GetTickCount64() + 10000;
    while (counter.received < kThreads * kEach && msgloop::GetTickCount64() < deadline) {
        pollfd p{msgloop::WaitFd(), POLLIN, 0};
        poll(&p, 1, 50);
        msgloop::Pump();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter.received, kThreads * kEach);
    EXPECT_TRUE(counter.inOrder);
    msgloop::UnregisterWindow(hwnd);
}

} // namespace
