// The operating system's millisecond tick count: CLOCK_MONOTONIC in
// milliseconds, truncated to 32 bits, so it wraps to 0 after about 49.7 days
// exactly as the engine's elapsed-time arithmetic (unsigned subtraction)
// expects. Tests can put their own tick source in place to exercise the wrap
// and time-outs deterministically.
#pragma once

#include <cstdint>

namespace zqbpl {

// Milliseconds since an arbitrary start, modulo 2^32. Thread-safe.
uint32_t GetTickCount();

// Test hook: while Source is set, GetTickCount returns Source(). Pass nullptr
// to restore the operating system's clock. The switch itself is atomic.
using TTickSource = uint32_t (*)();
void SetTickSourceForTest(TTickSource Source);

}  // namespace zqbpl
