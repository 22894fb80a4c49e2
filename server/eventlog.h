// The event log file: one text line per event, written unbuffered.
#pragma once
#include <cstdint>
#include <string>

// The fixed parts of a line: "[c nnnn] " (9 bytes), "MM/DD/YY " and
// "HH:MM:SS " (9 bytes each).
void FormatLogPrefix(char out[10], char category, int16_t sessionNumber);
void FormatLogDate(char date[10], char time[10], long long epochSeconds);

class LogFile {
public:
    ~LogFile();
    bool Open(const char* name);
    // Five writes: prefix, date, time, text, CR LF.  A failure is reported
    // once on standard error; the server keeps serving.
    void WriteLine(char category, int16_t sessionNumber, const char* text);
    const char* Name() const { return name.c_str(); }

private:
    int fd = -1;
    bool failureReported = false;
    std::string name;
    bool Write(const char* data, size_t length);
};
