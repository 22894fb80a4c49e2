// Checking passwords by the entry's prefix: libxcrypt's schemes, the
// original DES entries (odd salts included), and the constant-time compare.
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "users/crypt.h"
#include "users/password_check.h"

namespace {

// An entry made by libxcrypt itself (setting with the cheapest cost the
// scheme takes, so that the table stays quick).
std::string LibraryEntry(const char* prefix, unsigned long cost, const char* password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting)) return "";
    crypt_data data{};
    const char* made = crypt_rn(password, setting, &data, sizeof data);
    return made && made[0] != '*' ? made : "";
}

struct Scheme {
    const char* prefix;
    unsigned long cost;
};

const Scheme kSchemes[] = {
    {"$y$", 0}, {"$gy$", 0}, {"$7$", 0}, {"$6$", 1000}, {"$5$", 1000}, {"$2b$", 4},
};

const char* const kPasswords[] = {"a", "secret", "8charkey", "longer than eight", "\xe1\xf3 b"};

TEST(ModernHashCheck, EachSchemeAcceptsItsPasswordAndRefusesOthers) {
    for (const Scheme& scheme : kSchemes) {
        for (const char* password : kPasswords) {
            std::string entry = LibraryEntry(scheme.prefix, scheme.cost, password);
            ASSERT_FALSE(entry.empty()) << scheme.prefix;
            EXPECT_TRUE(lodan::IsModernHash(entry.c_str())) << entry;
            EXPECT_TRUE(lodan::PasswordMatches(password, entry.c_str())) << entry;
            EXPECT_FALSE(lodan::PasswordMatches("wrong", entry.c_str())) << entry;
            EXPECT_FALSE(lodan::PasswordMatches("", entry.c_str())) << entry;
        }
    }
}

TEST(ModernHashCheck, CharactersBeyondTheEighthCount) {
    for (const Scheme& scheme : kSchemes) {
        std::string entry = LibraryEntry(scheme.prefix, scheme.cost, "12345678-tail");
        EXPECT_TRUE(lodan::PasswordMatches("12345678-tail", entry.c_str())) << entry;
        EXPECT_FALSE(lodan::PasswordMatches("12345678", entry.c_str())) << entry;
        EXPECT_FALSE(lodan::PasswordMatches("12345678-tale", entry.c_str())) << entry;
    }
}

// Entries made by Python's crypt module, with the password "hunter2 and more".
TEST(ModernHashCheck, EntriesMadeByPython) {
    const char* const entries[] = {
        "$6$saltsalt$HYBNrpVkjI9z9XImWfwDX9BgIHz9Oyzx/aLPS/dmoGuaXJN4s8Qnqxv.PjLuFqu8DON6ahcBux09dYOIpoicv.",
        "$5$saltsalt$8YmChfHgXc3FVkvMdQ38vQaXIDZZEyKj6XtIGml/b63",
        "$2b$04$abcdefghijklmnopqrstuu/8REsNRtoMrbIs/rV9fhPsze5vabBGm",
        "$y$j9T$abcdefghijklmnop$qSoATbOCvHLRqnhNbvRJDmApjyGGwnA7l2EA/pjU3vC",
    };
    for (const char* entry : entries) {
        EXPECT_TRUE(lodan::PasswordMatches("hunter2 and more", entry)) << entry;
        EXPECT_FALSE(lodan::PasswordMatches("hunter2 and mord", entry)) << entry;
        EXPECT_FALSE(lodan::PasswordMatches("hunter2 ", entry)) << entry;
        std::string cut(entry);
        cut.pop_back();
        EXPECT_FALSE(lodan::PasswordMatches("hunter2 and more", cut.c_str())) << entry;
    }
}

TEST(ModernHashCheck, DesEntriesAsTheOriginalChecksThem) {
    // Ordinary salts, salts outside the output alphabet and bytes with bit 7.
    const char* const salts[] = {"ab", "..", "Zz", "!~", "\xe1" "a", "{}", "$y"};
    for (const char* salt : salts) {
        for (const char* password : kPasswords) {
            std::string entry = lodan::crypt(password, salt);
            ASSERT_EQ(entry.size(), 13u);
            EXPECT_FALSE(lodan::IsModernHash(entry.c_str())) << entry;
            EXPECT_TRUE(lodan::PasswordMatches(password, entry.c_str())) << entry;
            EXPECT_FALSE(lodan::PasswordMatches("wrong", entry.c_str())) << entry;
        }
    }
    // Only the first 8 characters count, as before.
    std::string des = lodan::crypt("12345678", "xy");
    EXPECT_TRUE(lodan::PasswordMatches("12345678-anything", des.c_str()));
}

TEST(ModernHashCheck, EntriesOfOtherLengthsAcceptNothing) {
    std::string des = lodan::crypt("secret", "ab");
    EXPECT_FALSE(lodan::PasswordMatches("secret", des.substr(0, 12).c_str()));
    EXPECT_FALSE(lodan::PasswordMatches("secret", (des + "x").c_str()));
    EXPECT_FALSE(lodan::PasswordMatches("secret", ""));
    EXPECT_FALSE(lodan::PasswordMatches("", ""));
    // An entry made with a one-character salt: decided exactly as the
    // original comparison decides it.
    std::string odd = lodan::crypt("secret", "q");
    std::string again = lodan::crypt("secret", odd.c_str());
    EXPECT_EQ(lodan::PasswordMatches("secret", odd.c_str()), again == odd);
    // A modern prefix with a broken setting is refused, not crashed on.
    EXPECT_FALSE(lodan::PasswordMatches("secret", "$y$"));
    EXPECT_FALSE(lodan::PasswordMatches("secret", "$6$"));
    EXPECT_FALSE(lodan::PasswordMatches("secret", "$2b$99$garbage"));
}

TEST(ModernHashCheck, SameHashTable) {
    struct Case {
        const char* made;
        const char* stored;
        bool same;
    };
    const Case cases[] = {
        {"abc", "abc", true}, {"abd", "abc", false}, {"ab", "abc", false},
        {"abcd", "abc", false}, {"", "abc", false}, {"abc", "", false}, {"", "", true},
        {"xbc", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lodan::SameHash(c.made, c.stored), c.same) << c.made << " / " << c.stored;
}

} // namespace
