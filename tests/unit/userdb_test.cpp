/*
 * Tests the user database against a temporary profile, which the code under test finds through
 * LODAN_INI. The tests store, read, list and delete users through its functions, and some write or
 * read the file's raw text to pin down its layout. A user is spread over the sections passwd,
 * homes and restricted, while secure holds the two global switches. The last test needs no
 * profile, as it changes a string in place.
 */
#include "users/users.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "users/crypt.h"

#include "tests/unit/temp_profile.h"

namespace {

// SetUp points LODAN_INI at this fixture's own file before each test, and TearDown removes the
// variable so that later tests do not inherit the path. Read, Write and file come from
// TempProfile.
class UserDb : public ::testing::Test, protected TempProfile {
protected:
    UserDb() : TempProfile("lodan-userdb") {}
    void SetUp() override { setenv("LODAN_INI", file.c_str(), 1); }
    void TearDown() override { unsetenv("LODAN_INI"); }
    // A missing entry yields an empty string, so the result alone does not tell a missing user
    // from one with an empty hash.
    static std::string Hash(const char* name) {
        char buf[260];
        ReadPasswordHash(name, buf, sizeof buf);
        return buf;
    }
    static std::string Home(const char* name) {
        char buf[260];
        ReadHome(name, buf, sizeof buf);
        return buf;
    }
};

// Without a profile, security is on and anonymous access is off. Only the exact lower-case names
// anonymous and ftp are restricted by default. An empty list returns 0 and still has its
// terminating zero.
TEST_F(UserDb, MissingFileGivesTheDefaults) {
    EXPECT_EQ(ReadSecurityEnabled(), 1);
    EXPECT_EQ(ReadAnonymousAllowed(), 0);
    EXPECT_EQ(Hash("bob"), "");
    EXPECT_EQ(Home("bob"), "");
    struct { const char* name; int restricted; } cases[] = {
        {"anonymous", 1}, {"ftp", 1}, {"Anonymous", 0}, {"FTP", 0}, {"bob", 0},
    };
    for (auto& c : cases) EXPECT_EQ(ReadRestricted(c.name), c.restricted) << c.name;
    char list[kUserListSize];
    EXPECT_EQ(ListUserNames(list, sizeof list), 0);
    EXPECT_EQ(list[0], '\0');
}

TEST_F(UserDb, AnonymousNameIsExactAndLowerCase) {
    struct { const char* name; bool anonymous; } cases[] = {
        {"anonymous", true}, {"ftp", true}, {"Anonymous", false}, {"FTP", false},
        {"anonymous ", false}, {" ftp", false}, {"ftpx", false}, {"", false},
    };
    for (auto& c : cases) EXPECT_EQ(IsAnonymousName(c.name), c.anonymous) << '"' << c.name << '"';
}

// The name is stored as "Bob" and read back in other cases, so the lookup must ignore case.
TEST_F(UserDb, StoredHashVerifiesAndNamesIgnoreCase) {
    ASSERT_TRUE(StoreUser("Bob", "s3cret", "/srv/ftp", 1));
    std::string h = Hash("bob");
    ASSERT_EQ(h.size(), 13u);
    // The stored hash serves as the salt argument, so hashing the right password again must
    // reproduce it exactly.
    EXPECT_EQ(lodan::crypt("s3cret", h.c_str()), h);
    EXPECT_NE(lodan::crypt("s3cres", h.c_str()), h);
    EXPECT_EQ(Home("BOB"), "/srv/ftp");
    EXPECT_EQ(ReadRestricted("bOb"), 1);
}

// A null password means "leave the hash alone", while home and restriction are still overwritten.
TEST_F(UserDb, NullPasswordKeepsTheHashButRewritesHomeAndRestriction) {
    ASSERT_TRUE(StoreUser("bob", "s3cret", "/a", 1));
    std::string h = Hash("bob");
    ASSERT_TRUE(StoreUser("bob", nullptr, "/b", 0));
    EXPECT_EQ(Hash("bob"), h);
    EXPECT_EQ(Home("bob"), "/b");
    EXPECT_EQ(ReadRestricted("bob"), 0);
    EXPECT_NE(Read().find("restricted]\nbob=0\n"), std::string::npos) << Read();
}

// The same seed is used twice. The store takes the first salt although the null password needs
// none, so the next draw equals second. Skipping the draw in StoreUser would give first again.
TEST_F(UserDb, EveryStoreDrawsTheSaltEvenWhenItGoesUnused) {
    char first[3], second[3], after[3];
    srand(7);
    lodan::MakeSalt(first);
    lodan::MakeSalt(second);
    srand(7);
    ASSERT_TRUE(StoreUser("bob", nullptr, "/", 0));
    lodan::MakeSalt(after);
    EXPECT_STREQ(after, second);
}

// A null result means there is no new password to store, and StoreUser then keeps the old hash. An
// empty password is passed on for the exact name anonymous only.
TEST_F(UserDb, AnonymousIsStoredWithTheHashOfTheEmptyPassword) {
    struct { const char* name; const char* password; const char* want; } cases[] = {
        {"bob", "x", "x"}, {"bob", "", nullptr}, {"anonymous", "", ""}, {"anonymous", "y", "y"},
        {"Anonymous", "", nullptr}, {"ftp", "", nullptr},   // callers turn ftp into anonymous first
    };
    for (auto& c : cases) {
        const char* got = PasswordToStore(c.name, c.password);
        if (!c.want) EXPECT_EQ(got, nullptr) << c.name;
        else EXPECT_STREQ(got, c.want) << c.name;
    }
}

TEST_F(UserDb, DeleteRemovesTheThreeEntriesOnly) {
    // The home entry is written as BOB, so deleting "Bob" must ignore case in each section. Carol
    // and the switches must survive.
    Write("[secure]\nsecure=0\nallow_anon=1\n[passwd]\nbob=abcdefghijklm\ncarol=nopqrstuvwxyz\n"
          "[homes]\nBOB=/srv\n[restricted]\nbob=1\n");
    ASSERT_TRUE(DeleteUser("Bob"));
    EXPECT_EQ(Hash("bob"), "");
    EXPECT_EQ(Home("bob"), "");
    EXPECT_FALSE(UserHasEntries("bob"));
    EXPECT_EQ(Hash("carol"), "nopqrstuvwxyz");
    EXPECT_EQ(ReadSecurityEnabled(), 0);
    EXPECT_EQ(ReadAnonymousAllowed(), 1);
    // A null name must fail without being taken as a request to clear a whole section, so carol is
    // checked again.
    EXPECT_FALSE(DeleteUser(nullptr));
    EXPECT_EQ(Hash("carol"), "nopqrstuvwxyz");
}

// An entry in passwd puts a name on the list even if its value is empty. UserHasEntries also looks
// in homes and restricted.
TEST_F(UserDb, ListOffersOnlyNamesWithAPasswordEntry) {
    Write("[passwd]\nbob=abcdefghijklm\nanonymous=\n[homes]\nonlyhome=/x\n[restricted]\nonlyr=1\n");
    char list[kUserListSize];
    ASSERT_EQ(ListUserNames(list, sizeof list), 2);
    std::vector<std::string> names;
    // The names lie one after another, each with its own terminating zero, and an empty name ends
    // the list.
    for (const char* n = list; *n; n += strlen(n) + 1) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"bob", "anonymous"}));
    EXPECT_TRUE(UserHasEntries("ONLYHOME"));
    EXPECT_TRUE(UserHasEntries("onlyr"));
    EXPECT_FALSE(UserHasEntries("nobody"));
}

