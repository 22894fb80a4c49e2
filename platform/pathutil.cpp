/*
 * Carries out file operations on names that may be confined beneath a directory. Opening goes
 * through OpenAt, which lets the kernel enforce the confinement and takes a second, checked route
 * for links it refuses. Operations on an entry itself, such as removing, renaming or making a
 * directory, first have OpenParent open the holding directory and split off the last component,
 * then make an *at call on that pair, so a later change to the path above cannot redirect them.
 * The forms taking plain text wrap the name with PlainPath and share the same code. ResolveName
 * stands apart and uses realpath, with no confinement.
 */
#include "platform/pathutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The length must stay below outSize because the NUL is copied too: a buffer of 4 takes "abc" and
// refuses "abcd". Nothing is cut short; on failure out is untouched.
bool CopyText(const char* text, char* out, std::size_t outSize)
{
    std::size_t length = std::strlen(text);
    if (length >= outSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, text, length + 1);
    return true;
}

const char* LastComponent(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The name does not exist: resolve its parent and append the last component.
bool ResolveMissing(const char* name, char* out, std::size_t outSize)
{
    char parent[kPathMax];
    if (!CopyText(name, parent, sizeof parent))
        return false;
    // Stopping at length 1 keeps "/" from becoming empty. "a/b/" turns into "a/b", giving leaf "b"
    // and directory "a"; "/" leaves an empty leaf, which is refused below.
    std::size_t end = std::strlen(parent);
    while (end > 1 && parent[end - 1] == '/')
        parent[--end] = '\0';

    char* slash = std::strrchr(parent, '/');
    const char* leaf = slash != nullptr ? slash + 1 : parent;
    if (*leaf == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0)
        return false;

    // A dangling symbolic link exists as an entry but resolves nowhere known;
    // accepting it would let a new file appear wherever the link points.
    struct stat st;
    if (lstat(parent, &st) == 0 || errno != ENOENT)
        return false;

    char resolved[kPathMax];
    const char* dir = ".";
    if (slash == parent)
        dir = "/";
    else if (slash != nullptr) {
        *slash = '\0';
        dir = parent;
    }
    if (realpath(dir, resolved) == nullptr)
        return false;

    const char* between = std::strcmp(resolved, "/") == 0 ? "" : "/";
    int written = std::snprintf(out, outSize, "%s%s%s", resolved, between, leaf);
    if (written < 0 || static_cast<std::size_t>(written) >= outSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// How often a confined resolution raced by a rename or mount is tried again.
constexpr int kRaceRetries = 8;

int OpenBeneath(const PathAt& at, int flags, mode_t mode)
{
    struct open_how how = {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = syscall(SYS_openat2, at.dir, at.path, &how, sizeof how);
        // The kernel answers EAGAIN when a rename or mount elsewhere keeps it from vouching for a
        // ".." step. With attempts counted from 0 to 8, the call is made at most nine times, and
        // the last EAGAIN goes to the caller.
        if (fd >= 0 || errno != EAGAIN || attempt == kRaceRetries)
            return static_cast<int>(fd);
    }
}

bool IsInside(const char* path, const char* root)
{
    std::size_t n = std::strlen(root);
    if (std::strncmp(path, root, n) != 0)
        return false;
    // A matching prefix must end at a component boundary: root "/srv/a" accepts "/srv/a" and
    // "/srv/a/x" but not "/srv/ab". The last test serves a root that itself ends in a slash, such
    // as "/".
    return path[n] == '\0' || path[n] == '/' || (n > 0 && root[n - 1] == '/');
}

// Opens the object the name reaches when followed freely, without effect,
// and keeps it only when it lies inside at.root; then reopens it as asked.
int OpenFollowedInside(const PathAt& at, int flags)
{
    // O_PATH gives a handle without opening the contents, so a flag such as O_TRUNC has no effect
    // on an object outside the root; it is applied only by the reopening after the check.
    int probe = openat(at.dir, at.path, O_PATH | O_CLOEXEC | (flags & (O_DIRECTORY | O_NOFOLLOW)));
    if (probe < 0)
        return -1;
    char where[kPathMax];
    if (!DescriptorPath(probe, where, sizeof where) || !IsInside(where, at.root)) {
        ::close(probe);
        errno = EXDEV;
        return -1;
    }
    if ((flags & O_PATH) != 0)
        return probe;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", probe);
    // Reopening through the descriptor's /proc link reaches the very object that was checked, even
    // if the original name has since been pointed elsewhere.
    int opened = open(self, flags);
    int saved = errno;
    ::close(probe);
    errno = saved;
    return opened;
}

// The directory holding at's last component, opened for the *at calls, and
// that component.  Trailing slashes are ignored.
struct ParentAt {
    // Stays -1 until the directory is open, so the destructor closes nothing after an early
    // failure.
    int fd = -1;
    char leaf[kPathMax] = {};
    ~ParentAt()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool OpenParent(const PathAt& at, ParentAt* out)
{
    PathAt parent;
    parent.dir = at.dir;
    parent.confined = at.confined;
    parent.root = at.root;
    if (!CopyText(at.path, parent.path, sizeof parent.path))
        return false;
    std::size_t end = std::strlen(parent.path);
    while (end > 1 && parent.path[end - 1] == '/')
        parent.path[--end] = '\0';
    char* slash = std::strrchr(parent.path, '/');
    const char* leaf = slash != nullptr ? slash + 1 : parent.path;
    if (*leaf == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) {
        errno = EINVAL;
        return false;
    }
    // leaf points into parent.path, so it must be copied out before the lines below overwrite or
    // cut that buffer.
    std::strcpy(out->leaf, leaf);
    if (slash == nullptr)
        std::strcpy(parent.path, ".");
    else if (slash == parent.path)
        std::strcpy(parent.path, "/");
    else
        *slash = '\0';
    // The parent is opened under the same confinement as the full name. These flags lack O_CREAT,
    // so when OpenAt was reached through CreateFollowedInside this inner call cannot go back
    // there, and the recursion ends.
    out->fd = OpenAt(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return out->fd >= 0;
}

// A new file in a directory reached through an absolute symbolic link: the
// directory is found as OpenAt finds it, the file made inside it.
int CreateFollowedInside(const PathAt& at, int flags, mode_t mode)
{
    ParentAt p;
    if (!OpenParent(at, &p))
        return -1;
    // This openat is not confined, so O_NOFOLLOW is what stops a symbolic link at the last
    // component from leading the new file out of the directory. The leaf holds no slash and is not
    // "..", so it cannot leave by name.
    return openat(p.fd, p.leaf, flags | O_NOFOLLOW, mode);
}

}  // namespace

bool IsHiddenName(const char* name)
{
    return name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

unsigned AttributesOf(const struct stat& st, const char* name)
{
    unsigned attrib = 0;
    if (S_ISDIR(st.st_mode))
        attrib |= kAttribDirectory;
    // Only the owner's write bit counts, whoever is asking: mode 0577 is read-only here although
    // group and others may write.
    if ((st.st_mode & S_IWUSR) == 0)
        attrib |= kAttribReadOnly;
    if (IsHiddenName(name))
        attrib |= kAttribHidden;
    return attrib;
}

bool PlainPath(const char* name, PathAt* out)
{
    out->dir = AT_FDCWD;
    out->confined = false;
    out->root = nullptr;
    return name != nullptr && CopyText(name, out->path, sizeof out->path);
}

int OpenAt(const PathAt& at, int flags, mode_t mode)
{
    if (at.path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (!at.confined)
        return openat(at.dir, at.path, flags, mode);
    int fd = OpenBeneath(at, flags, mode);
    // RESOLVE_BENEATH answers EXDEV for any absolute link, even one that leads back inside. Only
    // that error, and only with a root to compare against, leads to the slower route; other errors
    // are final.
    if (fd >= 0 || errno != EXDEV || at.root == nullptr)
        return fd;
    if ((flags & O_CREAT) != 0)
        return CreateFollowedInside(at, flags, mode);
    return OpenFollowedInside(at, flags);
}

bool DescriptorPath(int fd, char* out, std::size_t outSize)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, outSize);
    // readlink adds no NUL and cuts silently, so a result that fills the buffer may be incomplete
    // and is refused. The slash test turns away descriptors without a path, such as pipes, which
    // read as "pipe:[...]".
    if (n <= 0 || static_cast<std::size_t>(n) >= outSize || out[0] != '/')
        return false;
    out[n] = '\0';
    return true;
}

bool QueryStatus(const PathAt& at, FileStatus* out)
{
    // Size, attributes and full path all come from this one descriptor, so they describe the same
    // object even if the name changes meanwhile. O_PATH needs no read permission on the file.
    int fd = OpenAt(at, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && DescriptorPath(fd, out->fullPath, sizeof out->fullPath);
    ::close(fd);
    if (!ok)
        return false;
    out->size = static_cast<std::uint64_t>(st.st_size);
    out->attrib = AttributesOf(st, LastComponent(out->fullPath));
    out->mtime = st.st_mtime;
    return true;
}

bool QueryStatus(const char* name, FileStatus* out)
{
    PathAt at;
    return name != nullptr && *name != '\0' && PlainPath(name, &at) && QueryStatus(at, out);
}

bool ResolveName(const char* name, char* out, std::size_t outSize)
{
    if (name == nullptr || *name == '\0' || out == nullptr || outSize == 0)
        return false;
    char resolved[kPathMax];
    // Resolved into a local buffer first, since realpath may write up to PATH_MAX bytes whatever
    // outSize is.
    if (realpath(name, resolved) != nullptr)
        return CopyText(resolved, out, outSize);
    if (errno != ENOENT)
        return false;
    return ResolveMissing(name, out, outSize);
}

// The last component is appended without being looked up, so it may be missing, and a symbolic
// link there is named itself, not its target.
bool EntryPath(const PathAt& at, char* out, std::size_t outSize)
{
    ParentAt p;
    if (!OpenParent(at, &p))
        return false;
    char dir[kPathMax];
    if (!DescriptorPath(p.fd, dir, sizeof dir)) {   // deeper than the kernel names
        errno = ENAMETOOLONG;
        return false;
    }
    const char* between = std::strcmp(dir, "/") == 0 ? "" : "/";
    int written = std::snprintf(out, outSize, "%s%s%s", dir, between, p.leaf);
    if (written < 0 || static_cast<std::size_t>(written) >= outSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool RenameNoReplace(const PathAt& from, const PathAt& to)
{
    ParentAt f, d;
    if (!OpenParent(from, &f) || !OpenParent(to, &d))
        return false;
    if (renameat2(f.fd, f.leaf, d.fd, d.leaf, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // The file system lacks the flag: a hard link cannot replace a target
    // either. Directories cannot be linked, so they fail here.
    int saved = errno;
    struct stat st;
    if (fstatat(f.fd, f.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        // A directory gets the error renameat2 gave, since EINVAL may also mean a real mistake,
        // such as moving a directory into itself.
        errno = saved;
        return false;
    }
    if (linkat(f.fd, f.leaf, d.fd, d.leaf, 0) != 0)
        return false;
    // Both names exist between the link and this call. If the old one cannot be removed, the new
    // one is taken away again, and the caller sees the errno of the first failure, not of the
    // cleanup.
    if (unlinkat(f.fd, f.leaf, 0) != 0) {
        saved = errno;
        unlinkat(d.fd, d.leaf, 0);
        errno = saved;
        return false;
    }
    return true;
}

bool RenameNoReplace(const char* from, const char* to)
{
    PathAt f, t;
    return PlainPath(from, &f) && PlainPath(to, &t) && RenameNoReplace(f, t);
}

bool RemoveFile(const PathAt& at)
{
    std::size_t length = std::strlen(at.path);
    // Tested before OpenParent, which strips trailing slashes: "notes/" would otherwise delete a
    // file called "notes".
    if (length > 0 && at.path[length - 1] == '/') {   // names a directory, or nothing
        errno = ENOTDIR;
        return false;
    }
    ParentAt p;
    if (!OpenParent(at, &p))
        return false;
    struct stat st;
    if (fstatat(p.fd, p.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // unlink asks for write permission on the directory, not on the file, so a file of mode 0444
    // would go without this test. A link's own mode says nothing about its target and is not
    // judged.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return false;
    }
    return unlinkat(p.fd, p.leaf, 0) == 0;
}

bool RemoveFile(const char* name)
{
    PathAt at;
    return PlainPath(name, &at) && RemoveFile(at);
}

int MakeDirectory(const PathAt& at)
{
    ParentAt p;
    if (!OpenParent(at, &p))
        return -1;
    return mkdirat(p.fd, p.leaf, 0777) == 0 ? 0 : -1;
}

int RemoveDirectory(const PathAt& at)
{
    ParentAt p;
    if (!OpenParent(at, &p))
        return -1;
    // AT_REMOVEDIR makes this an rmdir: it fails on a directory that is not empty and on anything
    // that is not a directory.
    return unlinkat(p.fd, p.leaf, AT_REMOVEDIR) == 0 ? 0 : -1;
}

int MakeDirectory(const char* name)
{
    PathAt at;
    return PlainPath(name, &at) ? MakeDirectory(at) : -1;
}

int RemoveDirectory(const char* name)
{
    PathAt at;
    return PlainPath(name, &at) ? RemoveDirectory(at) : -1;
}

int SetModificationTime(const PathAt& at, const struct timespec& when)
{
    int fd = OpenAt(at, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A descriptor opened for its path alone takes no futimens: the change
    // goes through its /proc link, which names exactly the object found.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // The first slot is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, when};
    // The flags are 0 so that the /proc link is followed to the object; AT_SYMLINK_NOFOLLOW would
    // aim at the link itself.
    int result = utimensat(AT_FDCWD, link, times, 0);
    int error = errno;
    ::close(fd);
    errno = error;
    return result;
}
