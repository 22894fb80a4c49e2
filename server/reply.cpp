#include "server/reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/handlers.h"
#include "server/lodan_view.h"
#include "server/trace.h"

void Reply(Session* s, const char* text) {
    size_t length = strlen(text);
    if (length + 2 > size_t(kBufferSize - s->outLength)) return;
    memcpy(s->outBuffer + s->outLength, text, length);
    s->outBuffer[s->outLength + length] = '\r';
    s->outBuffer[s->outLength + length + 1] = '\n';
    s->outLength = int16_t(s->outLength + length + 2);
    FlushOutput(s);
}

void ReplyFormat(Session* s, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Reply(s, text);
}

void FlushOutput(Session* s) {
    int sent = 0;
    int n;
    do {
        n = ws::send(s->ctrlSocket, s->outBuffer + sent, s->outLength - sent, 0);
        if (n > 0) sent += n;
    } while (n > 0 && sent < s->outLength);
    TraceCall(s->view, "Conn", n < 0, 132, "send", s->ctrlSocket);
    if (sent > 0) {
        s->outLength = int16_t(s->outLength - sent);
        memmove(s->outBuffer, s->outBuffer + sent, size_t(s->outLength));
    }
}

void CmdQuit(Session* s) {
    Reply(s, "221 Ondrel's FTP Server giving up on you");
    HWND hwnd = s->view ? s->view->GetSafeHwnd() : 0;
    int r = WSAAsyncSelect(s->ctrlSocket, hwnd, 0, 0);
    TraceCall(s->view, "Conn", r != 0, 362, "select", s->ctrlSocket);
    uint16_t lingerOff[2] = {0, 0};
    r = ws::setsockopt(s->ctrlSocket, SOL_SOCKET, SO_LINGER, lingerOff, 4);
    TraceCall(s->view, "Conn", r != 0, 367, "setsockopt", s->ctrlSocket);
    unsigned long blocking = 0;
    r = ws::ioctlsocket(s->ctrlSocket, FIONBIO_, &blocking);
    TraceCall(s->view, "Conn", r != 0, 371, "ioctlsocket", s->ctrlSocket);
    r = ws::shutdown(s->ctrlSocket, 2);
    TraceCall(s->view, "Conn", r != 0, 374, "shutdown", s->ctrlSocket);
    r = ws::closesocket(s->ctrlSocket);
    TraceCall(s->view, "Conn", r != 0, 377, "closesocket", s->ctrlSocket);
    s->ctrlSocket = INVALID_SOCKET;
    if (s->view && s->view->commands) s->view->Log(s->sessionNumber, 'C', "QUIT");
}
