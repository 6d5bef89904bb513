// The engine's dynamic-array types and the small free routines that the whole
// engine uses to free objects and to copy, clear and compare byte arrays.
// Arrays carry their element count; an empty array has length 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TZQBBytes = std::vector<uint8_t>;
using TZQBWords = std::vector<uint16_t>;
using TZQBIntegers = std::vector<int32_t>;
using TZQBLongWords = std::vector<uint32_t>;
using TZQBLongWordsArray = std::vector<TZQBLongWords>;
using TZQBChars = std::vector<char16_t>;
using TZQBUnicodeChars = std::vector<char16_t>;
using TZQBAnsiChars = std::vector<char>;
using TZQBStringsArray = std::vector<std::u16string>;
using TZQBByteArray = uint8_t;
using pZQBByteArray = uint8_t*;

// One process-wide list that always stays empty.
extern const TZQBStringsArray EmptyStringsArray;

// Frees the object held by Obj after setting Obj to nil.
template <typename T>
void FreeObjectAndNil(T*& Obj) {
  T* held = Obj;
  Obj = nullptr;
  delete held;
}

template <typename T>
void NilAndFreeObject(T*& Obj) {
  FreeObjectAndNil(Obj);
}

// Value unchanged when a multiple of Multiple, else the next multiple above.
int32_t RoundUpToMultiple(int32_t Value, int32_t Multiple);
int32_t BytesLength(const TZQBBytes& Bytes);
// Unsigned byte-wise comparison; on an equal prefix the shorter is less.
int32_t CompareByteBuffers(const void* Data1, int32_t Length1, const void* Data2, int32_t Length2);
int32_t CompareBytes(const TZQBBytes& Bytes1, const TZQBBytes& Bytes2);
void MoveBytes(const TZQBBytes& Source, int32_t SourceOffset, TZQBBytes& Dest, int32_t DestOffset,
               int32_t Count);
void ClearBytes(TZQBBytes& Data, int32_t Index, int32_t Count);
void ClearWords(TZQBWords& Data, int32_t Index, int32_t Count);
void ClearLongWords(TZQBLongWords& Data, int32_t Index, int32_t Count);
void ClearElements(void* Data, int32_t Index, int32_t Count, int32_t ElementSize);
void MoveElements(const void* Source, int32_t SourceIndex, void* Dest, int32_t DestIndex,
                  int32_t Count, int32_t ElementSize);
