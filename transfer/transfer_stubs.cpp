// Placeholders until the transfer commands exist.
#include "server/handlers.h"
#include "server/lodan_view.h"
#include "server/reply.h"

namespace {
// A true result from RequireLogin ends the command here, so the 502 goes out only when it returns
// false.
void Guarded(Session* s) {
    if (RequireLogin(s)) return;
    Reply(s, "502 Command not implemented");
}
} // namespace

void CmdType(Session* s, char*) { Guarded(s); }
void CmdMode(Session* s, char*) { Guarded(s); }
void CmdStru(Session* s, char*) { Guarded(s); }
void CmdPort(Session* s, char*) { Guarded(s); }
void CmdRetr(Session* s, char*) { Guarded(s); }
void CmdStor(Session* s, char*) { Guarded(s); }
void CmdList(Session* s, char*, bool) { Guarded(s); }
// Unlike the commands above, this replies 226 without calling RequireLogin first, and it touches
// no session state.
void CmdAbor(Session* s) { Reply(s, "226 Abort successful."); }
void EndTransfer(Session*, bool) {}
LRESULT CLodanView::OnDataSocketEvent(WPARAM, LPARAM) { return 0; }
