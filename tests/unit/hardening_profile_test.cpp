// Profile writes on hand-edited files: a write must take effect for the very
// name that is read back, and a deletion must leave nothing that a later
// read (a login) still finds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/profile.h"

namespace {

// Every test has a directory of its own, and the profile in it does not exist until Write makes
// it. Read gives the raw text, Get what a lookup finds in it.
class HardenedProfile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/lodan-hprofile-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir + "/LODAN.INI";
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    // Opening the stream empties the file, so each call replaces the whole profile; the stream is
    // closed before Write returns.
    void Write(const std::string& text) { std::ofstream(file) << text; }
    std::string Read() {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Get(const char* section, const char* key) {
        char buf[260];
        // The default "(none)" tells a missing key from one with an empty value.
        GetPrivateProfileString(section, key, "(none)", buf, sizeof buf, file.c_str());
        return buf;
    }
    std::string dir, file;
};

// Lookups ignore case and take the first match, so removing just one "bob" would bring the next to
// light: in the first case "BOB=two" would become the password. The second case has its only "bob"
// in a later section spelled [Passwd], and the third needs both [passwd] sections gone.
TEST_F(HardenedProfile, DeletionRemovesDuplicateKeysAndSections) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;    // null: the whole section
        const char* kept;   // what [homes] bob must still read
    } cases[] = {
        {"[passwd]\nbob=one\nBOB=two\n[homes]\nbob=/h\n", "passwd", "bob", "/h"},
        {"[passwd]\nalice=a\n[homes]\nbob=/\n[Passwd]\nbob=late\n", "passwd", "bob", "/"},
        {"[passwd]\nbob=one\n[homes]\nbob=/x\n[passwd]\nbob=two\n", "passwd", nullptr, "/x"},
    };
    for (const Case& c : cases) {
        Write(c.text);
        // A null value deletes the key, and a null key deletes the section.
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, nullptr, file.c_str())) << c.text;
        EXPECT_EQ(Get("passwd", "bob"), "(none)") << c.text << "->" << Read();
        EXPECT_EQ(Get("homes", "bob"), c.kept) << c.text << "->" << Read();
    }
}

TEST_F(HardenedProfile, NamesThatCannotBeReadBackAreRefused) {
    Write("[passwd]\nbob=old\n");
    // Each pair is a section and a key, one of them with a space or tab at its edge.
    const char* names[][2] = {{"passwd", " bob"}, {"passwd", "bob "}, {"passwd", "bob\t"},
                              {" passwd", "bob"}, {"passwd ", "bob"}};
    for (auto& n : names) {
        EXPECT_FALSE(WritePrivateProfileString(n[0], n[1], "new", file.c_str()))
            << "[" << n[0] << "] " << n[1];
        // Deletions are refused too, so that "bob " cannot remove the entry of "bob".
        EXPECT_FALSE(WritePrivateProfileString(n[0], n[1], nullptr, file.c_str()));
    }
    // The raw text is compared, which shows that ten refused calls did not even rewrite the file.
    EXPECT_EQ(Read(), "[passwd]\nbob=old\n");
    EXPECT_EQ(Get("passwd", "bob"), "old");
}

}  // namespace
