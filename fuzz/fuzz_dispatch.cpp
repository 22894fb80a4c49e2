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
        const std::string& root = fuzztree::Root();
        std::string ini = root + "/LODAN.INI";
        std::string text = "[secure]\nsecure=1\nallow_anon=1\n[homes]\nanonymous=" + root +
                           "/home\n[logging]\nlogging=1\nputs=1\ngets=1\nanonymous=1\n"
                           "commands=1\nlogins=1\nlogfile=/dev/null\n";
        int fd = open(ini.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) abort();
        close(fd);
        setenv("LODAN_INI", ini.c_str(), 1);
        fuzztree::DropPrivileges();
        WSADATA data;
        WSAStartup(0x0101, &data);
        InstallSessionHandlers(&lodanHandlers);
        securityEnabled = 1;
        anonymousAllowed = 1;
        CLodanView* v = new CLodanView;
        if (!v->Create()) abort();
        return v;
    }();
    return view;
}

// Every reply is "ddd" then ' ' or '-', ended by CR LF; inside a multi-line
// reply (from "ddd-" to "ddd ") other text lines may stand.
bool Coded(const char* l, size_t n) {
    return n >= 4 && l[0] >= '1' && l[0] <= '5' && l[1] >= '0' && l[1] <= '9' && l[2] >= '0' &&
           l[2] <= '9' && (l[3] == ' ' || l[3] == '-');
}

void CheckReplies(const std::string& out) {
    std::string open;   // code of the multi-line reply under way
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find("\r\n", start);
        size_t n = (end == std::string::npos ? out.size() : end) - start;
        const char* l = out.data() + start;
        if (end == std::string::npos || (open.empty() && !Coded(l, n))) {
            fprintf(stderr, "bad reply: %s\n", out.substr(start, n).c_str());
            abort();
        }
        if (Coded(l, n) && (open.empty() || open == std::string(l, 3)))
            open = l[3] == '-' ? std::string(l, 3) : "";
        start = end + 2;
    }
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
    CheckReplies(replies);
    return 0;
}
