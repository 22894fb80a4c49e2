// The notification rules of WSAAsyncSelect, seen through the message loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

#include "platform/msgloop.h"
#include "platform/winsock.h"

namespace {

// Drives socket notifications end to end over loopback: sockets are registered with
// WSAAsyncSelect, the message loop is pumped, and a recording window keeps what arrives. The
// fixture owns the window and a listener; Pair adds a connected couple, which each test using it
// closes itself. Expectations look at the recorded events, so the loop must be pumped between a
// socket action and the check on it. The last test uses no socket and checks only the error code
// mapping.
struct Event {
    SOCKET s;
    int event;
    int error;
};

class Recorder : public MessageTarget {
public:
    std::vector<Event> events;
    // Optional reaction, run inside the handler.
    void (*onEvent)(Recorder*, const Event&) = nullptr;
    LRESULT WindowProc(UINT, WPARAM w, LPARAM l) override {
        // wParam carries the socket; lParam packs the event in its low half and the error in its
        // high half.
        Event e{SOCKET(w), WSAGETSELECTEVENT(l), WSAGETSELECTERROR(l)};
        // Recorded before the reaction runs, so a handler that inspects events already finds the
        // current one there.
        events.push_back(e);
        if (onEvent) onEvent(this, e);
        return 0;
    }
    int Count(int event) const {
        int n = 0;
        for (const Event& e : events) n += e.event == event;
        return n;
    }
};

// Runs a fixed number of rounds, not until something arrives, so a test can also show that nothing
// came. The 1 ms sleep gives loopback traffic time: 20 rounds last at least 20 ms.
void PumpFor(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        msgloop::Pump();
        usleep(1000);
    }
}

class Sockets : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA d;
        ASSERT_EQ(WSAStartup(0x0101, &d), 0);
        hwnd = msgloop::RegisterWindow(&rec);
        listener = ws::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(ws::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(ws::listen(listener, 8), 0);
        socklen_t len = sizeof addr;
        // The bind asked for port 0, so the kernel chose a free one; addr now holds it for the
        // connects in Pair.
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    void TearDown() override {
        ws::closesocket(listener);
        msgloop::UnregisterWindow(hwnd);
    }
    // A connected pair: our end registered with mask, the peer a plain socket.
    void Pair(long mask) {
        peer = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes this blocking connect from the listen backlog, so a single thread
        // can connect first and accept afterwards.
        ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ours = ws::accept(listener, nullptr, nullptr);
        ASSERT_GE(ours, 0);
        ASSERT_EQ(WSAAsyncSelect(ours, hwnd, 3024, mask), 0);
    }
    Recorder rec;
    HWND hwnd = 0;
    SOCKET listener = INVALID_SOCKET, ours = INVALID_SOCKET;
    int peer = -1;
    sockaddr_in addr{};
};

TEST_F(Sockets, ReadIsPostedAgainOnlyAfterRecv) {
    Pair(FD_READ | FD_WRITE | FD_CLOSE);
    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    PumpFor(20);
    EXPECT_EQ(rec.Count(FD_READ), 1);
    EXPECT_EQ(rec.Count(FD_WRITE), 1);   // once, the connection being up
    ASSERT_EQ(send(peer, "def", 3, 0), 3);
    PumpFor(20);
    EXPECT_EQ(rec.Count(FD_READ), 1);    // nobody called recv
    // Six bytes wait by now, "abcdef"; taking two leaves the four that the later recv returns.
    char buf[2];
    EXPECT_EQ(ws::recv(ours, buf, 2, 0), 2);   // data remains: posted again
    PumpFor(20);
    EXPECT_EQ(rec.Count(FD_READ), 2);
    char rest[16];
    EXPECT_EQ(ws::recv(ours, rest, sizeof rest, 0), 4);
    PumpFor(20);
    EXPECT_EQ(rec.Count(FD_READ), 2);    // drained: nothing more
    EXPECT_EQ(rec.Count(FD_WRITE), 1);
    ws::closesocket(ours);
    close(peer);
}

TEST_F(Sockets, CloseComesOnceAfterTheDataWasRead) {
    Pair(FD_READ | FD_CLOSE);
    rec.onEvent = [](Recorder*, const Event& e) {
        if (e.event == FD_READ) {
            char buf[64];
            ws::recv(e.s, buf, sizeof buf, 0);
        }
    };
    ASSERT_EQ(send(peer, "last words", 10, 0), 10);
    close(peer);
    PumpFor(30);
    // How many FD_READ arrive is left open; what is fixed is that one comes first and the single
    // FD_CLOSE last.
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events.front().event, FD_READ);
    EXPECT_EQ(rec.events.back().event, FD_CLOSE);
    EXPECT_EQ(rec.Count(FD_CLOSE), 1);
    ws::closesocket(ours);
}

