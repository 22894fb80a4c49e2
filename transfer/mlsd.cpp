// MLSD and MLST: machine-readable listings (RFC 3659).
#include <cerrno>

#include "platform/findfile.h"
#include "transfer/dataconn.h"
#include "transfer/list.h"
#include "users/users.h"

namespace {

// Every entry is listed, dot names too ("." and ".." are left out).
constexpr unsigned kFactsMask = kAttribReadOnly | kAttribDirectory | kAttribHidden;

// The MLSD transfer of the directory, its search started; null, the refusal
// sent, when it cannot be listed: "501 Not a directory." for a file, else
// "550 Cannot create the listing" (missing, unreadable, outside the home,
// no descriptor).
TransferFile* StartFacts(Session* s, const char* directory) {
    TransferFile* f = NewListing(ListingStyle::facts);
    if (!f) {
        RefuseListing(s);
        return nullptr;
    }
    ListingSource* l = f->listing;
    l->skipDots = true;
    l->writable = MayWrite(s);
    l->facts = s->mlstFacts;
    l->find.KeepLinksInside(true);
    PathAt at;
    int left = kEntriesPerFill;
    int error = EACCES;
    if (SessionPath(s, directory, &at)) {
        l->step = l->find.First(at, "*", kFactsMask, &left);
        error = l->find.OpenError();
    }
    if (error == 0) return f;
    delete f;
    if (error == ENOTDIR) Reply(s, "501 Not a directory.");
    else RefuseListing(s);
    return nullptr;
}

} // namespace

void CmdMlsd(Session* s, char* param) {
    if (RequireLogin(s)) return;
    EndOpenTransfer(s);
    TransferFile* f = StartFacts(s, *param ? param : ".");
    if (!f || !SendListing(s, f)) return;
    LogCommand(s, "MLSD %s", param);
}

void CmdMlst(Session* s, char* param) {
    if (RequireLogin(s)) return;
    PathAt at;
    FindEntry entry;
    char full[kLongPathSize];
    if (!SessionPath(s, *param ? param : ".", &at) ||
        !DescribePath(at, &entry, full, sizeof full)) {
        Reply(s, "550 No such file or directory.");
    } else {
        char shown[kLongPathSize];
        const char* path = ShownPath(s, full, shown, sizeof shown);
        char facts[kListLineMax];
        if (FormatFacts(entry, MayWrite(s), s->mlstFacts, facts, sizeof facts) < 0) facts[0] = '\0';
        ReplyFormat(s, "250-Listing %s", path);
        ReplyFormat(s, " %s %s", facts, path);
        Reply(s, "250 End.");
    }
    LogCommand(s, "MLST %s", param);
}
