// Free routines over the engine's dynamic arrays. Every routine keeps inside
// the arrays it is given: counts that reach past an end are cut there.
#include "engine/foundation/zqbtype.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Rounds sizes up and compares, copies and zeroes runs of elements. The byte-array versions check
// offsets and lengths, work out the range in 64 bits and only then touch memory. CompareBytes
// hands its arrays to CompareByteBuffers, and the typed clears share ClearArray. No array is
// resized here.
const TZQBStringsArray EmptyStringsArray;

int32_t RoundUpToMultiple(int32_t Value, int32_t Multiple) {
  if (Value % Multiple == 0) return Value;
  // Formed in 64 bits so that an overflow is caught rather than wrapped. 65 with Multiple 64 gives
  // 64 * (1 + 1) = 128.
  const int64_t rounded = int64_t{Multiple} * (Value / Multiple + 1);
  if (rounded > INT32_MAX || rounded < INT32_MIN) {
    throw std::overflow_error("RoundUpToMultiple: result outside 32 bits");
  }
  return static_cast<int32_t>(rounded);
}

int32_t BytesLength(const TZQBBytes& Bytes) { return static_cast<int32_t>(Bytes.size()); }

int32_t CompareByteBuffers(const void* Data1, int32_t Length1, const void* Data2, int32_t Length2) {
  const int32_t n = std::min(Length1, Length2);
  // An empty vector's data() may be null, so memcmp is called only when there are bytes to
  // compare.
  if (n > 0) {
    const int r = std::memcmp(Data1, Data2, static_cast<size_t>(n));
    if (r != 0) return r < 0 ? -1 : 1;
  }
  if (Length1 == Length2) return 0;
  return Length1 < Length2 ? -1 : 1;
}

int32_t CompareBytes(const TZQBBytes& Bytes1, const TZQBBytes& Bytes2) {
  return CompareByteBuffers(Bytes1.data(), BytesLength(Bytes1), Bytes2.data(), BytesLength(Bytes2));
}

void MoveBytes(const TZQBBytes& Source, int32_t SourceOffset, TZQBBytes& Dest, int32_t DestOffset,
               int32_t Count) {
  if (Count <= 0 || Dest.empty() || SourceOffset < 0 || DestOffset < 0) return;
  // An offset past an end makes this negative and nothing is copied. With 10 source bytes,
  // SourceOffset 8 and Count 5, at most 2 bytes move.
  const int64_t avail = std::min<int64_t>(BytesLength(Source) - int64_t{SourceOffset},
                                          BytesLength(Dest) - int64_t{DestOffset});
  const int64_t n = std::min<int64_t>(Count, avail);
  if (n <= 0) return;
  // memmove, because Source and Dest may be the same array with overlapping ranges.
  std::memmove(Dest.data() + DestOffset, Source.data() + SourceOffset, static_cast<size_t>(n));
}

namespace {

template <typename V>
void ClearArray(V& Data, int32_t Index, int32_t Count) {
  if (Count <= 0 || Data.empty() || Index < 0) return;
  // Summed in 64 bits, so a huge Count clears to the end instead of wrapping.
  const int64_t end = std::min<int64_t>(int64_t{Index} + Count, static_cast<int64_t>(Data.size()));
  for (int64_t i = Index; i < end; ++i) Data[static_cast<size_t>(i)] = 0;
}

}  // namespace

void ClearBytes(TZQBBytes& Data, int32_t Index, int32_t Count) { ClearArray(Data, Index, Count); }
void ClearWords(TZQBWords& Data, int32_t Index, int32_t Count) { ClearArray(Data, Index, Count); }
void ClearLongWords(TZQBLongWords& Data, int32_t Index, int32_t Count) {
  ClearArray(Data, Index, Count);
}

void ClearElements(void* Data, int32_t Index, int32_t Count, int32_t ElementSize) {
  if (Count <= 0 || Data == nullptr) return;
  std::memset(static_cast<uint8_t*>(Data) + int64_t{Index} * ElementSize, 0,
              static_cast<size_t>(int64_t{Count} * ElementSize));
}

void MoveElements(const void* Source, int32_t SourceIndex, void* Dest, int32_t DestIndex,
                  int32_t Count, int32_t ElementSize) {
  if (Count <= 0 || Source == nullptr || Dest == nullptr) return;
  std::memmove(static_cast<uint8_t*>(Dest) + int64_t{DestIndex} * ElementSize,
               static_cast<const uint8_t*>(Source) + int64_t{SourceIndex} * ElementSize,
               static_cast<size_t>(int64_t{Count} * ElementSize));
}
