/*
 * Splits profile text into lines, headers and key/value pairs, and reads or stamps the file
 * itself. The parsing functions copy nothing: each view they give points into the caller's string,
 * which must outlive it unchanged. CurrentProfile compares a fresh StampOf with the stamp
 * ReadProfileFile took to decide whether to read again.
 */
#include "platform/profile_text.h"

#include "platform/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace profile_text {

// Folds a-z only, whatever the locale, as Folded in profile_cache.cpp does; the two must agree on
// which names match.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// A final '\n' adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string_view> Lines(const std::string& text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text.data() + start, end - start);
        start = end + 1;
    }
    return lines;
}

bool SectionHeader(std::string_view line, std::string_view& name) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[') return false;
    // Text after the first ']' is ignored: "[ Main ] x" gives "Main", and "[]" an empty name.
    size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return false;
    // The first '=' splits, so "a = b=c" gives key "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Stamp StampFrom(const struct stat& st) {
    Stamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

} // namespace

bool SameStamp(const Stamp& a, const Stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

bool ReadProfileFile(const char* file, std::string& out, Stamp* stamp) {
    out.clear();
    ProfileIdentity identity;   // the profile's account reads it, never the files account
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (stamp) {
        // Stamped before reading, so a change during the read leaves an older stamp, which the
        // next StampOf won't match.
        if (fstat(fd, &st) != 0) {
            close(fd);
            return false;
        }
        *stamp = StampFrom(st);
    }
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd);
    // Zero is end of file; a failed read, as on a directory, gives -1 and may leave partial text
    // in out.
    return n == 0;
}

bool StampOf(const char* file, Stamp& stamp) {
    ProfileIdentity identity;
    struct stat st;
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp = StampFrom(st);
    return true;
}

} // namespace profile_text
