// Stop requests of a server process: SIGTERM and SIGINT are taken off every
// thread (the mask is inherited, so this is called before any thread
// starts) and waited for by one thread, which then stops the server in
// order. Neither function raises.
#pragma once

namespace zqbpl {

// Blocks SIGTERM and SIGINT for the calling thread and the threads it starts.
void BlockStopSignals();
// Waits for SIGTERM or SIGINT (blocked by BlockStopSignals); the signal's
// number.
int WaitForStopSignal();

}  // namespace zqbpl
