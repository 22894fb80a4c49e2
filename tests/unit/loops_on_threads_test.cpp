// Loops on threads of their own: each has its own windows, timers and
// queue; another thread reaches it only by a cross-thread post; a box asked
// for on such a loop is shown by loop 0 (the window's thread) while the
// asking loop keeps handling its messages.
#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>

#include "platform/messagebox.h"
#include "platform/msgloop.h"

namespace {

constexpr UINT kPing = 0x8201;
constexpr UINT_PTR kTimer = 7;

// Counts what reaches it and on which thread it was handled.
class Recorder : public MessageTarget {
public:
    std::atomic<int> pings{0};
    std::atomic<int> timers{0};
    std::thread::id handledOn;

    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        handledOn = std::this_thread::get_id();
        if (message == kPing) ++pings;
        if (message == WM_TIMER) ++timers;
        return 0;
    }
};

// Pumps loop 0 until done() or 10 s.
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

TEST(LoopsOnThreads, EachLoopServesItsOwnWindowsAndTimersUntilAskedToQuit) {
    int main = msgloop::ThisLoop();
    int other = msgloop::CreateLoop();
    ASSERT_GE(other, 0);
    ASSERT_NE(other, main);
    Recorder recorder;
    std::atomic<HWND> hwnd{0};
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        ASSERT_TRUE(msgloop::UseLoop(other));
        EXPECT_EQ(msgloop::ThisLoop(), other);
        // The same handle as on loop 0 serves a target of this loop's own.
        ASSERT_TRUE(msgloop::RegisterWindowAt(5, &recorder));
        ASSERT_TRUE(msgloop::SetTimer(5, kTimer, 1));
        hwnd = 5;
        EXPECT_EQ(msgloop::Run(), 3);
    });
    ASSERT_TRUE(PumpUntil([&] { return hwnd.load() != 0; }));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(msgloop::PostMessageToLoop(other, 5, kPing, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return recorder.pings == 100 && recorder.timers > 0; }));
    ASSERT_TRUE(msgloop::PostQuitToLoop(other, 3));
    thread.join();
    EXPECT_EQ(recorder.handledOn, worker);
    EXPECT_FALSE(msgloop::QuitPosted());   // loop 0 goes on
    EXPECT_FALSE(msgloop::PostMessageToLoop(1 << 20, 5, kPing, 0, 0));
}

std::thread::id boxShownOn;

int RecordingBox(const char*, const char* caption, unsigned) {
    boxShownOn = std::this_thread::get_id();
    return std::string(caption) == "Debug" ? 42 : 0;
}

TEST(LoopsOnThreads, ABoxOfAnotherLoopIsShownByLoopZero) {
    SetMessageBoxHandler(RecordingBox);
    int other = msgloop::CreateLoop();
    ASSERT_GE(other, 0);
    std::atomic<int> answer{-1};
    std::thread thread([&] {
        ASSERT_TRUE(msgloop::UseLoop(other));
        answer = MessageBox("File exception", "Debug", MB_OK | MB_ICONHAND);
    });
    EXPECT_TRUE(PumpUntil([&] { return answer.load() != -1; }));
    thread.join();
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(boxShownOn, std::this_thread::get_id());
    SetMessageBoxHandler(nullptr);
}

} // namespace
