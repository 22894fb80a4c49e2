#include "users/cwd.h"

#include <cstring>
#include <unistd.h>

#include "platform/pathutil.h"

void EnterSessionDirectory(Session* s) {
    if (s->cwd[0]) (void)chdir(s->cwd);
}

bool IsInsideHome(Session* s, const char* path) {
    if (!s->restricted) return true;
    size_t n = strlen(s->home);
    if (n == 0) return false;
    if (strncmp(path, s->home, n) != 0) return false;
    return path[n] == '\0' || s->home[n - 1] == '/' || path[n] == '/';
}

bool ResolveInsideHome(Session* s, const char* name, char* out, size_t outSize) {
    if (!ResolveName(name, out, outSize)) return false;
    return IsInsideHome(s, out);
}
