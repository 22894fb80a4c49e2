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
    char prefix[10], date[10], clock[10];
    FormatLogPrefix(prefix, category, sessionNumber);
    FormatLogDate(date, clock, (long long)::time(nullptr));
    Write(prefix, 9) && Write(date, 9) && Write(clock, 9) && Write(text, strlen(text)) &&
        Write("\r\n", 2);
}
