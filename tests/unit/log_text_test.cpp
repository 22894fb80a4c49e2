/*
 * Checks that control characters reach the log only as \xNN escapes and that a long text still
 * makes one line. EscapeControls moves the caller's pointer past what it has converted and returns
 * the bytes written, so a text too big for the buffer is taken in several calls. The Escape helper
 * does it in one call with ample room, and its result also serves as the expected text for what
 * LogFile writes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "server/eventlog.h"
#include "tests/unit/temp_profile.h"

namespace {

std::string Escape(const std::string& text, size_t room = 4096) {
    std::string out(room, '\0');
    const char* p = text.c_str();
    // The returned count is the length of the text; the rest of the room is cut off.
    out.resize(EscapeControls(p, out.data(), room));
    return out;
}

TEST(LogText, ControlCharactersBecomeHexEscapes) {
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"RETR readme.txt", "RETR readme.txt"},
        {"a\rb\nc", "a\\x0Db\\x0Ac"},
        {"\x1b[2J\x07", "\\x1B[2J\\x07"},
        {std::string("\x01\x1f\x7f \x80\xe9\xff", 7), "\\x01\\x1F\\x7F \x80\xe9\xff"},
        {"back\\x0D slash", "back\\x0D slash"},   // printable text stays as it is
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Escape(c.text), c.escaped) << c.text;
    // Zero is left out because it ends the text. Bytes from 0x80 up must stay single even where
    // char is signed and they are negative.
    for (int b = 1; b < 256; ++b) {
        std::string one(1, char(b));
        EXPECT_EQ(Escape(one).size(), b < 0x20 || b == 0x7f ? 4u : 1u) << b;
    }
}

TEST(LogText, AnEscapeIsNeverCut) {
    const char* text = "ab\rc";
    const char* p = text;
    char out[5];
    // After "ab" three bytes are left and an escape takes four, so the call stops with p on the
    // \r. The next call fills all five bytes, which leaves no place for a terminator.
    EXPECT_EQ(EscapeControls(p, out, 5), 2u);   // "ab", then no room for all of \x0D
    EXPECT_EQ(p, text + 2);
    EXPECT_EQ(EscapeControls(p, out, 5), 5u);   // \x0Dc
    EXPECT_EQ(std::string(out, 5), "\\x0Dc");
    EXPECT_EQ(*p, '\0');
}

// A text longer than the line buffer still gives one whole line.
TEST(LogText, LongTextIsOneWholeLine) {
    TempProfile temp("lodan-logtext");
    std::string log = temp.dir + "/server.log";
    std::string text;
    // Every third character is a \r and grows to four bytes, so the escaped text is twice
    // kLineSize.
    for (size_t i = 0; i < LogFile::kLineSize; ++i) text += i % 3 ? 'x' : '\r';
    {
        LogFile file;
        ASSERT_TRUE(file.Open(log.c_str()));
        file.WriteLine('!', 26, text.c_str());
        file.WriteLine('C', 26, "QUIT");
    }
    std::ifstream in(log, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The \r characters of the text are escaped, so the first "\r\n" is the real end of the line.
    size_t end = written.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(written.substr(0, 9), "[! 001a] ");
    // The text starts at offset 27; the part between the 9 checked characters and there is not
    // compared.
    EXPECT_EQ(written.substr(27, end - 27), Escape(text, 4 * text.size()));
    EXPECT_EQ(written.substr(end + 2, 9), "[C 001a] ");
    EXPECT_EQ(written.substr(end + 2 + 27), "QUIT\r\n");
}

} // namespace
