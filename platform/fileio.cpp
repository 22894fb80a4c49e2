#include "platform/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files held by DataFiles of this process, by device and inode, shared by
// every loop's thread under shareLock (held for the table alone, never
// across a system call).
struct ShareEntry {
    dev_t dev;
    ino_t ino;
    int readers;
    bool writer;
};

std::mutex shareLock;
std::vector<ShareEntry> shareTable;

ShareEntry* FindShare(dev_t dev, ino_t ino)
{
    for (ShareEntry& entry : shareTable)
        if (entry.dev == dev && entry.ino == ino)
            return &entry;
    return nullptr;
}

// Registers one more holder; false when the sharing rules refuse it.
bool AcquireShare(dev_t dev, ino_t ino, bool exclusive)
{
    std::lock_guard<std::mutex> hold(shareLock);
    ShareEntry* entry = FindShare(dev, ino);
    if (entry == nullptr) {
        shareTable.push_back({dev, ino, exclusive ? 0 : 1, exclusive});
        return true;
    }
    if (entry->writer || exclusive)
        return false;
    ++entry->readers;
    return true;
}

void ReleaseShare(dev_t dev, ino_t ino, bool exclusive)
{
    std::lock_guard<std::mutex> hold(shareLock);
    ShareEntry* entry = FindShare(dev, ino);
    if (entry == nullptr)
        return;
    if (exclusive)
        entry->writer = false;
    else if (entry->readers > 0)
        --entry->readers;
    if (!entry->writer && entry->readers == 0) {
        *entry = shareTable.back();
        shareTable.pop_back();
    }
}

FileResult Failure(int error)
{
    return {CauseOfErrno(error), error};
}

// Takes a non-blocking whole-file open-file-description lock, shared for a
// reader and exclusive for a writer, so that other processes on the same
// tree (a second server, or any program using fcntl locks) keep to the same
// rules as the share table. The lock belongs to the open file and goes with
// its close. False only when another holder refuses it (EAGAIN, EACCES);
// on any other failure - a file system that cannot lock reports ENOLCK,
// EINVAL or EOPNOTSUPP - the file is used without the lock.
bool LockOpenFile(int opened, bool exclusive)
{
    struct flock lock = {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(opened, F_OFD_SETLK, &lock) == 0)
        return true;
    return errno != EAGAIN && errno != EACCES;
}

// An existing name is opened as it stands (a symbolic link followed); a new
// one is created, never through a symbolic link (a dangling one is refused).
// A name that comes or goes between the two tries is tried again.
constexpr int kWriteFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int OpenForWriting(const PathAt& at)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        int opened = OpenAt(at, kWriteFlags);
        if (opened >= 0 || errno != ENOENT)
            return opened;
        opened = OpenAt(at, kWriteFlags | O_CREAT | O_EXCL, 0666);
        if (opened >= 0 || errno != EEXIST)
            return opened;
    }
    return -1;
}

}  // namespace

FileCause CauseOfErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileCause::diskFull;
    case EIO:
        return FileCause::hardware;
    case EACCES:
    case EBUSY:
    case ETXTBSY:
        return FileCause::sharing;
    default:
        return FileCause::generic;
    }
}

DataFile::~DataFile()
{
    Close();
}

// Takes over a freshly opened descriptor: only regular files, registered in
// the share table and locked against other processes (before any
// truncation). The descriptor was opened non-blocking so that a FIFO or
// device cannot stall the process; that flag is dropped again here.
FileResult DataFile::Adopt(int opened, bool exclusiveUse)
{
    struct stat st;
    if (fstat(opened, &st) != 0) {
        int saved = errno;
        ::close(opened);
        return Failure(saved);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(opened);
        int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        errno = error;
        return Failure(error);
    }
    if (!AcquireShare(st.st_dev, st.st_ino, exclusiveUse)) {
        ::close(opened);
        errno = EBUSY;
        return {FileCause::sharing, EBUSY};
    }
    if (!LockOpenFile(opened, exclusiveUse)) {
        ReleaseShare(st.st_dev, st.st_ino, exclusiveUse);
        ::close(opened);
        errno = EBUSY;
        return {FileCause::sharing, EBUSY};
    }
    int flags = fcntl(opened, F_GETFL);
    if (flags >= 0)
        fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    fd = opened;
    dev = st.st_dev;
    ino = st.st_ino;
    exclusive = exclusiveUse;
    return {};
}

