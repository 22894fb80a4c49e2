// The event log file: one text line per event, written unbuffered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The fixed parts of a line: "[c nnnn] " (9 bytes), "MM/DD/YY " and
// "HH:MM:SS " (9 bytes each).
void FormatLogPrefix(char out[10], char category, int16_t sessionNumber);
void FormatLogDate(char date[10], char time[10], long long epochSeconds);

// Copies as much of text as fits into room bytes of out, every control
// character (bytes below 0x20, and 0x7F) written as \xNN with two upper-case
// hex digits (CR becomes \x0D, ESC \x1B), so that logged text is one line
// and nothing reaches a terminal raw.  Other bytes, 0x80 and up included,
// are copied unchanged; an escape is never cut.  Advances text past what was
// copied and returns the bytes written (no NUL is added).
size_t EscapeControls(const char*& text, char* out, size_t room);

class LogFile {
public:
    ~LogFile();
    bool Open(const char* name);
    // Opens the file by its name anew (after a rotation moved it away) and
    // then closes the old one, so that each line goes whole to one of them.
    // False, the old file kept, when the name cannot be opened.
    bool Reopen();
    // Prefix, date, time, the text with its control characters escaped
    // (EscapeControls), CR LF: one write when the line fits the buffer of
    // kLineSize bytes (every text the handlers format does), else several
    // in a row.  A failure is reported once on standard error; the server
    // keeps serving.
    void WriteLine(char category, int16_t sessionNumber, const char* text);
    const char* Name() const { return name.c_str(); }

    static constexpr size_t kLineSize = 4160;

private:
    int fd = -1;
    bool failureReported = false;
    std::string name;
    bool Write(const char* data, size_t length);
};
