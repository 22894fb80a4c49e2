// The event log file: one text line per event, written unbuffered.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// Written by every loop's thread at once: each line goes out in one write
// to a descriptor opened for appending, so lines never interleave, and the
// descriptor's number stays the same while the file behind it changes
// (Open again, Reopen, Close), so that no writer ever writes to a number
// the kernel has handed to something else.  No lock is held for a write.
class LogFile {
public:
    ~LogFile();
    // Opens (creating with mode 0640, or appending to; never truncating) the
    // named file; a file open before is replaced at once, so that each line
    // goes whole to one of them.  False, the old file kept, when the name
    // cannot be opened.  A symbolic link at the name, or a directory that
    // its group, others or another account may write, is refused with one
    // line on standard error naming it (platform/logfile_open.h).
    bool Open(const char* name);
    // Opens the file by its name anew (after a rotation moved it away), by
    // the same rule as Open, and puts it in place of the old one.  False,
    // the old file kept, when the name cannot be opened: a line on standard
    // error says why.
    bool Reopen();
    // No more lines are written (until Open).
    void Close();
    bool IsOpen() const { return opened.load(std::memory_order_acquire); }
    // Prefix, date, time, the text with its control characters escaped
    // (EscapeControls), CR LF, in one write: in the buffer of kLineSize
    // bytes when it fits (every text the handlers format does), else in one
    // made for it.  A failure is reported once on standard error; the server
    // keeps serving.
    void WriteLine(char category, int16_t sessionNumber, const char* text);
    // The file's name (the thread that opens the log reads it).
    const char* Name() const { return name.c_str(); }

    // A text of 9216 bytes (two paths of 4095 bytes and their words) and
    // the line's prefix, date, time and CR LF.
    static constexpr size_t kLineSize = 9280;

private:
    std::atomic<int> fd{-1};
    std::atomic<bool> opened{false};
    std::atomic<bool> failureReported{false};
    bool refused = false;  // the last open failed by a refusal (already reported)
    std::mutex nameLock;   // name, for a writer's failure report
    std::string name;
    bool Replace(const char* fileName, bool reopening);
    bool Write(const char* data, size_t length);
};
