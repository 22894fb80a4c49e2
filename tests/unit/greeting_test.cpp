// The server in this process: a client connects while the test pumps the loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/msgloop.h"
#include "server/greeting.h"
#include "server/lodan_app.h"
#include "server/lodan_view.h"

namespace {

// A port that was free a moment ago: the kernel's choice for 127.0.0.1.
int FreeLoopbackPort() {
    // Port 0 in the zeroed address makes bind pick a free port, and getsockname then tells which.
    // The socket is closed so that the server can bind the same port.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Pumps the loop until the client has received a line ending in "220 ...\r\n".
std::string Greeting(int client) {
    std::string got;
    // The search is for "220 " with a space, so the "220-" lines of a longer greeting do not end
    // the loop. A silent server costs at most 1000 waits of 5 ms.
    for (int i = 0; i < 1000 && got.find("220 ") == std::string::npos; ++i) {
        // Server and client share this thread, so the server gets on only while Pump runs. A recv
        // without the poll before it could block for good.
        msgloop::Pump();
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 5) == 1) {
            char buf[4096];
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
    }
    return got;
}

int Connect(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection for a listening socket, so this returns before the
    // server has accepted and needs no pumping.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return s;
}

TEST(Greeting, LinesGoBeforeTheReadyReply) {
    char dir[] = "/tmp/lodan-greet-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string ini = std::string(dir) + "/LODAN.INI";
    // The unnamed stream is closed at the end of this statement, so the settings are in the file
    // before the application starts.
    std::ofstream(ini) << "[general]\nport=" << FreeLoopbackPort() << "\naddress=127.0.0.1\n";
    setenv("LODAN_INI", ini.c_str(), 1);
    {
        CLodanApp app;
        ASSERT_TRUE(app.InitInstance());
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        // The port is asked of the listening socket itself, which gives the one really in use.
        getsockname(listenSocket, reinterpret_cast<sockaddr*>(&bound), &len);
        uint16_t port = ntohs(bound.sin_port);

        int first = Connect(port);
        EXPECT_EQ(Greeting(first), "220 Service ready for new user\r\n");

        const char* lines[] = {"Welcome", "", "to LODAN"};
        for (int i = 0; i < 3; ++i) strcpy(greetingLines[i], lines[i]);
        // The count decides how many of the lines are sent. The empty second line still takes its
        // place, as "220-" alone.
        greetingCount = 3;
        int second = Connect(port);
        EXPECT_EQ(Greeting(second),
                  "220-Welcome\r\n220-\r\n220-to LODAN\r\n220 Service ready for new user\r\n");
        // The count is global and would otherwise carry over to later tests in the same process.
        greetingCount = 0;
        close(first);
        close(second);
        // These rounds let the server notice that both clients have closed before it is shut down.
        for (int i = 0; i < 20; ++i) msgloop::Pump();
        app.ExitInstance();
    }
    unsetenv("LODAN_INI");
    system((std::string("rm -rf ") + dir).c_str());
}

} // namespace
