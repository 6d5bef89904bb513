// Tick count from CLOCK_MONOTONIC; see zqbpltime.h.
#include "platform/zqbpltime.h"

#include <time.h>

#include <atomic>

namespace zqbpl {

namespace {
std::atomic<TTickSource> GTickSource{nullptr};
}  // namespace

uint32_t GetTickCount() {
  if (TTickSource source = GTickSource.load(std::memory_order_acquire)) {
    return source();
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Computed in unsigned 64 bits, then truncated: the wrap is intended.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SetTickSourceForTest(TTickSource Source) {
  GTickSource.store(Source, std::memory_order_release);
}

}  // namespace zqbpl
