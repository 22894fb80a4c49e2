// The path resolver and home confinement: ResolveName, and what a restricted
// session opens for a name (SessionPath and OpenAt), on names inside, above
// and beside a fixed tree with links that lead up, out, in a loop and
// nowhere.  Input: first byte chooses the output size (and, by its parity,
// the working directory), the rest (to the first NUL) is the name.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

bool Inside(const char* path, const std::string& home) {
    return path == home || (strncmp(path, home.c_str(), home.size()) == 0 && path[home.size()] == '/');
}

// A restricted session in the home or a directory below it: whatever the
// name, what the kernel opens for it lies inside the home.
void CheckConfined(const char* name, bool inPub) {
    static Session s;
    static std::string home = fuzztree::Root() + "/home";
    if (s.homeFd < 0) {
        s.restricted = 1;
        if (!TakeHome(&s, home.c_str())) abort();
    }
    snprintf(s.cwd, sizeof s.cwd, "%s%s", home.c_str(), inPub ? "/pub" : "");
    PathAt at;
    if (!SessionPath(&s, name, &at)) return;
    if (!at.confined || at.dir != s.homeFd) abort();
    int fd = OpenAt(at, O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    char opened[PATH_MAX];
    bool known = DescriptorPath(fd, opened, sizeof opened);
    close(fd);
    if (known && !Inside(opened, home)) abort();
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
    CheckConfined(name.c_str(), outSize % 2 == 0);
    return 0;
}
