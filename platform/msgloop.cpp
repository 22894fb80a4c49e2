#include "platform/msgloop.h"

#include <csignal>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <ctime>
#include <atomic>
#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace msgloop {
namespace {

// A cross-thread post with no window: the loop ends as by PostQuitMessage.
constexpr UINT kQuitRequest = 0x0012;

struct Message {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    StaleCheck check;
    uint32_t stamp;
    bool timer;   // WM_TIMER: dropped unless its timer still holds the stamp
};

// Ring buffer of posted messages; grows by doubling, never shrinks.
struct Queue {
    std::vector<Message> slots = std::vector<Message>(1024);
    size_t head = 0, count = 0;

    void Push(const Message& m) {
        if (count == slots.size()) {
            std::vector<Message> bigger(slots.size() * 2);
            for (size_t i = 0; i < count; ++i) bigger[i] = slots[(head + i) % slots.size()];
            slots.swap(bigger);
            head = 0;
        }
        slots[(head + count) % slots.size()] = m;
        ++count;
    }
    Message Pop() {
        Message m = slots[head];
        head = (head + 1) % slots.size();
        --count;
        return m;
    }
};

struct FdWatch {
    FdCallback callback = nullptr;
    void* context = nullptr;
};

// One timer of a window.  slot numbers stay put while the heap moves them.
struct Timer {
    HWND hwnd = 0;
    UINT_PTR id = 0;
    uint64_t due = 0;          // tick of the next expiry
    unsigned interval = 0;
    uint32_t stamp = 0;        // changed by every SetTimer; queued expiries carry it
    bool queued = false;       // an expiry waits in the queue
    size_t heapIndex = 0;
};

struct TimerKey {
    HWND hwnd;
    UINT_PTR id;
    bool operator==(const TimerKey& o) const { return hwnd == o.hwnd && id == o.id; }
};

struct TimerKeyHash {
    size_t operator()(const TimerKey& k) const {
        return size_t((uint64_t(k.id) * 0x9E3779B97F4A7C15ull) ^ uint64_t(unsigned(k.hwnd)));
    }
};

// The timers: a binary min-heap of slot numbers by due tick, and the slot of
// each (window, id).  The loop's timerfd is armed for the earliest due tick.
struct Timers {
    std::vector<Timer> slots;
    std::vector<uint32_t> freeSlots;
    std::vector<uint32_t> heap;
    std::unordered_map<TimerKey, uint32_t, TimerKeyHash> byKey;
    uint32_t nextStamp = 1;
    uint64_t armedFor = UINT64_MAX;   // due tick the timerfd is armed for; max: none

    bool Earlier(size_t a, size_t b) const { return slots[heap[a]].due < slots[heap[b]].due; }
    void Swap(size_t a, size_t b) {
        std::swap(heap[a], heap[b]);
        slots[heap[a]].heapIndex = a;
        slots[heap[b]].heapIndex = b;
    }
    void SiftUp(size_t i) {
        while (i > 0 && Earlier(i, (i - 1) / 2)) {
            Swap(i, (i - 1) / 2);
            i = (i - 1) / 2;
        }
    }
    void SiftDown(size_t i) {
        for (;;) {
            size_t least = i, left = 2 * i + 1, right = left + 1;
            if (left < heap.size() && Earlier(left, least)) least = left;
            if (right < heap.size() && Earlier(right, least)) least = right;
            if (least == i) return;
            Swap(i, least);
            i = least;
        }
    }
    // Restores the order around position i after its due tick changed.
    void Fix(size_t i) {
        if (i > 0 && Earlier(i, (i - 1) / 2)) SiftUp(i);
        else SiftDown(i);
    }
    void RemoveAt(size_t i) {
        Swap(i, heap.size() - 1);
        heap.pop_back();
        if (i < heap.size()) Fix(i);
    }
};

// Messages posted by other threads (PostMessageToLoop), moved into the
// loop's queue when its eventfd reports them.
struct CrossThread {
    std::mutex lock;
    std::vector<Message> waiting;
    int fd = -1;         // eventfd: signalled while waiting is not empty
};

struct Loop {
    int epollFd = -1;
    int wakeFd = -1;     // eventfd: signalled while messages wait, so WaitFd stays readable
    int signalFd = -1;
    int timerFd = -1;    // timerfd: readable when the earliest timer is due
    bool wakeSignalled = false;
    bool quit = false;
    int quitCode = 0;
    int runDepth = 0;    // > 0 inside Run or RunModal, which need no wake-ups
    Queue queue;
    std::vector<MessageTarget*> windows = std::vector<MessageTarget*>(1, nullptr);
    std::vector<FdWatch> watches;
    Timers timers;
    CrossThread cross;
};

// Every loop there is, by number; a loop lives as long as the process (its
// thread may end, posts to it are then dropped by nobody reading them).
constexpr int kMaxLoops = 1024;
std::mutex loopsLock;              // taken only to make a loop
std::atomic<Loop*> loops[kMaxLoops];
std::atomic<int> loopCount{0};

// The loop of the calling thread: the one it uses (UseLoop), else one made
// for it at its first call (the main thread's is loop 0).
thread_local Loop* current = nullptr;
thread_local int currentId = -1;

Loop* MakeLoop(int* id) {
    std::lock_guard<std::mutex> hold(loopsLock);
    int n = loopCount.load();
    if (n >= kMaxLoops) return nullptr;
    Loop* loop = new Loop;
    loop->epollFd = epoll_create1(EPOLL_CLOEXEC);
    loop->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = loop->wakeFd;
    epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, loop->wakeFd, &ev);
    loop->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    ev.data.fd = loop->timerFd;
    if (loop->timerFd >= 0) epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, loop->timerFd, &ev);
    loop->cross.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ev.data.fd = loop->cross.fd;
    if (loop->cross.fd >= 0) epoll_ctl(loop->epollFd, EPOLL_CTL_ADD, loop->cross.fd, &ev);
    loops[n].store(loop);
    loopCount.store(n + 1);
    *id = n;
    return loop;
}

