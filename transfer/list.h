// LIST and NLST: the listing lines and the directory search they come from.
#pragma once
#include <cstddef>

#include "platform/findfile.h"
#include "server/server.h"

// Longest line either formatter makes, CR LF and NUL included.
constexpr std::size_t kListLineMax = 352;

// The LIST line of an entry, in the Unix style, ended by CR LF:
// "-r-xr-xr-x   1 noone    nogroup        12 Jan  5  9:07 name".  Entries
// of a year before currentYear show the year instead of the time; a month
// outside 1 to 12 shows "???".  Returns the length, or -1 when out is too small.
int FormatListLine(const FindEntry& entry, int currentYear, char* out, std::size_t outSize);
// The NLST line: the name and CR LF.
int FormatNameLine(const FindEntry& entry, char* out, std::size_t outSize);

// The directory search of a LIST or NLST, held by its transfer from the
// command to the transfer's end: the lines are made while the data
// connection takes them, so no listing is ever stored whole.
struct ListingSource {
    FindFile find;
    FindStep step = FindStep::end;   // found: Entry() is the next line to write
    int year = 0;                    // the current year when the command came
    bool namesOnly = false;
};

// Appends the lines of further entries to the session's data buffer while
// they fit, reading a bounded number of directory entries; readResult
// becomes 0 once the last line is in the buffer.
void FillListing(Session* s, ListingSource* listing);
