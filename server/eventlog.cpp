#include "server/eventlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

LogFile::~LogFile() {
    if (fd >= 0) close(fd);
}

bool LogFile::Open(const char* fileName) {
    if (!fileName || !*fileName) return false;
    fd = open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    name = fileName;
    return true;
}

bool LogFile::Reopen() {
    int next = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (next < 0) return false;
    if (fd >= 0) close(fd);
    fd = next;
    failureReported = false;
    return true;
}

bool LogFile::Write(const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!failureReported) {
                fprintf(stderr, "lodan: cannot write the log file %s: %s\n", name.c_str(),
                        n < 0 ? strerror(errno) : "short write");
                failureReported = true;
            }
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

void LogFile::WriteLine(char category, int16_t sessionNumber, const char* text) {
    if (fd < 0) return;
    char line[kLineSize], prefix[10], date[10], clock[10];
    FormatLogPrefix(prefix, category, sessionNumber);
    FormatLogDate(date, clock, (long long)::time(nullptr));
    memcpy(line, prefix, 9);
    memcpy(line + 9, date, 9);
    memcpy(line + 18, clock, 9);
    size_t used = 27;
    while (*text) {
        used += EscapeControls(text, line + used, sizeof line - 2 - used);
        if (*text) {   // the buffer is full: write it and go on with the rest
            if (!Write(line, used)) return;
            used = 0;
        }
    }
    memcpy(line + used, "\r\n", 2);
    Write(line, used + 2);
}
