// USER and PASS.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/profile.h"
#include "users/dummy_hash.h"
#include "users/hash_pool.h"
#include "users/password_check.h"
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

// [tls] require: a user it covers logs in only on a protected control
// connection; true after the refusal.
bool RefusedWithoutTls(Session* s, bool anonymous) {
    if (s->tlsControl || !TlsRequiredFor(anonymous)) return false;
    Refuse(s, "530 TLS required.");
    return true;
}

// Counted against [limits] login_failures and ban_after, and answered after
// login_delay_ms.
void RefuseWrongPassword(Session* s, const char* reply) {
    ReplyWrongPassword(s, reply);
    LogOut(s);
}

constexpr char kWrongPassword[] = "530 Not logged in - password incorrect";

void LogPass(Session* s, const char* password, bool anonymous, bool accepted) {
    LogCommand(s, "PASS");
    LogFormat(s, LogSwitch::logins, 'L', "User %s logged in.", s->userName[0] ? s->userName : "not");
    if (anonymous && accepted)
        LogFormat(s, LogSwitch::anonymous, 'A', "Anonymous user logged in - pass=%.*s",
                  kLoggedPasswordLength, password);
}

// How PASS decided.
enum class Verdict {
    refused,
    acceptedUnchecked,   // security off, or the anonymous user while allowed
    matched,             // the password matches the stored entry
    pooled,              // the check runs in the pool; CheckDone finishes PASS
    banned,              // [limits] ban_after: refused unchecked (kLoginBannedReply)
};

// What PASS does once the password is decided: reply, directories, log
// lines, in the original order.
void FinishPass(Session* s, const char* password, bool anonymous, bool accepted,
                const char* refusal = kWrongPassword) {
    if (!accepted) {
        RefuseWrongPassword(s, refusal);
        LoadDirectories(s, anonymous);
    } else if (!LoadDirectories(s, anonymous) && s->userName[0]) {
        // A home that cannot be entered would give a session that can do nothing.
        Refuse(s, "530 Home directory unavailable.");
        accepted = false;
    } else {
        if (s->userName[0]) BindTlsSessions(s);   // its ticket goes out before the 230
        Reply(s, "230 Logged in successfully");
        s->loggedIn = s->userName[0] ? 1 : 0;
        NoteLoginSuccess(s);
    }
    LogPass(s, password, anonymous, accepted);
}

// The pool's check is back: PASS goes on as if it had been decided at once.
// A session that ended meanwhile is not found, and the result is dropped.
void CheckDone(HashWork* work) {
    Session* s = FindHeldSession(work->ticket);
    if (!s) return;
    {
        ProfileSnapshot profile(ProfileFileName());
        FinishPass(s, work->loggedPassword, work->anonymous, work->ok);
    }
    ReleaseInput(s);
}

// Hands the check of a modern entry to the pool and holds the session's
// input until CheckDone.  False when the pool does not run, or the password
// is longer than the work holds (no entry takes one that long: it is refused
// on the loop at once, never cut to a shorter one that might match).
bool CheckInPool(Session* s, const char* password, const char* stored, bool anonymous) {
    if (!HashPoolReady() || strlen(password) >= sizeof HashWork::password) return false;
    auto* work = new (std::nothrow) HashWork;
    if (!work) return false;
    work->kind = HashWork::Kind::check;
    snprintf(work->password, sizeof work->password, "%s", password);
    snprintf(work->entry, sizeof work->entry, "%s", stored);
    work->done = CheckDone;
    work->anonymous = anonymous;
    if (anonymous)   // only the anonymous user's password is ever logged
        snprintf(work->loggedPassword, sizeof work->loggedPassword, "%.*s",
                 kLoggedPasswordLength, password);
    work->ticket = HoldInput(s);
    SubmitHashWork(s, work);
    return true;
}

