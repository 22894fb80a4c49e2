#include "server/privileges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/account.h"
#include "platform/messagebox.h"
#include "platform/profile.h"
#include "platform/winsock.h"
#include "server/lodan_view.h"

namespace {

constexpr char kDefaultAccount[] = "nobody";

// The profile's directory ("." for a bare name).
std::string DirectoryOf(const char* file) {
    const char* slash = strrchr(file, '/');
    if (!slash) return ".";
    return slash == file ? "/" : std::string(file, size_t(slash - file));
}

// Whether the account now acting can use the profile as the server will:
// read it at every login and, windowed, replace it (a new file beside it).
const char* ProfileProblem(const char* file, bool windowed) {
    bool exists = access(file, F_OK) == 0 || errno != ENOENT;
    if (exists && access(file, R_OK) != 0) return "cannot read";
    if (!windowed) return nullptr;
    if (exists && access(file, W_OK) != 0) return "cannot write";
    std::string dir = DirectoryOf(file);
    if (access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write the directory of";
    return nullptr;
}

// The listening socket is closed first: the box runs a nested loop, under
// which no client may be accepted by a server that has not switched.
void StopListening() {
    if (listenSocket == INVALID_SOCKET) return;
    WSAAsyncSelect(listenSocket, 0, 0, 0);
    ws::closesocket(listenSocket);
    listenSocket = INVALID_SOCKET;
}

// One line on standard error and, with a window, the same text in a box.
void Refuse(bool windowed, const char* text) {
    StopListening();
    fprintf(stderr, "lodan: %s\n", text);
    fflush(stderr);
    if (windowed) MessageBox(text, "LODAN - Fatal (account)", MB_OK | MB_ICONHAND);
}

} // namespace

bool GiveUpRoot(bool windowed) {
    if (!ActingAsRoot()) return true;
    const char* file = ProfileFileName();
    char name[64];
    GetPrivateProfileString("general", "user", kDefaultAccount, name, sizeof name, file);
    if (strcmp(name, "root") == 0) {
        fprintf(stderr, "lodan: warning: serving as root ([general] user=root in %s)\n", file);
        return true;
    }
    char text[1024];
    Account account;
    if (!FindAccount(name, &account)) {
        snprintf(text, sizeof text, "%s: [general] user=%s is not an account on this machine",
                 file, name);
    } else if (!BecomeAccount(account)) {
        snprintf(text, sizeof text, "cannot switch to the account %s: %s", name, strerror(errno));
    } else if (const char* problem = ProfileProblem(file, windowed)) {
        snprintf(text, sizeof text,
                 "the account %s %s the profile %s: give the file and its directory to %s, or "
                 "name another account in [general] user",
                 name, problem, file, name);
    } else {
        return true;
    }
    Refuse(windowed, text);
    return false;
}
