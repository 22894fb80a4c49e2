// The message queue and loop of a thread.
//
// Readiness of descriptors (epoll) is turned into posted messages by the
// socket layer; messages are handled one at a time on the loop's thread.
// Each thread that calls in has its own loop (queue, windows, timers,
// descriptors): the main thread's is loop 0, made at its first call; a
// server with several loops makes the others with CreateLoop and runs each
// on a thread of its own (UseLoop, then Run).  Only the cross-thread posts
// below reach another thread's loop.  The
// loop can run blocking (headless server), be pumped from an outer loop that
// watches WaitFd() (the operator window), and nest (modal dialogs keep
// socket notifications flowing underneath them).  Timers (SetTimer) become
// posted WM_TIMER messages the same way.
#pragma once
#include <cstdint>

using HWND = int;            // index of a window in the window table; 0 = none
using UINT = unsigned;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

constexpr UINT WM_TIMER = 0x0113;

// Anything that receives posted messages.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

namespace msgloop {

// A message can carry a check that is run just before it is handled; a false
// result drops it (used to drop notifications of sockets closed meanwhile).
using StaleCheck = bool (*)(WPARAM wParam, uint32_t stamp);

HWND RegisterWindow(MessageTarget* target);
void UnregisterWindow(HWND hwnd);

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 StaleCheck check = nullptr, uint32_t stamp = 0);
// The calls any thread may make for another thread's loop: queues the
// message under a mutex and wakes the loop through an eventfd in its epoll
// set; the loop moves it into its own queue, where it is handled like any
// posted message.  False when there is no such loop or its eventfd could not
// be made.
bool PostMessageToLoop(int loop, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The loop ends (Run returns code) once it takes this request.
bool PostQuitToLoop(int loop, int code);

// A new loop for another thread, made by the calling one; its number, or
// -1 when no more can be made.
int CreateLoop();
// The calling thread serves that loop from now on; false when there is none.
bool UseLoop(int loop);
// The number of the calling thread's loop.
int ThisLoop();
// Registers target under a handle of the caller's choice in this thread's
// loop (one object serving under the same handle on several loops); false
// when the handle is taken by another target.
bool RegisterWindowAt(HWND hwnd, MessageTarget* target);
void PostQuitMessage(int code);
bool QuitPosted();
int QuitCode();

// Timers, as on Windows: every `milliseconds` (repeating; 0 counts as 1) the
// window is posted WM_TIMER with the id as the word parameter and 0 as the
// long one, handled one at a time like every other message.  Setting an id
// that is set already replaces its timer; a timer killed (or replaced) never
// delivers afterwards, not even an expiry already queued.  While one expiry
// of a timer waits in the queue, later ones are not added (they coalesce).
// False when the window is not registered or no timer can be made.
// Setting, replacing and killing cost O(log n) in the number of timers.
bool SetTimer(HWND hwnd, UINT_PTR id, unsigned milliseconds);
// True when the timer existed.
bool KillTimer(HWND hwnd, UINT_PTR id);
// Milliseconds of a monotonic clock, the one the timers run on.
uint64_t GetTickCount64();

// Descriptor readiness callbacks (epoll).  events are EPOLL* bits.
using FdCallback = void (*)(int fd, uint32_t events, void* context);
bool WatchFd(int fd, uint32_t events, FdCallback callback, void* context);
bool ModifyFd(int fd, uint32_t events);
void UnwatchFd(int fd);

// Handles at most the messages waiting now plus what the descriptors report
// at once; never blocks.  Returns false once a quit message was posted.
bool Pump();
// Blocks handling messages until PostQuitMessage; returns the quit code.
int Run();
// Nested loop: handles messages until done(context) is true or quit is posted.
void RunModal(bool (*done)(void* context), void* context);
// Readable whenever Pump has something to do (for an outer event loop),
// a timer that is due included.
int WaitFd();

// Ends SIGINT and SIGTERM as a posted quit (the loop's signalfd).
bool QuitOnTerminationSignals();
// SIGHUP calls handler on the loop's thread, between two messages (the log
// file reopened after a rotation).  After QuitOnTerminationSignals.
bool OnHangupSignal(void (*handler)());

} // namespace msgloop
