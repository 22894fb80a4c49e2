// USER and PASS.
#include <cstring>

#include "platform/profile.h"
#include "users/crypt.h"
#include "users/users.h"

namespace {

// The 'A' line shows at most this much of the client's password, so that one
// log line stays bounded.
constexpr int kLoggedPasswordLength = 200;

// The name as USER takes it: at most 29 characters, ending at the first CR or LF.
void TakeUserName(Session* s, const char* param) {
    size_t n = 0;
    while (n < kNameSize - 1 && param[n] && param[n] != '\r' && param[n] != '\n') ++n;
    memcpy(s->userName, param, n);
    s->userName[n] = '\0';
}

bool PasswordAccepted(const Session* s, const char* password, bool anonymous) {
    if (!securityEnabled) return true;
    if (anonymousAllowed && anonymous) return true;
    char stored[kPathSize];
    ReadPasswordHash(s->userName, stored, sizeof stored);
    return stored[0] && strcmp(lodan::crypt(password, stored), stored) == 0;
}

// Home, working directory and confinement of the current name, fresh from
// the profile.  False when the home is unavailable (logged).
bool LoadDirectories(Session* s, bool anonymous) {
    char written[kPathSize];
    ReadHome(s->userName, written, sizeof written);
    s->restricted = ReadRestricted(s->userName, anonymous ? 1 : 0);
    bool available = TakeHome(s, written);
    memcpy(s->cwd, s->home, sizeof s->cwd);
    if (!available && s->userName[0])
        LogFormat(s, LogSwitch::logins, 'L', "Home directory \"%s\" of %s unavailable.", written,
                  s->userName);
    return available;
}

void LogOut(Session* s) {
    s->userName[0] = '\0';
    s->loggedIn = 0;
}

void Refuse(Session* s, const char* reply) {
    Reply(s, reply);
    LogOut(s);
}

// Counted against [limits] login_failures, and answered after login_delay_ms.
void RefuseWrongPassword(Session* s) {
    ReplyWrongPassword(s, "530 Not logged in - password incorrect");
    LogOut(s);
}

void LogPass(Session* s, const char* password, bool anonymous, bool accepted) {
    LogCommand(s, "PASS");
    LogFormat(s, LogSwitch::logins, 'L', "User %s logged in.", s->userName[0] ? s->userName : "not");
    if (anonymous && accepted)
        LogFormat(s, LogSwitch::anonymous, 'A', "Anonymous user logged in - pass=%.*s",
                  kLoggedPasswordLength, password);
}

} // namespace

void CmdUser(Session* s, char* param) {
    s->loggedIn = 0;
    TakeUserName(s, param);
    LogCommand(s, "USER %s", s->userName);
    if (IsAnonymousName(s->userName)) {
        strcpy(s->userName, "anonymous");
        if (!anonymousAllowed) {
            s->userName[0] = '\0';
            Reply(s, "530 Sorry, anonymous access is not allowed");
            LogFormat(s, LogSwitch::anonymous, 'A', "Anonymous access disabled - attempt denied");
            return;
        }
        Reply(s, "331- Anonymous user access allowed - please enter your email");
        Reply(s, "331- address as the password:");
    }
    Reply(s, "331 Give me a password, please");
}

void CmdPass(Session* s, char* param) {
    // The user's entries are read fresh at every PASS, from one read of the file.
    ProfileSnapshot profile(ProfileFileName());
    bool anonymous = IsAnonymousName(s->userName);
    bool accepted = PasswordAccepted(s, param, anonymous);
    if (!accepted) {
        RefuseWrongPassword(s);
        LoadDirectories(s, anonymous);
    } else if (!LoadDirectories(s, anonymous) && s->userName[0]) {
        // A home that cannot be entered would give a session that can do nothing.
        Refuse(s, "530 Home directory unavailable.");
        accepted = false;
    } else {
        Reply(s, "230 Logged in successfully");
        s->loggedIn = s->userName[0] ? 1 : 0;
    }
    LogPass(s, param, anonymous, accepted);
}