TEST_F(Sockets, WriteIsPostedAgainAfterWouldBlock) {
    Pair(FD_WRITE);
    PumpFor(5);
    EXPECT_EQ(rec.Count(FD_WRITE), 1);
    std::vector<char> block(1 << 16, 'x');
    int n;
    // The peer reads nothing here, so the 64 KiB blocks fill the buffers of both ends until send
    // stops accepting bytes.
    while ((n = ws::send(ours, block.data(), int(block.size()), 0)) > 0) {
    }
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    PumpFor(5);
    EXPECT_EQ(rec.Count(FD_WRITE), 1);   // still full
    std::vector<char> sink(1 << 20);
    for (int i = 0; i < 200 && rec.Count(FD_WRITE) < 2; ++i) {
        // MSG_DONTWAIT keeps an empty peer buffer from blocking the only thread, which must also
        // pump the loop. The loop ends at the second FD_WRITE, or after 200 rounds.
        recv(peer, sink.data(), sink.size(), MSG_DONTWAIT);
        PumpFor(1);
    }
    EXPECT_EQ(rec.Count(FD_WRITE), 2);
    ws::closesocket(ours);
    close(peer);
}

TEST_F(Sockets, ConnectReportsRefusalInTheHighHalf) {
    sockaddr_in closed = addr;
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);   // find a port nobody listens on
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof closed;
    getsockname(probe, reinterpret_cast<sockaddr*>(&closed), &len);
    close(probe);
    SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(WSAAsyncSelect(s, hwnd, 4024, FD_CONNECT), 0);
    int r = ws::connect(s, reinterpret_cast<sockaddr*>(&closed), sizeof closed);
    // A refusal may come straight from connect or, after WSAEWOULDBLOCK, through FD_CONNECT; both
    // are accepted.
    if (r != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    } else {
        for (int i = 0; i < 200 && rec.events.empty(); ++i) PumpFor(1);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].event, FD_CONNECT);
        EXPECT_EQ(rec.events[0].error, WSAECONNREFUSED);
    }
    ws::closesocket(s);
}

TEST_F(Sockets, QueuedNotificationsOfAClosedSocketAreDropped) {
    Pair(FD_READ | FD_WRITE | FD_CLOSE);
    send(peer, "x", 1, 0);
    msgloop::Pump();   // FD_WRITE and FD_READ are now queued or handled
    rec.events.clear();
    rec.onEvent = nullptr;
    // Queue a notification, then close before it is handled.
    send(peer, "y", 1, 0);
    char buf[4];
    ws::recv(ours, buf, sizeof buf, 0);
    SOCKET old = ours;
    ws::closesocket(ours);
    // The descriptor number comes back for a new, unregistered socket.
    SOCKET again = ws::socket(AF_INET, SOCK_STREAM, 0);
    // POSIX gives out the lowest free descriptor, so the number just released returns. Since the
    // new socket was never registered, an event bearing that number can only be left over from the
    // closed one.
    EXPECT_EQ(again, old);
    PumpFor(10);
    for (const Event& e : rec.events) EXPECT_NE(e.s, old) << "stale event " << e.event;
    ws::closesocket(again);
    close(peer);
}

TEST(WinsockCodes, ErrnoMapsToWindowsSocketsCodes) {
    // EWOULDBLOCK and EINPROGRESS share 10035, so a connect still under way reads as would-block;
    // 0 stays 0.
    struct {
        int err, code;
    } cases[] = {{EWOULDBLOCK, 10035}, {EINPROGRESS, 10035}, {ECONNREFUSED, 10061},
                 {EADDRINUSE, 10048}, {EACCES, 10013}, {EMFILE, 10024}, {ENOBUFS, 10055},
                 {ECONNRESET, 10054}, {ETIMEDOUT, 10060}, {ENETUNREACH, 10051},
                 {EHOSTUNREACH, 10065}, {EADDRNOTAVAIL, 10049}, {0, 0}};
    for (auto c : cases) EXPECT_EQ(WSAErrorFromErrno(c.err), c.code) << c.err;
}

} // namespace
