// Hashes per second of lodan::crypt and of the system crypt(3), measured on
// the same keys and salts in one run.
#include "users/crypt.h"

#include <crypt.h>

#include <chrono>
#include <cstdio>

namespace {

const char* const kKeys[] = {"", "a", "secret", "8charkey", "twelve_chars", "Pa55w0rd",
                             "hunter2", "ftp-user"};
const char* const kSalts[] = {"..", "ab", "Zz", "9Q", "/x", "Kk", "r2", "zz"};
constexpr int kPairs = 64;

using Clock = std::chrono::steady_clock;
using HashFn = const char* (*)(const char*, const char*);

const char* System(const char* key, const char* salt) { return ::crypt(key, salt); }

struct Run {
  long hashes;
  double seconds;
  unsigned checksum;
};

// Hashes all key/salt pairs over and over for about the given time.
Run Measure(HashFn fn, double seconds) {
  Run run{0, 0.0, 0};
  const auto start = Clock::now();
  do {
    for (int i = 0; i < kPairs; ++i) run.checksum += static_cast<unsigned char>(fn(kKeys[i % 8], kSalts[i / 8])[12]);
    run.hashes += kPairs;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (run.seconds < seconds);
  return run;
}

// Best of a few alternating rounds, so both sides see the same machine load.
void Best(Run& best, const Run& run) {
  if (best.hashes == 0 || run.hashes / run.seconds > best.hashes / best.seconds) best = run;
}

void Row(const char* name, const Run& r) {
  std::printf("%-22s %10ld %9.3f %12.0f %9.3f\n", name, r.hashes, r.seconds, r.hashes / r.seconds,
              1e6 * r.seconds / r.hashes);
}

}  // namespace

int main() {
  Measure(lodan::crypt, 0.1);
  Measure(System, 0.1);
  Run ours{}, sys{};
  for (int round = 0; round < 3; ++round) {
    Best(ours, Measure(lodan::crypt, 1.0));
    Best(sys, Measure(System, 1.0));
  }
  std::printf("%-22s %10s %9s %12s %9s\n", "implementation", "hashes", "seconds", "hashes/s", "us/hash");
  Row("lodan::crypt", ours);
  Row("crypt(3) (libxcrypt)", sys);
  std::printf("ratio lodan/system: %.2f  (checksums %s)\n",
              (ours.hashes / ours.seconds) / (sys.hashes / sys.seconds),
              ours.checksum * sys.hashes == sys.checksum * ours.hashes ? "agree" : "DIFFER");
  return 0;
}
