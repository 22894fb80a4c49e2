// Replies written in steps while the control connection drains
// (StartReplyStream): the session's input is held until the last line.
#include "server/dispatch.h"
#include "server/limits.h"
#include "server/lodan_view.h"

namespace {

void EndStream(SessionNode* node) {
    delete node->replyStream;
    node->replyStream = nullptr;
}

// One step of the session's stream; true when its last line is written.
// Otherwise the next step comes with FD_WRITE: the socket layer's own when
// the connection did not take everything (a send would have blocked),
// else one posted now, so that other sessions are served in between.
bool RunStep(SessionNode* node) {
    Session* s = &node->session;
    bool done = node->replyStream->Write(s);
    FlushOutput(s);
    if (done) return true;
    if (s->outLength == 0)
        WSAPostSelectEvent(s->ctrlSocket, s->view->GetSafeHwnd(), WM_CONTROL_SOCKET, FD_WRITE, 0);
    return false;
}

} // namespace

void StartReplyStream(Session* s, ReplyStream* stream) {
    SessionNode* node = NodeOf(s);
    EndStream(node);
    node->replyStream = stream;
    // A reply done in its first step leaves nothing held: the dispatcher
    // goes on with the next command as after any other.
    if (RunStep(node)) EndStream(node);
}

bool ContinueReplyStream(SessionNode* node) {
    if (!node->replyStream) return false;
    if (!RunStep(node)) return true;
    EndStream(node);
    if (HandleInputLines(node)) ReadCommandInput(node);
    return true;
}