Loop& L() {
    if (!current) current = MakeLoop(&currentId);
    return *current;
}

Loop* LoopById(int id) {
    if (id < 0 || id >= loopCount.load()) return nullptr;
    return loops[id].load();
}

void SetWake(bool on) {
    Loop& l = L();
    if (on == l.wakeSignalled) return;
    uint64_t v = 1;
    if (on) {
        if (write(l.wakeFd, &v, sizeof v) < 0) return;
    } else if (read(l.wakeFd, &v, sizeof v) < 0) {
        return;
    }
    l.wakeSignalled = on;
}

void (*hangupHandler)() = nullptr;

void OnSignal(int fd, uint32_t, void*) {
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
            if (hangupHandler) hangupHandler();
        } else {
            PostQuitMessage(0);
        }
    }
}

void Enqueue(const Message& m) {
    Loop& l = L();
    l.queue.Push(m);
    // Run and RunModal see their own queue; only a pumping outer loop (the
    // operator window) needs WaitFd made readable.
    if (l.runDepth == 0) SetWake(true);
}

// Arms the timerfd for the earliest timer when that is earlier than what it
// is armed for.  A timer that moved later leaves it armed early: it then
// fires once with nothing due and is armed again, which costs less than a
// system call at every change.
void ArmTimerFd() {
    Loop& l = L();
    Timers& t = l.timers;
    if (t.heap.empty() || l.timerFd < 0) return;
    uint64_t due = t.slots[t.heap[0]].due;
    if (due >= t.armedFor) return;
    itimerspec spec{};
    spec.it_value.tv_sec = time_t(due / 1000);
    spec.it_value.tv_nsec = long(due % 1000) * 1000000L;
    if (timerfd_settime(l.timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) t.armedFor = due;
}

// The timerfd fired: every timer due posts its expiry (unless one still
// waits) and is due again an interval from now.
void ExpireTimers() {
    Loop& l = L();
    Timers& t = l.timers;
    uint64_t count;
    [[maybe_unused]] ssize_t r = read(l.timerFd, &count, sizeof count);   // makes it quiet again
    t.armedFor = UINT64_MAX;
    uint64_t now = GetTickCount64();
    while (!t.heap.empty() && t.slots[t.heap[0]].due <= now) {
        Timer& timer = t.slots[t.heap[0]];
        if (!timer.queued) {
            timer.queued = true;
            Enqueue(Message{timer.hwnd, WM_TIMER, timer.id, 0, nullptr, timer.stamp, true});
        }
        timer.due = now + timer.interval;
        t.SiftDown(0);
    }
    ArmTimerFd();
}

// An expiry about to be handled: its timer must still be the one that posted
// it.  The timer may post again from now on.
bool TimerCurrent(const Message& m) {
    Timers& t = L().timers;
    auto it = t.byKey.find(TimerKey{m.hwnd, m.wParam});
    if (it == t.byKey.end() || t.slots[it->second].stamp != m.stamp) return false;
    t.slots[it->second].queued = false;
    return true;
}

void ReleaseTimer(Timers& t, uint32_t slot) {
    t.RemoveAt(t.slots[slot].heapIndex);
    t.byKey.erase(TimerKey{t.slots[slot].hwnd, t.slots[slot].id});
    t.slots[slot] = Timer{};
    t.freeSlots.push_back(slot);
}

void KillTimersOf(HWND hwnd) {
    Timers& t = L().timers;
    for (uint32_t slot = 0; slot < t.slots.size(); ++slot)
        if (t.slots[slot].hwnd == hwnd && t.slots[slot].stamp != 0) ReleaseTimer(t, slot);
}

// The eventfd of the other threads' messages fired: they join the queue in
// the order they were posted.
void TakeCrossThreadMessages() {
    Loop& l = L();
    std::vector<Message> taken;
    {
        std::lock_guard<std::mutex> hold(l.cross.lock);
        uint64_t count;
        [[maybe_unused]] ssize_t r = read(l.cross.fd, &count, sizeof count);
        taken.swap(l.cross.waiting);
    }
    for (const Message& m : taken) {
        if (m.hwnd == 0 && m.message == kQuitRequest) PostQuitMessage(int(m.wParam));
        else Enqueue(m);
    }
}

// Collects descriptor readiness; timeout in milliseconds (-1 blocks).
void Poll(int timeout) {
    Loop& l = L();
    epoll_event events[256];
    int n = epoll_wait(l.epollFd, events, 256, timeout);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == l.wakeFd) continue;
        if (fd == l.cross.fd) {
            TakeCrossThreadMessages();
            continue;
        }
        if (fd == l.timerFd) {
            ExpireTimers();
            continue;
        }
        if (fd < 0 || size_t(fd) >= l.watches.size()) continue;
        FdWatch w = l.watches[fd];
        if (w.callback) w.callback(fd, events[i].events, w.context);
    }
}

