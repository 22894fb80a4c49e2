/*
 * Checks reading and writing of an INI-style profile through the PrivateProfile functions. A test
 * usually puts raw text into a temporary profile, calls the functions on its path, and then checks
 * either the values read back or the raw text of the file. The raw text matters wherever a refused
 * write must leave the file byte for byte as it was. The last test adds a ProfileSnapshot, which
 * changes where reads get their data for as long as it lives.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/profile.h"

#include "tests/unit/temp_profile.h"

namespace {

class Profile : public ::testing::Test, protected TempProfile {
protected:
    Profile() : TempProfile("lodan-profile") {}
    // Returns the value as a C string, so it stops at the first null byte. Tests that list keys
    // need the raw buffer and call the function themselves.
    std::string Get(const char* section, const char* key, const char* def = "dflt") {
        char buf[260];
        GetPrivateProfileString(section, key, def, buf, sizeof buf, file.c_str());
        return buf;
    }
};

TEST_F(Profile, ReadsWithCaseBlindNamesTrimmedValuesAndDefaults) {
    // The text mixes blanks around name and value, a CRLF line end and a line without '=', none of
    // which may show in the results.
    Write("; comment\n[Secure]\n  SECURE = 0  \nallow_anon=7\n[passwd]\nBob=abcdefghijklm\r\n"
          "junk line\n[homes]\nbob=/srv/ftp\n");
    struct Case {
        const char *section, *key;
        int def, want;
    } ints[] = {
        {"secure", "secure", 1, 0}, {"SECURE", "ALLOW_ANON", 0, 7}, {"secure", "missing", 42, 42},
        {"nosection", "secure", 1, 1}, {"passwd", "bob", 3, 0},
    };
    for (const Case& c : ints)
        EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, c.def, file.c_str()), c.want)
            << c.section << "/" << c.key;
    EXPECT_EQ(Get("passwd", "BOB"), "abcdefghijklm");
    EXPECT_EQ(Get("homes", "Bob"), "/srv/ftp");
    EXPECT_EQ(Get("homes", "nobody"), "dflt");
    EXPECT_EQ(Get("passwd", "; comment"), "dflt");
}

// The fixture only chooses the path, so without a Write there is no file yet.
TEST_F(Profile, MissingFileGivesDefaults) {
    EXPECT_EQ(GetPrivateProfileInt("secure", "secure", 1, file.c_str()), 1);
    EXPECT_EQ(Get("homes", "bob", ""), "");
}

TEST_F(Profile, ValuesAreCutToTheBuffer) {
    Write("[s]\nk=0123456789\n");
    char buf[5];
    // Five bytes hold four characters and the terminator; the returned count leaves the terminator
    // out.
    EXPECT_EQ(GetPrivateProfileString("s", "k", "", buf, sizeof buf, file.c_str()), 4u);
    EXPECT_STREQ(buf, "0123");
}

TEST_F(Profile, NullKeyListsTheSectionsKeys) {
    Write("[passwd]\nalice=x\nBob=y\n[homes]\ncarol=z\n");
    char buf[64];
    GetPrivateProfileString("PASSWD", nullptr, "", buf, sizeof buf, file.c_str());
    // That is 5+1 bytes for "alice", 3+1 for "Bob" and one more null that ends the list, 11 in
    // all. Names keep the spelling of the file.
    EXPECT_EQ(std::string(buf, 11), std::string("alice\0Bob\0\0", 11));
    // Too small a buffer keeps whole names only, still doubly terminated.
    char small[8];
    // After the 6 bytes of "alice" only 2 are left, too few for "Bob", so it is dropped whole and
    // the list ends in byte 7.
    GetPrivateProfileString("passwd", nullptr, "", small, sizeof small, file.c_str());
    EXPECT_EQ(std::string(small, 7), std::string("alice\0\0", 7));
}

TEST_F(Profile, WritesSetReplaceAndDelete) {
    Write("; keep me\n[homes]\nbob=/old\n\n[other]\nx=1\n");
    EXPECT_TRUE(WritePrivateProfileString("HOMES", "BOB", "/new", file.c_str()));
    EXPECT_TRUE(WritePrivateProfileString("homes", "alice", "/a", file.c_str()));
    // There is no [secure] section yet, so this write has to add one.
    EXPECT_TRUE(WritePrivateProfileInt("secure", "secure", 0, file.c_str()));
    EXPECT_EQ(Get("homes", "bob"), "/new");
    EXPECT_EQ(Get("homes", "alice"), "/a");
    EXPECT_EQ(GetPrivateProfileInt("secure", "secure", 1, file.c_str()), 0);
    EXPECT_EQ(Get("other", "x"), "1");
    EXPECT_NE(Read().find("; keep me"), std::string::npos);
    // A null value deletes the key; a null key, further down, deletes the whole section.
    EXPECT_TRUE(WritePrivateProfileString("homes", "bob", nullptr, file.c_str()));
    EXPECT_EQ(Get("homes", "bob"), "dflt");
    EXPECT_EQ(Get("homes", "alice"), "/a");
    EXPECT_TRUE(WritePrivateProfileString("homes", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(Get("homes", "alice"), "dflt");
    EXPECT_EQ(Get("other", "x"), "1");
}

TEST_F(Profile, SectionWriteReplacesTheWholeSection) {
    Write("[greeting]\nline1=old\nline2=old\nline3=old\n[other]\nx=1\n");
    // The written \0 plus the literal's own terminator form the double null that ends the list of
    // pairs.
    const char pairs[] = "line1=new one\0line2=\"  two  \"\0";
    EXPECT_TRUE(WritePrivateProfileSection("GREETING", pairs, file.c_str()));
    EXPECT_EQ(Get("greeting", "line1"), "new one");
    EXPECT_EQ(Get("greeting", "line2"), "\"  two  \"");
    EXPECT_EQ(Get("greeting", "line3"), "dflt");   // nothing of the longer old one is left
    EXPECT_EQ(Get("other", "x"), "1");
    EXPECT_TRUE(WritePrivateProfileSection("greeting", "", file.c_str()));
    EXPECT_EQ(Get("greeting", "line1"), "dflt");
    // A pair without '=' or with a line break writes nothing.
    std::string before = Read();
    EXPECT_FALSE(WritePrivateProfileSection("greeting", "line1\0", file.c_str()));
    // The line break would turn one pair into two lines of the file.
    EXPECT_FALSE(WritePrivateProfileSection("greeting", "line1=a\nb=c\0", file.c_str()));
    EXPECT_EQ(Read(), before);
}

TEST_F(Profile, WriteCreatesDirectoryAndReplacesAtomically) {
    std::string nested = dir + "/a/b/LODAN.INI";
    ASSERT_TRUE(WritePrivateProfileString("s", "k", "v", nested.c_str()));
    char buf[8];
    GetPrivateProfileString("s", "k", "", buf, sizeof buf, nested.c_str());
    EXPECT_STREQ(buf, "v");
    // No temporary files are left beside it.
    int entries = 0;
    for (const char* name : {"LODAN.INI"}) entries += access((dir + "/a/b/" + name).c_str(), F_OK) == 0;
    EXPECT_EQ(entries, 1);
    // The access check only proves that the profile is there. Counting the entries also catches an
    // additional file.
    EXPECT_EQ(system(("test $(ls " + dir + "/a/b | wc -l) -eq 1").c_str()), 0);
}

TEST_F(Profile, RefusesTextThatWouldPlantOtherLines) {
    Write("[passwd]\nbob=x\n");
    // Written as it stands, this value would open a [passwd] section and add an entry "eve" to it.
    EXPECT_FALSE(WritePrivateProfileString("homes", "bob", "/x\n[passwd]\neve=", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("homes", "eve=1\nmallory", "/x", file.c_str()));
    EXPECT_EQ(Read(), "[passwd]\nbob=x\n");
}

TEST_F(Profile, UnreadableFileIsNeverClobbered) {
    // Permission bits do not stop root, so the chmod below would have no effect.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    Write("[passwd]\nbob=x\n");
    chmod(file.c_str(), 0);
    // A writer that took the unreadable file for an empty one would save just the new entry and
    // lose [passwd].
    EXPECT_FALSE(WritePrivateProfileString("homes", "bob", "/x", file.c_str()));
    chmod(file.c_str(), 0600);
    EXPECT_EQ(Read(), "[passwd]\nbob=x\n");
}

TEST_F(Profile, FileNameFollowsTheEnvironment) {
    // LODAN_INI wins over XDG_CONFIG_HOME, which wins over HOME. Each is unset before the next is
    // tried, because it would otherwise hide it.
    setenv("LODAN_INI", "/x/y.ini", 1);
    EXPECT_STREQ(ProfileFileName(), "/x/y.ini");
    unsetenv("LODAN_INI");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_STREQ(ProfileFileName(), "/cfg/lodan/LODAN.INI");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/op", 1);
    EXPECT_STREQ(ProfileFileName(), "/home/op/.config/lodan/LODAN.INI");
}

} // namespace

namespace {

TEST_F(Profile, SnapshotServesReadsFromOneReadAndFollowsWrites) {
    Write("[homes]\nbob=/a\n");
    {
        ProfileSnapshot snapshot(file.c_str());
        // This goes straight to the file, past the profile functions, so the snapshot does not
        // notice and still serves "/a".
        Write("[homes]\nbob=/changed-behind-its-back\n");
        EXPECT_EQ(Get("homes", "bob"), "/a");
        EXPECT_TRUE(WritePrivateProfileString("homes", "carol", "/c", file.c_str()));
        EXPECT_EQ(Get("homes", "carol"), "/c");
        // The profile write worked on the file's present content and brought the snapshot up to
        // date, so the outside change shows now as well.
        EXPECT_EQ(Get("homes", "bob"), "/changed-behind-its-back");
    }
    Write("[homes]\nbob=/fresh\n");
    EXPECT_EQ(Get("homes", "bob"), "/fresh");   // no snapshot: every read goes to the file
}

} // namespace
