// LIST and NLST: the listing is written to a scratch file, then sent like a
// file by SendData.
#include "transfer/list.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/pathutil.h"
#include "transfer/dataconn.h"
#include "users/users.h"

namespace {

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Directories and read-only files are found; hidden entries are not.
constexpr unsigned kListMask = kAttribReadOnly | kAttribDirectory;

int Finish(int length, std::size_t outSize) {
    return length >= 0 && std::size_t(length) < outSize ? length : -1;
}

// Starts the search of the pattern's directory as the session resolves it
// (a restricted session's beneath its home); false when nothing is found.
bool FirstEntry(Session* s, const char* pattern, FindFile* find) {
    SearchPattern split;
    PathAt dir;
    return SplitSearchPattern(pattern, &split) && SessionPath(s, split.dir, &dir) &&
           find->First(dir, split.leaf, kListMask);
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
    if (FirstEntry(s, pattern, &find)) {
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

// Line building by hand: the listing of a large directory is mostly this
// formatting, and printf's cost per line dominated it.
namespace {

// Appends v in decimal, right-aligned in width characters with the pad.
char* PutNumber(char* p, unsigned long long v, int width, char pad) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = n; i < width; ++i) *p++ = pad;
    while (n) *p++ = digits[--n];
    return p;
}

char* PutText(char* p, const char* text, std::size_t length) {
    memcpy(p, text, length);
    return p + length;
}

} // namespace

int FormatListLine(const FindEntry& e, int currentYear, char* out, std::size_t outSize) {
    static constexpr char kFixed[] = "r-xr-xr-x   1 noone    nogroup ";
    std::size_t nameLength = strnlen(e.name, sizeof e.name);
    // Fixed columns, the widest size (20 digits), the name, CR LF and NUL.
    if (outSize < 1 + sizeof kFixed + 20 + 1 + 4 + 3 + 6 + nameLength + 3) return -1;
    char* p = out;
    *p++ = (e.attrib & kAttribDirectory) ? 'd' : '-';
    p = PutText(p, kFixed, sizeof kFixed - 1);
    p = PutNumber(p, e.size, 8, ' ');
    *p++ = ' ';
    p = PutText(p, e.month >= 1 && e.month <= 12 ? kMonths + 3 * (e.month - 1) : "???", 3);
    *p++ = ' ';
    p = PutNumber(p, unsigned(e.day < 0 ? 0 : e.day), 2, ' ');
    *p++ = ' ';
    if (e.year < currentYear) {
        *p++ = ' ';
        p = PutNumber(p, unsigned(e.year < 0 ? 0 : e.year), 4, ' ');
    } else {
        p = PutNumber(p, unsigned(e.hour < 0 ? 0 : e.hour), 2, ' ');
        *p++ = ':';
        p = PutNumber(p, unsigned(e.minute < 0 ? 0 : e.minute), 2, '0');
    }
    *p++ = ' ';
    p = PutText(p, e.name, nameLength);
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';
    return int(p - out);
}

int FormatNameLine(const FindEntry& e, char* out, std::size_t outSize) {
    return Finish(snprintf(out, outSize, "%s\r\n", e.name), outSize);
}

namespace {

void Listing(Session* s, char* param, bool namesOnly) {
    if (RequireLogin(s)) return;
    EndOpenTransfer(s);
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
    LogCommand(s, "%s %s", namesOnly ? "NLST" : "LIST", param);
}

} // namespace

void CmdList(Session* s, char* param) { Listing(s, param, false); }
void CmdNlst(Session* s, char* param) { Listing(s, param, true); }
