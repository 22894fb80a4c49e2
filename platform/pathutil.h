#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <sys/stat.h>

// Longest path text the file layer hands out, terminating NUL included.
constexpr std::size_t kPathMax = PATH_MAX;

// Directory-entry attribute bits. There are no system files or volume labels.
constexpr unsigned kAttribReadOnly = 0x01;   // owner has no write permission
constexpr unsigned kAttribHidden = 0x02;     // name begins with '.', other than "." and ".."
constexpr unsigned kAttribDirectory = 0x10;

// True for a name beginning with '.' other than "." and "..".
bool IsHiddenName(const char* name);

// Attribute bits of an entry with the given status and (last-component) name.
unsigned AttributesOf(const struct stat& st, const char* name);

struct FileStatus {
    char fullPath[kPathMax];  // realpath: absolute, no trailing slash except "/"
    std::uint64_t size;
    unsigned attrib;          // kAttrib* bits, hidden judged by fullPath's last component
    std::time_t mtime;        // modification time
};

// Status of an existing name (relative to the current directory or absolute),
// symbolic links followed. False when it does not exist or cannot be resolved.
bool QueryStatus(const char* name, FileStatus* out);

// The name made absolute against the current directory and resolved: realpath
// of an existing name; for a name that does not exist yet, realpath of its
// parent plus "/" plus the last component (which must not be "", "." or "..",
// nor a dangling symbolic link). Trailing slashes are ignored. Result without
// trailing slash except "/". False when unresolvable or longer than outSize.
bool ResolveName(const char* name, char* out, std::size_t outSize);

// Rename that never replaces an existing target (also not by a race). False,
// errno set, when from is missing, to exists, or they lie on different file
// systems.
bool RenameNoReplace(const char* from, const char* to);

// Delete one file (a symbolic link itself, not its target). False, errno set,
// for a missing name, a directory, or a read-only file.
bool RemoveFile(const char* name);

// mkdir (mode 0777 less umask) and rmdir: 0 on success, -1 with errno set.
int MakeDirectory(const char* name);
int RemoveDirectory(const char* name);
