// The handlers' side of the event log: the view's switches and its Log.
#include <cstdarg>
#include <cstdio>

#include "server/lodan_view.h"
#include "server/server.h"

namespace {

// Longest text of one log line: a whole command line and its words fit, and
// a line naming two paths of 4095 bytes.
constexpr int kLogTextSize = kReplyTextSize;

// Text beyond 1023 characters is cut, as vsnprintf keeps the last byte for the NUL.
void LogArgs(const Session* s, char category, const char* format, va_list args) {
    char text[kLogTextSize];
    vsnprintf(text, sizeof text, format, args);
    LogLine(s, category, text);
}

} // namespace

// A session without a view counts as having every switch off. The switches are read afresh at each
// call, so a change in the operator window applies from the next line on.
bool LogEnabled(const Session* s, LogSwitch which) {
    const CLodanView* v = s->view;
    if (!v) return false;
    switch (which) {
    case LogSwitch::logging: return v->logging != 0;
    case LogSwitch::puts: return v->puts != 0;
    case LogSwitch::gets: return v->gets != 0;
    case LogSwitch::anonymous: return v->anonymous != 0;
    case LogSwitch::commands: return v->commands != 0;
    case LogSwitch::logins: return v->logins != 0;
    case LogSwitch::connections: return v->connections != 0;
    }
    return false;
}

// Does not look at the switches; a caller that wants gating tests LogEnabled first, as LogFormat
// does.
void LogLine(const Session* s, char category, const char* text) {
    if (s->view) s->view->Log(s->sessionNumber, category, text);
}

// The switch is tested before any formatting, so a line that is off costs no more than the test.
// The category is only the letter written and does not choose the switch.
void LogFormat(const Session* s, LogSwitch which, char category, const char* format, ...) {
    if (!LogEnabled(s, which)) return;
    va_list args;
    va_start(args, format);
    LogArgs(s, category, format, args);
    va_end(args);
}

void LogCommand(const Session* s, const char* format, ...) {
    if (!LogEnabled(s, LogSwitch::commands)) return;
    va_list args;
    va_start(args, format);
    LogArgs(s, 'C', format, args);
    va_end(args);
}
