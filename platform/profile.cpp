#include "platform/profile.h"

#include "platform/identity.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/profile_cache.h"
#include "platform/profile_text.h"

namespace {

using profile_text::KeyLine;
using profile_text::Lines;
using profile_text::SameName;
using profile_text::SectionHeader;

bool ReadWhole(const char* file, std::string& out) {
    return profile_text::ReadProfileFile(file, out);
}

// The snapshot in force on this thread: its file's name and parsed text.
struct Snapshot {
    bool active = false;
    std::string file;
    std::shared_ptr<const ParsedProfile> parsed;
};
thread_local Snapshot snapshot;

// The snapshot's parsed text when one holds this file, else null.
const ParsedProfile* SnapshotOf(const char* file) {
    return snapshot.active && snapshot.file == file ? snapshot.parsed.get() : nullptr;
}

// Finds the value of section/key in text read now; false when missing.
bool Lookup(const std::string& text, const char* section, const char* key, std::string& value) {
    bool inSection = false;
    for (std::string_view line : Lines(text)) {
        std::string_view name, k, v;
        if (SectionHeader(line, name)) {
            inSection = SameName(name, section);
        } else if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
            value.assign(v);
            return true;
        }
    }
    return false;
}

// The value of section/key, from the snapshot or from the file read now;
// false when the file cannot be read or has no such key.
bool FindValue(const char* file, const char* section, const char* key, std::string& value) {
    if (const ParsedProfile* parsed = SnapshotOf(file)) {
        std::string_view v;
        if (!parsed->Find(section, key, v)) return false;
        value.assign(v);
        return true;
    }
    std::string text;
    return ReadWhole(file, text) && Lookup(text, section, key, value);
}

// The section's key names, in file order, from the snapshot or the file.
template <class Add>
void ForEachKey(const char* file, const char* section, Add add) {
    if (const ParsedProfile* parsed = SnapshotOf(file)) {
        if (const std::vector<std::string_view>* keys = parsed->Keys(section))
            for (std::string_view k : *keys)
                if (!add(k)) return;
        return;
    }
    std::string text;
    if (!ReadWhole(file, text)) return;
    bool inSection = false;
    for (std::string_view line : Lines(text)) {
        std::string_view name, k, v;
        if (SectionHeader(line, name)) {
            inSection = SameName(name, section);
        } else if (inSection && KeyLine(line, k, v) && !add(k)) {
            return;
        }
    }
}

bool MakeParentDirectory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return true;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Writers in other processes (the operator window, lodan-passwd) are kept
// apart for the whole read-edit-replace, so that neither loses the other's
// entry: an exclusive lock on the directory that holds the file.  Without
// the lock (it cannot be had) the write goes on as before.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& file)
        : fd(open(DirectoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DirectoryLock() {
        if (fd >= 0) close(fd);   // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd;
};

constexpr int kMaxLinks = 40;   // as the kernel's own limit on a path

// The file a write replaces: a symbolic link is followed to its final
// target (which need not exist yet), so the link stays a link.
std::string FinalTarget(const char* file) {
    std::string path = file;
    char target[PATH_MAX];
    for (int i = 0; i < kMaxLinks; ++i) {
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) break;   // not a link (or not there): this is the file
        std::string next(target, size_t(n));
        path = next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
    }
    return path;
}

// The replacement takes the owner, group and mode of the file it replaces
// (a new file: mode 0600).  Only root may give a file to another owner;
// otherwise the group is kept when it is one of ours, and the mode always
// (less the set-id bits of an owner or group not kept).
void KeepIdentity(int fd, const std::string& path) {
    struct stat old;
    mode_t mode = 0600;
    if (stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            mode &= ~mode_t(S_ISUID);
            if (fchown(fd, uid_t(-1), old.st_gid) != 0) mode &= ~mode_t(S_ISGID);
        }
    }
    fchmod(fd, mode);   // after fchown, which clears set-id bits
}

