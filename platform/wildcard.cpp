#include "platform/wildcard.h"

#include <cstring>

bool WildcardMatch(const char* pattern, const char* name)
{
    if (pattern == nullptr || name == nullptr)
        return false;
    if (std::strcmp(pattern, "*.*") == 0)
        return true;

    // Greedy match with one remembered star: on a mismatch only the most
    // recent star absorbs one more character, so earlier stars are never
    // revisited and the work stays polynomial.
    const char* p = pattern;
    const char* n = name;
    const char* afterStar = nullptr;  // pattern position just past the last '*'
    const char* starName = nullptr;   // name position that star currently covers up to
    while (*n != '\0') {
        if (*p == '*') {
            afterStar = ++p;
            starName = n;
        } else if (*p != '\0' && (*p == '?' || *p == *n)) {
            ++p;
            ++n;
        } else if (afterStar != nullptr) {
            p = afterStar;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

bool HasWildcards(const char* text)
{
    return text != nullptr && std::strpbrk(text, "*?") != nullptr;
}
