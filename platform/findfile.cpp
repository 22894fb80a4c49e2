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
    if (dir_ != nullptr)
        closedir(dir_);
    dir_ = nullptr;
}

// Fills the entry from the name inside dirFd; false when stat fails or the
// mask leaves it out.
bool FindFile::Take(int dirFd, const char* name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, 0) != 0)
        return false;
    std::size_t length = std::strlen(name);
    if (length >= sizeof entry_.name)
        return false;
    unsigned attrib = AttributesOf(st, name);
    if (!MaskAccepts(attrib, mask_))
        return false;

    struct tm local;
    if (localtime_r(&st.st_mtime, &local) == nullptr)
        std::memset(&local, 0, sizeof local);
    entry_.attrib = attrib;
    entry_.year = local.tm_year + 1900;
    entry_.month = local.tm_mon + 1;
    entry_.day = local.tm_mday;
    entry_.hour = local.tm_hour;
    entry_.minute = local.tm_min;
    entry_.size = static_cast<std::uint64_t>(st.st_size);
    std::memcpy(entry_.name, name, length + 1);
    return true;
}

bool FindFile::First(const char* pattern, unsigned attribMask)
{
    Close();
    if (pattern == nullptr || std::strlen(pattern) >= sizeof pattern_)
        return false;
    std::strcpy(pattern_, pattern);
    mask_ = attribMask;

    char* slash = std::strrchr(pattern_, '/');
    const char* dir = ".";
    if (slash != nullptr) {
        *slash = '\0';
        dir = slash == pattern_ ? "/" : pattern_;
        leaf_ = slash + 1;
    } else {
        leaf_ = pattern_;
    }
    if (*leaf_ == '\0')
        return false;

    if (!HasWildcards(leaf_)) {
        // A plain name is looked up directly: it names that one entry.
        int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool found = Take(fd, leaf_);
        int saved = errno;
        ::close(fd);
        errno = saved;
        return found;
    }

    dir_ = opendir(dir);
    if (dir_ == nullptr)
        return false;
    return Next();
}

bool FindFile::Next()
{
    if (dir_ == nullptr)
        return false;
    int fd = dirfd(dir_);
    while (struct dirent* d = readdir(dir_)) {
        if (WildcardMatch(leaf_, d->d_name) && Take(fd, d->d_name))
            return true;
    }
    return false;
}
