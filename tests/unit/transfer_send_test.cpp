// The operator's message box after a read failure runs a nested message
// loop; the session or its transfer may be gone when it returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/messagebox.h"
#include "server/dispatch.h"
#include "server/lodan_view.h"
#include "transfer/dataconn.h"

namespace {

// /proc/self/mem is a regular file whose first bytes cannot be read (EIO).
constexpr const char* kUnreadable = "/proc/self/mem";

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    bool Quiet() {
        char c;
        return recv(fd[1], &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
};

class ReadFailure : public ::testing::Test {
public:
    void SetUp() override {
        ResetSessionList();
        node = CreateSession();
        ASSERT_NE(node, nullptr);
        s = &node->session;
        s->view = &view;
        s->ctrlSocket = control.fd[0];
        StartTransfer(data, kUnreadable);
        current = this;
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        if (node) EndSession(node);
        current = nullptr;
    }
    void StartTransfer(Pair& pair, const char* name) {
        s->dataSocket = pair.fd[0];
        pair.fd[0] = -1;   // the transfer owns it now
        IndexDataSocket(s);
        TransferFile* f = NewTransferFile();
        ASSERT_TRUE(f->OpenRead(name).Ok());
        s->file = f;
        s->transferKind = kSendFile;
        s->dataCount = s->readResult = s->dataOffset = 0;
    }

    static ReadFailure* current;
    CLodanView view;
    SessionNode* node = nullptr;
    Session* s = nullptr;
    Pair control, data;
    std::optional<Pair> next;
    SOCKET firstSocket = INVALID_SOCKET;
    DataFile* firstFile = nullptr;
};
ReadFailure* ReadFailure::current = nullptr;

TEST_F(ReadFailure, SessionRemovedWhileTheBoxIsOpen) {
    SetMessageBoxHandler([](const char* text, const char* caption, unsigned style) {
        EXPECT_STREQ(text, "File exception");
        EXPECT_STREQ(caption, "Debug");
        EXPECT_EQ(style, MB_OK | MB_ICONHAND);
        EndSession(current->node);
        current->node = nullptr;
        return 1;
    });
    SendData(s);
    EXPECT_TRUE(control.Quiet());   // no 226 for a session that is gone
}

TEST_F(ReadFailure, TransferReplacedWhileTheBoxIsOpen) {
    SetMessageBoxHandler([](const char*, const char*, unsigned) {
        ReadFailure* t = current;
        t->firstSocket = t->s->dataSocket;
        t->firstFile = t->s->file;
        EndTransfer(t->s, false);
        t->next.emplace();   // most likely the same descriptor and file address again
        t->StartTransfer(*t->next, "/etc/hostname");
        return 1;
    });
    SendData(s);
    EXPECT_TRUE(control.Quiet());
    EXPECT_EQ(s->dataSocket, firstSocket);
    EXPECT_TRUE(next->Quiet());   // the new transfer was not pumped
    EXPECT_EQ(s->dataCount, 0);
    EXPECT_EQ(s->readResult, 0);
    EXPECT_NE(s->file, nullptr);
}

TEST_F(ReadFailure, TransferGoesOnWhenTheBoxReturns) {
    SetMessageBoxHandler([](const char*, const char*, unsigned) { return 1; });
    SendData(s);
    EXPECT_EQ(s->file, nullptr);
    EXPECT_EQ(s->dataSocket, INVALID_SOCKET);
    char reply[64] = {};
    EXPECT_GT(recv(control.fd[1], reply, sizeof reply - 1, MSG_DONTWAIT), 0);
    EXPECT_STREQ(reply, "226 Transfer Complete\r\n");
}

} // namespace
