// lodan-passwd: manages the server's users and security switches from a
// terminal, writing the same profile entries as the Security dialog.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/profile.h"
#include "users/users.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr size_t kMaxPassword = 1024;
// One byte more than the longest password, so a longer line shows as too long.
constexpr size_t kPasswordSize = kMaxPassword + 2;
// The scheme lodan-passwd writes into a profile it creates.
const char kNewProfileScheme[] = "yescrypt";

// The limits and defaults in this text are literals, so a change to kMaxPassword or
// kNewProfileScheme has to be made here as well.
const char kUsage[] =
    "Usage: lodan-passwd COMMAND [ARGUMENTS]\n"
    "Manages the users and security switches of the LODAN FTP server.\n"
    "\n"
    "  add NAME [--home DIR] [--restrict | --no-restrict] [--allow-root-home] [--stdin]\n"
    "      [--hash yescrypt|sha512|bcrypt|des]\n"
    "      Adds the user or changes it.  Asks for the password twice on the\n"
    "      terminal, or reads one line from standard input with --stdin.  An\n"
    "      empty password keeps the user's password; passwords take up to 1024\n"
    "      bytes (yescrypt and sha512 up to 511, bcrypt up to 72; des counts the\n"
    "      first 8 characters).  --hash chooses the scheme of the password's\n"
    "      entry; without it [secure] hash does (absent: des).  A new user\n"
    "      needs --home, an existing directory, which is stored as its\n"
    "      canonical path; without --home the user keeps its home as it is.\n"
    "      / as the home of the anonymous user or of a confined user needs\n"
    "      --allow-root-home.\n"
    "      Without --restrict or --no-restrict the user keeps its confinement\n"
    "      (a new user is not confined, the anonymous user is).  \"ftp\" means\n"
    "      \"anonymous\".\n"
    "  del NAME          Deletes the user's entries.\n"
    "  list              Shows the switches and every user with its hash scheme.\n"
    "  secure on|off     Switches password checking on or off.\n"
    "  anonymous on [--writable] | off\n"
    "      Allows or refuses anonymous logins.  Allowed, anonymous may only\n"
    "      read (anon_write=0) unless --writable is given.\n"
    "  --help            Shows this text.\n"
    "  --version         Shows the version.\n"
    "\n"
    "The profile file is $LODAN_INI, else $XDG_CONFIG_HOME/lodan/LODAN.INI, else\n"
    "~/.config/lodan/LODAN.INI.  User entries take effect at the next PASS; the\n"
    "switches at the server's next start.  A profile that lodan-passwd creates\n"
    "gets [secure] hash=yescrypt.\n";

// Returns the non-zero usage status so that callers can write "return Usage(...)"; ParseAdd
// depends on this, as 0 means success there.
int Usage(const char* problem) {
    fprintf(stderr, "lodan-passwd: %s\n%s", problem, kUsage);
    return kExitUsage;
}

// The format must hold exactly one %s. Fixed messages pass "%s" as the format and their text as
// the argument, so a percent sign in them is printed as it is.
int Fail(const char* format, const char* arg) {
    fputs("lodan-passwd: ", stderr);
    fprintf(stderr, format, arg);
    fputc('\n', stderr);
    return kExitFailure;
}

// Callers set errno to 0 before the write. A value still 0 here means that the write failed
// without a system error, and the plain text "write failed" is shown instead of "Success".
int WriteFailed() {
    int saved = errno;
    fprintf(stderr, "lodan-passwd: cannot write %s: %s\n", ProfileFileName(),
            saved ? strerror(saved) : "write failed");
    return kExitFailure;
}

