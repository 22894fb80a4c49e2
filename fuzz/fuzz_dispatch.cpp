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
    int client = fuzzsession::OpenSession(view);

    std::string replies;
    size_t written = 0;
    bool shut = false;
    int round = 0;
    for (; round < kRounds && FirstSession(); ++round) {
        if (written < size) {
            ssize_t n = write(client, data + written, size - written);
            if (n > 0) written += size_t(n);
        }
        if (written == size && !shut) shut = shutdown(client, SHUT_WR) == 0;
        Drain(client, replies);
        msgloop::Pump();
    }
    Drain(client, replies);
    if (FirstSession()) {   // the session stalled with all its input sent
        fprintf(stderr, "stalled; replies so far:\n%s\n", replies.c_str());
        abort();
    }
    close(client);
    for (int i = 0; i < 4; ++i) msgloop::Pump();   // notifications left for closed sockets
    fuzzsession::CheckReplies(replies);
    return 0;
}
