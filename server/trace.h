// Trace lines of the tracing build: after a traced socket call,
// "Conn - Error %d Line %d doing %s on %d" (session routines) or
// "View - Error %d Line %d doing %s on %d" (the view's handlers), logged
// under '?' with session number -1.  The release build writes none.
#pragma once
#include "platform/winsock.h"
#include "server/lodan_view.h"

#ifdef LODAN_TRACE
void WriteTrace(CLodanView* view, const char* prefix, int error, int line, const char* operation,
                SOCKET socket);
#endif

// failed: the call's result counted as a failure; the error is then read
// from WSAGetLastError, else it is 0.
inline void TraceCall(CLodanView* view, const char* prefix, bool failed, int line,
                      const char* operation, SOCKET socket) {
#ifdef LODAN_TRACE
    WriteTrace(view, prefix, failed ? WSAGetLastError() : 0, line, operation, socket);
#else
    (void)view, (void)prefix, (void)failed, (void)line, (void)operation, (void)socket;
#endif
}

// The "[signal]" line of a notification: the event code in place of the error.
inline void TraceSignal(CLodanView* view, int line, int event, SOCKET socket) {
#ifdef LODAN_TRACE
    WriteTrace(view, "View", event, line, "[signal]", socket);
#else
    (void)view, (void)line, (void)event, (void)socket;
#endif
}

