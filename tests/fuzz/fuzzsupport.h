// Helpers shared by the fuzz targets: running one step of a reader that may
// only fail with the errors a damaged input is allowed to give, and the
// patch form through which the file targets damage a file they built
// themselves.
//
// Patch form (what follows a target's own leading bytes): records of four
// bytes, each setting one byte of the file:
//
//   offset  size  meaning
//   0       3     offset in the file, little-endian, taken modulo the size
//   3       1     the byte stored there
//
// A shorter tail is ignored. Setting bytes (rather than flipping them) lets
// the fuzzer's comparison tracing put the numbers a reader compares against
// straight into a page link or a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/zqberror.h"

namespace zqbfuzz {

// Runs Action; an engine error whose code is in Codes ends it quietly (false),
// and so does EZQBPlainException (a stream read error) when Plain is true.
// Anything else that leaves Action is a finding: the run stops here.
template <typename TAction>
bool Step(std::initializer_list<int32_t> Codes, bool Plain, TAction&& Action) {
  try {
    Action();
    return true;
  } catch (const EZQBException& E) {
    for (int32_t code : Codes)
      if (E.ErrorCode() == code) return false;
    std::fprintf(stderr, "unexpected engine error: %s\n", E.what());
    __builtin_trap();
  } catch (const EZQBPlainException& E) {
    if (Plain) return false;
    std::fprintf(stderr, "unexpected error: %s\n", E.what());
    __builtin_trap();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "unexpected exception: %s\n", E.what());
    __builtin_trap();
  }
}

// Stops the run when Condition does not hold (a broken invariant).
inline void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

inline void ApplyPatches(std::vector<uint8_t>& File, const uint8_t* Data, size_t Size) {
  if (File.empty()) return;
  for (size_t i = 0; i + 4 <= Size; i += 4) {
    const size_t offset =
        (size_t(Data[i]) | size_t(Data[i + 1]) << 8 | size_t(Data[i + 2]) << 16) % File.size();
    File[offset] = Data[i + 3];
  }
}

// The stored file of a file target's shape, built once: Build(Shape) returns
// the file's name and bytes. Sets Name to the name.
template <typename TBuild>
const std::vector<uint8_t>& CachedFile(uint8_t Shape, std::u16string& Name, TBuild&& Build) {
  static std::map<uint8_t, std::pair<std::u16string, std::vector<uint8_t>>> files;
  auto it = files.find(Shape);
  if (it == files.end()) it = files.emplace(Shape, Build(Shape)).first;
  Name = it->second.first;
  return it->second.second;
}

inline int32_t Int32At(const std::vector<uint8_t>& Bytes, size_t Offset) {
  if (Offset + 4 > Bytes.size()) return 0;
  return int32_t(uint32_t(Bytes[Offset]) | uint32_t(Bytes[Offset + 1]) << 8 |
                 uint32_t(Bytes[Offset + 2]) << 16 | uint32_t(Bytes[Offset + 3]) << 24);
}

inline void PutInt32(std::vector<uint8_t>& Bytes, size_t Offset, uint32_t Value) {
  if (Offset + 4 > Bytes.size()) return;
  for (int i = 0; i < 4; ++i) Bytes[Offset + size_t(i)] = uint8_t(Value >> (8 * i));
}

}  // namespace zqbfuzz