void Dispatch(const Message& m) {
    Loop& l = L();
    if (m.timer ? !TimerCurrent(m) : (m.check && !m.check(m.wParam, m.stamp))) return;
    if (m.hwnd <= 0 || size_t(m.hwnd) >= l.windows.size()) return;
    MessageTarget* target = l.windows[m.hwnd];
    if (target) target->WindowProc(m.message, m.wParam, m.lParam);
}

// Handles the messages waiting at entry, not the ones they post, so that a
// busy connection cannot keep the loop from polling the others.
void DispatchWaiting() {
    Loop& l = L();
    size_t n = l.queue.count;
    while (n-- > 0 && l.queue.count > 0 && !l.quit) Dispatch(l.queue.Pop());
}

} // namespace

HWND RegisterWindow(MessageTarget* target) {
    Loop& l = L();
    for (size_t i = 1; i < l.windows.size(); ++i) {
        if (!l.windows[i]) {
            l.windows[i] = target;
            return HWND(i);
        }
    }
    l.windows.push_back(target);
    return HWND(l.windows.size() - 1);
}

void UnregisterWindow(HWND hwnd) {
    Loop& l = L();
    if (hwnd <= 0 || size_t(hwnd) >= l.windows.size()) return;
    l.windows[hwnd] = nullptr;
    KillTimersOf(hwnd);   // a window that comes later under this handle gets none of them
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, StaleCheck check,
                 uint32_t stamp) {
    Enqueue(Message{hwnd, message, wParam, lParam, check, stamp, false});
    return true;
}

bool PostMessageToLoop(int loop, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Loop* target = LoopById(loop);
    if (!target) return false;
    CrossThread& cross = target->cross;
    std::lock_guard<std::mutex> hold(cross.lock);
    if (cross.fd < 0) return false;
    if (cross.waiting.empty()) {
        uint64_t one = 1;
        if (write(cross.fd, &one, sizeof one) != sizeof one) return false;
    }
    cross.waiting.push_back(Message{hwnd, message, wParam, lParam, nullptr, 0, false});
    return true;
}

bool PostQuitToLoop(int loop, int code) {
    return PostMessageToLoop(loop, 0, kQuitRequest, WPARAM(code), 0);
}

int CreateLoop() {
    int id = -1;
    Loop* loop = MakeLoop(&id);
    // A loop without its descriptors could never wait: it is not handed out.
    bool usable = loop && loop->epollFd >= 0 && loop->wakeFd >= 0 && loop->timerFd >= 0 &&
                  loop->cross.fd >= 0;
    return usable ? id : -1;
}

