// What the control connection answers by itself: the login guard, QUIT and NOOP.
#include "server/dispatch.h"
#include "server/lodan_view.h"
#include "server/server.h"
#include "server/session.h"

int RequireLogin(Session* s) {
    if (s->loggedIn == 1) return 0;
    Reply(s, "530 Not logged in yet - need a USER and PASS command");
    return 1;
}

namespace {

// Answers 221 and closes the control connection.
void CloseForQuit(Session* s) {
    SessionLeaves(NodeOf(s));   // before the client can see the reply and come again
    Reply(s, "221 Ondrel's FTP Server giving up on you");
    HWND hwnd = s->view ? s->view->GetSafeHwnd() : 0;
    int r = WSAAsyncSelect(s->ctrlSocket, hwnd, 0, 0);
    TraceCall(s, r != 0, 362, "select", s->ctrlSocket);
    uint16_t lingerOff[2] = {0, 0};
    r = ws::setsockopt(s->ctrlSocket, SOL_SOCKET, SO_LINGER, lingerOff, 4);
    TraceCall(s, r != 0, 367, "setsockopt", s->ctrlSocket);
    unsigned long blocking = 0;
    r = ws::ioctlsocket(s->ctrlSocket, FIONBIO_, &blocking);
    TraceCall(s, r != 0, 371, "ioctlsocket", s->ctrlSocket);
    r = ws::shutdown(s->ctrlSocket, 2);
    TraceCall(s, r != 0, 374, "shutdown", s->ctrlSocket);
    r = ws::closesocket(s->ctrlSocket);
    TraceCall(s, r != 0, 377, "closesocket", s->ctrlSocket);
    s->ctrlSocket = INVALID_SOCKET;
    LogCommand(s, "QUIT");
}

} // namespace

// With the extensions, a QUIT during a transfer whose data connection is
// open waits for the transfer's reply (the client learns whether its file
// is whole); no later command is read.  Otherwise it answers 221 and closes
// the control connection; the dispatcher then removes the session.
void CmdQuit(Session* s, char*) {
    if (extensions && s->dataSocket != INVALID_SOCKET) {
        NodeOf(s)->quitWaiting = true;
        return;
    }
    CloseForQuit(s);
}

bool EndWaitingQuit(SessionNode* node) {
    Session* s = &node->session;
    if (!node->quitWaiting || s->dataSocket != INVALID_SOCKET || s->file) return false;
    CloseForQuit(s);
    EndSession(node);
    return true;
}

void CmdNoop(Session* s, char*) { Reply(s, "200 No operation completed successfully"); }
