/*
 * Checks how the six numbers of a PORT parameter are read and how the last two become a port.
 * ParsePortParameter reports whether the text could be read and fills a PortNumbers, from which
 * PortOf computes the port. Both work in 16 bits and wrap rather than reject large values.
 */
#include <gtest/gtest.h>

#include "transfer/params.h"

namespace {

// Blanks and a sign may come before a number, but a blank before a comma fails. Text after the
// sixth number is ignored. Values wrap to signed 16 bits: 65537 becomes 1 and 32768 becomes
// -32768.
TEST(PortParameter, ScansLikeTheFormattedScan) {
    struct Case {
        const char* text;
        bool ok;
        int h1 = 0, h2 = 0, h3 = 0, h4 = 0, p1 = 0, p2 = 0;
    } cases[] = {
        {"127,0,0,1,0,21", true, 127, 0, 0, 1, 0, 21},
        {"1, 2, 3, 4, 5, 6", true, 1, 2, 3, 4, 5, 6},        // blanks after commas
        {" \t1,2,3,4,5,6", true, 1, 2, 3, 4, 5, 6},          // and before the first number
        {"1,2,3,4,5,6,7 trailing", true, 1, 2, 3, 4, 5, 6},  // rest ignored
        {"1,2,3,4,5,6x", true, 1, 2, 3, 4, 5, 6},
        {"+1,-2,3,4,5,-6", true, 1, -2, 3, 4, 5, -6},
        {"300,2,3,4,1,0", true, 300, 2, 3, 4, 1, 0},
        {"65537,0,0,0,0,0", true, 1, 0, 0, 0, 0, 0},          // wraps to 16 bits
        {"32768,0,0,0,0,0", true, -32768, 0, 0, 0, 0, 0},
        {"1,2,3,4,5", false},
        {"1 ,2,3,4,5,6", false},                              // blank before a comma
        {"1,2,3,4,5,", false},
        {"1,2,3,4,5,-", false},
        {"1,2,3,4,5,+ 6", false},
        {"a,2,3,4,5,6", false},
        {"1;2;3;4;5;6", false},
        {"", false},
    };
    for (const Case& c : cases) {
        PortNumbers n{};
        ASSERT_EQ(ParsePortParameter(c.text, &n), c.ok) << c.text;
        // The numbers are compared only after a successful parse; what a failed one leaves in them
        // is not fixed here.
        if (!c.ok) continue;
        EXPECT_EQ(n.h[0], c.h1) << c.text;
        EXPECT_EQ(n.h[1], c.h2) << c.text;
        EXPECT_EQ(n.h[2], c.h3) << c.text;
        EXPECT_EQ(n.h[3], c.h4) << c.text;
        EXPECT_EQ(n.p1, c.p1) << c.text;
        EXPECT_EQ(n.p2, c.p2) << c.text;
    }
}

// The port is p1 * 256 + p2 cut to 16 bits, and neither half is cut to a byte first. So 300,0
// gives 76800 - 65536 = 11264, and -1,-1 gives -257, which is 65279.
TEST(PortParameter, PortIsComputedIn16Bits) {
    struct Case {
        int16_t p1, p2;
        uint16_t port;
    } cases[] = {{4, 1, 1025}, {0, 21, 21}, {255, 255, 65535}, {256, 0, 0}, {-1, -1, 65279},
                 {0, 300, 300}, {300, 0, 11264}};
    for (const Case& c : cases) {
        PortNumbers n{{0, 0, 0, 0}, c.p1, c.p2};
        EXPECT_EQ(PortOf(n), c.port) << c.p1 << "," << c.p2;
    }
}

} // namespace
