// Replies on the control connection: the one output buffer of each session.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/server.h"

void Reply(Session* s, const char* text) {
    size_t length = strlen(text);
    // The 2 is for CR LF: with outLength at 16380 a two-character text still fits, a
    // three-character one does not.
    if (length + 2 > size_t(kBufferSize - s->outLength)) return;
    memcpy(s->outBuffer + s->outLength, text, length);
    s->outBuffer[s->outLength + length] = '\r';
    s->outBuffer[s->outLength + length + 1] = '\n';
    s->outLength = int16_t(s->outLength + length + 2);
    FlushOutput(s);
}

bool QueueOutput(Session* s, const char* bytes, int length) {
    // A negative length must stop here, since the size_t cast below would turn it into a huge
    // copy.
    if (length < 0 || length > kBufferSize - s->outLength) return false;
    memcpy(s->outBuffer + s->outLength, bytes, size_t(length));
    s->outLength = int16_t(s->outLength + length);
    return true;
}

void ReplyFormat(Session* s, const char* format, ...) {
    char text[kReplyTextSize];
    va_list args;
    va_start(args, format);
    // A text past 9215 characters is cut here, before Reply adds CR LF, so even a cut reply ends
    // its line.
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
    TraceCall(s, n < 0, 132, "send", s->ctrlSocket);
    // Bytes taken before a failed send still count: of 100 waiting, 60 sent and then an error
    // leaves 40, moved to the front for the next flush.
    if (sent > 0) {
        s->outLength = int16_t(s->outLength - sent);
        memmove(s->outBuffer, s->outBuffer + sent, size_t(s->outLength));
    }
}
