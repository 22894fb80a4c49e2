/*
 * Searches one directory for names that fit a wildcard pattern and an attribute mask, in steps
 * bounded by a count of entries. First either looks up a plain name directly or leaves an open
 * stream in dir, from which Next goes on reading. Both hand names to Take, which gets the status,
 * applies the mask and fills entry. The overloads without a count run the bounded ones with
 * INT_MAX, and DescribePath fills an entry for a single path without a search.
 */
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
    // Reads errno, so it has to run before a close or other call that could change it.
    return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? FindStep::unavailable
                                                                 : FindStep::end;
}

// The entry of a name with the given status; false when the name is too long.
bool FillEntry(const struct stat& st, const char* name, FindEntry* entry)
{
    std::size_t length = std::strlen(name);
    // A name of 255 characters still fits with its terminator; a longer one is refused before the
    // entry is touched.
    if (length >= sizeof entry->name)
        return false;
    struct tm local;
    // A time that cannot be converted leaves zeros, shown as year 1900, month 1, day 0.
    if (localtime_r(&st.st_mtime, &local) == nullptr)
        std::memset(&local, 0, sizeof local);
    entry->attrib = AttributesOf(st, name);
    entry->year = local.tm_year + 1900;
    entry->month = local.tm_mon + 1;
    entry->day = local.tm_mday;
    entry->hour = local.tm_hour;
    entry->minute = local.tm_min;
    entry->size = static_cast<std::uint64_t>(st.st_size);
    std::memcpy(entry->name, name, length + 1);
    entry->mode = static_cast<unsigned>(st.st_mode);
    entry->links = static_cast<std::uint32_t>(st.st_nlink);
    entry->uid = static_cast<std::uint32_t>(st.st_uid);
    entry->gid = static_cast<std::uint32_t>(st.st_gid);
    entry->mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

bool MaskAccepts(unsigned attrib, unsigned mask)
{
    // Each bit is tested by itself, so a hidden directory needs both bits in the mask.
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

// The status of the name inside dirFd, symbolic links followed; a search
// that keeps links inside shows one that leads out as the link itself.
// False when the name cannot be reached (a dangling link too).
bool FindFile::Status(int dirFd, const char* name, struct stat* st) const
{
    if (!confineLinks)
        return fstatat(dirFd, name, st, 0) == 0;
    // Leaves the link's own status in st, which the EXDEV return below relies on.
    if (fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISLNK(st->st_mode))
        return true;
    PathAt at;
    at.dir = dirFd;
    at.confined = true;
    at.root = linkRoot;
    if (std::strlen(name) >= sizeof at.path)
        return false;
    std::strcpy(at.path, name);
    int fd = OpenAt(at, O_PATH | O_CLOEXEC);
    // EXDEV means the target lies outside linkRoot: the name counts as reached, with st still
    // describing the link. Other errors, such as a dangling link's ENOENT, drop the name.
    if (fd < 0)
        return errno == EXDEV;
    struct stat target;
    bool ok = fstat(fd, &target) == 0;
    ::close(fd);
    if (ok)
        *st = target;
    return ok;
}

// Fills the entry from the name inside dirFd; false when stat fails or the
// mask leaves it out.
bool FindFile::Take(int dirFd, const char* name)
{
    struct stat st;
    if (!Status(dirFd, name, &st))
        return false;
    if (!MaskAccepts(AttributesOf(st, name), mask))
        return false;
    return FillEntry(st, name, &entry);
}

bool SplitSearchPattern(const char* given, SearchPattern* out)
{
    // dir and leaf have the same size, so this one check covers every copy below.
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
    openError = 0;
    // Fixed here for the whole search: a later KeepLinksInside takes effect only with the next
    // First.
    confineLinks = keepLinksInside && directory.confined;
    linkRoot = directory.root;
    if (*leaf == '\0')
        return FindStep::end;

    if (!HasWildcards(leaf)) {
        // A plain name is looked up directly: it names that one entry.
        int fd = OpenAt(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            openError = errno;
            return OpenFailure();
        }
        bool found = Take(fd, leaf);
        // The close may overwrite errno, so the value left by Take is put back for the caller.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return found ? FindStep::found : FindStep::end;
    }

    int fd = OpenAt(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        openError = errno;
        return OpenFailure();
    }
    // On success the stream owns fd and closedir closes it; on failure fd must be closed here.
    dir = fdopendir(fd);
    if (dir == nullptr) {
        openError = errno;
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
    // With 2 left and no match, two entries are read and the step returns later; the next call
    // resumes at the third, as the stream keeps its place.
    while (*entriesLeft > 0) {
        struct dirent* d = readdir(dir);
        if (d == nullptr)
            return FindStep::end;
        --*entriesLeft;
        // The pattern is tested first, which spares a status call for names that do not match.
        if (WildcardMatch(leaf, d->d_name) && Take(fd, d->d_name))
            return FindStep::found;
    }
    return FindStep::later;
}

bool DescribePath(const PathAt& at, FindEntry* entry, char* fullPath, std::size_t fullSize)
{
    int fd = OpenAt(at, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Status and path come from one descriptor, so both describe the same object even if the name
    // is changed meanwhile.
    bool ok = fstat(fd, &st) == 0 && DescriptorPath(fd, fullPath, fullSize);
    ::close(fd);
    if (!ok)
        return false;
    const char* slash = std::strrchr(fullPath, '/');
    // "/srv/a" gives "a"; for "/" nothing follows the slash, so the whole path serves as the name.
    const char* name = slash != nullptr && slash[1] != '\0' ? slash + 1 : fullPath;
    return FillEntry(st, name, entry);
}
