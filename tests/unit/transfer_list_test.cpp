/*
 * Checks the text that the list formatters and the option parser produce, comparing whole lines
 * byte by byte, CR LF included. Entry and Full build FindEntry values by hand, so no directory is
 * searched and the results don't depend on the disk or the clock. The formatters write into a
 * caller's buffer and return the text length without the terminator, or -1 when the buffer is too
 * small. The tests pair tables of expected lines with the longest entries, which must still fit
 * kListLineMax.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>

#include "transfer/list.h"

namespace {

// The size comes before the date here. The name and its terminator must fit e.name, because strcpy
// copies without a bound; the longest name used below has 255 characters.
FindEntry Entry(const char* name, unsigned attrib, std::uint64_t size, int year, int month,
                int day, int hour, int minute) {
    // Value-initialised, so the fields this helper doesn't set, such as mode, links and mtime, are
    // zero rather than leftover stack bytes.
    FindEntry e{};
    e.attrib = attrib;
    e.year = year;
    e.month = month;
    e.day = day;
    e.hour = hour;
    e.minute = minute;
    e.size = size;
    std::strcpy(e.name, name);
    return e;
}

// Formats into a buffer of the full line size and also checks the returned count, so each caller
// tests both the text and the length. The year argument stands for the current year.
std::string ListLine(const FindEntry& e, int year) {
    char out[kListLineMax];
    int n = FormatListLine(e, year, out, sizeof out);
    EXPECT_EQ(n, int(std::strlen(out)));
    return out;
}

TEST(ListLine, LaysOutTheColumns) {
    struct Case {
        FindEntry entry;
        const char* line;
    } cases[] = {
        {Entry("readme.TXT", 0, 12, 2024, 1, 5, 9, 7),
         "-r-xr-xr-x   1 noone    nogroup       12 Jan  5  9:07 readme.TXT\r\n"},
        {Entry("sub", kAttribDirectory, 4096, 2023, 12, 31, 23, 59),
         "dr-xr-xr-x   1 noone    nogroup     4096 Dec 31  2023 sub\r\n"},
        {Entry("ro", kAttribReadOnly, 123456789, 2025, 6, 15, 14, 30),   // a later year: time
         "-r-xr-xr-x   1 noone    nogroup 123456789 Jun 15 14:30 ro\r\n"},
        {Entry("big", 0, 5368709120ull, 1999, 2, 28, 0, 0),
         "-r-xr-xr-x   1 noone    nogroup 5368709120 Feb 28  1999 big\r\n"},
        {Entry("odd", 0, 0, 2024, 13, 1, 0, 5),
         "-r-xr-xr-x   1 noone    nogroup        0 ???  1  0:05 odd\r\n"},
        {Entry("zero", 0, 0, 2024, 0, 10, 10, 0),
         "-r-xr-xr-x   1 noone    nogroup        0 ??? 10 10:00 zero\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ListLine(c.entry, 2024), c.line);
}

TEST(ListLine, LongestNameFitsAndSmallBufferIsRefused) {
    std::string name(255, 'n');
    // Widest values for the number columns: ~0ull has 20 digits and -2147483647 takes 11
    // characters. The year must be before 2024, or the shorter time would be printed in its place.
    FindEntry e = Entry(name.c_str(), 0, ~0ull, -2147483647, 12, 31, 23, 59);
    std::string line = ListLine(e, 2024);
    // 257 is the 255 characters of the name plus CR LF, so this shows that the end of the line
    // wasn't cut.
    EXPECT_EQ(line.substr(line.size() - 257), name + "\r\n");
    char small[40];
    EXPECT_EQ(FormatListLine(e, 2024, small, sizeof small), -1);
}

// An entry as the search fills it for the extensions' lines.
FindEntry Full(const char* name, unsigned mode, std::uint32_t links, std::uint64_t size,
               int year, int month, int day, int hour, int minute, std::int64_t mtime) {
    // The attribute follows from the mode, so the two can't disagree about what is a directory.
    // Other types, a fifo among them, get 0.
    FindEntry e = Entry(name, S_ISDIR(mode) ? kAttribDirectory : 0, size, year, month, day, hour,
                        minute);
    e.mode = mode;
    e.links = links;
    // Kept apart from the calendar fields and not checked against them. The long lines take their
    // date from the calendar fields, as their cases pass an mtime of 0; the facts take theirs from
    // mtime, with the calendar fields 0.
    e.mtime = mtime;
    return e;
}

// Here the type, permissions and link count come from the entry, and the hour has a leading zero,
// "03:10". A special bit takes the place of the execute letter: lower case when execute is set too
// (04755 gives "rws"), upper case when it isn't (04644 gives "rwS").
TEST(LongLine, ShowsTheEntrysOwnData) {
    struct Case {
        FindEntry entry;
        const char* owner;
        const char* group;
        const char* line;
    } cases[] = {
        {Full("sub", S_IFDIR | 0755, 2, 4096, 2026, 12, 24, 3, 10, 0), "alice", "staff",
         "drwxr-xr-x    2 alice    staff        4096 Dec 24 03:10 sub\r\n"},
        {Full("a.txt", S_IFREG | 0644, 1, 12, 2026, 1, 5, 19, 7, 0), "root", "root",
         "-rw-r--r--    1 root     root           12 Jan  5 19:07 a.txt\r\n"},
        // Set-user-id, set-group-id and sticky, with and without execute.
        {Full("suid", S_IFREG | 04755, 1, 0, 2026, 6, 1, 0, 0, 0), "0", "0",
         "-rwsr-xr-x    1 0        0               0 Jun  1 00:00 suid\r\n"},
        {Full("sgid", S_IFREG | 02644, 1, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "-rw-r-Sr--    1 u        g               0 Jun  1 00:00 sgid\r\n"},
        {Full("both", S_IFREG | 06711, 1, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "-rws--s--x    1 u        g               0 Jun  1 00:00 both\r\n"},
        {Full("tmp", S_IFDIR | 01777, 9, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "drwxrwxrwt    9 u        g               0 Jun  1 00:00 tmp\r\n"},
        {Full("stick", S_IFDIR | 01776, 3, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "drwxrwxrwT    3 u        g               0 Jun  1 00:00 stick\r\n"},
        {Full("upper", S_IFREG | 04644, 1, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "-rwSr--r--    1 u        g               0 Jun  1 00:00 upper\r\n"},
        {Full("none", S_IFREG | 0, 1, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "----------    1 u        g               0 Jun  1 00:00 none\r\n"},
        {Full("fifo", S_IFIFO | 0600, 1, 0, 2026, 6, 1, 0, 0, 0), "u", "g",
         "prw-------    1 u        g               0 Jun  1 00:00 fifo\r\n"},
        // An unknown owner comes as its number; long names widen their column.
        {Full("x", S_IFREG | 0600, 123456, 5368709120ull, 2026, 6, 1, 0, 0, 0), "4123456789",
         "averyveryverylonggroupname",
         "-rw------- 123456 4123456789 averyveryverylonggroupname 5368709120 Jun  1 00:00 x\r\n"},
        // A year before the current one, names with blanks and UTF-8.
        {Full("old file.txt", S_IFREG | 0444, 1, 1, 1999, 2, 28, 12, 0, 0), "u", "g",
         "-r--r--r--    1 u        g               1 Feb 28  1999 old file.txt\r\n"},
        {Full("gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", S_IFREG | 0644, 1, 7, 2025, 12, 31, 23, 59, 0),
         "u", "g",
         "-rw-r--r--    1 u        g               7 Dec 31  2025 gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\r\n"},
        {Full("odd", S_IFREG | 0644, 1, 0, 2026, 13, 1, 0, 5, 0), "u", "g",
         "-rw-r--r--    1 u        g               0 ???  1 00:05 odd\r\n"},
    };
    for (const Case& c : cases) {
        char out[kListLineMax];
        int n = FormatLongLine(c.entry, c.owner, c.group, 2026, out, sizeof out);
        EXPECT_EQ(n, int(std::strlen(out)));
        EXPECT_EQ(std::string(out), c.line);
    }
}

TEST(LongLine, LongestNameAndNamesFitTheLineAndSmallBufferIsRefused) {
    std::string name(255, 'n');
    std::string owner(32, 'o');
    FindEntry e = Full(name.c_str(), S_IFREG | 07777, ~0u, ~0ull, -2147483647, 12, 31, 23, 59, 0);
    char out[kListLineMax];
    int n = FormatLongLine(e, owner.c_str(), owner.c_str(), 2026, out, sizeof out);
    // Must stop the test on failure: with n at -1, the subtraction below would wrap to a huge
    // offset and substr would throw.
    ASSERT_GT(n, 0);
    // Eleven characters are the type, the nine permission letters and the blank. 07777 sets all
    // the special bits together with execute, hence s, s and t.
    EXPECT_EQ(std::string(out).substr(0, 11), "-rwsrwsrwt ");
    EXPECT_EQ(std::string(out).substr(size_t(n) - 257), name + "\r\n");
    char small[64];
    EXPECT_EQ(FormatLongLine(e, "u", "g", 2026, small, sizeof small), -1);
}

// The perm fact follows the type and the writable flag, not the mode: the 01777 directory gets
// just "el" when writable is false. The mode is printed as four octal digits, so 0644 keeps its
// leading zero.
TEST(Facts, AreTheRfc3659FactsInUtc) {
    // 2026-12-24 03:10:00 UTC, 1999-02-28 23:59:59 UTC, the epoch.
    const std::int64_t christmasEve = 1798081800, oldTime = 920246399;
    struct Case {
        FindEntry entry;
        bool writable;
        const char* facts;
    } cases[] = {
        {Full("f", S_IFREG | 0644, 1, 123, 0, 0, 0, 0, 0, christmasEve), true,
         "type=file;size=123;modify=20261224031000;perm=adfrw;UNIX.mode=0644;"},
        {Full("d", S_IFDIR | 0755, 2, 4096, 0, 0, 0, 0, 0, christmasEve), true,
         "type=dir;size=4096;modify=20261224031000;perm=cdeflmp;UNIX.mode=0755;"},
        {Full("f", S_IFREG | 04755, 1, 5368709120ull, 0, 0, 0, 0, 0, oldTime), false,
         "type=file;size=5368709120;modify=19990228235959;perm=r;UNIX.mode=4755;"},
        {Full("d", S_IFDIR | 01777, 2, 0, 0, 0, 0, 0, 0, 0), false,
         "type=dir;size=0;modify=19700101000000;perm=el;UNIX.mode=1777;"},
    };
    for (const Case& c : cases) {
        char out[kListLineMax];
        // 0x1f is 1+2+4+8+16, which selects all five facts.
        EXPECT_EQ(FormatFacts(c.entry, c.writable, 0x1f, out, sizeof out),
                  int(std::strlen(c.facts)));
        EXPECT_STREQ(out, c.facts);
    }
}

// The bits are 1 type, 2 size, 4 modify, 8 perm and 16 UNIX.mode. For example, 2|16 gives the size
// and then the mode. A mask of 0 is no error: it yields an empty string and length 0.
TEST(Facts, OnlyTheSelectedOnesInTheirOrder) {
    FindEntry e = Full("f", S_IFREG | 0644, 1, 123, 0, 0, 0, 0, 0, 1798081800);
    struct Case {
        unsigned facts;
        const char* text;
    } cases[] = {
        {0, ""},
        {1 | 2, "type=file;size=123;"},
        {2 | 16, "size=123;UNIX.mode=0644;"},
        {4 | 8, "modify=20261224031000;perm=adfrw;"},
        {16, "UNIX.mode=0644;"},
    };
    for (const Case& c : cases) {
        char out[kListLineMax];
        EXPECT_EQ(FormatFacts(e, true, c.facts, out, sizeof out), int(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
}

// One blank after the last semicolon separates the facts from the name, so blanks inside the name
// need no quoting, and UTF-8 bytes pass through unchanged.
TEST(Facts, LineEndsWithTheNameAsStored) {
    FindEntry e = Full("with space \xc3\xa9.txt", S_IFREG | 0600, 1, 0, 0, 0, 0, 0, 0, 1798081800);
    char out[kListLineMax];
    int n = FormatFactsLine(e, true, 0x1f, out, sizeof out);
    EXPECT_EQ(n, int(std::strlen(out)));
    EXPECT_STREQ(out,
                 "type=file;size=0;modify=20261224031000;perm=adfrw;UNIX.mode=0600; "
                 "with space \xc3\xa9.txt\r\n");
    std::string longest(255, 'n');
    e = Full(longest.c_str(), S_IFDIR | 07777, 1, ~0ull, 0, 0, 0, 0, 0, 0);
    EXPECT_GT(FormatFactsLine(e, true, 0x1f, out, sizeof out), 0);
    char small[40];
    EXPECT_EQ(FormatFactsLine(e, true, 0x1f, small, sizeof small), -1);
}

// Words are skipped while they start with a dash, together with the blanks after them; the first
// other word begins the pattern, which runs to the end. So "-l -a  sub dir" leaves "sub dir",
// while "dir -a" stays whole and its -a has no effect. An a or A anywhere in an option word asks
// for hidden entries.
TEST(ListOptions, LeadingDashWordsAreOptions) {
    struct Case {
        const char* param;
        const char* pattern;
        bool hidden;
    } cases[] = {
        {"", "", false},
        {"-a", "", true},
        {"-l", "", false},
        {"-la", "", true},
        {"-lA", "", true},
        {"-al dir", "dir", true},
        {"-l -a  sub dir", "sub dir", true},
        {"-R pub/*.txt", "pub/*.txt", false},
        {"dir -a", "dir -a", false},
        {"a-b", "a-b", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the case fails unless SkipListOptions
        // writes the flag, also when that means false.
        bool hidden = !c.hidden;
        EXPECT_STREQ(SkipListOptions(c.param, &hidden), c.pattern) << c.param;
        EXPECT_EQ(hidden, c.hidden) << c.param;
    }
}

TEST(NameLine, IsTheNameAsStored) {
    char out[kListLineMax];
    FindEntry e = Entry("MixedCase.Txt", 0, 1, 2024, 1, 1, 0, 0);
    // 13 characters of name plus CR LF make 15.
    EXPECT_EQ(FormatNameLine(e, out, sizeof out), 15);
    EXPECT_STREQ(out, "MixedCase.Txt\r\n");
}

} // namespace
