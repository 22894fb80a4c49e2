// LIST and NLST: the listing is made from the directory search a bounded
// chunk of entries at a time, while the data connection drains, and sent
// by SendData.
#include "transfer/list.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/pathutil.h"
#include "transfer/dataconn.h"
#include "users/users.h"

namespace {

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Directories and read-only files are found; hidden entries are not.
constexpr unsigned kListMask = kAttribReadOnly | kAttribDirectory;
// Directory entries read per fill of the buffer: enough to fill it with
// lines, few enough that a step over a huge directory of which little
// matches stays short.
constexpr int kEntriesPerFill = 256;

int Finish(int length, std::size_t outSize) {
    return length >= 0 && std::size_t(length) < outSize ? length : -1;
}

// Starts the search of the pattern's directory as the session resolves it
// (a restricted session's beneath its home): nothing is found outside it.
FindStep FirstEntry(Session* s, const char* pattern, FindFile* find, int* entriesLeft) {
    SearchPattern split;
    PathAt dir;
    if (!SplitSearchPattern(pattern, &split) || !SessionPath(s, split.dir, &dir))
        return FindStep::end;
    return find->First(dir, split.leaf, kListMask, entriesLeft);
}

int CurrentYear() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_year + 1900;
}

// Appends the line of the search's current entry to the data buffer; false
// when it does not fit now.  An entry whose line cannot be made is left out.
bool PutLine(Session* s, const ListingSource* l) {
    char line[kListLineMax];
    const FindEntry& e = l->find.Entry();
    int n = l->namesOnly ? FormatNameLine(e, line, sizeof line)
                         : FormatListLine(e, l->year, line, sizeof line);
    if (n < 0) return true;
    if (n > kBufferSize - s->dataCount) return false;
    memcpy(s->dataBuffer + s->dataCount, line, size_t(n));
    s->dataCount = int16_t(s->dataCount + n);
    return true;
}

// A listing transfer with its search started; null when the listing cannot
// be made: no memory, or no descriptor for the directory.
TransferFile* StartListing(Session* s, const char* pattern, bool namesOnly) {
    TransferFile* f = NewTransferFile();
    if (!f) return nullptr;
    f->direct = false;
    ListingSource* l = f->listing = new (std::nothrow) ListingSource;
    if (l) {
        l->year = CurrentYear();
        l->namesOnly = namesOnly;
        int left = kEntriesPerFill;
        l->step = FirstEntry(s, pattern, &l->find, &left);
    }
    if (!l || l->step == FindStep::unavailable) {
        delete f;
        return nullptr;
    }
    return f;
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

void FillListing(Session* s, ListingSource* l) {
    int left = kEntriesPerFill;
    for (;;) {
        if (l->step == FindStep::later && left > 0) {
            l->step = l->find.Next(&left);
        } else if (l->step == FindStep::found && PutLine(s, l)) {
            l->step = FindStep::later;
        } else {
            break;
        }
    }
    if (l->step != FindStep::found && l->step != FindStep::later) s->readResult = 0;
}

namespace {

void Listing(Session* s, char* param, bool namesOnly) {
    if (RequireLogin(s)) return;
    EndOpenTransfer(s);
    const char* pattern = *param ? param : "*.*";
    TransferFile* f = StartListing(s, pattern, namesOnly);
    if (!f) {
        RefuseListing(s);
        return;
    }
    s->file = f;
    s->path[0] = '\0';
    s->dataCount = s->dataOffset = 0;
    s->readResult = 1;   // lines to come: FillListing sets 0 after the last
    if (!OpenDataConnection(s, kSendListing)) return;
    LogCommand(s, "%s %s", namesOnly ? "NLST" : "LIST", param);
}

} // namespace

void CmdList(Session* s, char* param) { Listing(s, param, false); }
void CmdNlst(Session* s, char* param) { Listing(s, param, true); }