// Replaces the file at path (no link) by text: a temporary file beside it,
// flushed, renamed over it, the directory flushed.
bool ReplaceFile(const std::string& path, const std::string& text) {
    if (!MakeParentDirectory(path)) return false;
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    KeepIdentity(fd, path);
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    int dfd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// The new text of the file with section/key set to value (null value: key
// removed; null key: section removed).  A value is set in the first of the
// section's occurrences, where reads find it; a removal reaches every
// occurrence and every duplicate line, so that no read finds the name later.
// Other lines are kept as they are.
std::string Edited(const std::string& text, const char* section, const char* key,
                   const char* value) {
    std::string out;
    bool inSection = false, inFirst = false, sectionSeen = false, done = false;
    auto addLine = [&](std::string_view line) {
        out.append(line);
        out.push_back('\n');
    };
    auto addEntry = [&]() {
        if (!done && key && value) {
            out.append(key).append("=").append(value).push_back('\n');
        }
        done = true;
    };
    for (std::string_view line : Lines(text)) {
        std::string_view name, k, v;
        if (SectionHeader(line, name)) {
            if (inFirst) {
                // Leaving the section without meeting the key: add it at its end,
                // before any blank lines that close the section.
                size_t keep = out.size();
                while (keep >= 2 && out[keep - 1] == '\n' && out[keep - 2] == '\n') --keep;
                std::string tail = out.substr(keep);
                out.resize(keep);
                addEntry();
                out += tail;
            }
            inSection = SameName(name, section);
            inFirst = inSection && !sectionSeen;
            if (inSection) sectionSeen = true;
            if (inSection && !key) continue;   // dropping the whole section
            addLine(line);
            continue;
        }
        if (inSection && !key) continue;
        if (inSection && KeyLine(line, k, v) && SameName(k, key)) {
            if (!value) continue;   // every line of a removed key goes
            if (inFirst && !done) {
                out.append(key).append("=").append(value).push_back('\n');
                done = true;
                continue;
            }
        }
        addLine(line);
    }
    if (inFirst) addEntry();
    if (!sectionSeen && key && value) {
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
        out.append("[").append(section).append("]\n");
        addEntry();
    }
    return out;
}

void CopyCut(const std::string& value, char* buffer, unsigned size, unsigned& copied) {
    copied = unsigned(value.size() < size - 1 ? value.size() : size - 1);
    memcpy(buffer, value.data(), copied);
    buffer[copied] = '\0';
}

} // namespace

const char* ProfileFileName() {
    // Looked up on every call (nothing cached), so a changed environment
    // counts; each thread has its own copy, so no call changes another's text.
    thread_local std::string name;
    if (const char* ini = getenv("LODAN_INI"); ini && *ini) {
        name = ini;
    } else if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        name = std::string(xdg) + "/lodan/LODAN.INI";
    } else {
        const char* home = getenv("HOME");
        name = std::string(home && *home ? home : ".") + "/.config/lodan/LODAN.INI";
    }
    return name.c_str();
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
    std::string value;
    if (!FindValue(file, section, key, value)) return def;
    const char* p = value.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) v = INT_MAX;   // clamp: a hand-edited giant number must not overflow
    }
    return int(negative ? -v : v);
}

unsigned GetPrivateProfileString(const char* section, const char* key, const char* def,
                                 char* buffer, unsigned size, const char* file) {
    if (!buffer || size == 0) return 0;
    unsigned copied = 0;
    if (key) {
        std::string value;
        if (!FindValue(file, section, key, value)) value = def ? def : "";
        CopyCut(value, buffer, size, copied);
        return copied;
    }
    // Key list: name\0name\0...\0\0, cut so that the double NUL always fits.
    ForEachKey(file, section, [&](std::string_view k) {
        if (copied + k.size() + 2 > size) return false;
        memcpy(buffer + copied, k.data(), k.size());
        copied += unsigned(k.size());
        buffer[copied++] = '\0';
        return true;
    });
    if (copied + 1 > size) copied = size - 1;
    buffer[copied] = '\0';
    if (copied == 0 && size > 1) buffer[1] = '\0';
    return copied;
}

