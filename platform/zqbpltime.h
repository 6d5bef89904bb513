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
// The same count from the clock the kernel keeps at its timer tick
// (CLOCK_MONOTONIC_COARSE): it moves in steps of the tick (a few
// milliseconds), never ahead of GetTickCount and behind it by a tick or a
// few (a tick can be skipped while processors idle), but reads at a
// fraction of the cost. For pacing and timing a caller reads often (reports
// once a second, a statement's elapsed time), never for a time-out a caller
// must not end early. Honours the test's tick source as GetTickCount does.
uint32_t GetCoarseTickCount();

// Test hook: while Source is set, GetTickCount returns Source(). Pass nullptr
// to restore the operating system's clock. The switch itself is atomic.
using TTickSource = uint32_t (*)();
void SetTickSourceForTest(TTickSource Source);
// False while a test's tick source is in place: then a sleep of N ms need not
// move GetTickCount by N, and a wait should look at it often.
bool TickSourceIsTheSystemClock();

}  // namespace zqbpl

namespace zqbpl {

// The wall clock broken into calendar fields, in UTC or in the process's
// local time zone. A leap second reads as second 59.
struct TPlClockFields {
  int32_t Year = 1970;
  int32_t Month = 1;  // 1..12
  int32_t Day = 1;    // 1..31
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

TPlClockFields ReadWallClock(bool UTC);

}  // namespace zqbpl
