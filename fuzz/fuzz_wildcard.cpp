// The listing pattern matcher: WildcardMatch against a plain dynamic-
// programming reference, and FindFile over a fixed tree with the same
// pattern.  Input: pattern, NUL, name (both cut at 255 bytes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_tree.h"
#include "platform/findfile.h"
#include "platform/wildcard.h"

namespace {

// '*' any run, '?' one character, everything else itself.
bool Reference(const std::string& p, const std::string& n) {
    // Matches even a name without a dot, which the table below would refuse since it takes '.'
    // literally.
    if (p == "*.*") return true;
    // m[i][j] tells whether the pattern from i matches the name from j; only the two ends match at
    // the start.
    std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(n.size() + 1, 0));
    m[p.size()][n.size()] = 1;
    // Both loops run backwards because a cell reads row i + 1 and column j + 1. For "a*" and "ab",
    // m[2][2] gives m[1][2], then m[1][1], then m[0][0].
    for (size_t i = p.size(); i-- > 0;) {
        for (size_t j = n.size() + 1; j-- > 0;) {
            if (p[i] == '*') {
                // The star stands for nothing, or takes one character and stays in force.
                m[i][j] = m[i + 1][j] || (j < n.size() && m[i][j + 1]);
            } else {
                m[i][j] = j < n.size() && (p[i] == '?' || p[i] == n[j]) && m[i + 1][j + 1];
            }
        }
    }
    return m[0][0];
}

void CheckSearch(const std::string& pattern) {
    static const unsigned masks[] = {0, kAttribDirectory, kAttribDirectory | kAttribHidden | 1};
    const char* slash = strrchr(pattern.c_str(), '/');
    const char* leaf = slash ? slash + 1 : pattern.c_str();
    for (unsigned mask : masks) {
        FindFile find;
        for (bool more = find.First(pattern.c_str(), mask); more; more = find.Next()) {
            const FindEntry& e = find.Entry();
            bool named = HasWildcards(leaf) ? WildcardMatch(leaf, e.name) : strcmp(leaf, e.name) == 0;
            if (!named) abort();
            // One-way check: an entry with the attribute needs it in the mask, but a mask bit
            // demands no such entry.
            if ((e.attrib & kAttribDirectory) && !(mask & kAttribDirectory)) abort();
            if ((e.attrib & kAttribHidden) && !(mask & kAttribHidden)) abort();
            if (e.month < 1 || e.month > 12) abort();
        }
        find.Close();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Also makes the tree's home the working directory, where relative patterns are searched.
    fuzztree::Root();
    const char* text = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(memchr(text, '\0', size));
    std::string pattern(text, nul ? size_t(nul - text) : size);
    std::string name = nul ? std::string(nul + 1, size - size_t(nul + 1 - text)) : "";
    pattern = pattern.substr(0, 255);
    name = name.substr(0, 255);
    // The matcher sees a C string, so the reference must not see bytes after a second NUL.
    name = name.substr(0, strlen(name.c_str()));
    if (WildcardMatch(pattern.c_str(), name.c_str()) != Reference(pattern, name)) abort();
    if (HasWildcards(pattern.c_str()) != (pattern.find_first_of("*?") != std::string::npos))
        abort();
    CheckSearch(pattern);
    return 0;
}