// A missing profile reads as empty; one that exists must be readable.
bool ProfileReadable() {
    const char* file = ProfileFileName();
    struct stat st;
    // ENOTDIR counts as missing too: a parent in the path is then not a directory, so no profile
    // can be there.
    if (stat(file, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
    // Reading one byte tests more than opening does: a directory opens with O_RDONLY, but read
    // fails on it. An empty file gives 0 bytes and passes.
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    char byte;
    bool ok = fd >= 0 && read(fd, &byte, 1) >= 0;
    // Kept before close, which may change errno.
    int saved = errno;
    if (fd >= 0) close(fd);
    if (!ok) fprintf(stderr, "lodan-passwd: cannot read %s: %s\n", file, strerror(saved));
    return ok;
}

// Seeds rand(), which would otherwise give the same sequence in each run. If getrandom fails, time
// and process id are mixed instead.
void SeedSalt() {
    unsigned seed;
    if (getrandom(&seed, sizeof seed, 0) != ssize_t(sizeof seed))
        seed = unsigned(time(nullptr)) ^ unsigned(getpid());
    srand(seed);
}

// ---- reading passwords ----

// One line from fd without its CR LF, cut to size - 1 characters.  False at
// end of input before any character or on a read error.
bool ReadLine(int fd, char* out, size_t size) {
    size_t n = 0;
    bool any = false;
    char c;
    while (true) {
        // One byte per read, so nothing after the newline is taken from a pipe or terminal; what
        // follows stays for the next reader.
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        any = true;
        if (c == '\n') break;
        // Characters that do not fit are read and dropped up to the newline, so the tail of a long
        // line cannot become the answer to the next prompt. With size 1026, 1025 characters are
        // kept, enough for PasswordFits to see more than 1024.
        if (n + 1 < size) out[n++] = c;
    }
    if (n > 0 && out[n - 1] == '\r') --n;
    out[n] = '\0';
    // True for a bare newline as well, which lets callers tell an empty line from end of input.
    return any;
}

// Set by AskPassword before the handlers are installed, because OnSignal reaches the terminal only
// through these globals.
int ttyFd = -1;
termios savedModes;
// True only while echo is off and savedModes holds the modes to put back, so RestoreEcho can be
// called more than once or before a prompt.
bool modesChanged = false;

void RestoreEcho() {
    if (modesChanged) tcsetattr(ttyFd, TCSAFLUSH, &savedModes);
    modesChanged = false;
}

// Without this, an interrupt at the prompt would leave the user's shell with echo off. The default
// action goes back in place before raise, so the signal ends the process as usual and the parent
// sees that it died of it; with the handler still set, raise would only bring it back here.
void OnSignal(int sig) {
    RestoreEcho();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Prompts on the terminal and reads one line with echo off.
bool AskHidden(const char* prompt, char* out, size_t size) {
    if (tcgetattr(ttyFd, &savedModes) != 0) return false;
    termios quiet = savedModes;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // The newline is still echoed, so the next prompt or message starts on its own line although
    // the password stays hidden.
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    if (tcsetattr(ttyFd, TCSAFLUSH, &quiet) != 0) return false;
    // Set only after the modes were changed; on the earlier failures there is nothing to restore.
    modesChanged = true;
    // When standard input serves as the terminal it may be open for reading only, so the prompt
    // goes to standard error.
    dprintf(ttyFd == STDIN_FILENO ? STDERR_FILENO : ttyFd, "%s", prompt);
    bool ok = ReadLine(ttyFd, out, size);
    RestoreEcho();
    return ok;
}

// The password asked twice on /dev/tty (or on standard input when that is a
// terminal); false, with a message, when there is no terminal or they differ.
bool AskPassword(char* out, size_t size) {
    // /dev/tty reaches the controlling terminal even when standard input is redirected; standard
    // input is the fallback when it cannot be opened.
    ttyFd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (ttyFd < 0 && isatty(STDIN_FILENO)) ttyFd = STDIN_FILENO;
    if (ttyFd < 0) {
        Fail("%s", "no terminal to ask for the password on; use --stdin");
        return false;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    char again[kPasswordSize];
    // The second prompt appears only if the first was answered. Both buffers are kPasswordSize
    // long, so two equal lines that are too long are cut alike, pass the comparison, and are then
    // refused by PasswordFits for their length.
    bool ok = AskHidden("Password: ", out, size) && AskHidden("Verify: ", again, sizeof again);
    if (ttyFd != STDIN_FILENO) close(ttyFd);
    if (!ok) {
        Fail("%s", "could not read the password");
        return false;
    }
    bool same = strcmp(out, again) == 0;
    // explicit_bzero, because the compiler may drop a plain memset on a buffer that is not read
    // again.
    explicit_bzero(again, sizeof again);
    if (!same) {
        Fail("%s", "the passwords do not match; nothing was changed");
        return false;
    }
    return true;
}

// ---- commands ----

struct AddOptions {
    const char* name = nullptr;
    const char* home = nullptr;
    int restrict = -1;   // -1: keep
    bool allowRootHome = false;
    bool fromStdin = false;
    const char* scheme = nullptr;   // --hash; null: the profile's
};

// Turns "ftp" into "anonymous" and checks that the name can be stored.
bool TakeName(const char* given, char (&name)[kNameSize]) {
    // This check has to come before the strcpy below, which has no bound of its own and relies on
    // the length limit.
    if (!IsStorableUserName(given)) {
        Fail("cannot store the user name \"%s\": it needs 1 to 29 characters, no '=' or "
             "control characters, no blank at either end, and no '[' or ';' first",
             given);
        return false;
    }
    strcpy(name, IsAnonymousName(given) ? "anonymous" : given);
    return true;
}

// Returns 0 when the options are complete, else the exit status to end with. An option given twice
// keeps its last value.
int ParseAdd(int argc, char** argv, AddOptions& o) {
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--home") == 0) {
            // The next argument is taken as the directory whatever it looks like: "--home --stdin"
            // names a directory called --stdin.
            if (++i == argc) return Usage("--home needs a directory");
            o.home = argv[i];
        } else if (strncmp(a, "--home=", 7) == 0) {
            o.home = a + 7;
        } else if (strcmp(a, "--restrict") == 0) {
            o.restrict = 1;
        } else if (strcmp(a, "--no-restrict") == 0) {
            o.restrict = 0;
        } else if (strcmp(a, "--allow-root-home") == 0) {
            o.allowRootHome = true;
        } else if (strcmp(a, "--stdin") == 0) {
            o.fromStdin = true;
        } else if (strcmp(a, "--hash") == 0 || strncmp(a, "--hash=", 7) == 0) {
            // "--hash" has six characters, so a[6] is either '=' or the terminator. For
            // "--hash=des" the value starts at a + 7, giving "des"; otherwise the next argument is
            // used, or null when there is none.
            const char* value = a[6] == '=' ? a + 7 : (++i < argc ? argv[i] : nullptr);
            if (!(o.scheme = KnownHashScheme(value)))
                return Usage("--hash takes yescrypt, sha512, bcrypt or des");
        } else if (a[0] == '-' && a[1] == '-') {
            return Usage("unknown option for add");
        } else if (o.name) {
            return Usage("add takes one user name");
        } else {
            o.name = a;
        }
    }
    return o.name ? 0 : Usage("add needs a user name");
}

// Why the user was not stored; nothing was written.
int Refused(UserStore why, const UserEntries& user) {
    // Saved first, since the calls below can change errno and both the home message and
    // WriteFailed need the value the failed call left.
    int saved = errno;
    switch (why) {
    case UserStore::homeNeeded:
        return Usage("a new user needs --home DIR, an existing directory");
    case UserStore::homeUnusable:
        fprintf(stderr, "lodan-passwd: cannot use %s as the home directory: %s\n", user.home,
                strerror(saved));
        return kExitFailure;
    case UserStore::rootHome:
        return Fail("%s", "/ is refused as the home of anonymous or of a confined user; give "
                          "another --home, or add --allow-root-home if / is meant");
    case UserStore::writeFailed:
        errno = saved;
        return WriteFailed();
    case UserStore::hashRefused:
        return Fail("the password is too long for a %s entry; nothing was changed",
                    user.scheme ? user.scheme : "password");
    default:
        return Fail("cannot store the user %s", user.name);
    }
}

bool TakePassword(const AddOptions& o, char* out, size_t size) {
    if (!o.fromStdin) return AskPassword(out, size);
    // End of input counts as an empty password, not as a failure. A script can thus change only
    // the home or confinement with standard input from /dev/null, while end of input at the
    // terminal prompt is an error.
    if (!ReadLine(STDIN_FILENO, out, size)) out[0] = '\0';
    return true;
}

// A null user.password means that the old password was kept. home is the buffer that the check and
// store calls filled, not the --home text.
void ReportStored(const UserEntries& user, const char* home) {
    const char* name = user.name;
    printf("Stored user %s in %s: home %s, %s, %s%s.\n", name, ProfileFileName(),
           home[0] ? home : "(none)",
           user.restrict ? "confined to its home" : "not confined",
           user.password ? "password set with " : "password kept",
           user.password ? user.scheme : "");
    if (user.password && strlen(user.password) > 8 && strcmp(user.scheme, "des") == 0)
        printf("Only the first 8 characters of a password count (des).\n");
    char stored[kPathSize];
    // Read back from the profile, so the warning below also covers a user whose kept password is
    // missing.
    ReadPasswordHash(name, stored, sizeof stored);
    // An exact comparison is enough, because TakeName has already turned the anonymous names into
    // this spelling.
    if (strcmp(name, "anonymous") == 0) {
        printf("While anonymous access is on, anonymous logs in with any password.\n");
    } else if (!stored[0]) {
        printf("%s has no password: it cannot log in while security is on.\n", name);
    }
    struct stat st;
    if (!home[0])
        printf("Note: %s has no home directory; give it one with --home.\n", name);
    else if (stat(home, &st) != 0 || !S_ISDIR(st.st_mode))
        printf("Note: %s is not a directory on this machine.\n", home);
    printf("The change takes effect at the user's next PASS.\n");
}

// The scheme the password is stored in: --hash, else yescrypt for a profile
// being created, else [secure] hash; null, with a message, when that is unknown.
const char* ChooseScheme(const AddOptions& o, bool newProfile) {
    // --hash comes first, so it works even when the profile names an unknown scheme. A new profile
    // is handled before the configured scheme is asked for, because an absent [secure] hash would
    // mean des.
    if (o.scheme) return o.scheme;
    if (newProfile) return kNewProfileScheme;
    if (const char* configured = ConfiguredHashScheme()) return configured;
    // The raw text is read again only to quote it in the message; ConfiguredHashScheme gave null
    // for it.
    char value[64];
    GetPrivateProfileString("secure", "hash", "", value, sizeof value, ProfileFileName());
    Fail("[secure] hash=%s is not a known scheme (yescrypt, sha512, bcrypt or des); give "
         "--hash, or correct the profile; nothing was changed", value);
    return nullptr;
}

// False, with a message, when the password is longer than lodan-passwd or
// the scheme's entry takes.
bool PasswordFits(const char* password, const char* scheme) {
    // Two limits apply in turn: the program's 1024 bytes, then the scheme's own. By the limits in
    // the usage text, a 73-byte password passes the first and is refused for bcrypt at the second.
    size_t n = strlen(password);
    if (n > kMaxPassword) {
        fprintf(stderr, "lodan-passwd: the password is longer than %zu bytes; nothing was changed\n",
                kMaxPassword);
        return false;
    }
    if (n <= PasswordLimit(scheme)) return true;
    fprintf(stderr, "lodan-passwd: the password is longer than %zu bytes, the most a %s entry "
            "takes; nothing was changed\n", PasswordLimit(scheme), scheme);
    return false;
}

// The password buffer is cleared however Add ends.
struct Wiped {
    char text[kPasswordSize] = {};
    ~Wiped() { explicit_bzero(text, sizeof text); }
};

// What can be refused without the password is checked before asking for it: options, name,
// profile, scheme and home. The scheme is settled early because PasswordFits and the messages of
// Refused need it.
int Add(int argc, char** argv, bool newProfile) {
    AddOptions o;
    if (int r = ParseAdd(argc, argv, o)) return r;
    char name[kNameSize];
    char home[kPathSize];
    Wiped password;
    if (!TakeName(o.name, name) || !ProfileReadable()) return kExitFailure;
    UserEntries user;
    user.name = name;
    user.home = o.home;
    // Without either option the current confinement is read and stored again, so changing a
    // password does not alter it.
    user.restrict = o.restrict >= 0 ? o.restrict : (ReadRestricted(name) != 0);
    user.allowRootHome = o.allowRootHome;
    if (!(user.scheme = ChooseScheme(o, newProfile))) return kExitFailure;
    // The home is checked before the password is asked for, and again as it is stored.
    if (UserStore r = CheckUserHome(user, home, sizeof home); r != UserStore::stored)
        return Refused(r, user);
    if (!TakePassword(o, password.text, sizeof password.text)) return kExitFailure;
    if (!PasswordFits(password.text, user.scheme)) return kExitFailure;
    user.password = PasswordToStore(name, password.text);
    SeedSalt();
    // Lets WriteFailed tell a system error of this call from a value left by an earlier one.
    errno = 0;
    if (UserStore r = StoreCheckedUser(user, home, sizeof home); r != UserStore::stored)
        return Refused(r, user);
    ReportStored(user, home);
    return 0;
}

int Delete(int argc, char** argv) {
    if (argc != 3) return Usage("del takes one user name");
    char name[kNameSize];
    // TakeName applies here too, so "del ftp" deletes the entries of anonymous.
    if (!TakeName(argv[2], name) || !ProfileReadable()) return kExitFailure;
    // Makes a mistyped name an error instead of a reported deletion that changed nothing.
    if (!UserHasEntries(name)) return Fail("there is no user %s", name);
    errno = 0;
    if (!DeleteUser(name)) return WriteFailed();
    printf("Deleted user %s from %s; it takes effect at the next PASS.\n", name, ProfileFileName());
    return 0;
}

// Every name with an entry in one of the user sections, once each.
int CollectNames(char* names, unsigned size) {
    static char keys[kUserListSize];
    static const char* const sections[] = {"passwd", "homes", "restricted"};
    unsigned used = 0;
    int count = 0;
    for (const char* section : sections) {
        // A null key asks for the key names of the whole section, each ending in a zero byte and
        // the list in an extra one, which is what stops the loop below.
        GetPrivateProfileString(section, nullptr, "", keys, sizeof keys, ProfileFileName());
        for (const char* k = keys; *k; k += strlen(k) + 1) {
            bool seen = false;
            // Bounded by used, because the closing empty string is written only after the last
            // section.
            for (const char* n = names; n < names + used; n += strlen(n) + 1)
                seen = seen || strcasecmp(n, k) == 0;
            size_t len = strlen(k) + 1;
            // len includes the terminator, and one more byte is kept for the closing empty string.
            // With size 10 and used 5, "abc" needs 5 + 4 + 1 = 10 and fits, while "abcd" is
            // skipped; a shorter name after it can still be taken.
            if (seen || used + len + 1 > size) continue;
            memcpy(names + used, k, len);
            used += unsigned(len);
            ++count;
        }
    }
    names[used] = '\0';
    return count;
}

int List() {
    if (!ProfileReadable()) return kExitFailure;
    printf("Profile %s\n", ProfileFileName());
    printf("Security %s, anonymous access %s%s (read by the server at its start).\n",
           ReadSecurityEnabled() ? "on" : "off", ReadAnonymousAllowed() ? "allowed" : "refused",
           ReadAnonymousWritable() ? "" : ", read-only");
    const char* scheme = ConfiguredHashScheme();
    printf("New passwords are stored with %s.\n",
           scheme ? scheme : "nothing: [secure] hash is not a known scheme");
    static char names[kUserListSize];
    if (CollectNames(names, sizeof names) == 0) {
        printf("No users.\n");
        return 0;
    }
    for (const char* n = names; *n; n += strlen(n) + 1) {
        char hash[kPathSize], home[kPathSize];
        ReadPasswordHash(n, hash, sizeof hash);
        ReadHome(n, home, sizeof home);
        // The first column is 29 wide, the longest user name that can be stored, so the columns
        // stay aligned.
        printf("%-29s  %-10s  %-13s  %s%s\n", n, ReadRestricted(n) ? "confined" : "free",
               EntryHashScheme(hash), home[0] ? home : "(no home)", hash[0] ? "" : "  (no password)");
    }
    return 0;
}

// Shared by "secure" and "anonymous": store writes the switch and what names it in the message.
// argc must be exactly 3, and it is tested before argv[2] is read.
int Switch(int argc, char** argv, bool (*store)(bool), const char* what) {
    if (argc != 3 || (strcmp(argv[2], "on") != 0 && strcmp(argv[2], "off") != 0))
        return Usage("the switch needs on or off");
    if (!ProfileReadable()) return kExitFailure;
    bool on = strcmp(argv[2], "on") == 0;
    errno = 0;
    if (!store(on)) return WriteFailed();
    printf("%s %s in %s; the server reads it at its next start.\n", what,
           on ? "on" : "off", ProfileFileName());
    return 0;
}

// "anonymous on [--writable]" also writes anon_write: 0 unless --writable.
int AnonymousSwitch(int argc, char** argv) {
    bool writable = argc == 4 && strcmp(argv[3], "--writable") == 0;
    // Refuses an unknown fourth argument, and --writable together with off. Other wrong counts are
    // left to Switch.
    if (argc == 4 && (!writable || strcmp(argv[2], "on") != 0))
        return Usage("anonymous takes on [--writable] or off");
    // Switch accepts three arguments only, so the --writable already handled here is hidden from
    // it.
    int status = Switch(writable ? 3 : argc, argv, StoreAnonymousSwitch, "Anonymous access");
    // A status of 0 means that Switch found argv[2] present and valid. "off" ends here and leaves
    // anon_write as it was.
    if (status != 0 || strcmp(argv[2], "on") != 0) return status;
    errno = 0;
    // Written with each "on", so a plain "anonymous on" takes back write access given earlier with
    // --writable.
    if (!StoreAnonymousWritable(writable)) return WriteFailed();
    printf("Anonymous users may %s (anon_write=%d).\n",
           writable ? "change files" : "only read: --writable lets them change files",
           writable ? 1 : 0);
    return 0;
}

// True when the profile file does not exist yet: this run creates it.
bool ProfileIsNew() {
    struct stat st;
    return stat(ProfileFileName(), &st) != 0 && errno == ENOENT;
}

// After a command that created the profile: new profiles store yescrypt.
int MarkNewProfile(int status, bool newProfile) {
    // The file is looked for again because a command can succeed without creating it: "list" on a
    // missing profile returns 0, and the write below would create the file.
    if (status != 0 || !newProfile || ProfileIsNew()) return status;
    errno = 0;
    if (!WritePrivateProfileString("secure", "hash", kNewProfileScheme, ProfileFileName()))
        return WriteFailed();
    printf("New profile: passwords written from now on use %s ([secure] hash=%s).\n",
           kNewProfileScheme, kNewProfileScheme);
    return 0;
}

// argv[1] must exist; main makes sure of it. Only Add needs newProfile, to choose the scheme
// before the profile names one.
int Run(int argc, char** argv, bool newProfile) {
    const char* command = argv[1];
    if (strcmp(command, "add") == 0) return Add(argc, argv, newProfile);
    if (strcmp(command, "del") == 0) return Delete(argc, argv);
    if (strcmp(command, "list") == 0) return argc == 2 ? List() : Usage("list takes no arguments");
    if (strcmp(command, "secure") == 0) return Switch(argc, argv, StoreSecuritySwitch, "Security");
    if (strcmp(command, "anonymous") == 0) return AnonymousSwitch(argc, argv);
    return Usage("unknown command");
}

} // namespace

int main(int argc, char** argv) {
    // The whole line is searched before a command runs, so --help or --version anywhere prints its
    // text and changes nothing, even after "del NAME".
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("lodan-passwd %s\n", LODAN_VERSION);
            return 0;
        }
    }
    if (argc < 2) return Usage("a command is needed");
    // Has to be asked before Run, since the command may create the file and the answer would then
    // be no.
    bool newProfile = ProfileIsNew();
    return MarkNewProfile(Run(argc, argv, newProfile), newProfile);
}
