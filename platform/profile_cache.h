// A profile file parsed once per change of the file, shared by every thread.
//
// CurrentProfile gives the parsed text of the file as it is now: one stat
// per call, the file read again only when its stamp (device and inode, size,
// modification and status-change times, nanoseconds) differs from the one
// read, and parsed again only when its text differs.  A read is what every
// reader gets until the file changes: an immutable ParsedProfile behind a
// shared_ptr, swapped under a lock held for the pointer alone.
//
// Every change of the file is seen at the next call: the profile's writers
// replace it by a rename (a new inode), and an edit in place changes its
// times.  The times have the granularity of the file system (a clock tick
// here, a second or two on some file systems), so two edits in place within
// one tick with the same size would give one stamp; a read made less than
// kRacySeconds after the file's last change is therefore not trusted, and the
// next call reads the file again (and compares the text) until a read is
// older than that.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ParsedProfile {
public:
    // The text's entries; readable false: the file could not be read, and
    // every lookup finds nothing.
    ParsedProfile(std::string text, bool readable);
    ParsedProfile(const ParsedProfile&) = delete;
    ParsedProfile& operator=(const ParsedProfile&) = delete;

    bool Readable() const { return readable_; }
    const std::string& Text() const { return text_; }
    // The value of the key's first line in the section (in any of its
    // occurrences), in file order, as a linear read finds it; false when none.
    bool Find(const char* section, const char* key, std::string_view& value) const;
    // The key names of the section's lines, in file order (duplicates kept);
    // null when the file has no such section.
    const std::vector<std::string_view>* Keys(const char* section) const;

private:
    struct Section {
        std::unordered_map<std::string, std::string_view> values;   // by key in upper case
        std::vector<std::string_view> keys;
    };
    const Section* FindSection(const char* section) const;

    std::string text_;
    bool readable_;
    std::unordered_map<std::string, Section> sections_;   // by name in upper case
};

constexpr int kRacySeconds = 2;

// The file's parsed text as it is now (never null).
std::shared_ptr<const ParsedProfile> CurrentProfile(const char* file);
// How many times CurrentProfile has read a file, and parsed one, since the
// start (for tests and figures).
unsigned long ProfileCacheReads();
unsigned long ProfileCacheParses();
