// LIST and NLST: the listing is written to a scratch file, then sent like a
// file by SendData.
#include "transfer/list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/pathutil.h"
#include "server/handlers.h"
#include "server/lodan_view.h"
#include "server/reply.h"
#include "transfer/dataconn.h"
#include "users/cwd.h"

namespace {

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Directories and read-only files are found; hidden entries are not.
constexpr unsigned kListMask = kAttribReadOnly | kAttribDirectory;

int Finish(int length, std::size_t outSize) {
    return length >= 0 && std::size_t(length) < outSize ? length : -1;
}

// A restricted session may only search a directory inside its home.
bool SearchAllowed(Session* s, const char* pattern) {
    if (!s->restricted) return true;
    char dir[kPathMax];
    const char* slash = strrchr(pattern, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == pattern) {
        strcpy(dir, "/");
    } else {
        size_t n = size_t(slash - pattern);
        if (n >= sizeof dir) return false;
        memcpy(dir, pattern, n);
        dir[n] = '\0';
    }
    char resolved[kPathMax];
    if (!realpath(dir, resolved)) return false;
    return IsInsideHome(s, resolved);
}

int CurrentYear() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_year + 1900;
}

// Writes the lines of the matching entries to the scratch file, gathered
// in the session's data buffer.  False when the file cannot be written.
bool WriteListing(Session* s, const char* pattern, bool namesOnly) {
    int year = CurrentYear();
    int used = 0;
    FindFile find;
    if (SearchAllowed(s, pattern) && find.First(pattern, kListMask)) {
        do {
            char line[kListLineMax];
            int n = namesOnly ? FormatNameLine(find.Entry(), line, sizeof line)
                              : FormatListLine(find.Entry(), year, line, sizeof line);
            if (n < 0) continue;
            if (used + n > kBufferSize) {
                if (!s->file->Write(s->dataBuffer, size_t(used)).Ok()) return false;
                used = 0;
            }
            memcpy(s->dataBuffer + used, line, size_t(n));
            used += n;
        } while (find.Next());
    }
    if (used > 0 && !s->file->Write(s->dataBuffer, size_t(used)).Ok()) return false;
    return s->file->Rewind();
}

void RefuseListing(Session* s) { Reply(s, "550 Cannot create the listing"); }

} // namespace

int FormatListLine(const FindEntry& e, int currentYear, char* out, std::size_t outSize) {
    char month[4] = "???";
    if (e.month >= 1 && e.month <= 12) memcpy(month, kMonths + 3 * (e.month - 1), 3);
    char when[24];
    if (e.year < currentYear) snprintf(when, sizeof when, " %4d ", e.year);
    else snprintf(when, sizeof when, "%2d:%02d ", e.hour, e.minute);
    int length = snprintf(out, outSize, "%cr-xr-xr-x   1 noone    nogroup %8llu %s %2d %s%s\r\n",
                          (e.attrib & kAttribDirectory) ? 'd' : '-',
                          static_cast<unsigned long long>(e.size), month, e.day, when, e.name);
    return Finish(length, outSize);
}

int FormatNameLine(const FindEntry& e, char* out, std::size_t outSize) {
    return Finish(snprintf(out, outSize, "%s\r\n", e.name), outSize);
}

void CmdList(Session* s, char* param, bool namesOnly) {
    if (RequireLogin(s)) return;
    EndEarlierTransfer(s);
    EnterSessionDirectory(s);
    const char* pattern = *param ? param : "*.*";
    TransferFile* f = NewTransferFile();
    if (!f || !f->CreateScratch(s->path, kPathSize).Ok()) {
        delete f;
        RefuseListing(s);
        return;
    }
    s->file = f;
    if (!WriteListing(s, pattern, namesOnly)) {
        ReleaseTransferFile(s);
        RefuseListing(s);
        return;
    }
    s->dataCount = s->readResult = s->dataOffset = 0;
    if (!OpenDataConnection(s, kSendListing)) return;
    if (s->view->commands) {
        char text[kInputSize + 8];
        snprintf(text, sizeof text, "%s %s", namesOnly ? "NLST" : "LIST", param);
        s->view->Log(s->sessionNumber, 'C', text);
    }
}
