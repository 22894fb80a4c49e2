/*
 * Checks lodan::crypt against the system's crypt(3), then MakeSalt against the C library's rand.
 * For salts of the output alphabet the two hashes must be equal. For other salts the expected hash
 * is put together: the two salt characters as they should be echoed, then the tail the system
 * gives for an equivalent salt.
 */
#include "users/crypt.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// The order matters: a character's index is its six-bit salt value, so '.' is 0, '0' is 2, 'A' is
// 12 and 'a' is 38. kForeignSalts holds indexes into this string.
const char kOutputAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// 90 characters, in the order MakeSalt must index them. All 64 of the output alphabet are among
// them, which leaves 26 others.
const char kSaltAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ`~1234567890"
    "!@#$%^&*()-_+|{}[];:,.<>/?";

const char* const kKeys[] = {
    "",                  // empty
    "a",                 // short
    "Secret7",           // seven
    "8charkey",          // exactly 8
    "twelve_chars",      // longer than 8
    "\xe1\xf3\xb0z",     // bit 7 set
    "p\x80\xffss\xa0\xc1\xdeXYZ",  // bit 7 set, longer than 8
};

std::string Hash(const char* key, const char* salt) { return lodan::crypt(key, salt); }

// Copies the result at once, because crypt(3) may reuse its buffer on the next call. A null result
// becomes text that cannot equal a 13-character hash.
std::string Oracle(const char* key, const char* salt) {
  const char* h = ::crypt(key, salt);
  return h != nullptr ? h : "(null)";
}

// Drops the two echoed salt characters, so hashes made with different but equivalent salts can be
// compared.
std::string Tail(const std::string& hash) { return hash.substr(2); }

TEST(Crypt, MatchesSystemCryptForEverySaltOfTheOutputAlphabet) {
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      const char salt[3] = {kOutputAlphabet[i], kOutputAlphabet[j], '\0'};
      for (size_t k = 0; k < std::size(kKeys); ++k) {
        std::string ours = Hash(kKeys[k], salt);
        ASSERT_EQ(ours, Oracle(kKeys[k], salt)) << "salt " << salt << " key #" << k;
        ASSERT_EQ(ours.size(), 13u);
      }
    }
  }
}

struct KeyPair {
  const char* high;  // some characters with bit 7 set
  const char* low;   // the same characters with bit 7 cleared
};

const KeyPair kBitSevenPairs[] = {
    {"\xe1\xf3\xb0z", "as0z"},
    {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", "\x7f\x7e\x7d\x7c\x7b\x7a\x79\x78"},
    {"p\xa0\xc1\xdeXYZw", "p A^XYZw"},
};

TEST(Crypt, IgnoresBitSevenLikeTheSystemCrypt) {
  for (const KeyPair& kp : kBitSevenPairs) {
    for (const char* salt : {"..", "Zz", "q7"}) {
      // First shows that the system itself ignores bit 7 for this pair; the next line then asks
      // the same of lodan::crypt.
      EXPECT_EQ(Oracle(kp.high, salt), Oracle(kp.low, salt)) << kp.low;
      EXPECT_EQ(Hash(kp.high, salt), Hash(kp.low, salt)) << kp.low;
    }
  }
  // 0x80 keeps only zero bits but does not end the key.
  EXPECT_NE(Hash("p\x80q", "ab"), Hash("p", "ab"));
}

TEST(Crypt, UsesOnlyTheFirstEightCharacters) {
  EXPECT_EQ(Hash("abcdefgh", "xy"), Hash("abcdefghIJKLMNOP", "xy"));
  EXPECT_EQ(Hash("abcdefgh", "xy"), Hash("abcdefgh\x01", "xy"));
  // The eighth character still counts, so the limit is not seven.
  EXPECT_NE(Hash("abcdefg", "xy"), Hash("abcdefgh", "xy"));
}

// '`' has the value 37 and '~' the value 3, the indexes of 'Z' and '1'. The hash still begins with
// the salt as given; only the tail matches that of "Z1".
TEST(Crypt, GraveAndTildeActAsZAndOne) {
  for (const char* key : kKeys) {
    std::string h = Hash(key, "`~");
    ASSERT_EQ(h.size(), 13u);
    EXPECT_EQ(h.substr(0, 2), "`~");
    EXPECT_EQ(Tail(h), Tail(Oracle(key, "Z1")));
  }
}

TEST(Crypt, ByteWithBitSevenMapsByItsUnsignedCode) {
  for (const char* key : kKeys) {
    // 0xe1 is 'a' (0x61) plus 0x80 and must act as 'a', though a signed char would hold -31. The
    // literal is split because "\xe1b" would be read as one longer hex escape.
    EXPECT_EQ(Hash(key, "\xe1" "b"), "\xe1" "b" + Tail(Oracle(key, "ab")));
    EXPECT_EQ(Hash(key, "b\xe1"), "b\xe1" + Tail(Oracle(key, "ba")));
  }
}

