// The path resolver and home confinement: ResolveName and ResolveInsideHome
// on names inside, above and beside a fixed tree with links that lead up,
// out, in a loop and nowhere.  Input: first byte chooses the output size,
// the rest (to the first NUL) is the name.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "fuzz/fuzz_tree.h"
#include "platform/pathutil.h"
#include "users/users.h"

namespace {

// Absolute, no empty, "." or ".." component, no trailing slash but "/".
bool Canonical(const char* p) {
    if (p[0] != '/') return false;
    if (strcmp(p, "/") == 0) return true;
    for (const char* c = p; *c == '/';) {
        const char* next = strchr(c + 1, '/');
        size_t n = next ? size_t(next - c - 1) : strlen(c + 1);
        if (n == 0 || (n == 1 && c[1] == '.') || (n == 2 && c[1] == '.' && c[2] == '.'))
            return false;
        if (!next) return true;
        c = next;
    }
    return false;
}

std::string Parent(const std::string& p) {
    size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

void CheckResolved(const char* name, const char* out, size_t size) {
    if (strlen(out) >= size || !Canonical(out)) abort();
    char real[PATH_MAX];
    if (realpath(name, real)) {
        if (strcmp(real, out) != 0) abort();   // an existing name is its realpath
        return;
    }
    // A new name: its parent exists and resolves to itself, the leaf is not there.
    struct stat st;
    std::string parent = Parent(out);
    if (!realpath(parent.c_str(), real) || parent != real) abort();
    if (lstat(out, &st) == 0) abort();
}

void CheckConfined(const char* name) {
    static Session s;
    s.restricted = 1;
    snprintf(s.home, sizeof s.home, "%s/home", fuzztree::Root().c_str());
    char out[kPathSize];
    if (!ResolveInsideHome(&s, name, out, sizeof out)) return;
    size_t n = strlen(s.home);
    if (strncmp(out, s.home, n) != 0 || (out[n] != '\0' && out[n] != '/')) abort();
    char real[PATH_MAX];
    if (realpath(out, real) && (strncmp(real, s.home, n) != 0 || (real[n] && real[n] != '/')))
        abort();   // a link inside the home that leads out of it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzztree::Root();
    if (size < 1) return 0;
    size_t outSize = data[0] == 0 ? kPathMax : data[0];
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    name = name.substr(0, strlen(name.c_str()));
    char out[kPathMax];
    memset(out, 'x', sizeof out);
    if (ResolveName(name.c_str(), out, outSize)) CheckResolved(name.c_str(), out, outSize);
    CheckConfined(name.c_str());
    return 0;
}
