#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "platform/pathutil.h"

// Why a file operation failed. ok means it did not.
enum class FileCause { ok, generic, hardware, sharing, diskFull, other };

struct FileResult {
    FileCause cause = FileCause::ok;
    int error = 0;  // errno of the failure (EBUSY for a refusal by the share table or a lock)
    bool Ok() const { return cause == FileCause::ok; }
};

// Cause of an errno value: ENOSPC, EDQUOT, EFBIG -> diskFull; EIO -> hardware;
// EACCES, EBUSY, ETXTBSY -> sharing; anything else (0 included) -> generic.
FileCause CauseOfErrno(int error);

// An open data file, registered in the process's share table by device and
// inode: a writer holds its file exclusively, readers share theirs. The same
// rules hold between processes through a whole-file open-file-description
// lock (fcntl F_OFD_SETLK: a write lock for a writer, a read lock for a
// reader) taken right after the open; another process's conflicting fcntl
// lock is a sharing failure (EBUSY) as the share table's is. Only
// regular files are opened. Descriptors are close-on-exec. Opening a
// DataFile that is already open closes it first.
class DataFile {
public:
    DataFile() = default;
    ~DataFile();  // closes (and removes a scratch file marked for removal)
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // Opens an existing regular file for reading; a sharing failure while a
    // writer in this process holds it.
    FileResult OpenRead(const PathAt& at);
    FileResult OpenRead(const char* path);
    // Creates or opens a regular file for writing, held exclusively; a sharing
    // failure when any other DataFile holds it. Truncates to 0 only after the
    // share check passed, so a refusal leaves the content alone. A new file
    // is never created through a symbolic link.
    FileResult CreateExclusive(const PathAt& at);
    FileResult CreateExclusive(const char* path);
    // Opens a regular file for writing, held exclusively as CreateExclusive
    // does, keeping its bytes [0, offset): after the share check it is
    // truncated to offset and positioned there. A file shorter than offset
    // fails with EOVERFLOW and a missing one with ENOENT, both left alone;
    // offset 0 is CreateExclusive.
    FileResult OpenResume(const PathAt& at, std::uint64_t offset);
    // Opens a regular file for writing, held exclusively, its content kept
    // and the position at its end; a missing one is created as
    // CreateExclusive creates it.
    FileResult OpenAppend(const PathAt& at);
    // Creates a regular file that does not exist yet, held exclusively: an
    // existing name (a symbolic link too, even a dangling one) fails with EEXIST.
    FileResult CreateNew(const PathAt& at);
    // Makes a new unique scratch file in $TMPDIR (default /tmp), open for
    // reading and writing and held exclusively; its name goes to nameOut (may
    // be null) and stays available through Name(). Removed on Close when asked.
    FileResult CreateScratch(char* nameOut, std::size_t nameSize, bool removeWhenClosed = true);

    // Reads up to n bytes at the current position: the count, 0 at the end,
    // -1 on failure with errno kept.
    long Read(void* buf, std::size_t n);
    // Writes all n bytes at the current position (retrying interrupted and
    // partial writes); a write that cannot complete is diskFull.
    FileResult Write(const void* buf, std::size_t n);
    // Sets the position to the start; false on failure.
    bool Rewind();
    // Sets the position to offset (past the end too); false on failure.
    bool Seek(std::uint64_t offset);
    // Current size in bytes, -1 on failure.
    std::int64_t Size() const;
    // Closes, releases the share-table entry and removes a marked scratch
    // file; reports a failure of the close itself. Safe on a closed file.
    FileResult Close();

    bool IsOpen() const { return fd >= 0; }
    // The open descriptor (-1 when closed), for a copy the kernel makes
    // straight from the file to a socket.
    int Descriptor() const { return fd; }
    // The scratch file's name, "" for other files.
    const char* Name() const { return scratchName; }

private:
    FileResult Adopt(int opened, bool exclusiveUse);
    // Truncates the open file to offset and positions it there; closes it
    // on failure (EOVERFLOW when it is shorter than offset).
    FileResult KeepHead(std::uint64_t offset);

    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool exclusive = false;
    bool removeOnClose = false;
    char scratchName[kPathMax] = {};
};