Verdict Decide(Session* s, const char* password, bool anonymous, char* stored, unsigned size) {
    if (!securityEnabled) return Verdict::acceptedUnchecked;
    if (anonymousAllowed && anonymous) return Verdict::acceptedUnchecked;
    if (LoginBanned(s)) return Verdict::banned;
    ReadPasswordHash(s->userName, stored, size);
    // No entry (an unknown name): a check as costly as a known name's, always
    // refused, so that the time of the answer tells nothing of the name.
    if (!stored[0]) snprintf(stored, size, "%s", DummyHashEntry());
    // Without a pool (no thread could be started) a modern entry is checked here.
    if (lodan::IsModernHash(stored) && CheckInPool(s, password, stored, anonymous))
        return Verdict::pooled;
    return lodan::PasswordMatches(password, stored) ? Verdict::matched : Verdict::refused;
}

// ---- Rehash on login ([secure] rehash_on_login) -----------------------------

// The scheme a DES entry is rewritten in: [secure] hash, yescrypt when that
// names DES (or is absent); null when it names no known scheme.
const char* RehashScheme() {
    const char* scheme = ConfiguredHashScheme();
    if (scheme && strcmp(scheme, "des") == 0) return "yescrypt";
    return scheme;
}

// One profile write, on the loop, unless the entry changed meanwhile.
void StoreRehash(Session* s, const HashWork* work) {
    char now[kPathSize];
    ReadPasswordHash(work->userName, now, sizeof now);
    if (strcmp(now, work->oldEntry) != 0) return;
    if (WritePrivateProfileString("passwd", work->userName, work->entry, ProfileFileName()))
        LogFormat(s, LogSwitch::logins, 'L', "Password of %s rehashed (%s).", work->userName,
                  work->scheme);
    else
        LogFormat(s, LogSwitch::logins, 'L', "Password of %s not rehashed: profile not written.",
                  work->userName);
}

// The new entry is made: stored, then the session reads on.  It is stored
// also when the session ended meanwhile (a client that leaves right after
// its 230), logged under that session's number.
void RehashDone(HashWork* work) {
    Session* s = FindHeldSession(work->ticket);
    if (!s) {
        Session ended;   // only its log's view and number are used
        ended.view = work->view;
        ended.sessionNumber = work->sessionNumber;
        if (work->ok) StoreRehash(&ended, work);
        return;
    }
    if (work->ok) StoreRehash(s, work);
    ReleaseInput(s);
}

// After a DES entry matched: the pool makes the entry in the configured
// scheme while the session's input is held.
void StartRehash(Session* s, const char* password, const char* stored) {
    const char* scheme = RehashScheme();
    if (!rehashOnLogin || !s->loggedIn || lodan::IsModernHash(stored) || !scheme ||
        !HashPoolReady() || strlen(password) > PasswordLimit(scheme))
        return;
    auto* work = new (std::nothrow) HashWork;
    if (!work) return;
    work->kind = HashWork::Kind::make;
    snprintf(work->password, sizeof work->password, "%s", password);
    snprintf(work->scheme, sizeof work->scheme, "%s", scheme);
    snprintf(work->userName, sizeof work->userName, "%s", s->userName);
    snprintf(work->oldEntry, sizeof work->oldEntry, "%s", stored);
    work->view = s->view;
    work->sessionNumber = s->sessionNumber;
    work->done = RehashDone;
    work->ticket = HoldInput(s);
    SubmitHashWork(s, work);
}

} // namespace

void CmdUser(Session* s, char* param) {
    s->loggedIn = 0;
    TakeUserName(s, param);
    LogCommand(s, "USER %s", s->userName);
    if (RefusedWithoutTls(s, IsAnonymousName(s->userName))) return;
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
    if (RefusedWithoutTls(s, anonymous)) {
        explicit_bzero(param, strlen(param));
        return;
    }
    char stored[kPathSize] = "";
    Verdict verdict = Decide(s, param, anonymous, stored, sizeof stored);
    if (verdict == Verdict::banned) {
        FinishPass(s, param, anonymous, false, kLoginBannedReply);
    } else if (verdict != Verdict::pooled) {
        FinishPass(s, param, anonymous, verdict != Verdict::refused);
        if (verdict == Verdict::matched) StartRehash(s, param, stored);
    }
    explicit_bzero(param, strlen(param));   // the password is not kept in the input
}
