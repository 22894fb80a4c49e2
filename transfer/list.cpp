// LIST and NLST: the listing is made from the directory search a bounded
// chunk of entries at a time, while the data connection drains, and sent
// by SendData.
#include "transfer/list.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/account_names.h"
#include "platform/pathutil.h"
#include "platform/wildcard.h"
#include "transfer/dataconn.h"
#include "users/users.h"

namespace {

// Directories and read-only files are found; hidden entries are not.
constexpr unsigned kListMask = kAttribReadOnly | kAttribDirectory;

// Starts the search of the pattern's directory as the session resolves it
// (a restricted session's beneath its home): nothing is found outside it.
FindStep FirstEntry(Session* s, const char* pattern, unsigned mask, FindFile* find,
                    int* entriesLeft) {
    SearchPattern split;
    PathAt dir;
    if (!SplitSearchPattern(pattern, &split) || !SessionPath(s, split.dir, &dir))
        return FindStep::end;
    return find->First(dir, split.leaf, mask, entriesLeft);
}

// With the extensions a name without wildcards that is a directory lists
// its contents, as ls does (*directory set when it opened); any other name
// or pattern is searched as before.
FindStep FirstOfName(Session* s, const char* pattern, unsigned mask, FindFile* find,
                     int* entriesLeft, bool* directory) {
    PathAt dir;
    if (!HasWildcards(pattern) && SessionPath(s, pattern, &dir)) {
        FindStep step = find->First(dir, "*", mask, entriesLeft);
        *directory = find->OpenError() == 0;
        if (find->OpenError() != ENOTDIR) return step;
    }
    return FirstEntry(s, pattern, mask, find, entriesLeft);
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int FormatLine(const ListingSource* l, const FindEntry& e, char* line, std::size_t size) {
    switch (l->style) {
    case ListingStyle::names:
        return FormatNameLine(e, line, size);
    case ListingStyle::detailed:
        return FormatLongLine(e, UserNameOf(e.uid), GroupNameOf(e.gid), l->year, line, size);
    case ListingStyle::facts:
        return FormatFactsLine(e, l->writable, l->facts, line, size);
    case ListingStyle::classic:
        break;
    }
    return FormatListLine(e, l->year, line, size);
}

// Appends the line of the search's current entry to the data buffer; false
// when it does not fit now.  An entry whose line cannot be made is left out.
bool PutLine(Session* s, const ListingSource* l) {
    char line[kListLineMax];
    int n = CurrentLine(l, line, sizeof line);
    if (n <= 0) return true;
    if (n > kBufferSize - s->dataCount) return false;
    memcpy(s->dataBuffer + s->dataCount, line, size_t(n));
    s->dataCount = int16_t(s->dataCount + n);
    return true;
}

} // namespace

void StartSearch(Session* s, const char* param, ListingSource* l) {
    int left = kEntriesPerFill;
    if (!extensions) {
        l->step = FirstEntry(s, *param ? param : "*.*", kListMask, &l->find, &left);
        return;
    }
    bool hidden = false;
    const char* pattern = SkipListOptions(param, &hidden);
    l->skipDots = true;
    // The lines show owners and modes: a link that leads out of a confined
    // home shows itself, not what lies outside.
    l->find.KeepLinksInside(true);
    l->step = FirstOfName(s, *pattern ? pattern : ".", kListMask | (hidden ? kAttribHidden : 0),
                          &l->find, &left, &l->wholeDirectory);
}

int CurrentYear() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_year + 1900;
}

int CurrentLine(const ListingSource* l, char* line, std::size_t size) {
    const FindEntry& e = l->find.Entry();
    if (l->skipDots && IsDotOrDotDot(e.name)) return 0;
    return FormatLine(l, e, line, size);
}

namespace {

// A LIST or NLST transfer with its search started; null when the listing
// cannot be made: no memory, or no descriptor for the directory.
TransferFile* StartListing(Session* s, const char* param, bool namesOnly) {
    ListingStyle style = namesOnly   ? ListingStyle::names
                         : extensions ? ListingStyle::detailed
                                      : ListingStyle::classic;
    TransferFile* f = NewListing(style);
    if (!f) return nullptr;
    StartSearch(s, param, f->listing);
    if (f->listing->step == FindStep::unavailable) {
        delete f;
        return nullptr;
    }
    return f;
}

void Listing(Session* s, char* param, bool namesOnly) {
    if (RequireLogin(s)) return;
    EndOpenTransfer(s);
    TransferFile* f = StartListing(s, param, namesOnly);
    if (!f) {
        RefuseListing(s);
        return;
    }
    if (!SendListing(s, f)) return;
    LogCommand(s, "%s %s", namesOnly ? "NLST" : "LIST", param);
}

} // namespace

const char* SkipListOptions(const char* param, bool* showHidden) {
    *showHidden = false;
    const char* p = param;
    while (*p == '-') {
        std::size_t length = strcspn(p, " ");
        if (memchr(p, 'a', length) || memchr(p, 'A', length)) *showHidden = true;
        p += length;
        while (*p == ' ') ++p;
    }
    return p;
}

TransferFile* NewListing(ListingStyle style) {
    TransferFile* f = NewTransferFile();
    if (!f) return nullptr;
    f->direct = false;
    f->listing = new (std::nothrow) ListingSource;
    if (!f->listing) {
        delete f;
        return nullptr;
    }
    f->listing->year = CurrentYear();
    f->listing->style = style;
    return f;
}

bool SendListing(Session* s, TransferFile* f) {
    s->file = f;
    s->path[0] = '\0';
    s->dataCount = s->dataOffset = 0;
    s->readResult = 1;   // lines to come: FillListing sets 0 after the last
    return OpenDataConnection(s, kSendListing);
}

void RefuseListing(Session* s) { Reply(s, "550 Cannot create the listing"); }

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

void CmdList(Session* s, char* param) { Listing(s, param, false); }
void CmdNlst(Session* s, char* param) { Listing(s, param, true); }
