// The PORT parameter.  The reference is the C library's formatted scan with
// "%d,%d,%d,%d,%d,%d": the parse must succeed exactly when the scan reads
// all six numbers, with the same values wrapped to 16 bits (compared where
// no number is so long that the scan's own conversion saturates).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transfer/params.h"

namespace {

// True when some run of digits is longer than 9 (the scan then clamps).
bool HasLongNumber(const std::string& t) {
    size_t run = 0;
    for (char c : t) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 9) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, strlen(text.c_str()));
    PortNumbers n;
    memset(&n, 0x5a, sizeof n);
    bool ok = ParsePortParameter(text.c_str(), &n);
    if (HasLongNumber(text)) return 0;
    int v[6];
    bool scanned = sscanf(text.c_str(), "%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4],
                          &v[5]) == 6;
    if (ok != scanned) abort();
    if (!ok) return 0;
    const int16_t got[6] = {n.h[0], n.h[1], n.h[2], n.h[3], n.p1, n.p2};
    for (int i = 0; i < 6; ++i)
        if (got[i] != int16_t(uint16_t(unsigned(v[i])))) abort();
    if (PortOf(n) != uint16_t(unsigned(n.p1) * 256u + unsigned(n.p2))) abort();
    return 0;
}
