// What the directory search and DescribePath report of an entry beyond its
// name: the status fields of the listing lines, and why a directory did not open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/findfile.h"

namespace {

// Each test gets its own directory holding "file" (five bytes, mode 04751, a fixed time), an empty
// directory "sub" and a link "link" to "file". The expected values in the tests below rest on what
// SetUp does here.
class FindStatus : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/lodan-findstatus-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        // dir has to be the resolved path: DescribePath follows links, so if /tmp were itself a
        // link, its result would not begin with the unresolved name.
        char real[kPathMax];
        ASSERT_NE(realpath(templ, real), nullptr);
        dir = real;
        int fd = open((dir + "/file").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(write(fd, "hello", 5), 5);
        close(fd);
        // The mode is set after the write, because a write by an ordinary user clears the
        // set-user-ID bit. Unlike the mode given to open, this one is not cut by the umask.
        ASSERT_EQ(chmod((dir + "/file").c_str(), 04751), 0);
        // The time also has to come after the write, which would otherwise set it to now; both the
        // access and the modification time get the same value.
        struct timeval times[2] = {{1798081800, 0}, {1798081800, 0}};
        ASSERT_EQ(utimes((dir + "/file").c_str(), times), 0);
        // The umask applies here, so the later checks for 0750 need one that clears none of those
        // bits, as 022 does.
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0750), 0);
        ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    // The name is appended to dir as it is: callers bring their own slash, and "" means dir
    // itself.
    PathAt At(const std::string& name) {
        PathAt at;
        EXPECT_TRUE(PlainPath((dir + name).c_str(), &at));
        return at;
    }
    std::string dir;
};

TEST_F(FindStatus, EntryCarriesModeLinksOwnerAndUtcTime) {
    FindFile find;
    // One allowance serves both searches. The directory has five entries with "." and "..", so
    // even two full reads stay well below 100.
    int left = 100;
    ASSERT_EQ(find.First(At(""), "file", 0x11, &left), FindStep::found);
    const FindEntry& e = find.Entry();
    EXPECT_EQ(e.mode, unsigned(S_IFREG | 04751));
    EXPECT_EQ(e.links, 1u);
    EXPECT_EQ(e.uid, std::uint32_t(getuid()));
    EXPECT_EQ(e.gid, std::uint32_t(getgid()));
    EXPECT_EQ(e.mtime, 1798081800);
    EXPECT_EQ(e.size, 5u);
    ASSERT_EQ(find.First(At(""), "sub", 0x11, &left), FindStep::found);
    EXPECT_EQ(find.Entry().mode, unsigned(S_IFDIR | 0750));
    // An empty directory counts two links here: its name in the parent and its own ".".
    EXPECT_EQ(find.Entry().links, 2u);
}

TEST_F(FindStatus, OpenErrorTellsAFileFromAMissingDirectory) {
    struct Case {
        const char* name;
        int error;
    } cases[] = {{"", 0}, {"/sub", 0}, {"/file", ENOTDIR}, {"/link", ENOTDIR},
                 {"/missing", ENOENT}};
    for (const Case& c : cases) {
        FindFile find;
        int left = 100;
        // The step returned is of no interest; only the reason kept by OpenError is compared.
        // "/link" gives ENOTDIR because it is followed to a regular file.
        find.First(At(c.name), "*", 0x13, &left);
        EXPECT_EQ(find.OpenError(), c.error) << c.name;
    }
}

TEST_F(FindStatus, DescribePathFollowsLinksAndNamesTheTarget) {
    struct Case {
        const char* name;
        const char* path;
        const char* entryName;
        unsigned mode;
    } cases[] = {{"/file", "/file", "file", S_IFREG | 04751},
                 {"/link", "/file", "file", S_IFREG | 04751},
                 {"/sub/", "/sub", "sub", S_IFDIR | 0750}};
    for (const Case& c : cases) {
        FindEntry e{};
        char full[kPathMax];
        ASSERT_TRUE(DescribePath(At(c.name), &e, full, sizeof full)) << c.name;
        // The full path is that of the target: "/link" comes back as dir + "/file", and "/sub/"
        // loses its final slash.
        EXPECT_EQ(std::string(full), dir + c.path);
        EXPECT_STREQ(e.name, c.entryName);
        EXPECT_EQ(e.mode, c.mode);
    }
    FindEntry e{};
    char full[kPathMax];
    EXPECT_FALSE(DescribePath(At("/missing"), &e, full, sizeof full));
    // Four bytes cannot hold even the start of the path under dir, so the call has to fail instead
    // of handing back a cut path.
    char small[4];
    EXPECT_FALSE(DescribePath(At("/file"), &e, small, sizeof small));
    PathAt root;
    ASSERT_TRUE(PlainPath("/", &root));
    ASSERT_TRUE(DescribePath(root, &e, full, sizeof full));
    EXPECT_STREQ(full, "/");
    EXPECT_STREQ(e.name, "/");
}

TEST_F(FindStatus, AConfinedSearchShowsLinksLeadingOutAsLinks) {
    // sub holds links that stay in the root (dir) and one that leads out.
    ASSERT_EQ(symlink("../file", (dir + "/sub/up").c_str()), 0);
    // This target is a host path that begins with dir, the string given below as sub.root, so it
    // counts as staying inside although it is absolute.
    ASSERT_EQ(symlink((dir + "/file").c_str(), (dir + "/sub/absolute").c_str()), 0);
    ASSERT_EQ(symlink("/etc", (dir + "/sub/out").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/sub/dangling").c_str()), 0);
    int rootFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    PathAt sub;
    // The path is relative to this descriptor, hence "sub" without a leading slash.
    sub.dir = rootFd;
    sub.confined = true;
    sub.root = dir.c_str();
    std::strcpy(sub.path, "sub");
    // Only "out" depends on the setting: with true it is listed as a link, with false as the
    // directory it leads to.
    for (bool keep : {true, false}) {
        FindFile find;
        find.KeepLinksInside(keep);
        std::map<std::string, unsigned> modes;
        int left = 100;
        for (FindStep step = find.First(sub, "*", 0x13, &left); step != FindStep::end;
             step = find.Next(&left)) {
            // Six entries fit in an allowance of 100 that is renewed after each one, so a step
            // that ends with "later" would be a failure here.
            ASSERT_EQ(step, FindStep::found);
            modes[find.Entry().name] = find.Entry().mode & S_IFMT;
            left = 100;
        }
        // "dangling" is left out on purpose: a link without a target is not listed with either
        // setting. Comparing whole maps also catches a name too many.
        std::map<std::string, unsigned> expected = {
            {".", S_IFDIR}, {"..", S_IFDIR}, {"up", S_IFREG}, {"absolute", S_IFREG},
            {"out", keep ? unsigned(S_IFLNK) : unsigned(S_IFDIR)}};
        EXPECT_EQ(modes, expected) << keep;
    }
    close(rootFd);
}

} // namespace
