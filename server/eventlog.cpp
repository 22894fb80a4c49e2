#include "server/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <unistd.h>

void FormatLogPrefix(char out[10], char category, int16_t sessionNumber) {
    snprintf(out, 10, "[%c %04x] ", category, unsigned(uint16_t(sessionNumber)));
}

void FormatLogDate(char date[10], char time[10], long long epochSeconds) {
    time_t t = time_t(epochSeconds);
    struct tm tm;
    if (!localtime_r(&t, &tm)) memset(&tm, 0, sizeof tm);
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

// The named file takes the place of the one open now: the new descriptor is
// duplicated onto the old number, which writers keep using.
bool LogFile::Replace(const char* fileName) {
    int next = open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (next < 0) return false;
    int now = fd.load();
    if (now < 0) {
        fd.store(next);
    } else {
        int kept = dup3(next, now, O_CLOEXEC);
        int error = errno;
        close(next);
        if (kept < 0) {
            errno = error;
            return false;
        }
    }
    failureReported = false;
    opened.store(true, std::memory_order_release);
    return true;
}

bool LogFile::Open(const char* fileName) {
    if (!fileName || !*fileName || !Replace(fileName)) return false;
    std::lock_guard<std::mutex> hold(nameLock);
    name = fileName;
    return true;
}

bool LogFile::Reopen() { return IsOpen() && Replace(name.c_str()); }

void LogFile::Close() {
    opened.store(false, std::memory_order_release);
    // A line already on its way goes nowhere rather than to the old file.
    int now = fd.load();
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
