// LIST, NLST and MLSD: the listing lines and the directory search they come from.
#pragma once
#include <cstddef>

#include "platform/findfile.h"
#include "server/server.h"

struct TransferFile;

// Longest line any formatter makes, CR LF and NUL included.
constexpr std::size_t kListLineMax = 512;

// The LIST line of an entry, in the Unix style, ended by CR LF:
// "-r-xr-xr-x   1 noone    nogroup        12 Jan  5  9:07 name".  Entries
// of a year before currentYear show the year instead of the time; a month
// outside 1 to 12 shows "???".  Returns the length, or -1 when out is too small.
int FormatListLine(const FindEntry& entry, int currentYear, char* out, std::size_t outSize);
// The LIST line of the extensions, the entry's own data in the form of ls -l:
// "drwxr-xr-x    2 alice    staff        4096 Dec 24 03:10 name" (type and
// permission bits of entry.mode, link count, owner and group as given, size,
// the date as FormatListLine's with a two-digit hour), ended by CR LF.
int FormatLongLine(const FindEntry& entry, const char* owner, const char* group, int currentYear,
                   char* out, std::size_t outSize);
// The NLST line: the name and CR LF.
int FormatNameLine(const FindEntry& entry, char* out, std::size_t outSize);
// The facts of an entry (RFC 3659) without a name, each ended by ';':
// "type=file;size=123;modify=20261224031000;perm=adfrw;UNIX.mode=0644;"
// (type=dir for a directory; modify in UTC).  perm: what a session that may
// write may do ("adfrw" a file, "cdeflmp" a directory), or a read-only one
// ("r", "el").  Only the facts whose bits are set in facts (bit k for
// kMlstFactNames[k]).  No CR LF, NUL ended.
int FormatFacts(const FindEntry& entry, bool writable, unsigned facts, char* out,
                std::size_t outSize);
// The MLSD line: the facts, a blank, the name and CR LF.
int FormatFactsLine(const FindEntry& entry, bool writable, unsigned facts, char* out,
                    std::size_t outSize);

// The leading words of a LIST or NLST parameter (extensions) that begin with
// '-' are options: one holding 'a' or 'A' shows names beginning with '.'
// (showHidden), the others are ignored.  Returns what follows them, the
// pattern (empty: the working directory).
const char* SkipListOptions(const char* param, bool* showHidden);

// The form of a listing's lines.
enum class ListingStyle { classic, names, detailed, facts };

// The directory search of a LIST, NLST or MLSD, held by its transfer from
// the command to the transfer's end: the lines are made while the data
// connection takes them, so no listing is ever stored whole.
struct ListingSource {
    FindFile find;
    FindStep step = FindStep::end;   // found: Entry() is the next line to write
    int year = 0;                    // the current year when the command came
    ListingStyle style = ListingStyle::classic;
    bool skipDots = false;           // "." and ".." are left out
    bool writable = false;           // facts: the session may write
    uint8_t facts = 0x1f;            // facts: those shown (Session::mlstFacts)
    bool wholeDirectory = false;     // the name given is a directory: its entries are searched
};

// The year of the local time now (0 when it cannot be read).
int CurrentYear();
// Starts the listing's search for the parameter of LIST or NLST (with the
// extensions: options, and a directory's name lists its entries).  The step
// is unavailable when no descriptor or memory was left for the directory.
void StartSearch(Session* s, const char* param, ListingSource* listing);
// The line of the search's current entry in the listing's style, ended by
// CR LF: its length, 0 when the entry is left out ("." and ".." with
// skipDots), -1 when its line cannot be made.
int CurrentLine(const ListingSource* listing, char* line, std::size_t size);

// A listing transfer with its source, its search not started yet; null
// when memory is short.
TransferFile* NewListing(ListingStyle style);
// Sends the listing whose search the transfer f holds, started: f becomes
// the session's transfer and the data connection is opened.  False when
// that failed at once (the 425 reply has then been sent).
bool SendListing(Session* s, TransferFile* f);
// "550 Cannot create the listing".
void RefuseListing(Session* s);

// Entries a listing's search reads per fill of the buffer.
constexpr int kEntriesPerFill = 256;

// Appends the lines of further entries to the session's data buffer while
// they fit, reading a bounded number of directory entries; readResult
// becomes 0 once the last line is in the buffer.
void FillListing(Session* s, ListingSource* listing);
