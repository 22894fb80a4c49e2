// The schemes password entries are written in, and the store routine
// following [secure] hash.
#include "users/users.h"

#include <gtest/gtest.h>

#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "users/crypt.h"

#include "tests/unit/temp_profile.h"

namespace {

// The entry that verifying password against entry gives: libxcrypt for the
// modern schemes, the original crypt for DES.
std::string Rehash(const std::string& password, const std::string& entry) {
    // The length has to be looked at as well, because a DES salt may itself begin with "$", as in
    // "$1ABCDEFGHIJK".
    if (entry[0] != '$' || entry.size() == 13) return lodan::crypt(password.c_str(), entry.c_str());
    crypt_data data{};
    // crypt_rn takes scheme, cost and salt from the front of the entry, so the right password
    // gives back the entire entry. A failure becomes "", which equals no real entry.
    const char* r = crypt_rn(password.c_str(), entry.c_str(), &data, sizeof data);
    return r ? r : "";
}

std::string Make(const char* password, const char* scheme) {
    char out[kHashEntrySize] = "";
    EXPECT_TRUE(MakePasswordHash(password, scheme, out, sizeof out)) << scheme;
    return out;
}

// countsBeyond8 says whether characters after the eighth change the hash; the expected results
// below are derived from it.
struct SchemeCase {
    const char* scheme;
    const char* prefix;
    bool countsBeyond8;
};

const SchemeCase kSchemeCases[] = {
    {"des", "", false},
    {"yescrypt", "$y$", true},
    {"sha512", "$6$", true},
    {"bcrypt", "$2b$", true},
};

TEST(PasswordHashScheme, EachSchemeMakesAnEntryThatVerifies) {
    for (const auto& c : kSchemeCases) {
        SCOPED_TRACE(c.scheme);
        std::string entry = Make("Long-pass-1234", c.scheme);
        // Searching backwards from position 0 can match only at the start. The empty prefix of
        // "des" matches anything, so the scheme check on the next line is what counts for it.
        EXPECT_EQ(entry.rfind(c.prefix, 0), 0u) << entry;
        EXPECT_STREQ(EntryHashScheme(entry.c_str()), c.scheme);
        EXPECT_EQ(Rehash("Long-pass-1234", entry), entry);
        EXPECT_NE(Rehash("Song-pass-1234", entry), entry);
        // This password differs only in its 14th character and the next one is just the first
        // eight, so DES must accept both and the other schemes neither.
        EXPECT_EQ(Rehash("Long-pass-1235", entry) == entry, !c.countsBeyond8);
        EXPECT_EQ(Rehash("Long-pas", entry) == entry, !c.countsBeyond8);
        EXPECT_NE(Make("Long-pass-1234", c.scheme), entry) << "a fresh salt every call";
    }
    // Two characters of salt and eleven of hash.
    EXPECT_EQ(Make("x", "des").size(), 13u);
}

// DES takes any length, since it uses eight characters anyway. The others refuse a password past
// their limit, 72 bytes for bcrypt and 511 for yescrypt and sha512, instead of dropping the rest
// unnoticed. An unknown or null scheme makes nothing.
TEST(PasswordHashScheme, PasswordsLongerThanTheEntryTakesAreRefused) {
    struct { const char* scheme; size_t length; bool made; } cases[] = {
        {"des", 1024, true},       {"yescrypt", 511, true}, {"yescrypt", 512, false},
        {"sha512", 511, true},     {"sha512", 512, false},  {"bcrypt", 72, true},
        {"bcrypt", 73, false},     {"md5", 1, false},       {nullptr, 1, false},
    };
    for (const auto& c : cases) {
        std::string password(c.length, 'p');
        // The filled buffer shows that a refusal leaves the caller's bytes alone.
        char out[kHashEntrySize] = "unchanged";
        EXPECT_EQ(MakePasswordHash(password.c_str(), c.scheme, out, sizeof out), c.made)
            << (c.scheme ? c.scheme : "null") << " " << c.length;
        if (!c.made) {
            EXPECT_STREQ(out, "unchanged");
        }
    }
    // The hash part of a yescrypt entry alone has 43 characters, so 20 bytes must be refused and
    // not filled with a cut entry.
    char small[20];
    EXPECT_FALSE(MakePasswordHash("pw", "yescrypt", small, sizeof small));
}

TEST(PasswordHashScheme, NamesAndEntryPrefixes) {
    struct { const char* name; const char* known; } names[] = {
        {"des", "des"}, {"YesCrypt", "yescrypt"}, {"SHA512", "sha512"}, {"bcrypt", "bcrypt"},
        {"md5", nullptr}, {"", nullptr}, {nullptr, nullptr},
    };
    for (const auto& c : names) {
        // The name is matched without regard to case and comes back in lower case; an unknown,
        // empty or null name gives null.
        const char* got = KnownHashScheme(c.name);
        if (!c.known) EXPECT_EQ(got, nullptr) << (c.name ? c.name : "null");
        else EXPECT_STREQ(got, c.known);
    }
    // A known prefix goes before the length: "$2b$05$abcdef" has 13 characters and is still
    // bcrypt. "$1ABCDEFGHIJK" has 13 too, but no known prefix, so it is DES, while "$1$salt$hash"
    // with 12 is unknown.
    struct { const char* entry; const char* scheme; } entries[] = {
        {"$y$j9T$abc$def", "yescrypt"}, {"$gy$j9T$a$b", "gost-yescrypt"}, {"$7$CU..$x$y", "scrypt"},
        {"$6$salt$hash", "sha512"},     {"$5$salt$hash", "sha256"},      {"$2b$05$abcdef", "bcrypt"},
        {"abcdefghijklm", "des"},       {"$1ABCDEFGHIJK", "des"},        {"", "none"},
        {"$1$salt$hash", "unknown"},    {"abc", "unknown"},
    };
    for (const auto& c : entries) EXPECT_STREQ(EntryHashScheme(c.entry), c.scheme) << c.entry;
    // An unknown scheme has a limit of 0.
    EXPECT_EQ(PasswordLimit("md5"), 0u);
}

// The temporary profile is made in the constructor and outlives TearDown. LODAN_INI points to it
// during each test, so the store routines read and write there.
class StoreScheme : public ::testing::Test, protected TempProfile {
protected:
    StoreScheme() : TempProfile("lodan-scheme") {}
    void SetUp() override { setenv("LODAN_INI", file.c_str(), 1); }
    void TearDown() override { unsetenv("LODAN_INI"); }
    static std::string Hash(const char* name) {
        char buf[kHashEntrySize];
        ReadPasswordHash(name, buf, sizeof buf);
        return buf;
    }
};

TEST_F(StoreScheme, StoreUserFollowsTheConfiguredScheme) {
    // profile's [secure] lines, scheme read, entry stored's scheme (null: none stored)
    struct { const char* secure; const char* configured; const char* stored; } cases[] = {
        {"", "des", "des"},
        {"hash=\n", "des", "des"},
        {"hash=des\n", "des", "des"},
        {"hash=yescrypt\n", "yescrypt", "yescrypt"},
        {"hash = SHA512\n", "sha512", "sha512"},
        {"hash=bcrypt\n", "bcrypt", "bcrypt"},
        {"hash=md5\n", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secure);
        // The md5 case expects no entries for bob although earlier cases stored him, so each Write
        // has to leave nothing but its own [secure] lines.
        Write(std::string("[secure]\n") + c.secure);
        // A missing or empty setting means "des", but an unknown name gives null and is not
        // replaced by a default, so the store then fails.
        const char* configured = ConfiguredHashScheme();
        if (!c.configured) EXPECT_EQ(configured, nullptr);
        else EXPECT_STREQ(configured, c.configured);
        EXPECT_EQ(StoreUser("bob", "Long-pass-1234", "/srv", 0), c.stored != nullptr);
        if (!c.stored) {
            EXPECT_FALSE(UserHasEntries("bob")) << "nothing is written";
            continue;
        }
        std::string entry = Hash("bob");
        EXPECT_STREQ(EntryHashScheme(entry.c_str()), c.stored) << entry;
        // The scheme's name alone would not show that the password was hashed correctly; making
        // the entry again from it does.
        EXPECT_EQ(Rehash("Long-pass-1234", entry), entry);
    }
}

// A scheme given with the user goes before the configured one: "sha512" is stored although the
// profile says md5, and 1024 characters pass as "des" where yescrypt would refuse 512. With md5
// configured and no scheme given, even the empty password is refused.
TEST_F(StoreScheme, CheckedStoreRefusesWhatCannotBeHashedAndWritesNothing) {
    // [secure] hash, the entry's scheme (null: configured), password length, result
    struct { const char* hash; const char* scheme; size_t length; UserStore result; } cases[] = {
        {"yescrypt", nullptr, 511, UserStore::stored},
        {"yescrypt", nullptr, 512, UserStore::hashRefused},
        {"bcrypt", nullptr, 73, UserStore::hashRefused},
        {"md5", nullptr, 0, UserStore::hashRefused},
        {"md5", "sha512", 20, UserStore::stored},
        {"yescrypt", "des", 1024, UserStore::stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hash) + " " + std::to_string(c.length));
        Write(std::string("[secure]\nhash=") + c.hash + "\n");
        std::string password(c.length, 'q');
        UserEntries user;
        user.name = "anonymous";   // stored even with the empty password
        user.password = password.c_str();
        user.home = dir.c_str();
        user.scheme = c.scheme;
        char home[kPathSize];
        EXPECT_EQ(StoreCheckedUser(user, home, sizeof home), c.result);
        // A refused store must leave no entry at all, not even one without a password.
        EXPECT_EQ(UserHasEntries("anonymous"), c.result == UserStore::stored);
        if (c.result != UserStore::stored) continue;
        const char* want = c.scheme ? c.scheme : c.hash;
        EXPECT_STREQ(EntryHashScheme(Hash("anonymous").c_str()), want);
        // The user is removed so that a later refused case cannot find this entry.
        DeleteUser("anonymous");
    }
}

// Seed 11 gives the salts first and second. After seeding again, the store must use up exactly
// one, so that the next salt equals second; with none drawn it would equal first. This holds for
// yescrypt too, so the sequence of random numbers does not depend on the scheme.
TEST_F(StoreScheme, EveryStoreDrawsOneSaltWhateverTheScheme) {
    for (const char* hash : {"des", "yescrypt"}) {
        SCOPED_TRACE(hash);
        Write(std::string("[secure]\nhash=") + hash + "\n");
        // A salt is two characters and the terminator.
        char first[3], second[3], after[3];
        srand(11);
        lodan::MakeSalt(first);
        lodan::MakeSalt(second);
        srand(11);
        ASSERT_TRUE(StoreUser("bob", "pw", "/", 0));
        lodan::MakeSalt(after);
        EXPECT_STREQ(after, second);
    }
}

} // namespace
