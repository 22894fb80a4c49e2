// Profile writes on hand-edited files: a write must take effect for the very
// name that is read back, and a deletion must leave nothing that a later
// read (a login) still finds.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/profile.h"

#include "tests/unit/temp_profile.h"

namespace {

class ProfileWrites : public ::testing::Test, protected TempProfile {
protected:
    ProfileWrites() : TempProfile("lodan-hprofile") {}
    // The default "(none)" tells a missing key apart from one with an empty value.
    std::string Get(const char* section, const char* key) {
        char buf[260];
        GetPrivateProfileString(section, key, "(none)", buf, sizeof buf, file.c_str());
        return buf;
    }
};

TEST_F(ProfileWrites, DeletionRemovesDuplicateKeysAndSections) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;    // null: the whole section
        // Reads take the first match they find, so removing only one copy would bring a later one
        // to light. The cases cover a key twice in one section, a key that stands only in a second
        // section of the same name in other case, and a whole section that occurs twice.
        const char* kept;   // what [homes] bob must still read
    } cases[] = {
        {"[passwd]\nbob=one\nBOB=two\n[homes]\nbob=/h\n", "passwd", "bob", "/h"},
        {"[passwd]\nalice=a\n[homes]\nbob=/\n[Passwd]\nbob=late\n", "passwd", "bob", "/"},
        {"[passwd]\nbob=one\n[homes]\nbob=/x\n[passwd]\nbob=two\n", "passwd", nullptr, "/x"},
    };
    for (const Case& c : cases) {
        Write(c.text);
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, nullptr, file.c_str())) << c.text;
        EXPECT_EQ(Get("passwd", "bob"), "(none)") << c.text << "->" << Read();
        EXPECT_EQ(Get("homes", "bob"), c.kept) << c.text << "->" << Read();
    }
}

TEST_F(ProfileWrites, NamesThatCannotBeReadBackAreRefused) {
    Write("[passwd]\nbob=old\n");
    // Blanks around names are trimmed on reading, so an entry written as " bob" would be read as
    // "bob" and never be found under the name it was given.
    const char* names[][2] = {{"passwd", " bob"}, {"passwd", "bob "}, {"passwd", "bob\t"},
                              {" passwd", "bob"}, {"passwd ", "bob"}};
    for (auto& n : names) {
        EXPECT_FALSE(WritePrivateProfileString(n[0], n[1], "new", file.c_str()))
            << "[" << n[0] << "] " << n[1];
        // Deletion is refused as well and must not fall back on the trimmed name, which would
        // remove the real "bob".
        EXPECT_FALSE(WritePrivateProfileString(n[0], n[1], nullptr, file.c_str()));
    }
    EXPECT_EQ(Read(), "[passwd]\nbob=old\n");
    EXPECT_EQ(Get("passwd", "bob"), "old");
}

// Temporary files of unfinished writes lying beside the profile; removed
// when asked.
int Leftovers(const std::string& dir, bool remove = false) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened counts as holding no leftovers.
    while (dirent* e = d ? readdir(d) : nullptr) {
        // The dot after the name is part of the comparison, so the profile itself is not counted.
        if (strncmp(e->d_name, "LODAN.INI.", 10) != 0) continue;
        ++n;
        if (remove) unlink((dir + "/" + e->d_name).c_str());
    }
    if (d) closedir(d);
    return n;
}

TEST_F(ProfileWrites, KilledInTheMiddleOfABurstLosesNothingWrittenBefore) {
    std::string before = "[secure]\nsecure=1\n[passwd]\n";
    // These 40 entries are never touched by the child, so each must survive every kill.
    for (int i = 0; i < 40; ++i) before += "user" + std::to_string(i) + "=hash" + std::to_string(i) + "\n";
    Write(before);
    int midWrite = 0;
    for (int round = 0; round < 30; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {   // a burst of writes and removals, until killed
            for (int i = 0;; ++i) {
                std::string key = "burst" + std::to_string(i % 7);
                // Every third step deletes. With 7 key names in turn, each is both set and removed
                // in time: "burst0" is deleted at step 0 and set at step 7.
                WritePrivateProfileString("passwd", key.c_str(), i % 3 ? "x" : nullptr, file.c_str());
                WritePrivateProfileInt("restricted", key.c_str(), i, file.c_str());
            }
        }
        // Kill it while a write is under way (its temporary file exists).
        for (int spin = 0; spin < 200000 && Leftovers(dir) == 0; ++spin) {
        }
        kill(child, SIGKILL);
        // Once the child has been reaped it can write nothing more, so the count and the reads
        // below see a settled directory.
        waitpid(child, nullptr, 0);
        // Leftovers are removed here because one from this round would end the wait of the next
        // round at once, before its child had begun to write.
        midWrite += Leftovers(dir, true) > 0;
        for (int i = 0; i < 40; ++i) {
            std::string key = "user" + std::to_string(i);
            ASSERT_EQ(Get("passwd", key.c_str()), "hash" + std::to_string(i)) << "round " << round;
        }
        EXPECT_EQ(GetPrivateProfileInt("secure", "secure", 0, file.c_str()), 1);
    }
    // If no kill hit an unfinished write, the rounds above have shown nothing, so that counts as a
    // failure too.
    EXPECT_GT(midWrite, 0) << "no kill landed in the middle of a write";
}

TEST_F(ProfileWrites, ConcurrentWritersLoseNoEntry) {
    // The operator window and lodan-passwd may write at the same moment.
    Write("[passwd]\n");
    const int kWriters = 3, kKeys = 60;
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            for (int i = 0; i < kKeys; ++i) {
                // Each writer has its own keys, such as "w0k0" or "w2k59", 180 in all, so a
                // missing one can only be a lost update. That happens when a writer saves content
                // it read before another's entry went in.
                std::string key = "w" + std::to_string(w) + "k" + std::to_string(i);
                WritePrivateProfileString("passwd", key.c_str(), "v", file.c_str());
            }
            // Leaves without running destructors or the rest of the test program; the fixture's
            // destructor would delete the directory the others still use.
            _exit(0);
        }
    }
    for (pid_t c : children) waitpid(c, nullptr, 0);
    int missing = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kKeys; ++i)
            missing += Get("passwd", ("w" + std::to_string(w) + "k" + std::to_string(i)).c_str()) != "v";
    EXPECT_EQ(missing, 0);
}

}  // namespace
