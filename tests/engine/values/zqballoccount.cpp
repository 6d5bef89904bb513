// Counts the allocations made through operator new in the binary it is
// linked into (the values tests and the values benchmarks), so that a test
// or a benchmark can show that a path allocates nothing. Kept in its own
// unit: the replaced operators must not be inlined into the callers.
#include "tests/engine/values/zqballoccount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> gAllocations{0};
}  // namespace

int64_t zqbtest::Allocations() { return gAllocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t Size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size == 0 ? 1 : Size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) { return operator new(Size); }
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
