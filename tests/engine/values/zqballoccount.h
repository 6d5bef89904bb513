// The allocation counter of zqballoccount.cpp.
#pragma once

#include <cstdint>

namespace zqbtest {

// Allocations made through operator new so far in this binary.
int64_t Allocations();

}  // namespace zqbtest