FileResult DataFile::OpenRead(const PathAt& at)
{
    Close();
    int opened = OpenAt(at, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0)
        return Failure(errno);
    return Adopt(opened, false);
}

FileResult DataFile::OpenRead(const char* path)
{
    PathAt at;
    if (!PlainPath(path, &at))
        return Failure(ENAMETOOLONG);
    return OpenRead(at);
}

FileResult DataFile::KeepHead(std::uint64_t offset)
{
    int error = 0;
    std::int64_t size = Size();
    if (size < 0)
        error = errno;
    else if (offset > static_cast<std::uint64_t>(size))
        error = EOVERFLOW;
    else if (ftruncate(fd, static_cast<off_t>(offset)) != 0 || !Seek(offset))
        error = errno;
    if (error == 0)
        return {};
    Close();
    errno = error;
    return Failure(error);
}

FileResult DataFile::CreateExclusive(const PathAt& at)
{
    return OpenResume(at, 0);
}

FileResult DataFile::CreateExclusive(const char* path)
{
    PathAt at;
    if (!PlainPath(path, &at))
        return Failure(ENAMETOOLONG);
    return CreateExclusive(at);
}

FileResult DataFile::OpenResume(const PathAt& at, std::uint64_t offset)
{
    Close();
    // Only a start from byte 0 may create the file: there is nothing to keep.
    int opened = offset == 0 ? OpenForWriting(at) : OpenAt(at, kWriteFlags);
    if (opened < 0)
        return Failure(errno);
    FileResult result = Adopt(opened, true);
    if (!result.Ok())
        return result;
    return KeepHead(offset);
}

FileResult DataFile::OpenAppend(const PathAt& at)
{
    Close();
    int opened = OpenForWriting(at);
    if (opened < 0)
        return Failure(errno);
    FileResult result = Adopt(opened, true);
    if (!result.Ok())
        return result;
    if (lseek(fd, 0, SEEK_END) < 0) {
        int saved = errno;
        Close();
        errno = saved;
        return Failure(saved);
    }
    return {};
}

FileResult DataFile::CreateNew(const PathAt& at)
{
    Close();
    int opened = OpenAt(at, kWriteFlags | O_CREAT | O_EXCL, 0666);
    if (opened < 0)
        return Failure(errno);
    return Adopt(opened, true);
}

FileResult DataFile::CreateScratch(char* nameOut, std::size_t nameSize, bool removeWhenClosed)
{
    Close();
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    char name[kPathMax];
    int length = std::snprintf(name, sizeof name, "%s/lodan-XXXXXX", dir);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name)
        return Failure(ENAMETOOLONG);
    if (nameOut != nullptr && static_cast<std::size_t>(length) >= nameSize)
        return Failure(ENAMETOOLONG);

    int opened = mkostemp(name, O_CLOEXEC);
    if (opened < 0)
        return Failure(errno);
    FileResult result = Adopt(opened, true);
    if (!result.Ok()) {
        unlink(name);
        return result;
    }
    std::memcpy(scratchName, name, length + 1);
    if (nameOut != nullptr)
        std::memcpy(nameOut, name, length + 1);
    removeOnClose = removeWhenClosed;
    return {};
}

long DataFile::Read(void* buf, std::size_t n)
{
    for (;;) {
        ssize_t got = read(fd, buf, n);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
    }
}

FileResult DataFile::Write(const void* buf, std::size_t n)
{
    const char* next = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = write(fd, next, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return Failure(errno);
        }
        if (put == 0) {
            errno = ENOSPC;
            return {FileCause::diskFull, ENOSPC};
        }
        next += put;
        n -= static_cast<std::size_t>(put);
    }
    return {};
}

bool DataFile::Rewind()
{
    return fd >= 0 && lseek(fd, 0, SEEK_SET) == 0;
}

bool DataFile::Seek(std::uint64_t offset)
{
    if (fd < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = fd < 0 ? EBADF : EOVERFLOW;
        return false;
    }
    off_t target = static_cast<off_t>(offset);
    return lseek(fd, target, SEEK_SET) == target;
}

std::int64_t DataFile::Size() const
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

FileResult DataFile::Close()
{
    if (fd < 0)
        return {};
    ReleaseShare(dev, ino, exclusive);
    FileResult result;
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(fd) != 0 && errno != EINTR)
        result = Failure(errno);
    fd = -1;
    if (removeOnClose && scratchName[0] != '\0')
        unlink(scratchName);
    removeOnClose = false;
    scratchName[0] = '\0';
    return result;
}
