// A directory search in bounded steps: each step reads at most the entries
// it is given, and a directory that cannot be opened for lack of
// descriptors is told apart from one that has nothing to find.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/findfile.h"

namespace {

class FindSteps : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/lodan-findsteps-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        for (int i = 0; i < kFiles; ++i) {
            std::string name = dir + "/f" + std::to_string(i);
            close(open(name.c_str(), O_WRONLY | O_CREAT, 0600));
        }
        ASSERT_TRUE(PlainPath(dir.c_str(), &at));
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    static constexpr int kFiles = 1000;
    std::string dir;
    PathAt at;
};

TEST_F(FindSteps, NoStepReadsMoreThanItsEntries) {
    // The directory has kFiles files and "." and ".." (directories, not
    // asked for); a step reads at most 100 entries.
    struct Case {
        const char* pattern;
        int matches;
    } cases[] = {{"*", kFiles}, {"f1*", 111}, {"nothing*", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        FindFile find;
        std::set<std::string> found;
        int steps = 0, read = 0;
        int left = 100;
        FindStep step = find.First(at, c.pattern, 0, &left);
        for (;;) {
            ASSERT_GE(left, 0);
            read += 100 - left;
            ++steps;
            if (step == FindStep::found) {
                found.insert(find.Entry().name);
            } else if (step == FindStep::later) {
                ASSERT_EQ(left, 0);
            } else {
                break;
            }
            ASSERT_LT(steps, 2 * kFiles);
            left = 100;
            step = find.Next(&left);
        }
        EXPECT_EQ(step, FindStep::end);
        EXPECT_EQ(int(found.size()), c.matches);
        EXPECT_EQ(read, kFiles + 2);   // every entry read once
    }
}

TEST_F(FindSteps, NoDescriptorIsNotAnEmptyDirectory) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit at the lowest free descriptor: none is left for the directory.
    int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    close(probe);
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    FindFile find;
    int left = 100;
    FindStep wildcard = find.First(at, "*", 0, &left);
    left = 100;
    FindStep plain = find.First(at, "f1", 0, &left);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(wildcard, FindStep::unavailable);
    EXPECT_EQ(plain, FindStep::unavailable);
    PathAt missing;
    ASSERT_TRUE(PlainPath((dir + "/missing").c_str(), &missing));
    left = 100;
    EXPECT_EQ(find.First(missing, "*", 0, &left), FindStep::end);
}

} // namespace
