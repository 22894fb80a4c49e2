#include "server/dispatch.h"

#include <cstdio>
#include <cstring>

#include "platform/tls.h"
#include "server/control_tls.h"
#include "server/limits.h"
#include "server/lodan_view.h"

namespace {

void NoSettings() {}
void NoDataEvent(Session*, int, int) {}
void NoTransfer(Session*) {}

const SessionHandlers noHandlers = {nullptr,     0,          nullptr,    0,          NoSettings,
                                    NoDataEvent, NoTransfer, NoTransfer, NoDataEvent, nullptr, 0};
const SessionHandlers* installed = &noHandlers;

bool IsQuit(const Command* c) { return c->handler == CmdQuit; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The line starts after every leading byte with the high bit set (Telnet
// interrupt and synch sequences before a command are dropped this way).
char* LineStart(char* buffer) {
    while (static_cast<unsigned char>(*buffer) >= 128) ++buffer;
    return buffer;
}

void UnidentifiedCommand(Session* s, const char* line) {
    char text[600];
    snprintf(text, sizeof text, "500 Unidentified command %s", line);
    LogLine(s, '!', text + 4);
    Reply(s, text);
}

// Matches one complete line and runs its command.  Returns false when the
// session ended (QUIT).
bool RunLine(Session* s, char* line) {
    const Command* c = MatchCommand(line);
    if (!c) {
        UnidentifiedCommand(s, line);
        return true;
    }
    char* param = line + strlen(c->verb);
    while (*param == ' ') ++param;
    if (!*param && c->rule == kRequiredParam) {
        Reply(s, "501 This command requires a parameter");
    } else if (*param && c->rule == kNoParam) {
        Reply(s, "501 This command takes no parameters");
    } else {
        c->handler(s, param);
        if (IsQuit(c) && !NodeOf(s)->quitWaiting) return false;
        if (c->flags & kEndsRestart) s->restart = 0;
    }
    return true;
}

// Drops the bytes [0, count) of the input buffer, keeping the rest.
void Consume(SessionNode* node, int count) {
    memmove(node->inputBuffer, node->inputBuffer + count, size_t(node->inputCount - count));
    node->inputCount = int16_t(node->inputCount - count);
    node->inputBuffer[node->inputCount] = '\0';
}

// While a bad line is being thrown away, drops input up to its LF.
void SkipDiscarded(SessionNode* node) {
    if (!node->session.discardingLine) return;
    char* lf = static_cast<char*>(memchr(node->inputBuffer, '\n', size_t(node->inputCount)));
    if (!lf) {
        Consume(node, node->inputCount);
        return;
    }
    node->session.discardingLine = false;
    Consume(node, int(lf - node->inputBuffer) + 1);
}

// A line that cannot end in the buffer: the whole buffer without an LF, or a
// NUL before the LF.  It is answered once and thrown away up to its LF.
bool RefuseBadLine(SessionNode* node, char* start) {
    Session& s = node->session;
    size_t textLength = strlen(start);
    char* end = node->inputBuffer + node->inputCount;
    bool hasNul = start + textLength < end;
    if (!hasNul && node->inputCount < InputRoom()) return false;   // just incomplete
    if (hasNul) {
        UnidentifiedCommand(&s, start);
    } else {
        Reply(&s, "500 Command line too long");
    }
    s.discardingLine = true;
    Consume(node, int(start + textLength - node->inputBuffer));
    SkipDiscarded(node);
    return true;
}

} // namespace

void InstallSessionHandlers(const SessionHandlers* handlers) {
    installed = handlers ? handlers : &noHandlers;
}

const SessionHandlers& InstalledHandlers() { return *installed; }

namespace {

// The last entry of the table whose verb begins the line, else match.
const Command* MatchIn(const Command* table, int count, const char* line, const Command* match) {
    for (int k = 0; k < count; ++k) {
        const Command& c = table[k];
        size_t i = 0;
        while (c.verb[i] && line[i] && Upper(line[i]) == c.verb[i]) ++i;
        if (!c.verb[i]) match = &c;   // the last matching entry wins
    }
    return match;
}

} // namespace

const Command* MatchCommand(const char* line) {
    const Command* match = MatchIn(installed->commands, installed->commandCount, line, nullptr);
    if (extensions)
        match = MatchIn(installed->extendedCommands, installed->extendedCount, line, match);
    if (!tlsServerContext) return match;
    return MatchIn(installed->tlsCommands, installed->tlsCount, line, match);
}

bool HandleInputLines(SessionNode* node) {
    Session& s = node->session;
    for (;;) {
        if (InputHeld(node)) return true;   // a login delay runs; its end resumes here
        SkipDiscarded(node);
        if (s.outLength > kBufferSize - ReplyReserve()) {
            s.inputPaused = true;   // FD_WRITE resumes once the client reads its replies
            return true;
        }
        char* start = LineStart(node->inputBuffer);
        char* lf = strchr(start, '\n');
        if (!lf) {
            if (node->inputCount == 0 || !RefuseBadLine(node, start)) return true;
            continue;
        }
        *lf = '\0';
        if (lf > start && lf[-1] == '\r') lf[-1] = '\0';
        int consumed = int(lf + 1 - node->inputBuffer);
        bool wasTls = TlsRequested(s);
        if (!RunLine(&s, start)) {
            EndSession(node);
            return false;
        }
        // After AUTH TLS whatever followed the line in clear text is dropped:
        // nothing sent before the handshake may run as a command.
        Consume(node, TlsRequested(s) && !wasTls ? node->inputCount : consumed);
        NoteCommand(node);
        if (EndedByLoginFailures(node)) return false;
    }
}

bool ReadCommandInput(SessionNode* node) {
    Session& s = node->session;
    // Until AUTH's reply is out, the client's bytes stay in the socket for TLS.
    if (s.inputPaused || InputHeld(node) || s.tlsPending) return true;
    if (node->inputCount >= InputRoom() && !HandleInputLines(node)) return false;
    if (s.inputPaused) return true;
    int n = ws::recv(s.ctrlSocket, node->inputBuffer + node->inputCount,
                     InputRoom() - node->inputCount, 0);
    TraceCall(s.view, "View", n < 1, 260, "recv", s.ctrlSocket);
    if (n > 0) node->inputCount = int16_t(node->inputCount + n);
    node->inputBuffer[node->inputCount] = '\0';
    return HandleInputLines(node);
}

void EndSession(SessionNode* node) {
    installed->endTransfer(&node->session);
    RemoveSession(node);
}

LRESULT CLodanView::OnControlSocketEvent(WPARAM wParam, LPARAM lParam) {
    SOCKET socket = SOCKET(wParam);
    int event = WSAGETSELECTEVENT(lParam);
    TraceSignal(this, 234, event, socket);
    SessionNode* node = FindByControlSocket(socket);
    switch (event) {
    case FD_READ:
        if (node) ReadCommandInput(node);
        break;
    case FD_WRITE:
        if (node) {
            FlushOutput(&node->session);
            ResumeControlTls(node);
            if (ContinueReplyStream(node)) break;   // its end runs the commands that waited
            if (node->session.inputPaused &&
                node->session.outLength <= kBufferSize - ReplyReserve()) {
                node->session.inputPaused = false;
                if (HandleInputLines(node)) ReadCommandInput(node);
            }
        }
        break;
    case FD_TLS:
        if (node) ControlTlsEvent(node, WSAGETSELECTERROR(lParam));
        break;
    case FD_CLOSE: {
        if (node) SessionLeaves(node);
        int r = ws::closesocket(socket);
        TraceCall(this, "View", r != 0, 249, "closesocket", socket);
        if (node) {
            node->session.ctrlSocket = INVALID_SOCKET;
            EndSession(node);
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
