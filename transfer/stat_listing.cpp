// STAT with a name ([general] extensions=1): the LIST lines of a file or a
// directory as a reply on the control connection, made from the directory
// search in steps while the connection drains, as LIST's lines are made
// while the data connection drains.
#include <new>

#include "transfer/list.h"
#include "transfer/transfer.h"

namespace {

constexpr char kHeader[] = "213-Status follows:\r\n";
constexpr char kEnd[] = "213 End of status\r\n";
constexpr char kMissing[] = "550 No such file or directory.\r\n";
constexpr int kHeaderLength = int(sizeof kHeader - 1);

// A line of a reply must not break in two: the control characters of a name
// (a CR or LF above all) are shown as '?', as ls -q shows them.
void MaskControls(char* line, int length) {
    for (int i = 0; i < length - 2; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f) line[i] = '?';
    }
}

class StatusListing : public ReplyStream {
public:
    ListingSource listing;
    bool Write(Session* s) override;

private:
    bool QueueHeaded(Session* s, const char* text, int length);
    bool PutLine(Session* s);
    bool headed = false;   // the 213- line is in the output
};

// Queues text, after the 213- line when that is not out yet; false when the
// two do not fit now.
bool StatusListing::QueueHeaded(Session* s, const char* text, int length) {
    int header = headed ? 0 : kHeaderLength;
    if (header + length > kBufferSize - s->outLength) return false;
    if (!headed) QueueOutput(s, kHeader, kHeaderLength);
    headed = true;
    return QueueOutput(s, text, length);
}

// The line of the search's current entry; false when it does not fit now.
// An entry whose line cannot be made is left out.
bool StatusListing::PutLine(Session* s) {
    char line[kListLineMax];
    int n = CurrentLine(&listing, line, sizeof line);
    if (n <= 0) return true;
    MaskControls(line, n);
    return QueueHeaded(s, line, n);
}

// A bounded number of directory entries per step, as a fill of LIST's data
// buffer reads.  The last line: "213 End of status" once anything was
// listed or the name is a directory, else "550 No such file or directory.".
bool StatusListing::Write(Session* s) {
    ListingSource& l = listing;
    int left = kEntriesPerFill;
    for (;;) {
        if (l.step == FindStep::later && left > 0) {
            l.step = l.find.Next(&left);
        } else if (l.step == FindStep::found && PutLine(s)) {
            l.step = FindStep::later;
        } else {
            break;
        }
    }
    if (l.step == FindStep::found || l.step == FindStep::later) return false;
    l.find.Close();
    if (!headed && !l.wholeDirectory) return QueueOutput(s, kMissing, int(sizeof kMissing - 1));
    return QueueHeaded(s, kEnd, int(sizeof kEnd - 1));
}

} // namespace

void StatusOfName(Session* s, char* param) {
    LogCommand(s, "STAT %s", param);
    StatusListing* stream = new (std::nothrow) StatusListing;
    if (!stream) {
        RefuseListing(s);
        return;
    }
    stream->listing.style = ListingStyle::detailed;
    stream->listing.year = CurrentYear();
    StartSearch(s, param, &stream->listing);
    if (stream->listing.step == FindStep::unavailable) {
        delete stream;
        RefuseListing(s);
        return;
    }
    StartReplyStream(s, stream);
}
