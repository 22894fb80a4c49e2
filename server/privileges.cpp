#include "server/privileges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/account.h"
#include "platform/account_names.h"
#include "platform/identity.h"
#include "platform/messagebox.h"
#include "platform/profile.h"
#include "platform/winsock.h"
#include "server/layout_check.h"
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

namespace {

// "name=value is uid 0" for a name of root other than "root" written as such.
bool RootByAnotherName(const char* file, const char* key, const Account& account, char* text,
                       unsigned size) {
    if (account.uid != 0) return false;
    if (strcmp(key, "user") == 0)
        snprintf(text, size,
                 "%s: [general] user=%s is uid 0: write user=root to serve as root, or name an "
                 "unprivileged account",
                 file, account.name);
    else
        snprintf(text, size, "%s: [general] %s=%s is uid 0: name an unprivileged account", file,
                 key, account.name);
    return true;
}

// The accounts of [general] user and files_user, checked; false with the
// refusal in text.
bool FindAccounts(const char* file, Account* profile, Account* files, char* text,
                  unsigned size) {
    char name[64], filesName[64];
    GetPrivateProfileString("general", "user", kDefaultAccount, name, sizeof name, file);
    GetPrivateProfileString("general", "files_user", kDefaultAccount, filesName,
                            sizeof filesName, file);
    const char* missing = !FindAccount(name, profile) ? "user"
                          : !FindAccount(filesName, files) ? "files_user" : nullptr;
    if (missing) {
        snprintf(text, size, "%s: [general] %s=%s is not an account on this machine", file,
                 missing, *missing == 'u' ? name : filesName);
        return false;
    }
    return !RootByAnotherName(file, "user", *profile, text, size) &&
           !RootByAnotherName(file, "files_user", *files, text, size);
}

// Switches to the accounts: one for good when they are the same, else the
// profile's as the real ids and the files account's as the effective ones.
bool SwitchAccounts(const Account& profile, const Account& files, char* text, unsigned size) {
    bool same = profile.uid == files.uid;
    if (same ? BecomeAccount(profile) : BecomeAccounts(profile, files)) return true;
    if (same)
        snprintf(text, size, "cannot switch to the account %s: %s", profile.name,
                 strerror(errno));
    else
        snprintf(text, size, "cannot switch to the accounts %s (profile) and %s (files): %s",
                 profile.name, files.name, strerror(errno));
    return false;
}

// Started as another account than root: no switch can keep the profile from
// the sessions.
void SayNotSeparated() {
    fprintf(stderr,
            "lodan: files are served as the account that reads the profile (started as %s, "
            "not root); see README, \"Running it for real\"\n",
            UserNameOf(ActingUid()));
    fflush(stderr);
}

} // namespace

bool GiveUpRoot(bool windowed) {
    if (!ActingAsRoot()) {
        SayNotSeparated();
        return true;
    }
    const char* file = ProfileFileName();
    char name[64];
    GetPrivateProfileString("general", "user", kDefaultAccount, name, sizeof name, file);
    if (strcmp(name, "root") == 0) {
        fprintf(stderr, "lodan: warning: serving as root ([general] user=root in %s)\n", file);
        return true;
    }
    char text[2048];
    Account profile, files;
    if (!FindAccounts(file, &profile, &files, text, sizeof text) ||
        !SwitchAccounts(profile, files, text, sizeof text)) {
        Refuse(windowed, text);
        return false;
    }
    if (const char* problem = ProfileProblem(file, windowed)) {
        snprintf(text, sizeof text,
                 "the account %s %s the profile %s: give the file and its directory to %s, or "
                 "name another account in [general] user",
                 name, problem, file, name);
    } else if (LayoutSafe(profile, files, text, sizeof text)) {
        if (profile.uid == files.uid)
            fprintf(stderr,
                    "lodan: warning: files are served as %s, which also reads the profile "
                    "([general] user): a session can read it; name another account in [general] "
                    "user or [general] files_user\n",
                    files.name);
        fflush(stderr);
        return true;
    }
    Refuse(windowed, text);
    return false;
}
