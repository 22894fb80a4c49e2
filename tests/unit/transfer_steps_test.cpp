// The steps of a transfer: each moves a bounded amount of data and posts the
// next one; a posted step whose socket was closed or reused meanwhile is
// dropped; an FD_READ is never queued twice for one socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/msgloop.h"
#include "platform/winsock.h"
#include "server/dispatch.h"
#include "server/lodan_view.h"
#include "transfer/dataconn.h"

namespace {

// A view with a window handle, so that the steps it is posted reach it.
class StepView : public CLodanView {
public:
    StepView() { hwnd = msgloop::RegisterWindow(this); }
};

// A TCP connection on 127.0.0.1: ours for the session, the peer a plain socket.
struct Connection {
    SOCKET ours = INVALID_SOCKET;
    int peer = -1;
    // receiveBuffer: the receive buffer of our end (0: the kernel's choice).
    explicit Connection(int receiveBuffer = 0) {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer &&
            setsockopt(listener, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer))
            setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        peer = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ours = ws::accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~Connection() {
        if (peer >= 0) close(peer);
    }
    // Everything the peer can read now.
    std::string Drain() {
        std::string got;
        char buffer[1 << 16];
        ssize_t n;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
        return got;
    }
    // Sends from data at *offset until the socket takes no more (or all is sent).
    void Fill(const std::string& data, size_t* offset) {
        ssize_t n;
        while (*offset < data.size() &&
               (n = send(peer, data.data() + *offset, data.size() - *offset, MSG_DONTWAIT)) > 0)
            *offset += size_t(n);
    }
};

std::string RandomBytes(size_t n) {
    std::string data(n, '\0');
    unsigned seed = 12345;
    for (char& c : data) c = char(rand_r(&seed));
    return data;
}

std::string FileText(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY);
    char buffer[1 << 16];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    if (fd >= 0) close(fd);
    return text;
}

