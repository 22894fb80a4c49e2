// Passive mode ([general] extensions=1): the listener a PASV or EPSV opens,
// the one connection it accepts, and what PORT, EPRT and the session's end
// do to them.
#pragma once
#include <cstdint>

#include "server/server.h"

// Opens the session's passive listener (the previous one must be closed):
// on the control connection's local address, or on the family's wildcard
// address when passive_address is set, at an ephemeral port or one of
// passive_ports.  Its port in *port; false when no port could be had.
bool OpenPassiveListener(Session* s, uint16_t* port);
// Closes the listener and a connection it accepted that no transfer took.
void ClosePassive(Session* s);
// The accepted connection becomes the data socket (lingering off); false
// when there is none.
bool TakePassiveConnection(Session* s);

// PASV, EPSV, PORT and EPRT replace the data connection's source: a
// transfer still waiting for the client to connect is answered
// "425 Data connection cancelled." and released, then the passive state is
// closed.
void EndPassiveMode(Session* s);
// After EPSV ALL: answers "503 Only EPSV is accepted after EPSV ALL." and
// returns true.
bool RefusedAfterEpsvAll(Session* s);
// "522 Network protocol not supported, use (1)", or (2) on an IPv6 connection.
void ReplyProtocolNotSupported(Session* s);
