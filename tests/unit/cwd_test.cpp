#include "users/users.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(IsInsideHome, ExactPrefixEndingAtASeparator) {
    struct Case {
        const char* home;
        int restricted;
        const char* path;
        bool inside;
    } cases[] = {
        {"/srv/ftp", 0, "/etc", true},            // not restricted: anywhere
        {"", 1, "/", false},                      // empty home: nowhere
        {"", 1, "", false},
        {"/srv/ftp", 1, "/srv/ftp", true},
        {"/srv/ftp", 1, "/srv/ftp/pub", true},
        {"/srv/ftp", 1, "/srv/ftpx", false},      // sibling sharing the prefix
        {"/srv/ftp", 1, "/srv", false},
        {"/srv/ftp", 1, "/", false},
        {"/srv/ftp", 1, "/srv/FTP/pub", false},   // case counts
        {"/srv/ftp/", 1, "/srv/ftp", false},      // home with a trailing slash
        {"/srv/ftp/", 1, "/srv/ftp/pub", true},
        {"/", 1, "/anything", true},
    };
    for (const Case& c : cases) {
        Session s;
        strcpy(s.home, c.home);
        s.restricted = int16_t(c.restricted);
        EXPECT_EQ(IsInsideHome(&s, c.path), c.inside) << c.home << " " << c.path;
    }
}

} // namespace
