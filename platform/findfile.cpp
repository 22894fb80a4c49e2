#include "platform/findfile.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "platform/wildcard.h"

namespace {

bool MaskAccepts(unsigned attrib, unsigned mask)
{
    if ((attrib & kAttribDirectory) != 0 && (mask & kAttribDirectory) == 0)
        return false;
    if ((attrib & kAttribHidden) != 0 && (mask & kAttribHidden) == 0)
        return false;
    return true;
}

}  // namespace

FindFile::~FindFile()
{
    Close();
}

void FindFile::Close()
{
    if (dir != nullptr)
        closedir(dir);
    dir = nullptr;
}

// Fills the entry from the name inside dirFd; false when stat fails or the
// mask leaves it out.
bool FindFile::Take(int dirFd, const char* name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, 0) != 0)
        return false;
    std::size_t length = std::strlen(name);
    if (length >= sizeof entry.name)
        return false;
    unsigned attrib = AttributesOf(st, name);
    if (!MaskAccepts(attrib, mask))
        return false;

    struct tm local;
    if (localtime_r(&st.st_mtime, &local) == nullptr)
        std::memset(&local, 0, sizeof local);
    entry.attrib = attrib;
    entry.year = local.tm_year + 1900;
    entry.month = local.tm_mon + 1;
    entry.day = local.tm_mday;
    entry.hour = local.tm_hour;
    entry.minute = local.tm_min;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    std::memcpy(entry.name, name, length + 1);
    return true;
}

bool FindFile::First(const char* given, unsigned attribMask)
{
    Close();
    if (given == nullptr || std::strlen(given) >= sizeof pattern)
        return false;
    std::strcpy(pattern, given);
    mask = attribMask;

    char* slash = std::strrchr(pattern, '/');
    const char* dirName = ".";
    if (slash != nullptr) {
        *slash = '\0';
        dirName = slash == pattern ? "/" : pattern;
        leaf = slash + 1;
    } else {
        leaf = pattern;
    }
    if (*leaf == '\0')
        return false;

    if (!HasWildcards(leaf)) {
        // A plain name is looked up directly: it names that one entry.
        int fd = open(dirName, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool found = Take(fd, leaf);
        int saved = errno;
        ::close(fd);
        errno = saved;
        return found;
    }

    dir = opendir(dirName);
    if (dir == nullptr)
        return false;
    return Next();
}

bool FindFile::Next()
{
    if (dir == nullptr)
        return false;
    int fd = dirfd(dir);
    while (struct dirent* d = readdir(dir)) {
        if (WildcardMatch(leaf, d->d_name) && Take(fd, d->d_name))
            return true;
    }
    return false;
}
