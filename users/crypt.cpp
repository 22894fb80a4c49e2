// Traditional Unix DES crypt: 25 DES encryptions of a zero block under the
// password, with the expansion table perturbed by a 12-bit salt.
//
// Each 32-bit half is kept rotated right by one bit (standard bit 32 on top,
// then bits 1 to 31), so that the eight 6-bit expansion groups are plain
// shifted fields of the half: groups 0, 2, 4, 6 at bits 26, 18, 10, 2 of the
// half itself, groups 1, 3, 5, 7 at bits 22, 14, 6 and (wrapping) 30. The
// S-boxes are merged with P into eight tables of 32-bit words in that same
// rotated layout. The salt swaps expansion outputs k and k + 24, which in this
// layout are bits exactly 16 apart, so it is one masked delta swap per lookup
// half. Round keys are pre-placed at the positions of their groups.
#include "users/crypt.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace lodan {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Standard DES tables, bit numbers counted from 1 at the most significant bit.
constexpr unsigned char kFinalPerm[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr unsigned char kPerm[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                     26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                     3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

constexpr unsigned char kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr unsigned char kPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2,
                                       1, 2, 2, 2, 2, 2, 2, 1};

// Low bit of each 6-bit expansion group inside a rotated half (groups 1, 3,
// 5, 7 are read from the same half; group 7 wraps round bit 0).
constexpr unsigned kGroupShift[8] = {26, 22, 18, 14, 10, 6, 2, 30};

constexpr char kOutputAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

constexpr char kSaltAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ`~1234567890"
    "!@#$%^&*()-_+|{}[];:,.<>/?";
static_assert(sizeof kSaltAlphabet - 1 == 90);

struct HalfPair {
  u32 a, b;
};

struct Tables {
  u32 sp[8][64];          // S-box g merged with P, rotated layout
  HalfPair pc1[8][128];   // key byte i, 7-bit char -> C and D (28 bits each)
  HalfPair pc2[8][128];   // 7-bit chunk of C then D -> even and odd key words
  u64 fp[16][16];         // nibble of the pre-output block -> output block
};

Tables tables;
bool tablesBuilt = false;
std::once_flag tablesOnce;   // the tables are built once, by the first thread to hash

constexpr u32 RotL(u32 x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }

// Position in the rotated layout of standard bit b (1..32) of a half.
constexpr unsigned RotatedPos(unsigned b) { return (32 - b + 31) % 32; }

void BuildSp() {
  for (unsigned g = 0; g < 8; ++g) {
    for (unsigned in = 0; in < 64; ++in) {
      unsigned row = ((in >> 4) & 2) | (in & 1);
      u32 s = kSBox[g][row * 16 + ((in >> 1) & 15)];
      u32 pre = s << (28 - 4 * g);  // S-box g fills bits 4g+1..4g+4
      u32 out = 0;
      for (unsigned i = 0; i < 32; ++i)
        if ((pre >> (32 - kPerm[i])) & 1) out |= u32{1} << RotatedPos(i + 1);
      tables.sp[g][in] = out;
    }
  }
}

// Key block bit 8i+1+j (j < 7) carries bit 6-j of key character i.
void BuildPc1() {
  for (unsigned i = 0; i < 8; ++i) {
    for (unsigned c = 0; c < 128; ++c) {
      HalfPair e{0, 0};
      for (unsigned p = 0; p < 56; ++p) {
        unsigned src = kPc1[p] - 1;
        if (src / 8 != i || src % 8 == 7 || !((c >> (6 - src % 8)) & 1)) continue;
        if (p < 28) e.a |= u32{1} << (27 - p);
        else e.b |= u32{1} << (55 - p);
      }
      tables.pc1[i][c] = e;
    }
  }
}

// Round key bit o (0..47) lands in its expansion group's field: even groups in
// the first key word, odd groups in the second.
void PlaceKeyBit(unsigned o, HalfPair& e) {
  unsigned g = o / 6;
  u32 bit = u32{1} << ((kGroupShift[g] + 5 - o % 6) % 32);
  if (g % 2 == 0) e.a |= bit;
  else e.b |= bit;
}

// Chunk q covers bits 7q+1..7q+7 of the 56-bit C-D pair.
void BuildPc2() {
  for (unsigned q = 0; q < 8; ++q) {
    for (unsigned c = 0; c < 128; ++c) {
      HalfPair e{0, 0};
      for (unsigned o = 0; o < 48; ++o) {
        unsigned src = kPc2[o] - 1;
        if (src / 7 == q && ((c >> (6 - src % 7)) & 1)) PlaceKeyBit(o, e);
      }
      tables.pc2[q][c] = e;
    }
  }
}

void BuildFp() {
  for (unsigned n = 0; n < 16; ++n) {
    for (unsigned v = 0; v < 16; ++v) {
      u64 out = 0;
      for (unsigned i = 0; i < 64; ++i) {
        unsigned src = kFinalPerm[i] - 1;
        if (src / 4 == n && ((v >> (3 - src % 4)) & 1)) out |= u64{1} << (63 - i);
      }
      tables.fp[n][v] = out;
    }
  }
}

void BuildTables() {
  BuildSp();
  BuildPc1();
  BuildPc2();
  BuildFp();
  tablesBuilt = true;
}

constexpr u32 Rot28(u32 x, unsigned n) { return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFF; }

void OrInto(HalfPair& k, const HalfPair& e) {
  k.a |= e.a;
  k.b |= e.b;
}

HalfPair RoundKey(u32 c, u32 d) {
  HalfPair k{0, 0};
  for (unsigned q = 0; q < 4; ++q) {
    OrInto(k, tables.pc2[q][(c >> (21 - 7 * q)) & 127]);
    OrInto(k, tables.pc2[4 + q][(d >> (21 - 7 * q)) & 127]);
  }
  return k;
}

void KeySchedule(const char* key, HalfPair ks[16]) {
  u32 c = 0, d = 0;
  for (unsigned i = 0; i < 8 && key[i] != '\0'; ++i) {
    const HalfPair& e = tables.pc1[i][static_cast<unsigned char>(key[i]) & 0x7F];
    c |= e.a;
    d |= e.b;
  }
  for (unsigned r = 0; r < 16; ++r) {
    c = Rot28(c, kShifts[r]);
    d = Rot28(d, kShifts[r]);
    ks[r] = RoundKey(c, d);
  }
}

// Six salt bits of one character: above 'Z' less 6, then above '9' less 7,
// then less '.', modulo 64.
constexpr unsigned SaltValue(unsigned char ch) {
  int v = ch;
  if (v > 'Z') v -= 6;
  if (v > '9') v -= 7;
  return static_cast<unsigned>(v - '.') & 63;
}

// Delta-swap masks on the lower bit of each pair that the salt exchanges:
// expansion outputs k and k+24 sit at bits 31-k and 15-k for k < 6 (even
// groups) and at bits 27-j and 11-j for k = 6+j (odd groups).
struct SaltMasks {
  u32 even, odd;
};

SaltMasks MakeMasks(unsigned salt) {
  SaltMasks m{0, 0};
  for (unsigned k = 0; k < 6; ++k) {
    if ((salt >> k) & 1) m.even |= u32{1} << (15 - k);
    if ((salt >> (6 + k)) & 1) m.odd |= u32{1} << (11 - k);
  }
  return m;
}

// f(r) with the salted expansion, as a word to xor into the other half.
inline __attribute__((always_inline)) u32 Feistel(u32 r, const HalfPair& k, SaltMasks m) {
  const u32(&sp)[8][64] = tables.sp;
  u32 v = r ^ (r >> 16);
  u32 a = v & m.even;
  u32 b = v & m.odd;
  u32 e = r ^ k.a ^ a ^ (a << 16);
  u32 o = r ^ k.b ^ b ^ (b << 16);
  return sp[0][e >> 26] ^ sp[2][(e >> 18) & 63] ^ sp[4][(e >> 10) & 63] ^ sp[6][(e >> 2) & 63] ^
         sp[1][(o >> 22) & 63] ^ sp[3][(o >> 14) & 63] ^ sp[5][(o >> 6) & 63] ^ sp[7][RotL(o, 2) & 63];
}

// 25 chained encryptions of the zero block; returns the final output block.
u64 Encrypt25(const HalfPair ks[16], SaltMasks m) {
  u32 l = 0, r = 0;  // the initial permutation of zero is zero
  for (int n = 0; n < 25; ++n) {
    for (int i = 0; i < 16; i += 2) {
      l ^= Feistel(r, ks[i], m);
      r ^= Feistel(l, ks[i + 1], m);
    }
    // Output R16 L16; the final and initial permutations between two
    // encryptions cancel, so the next input is just the exchanged halves.
    u32 t = l;
    l = r;
    r = t;
  }
  u64 pre = (u64{RotL(l, 1)} << 32) | RotL(r, 1);
  u64 out = 0;
  for (unsigned n = 0; n < 16; ++n) out |= tables.fp[n][(pre >> (60 - 4 * n)) & 15];
  return out;
}

// The result stays valid until the calling thread's next call (each loop's
// thread has its own).
thread_local char hashText[14];

}  // namespace

const char* crypt(const char* key, const char* salt) {
  std::call_once(tablesOnce, BuildTables);
  unsigned char s0 = static_cast<unsigned char>(salt[0]);
  // An empty salt is not read past its terminator.
  unsigned char s1 = s0 != 0 ? static_cast<unsigned char>(salt[1]) : 0;
  HalfPair ks[16];
  KeySchedule(key, ks);
  u64 block = Encrypt25(ks, MakeMasks(SaltValue(s0) | SaltValue(s1) << 6));
  hashText[0] = static_cast<char>(s0);
  hashText[1] = static_cast<char>(s1 != 0 ? s1 : s0);
  for (int i = 0; i < 10; ++i) hashText[2 + i] = kOutputAlphabet[(block >> (58 - 6 * i)) & 63];
  hashText[12] = kOutputAlphabet[(block << 2) & 63];
  hashText[13] = '\0';
  return hashText;
}

void MakeSalt(char out[3]) {
  out[0] = kSaltAlphabet[std::rand() % 90];
  out[1] = kSaltAlphabet[std::rand() % 90];
  out[2] = '\0';
}

}  // namespace lodan
