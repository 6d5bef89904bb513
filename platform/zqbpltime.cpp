// Tick count from CLOCK_MONOTONIC and the wall clock; see zqbpltime.h.
#include "platform/zqbpltime.h"

#include <time.h>

#include <atomic>

namespace zqbpl {

namespace {
// Supplies a 32-bit millisecond tick count and a broken-down wall clock. Both tick functions go
// through one reader, which asks an installed test source first and the given system clock
// otherwise; the wall clock ignores that source.
std::atomic<TTickSource> GTickSource{nullptr};
}  // namespace

namespace {
uint32_t ReadTicks(clockid_t Clock) {
  if (TTickSource source = GTickSource.load(std::memory_order_acquire)) {
    return source();
  }
  timespec ts{};
  clock_gettime(Clock, &ts);
  // Computed in unsigned 64 bits, then truncated: the wrap is intended.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The count restarts from 0 after 2^32 ms, about 49.7 days. The unsigned difference of two
  // readings survives one wrap: 5 - 4294967290 gives 11.
  return static_cast<uint32_t>(ms);
}
}  // namespace

uint32_t GetTickCount() { return ReadTicks(CLOCK_MONOTONIC); }

// The coarse clock is cheaper to read but advances only with the kernel's timer tick.
uint32_t GetCoarseTickCount() {
#ifdef CLOCK_MONOTONIC_COARSE
  return ReadTicks(CLOCK_MONOTONIC_COARSE);
#else
  return ReadTicks(CLOCK_MONOTONIC);
#endif
}

void SetTickSourceForTest(TTickSource Source) {
  GTickSource.store(Source, std::memory_order_release);
}

bool TickSourceIsTheSystemClock() { return GTickSource.load(std::memory_order_acquire) == nullptr; }

}  // namespace zqbpl

namespace zqbpl {

TPlClockFields ReadWallClock(bool UTC) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  tm fields{};
  TPlClockFields result;
  // A failed conversion returns the fields as TPlClockFields initialises them.
  if ((UTC ? gmtime_r(&seconds, &fields) : localtime_r(&seconds, &fields)) == nullptr) return result;
  result.Year = fields.tm_year + 1900;
  result.Month = fields.tm_mon + 1;
  result.Day = fields.tm_mday;
  result.Hour = fields.tm_hour;
  result.Minute = fields.tm_min;
  // tm_sec can be 60 in a leap second, which is held at 59.
  result.Second = fields.tm_sec > 59 ? 59 : fields.tm_sec;
  result.MSecond = static_cast<int32_t>(now.tv_nsec / 1000000);
  return result;
}

}  // namespace zqbpl
