// A connection that fails while its handler is not reading (a control
// session paused because its client does not read the replies) must still
// be reported closed; otherwise the session and its descriptor stay forever.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

#include "platform/msgloop.h"
#include "platform/winsock.h"

namespace {

struct Seen : MessageTarget {
    std::vector<std::pair<int, int>> events;   // event, error
    LRESULT WindowProc(UINT, WPARAM, LPARAM l) override {
        events.push_back({WSAGETSELECTEVENT(l), WSAGETSELECTERROR(l)});
        return 0;   // never reads
    }
};

// sendFirst: a send after the reset takes its error, so that only the
// hang-up is left to see.
void ResetWhileNotReading(bool sendFirst) {
    WSADATA d;
    ASSERT_EQ(WSAStartup(0x0101, &d), 0);
    Seen seen;
    HWND hwnd = msgloop::RegisterWindow(&seen);
    SOCKET listener = ws::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(ws::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(ws::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int peer = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET ours = ws::accept(listener, nullptr, nullptr);
    ASSERT_EQ(WSAAsyncSelect(ours, hwnd, 3024, FD_READ | FD_WRITE | FD_CLOSE), 0);

    ASSERT_EQ(send(peer, "NOOP\r\n", 6, 0), 6);
    for (int i = 0; i < 50 && seen.events.size() < 2; ++i) {
        msgloop::Pump();
        usleep(1000);
    }
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer);   // reset, with the handler still owing a recv
    if (sendFirst) {
        usleep(20000);
        for (int i = 0; i < 3; ++i) ws::send(ours, "x\r\n", 3, 0);
    }
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        msgloop::Pump();
        for (auto& e : seen.events) closed |= e.first == FD_CLOSE;
        if (!closed) usleep(1000);
    }
    EXPECT_TRUE(closed) << (sendFirst ? "after a failed send" : "");
    ws::closesocket(ours);
    ws::closesocket(listener);
    msgloop::UnregisterWindow(hwnd);
}

TEST(PausedSocket, ResetIsReportedWhileTheHandlerIsNotReading) {
    ResetWhileNotReading(false);
    ResetWhileNotReading(true);
}

}  // namespace
