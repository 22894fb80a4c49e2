#include "users/users.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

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

// A restricted session below a virtual root: extensions on, the home named
// /srv/ftp and held open.  The descriptor is of an empty temporary
// directory, as if the home had been moved there since the login (nothing
// is opened beneath it).
class VirtualRootSession : public ::testing::Test {
protected:
    void SetUp() override {
        saved = extensions;
        extensions = 1;
        strcpy(s.home, "/srv/ftp");
        strcpy(s.cwd, "/srv/ftp/pub/docs");
        s.restricted = 1;
        ASSERT_NE(mkdtemp(moved), nullptr);
        s.homeFd = open(moved, O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(s.homeFd, 0);
    }
    void TearDown() override {
        close(s.homeFd);
        s.homeFd = -1;
        rmdir(moved);
        extensions = saved;
    }
    Session s;
    int16_t saved = 0;
    char moved[32] = "/tmp/lodan-vroot-XXXXXX";
};

TEST_F(VirtualRootSession, NamesAreTakenBelowTheHomeByTheirText) {
    struct Case {
        const char* name;
        const char* below;
    } cases[] = {
        {"a", "pub/docs/a"},
        {"/", "."},
        {"/pub/x", "pub/x"},
        {"..", "pub"},
        {"../..", "."},
        {"../../../../etc", "etc"},
        {"/../../etc", "etc"},
        {"./a/./b/", "pub/docs/a/b"},
        {"a//b/../c", "pub/docs/a/c"},
        {"/srv/ftp/pub", "srv/ftp/pub"},   // the real home means nothing here
        {".", "pub/docs"},
        {"...", "pub/docs/..."},
        {"a\"b", "pub/docs/a\"b"},
    };
    for (const Case& c : cases) {
        PathAt at;
        ASSERT_TRUE(SessionPath(&s, c.name, &at)) << c.name;
        EXPECT_TRUE(at.confined);
        EXPECT_EQ(at.dir, s.homeFd);
        EXPECT_STREQ(at.root, s.home);
        EXPECT_STREQ(at.path, c.below) << c.name;
    }
}

TEST_F(VirtualRootSession, WorkingDirectoryBelowTheMovedHomeOrOutsideIt) {
    struct Case {
        std::string cwd;
        const char* below;
    } cases[] = {
        {std::string(moved) + "/pub", "pub/a"},   // named where the home is now
        {moved, "a"},
        {"/elsewhere/pub", "a"},                  // inside neither: the root
        {std::string(moved) + "x/pub", "a"},      // a sibling sharing the prefix
    };
    for (const Case& c : cases) {
        strcpy(s.cwd, c.cwd.c_str());
        PathAt at;
        ASSERT_TRUE(SessionPath(&s, "a", &at));
        EXPECT_STREQ(at.path, c.below) << c.cwd;
    }
}

TEST_F(VirtualRootSession, NameTooLongIsRefused) {
    std::string name(kPathMax, 'x');
    PathAt at;
    EXPECT_FALSE(SessionPath(&s, name.c_str(), &at));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(VirtualRootSession, PathsAreShownFromTheHome) {
    struct Case {
        const char* home;
        const char* path;
        const char* shown;
    } cases[] = {
        {"/srv/ftp", "/srv/ftp", "/"},
        {"/srv/ftp", "/srv/ftp/pub/a b", "/pub/a b"},
        {"/srv/ftp", "/srv/ftpx/a", "/srv/ftpx/a"},   // not inside: a name as given
        {"/", "/", "/"},
        {"/", "/pub", "/pub"},
    };
    for (const Case& c : cases) {
        strcpy(s.home, c.home);
        char out[kPathSize];
        EXPECT_STREQ(ShownPath(&s, c.path, out, sizeof out), c.shown) << c.path;
    }
    strcpy(s.home, "/srv/ftp");
    char out[kPathSize];
    std::string below = std::string(moved) + "/pub/x";   // where the home is now
    EXPECT_STREQ(ShownPath(&s, below.c_str(), out, sizeof out), "/pub/x");
    EXPECT_STREQ(ShownPath(&s, moved, out, sizeof out), "/");
}

TEST(ShownPath, UnchangedWithoutAVirtualRoot) {
    int16_t saved = extensions;
    Session s;
    strcpy(s.home, "/srv/ftp");
    char out[kPathSize];
    for (int ext : {0, 1}) {
        extensions = int16_t(ext);
        s.restricted = int16_t(1 - ext);   // restricted without extensions, or the reverse
        EXPECT_FALSE(HasVirtualRoot(&s));
        EXPECT_STREQ(ShownPath(&s, "/srv/ftp/pub", out, sizeof out), "/srv/ftp/pub");
    }
    extensions = saved;
}

TEST(QuotedPath, QuotesAreDoubledAndNeverCutApart) {
    char out[16];
    EXPECT_STREQ(QuotedPath("/a\"b\"", out, sizeof out), "/a\"\"b\"\"");
    EXPECT_STREQ(QuotedPath("/plain", out, sizeof out), "/plain");
    EXPECT_STREQ(QuotedPath("", out, sizeof out), "");
    char small[4];
    EXPECT_STREQ(QuotedPath("ab\"c", small, sizeof small), "ab");   // the pair would not fit
    EXPECT_STREQ(QuotedPath("abcdef", small, sizeof small), "abc");
}

} // namespace
