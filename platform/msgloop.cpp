#include "platform/msgloop.h"

#include <csignal>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace msgloop {
namespace {

struct Message {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    StaleCheck check;
    uint32_t stamp;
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

struct Loop {
    int epollFd = -1;
    int wakeFd = -1;     // eventfd: signalled while messages wait, so WaitFd stays readable
    int signalFd = -1;
    bool wakeSignalled = false;
    bool quit = false;
    int quitCode = 0;
    int runDepth = 0;    // > 0 inside Run or RunModal, which need no wake-ups
    Queue queue;
    std::vector<MessageTarget*> windows = std::vector<MessageTarget*>(1, nullptr);
    std::vector<FdWatch> watches;
};

Loop& L() {
    static Loop loop;
    if (loop.epollFd < 0) {
        loop.epollFd = epoll_create1(EPOLL_CLOEXEC);
        loop.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = loop.wakeFd;
        epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, loop.wakeFd, &ev);
    }
    return loop;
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

void OnSignal(int fd, uint32_t, void*) {
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == sizeof info) PostQuitMessage(0);
}

// Collects descriptor readiness; timeout in milliseconds (-1 blocks).
void Poll(int timeout) {
    Loop& l = L();
    epoll_event events[256];
    int n = epoll_wait(l.epollFd, events, 256, timeout);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == l.wakeFd) continue;
        if (fd < 0 || size_t(fd) >= l.watches.size()) continue;
        FdWatch w = l.watches[fd];
        if (w.callback) w.callback(fd, events[i].events, w.context);
    }
}

void Dispatch(const Message& m) {
    Loop& l = L();
    if (m.check && !m.check(m.wParam, m.stamp)) return;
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
    if (hwnd > 0 && size_t(hwnd) < l.windows.size()) l.windows[hwnd] = nullptr;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, StaleCheck check,
                 uint32_t stamp) {
    Loop& l = L();
    l.queue.Push(Message{hwnd, message, wParam, lParam, check, stamp});
    // Run and RunModal see their own queue; only a pumping outer loop (the
    // operator window) needs WaitFd made readable.
    if (l.runDepth == 0) SetWake(true);
    return true;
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

} // namespace msgloop
