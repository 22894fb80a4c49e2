// What other folders may use of transfer/: the transfer commands and the
// two entry points the control connection core is given.
#pragma once
#include "server/server.h"

void CmdType(Session* s, char* param);
void CmdMode(Session* s, char* param);
void CmdStru(Session* s, char* param);
void CmdPort(Session* s, char* param);
void CmdRetr(Session* s, char* param);
void CmdStor(Session* s, char* param);
// LIST and NLST; the parameter may be empty.
void CmdList(Session* s, char* param);
void CmdNlst(Session* s, char* param);
void CmdAbor(Session* s, char* param);

// ---- [general] extensions=1 ----
void CmdPasv(Session* s, char* param);
void CmdEpsv(Session* s, char* param);    // EPSV, EPSV 1|2, EPSV ALL
void CmdEprt(Session* s, char* param);
// PORT with extensions: refused after EPSV ALL, closes a passive listener.
void CmdPortExtended(Session* s, char* param);
void CmdAppe(Session* s, char* param);
void CmdRest(Session* s, char* param);
void CmdStou(Session* s, char* param);
// The facts MLSD and MLST know, in the order they are shown; a session's
// selection (Session::mlstFacts, OPTS MLST) has bit k for kMlstFactNames[k].
constexpr const char* kMlstFactNames[] = {"type", "size", "modify", "perm", "UNIX.mode"};
constexpr int kMlstFactCount = int(sizeof kMlstFactNames / sizeof kMlstFactNames[0]);
void CmdMlsd(Session* s, char* param);
void CmdMlst(Session* s, char* param);
// STAT with a name (logged in): the LIST lines of the file, or of the
// directory's entries, as a 213 reply ("213-Status follows:", the lines,
// "213 End of status"), written in steps while the control connection
// drains; "550 No such file or directory." when nothing is found.  LIST's
// options are taken.
void StatusOfName(Session* s, char* param);
// FD_ACCEPT of the session's passive listener.
void PassiveSocketEvent(Session* s, int event, int error);
// A session that goes away: its transfer ended without a reply, its passive
// listener and a passive connection no transfer took closed.
void EndSessionData(Session* s);

// A notification of the session's data socket: FD_CONNECT, FD_READ,
// FD_WRITE or FD_CLOSE, with the notification's error.
void DataSocketEvent(Session* s, int event, int error);
// Ends a transfer still open, without a reply (a session that goes away).
void EndOpenTransfer(Session* s);
// Ends a transfer still open with "426 Data connection timed out." ([limits]
// data_timeout): the data socket and the file are closed, the session stays.
void TimeOutTransfer(Session* s);
