// MFMT (draft-somers-ftp-mfxx): "MFMT YYYYMMDDHHMMSS[.sss] name" sets the
// modification time of a file or directory, in UTC, through the session's
// resolution, so that confinement holds for it as for every name.
#include <cctype>
#include <cstring>
#include <ctime>

#include "commands/handlers.h"
#include "commands/reply_text.h"
#include "platform/pathutil.h"
#include "users/users.h"

namespace {

constexpr int kStampDigits = 14;     // YYYYMMDDHHMMSS
constexpr int kFractionDigits = 9;   // nanoseconds at most

// Digits [from, from + count) of text as a number.
int DigitsAt(const char* text, int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// The time at text, "YYYYMMDDHHMMSS" and an optional fraction ".d...": its
// length, with *when set; 0 when it is no valid time (February 30 neither).
int ParseStamp(const char* text, timespec* when) {
    int n = 0;
    while (n < kStampDigits && isdigit(static_cast<unsigned char>(text[n]))) ++n;
    if (n != kStampDigits) return 0;
    tm fields{};
    fields.tm_year = DigitsAt(text, 0, 4) - 1900;
    fields.tm_mon = DigitsAt(text, 4, 2) - 1;
    fields.tm_mday = DigitsAt(text, 6, 2);
    fields.tm_hour = DigitsAt(text, 8, 2);
    fields.tm_min = DigitsAt(text, 10, 2);
    fields.tm_sec = DigitsAt(text, 12, 2);
    tm asked = fields;
    time_t seconds = timegm(&fields);
    if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon ||
        fields.tm_mday != asked.tm_mday || fields.tm_hour != asked.tm_hour ||
        fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec)
        return 0;   // out of range: timegm moved it
    long nanoseconds = 0;
    if (text[n] == '.') {
        int digits = 0;
        for (++n; isdigit(static_cast<unsigned char>(text[n])); ++n, ++digits)
            if (digits < kFractionDigits) nanoseconds = nanoseconds * 10 + (text[n] - '0');
        if (digits == 0 || digits > kFractionDigits) return 0;
        for (; digits < kFractionDigits; ++digits) nanoseconds *= 10;
    }
    when->tv_sec = seconds;
    when->tv_nsec = nanoseconds;
    return n;
}

} // namespace

void CmdMfmt(Session* s, char* param) {
    if (RequireLogin(s) || RequireWriteAccess(s)) return;
    timespec when{};
    int length = ParseStamp(param, &when);
    const char* name = param + length;
    if (length == 0 || *name != ' ' || !name[1]) {
        Reply(s, "501 Syntax error in MFMT parameters.");
    } else {
        ++name;
        PathAt at;
        char shown[kEchoedNameSize];
        if (SessionPath(s, name, &at) && SetModificationTime(at, when) == 0)
            ReplyFormat(s, "213 Modify=%.*s; %s", length, param,
                        EchoedName(name, shown, sizeof shown));
        else
            Reply(s, "550 Could not set file modification time.");
    }
    LogCommand(s, "MFMT %s", param);
}
