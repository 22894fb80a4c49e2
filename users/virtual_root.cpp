// The virtual root: paths a restricted session gives and is shown, relative
// to its home, with extensions on.
#include "users/virtual_root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Takes the last component off the path (no leading or trailing '/').
void DropLast(char* path, std::size_t* length) {
    while (*length > 0 && path[*length - 1] != '/') --*length;
    if (*length > 0) --*length;
    path[*length] = '\0';
}

// Appends the components of text to the path: "." is skipped, ".." takes
// the last one off (at the root it stays there).  False when it does not fit.
bool AddComponents(const char* text, char* path, std::size_t size, std::size_t* length) {
    for (;;) {
        while (*text == '/') ++text;
        std::size_t n = strcspn(text, "/");
        if (n == 0) return true;
        if (n == 2 && text[0] == '.' && text[1] == '.') {
            DropLast(path, length);
        } else if (n != 1 || text[0] != '.') {
            std::size_t separator = *length > 0 ? 1 : 0;
            if (*length + separator + n >= size) {
                errno = ENAMETOOLONG;
                return false;
            }
            if (separator) path[(*length)++] = '/';
            memcpy(path + *length, text, n);
            *length += n;
            path[*length] = '\0';
        }
        text += n;
    }
}

// The part of the path below the home, as the home is named at login or, when
// it was moved since, as the kernel names its descriptor now; null when the
// path is inside neither.
const char* BelowEitherHome(const Session* s, const char* path) {
    if (IsInsideHome(s, path)) return BelowHome(s, path);
    char now[kPathMax];
    if (s->homeFd < 0 || !DescriptorPath(s->homeFd, now, sizeof now)) return nullptr;
    std::size_t n = strlen(now);
    if (strncmp(path, now, n) != 0 || (path[n] && path[n] != '/' && now[n - 1] != '/'))
        return nullptr;
    path += n;
    while (*path == '/') ++path;
    return path;
}

} // namespace

const char* BelowHome(const Session* s, const char* path) {
    const char* rest = path + strlen(s->home);
    while (*rest == '/') ++rest;
    return rest;
}

bool VirtualName(const Session* s, const char* name, char* out, std::size_t outSize) {
    std::size_t length = 0;
    if (outSize < 2) {
        errno = ENAMETOOLONG;
        return false;
    }
    out[0] = '\0';
    // The working directory is the kernel's name of a directory beneath the
    // home; one that is not counts as the root.
    const char* cwd = name[0] != '/' ? BelowEitherHome(s, s->cwd) : nullptr;
    if (cwd && !AddComponents(cwd, out, outSize, &length)) return false;
    if (!AddComponents(name, out, outSize, &length)) return false;
    if (length == 0) strcpy(out, ".");
    return true;
}

bool VirtualPath(const Session* s, const char* name, bool confined, PathAt* out) {
    out->dir = s->homeFd;
    out->confined = confined;
    out->root = confined ? s->home : nullptr;
    if (s->homeFd < 0) {
        errno = EACCES;
        return false;
    }
    return VirtualName(s, name, out->path, sizeof out->path);
}

bool HasVirtualRoot(const Session* s) { return extensions && s->restricted; }

const char* ShownPath(const Session* s, const char* path, char* out, std::size_t outSize) {
    const char* below = HasVirtualRoot(s) && outSize > 0 ? BelowEitherHome(s, path) : nullptr;
    if (!below) return path;   // not a server path below the home: a name as given
    snprintf(out, outSize, "/%s", below);
    return out;
}

const char* QuotedPath(const char* path, char* out, std::size_t outSize) {
    std::size_t n = 0;
    for (; *path; ++path) {
        std::size_t width = *path == '"' ? 2 : 1;
        if (n + width >= outSize) break;
        out[n++] = *path;
        if (width == 2) out[n++] = '"';
    }
    if (outSize > 0) out[n] = '\0';
    return out;
}
