#include "platform/messagebox.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/msgloop.h"

namespace {

int StandardErrorBox(const char* text, const char* caption, unsigned) {
    fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
    fflush(stderr);
    return 1;
}

// Set on the main thread before other loops start; read by every loop.
MessageBoxHandler boxHandler = StandardErrorBox;

// A box asked for by another loop's thread: the window's boxes belong to
// the main thread, so loop 0 shows it while the asking loop waits in a
// nested loop of its own (its other sessions are served meanwhile).
constexpr UINT kShowBox = 0x0500;
constexpr UINT kBoxAnswered = 0x0501;

struct BoxRequest {
    std::string text, caption;
    unsigned style = 0;
    int answer = 0;
    int loop = 0;          // the asking loop
    HWND answerWindow = 0; // its window for the answer
    std::atomic<bool> answered{false};
};

// Held by both sides: the asking loop may stop waiting (the server ends).
using Shared = std::shared_ptr<BoxRequest>;

// Loop 0's side: shows the box and sends the answer back.
class BoxShower : public MessageTarget {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (message != kShowBox) return 0;
        std::unique_ptr<Shared> held(reinterpret_cast<Shared*>(lParam));
        BoxRequest& request = **held;
        request.answer = boxHandler(request.text.c_str(), request.caption.c_str(), request.style);
        request.answered.store(true, std::memory_order_release);
        msgloop::PostMessageToLoop(request.loop, request.answerWindow, kBoxAnswered, 0, 0);
        return 0;
    }
};

// The asking loop's side: the answer's message only ends its nested loop.
class BoxWaiter : public MessageTarget {
public:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
};

BoxShower shower;
BoxWaiter waiter;
HWND showerWindow = 0;                 // on loop 0, made with the handler
thread_local HWND waiterWindow = 0;    // on each asking loop

int BoxFromOtherLoop(const char* text, const char* caption, unsigned style) {
    if (!waiterWindow) waiterWindow = msgloop::RegisterWindow(&waiter);
    auto request = std::make_shared<BoxRequest>();
    request->text = text ? text : "";
    request->caption = caption ? caption : "";
    request->style = style;
    request->loop = msgloop::ThisLoop();
    request->answerWindow = waiterWindow;
    auto* shared = new Shared(request);
    if (!msgloop::PostMessageToLoop(0, showerWindow, kShowBox, 0, LPARAM(shared))) {
        delete shared;
        return StandardErrorBox(text, caption, style);
    }
    msgloop::RunModal(
        [](void* r) {
            return static_cast<BoxRequest*>(r)->answered.load(std::memory_order_acquire);
        },
        request.get());
    // A quit may end the wait first (the server ends): the box's answer,
    // OK, is taken as given.
    return request->answered.load(std::memory_order_acquire) ? request->answer : 1;
}

} // namespace

int MessageBox(const char* text, const char* caption, unsigned style) {
    if (boxHandler != StandardErrorBox && showerWindow && msgloop::ThisLoop() != 0)
        return BoxFromOtherLoop(text, caption, style);
    return boxHandler(text, caption, style);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    boxHandler = handler ? handler : StandardErrorBox;
    if (!showerWindow) showerWindow = msgloop::RegisterWindow(&shower);
}
