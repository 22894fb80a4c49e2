// What the fuzz targets of the control path share: the profile of the
// served tree, the server's start, and the check of the replies.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "commands/commands.h"
#include "fuzz/fuzz_tree.h"
#include "platform/winsock.h"
#include "server/lodan_view.h"
#include "server/session.h"
#include "users/users.h"

namespace fuzzsession {

// Writes the profile of the fuzz tree (anonymous may log in, every log line
// on, the log to /dev/null) and names it in LODAN_INI.
inline void WriteProfile() {
    const std::string& root = fuzztree::Root();
    std::string ini = root + "/LODAN.INI";
    std::string text = "[secure]\nsecure=1\nallow_anon=1\n[homes]\nanonymous=" + root +
                       "/home\n[logging]\nlogging=1\nputs=1\ngets=1\nanonymous=1\n"
                       "commands=1\nlogins=1\nlogfile=/dev/null\n";
    int fd = open(ini.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) abort();
    close(fd);
    setenv("LODAN_INI", ini.c_str(), 1);
}

// Gives up root, starts the socket layer with the server's command set and
// creates the view, as the programs do.
inline CLodanView* StartServer() {
    fuzztree::DropPrivileges();
    WSADATA data;
    WSAStartup(0x0101, &data);
    InstallSessionHandlers(&lodanHandlers);
    securityEnabled = 1;
    anonymousAllowed = 1;
    CLodanView* v = new CLodanView;
    if (!v->Create()) abort();
    return v;
}

// A session registered like an accepted one on one end of a socket pair,
// greeted; returns the client's end (non-blocking).
inline int OpenSession(CLodanView* view) {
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
    return sv[1];
}

// Every reply is "ddd" then ' ' or '-', ended by CR LF; inside a multi-line
// reply (from "ddd-" to "ddd ") other text lines may stand.
inline bool Coded(const char* l, size_t n) {
    return n >= 4 && l[0] >= '1' && l[0] <= '5' && l[1] >= '0' && l[1] <= '9' && l[2] >= '0' &&
           l[2] <= '9' && (l[3] == ' ' || l[3] == '-');
}

inline void CheckReplies(const std::string& out) {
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

} // namespace fuzzsession
