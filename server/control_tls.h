// The control connection's switch to TLS after AUTH, the outcome of its
// handshake, and the session's handshake timer.
#pragma once
#include "server/session.h"

// AUTH was accepted: the session is, or is about to be, on TLS.
inline bool TlsRequested(const Session& s) { return s.tlsPending || s.tlsControl; }
// FD_WRITE flushed the output: a switch waiting for AUTH's reply starts.
void ResumeControlTls(SessionNode* node);
// FD_TLS of the control socket.  A failed handshake ends the session; false
// then, and the node is gone.
bool ControlTlsEvent(SessionNode* node, int error);
// The handshake timer fired: a control handshake still running ends the
// session, a data connection's ends its transfer.
void HandshakeExpired(SessionNode* node);
