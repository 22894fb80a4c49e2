// lodan-config: shows and changes the server's settings from a terminal
// (the keys of [general], [logging], [secure] and [limits], and the headless
// server's greeting), checking each value as the server does at start-up.
// The user sections stay lodan-passwd's.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "platform/profile.h"
#include "server/greeting.h"
#include "users/config_keys.h"
#include "users/users.h"

namespace {

// The profile could not be read or written; wrong arguments and refused values end with kExitUsage
// instead.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr unsigned kValueSize = 1024;

// Help prints the table of ConfigKeys right after this text, which is why it ends with the "Keys:"
// heading.
const char kUsage[] =
    "Usage: lodan-config COMMAND [ARGUMENTS]\n"
    "Shows and changes the settings of the LODAN FTP server.\n"
    "\n"
    "  show                    Shows every key with its value, or its default.\n"
    "  get SECTION.KEY         Shows the key's value, or \"(default: ...)\".\n"
    "  set SECTION.KEY VALUE   Sets the key, after checking the value as the\n"
    "                          server does at its start; a value it would refuse\n"
    "                          is refused (exit status 2) and nothing is written.\n"
    "  unset SECTION.KEY       Removes the key: its default applies.\n"
    "  greeting set LINE...    Sets the headless server's greeting: 1 to 10 lines\n"
    "                          of up to 195 bytes, sent before the 220 reply.\n"
    "  greeting show           Shows the greeting as clients get it.\n"
    "  greeting clear          Removes the greeting.\n"
    "  --help                  Shows this text.\n"
    "  --version               Shows the version.\n"
    "\n"
    "The profile file is $LODAN_INI, else $XDG_CONFIG_HOME/lodan/LODAN.INI, else\n"
    "~/.config/lodan/LODAN.INI.  The server reads the settings and the greeting at\n"
    "its next start; [secure] hash counts for the passwords written from then on.\n"
    "The greeting is the headless server's (lodan h, lodan-headless); the operator\n"
    "window keeps its own.  Users are lodan-passwd's ([passwd], [homes],\n"
    "[restricted]).\n"
    "\n"
    "Keys:\n";

// Returns the exit status, so a command can report the problem and leave in one return statement.
// The text goes to stderr and keeps stdout for results.
int Usage(const char* problem) {
    fprintf(stderr, "lodan-config: %s\nUsage: lodan-config show | get SECTION.KEY | set "
                    "SECTION.KEY VALUE | unset SECTION.KEY | greeting set LINE... | greeting "
                    "show | greeting clear | --help | --version\n",
            problem);
    return kExitUsage;
}

// A refused change: "lodan-config: ...; nothing was changed", exit status 2.
__attribute__((format(printf, 1, 2))) int Refuse(const char* format, ...) {
    // The message is built from three writes, so the format given by the caller carries neither
    // the program's name nor a newline.
    fputs("lodan-config: ", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputs("; nothing was changed\n", stderr);
    return kExitUsage;
}

int WriteFailed() {
    // errno is saved first because the calls below may change it. Callers set it to 0 before
    // writing, so a 0 here means the write failed without a system error, and the general text is
    // used.
    int saved = errno;
    fprintf(stderr, "lodan-config: cannot write %s: %s\n", ProfileFileName(),
            saved ? strerror(saved) : "write failed");
    return kExitFailure;
}

// A missing profile reads as empty (every key has its default); one that
// exists must be readable, or nothing is shown and nothing written.
bool ProfileReadable(bool* exists = nullptr) {
    int error = ProfileReadError(ProfileFileName());
    // Set only when the caller asks. A missing profile returns true with exists false, which lets
    // Show tell it from an empty one.
    if (exists) *exists = error == 0;
    if (error == 0 || error == ENOENT) return true;
    fprintf(stderr, "lodan-config: cannot read %s: %s\n", ProfileFileName(), strerror(error));
    return false;
}

// The key's stored value; false when it is absent.
bool Stored(const char* section, const char* key, char (&value)[kValueSize]) {
    return GetPrivateProfileValue(section, key, value, sizeof value, ProfileFileName());
}

bool ExtensionsOn() {
    char value[kValueSize];
    // Only the exact text "1" counts as on; an absent key, "01" or "yes" counts as off.
    return Stored("general", "extensions", value) && strcmp(value, "1") == 0;
}

const char* EffectText(const ConfigKey& k) {
    return k.effect == KeyEffect::nextPassword ? "for the passwords written from now on"
                                               : "at the server's next start";
}

// ---- show, get ----

void ShowKey(const ConfigKey& k, bool extensionsOn) {
    // Prints one of three forms: the default for an absent key, the value with the reason it
    // cannot be used, or the plain value. The extensions state is passed in because whether a
    // value is usable can depend on it.
    char value[kValueSize], why[128];
    if (!Stored(k.section, k.key, value)) {
        printf("  %-16s (default: %s)\n", k.key, k.fallback);
    } else if (!ValueUsable(k, value, extensionsOn, why, sizeof why)) {
        printf("  %-16s %s  (not usable: %s)\n", k.key, value, why);
    } else {
        printf("  %-16s %s\n", k.key, value);
    }
}

void ShowGreetingSection() {
    printf("[%s]\n", kGreetingSection);
    char value[kValueSize];
    int shown = 0;
    for (; shown < kGreetingLines; ++shown) {
        char key[16];
        snprintf(key, sizeof key, kGreetingKeyFormat, shown + 1);
        if (!Stored(kGreetingSection, key, value)) break;
        printf("  %-16s %s\n", key, value);   // as stored, quotes and all
    }
    if (!shown) printf("  (none: clients get the 220 reply alone)\n");
}

int Show() {
    bool exists;
    if (!ProfileReadable(&exists)) return kExitFailure;
    ProfileSnapshot profile(ProfileFileName());
    printf("Profile %s%s\n", ProfileFileName(),
           exists ? "" : " (does not exist: every key has its default)");
    bool extensionsOn = ExtensionsOn();
    const char* section = "";
    for (const ConfigKey& k : ConfigKeys()) {
        // The assignment inside the call remembers the section just printed, so its heading
        // appears once as long as the keys of a section stand together in the table.
        if (strcmp(section, k.section) != 0) printf("[%s]\n", section = k.section);
        ShowKey(k, extensionsOn);
    }
    ShowGreetingSection();
    return 0;
}

// The key named by the argument; null, with a message, for any other name.
const ConfigKey* TakeKey(const char* name) {
    if (const ConfigKey* k = FindConfigKey(name)) return k;
    // The dot is part of each prefix, so "homes.bob" is recognised as a user entry while
    // "homesick" falls through to the unknown key message.
    static const char* const kUserSections[] = {"passwd.", "homes.", "restricted."};
    for (const char* section : kUserSections) {
        if (strncasecmp(name, section, strlen(section)) == 0) {
            Refuse("%s is a user entry: lodan-passwd manages users", name);
            return nullptr;
        }
    }
    if (strncasecmp(name, "greeting.", 9) == 0)
        Refuse("%s is part of the greeting: use lodan-config greeting set, show or clear", name);
    else
        Refuse("there is no key %s (SECTION.KEY, such as general.port; lodan-config --help "
               "lists them)", name);
    return nullptr;
}

int Get(int argc, char** argv) {
    // argc counts the program and the command too: "get general.port" arrives as 3.
    if (argc != 3) return Usage("get takes one SECTION.KEY");
    const ConfigKey* k = TakeKey(argv[2]);
    // The name is checked before the profile is opened, so a misspelt key gives status 2 even when
    // the file is unreadable.
    if (!k) return kExitUsage;
    if (!ProfileReadable()) return kExitFailure;
    char value[kValueSize];
    if (Stored(k->section, k->key, value))
        printf("%s\n", value);
    else
        printf("(default: %s)\n", k->fallback);
    return 0;
}

// ---- set, unset ----

// A listening address of IPv6 needs extensions=1: turning them off under
// it would make the server refuse to start.
int KeepsAddressUsable(const ConfigKey& k, const char* value) {
    // Returns 0 when the change may go on, otherwise the exit status of the refusal. A null value
    // stands for removing the key, which turns extensions off just as any value but "1" does. The
    // keys are compared by address, so k must be the table's own entry and not a copy.
    const ConfigKey* address = FindConfigKey("general.address");
    if (&k != FindConfigKey("general.extensions") || (value && strcmp(value, "1") == 0)) return 0;
    char stored[kValueSize], why[128];
    if (!Stored(address->section, address->key, stored) ||
        !ValueUsable(*address, stored, true, why, sizeof why) ||
        ValueUsable(*address, stored, false, why, sizeof why))
        return 0;
    return Refuse("[general] address=%s is an IPv6 address, which needs [general] "
                  "extensions=1: set another address first", stored);
}

// Runs after the write, so ExtensionsOn reads the profile as it now stands. The notes do not
// affect the exit status: the value is already stored.
void NoteAfterSet(const ConfigKey& k, const char* value) {
    if (strncmp(k.key, "passive_", 8) == 0 && !ExtensionsOn())
        printf("Note: [general] %s is used only with [general] extensions=1.\n", k.key);
    if (k.kind != KeyKind::file || !value[0]) return;
    // A relative path cannot be tested from here, because this tool may run in another directory
    // than the server.
    if (value[0] != '/') {
        printf("Note: %s is taken from the server's working directory.\n", value);
        return;
    }
    struct stat st;
    // A file of the tls section must itself exist, while for the other file keys only the
    // directory is tested.
    if (strcmp(k.section, "tls") == 0) {
        if (stat(value, &st) != 0)
            printf("Note: %s does not exist: the server does not start until it does.\n", value);
        return;
    }
    char directory[kValueSize];
    snprintf(directory, sizeof directory, "%s", value);
    char* slash = strrchr(directory, '/');
    // The value begins with '/', so a slash is always found. "/var/log/ftp.log" is cut to
    // "/var/log"; for "/ftp.log" the slash is the first character and is kept, leaving "/" rather
    // than an empty path.
    slash[slash == directory ? 1 : 0] = '\0';
    if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        printf("Note: the directory %s does not exist: the server writes no log until it does.\n",
               directory);
}

// Every check comes before the one write, so a refusal leaves the profile as it was.
int Set(int argc, char** argv) {
    if (argc != 4) return Usage("set takes SECTION.KEY and one VALUE");
    const ConfigKey* k = TakeKey(argv[2]);
    if (!k) return kExitUsage;
    if (!ProfileReadable()) return kExitFailure;
    const char* value = argv[3];
    char why[128];
    if (!ValueUsable(*k, value, ExtensionsOn(), why, sizeof why))
        return Refuse("[%s] %s=%s %s", k->section, k->key, value, why);
    if (int refused = KeepsAddressUsable(*k, value)) return refused;
    // KnownHashScheme ignores case and returns the table's name, so SHA512 is stored as sha512.
    if (k->kind == KeyKind::scheme) value = KnownHashScheme(value);   // its own spelling
    errno = 0;
    if (!WritePrivateProfileString(k->section, k->key, value, ProfileFileName()))
        return WriteFailed();
    printf("Set [%s] %s=%s in %s; it takes effect %s.\n", k->section, k->key, value,
           ProfileFileName(), EffectText(*k));
    NoteAfterSet(*k, value);
    return 0;
}

int Unset(int argc, char** argv) {
    if (argc != 3) return Usage("unset takes one SECTION.KEY");
    const ConfigKey* k = TakeKey(argv[2]);
    if (!k) return kExitUsage;
    if (!ProfileReadable()) return kExitFailure;
    char value[kValueSize];
    // Removing an absent key counts as success: status 0, and the file is not written.
    if (!Stored(k->section, k->key, value)) {
        printf("[%s] %s is not set in %s (default: %s); nothing was changed.\n", k->section,
               k->key, ProfileFileName(), k->fallback);
        return 0;
    }
    if (int refused = KeepsAddressUsable(*k, nullptr)) return refused;
    errno = 0;
    // A null value removes the key, whereas an empty string would store an empty value.
    if (!WritePrivateProfileString(k->section, k->key, nullptr, ProfileFileName()))
        return WriteFailed();
    printf("Removed [%s] %s from %s; its default (%s) takes effect %s.\n", k->section, k->key,
           ProfileFileName(), k->fallback, EffectText(*k));
    return 0;
}

// ---- the greeting ----

bool HasControl(const char* text) {
    // The bytes are read as unsigned: where char is signed, 0xC3 of a UTF-8 letter would be
    // negative and pass for a control character. Tabs and line breaks are refused, bytes from 0x80
    // up are accepted.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

// False, with a message, for a line the greeting cannot take.
bool GreetingLineUsable(int number, const char* line) {
    if (strlen(line) > size_t(kGreetingLineLength)) {
        Refuse("greeting line %d is longer than %d bytes, the most a greeting line takes",
               number, kGreetingLineLength);
        return false;
    }
    if (HasControl(line)) {
        Refuse("greeting line %d contains a control character", number);
        return false;
    }
    return true;
}

bool HasGreeting() {
    char keys[kValueSize];
    // With a null key the call lists the names of the section's keys, each ended by a NUL, so a
    // first byte other than NUL means at least one key exists. A list cut short by the buffer
    // gives the same answer.
    GetPrivateProfileString(kGreetingSection, nullptr, "", keys, sizeof keys, ProfileFileName());
    return keys[0] != '\0';
}

int GreetingSet(int count, char** lines) {
    if (count == 0) return Usage("greeting set needs 1 to 10 lines (greeting clear removes it)");
    if (count > kGreetingLines)
        return Refuse("a greeting has at most %d lines, %d were given", kGreetingLines, count);
    // All lines are checked before the profile is touched, so one bad line stores none of them.
    // Messages count lines from 1.
    for (int i = 0; i < count; ++i)
        if (!GreetingLineUsable(i + 1, lines[i])) return kExitUsage;
    if (!ProfileReadable()) return kExitFailure;
    // The new lines replace the old section in one write: a server starting
    // meanwhile reads the old greeting or the new one, never a mixture.
    std::string pairs;
    for (int i = 0; i < count; ++i) {
        // The 16 bytes hold the key and the final NUL; the 3 added to the longest line are for the
        // equals sign and the two quotes.
        char pair[16 + kGreetingLineLength + 3];
        snprintf(pair, sizeof pair, kGreetingKeyFormat, i + 1);
        size_t n = strlen(pair);
        snprintf(pair + n, sizeof pair - n, "=\"%s\"", lines[i]);
        // The length includes the NUL that ends each pair. The one c_str() adds after the last
        // pair makes the double NUL that closes the list.
        pairs.append(pair, strlen(pair) + 1);
    }
    errno = 0;
    if (!WritePrivateProfileSection(kGreetingSection, pairs.c_str(), ProfileFileName()))
        return WriteFailed();
    printf("Stored a greeting of %d line%s in %s; the headless server sends it at its next "
           "start (the operator window keeps its own).\n",
           count, count == 1 ? "" : "s", ProfileFileName());
    return 0;
}

int GreetingShow() {
    if (!ProfileReadable()) return kExitFailure;
    static char lines[kGreetingLines][kGreetingLineLength + 1];
    int count = ReadProfileGreeting(lines);
    // "220-" marks a line of an FTP reply that continues, so the output looks as it does on the
    // wire before the closing 220.
    for (int i = 0; i < count; ++i) printf("220-%s\n", lines[i]);
    if (!count) printf("No greeting: clients get the 220 reply alone.\n");
    return 0;
}

int GreetingClear() {
    if (!ProfileReadable()) return kExitFailure;
    if (!HasGreeting()) {
        printf("There is no greeting in %s; nothing was changed.\n", ProfileFileName());
        return 0;
    }
    errno = 0;
    // With both key and value null the whole section is removed, not a single line.
    if (!WritePrivateProfileString(kGreetingSection, nullptr, nullptr, ProfileFileName()))
        return WriteFailed();
    printf("Removed the greeting from %s; it takes effect at the headless server's next "
           "start.\n", ProfileFileName());
    return 0;
}

int Greeting(int argc, char** argv) {
    const char* what = argc > 2 ? argv[2] : "";
    // "set" is handled before the argument count is tested because it takes a varying number of
    // lines. A bare "greeting set" passes a count of 0, which GreetingSet refuses.
    if (strcmp(what, "set") == 0) return GreetingSet(argc - 3, argv + 3);
    if (argc != 3) return Usage("greeting takes set LINE..., show or clear");
    if (strcmp(what, "show") == 0) return GreetingShow();
    if (strcmp(what, "clear") == 0) return GreetingClear();
    return Usage("greeting takes set LINE..., show or clear");
}

// ---- the program ----

int Help() {
    fputs(kUsage, stdout);
    for (const ConfigKey& k : ConfigKeys()) {
        char name[48], kind[48];
        snprintf(name, sizeof name, "%s.%s", k.section, k.key);
        printf("  %-24s %-28s %s (default: %s)\n", name, KindText(k, kind, sizeof kind),
               k.meaning, k.fallback);
    }
    return 0;
}

int ShowOnly(int argc, char**) { return argc == 2 ? Show() : Usage("show takes no arguments"); }

int HelpOnly(int, char**) { return Help(); }

int Version(int, char**) {
    printf("lodan-config %s\n", LODAN_VERSION);
    return 0;
}

// A command receives the whole argument vector, so its own first argument is argv[2], and what run
// returns becomes the exit status.
struct ConfigCommand {
    const char* name;
    int (*run)(int argc, char** argv);
};

constexpr ConfigCommand kCommands[] = {
    {"show", ShowOnly},  {"get", Get},          {"set", Set},
    {"unset", Unset},    {"greeting", Greeting}, {"--help", HelpOnly},
    {"-h", HelpOnly},    {"--version", Version},
};

} // namespace

int main(int argc, char** argv) {
    // Without a command there is no argv[1] to compare, so this test must come before the loop.
    // Command names are matched exactly, unlike the section prefixes in TakeKey: "SHOW" is
    // unknown.
    if (argc < 2) return Usage("a command is needed");
    for (const ConfigCommand& c : kCommands)
        if (strcmp(argv[1], c.name) == 0) return c.run(argc, argv);
    return Usage("unknown command");
}
