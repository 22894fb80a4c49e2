/*
 * Converts the greeting between one text and fixed-size lines. SplitGreeting walks the text break
 * by break, shortens lines through CutLength and reports what was lost; JoinGreeting builds a text
 * from the lines again.
 */
#include "ui/greeting_text.h"

#include <cstring>

namespace {

// Length of the line cut to the greeting's limit at a character boundary.
size_t CutLength(const char* line, size_t length) {
    if (length <= size_t(kGreetingLineLength)) return length;
    // line[cut] is the first byte left out; if it continues a character, the cut moves back to
    // that character's first byte. A two-byte character at 194 and 195 gives a cut of 194.
    size_t cut = kGreetingLineLength;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

} // namespace

GreetingFit SplitGreeting(const std::string& text, GreetingLines* lines) {
    GreetingFit fit;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        size_t length = end - start;
        // The CR is removed only where an LF ended the line; a CR at the very end of the text
        // stays.
        if (length > 0 && text[start + length - 1] == '\r' && end < text.size()) --length;
        // Tested only when another line begins, so ten lines with a final break drop nothing.
        if (fit.count == kGreetingLines) {
            fit.dropped = true;
            break;
        }
        size_t kept = CutLength(text.data() + start, length);
        if (kept < length) fit.cut = true;
        if (lines) {
            // kept is at most kGreetingLineLength, which leaves room for the terminating zero.
            memcpy((*lines)[fit.count], text.data() + start, kept);
            (*lines)[fit.count][kept] = '\0';
        }
        ++fit.count;
        start = next;
    }
    return fit;
}

std::string JoinGreeting(const GreetingLines& lines, int count) {
    std::string text;
    for (int i = 0; i < count && i < kGreetingLines; ++i) {
        if (i > 0) text += "\r\n";
        text += lines[i];
    }
    return text;
}
