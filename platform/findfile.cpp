#include "platform/findfile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "platform/wildcard.h"

namespace {

// A directory that cannot be opened: for lack of descriptors or memory the
// search is unavailable, for anything else (missing, not a directory, no
// access) there is nothing to find.
FindStep OpenFailure()
{
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? FindStep::unavailable
                                                                 : FindStep::end;
}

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

bool SplitSearchPattern(const char* given, SearchPattern* out)
{
    if (given == nullptr || std::strlen(given) >= sizeof out->dir)
        return false;
    const char* slash = std::strrchr(given, '/');
    if (slash == nullptr) {
        std::strcpy(out->dir, ".");
        std::strcpy(out->leaf, given);
    } else if (slash == given) {
        std::strcpy(out->dir, "/");
        std::strcpy(out->leaf, slash + 1);
    } else {
        std::memcpy(out->dir, given, static_cast<std::size_t>(slash - given));
        out->dir[slash - given] = '\0';
        std::strcpy(out->leaf, slash + 1);
    }
    return true;
}

bool FindFile::First(const char* given, unsigned attribMask)
{
    Close();
    SearchPattern split;
    PathAt at;
    if (!SplitSearchPattern(given, &split) || !PlainPath(split.dir, &at))
        return false;
    int unlimited = INT_MAX;
    return First(at, split.leaf, attribMask, &unlimited) == FindStep::found;
}

bool FindFile::Next()
{
    int unlimited = INT_MAX;
    return Next(&unlimited) == FindStep::found;
}

FindStep FindFile::First(const PathAt& directory, const char* leafPattern, unsigned attribMask,
                         int* entriesLeft)
{
    Close();
    if (std::strlen(leafPattern) >= sizeof pattern)
        return FindStep::end;
    std::strcpy(pattern, leafPattern);
    mask = attribMask;
    if (*leaf == '\0')
        return FindStep::end;

    if (!HasWildcards(leaf)) {
        // A plain name is looked up directly: it names that one entry.
        int fd = OpenAt(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return OpenFailure();
        bool found = Take(fd, leaf);
        int saved = errno;
        ::close(fd);
        errno = saved;
        return found ? FindStep::found : FindStep::end;
    }

    int fd = OpenAt(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return OpenFailure();
    dir = fdopendir(fd);
    if (dir == nullptr) {
        FindStep failure = OpenFailure();
        ::close(fd);
        return failure;
    }
    return Next(entriesLeft);
}

FindStep FindFile::Next(int* entriesLeft)
{
    if (dir == nullptr)
        return FindStep::end;
    int fd = dirfd(dir);
    while (*entriesLeft > 0) {
        struct dirent* d = readdir(dir);
        if (d == nullptr)
            return FindStep::end;
        --*entriesLeft;
        if (WildcardMatch(leaf, d->d_name) && Take(fd, d->d_name))
            return FindStep::found;
    }
    return FindStep::later;
}
