// Several event loops ([general] threads).  Loop 0 runs on the main thread
// (with the operator window) and accepts every client; each connection is
// handed to the loop with the fewest sessions and stays there for its whole
// life (control and data sockets, passive listeners, TLS, timers), so that a
// session's work is done on one thread as with one loop.  The other loops
// run on threads of their own, each its own message loop and epoll; the view
// object serves the notifications of every loop under the same handle.
#pragma once
#include "server/extension_settings.h"
#include "server/server.h"

constexpr unsigned kMaxLoops = 256;
// A connection handed over by loop 0: the socket, and the session number
// taken for it.
constexpr UINT WM_HANDED_CONNECTION = 6024;
// Loop 0 asks another loop to publish its rows for the Sessions view.
constexpr UINT WM_PUBLISH_ROWS = 6025;

// [general] threads: absent or 1 one loop (the main thread's), N loops,
// 0 one per online CPU.  Read at start-up; false, with the key, its value
// and what is wrong, for a value that cannot be used.
bool ReadThreadSettings(BadExtensionSetting* bad);
// LoopCount() (server.h): the loops the server runs.
// This thread's loop among them: 0 on the main thread.
unsigned ThisServerLoop();

// Starts loops 1 .. LoopCount()-1, each on its own thread, serving view's
// notifications; false, errno set, when a thread could not be started
// (those started are stopped again).
bool StartServerLoops(CLodanView* view);
// Ends the other loops and waits for their threads (before the view goes).
void StopServerLoops();

// The loop a new connection goes to: the one with the fewest sessions, in
// turn among equals.  Counts the session for it.
unsigned ChooseLoop();
// A session counted for the loop left it (or never started there).
void LoopSessionEnded(unsigned loop = ThisServerLoop());
// One more session for the loop (ChooseLoop counts its own choice).
void CountLoopSession(unsigned loop);
// Posts a message to the view on another loop; false when it cannot.
bool PostToLoop(unsigned loop, UINT message, WPARAM wParam, LPARAM lParam);
