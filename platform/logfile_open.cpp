#include "platform/logfile_open.h"

#include "platform/identity.h"

#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the directory part of name (".", "/" or the text before the last
// slash) to out and returns its last component; null when the directory's
// name does not fit.
const char* Split(const char* name, char* out, size_t size) {
    const char* slash = strrchr(name, '/');
    const char* dir = !slash ? "." : slash == name ? "/" : name;
    size_t length = !slash || slash == name ? 1 : size_t(slash - name);
    if (length >= size) return nullptr;
    memcpy(out, dir, length);
    out[length] = '\0';
    return slash ? slash + 1 : name;
}

LogOpen Failure(LogOpenRefusal refusal, int error) {
    LogOpen result;
    result.refusal = refusal;
    result.error = error;
    return result;
}

// The directory's owner and mode, checked: only root and the account this
// thread opens files as (the profile's, under a ProfileIdentity) may put a
// name into it.
LogOpen CheckDirectory(int dirFd) {
    struct stat st;
    if (fstat(dirFd, &st) != 0) return Failure(LogOpenRefusal::failed, errno);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return Failure(LogOpenRefusal::directoryWritable, 0);
    if (st.st_uid != 0 && st.st_uid != FileSystemUid()) {
        LogOpen result = Failure(LogOpenRefusal::directoryOwner, 0);
        result.owner = st.st_uid;
        return result;
    }
    return Failure(LogOpenRefusal::none, 0);
}

// The file beneath the checked directory: a link at the name is refused.
LogOpen OpenBeneath(int dirFd, const char* base) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                      O_NONBLOCK;
    int fd = openat(dirFd, base, flags, 0640);
    if (fd < 0) {
        int error = errno;
        struct stat st;
        bool link = error == ELOOP && fstatat(dirFd, base, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode);
        return Failure(link ? LogOpenRefusal::symbolicLink : LogOpenRefusal::failed, error);
    }
    // O_NONBLOCK only kept a FIFO from blocking the open; writes block.
    fcntl(fd, F_SETFL, O_APPEND);
    LogOpen result = Failure(LogOpenRefusal::none, 0);
    result.fd = fd;
    return result;
}

} // namespace

LogOpen OpenLogForAppend(const char* name) {
    if (!name || !*name) return Failure(LogOpenRefusal::failed, ENOENT);
    char dir[PATH_MAX];
    const char* base = Split(name, dir, sizeof dir);
    if (!base) return Failure(LogOpenRefusal::failed, ENAMETOOLONG);
    if (!*base) return Failure(LogOpenRefusal::failed, EISDIR);
    int dirFd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return Failure(LogOpenRefusal::failed, errno);
    LogOpen result = CheckDirectory(dirFd);
    if (result.refusal == LogOpenRefusal::none) result = OpenBeneath(dirFd, base);
    close(dirFd);
    return result;
}

void LogDirectoryOf(const char* name, char* out, size_t size) {
    if (!size) return;
    if (!Split(name ? name : "", out, size)) out[0] = '\0';
}
