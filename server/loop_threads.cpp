#include "server/loop_threads.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/msgloop.h"
#include "platform/profile.h"
#include "server/lodan_view.h"
#include "server/session.h"

namespace {

unsigned loopCount = 1;

struct ServerLoop {
    int id = -1;                          // its message loop (msgloop)
    pthread_t thread{};
    bool running = false;
    std::atomic<unsigned> sessions{0};    // counted at the handover, uncounted at the end
};

ServerLoop serverLoops[kMaxLoops];
CLodanView* servedView = nullptr;
unsigned nextChoice = 0;                  // loop 0's: where the search for the fewest starts

thread_local unsigned thisLoop = 0;

void* RunLoop(void* argument) {
    unsigned index = unsigned(uintptr_t(argument));
    thisLoop = index;
    msgloop::UseLoop(serverLoops[index].id);
    msgloop::RegisterWindowAt(servedView->GetSafeHwnd(), servedView);
    msgloop::Run();
    // Nothing of this loop is used again; what its sessions hold stays
    // reachable until the process ends, as the main loop's does.
    WSAReleaseThread();
    KeepSessionsOfEndedLoop();
    return nullptr;
}

// A whole number 0-kMaxLoops, else false.
bool LoopNumber(const char* text, unsigned* out) {
    if (!*text || strlen(text) > 4) return false;
    unsigned v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + unsigned(*p - '0');
    }
    if (v > kMaxLoops) return false;
    *out = v;
    return true;
}

// The online CPUs this process may run on (all of them unless it is pinned
// to some, by taskset or a cgroup's cpuset).
unsigned OnlineCpus() {
    cpu_set_t allowed;
    long n = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                  : sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) return 1;
    return unsigned(n) < kMaxLoops ? unsigned(n) : kMaxLoops;
}

} // namespace

bool ReadThreadSettings(BadExtensionSetting* bad) {
    char value[260];
    loopCount = 1;
    if (!GetPrivateProfileValue("general", "threads", value, sizeof value, ProfileFileName()))
        return true;
    unsigned n = 0;
    if (!LoopNumber(value, &n)) {
        bad->key = "threads";
        snprintf(bad->value, sizeof bad->value, "%s", value);
        bad->wrong = "is not a whole number 0-256";
        return false;
    }
    loopCount = n == 0 ? OnlineCpus() : n;
    return true;
}

unsigned LoopCount() { return loopCount; }
unsigned ThisServerLoop() { return thisLoop; }

bool StartServerLoops(CLodanView* view) {
    servedView = view;
    serverLoops[0].id = msgloop::ThisLoop();
    // The loops' threads take no signals: SIGINT, SIGTERM and SIGHUP stay
    // the main loop's (its signalfd).
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = true;
    for (unsigned i = 1; i < loopCount && started; ++i) {
        ServerLoop& loop = serverLoops[i];
        loop.id = msgloop::CreateLoop();
        int error = loop.id < 0 ? EMFILE
                                : pthread_create(&loop.thread, nullptr, RunLoop,
                                                 reinterpret_cast<void*>(uintptr_t(i)));
        started = error == 0;
        loop.running = started;
        if (!started) errno = error;   // for the caller's message
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        int error = errno;
        StopServerLoops();
        errno = error;
    }
    return started;
}

void StopServerLoops() {
    for (unsigned i = 1; i < kMaxLoops; ++i)
        if (serverLoops[i].running) msgloop::PostQuitToLoop(serverLoops[i].id, 0);
    for (unsigned i = 1; i < kMaxLoops; ++i) {
        if (!serverLoops[i].running) continue;
        pthread_join(serverLoops[i].thread, nullptr);
        serverLoops[i].running = false;
    }
}

unsigned ChooseLoop() {
    unsigned best = nextChoice % loopCount;
    unsigned fewest = serverLoops[best].sessions.load(std::memory_order_relaxed);
    for (unsigned k = 1; k < loopCount && fewest > 0; ++k) {
        unsigned i = (nextChoice + k) % loopCount;
        unsigned n = serverLoops[i].sessions.load(std::memory_order_relaxed);
        if (n < fewest) {
            best = i;
            fewest = n;
        }
    }
    nextChoice = best + 1;
    CountLoopSession(best);
    return best;
}

void CountLoopSession(unsigned loop) {
    serverLoops[loop].sessions.fetch_add(1, std::memory_order_relaxed);
}

void LoopSessionEnded(unsigned loop) {
    if (loopCount > 1) serverLoops[loop].sessions.fetch_sub(1, std::memory_order_relaxed);
}

bool PostToLoop(unsigned loop, UINT message, WPARAM wParam, LPARAM lParam) {
    if (loop >= loopCount || !servedView) return false;
    return msgloop::PostMessageToLoop(serverLoops[loop].id, servedView->GetSafeHwnd(), message,
                                      wParam, lParam);
}
