// The lines of a profile file as every read and write of it takes them, and
// the one place the file is read (ReadProfileFile) or looked at (StampOf).
#pragma once
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace profile_text {

// Section and key names compare without regard to (ASCII) case.
bool SameName(std::string_view a, std::string_view b);
// Without the blanks (space, tab, CR) at either end.
std::string_view Trim(std::string_view s);
// The text's lines, without their '\n'.
std::vector<std::string_view> Lines(const std::string& text);
// "[name]" gives true and the name, trimmed.
bool SectionHeader(std::string_view line, std::string_view& name);
// "key=value" gives true with both trimmed; comments and other lines false.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value);

// What tells one state of the file from another: its identity (a rename
// over it gives a new inode), size, and the times of its last change of
// content and of status.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};
bool SameStamp(const Stamp& a, const Stamp& b);

// The whole file into out; false when it cannot be opened or read (errno
// set).  With stamp, also the stamp of the file read (taken on the open
// file, before its text is read).
bool ReadProfileFile(const char* file, std::string& out, Stamp* stamp = nullptr);
// The stamp of the file the name resolves to now (links followed); false
// when there is none, or it is not a regular file.
bool StampOf(const char* file, Stamp& stamp);

} // namespace profile_text