// A salt character and the index in kOutputAlphabet of the one it acts like: '!' has 51, so it
// hashes as 'n' does.
struct SaltCase {
  char c;
  int value;
};

// Salt characters of the salt maker that lie outside the output alphabet.
const SaltCase kForeignSalts[] = {
    {'!', 51}, {'#', 53}, {'$', 54}, {'%', 55}, {'&', 56}, {'(', 58}, {')', 59},
    {'*', 60}, {'+', 61}, {',', 62}, {'-', 63}, {':', 5},  {';', 6},  {'<', 7},
    {'>', 9},  {'?', 10}, {'@', 11}, {'[', 32}, {']', 34}, {'^', 35}, {'_', 36},
    {'`', 37}, {'{', 0},  {'|', 1},  {'}', 2},  {'~', 3},
};

TEST(Crypt, ForeignSaltCharactersTakeTheirListedValues) {
  int foreign = 0;
  for (const char* p = kSaltAlphabet; *p; ++p) foreign += std::strchr(kOutputAlphabet, *p) == nullptr;
  // 90 less the 64 shared characters; a change to either alphabet that alters this count stops the
  // test before the table is used.
  ASSERT_EQ(foreign, 26);
  for (const SaltCase& sc : kForeignSalts) {
    ASSERT_EQ(std::strchr(kOutputAlphabet, sc.c), nullptr);
    const char same = kOutputAlphabet[sc.value];
    for (const char* key : {"", "8charkey", "twelve_chars"}) {
      // Each character is tried in both salt positions beside a fixed partner, so a mistake in
      // only one position shows.
      const char first[3] = {sc.c, '.', '\0'};
      const char firstSame[3] = {same, '.', '\0'};
      const char second[3] = {'x', sc.c, '\0'};
      const char secondSame[3] = {'x', same, '\0'};
      EXPECT_EQ(Hash(key, first), first + Tail(Oracle(key, firstSame))) << sc.c;
      EXPECT_EQ(Hash(key, second), second + Tail(Oracle(key, secondSame))) << sc.c;
    }
  }
}

TEST(Crypt, OneCharacterSaltUsesNulAsSecondCharacter) {
  for (const char* key : kKeys) {
    std::string h = Hash(key, "a");
    ASSERT_EQ(h.size(), 13u);
    // The missing second character is echoed as a copy of the first, yet it hashes as NUL, not as
    // 'a'; hence the result differs from that of "aa".
    EXPECT_EQ(h.substr(0, 2), "aa");
    EXPECT_NE(h, Hash(key, "aa"));
    EXPECT_EQ(Tail(h), Tail(Oracle(key, "aG")));  // NUL has the value 18 of 'G'
  }
}

TEST(Crypt, EveryMakeSaltCharacterGivesThirteenCharacters) {
  for (const char* p = kSaltAlphabet; *p; ++p) {
    const char salt[3] = {*p, *p, '\0'};
    std::string h = Hash("key", salt);
    ASSERT_EQ(h.size(), 13u) << *p;
    // The first two characters are left out because they echo the salt, which may lie outside the
    // output alphabet.
    EXPECT_EQ(h.substr(2).find_first_not_of(kOutputAlphabet), std::string::npos) << *p;
  }
}

TEST(MakeSalt, DrawsEachCharacterWithRandModulo90) {
  std::srand(12345);
  int r0 = std::rand(), r1 = std::rand();
  // The same seed again makes MakeSalt draw r0 and r1. The 'x' filling below reveals a position it
  // fails to write, the terminator included.
  std::srand(12345);
  char out[3] = {'x', 'x', 'x'};
  lodan::MakeSalt(out);
  EXPECT_EQ(out[0], kSaltAlphabet[r0 % 90]);
  EXPECT_EQ(out[1], kSaltAlphabet[r1 % 90]);
  EXPECT_EQ(out[2], '\0');
}

TEST(MakeSalt, DrawsOnlyAndAllOfTheNinetyCharacters) {
  std::srand(1);
  bool seen[256] = {};
  int distinct = 0;
  for (int n = 0; n < 20000 && distinct < 90; ++n) {
    char out[3];
    lodan::MakeSalt(out);
    ASSERT_EQ(out[2], '\0');
    for (int i = 0; i < 2; ++i) {
      // Must come before the strchr check, since strchr also finds the terminating NUL and would
      // accept it.
      ASSERT_NE(out[i], '\0');
      ASSERT_NE(std::strchr(kSaltAlphabet, out[i]), nullptr) << out[i];
      unsigned char c = static_cast<unsigned char>(out[i]);
      if (!seen[c]) ++distinct;
      seen[c] = true;
    }
  }
  EXPECT_EQ(distinct, 90);
}

}  // namespace
