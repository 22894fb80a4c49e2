#include "platform/pathutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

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
    if ((st.st_mode & S_IWUSR) == 0)
        attrib |= kAttribReadOnly;
    if (IsHiddenName(name))
        attrib |= kAttribHidden;
    return attrib;
}

bool QueryStatus(const char* name, FileStatus* out)
{
    if (name == nullptr || *name == '\0')
        return false;
    if (realpath(name, out->fullPath) == nullptr)
        return false;
    struct stat st;
    if (stat(out->fullPath, &st) != 0)
        return false;
    out->size = static_cast<std::uint64_t>(st.st_size);
    out->attrib = AttributesOf(st, LastComponent(out->fullPath));
    out->mtime = st.st_mtime;
    return true;
}

bool ResolveName(const char* name, char* out, std::size_t outSize)
{
    if (name == nullptr || *name == '\0' || out == nullptr || outSize == 0)
        return false;
    char resolved[kPathMax];
    if (realpath(name, resolved) != nullptr)
        return CopyText(resolved, out, outSize);
    if (errno != ENOENT)
        return false;
    return ResolveMissing(name, out, outSize);
}

bool RenameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // The file system lacks the flag: a hard link cannot replace a target
    // either. Directories cannot be linked, so they fail here.
    int saved = errno;
    struct stat st;
    if (lstat(from, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = saved;
        return false;
    }
    if (link(from, to) != 0)
        return false;
    if (unlink(from) != 0) {
        saved = errno;
        unlink(to);
        errno = saved;
        return false;
    }
    return true;
}

bool RemoveFile(const char* name)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return false;
    }
    return unlink(name) == 0;
}

int MakeDirectory(const char* name)
{
    return mkdir(name, 0777) == 0 ? 0 : -1;
}

int RemoveDirectory(const char* name)
{
    return rmdir(name) == 0 ? 0 : -1;
}
