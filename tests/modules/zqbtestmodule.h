// Shared pieces of the test module libraries: the module's last error
// message, the size-query answer for texts and blocks, and a reader and
// writer of parameter blocks (zqbmoduleapi.h, little-endian, UTF-16 names in
// the Unicode form). Each test library is its own shared object; nothing
// here touches the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/catalog/zqbmoduleapi.h"

namespace zqbtestmodule {

// The message GetZQBModuleErrorMsg delivers (the last failure's).
inline std::u16string& ErrorText() {
  static std::u16string Text;
  return Text;
}

inline TZQBModuleBool Fail(const std::u16string& Message) {
  ErrorText() = Message;
  return 0;
}

// Answers one call of a size query: with a nil buffer the length; with a
// buffer at most *Length units of Value.
template <class Ch>
TZQBModuleBool Deliver(const std::basic_string<Ch>& Value, Ch* Buffer, int32_t* Length) {
  if (Buffer == nullptr) {
    *Length = int32_t(Value.size());
    return 1;
  }
  const size_t n = std::min(size_t(*Length < 0 ? 0 : *Length), Value.size());
  if (n > 0) std::memcpy(Buffer, Value.data(), n * sizeof(Ch));
  return 1;
}

inline TZQBModuleBool DeliverBlock(const std::vector<uint8_t>& Block, void* Buffer,
                                   int32_t* Size) {
  if (Buffer == nullptr) {
    *Size = int32_t(Block.size());
    return 1;
  }
  const size_t n = std::min(size_t(*Size < 0 ? 0 : *Size), Block.size());
  if (n > 0) std::memcpy(Buffer, Block.data(), n);
  return 1;
}

inline std::u16string ToUtf16(const char* Text) {
  std::u16string result;
  while (*Text) result.push_back(char16_t(uint8_t(*Text++)));
  return result;
}

// Engine data type codes the tests use.
enum : int32_t { dtChar = 1, dtInteger = 6 };
enum : int32_t { ptIn = 1, ptOut = 2, ptInOut = 3, ptResult = 4 };

// One parameter of a block with its value (Integer or character only).
struct TParam {
  int32_t ParamType = 0;
  std::u16string Name;
  int32_t DataType = 0, SubType = 0, Length = 0, Scale = 0, Collation = 0;
  bool Null = true;
  int32_t Int = 0;
  std::u16string Text;
};

class TReader {
 public:
  TReader(const void* Data, int32_t Size)
      : FP(static_cast<const uint8_t*>(Data)), FEnd(FP + (Data && Size > 0 ? Size : 0)) {}
  bool Ok() const { return FOk; }
  int32_t I32() {
    if (FEnd - FP < 4) return FOk = false, 0;
    uint32_t v = uint32_t(FP[0]) | uint32_t(FP[1]) << 8 | uint32_t(FP[2]) << 16 |
                 uint32_t(FP[3]) << 24;
    FP += 4;
    return int32_t(v);
  }
  void Skip(int64_t Count) {
    if (Count < 0 || FEnd - FP < Count) {
      FOk = false;
      return;
    }
    FP += Count;
  }
  uint8_t U8() {
    if (FEnd - FP < 1) return FOk = false, 0;
    return *FP++;
  }
  std::u16string Str() {
    const int32_t n = I32();
    std::u16string s;
    if (n < 0 || FEnd - FP < int64_t(n) * 2) return FOk = false, s;
    for (int32_t i = 0; i < n; ++i) s.push_back(char16_t(FP[2 * i] | FP[2 * i + 1] << 8));
    FP += 2 * n;
    return s;
  }
  // The value of a parameter of one of the two types the tests use.
  void Value(TParam& P) {
    P.Null = U8() != 0;
    if (P.Null) return;
    if (P.DataType == dtInteger)
      P.Int = I32();
    else if (P.DataType == dtChar)
      P.Text = Str();
    else
      FOk = false;
  }
  std::vector<TParam> Params() {
    std::vector<TParam> list;
    const int32_t n = I32();
    for (int32_t i = 0; FOk && i < n; ++i) {
      TParam p;
      p.ParamType = I32();
      p.Name = Str();
      p.DataType = I32();
      p.SubType = I32();
      p.Length = I32();
      p.Scale = I32();
      p.Collation = I32();
      Value(p);
      list.push_back(p);
    }
    return list;
  }

 private:
  const uint8_t* FP;
  const uint8_t* FEnd;
  bool FOk = true;
};

class TWriter {
 public:
  std::vector<uint8_t> Bytes;
  void I32(int32_t V) {
    for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(uint32_t(V) >> (8 * i)));
  }
  void Str(const std::u16string& S) {
    I32(int32_t(S.size()));
    for (char16_t c : S) {
      Bytes.push_back(uint8_t(c & 0xFF));
      Bytes.push_back(uint8_t(c >> 8));
    }
  }
  void Value(const TParam& P) {
    Bytes.push_back(P.Null ? 1 : 0);
    if (P.Null) return;
    if (P.DataType == dtInteger)
      I32(P.Int);
    else
      Str(P.Text);
  }
  void Params(const std::vector<TParam>& List) {
    I32(int32_t(List.size()));
    for (const TParam& p : List) {
      I32(p.ParamType);
      Str(p.Name);
      I32(p.DataType);
      I32(p.SubType);
      I32(p.Length);
      I32(p.Scale);
      I32(p.Collation);
      Value(p);
    }
  }
};

}  // namespace zqbtestmodule
