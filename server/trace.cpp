// The tracing build's lines, written through the view's Log.
#include <cstdio>

#include "server/lodan_view.h"
#include "server/server.h"

#ifdef LODAN_TRACE
void WriteTrace(CLodanView* view, const char* prefix, int error, int line, const char* operation,
                SOCKET socket) {
    if (!view) return;
    char text[128];
    snprintf(text, sizeof text, "%s - Error %d Line %d doing %s on %d", prefix, error, line,
             operation, socket);
    view->Log(-1, '?', text);
}
#endif
