// The profile file reader and writer.  Input: the file's text, then
// (after a NUL) a section, NUL, key, NUL, value for one write; a missing
// key deletes the section, a missing value the key.  Every entry readable
// before the write is collected through the public calls; after the write
// the same entries must read the same, except the one written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/profile.h"

namespace {

using Entries = std::map<std::pair<std::string, std::string>, std::string>;

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

const std::string& FileName() {
    static std::string name = [] {
        // Every write syncs the file: a memory file system keeps that cheap.
        const char* base = getenv("LODAN_FUZZ_SCRATCH");   // set by scripts/fuzz.sh
        std::string made = std::string(base && *base ? base : "/dev/shm") +
                           "/lodan-fuzz-profile-XXXXXX";
        char* path = made.data();
        int fd = mkstemp(path);
        if (fd < 0) {
            made = "/tmp/lodan-fuzz-profile-XXXXXX";
            path = made.data();
            fd = mkstemp(path);
        }
        if (fd < 0) abort();
        close(fd);
        static std::string kept = path;
        atexit([] { unlink(kept.c_str()); });
        return std::string(path);
    }();
    return name;
}

void WriteFile(const std::string& text) {
    int fd = open(FileName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) abort();
    close(fd);
}

std::string ReadFile() {
    std::string out;
    int fd = open(FileName().c_str(), O_RDONLY | O_CLOEXEC);
    char buf[8192];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    if (fd >= 0) close(fd);
    return out;
}

// Section names as they appear in "[name]" lines (candidates only: what
// they hold is read through the profile calls).
std::vector<std::string> SectionNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        size_t close = line.find(']');
        if (line.size() >= 2 && line[0] == '[' && close != std::string::npos)
            names.push_back(Trim(line.substr(1, close - 1)));
        start = end + 1;
    }
    return names;
}

Entries Collect(const std::vector<std::string>& sections) {
    static std::vector<char> list(1 << 20), value(1 << 16);
    const char* file = FileName().c_str();
    Entries out;
    for (const std::string& section : sections) {
        unsigned n = GetPrivateProfileString(section.c_str(), nullptr, "", list.data(),
                                             unsigned(list.size()), file);
        for (unsigned i = 0; i < n;) {
            std::string key(list.data() + i);
            i += unsigned(key.size()) + 1;
            auto id = std::make_pair(Upper(section), Upper(key));
            if (out.count(id)) continue;
            GetPrivateProfileString(section.c_str(), key.c_str(), "", value.data(),
                                    unsigned(value.size()), file);
            out[id] = value.data();
            GetPrivateProfileInt(section.c_str(), key.c_str(), 0, file);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t nul = input.find('\0', start);
        parts.push_back(input.substr(start, nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    const std::string& text = parts[0];
    WriteFile(text);
    std::vector<std::string> sections = SectionNames(text);
    Entries before = Collect(sections);

    std::string section = parts.size() > 1 ? parts[1] : "passwd";
    const char* key = parts.size() > 2 ? parts[2].c_str() : nullptr;
    const char* value = parts.size() > 3 ? parts[3].c_str() : nullptr;
    bool written = WritePrivateProfileString(section.c_str(), key, value, FileName().c_str());
    if (!written) {
        if (ReadFile() != text) abort();   // a refused write leaves the file alone
        return 0;
    }
    sections.push_back(section);
    Entries after = Collect(sections);

    Entries expected = before;
    std::string s = Upper(section);
    if (!key) {
        for (auto it = expected.begin(); it != expected.end();)
            it = it->first.first == s ? expected.erase(it) : std::next(it);
    } else if (!value) {
        expected.erase({s, Upper(key)});
    } else {
        expected[{s, Upper(key)}] = Trim(value);
    }
    if (after != expected) abort();
    return 0;
}
