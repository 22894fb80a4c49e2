// Command-line assembly and dispatch: the input is what a client sends on
// its control connection.  It goes through a socket pair into a session
// registered like an accepted one, and the real message loop delivers the
// notifications; the client reads every reply and closes when all is sent.
// Checked: every reply is a whole line with a three-digit code, and the
// session always comes to its end (no stall, no spin).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz/fuzz_session.h"
#include "fuzz/fuzz_tree.h"
#include "platform/msgloop.h"
#include "platform/winsock.h"
#include "commands/commands.h"
#include "server/lodan_view.h"
#include "server/session.h"
#include "users/users.h"

namespace {

constexpr int kRounds = 20000;

CLodanView* SetUp() {
    static CLodanView* view = [] {
        signal(SIGPIPE, SIG_IGN);
        fuzzsession::WriteProfile();
        return fuzzsession::StartServer();
    }();
    return view;
}

void Drain(int fd, std::string& out) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CLodanView* view = SetUp();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    SessionNode* node = CreateSession();
    if (!node) abort();
    Session* s = &node->session;
    s->view = view;
    s->ctrlSocket = sv[0];
    IndexControlSocket(s);
    if (WSAAsyncSelect(sv[0], view->GetSafeHwnd(), WM_CONTROL_SOCKET,
                       FD_READ | FD_WRITE | FD_CLOSE) != 0)
        abort();
    Reply(s, "220 Service ready for new user");

    std::string replies;
    size_t written = 0;
    bool shut = false;
    int round = 0;
    for (; round < kRounds && sessionHead; ++round) {
        if (written < size) {
            ssize_t n = write(sv[1], data + written, size - written);
            if (n > 0) written += size_t(n);
        }
        if (written == size && !shut) shut = shutdown(sv[1], SHUT_WR) == 0;
        Drain(sv[1], replies);
        msgloop::Pump();
    }
    Drain(sv[1], replies);
    if (sessionHead) {   // the session stalled with all its input sent
        fprintf(stderr, "stalled; replies so far:\n%s\n", replies.c_str());
        abort();
    }
    close(sv[1]);
    for (int i = 0; i < 4; ++i) msgloop::Pump();   // notifications left for closed sockets
    fuzzsession::CheckReplies(replies);
    return 0;
}