long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class Steps : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA d;
        ASSERT_EQ(WSAStartup(0x0101, &d), 0);
        signal(SIGPIPE, SIG_IGN);   // as the programs run: a send to a closed peer fails
        ResetSessionList();
        node = CreateSession();
        ASSERT_NE(node, nullptr);
        s = &node->session;
        s->view = &view;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, control), 0);
        s->ctrlSocket = control[0];
        char templ[] = "/tmp/lodan-steps-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        greedy = 0;
        if (node) EndSession(node);
        for (int fd : control) close(fd);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    // The session's data connection is ours, registered for mask.
    void UseConnection(Connection& c, long mask) {
        s->dataSocket = c.ours;
        c.ours = INVALID_SOCKET;   // the transfer closes it
        IndexDataSocket(s);
        ASSERT_EQ(SelectDataEvents(s, mask), 0);
    }
    void SendFile(const std::string& path) {
        TransferFile* f = NewTransferFile();
        ASSERT_TRUE(f->OpenRead(path.c_str()).Ok());
        s->file = f;
        s->transferKind = kSendFile;
        s->dataCount = s->readResult = s->dataOffset = 0;
    }
    void ReceiveFile(const std::string& path) {
        TransferFile* f = NewTransferFile();
        ASSERT_TRUE(f->CreateExclusive(path.c_str()).Ok());
        s->file = f;
        s->transferKind = kReceiveFile;
    }
    std::string Replies() {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(control[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            replies.append(buffer, size_t(n));
        return replies;
    }
    // Runs the loop until the session replied, at most rounds times, with
    // work(), if any, between the rounds.
    template <typename Work> void PumpUntilReplied(Work work, int rounds = 20000) {
        for (int i = 0; i < rounds && Replies().empty(); ++i) {
            msgloop::Pump();
            work();
            if (i % 64 == 63) usleep(500);
        }
    }
    std::string Written(const char* name) {
        std::string path = dir + "/" + name;
        std::string data = RandomBytes(3 << 20);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
        close(fd);
        return path;
    }

    StepView view;
    SessionNode* node = nullptr;
    Session* s = nullptr;
    int control[2] = {-1, -1};
    std::string dir, replies;
};

TEST_F(Steps, FileGoesOutInBoundedSteps) {
    std::string path = Written("out.bin");
    Connection c;
    SendFile(path);
    UseConnection(c, FD_WRITE);
    SendData(s);   // one step, as its FD_WRITE would run it
    std::string got = c.Drain();
    EXPECT_LE(got.size(), size_t(kFileStepBytes));
    EXPECT_NE(s->file, nullptr);   // more to come, in later steps
    PumpUntilReplied([&] { got += c.Drain(); });
    got += c.Drain();
    EXPECT_EQ(Replies(), "226 Transfer Complete\r\n");
    EXPECT_TRUE(got == FileText(path)) << got.size() << " bytes arrived";
}

TEST_F(Steps, StepOfAnEndedTransferDoesNotReachTheNextOne) {
    std::string path = Written("twice.bin");
    Connection c;
    SendFile(path);
    UseConnection(c, FD_WRITE);
    SOCKET first = s->dataSocket;
    PostDataStep(s, FD_WRITE, 0);   // waiting in the queue
    EndTransfer(s, false);
    // The next transfer gets the same descriptor and is still connecting: a
    // step meant for the first would send on it and fail (451).
    std::vector<SOCKET> others;   // lower descriptors that are free
    SOCKET again;
    while ((again = ws::socket(AF_INET, SOCK_STREAM, 0)) != first && again >= 0 &&
           others.size() < 16)
        others.push_back(again);
    for (SOCKET o : others) ws::closesocket(o);
    ASSERT_EQ(again, first);
    s->dataSocket = again;
    IndexDataSocket(s);
    SendFile(path);
    ASSERT_EQ(SelectDataEvents(s, FD_CONNECT), 0);
    for (int i = 0; i < 20; ++i) msgloop::Pump();
    EXPECT_EQ(Replies(), "");
    EXPECT_NE(s->file, nullptr);
    EXPECT_EQ(s->readResult, 0);   // SendData never ran for it
}

// Records the notifications of one socket.
class Recorder : public MessageTarget {
public:
    int reads = 0;
    LRESULT WindowProc(UINT, WPARAM, LPARAM l) override {
        reads += WSAGETSELECTEVENT(l) == FD_READ;
        return 0;
    }
};

TEST_F(Steps, ReadIsNeverQueuedTwice) {
    Recorder recorder;
    HWND hwnd = msgloop::RegisterWindow(&recorder);
    Connection c;
    ASSERT_EQ(WSAAsyncSelect(c.ours, hwnd, 3024, FD_READ), 0);
    std::string data = RandomBytes(1 << 16);
    size_t sent = 0;
    c.Fill(data, &sent);
    for (int i = 0; i < 200 && recorder.reads == 0; ++i) {
        msgloop::Pump();
        usleep(1000);
    }
    ASSERT_EQ(recorder.reads, 1);
    // Three receives with data still waiting, and a posted step: one FD_READ.
    char byte;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ws::recv(c.ours, &byte, 1, 0), 1);
    ASSERT_EQ(WSAPostSelectEvent(c.ours, hwnd, 3024, FD_READ, 0), 0);
    for (int i = 0; i < 20; ++i) msgloop::Pump();
    EXPECT_EQ(recorder.reads, 2);
    ws::closesocket(c.ours);
    msgloop::UnregisterWindow(hwnd);
}

// An upload read a step at a time: with the greedy switch on, or after the
// peer's close was reported while much of its data was still waiting.
TEST_F(Steps, UploadIsReadInBoundedStepsAndStoredWhole) {
    struct Case {
        const char* name;
        int16_t greedy;
        bool closedFirst;   // the close comes before the first step
    } cases[] = {{"greedy", 1, false}, {"close", 0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        greedy = k.greedy;
        replies.clear();
        std::string path = dir + "/" + k.name;
        std::string data = RandomBytes(8 << 20);
        Connection c(8 << 20);
        ReceiveFile(path);
        UseConnection(c, FD_READ | FD_CLOSE);
        size_t sent = 0;
        c.Fill(data, &sent);
        int waiting = 0;
        ioctl(s->dataSocket, FIONREAD, &waiting);
        if (waiting <= kReceiveStepBytes)
            GTEST_SKIP() << "the receive buffer holds only " << waiting << " bytes";
        if (k.closedFirst) {
            data.resize(sent);
            shutdown(c.peer, SHUT_WR);
            ReceiveClosed(s, 0);
        } else {
            ReceiveData(s);
        }
        EXPECT_GT(FileSize(path), 0);
        EXPECT_LE(FileSize(path), kReceiveStepBytes);
        EXPECT_NE(s->file, nullptr);   // the rest comes in later steps
        PumpUntilReplied([&] {
            c.Fill(data, &sent);
            if (sent == data.size()) shutdown(c.peer, SHUT_WR);
        });
        EXPECT_EQ(Replies(), "226 Transfer Complete\r\n");
        EXPECT_TRUE(FileText(path) == data) << FileSize(path) << " bytes stored";
    }
}

} // namespace
