// Replies on the control connection.
#pragma once
#include "server/session.h"

// Room kept free in the output buffer: commands are not read while less is
// left, so that every reply of a command fits.
constexpr int kReplyReserve = 2048;

// Appends text and CR LF to the output buffer and sends what the connection
// takes now; the rest waits for FD_WRITE.  A reply that does not fit the room
// left is dropped rather than written past the buffer's end.
void Reply(Session* s, const char* text);
// Reply with printf formatting, built on the stack (no allocation).
void ReplyFormat(Session* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends what it can of the waiting output.
void FlushOutput(Session* s);
