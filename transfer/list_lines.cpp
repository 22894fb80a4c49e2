// The lines of a listing, built by hand: the listing of a large directory
// is mostly this formatting, and printf's cost per line dominated it.
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include "transfer/list.h"

namespace {

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
// Room for the date column whatever the entry's fields hold.
constexpr std::size_t kDateMax = 3 + 1 + 10 + 1 + 10 + 1 + 10;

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

// Appends text, then blanks up to width characters.
char* PutPadded(char* p, const char* text, std::size_t length, std::size_t width) {
    p = PutText(p, text, length);
    for (std::size_t i = length; i < width; ++i) *p++ = ' ';
    return p;
}

unsigned NonNegative(int v) { return unsigned(v < 0 ? 0 : v); }

// "Jan  5  9:07", or with a year before currentYear "Dec 31  2023"; the
// hour padded with hourPad.
char* PutDate(char* p, const FindEntry& e, int currentYear, char hourPad) {
    p = PutText(p, e.month >= 1 && e.month <= 12 ? kMonths + 3 * (e.month - 1) : "???", 3);
    *p++ = ' ';
    p = PutNumber(p, NonNegative(e.day), 2, ' ');
    *p++ = ' ';
    if (e.year < currentYear) {
        *p++ = ' ';
        return PutNumber(p, NonNegative(e.year), 4, ' ');
    }
    p = PutNumber(p, NonNegative(e.hour), 2, hourPad);
    *p++ = ':';
    return PutNumber(p, NonNegative(e.minute), 2, '0');
}

char* PutName(char* p, const char* name, std::size_t length) {
    p = PutText(p, name, length);
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';
    return p;
}

struct TypeLetter {
    unsigned type;
    char letter;
};
constexpr TypeLetter kTypeLetters[] = {
    {S_IFDIR, 'd'}, {S_IFLNK, 'l'},  {S_IFCHR, 'c'},
    {S_IFBLK, 'b'}, {S_IFIFO, 'p'}, {S_IFSOCK, 's'},
};

// The three permission triplets; the third character shows the special bit
// of its class (set-user-id, set-group-id, sticky) as ls does.
struct PermissionClass {
    unsigned read, write, execute, special;
    char specialExecute, specialOnly;
};
constexpr PermissionClass kPermissionClasses[] = {
    {S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
    {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
    {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'},
};

char* PutMode(char* p, unsigned mode) {
    char type = '-';
    for (const TypeLetter& t : kTypeLetters)
        if ((mode & S_IFMT) == t.type) type = t.letter;
    *p++ = type;
    for (const PermissionClass& c : kPermissionClasses) {
        *p++ = (mode & c.read) ? 'r' : '-';
        *p++ = (mode & c.write) ? 'w' : '-';
        bool execute = (mode & c.execute) != 0;
        if (mode & c.special) *p++ = execute ? c.specialExecute : c.specialOnly;
        else *p++ = execute ? 'x' : '-';
    }
    return p;
}

// "YYYYMMDDHHMMSS" of the time in UTC; nothing when it has no calendar date.
char* PutModify(char* p, std::int64_t mtime) {
    time_t t = time_t(mtime);
    struct tm utc;
    if (!gmtime_r(&t, &utc) || utc.tm_year + 1900 < 0) return p;
    static constexpr char kModify[] = "modify=";
    p = PutText(p, kModify, sizeof kModify - 1);
    p = PutNumber(p, unsigned(utc.tm_year + 1900), 4, '0');
    const int parts[] = {utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
    for (int part : parts) p = PutNumber(p, NonNegative(part), 2, '0');
    *p++ = ';';
    return p;
}

// The perm fact's letters by the entry's kind and the session's right to write.
const char* PermLetters(bool directory, bool writable) {
    if (directory) return writable ? "cdeflmp" : "el";
    return writable ? "adfrw" : "r";
}

// Room for the facts whatever the entry holds.
constexpr std::size_t kFactsMax = 100;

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
    p = PutDate(p, e, currentYear, ' ');
    *p++ = ' ';
    p = PutName(p, e.name, nameLength);
    return int(p - out);
}

int FormatLongLine(const FindEntry& e, const char* owner, const char* group, int currentYear,
                   char* out, std::size_t outSize) {
    std::size_t nameLength = strnlen(e.name, sizeof e.name);
    std::size_t ownerLength = strlen(owner), groupLength = strlen(group);
    // Mode, links, owner, group, size (20 digits), date, name, CR LF, NUL,
    // each column with its blank.
    std::size_t room = 10 + 1 + 10 + 1 + (ownerLength > 8 ? ownerLength : 8) + 1 +
                       (groupLength > 8 ? groupLength : 8) + 1 + 20 + 1 + kDateMax + 1 +
                       nameLength + 3;
    if (outSize < room) return -1;
    char* p = PutMode(out, e.mode);
    *p++ = ' ';
    p = PutNumber(p, e.links, 4, ' ');
    *p++ = ' ';
    p = PutPadded(p, owner, ownerLength, 8);
    *p++ = ' ';
    p = PutPadded(p, group, groupLength, 8);
    *p++ = ' ';
    p = PutNumber(p, e.size, 8, ' ');
    *p++ = ' ';
    p = PutDate(p, e, currentYear, '0');
    *p++ = ' ';
    p = PutName(p, e.name, nameLength);
    return int(p - out);
}

int FormatNameLine(const FindEntry& e, char* out, std::size_t outSize) {
    std::size_t nameLength = strnlen(e.name, sizeof e.name);
    if (outSize < nameLength + 3) return -1;
    return int(PutName(out, e.name, nameLength) - out);
}

int FormatFacts(const FindEntry& e, bool writable, unsigned facts, char* out,
                std::size_t outSize) {
    if (outSize < kFactsMax) return -1;
    bool directory = S_ISDIR(e.mode);
    char* p = out;
    if (facts & 1) {
        static constexpr char kFile[] = "type=file;";
        static constexpr char kDir[] = "type=dir;";
        p = directory ? PutText(p, kDir, sizeof kDir - 1) : PutText(p, kFile, sizeof kFile - 1);
    }
    if (facts & 2) {
        static constexpr char kSize[] = "size=";
        p = PutText(p, kSize, sizeof kSize - 1);
        p = PutNumber(p, e.size, 1, '0');
        *p++ = ';';
    }
    if (facts & 4) p = PutModify(p, e.mtime);
    if (facts & 8) {
        static constexpr char kPerm[] = "perm=";
        p = PutText(p, kPerm, sizeof kPerm - 1);
        const char* letters = PermLetters(directory, writable);
        p = PutText(p, letters, strlen(letters));
        *p++ = ';';
    }
    if (facts & 16) {
        static constexpr char kMode[] = "UNIX.mode=";
        p = PutText(p, kMode, sizeof kMode - 1);
        unsigned bits = e.mode & 07777;
        for (int shift = 9; shift >= 0; shift -= 3) *p++ = char('0' + ((bits >> shift) & 7));
        *p++ = ';';
    }
    *p = '\0';
    return int(p - out);
}

int FormatFactsLine(const FindEntry& e, bool writable, unsigned facts, char* out,
                    std::size_t outSize) {
    std::size_t nameLength = strnlen(e.name, sizeof e.name);
    if (outSize < kFactsMax + 1 + nameLength + 3) return -1;
    int n = FormatFacts(e, writable, facts, out, outSize);
    if (n < 0) return -1;
    char* p = out + n;
    *p++ = ' ';
    return int(PutName(p, e.name, nameLength) - out);
}
