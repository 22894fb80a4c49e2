#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transfer/list.h"

namespace {

FindEntry Entry(const char* name, unsigned attrib, std::uint64_t size, int year, int month,
                int day, int hour, int minute) {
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
    FindEntry e = Entry(name.c_str(), 0, ~0ull, -2147483647, 12, 31, 23, 59);
    std::string line = ListLine(e, 2024);
    EXPECT_EQ(line.substr(line.size() - 257), name + "\r\n");
    char small[40];
    EXPECT_EQ(FormatListLine(e, 2024, small, sizeof small), -1);
}

TEST(NameLine, IsTheNameAsStored) {
    char out[kListLineMax];
    FindEntry e = Entry("MixedCase.Txt", 0, 1, 2024, 1, 1, 0, 0);
    EXPECT_EQ(FormatNameLine(e, out, sizeof out), 15);
    EXPECT_STREQ(out, "MixedCase.Txt\r\n");
}

} // namespace
