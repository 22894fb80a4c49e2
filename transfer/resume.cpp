// REST, APPE and STOU: resuming, appending and uniquely named uploads.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transfer/store.h"
#include "users/users.h"

namespace {

// The largest restart offset a file position can take.
constexpr unsigned long long kRestartMax = 0x7fffffffffffffffULL;
// STOU tries the base name, then base.1 up to base.99.
constexpr int kUniqueTries = 100;

// A decimal offset of digits only, at most kRestartMax; false otherwise.
bool ParseOffset(const char* text, unsigned long long* out) {
    unsigned long long n = 0;
    if (!*text) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        unsigned digit = unsigned(*text - '0');
        if (n > (kRestartMax - digit) / 10) return false;
        n = n * 10 + digit;
    }
    *out = n;
    return true;
}

FileResult OpenForAppe(Session*, TransferFile* f, PathAt* at) { return f->OpenAppend(*at); }

// Creates the first name of base, base.1, base.2 ... that does not exist.
FileResult CreateUnique(Session*, TransferFile* f, PathAt* at) {
    f->unique = true;
    char base[sizeof at->path];
    memcpy(base, at->path, sizeof base);
    FileResult r = f->CreateNew(*at);
    for (int k = 1; k < kUniqueTries && r.error == EEXIST; ++k) {
        int length = snprintf(at->path, sizeof at->path, "%s.%d", base, k);
        if (length < 0 || size_t(length) >= sizeof at->path) return {FileCause::generic, ENAMETOOLONG};
        r = f->CreateNew(*at);
    }
    return r;
}

} // namespace

void CmdRest(Session* s, char* param) {
    if (RequireLogin(s)) return;
    unsigned long long offset;
    if (!ParseOffset(param, &offset)) {
        s->restart = 0;   // a REST that fails replaces the last one too
        Reply(s, "501 Syntax error in REST parameter.");
        return;
    }
    s->restart = offset;
    ReplyFormat(s, "350 Restarting at %llu. Send STORE or RETRIEVE to initiate transfer.", offset);
    LogCommand(s, "REST %llu", offset);
}

void CmdAppe(Session* s, char* param) { StartStore(s, param, OpenForAppe, "APPE"); }

// The name is a base in the working directory: one naming another directory
// is refused.
void CmdStou(Session* s, char* param) {
    const char* base = *param ? param : "stou";
    if (strchr(base, '/') || strchr(base, '\\')) {
        if (RequireLogin(s) || RequireWriteAccess(s)) return;
        Reply(s, "550 Some error occurred trying to open the file.");
        return;
    }
    StartStore(s, base, CreateUnique, "STOU");
}
