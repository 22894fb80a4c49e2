#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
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

// A name as the kernel resolves it for one operation: path is taken relative
// to dir (AT_FDCWD or a directory descriptor), or absolute when not confined.
// Confined, the kernel keeps the whole resolution beneath dir at the moment
// of use: a "..", an absolute path or a symbolic link that would lead out of
// it fails with EXDEV, and /proc's magic links fail too.  Nothing is checked
// by name beforehand, so a link swapped in meanwhile cannot lead out either.
// An absolute symbolic link that leads back inside (root names dir as the
// kernel resolves it) is followed: the object it reaches is opened without
// effect (O_PATH), kept only when the kernel places it inside root, and only
// then opened as asked; a file is created only in a directory so found.
struct PathAt {
    int dir = AT_FDCWD;
    bool confined = false;
    const char* root = nullptr;
    char path[kPathMax] = ".";
};

// The name as a PathAt relative to the current directory, not confined.
// False when it does not fit.
bool PlainPath(const char* name, PathAt* out);

// openat2 when confined (a resolution raced by a rename is retried a few
// times), openat otherwise: the new descriptor, or -1 with errno set.
int OpenAt(const PathAt& at, int flags, mode_t mode = 0);

// The path of an open descriptor as the kernel reports it (/proc/self/fd):
// absolute and resolved.  False when unreadable or longer than outSize - 1.
bool DescriptorPath(int fd, char* out, std::size_t outSize);

// Status of an existing name, symbolic links followed. False when it does not
// exist, cannot be resolved, or (confined) lies outside its directory.
bool QueryStatus(const PathAt& at, FileStatus* out);
bool QueryStatus(const char* name, FileStatus* out);

// The name made absolute against the current directory and resolved: realpath
// of an existing name; for a name that does not exist yet, realpath of its
// parent plus "/" plus the last component (which must not be "", "." or "..",
// nor a dangling symbolic link). Trailing slashes are ignored. Result without
// trailing slash except "/". False when unresolvable or longer than outSize.
bool ResolveName(const char* name, char* out, std::size_t outSize);

// The full path the entry named by the PathAt's last component has, or gets
// when it is made: the directory holding it as the kernel names it (found as
// the PathAt says), '/' and the component.  False, errno set, when that
// directory cannot be opened, or cannot be named or the path is longer than
// outSize - 1 (ENAMETOOLONG); a last component of "." or ".." is refused.
bool EntryPath(const PathAt& at, char* out, std::size_t outSize);

// Rename that never replaces an existing target (also not by a race). False,
// errno set, when from is missing, to exists, or they lie on different file
// systems.
bool RenameNoReplace(const PathAt& from, const PathAt& to);
bool RenameNoReplace(const char* from, const char* to);

// Delete one file (a symbolic link itself, not its target). False, errno set,
// for a missing name, a directory, or a read-only file.
bool RemoveFile(const PathAt& at);
bool RemoveFile(const char* name);

// mkdir (mode 0777 less umask) and rmdir: 0 on success, -1 with errno set.
// The PathAt forms act on the last component inside its parent directory,
// which is resolved as the PathAt says; a last component of "." or ".." is
// refused (EINVAL).  So are RemoveFile's and RenameNoReplace's.
int MakeDirectory(const PathAt& at);
int RemoveDirectory(const PathAt& at);
int MakeDirectory(const char* name);
int RemoveDirectory(const char* name);

// Sets the modification time of an existing name (a symbolic link is
// followed), the access time left alone; a directory too.  The name is
// resolved as OpenAt resolves it.  0 on success, -1 with errno set.
int SetModificationTime(const PathAt& at, const struct timespec& when);