bool GetPrivateProfileValue(const char* section, const char* key, char* buffer, unsigned size,
                            const char* file) {
    if (!buffer || size == 0 || !key) return false;
    std::string value;
    bool found = FindValue(file, section, key, value);
    unsigned copied = 0;
    CopyCut(found ? value : std::string(), buffer, size, copied);
    return found;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A name or value that would break the line structure of the file (and so
// could plant other keys) is refused, and so is a name with blanks around
// it: reads trim them, so it could never be read or removed again.
bool Writable(const char* text, bool isName) {
    if (!text) return true;
    if (strpbrk(text, "\r\n")) return false;
    if (!isName) return true;
    size_t n = strlen(text);
    return n && *text != '[' && *text != ';' && !strchr(text, '=') && !strchr(text, ']') &&
           !IsBlank(text[0]) && !IsBlank(text[n - 1]);
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One write of the file: its text read under the lock beside it, edited,
// and put back atomically; the snapshot in force sees the new text.
template <class Edit>
bool EditFile(const char* file, Edit edit) {
    ProfileIdentity identity;   // the profile's account replaces it, never the files account
    std::string target = FinalTarget(file);
    if (!MakeParentDirectory(target)) return false;
    DirectoryLock lock(target);   // beside the target, where every writer of this file locks
    std::string text;
    // Never clobber an unreadable file.
    if (!ReadWhole(target.c_str(), text) && errno != ENOENT) return false;
    std::string edited = edit(text);
    if (!ReplaceFile(target, edited)) return false;
    if (SnapshotOf(file)) snapshot.parsed = std::make_shared<const ParsedProfile>(edited, true);
    return true;
}

// "key=value\0...\0" into pairs; false for a pair without '=' or with text
// that would break the file's lines.
bool SplitPairs(const char* pairs, Pairs& out) {
    for (const char* p = pairs; *p; p += strlen(p) + 1) {
        const char* equals = strchr(p, '=');
        if (!equals) return false;
        out.emplace_back(std::string(p, size_t(equals - p)), std::string(equals + 1));
        const auto& [key, value] = out.back();
        if (!Writable(key.c_str(), true) || !Writable(value.c_str(), false)) return false;
    }
    return true;
}

} // namespace

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file) {
    if (!section || !file) return false;
    if (!Writable(section, true) || !Writable(key, true) || !Writable(value, false)) return false;
    return EditFile(file,
                    [&](const std::string& text) { return Edited(text, section, key, value); });
}

bool WritePrivateProfileSection(const char* section, const char* pairs, const char* file) {
    Pairs entries;
    if (!section || !pairs || !file || !Writable(section, true) || !SplitPairs(pairs, entries))
        return false;
    return EditFile(file, [&](const std::string& text) {
        std::string edited = Edited(text, section, nullptr, nullptr);
        for (const auto& [key, value] : entries)
            edited = Edited(edited, section, key.c_str(), value.c_str());
        return edited;
    });
}

bool WritePrivateProfileInt(const char* section, const char* key, int value, const char* file) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return WritePrivateProfileString(section, key, text, file);
}

ProfileSnapshot::ProfileSnapshot(const char* file) {
    snapshot.file = file;
    snapshot.parsed = CurrentProfile(file);   // one stat; read and parsed when the file changed
    snapshot.active = true;
}

ProfileSnapshot::~ProfileSnapshot() {
    snapshot.active = false;
    snapshot.parsed.reset();
}

int ProfileReadError(const char* file) {
    ProfileIdentity identity;
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char byte;
    int error = read(fd, &byte, 1) < 0 ? errno : 0;   // a directory opens, but fails here
    close(fd);
    return error;
}