// These names would break the line format or not read back as written. A bracket or semicolon is
// refused only in front, and the limit is 29 characters: the name ending in 012 passes, the one
// ending in 0123 does not.
TEST_F(UserDb, UnstorableNamesAreRefusedAndWriteNothing) {
    Write("[passwd]\nbob=abcdefghijklm\n");
    const char* bad[] = {"", "a=b", "[secure]", ";x", " bob", "bob ", "a\nb", "a\rb",
                         "x\tb", "abcdefghijklmnopqrstuvwxyz0123"};
    for (const char* name : bad) {
        EXPECT_FALSE(IsStorableUserName(name)) << name;
        EXPECT_FALSE(StoreUser(name, "pw", "/", 0)) << name;
    }
    EXPECT_EQ(Read(), "[passwd]\nbob=abcdefghijklm\n");
    for (const char* name : {"b", "bob smith", "abcdefghijklmnopqrstuvwxyz012", "a[b]", "x;y"})
        EXPECT_TRUE(IsStorableUserName(name)) << name;
}

// Any nonzero value is stored as 1, so 5 reads back as 1. The single-switch functions each change
// their own entry.
TEST_F(UserDb, SwitchesAreWrittenAsZeroOrOne) {
    ASSERT_TRUE(StoreSwitches(5, 0));
    EXPECT_NE(Read().find("[secure]\nsecure=1\nallow_anon=0\n"), std::string::npos) << Read();
    ASSERT_TRUE(StoreAnonymousSwitch(true));
    ASSERT_TRUE(StoreSecuritySwitch(false));
    EXPECT_EQ(ReadSecurityEnabled(), 0);
    EXPECT_EQ(ReadAnonymousAllowed(), 1);
}

TEST_F(UserDb, WritesToAnUnwritableProfileReportFailure) {
    // /dev/null is not a directory, so no file can be created below it, whatever rights the test
    // runs with.
    setenv("LODAN_INI", "/dev/null/sub/LODAN.INI", 1);
    EXPECT_FALSE(StoreUser("bob", "pw", "/", 0));
    EXPECT_FALSE(DeleteUser("bob"));
    EXPECT_FALSE(StoreSwitches(1, 1));
}

// Works in place: backslashes become slashes and one slash is put in front if there is none. A
// trailing slash stays.
TEST(NormalizeHome, SlashesInFrontAndForBackslashesCaseKept) {
    struct { const char* in; const char* out; } cases[] = {
        {"", "/"}, {"/srv/Ftp", "/srv/Ftp"}, {"srv\\ftp", "/srv/ftp"},
        {"\\srv\\pub\\", "/srv/pub/"}, {"C:\\FTP", "/C:/FTP"}, {"/", "/"},
    };
    for (auto& c : cases) {
        char buf[260];
        strcpy(buf, c.in);
        NormalizeHome(buf, sizeof buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // The text already fills the buffer, so the added slash pushes out the last character and the
    // terminating zero still fits.
    char small[6] = "abcde";
    NormalizeHome(small, sizeof small);
    EXPECT_STREQ(small, "/abcd");
}

} // namespace
