#include "server/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "platform/logfile_open.h"

void FormatLogPrefix(char out[10], char category, int16_t sessionNumber) {
    // The cast to 16 bits holds the number to four digits: -1 gives ffff, where a plain int would
    // give eight and be cut.
    snprintf(out, 10, "[%c %04x] ", category, unsigned(uint16_t(sessionNumber)));
}

void FormatLogDate(char date[10], char time[10], long long epochSeconds) {
    time_t t = time_t(epochSeconds);
    struct tm tm;
    if (!localtime_r(&t, &tm)) memset(&tm, 0, sizeof tm);
    // Two digits at most, so each string is 9 characters and its NUL: tm_year 124 becomes 24. A
    // zeroed tm gives 01/00/00.
    auto two = [](int v) { return unsigned(v < 0 ? 0 : v) % 100u; };
    snprintf(date, 10, "%02u/%02u/%02u ", two(tm.tm_mon + 1), two(tm.tm_mday), two(tm.tm_year));
    snprintf(time, 10, "%02u:%02u:%02u ", two(tm.tm_hour), two(tm.tm_min), two(tm.tm_sec));
}

size_t EscapeControls(const char*& text, char* out, size_t room) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t used = 0;
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        bool control = c < 0x20 || c == 0x7F;
        if (used + (control ? 4 : 1) > room) break;
        if (!control) {
            out[used++] = char(c);
            continue;
        }
        out[used++] = '\\';
        out[used++] = 'x';
        out[used++] = kHex[c >> 4];
        out[used++] = kHex[c & 15];
    }
    return used;
}

namespace {

// The length of the text once EscapeControls has written it.
size_t EscapedLength(const char* text) {
    size_t length = 0;
    for (; *text; ++text) {
        unsigned char c = static_cast<unsigned char>(*text);
        length += c < 0x20 || c == 0x7F ? 4 : 1;
    }
    return length;
}

} // namespace

LogFile::~LogFile() {
    if (fd >= 0) close(fd);
}

namespace {

// text with its control characters escaped, cut to fit out.
const char* Printable(const char* text, char* out, size_t size) {
    out[EscapeControls(text, out, size - 1)] = '\0';
    return out;
}

// One line on standard error for a log file that was not opened because
// another account could have chosen the file behind the name.
void ReportRefusal(const LogOpen& result, const char* fileName, bool reopening) {
    const char* tail = reopening ? "not reopened, still writing the old one" : "not opened";
    char file[1024], dir[1024], dirName[4096];
    Printable(fileName, file, sizeof file);
    LogDirectoryOf(fileName, dirName, sizeof dirName);
    Printable(dirName, dir, sizeof dir);
    switch (result.refusal) {
    case LogOpenRefusal::symbolicLink:
        fprintf(stderr, "lodan: the log file %s is a symbolic link; %s\n", file, tail);
        break;
    case LogOpenRefusal::directoryWritable:
        fprintf(stderr,
                "lodan: the directory %s of the log file %s can be written by its group or "
                "others; %s\n",
                dir, file, tail);
        break;
    case LogOpenRefusal::directoryOwner:
        fprintf(stderr,
                "lodan: the directory %s of the log file %s belongs to uid %u, neither root "
                "nor the server's account; %s\n",
                dir, file, unsigned(result.owner), tail);
        break;
    default:
        return;
    }
    fflush(stderr);
}

} // namespace

// The named file takes the place of the one open now: the new descriptor is
// duplicated onto the old number, which writers keep using.  The file is
// opened by OpenLogForAppend: a link at the name, or a directory others may
// write, is refused with a line on standard error.
bool LogFile::Replace(const char* fileName, bool reopening) {
    LogOpen result = OpenLogForAppend(fileName);
    if (result.refusal != LogOpenRefusal::none) {
        ReportRefusal(result, fileName, reopening);
        errno = result.error;
        refused = result.refusal != LogOpenRefusal::failed;
        return false;
    }
    int next = result.fd;
    int now = fd.load();
    if (now < 0) {
        fd.store(next);
    } else {
        int kept = dup3(next, now, O_CLOEXEC);
        int error = errno;
        close(next);
        if (kept < 0) {
            errno = error;
            refused = false;
            return false;
        }
    }
    failureReported = false;
    opened.store(true, std::memory_order_release);
    return true;
}

bool LogFile::Open(const char* fileName) {
    if (!fileName || !*fileName || !Replace(fileName, false)) return false;
    std::lock_guard<std::mutex> hold(nameLock);
    name = fileName;
    return true;
}

bool LogFile::Reopen() {
    if (!IsOpen()) return false;
    if (Replace(name.c_str(), true)) return true;
    if (!refused) {
        char file[1024];
        fprintf(stderr, "lodan: cannot reopen the log file %s: %s; still writing the old one\n",
                Printable(name.c_str(), file, sizeof file), strerror(errno));
        fflush(stderr);
    }
    return false;
}

void LogFile::Close() {
    opened.store(false, std::memory_order_release);
    // A line already on its way goes nowhere rather than to the old file.
    int now = fd.load();
    // The number stays occupied, and a later Open finds it and swaps its file in there.
    int null = now >= 0 ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (null >= 0) {
        dup3(null, now, O_CLOEXEC);
        close(null);
    }
}

bool LogFile::Write(const char* data, size_t length) {
    int to = fd.load(std::memory_order_relaxed);
    while (length > 0) {
        ssize_t n = write(to, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Of several threads failing at once, only the one that turns the flag reports;
            // Replace clears it.
            if (!failureReported.exchange(true)) {
                const char* reason = n < 0 ? strerror(errno) : "short write";
                std::lock_guard<std::mutex> hold(nameLock);
                fprintf(stderr, "lodan: cannot write the log file %s: %s\n", name.c_str(), reason);
            }
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

void LogFile::WriteLine(char category, int16_t sessionNumber, const char* text) {
    if (!IsOpen()) return;
    char buffer[kLineSize], prefix[10], date[10], clock[10];
    FormatLogPrefix(prefix, category, sessionNumber);
    FormatLogDate(date, clock, (long long)::time(nullptr));
    std::string longLine;   // only for a text too long for the buffer
    char* line = buffer;
    size_t room = sizeof buffer;
    size_t needed = 27 + EscapedLength(text) + 2;
    if (needed > room) {
        room = needed;
        longLine.resize(room);
        line = &longLine[0];
    }
    memcpy(line, prefix, 9);
    memcpy(line + 9, date, 9);
    memcpy(line + 18, clock, 9);
    size_t used = 27 + EscapeControls(text, line + 27, room - 2 - 27);
    memcpy(line + used, "\r\n", 2);
    Write(line, used + 2);
}
