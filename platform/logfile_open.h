// Opening the event log for appending, so that nobody but root and the
// server's own account can choose the file the server writes to.
#pragma once

#include <sys/types.h>

// Why OpenLogForAppend did not open the file.
enum class LogOpenRefusal {
    none,          // opened (fd valid)
    failed,        // the system refused (error holds errno): a missing directory, a permission
    symbolicLink,  // the log's name is a symbolic link (followed by no open)
    directoryWritable,  // its directory can be written by its group or by others
    directoryOwner,     // its directory belongs to an account other than root and this one
};

struct LogOpen {
    int fd = -1;
    LogOpenRefusal refusal = LogOpenRefusal::failed;
    int error = 0;        // errno for failed
    uid_t owner = 0;      // the directory's owner (directoryOwner)
};

// Opens name for appending: created with mode 0640 (less the umask) when
// missing, never truncated, close-on-exec, never a controlling terminal.
// The directory (the text before the last slash, "." for a bare name) is
// opened first and must be writable by its owner alone and owned by root
// or by the process's effective user; the file is then opened beneath that
// directory with O_NOFOLLOW, so that a symbolic link at the name is refused
// without anything created or written through it.  A FIFO without a reader
// fails (ENXIO) instead of blocking.
LogOpen OpenLogForAppend(const char* name);

// The directory part of name as OpenLogForAppend uses it, written to out
// (NUL-terminated; empty when it does not fit).
void LogDirectoryOf(const char* name, char* out, size_t size);