bool UseLoop(int id) {
    Loop* loop = LoopById(id);
    if (!loop) return false;
    current = loop;
    currentId = id;
    return true;
}

int ThisLoop() {
    L();
    return currentId;
}

bool RegisterWindowAt(HWND hwnd, MessageTarget* target) {
    Loop& l = L();
    if (hwnd <= 0) return false;
    if (size_t(hwnd) >= l.windows.size()) l.windows.resize(size_t(hwnd) + 1, nullptr);
    if (l.windows[hwnd] && l.windows[hwnd] != target) return false;
    l.windows[hwnd] = target;
    return true;
}

bool SetTimer(HWND hwnd, UINT_PTR id, unsigned milliseconds) {
    Loop& l = L();
    if (hwnd <= 0 || size_t(hwnd) >= l.windows.size() || !l.windows[hwnd] || l.timerFd < 0)
        return false;
    Timers& t = l.timers;
    auto it = t.byKey.find(TimerKey{hwnd, id});
    uint32_t slot;
    if (it != t.byKey.end()) {
        slot = it->second;
    } else {
        if (t.freeSlots.empty()) {
            t.freeSlots.push_back(uint32_t(t.slots.size()));
            t.slots.emplace_back();
        }
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
        t.byKey.emplace(TimerKey{hwnd, id}, slot);
        t.heap.push_back(slot);
        t.slots[slot].heapIndex = t.heap.size() - 1;
    }
    Timer& timer = t.slots[slot];
    timer.hwnd = hwnd;
    timer.id = id;
    timer.interval = milliseconds ? milliseconds : 1;
    timer.due = GetTickCount64() + timer.interval;
    timer.stamp = t.nextStamp++;
    if (t.nextStamp == 0) t.nextStamp = 1;   // 0 marks a free slot
    timer.queued = false;
    t.Fix(timer.heapIndex);
    ArmTimerFd();
    return true;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    Timers& t = L().timers;
    auto it = t.byKey.find(TimerKey{hwnd, id});
    if (it == t.byKey.end()) return false;
    ReleaseTimer(t, it->second);
    return true;
}

uint64_t GetTickCount64() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

void PostQuitMessage(int code) {
    Loop& l = L();
    if (!l.quit) l.quitCode = code;
    l.quit = true;
    if (l.runDepth == 0) SetWake(true);
}

bool QuitPosted() { return L().quit; }
int QuitCode() { return L().quitCode; }

bool WatchFd(int fd, uint32_t events, FdCallback callback, void* context) {
    Loop& l = L();
    if (fd < 0) return false;
    if (size_t(fd) >= l.watches.size()) l.watches.resize(size_t(fd) + 64);
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    bool known = l.watches[fd].callback != nullptr;
    if (epoll_ctl(l.epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    l.watches[fd] = FdWatch{callback, context};
    return true;
}

bool ModifyFd(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(L().epollFd, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void UnwatchFd(int fd) {
    Loop& l = L();
    if (fd < 0 || size_t(fd) >= l.watches.size() || !l.watches[fd].callback) return;
    epoll_ctl(l.epollFd, EPOLL_CTL_DEL, fd, nullptr);
    l.watches[fd] = FdWatch{};
}

bool Pump() {
    Loop& l = L();
    if (l.quit) return false;
    Poll(0);
    DispatchWaiting();
    SetWake(l.queue.count > 0 || l.quit);
    return !l.quit;
}

int Run() {
    Loop& l = L();
    ++l.runDepth;
    while (!l.quit) {
        Poll(l.queue.count > 0 ? 0 : -1);
        DispatchWaiting();
    }
    --l.runDepth;
    return l.quitCode;
}

void RunModal(bool (*done)(void* context), void* context) {
    Loop& l = L();
    ++l.runDepth;
    while (!l.quit && !done(context)) {
        Poll(l.queue.count > 0 ? 0 : -1);
        DispatchWaiting();
    }
    --l.runDepth;
}

int WaitFd() { return L().epollFd; }

bool QuitOnTerminationSignals() {
    Loop& l = L();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    l.signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return l.signalFd >= 0 && WatchFd(l.signalFd, EPOLLIN, OnSignal, nullptr);
}

bool OnHangupSignal(void (*handler)()) {
    Loop& l = L();
    if (l.signalFd < 0) return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
    hangupHandler = handler;
    return signalfd(l.signalFd, &set, SFD_NONBLOCK | SFD_CLOEXEC) == l.signalFd;
}

} // namespace msgloop
