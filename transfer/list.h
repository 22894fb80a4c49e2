// Listing lines of LIST and NLST.
#pragma once
#include <cstddef>

#include "platform/findfile.h"

// Longest line either formatter makes, CR LF and NUL included.
constexpr std::size_t kListLineMax = 352;

// The LIST line of an entry, in the Unix style, ended by CR LF:
// "-r-xr-xr-x   1 noone    nogroup        12 Jan  5  9:07 name".  Entries
// of a year before currentYear show the year instead of the time; a month
// outside 1 to 12 shows "???".  Returns the length, or -1 when out is too small.
int FormatListLine(const FindEntry& entry, int currentYear, char* out, std::size_t outSize);
// The NLST line: the name and CR LF.
int FormatNameLine(const FindEntry& entry, char* out, std::size_t outSize);
