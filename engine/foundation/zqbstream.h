// Engine streams: the abstract TZQBStream shared by file streams, memory
// streams and the components' stream wrapper, and TZQBMemoryStream, a
// growable in-memory buffer with typed little-endian reads and writes. The
// byte forms below are the engine's storage and wire formats: every file
// header, stored object and client/server message is written with them.
//
// Invariants of a memory stream: 0 <= Size <= Capacity; Capacity is a
// multiple of BlockSize; bytes between Size and Capacity that were never
// written are zero; Position is never negative. Reads never raise for
// missing data. A stream belongs to one thread at a time (no lock).
//
// Typed values (n bytes at Position; a read with fewer than n bytes left
// returns 0 / false / #0 / 0.0 and leaves Position where it was):
//
//   write / read                    n    encoding
//   WriteByte / ReadByte            1    unsigned 8-bit
//   WriteBoolean / ReadBoolean      1    01 true, 00 false; any nonzero reads true
//   WriteSmallInt / ReadSmallInt    2    signed 16-bit LE
//   WriteWord / ReadWord            2    unsigned 16-bit LE
//   WriteInteger / ReadInteger      4    signed 32-bit LE
//   WriteTZQBLongWord / ReadLongWord 4   unsigned 32-bit LE
//   WriteLargeInt / ReadLargeInt    8    signed 64-bit LE
//   WriteDouble / ReadDouble        8    IEEE-754 binary64 LE
//   WriteCurrency / ReadCurrency    8    signed 64-bit count of ten-thousandths
//                                        (2.36 is 23600 = 30 5C 00 00 00 00 00 00)
//   WriteChar / ReadChar            1|2  set 0: low byte of the code unit;
//                                        set 1: one UTF-16LE code unit
//
// Length-prefixed text and bytes: prefix n as Word (WordSized) or Integer,
// then the data; character set 1 (Unicode) stores n UTF-16LE code units
// (2n bytes), character set 0 (ANSI) n bytes of the code page. Any other
// character set makes every text operation do nothing.
//
//   WriteString('abc') set 1        03 00 00 00 61 00 62 00 63 00
//   WriteString('abc') set 1, Word  03 00 61 00 62 00 63 00
//   WriteString('abc') set 0        03 00 00 00 61 62 63
//
// Fixed-width text has no prefix and is padded with U+0020 (set 1) or 0x20
// (set 0) up to Count; fixed bytes are padded with 00.
//
// CRC-32: reflected polynomial 0xEDB88320, register starts at 0xFFFFFFFF,
// returned WITHOUT the final inversion (the bitwise NOT of the common
// CRC-32): bytes 61 62 63 give 0xCADBBE3D; StringCRC32('abc') runs over
// 61 00 62 00 63 00 and gives 0x526A854F.
//
// Encrypt(Count)/Decrypt(Count) encipher the whole 8-byte blocks at
// Position in place with Blowfish-CBC, leave Position in front of the
// Count mod 8 trailing bytes (untouched), and reset the chain to the zero
// vector after every call: each call is one independent CBC message.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"

class TZQBBlowfish;
class TZQBDigest;

enum TZQBStreamOrigin : int32_t { orBeginning, orCurrent, orEnd };

// The CRC register update over Length bytes (no inversion at either end).
uint32_t UpdateCRC32(uint32_t Crc, const void* Data, size_t Length);
// CRC over the UTF-16LE bytes of Value; 0xFFFFFFFF for the empty text.
uint32_t StringCRC32(const std::u16string& Value);

// The abstract engine stream. Position and Size are 64-bit and go through
// the four virtual accessors.
class TZQBStream : public TZQBBaseObject {
 public:
  TZQBStream() = default;
  TZQBStream(const TZQBStream&) = delete;
  TZQBStream& operator=(const TZQBStream&) = delete;
  ~TZQBStream() override = default;

  int64_t Position() const { return GetPosition(); }
  int64_t Size() const { return GetSize(); }

  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t GetSize() const = 0;
  virtual void SetSize(int64_t Value) = 0;
  // CRC of bytes 0..Count-1 (Count 0: the whole stream), read in 64 KiB
  // pieces through a scratch memory stream; Position is restored, also when
  // a read raises.
  virtual uint32_t CalculateCRC32(int32_t Count);
  virtual int64_t Seek(int64_t Offset, TZQBStreamOrigin Origin) = 0;
  virtual int32_t Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // 4 bytes through Read(TZQBBytes, 0, 4); Value is 0 unless all 4 came;
  // result = bytes read.
  virtual int32_t ReadInteger(int32_t& Value);
  virtual int32_t ReadLongWord(uint32_t& Value);
  virtual int32_t Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // 4 LE bytes through Write(TZQBBytes, 0, 4); result = bytes written.
  virtual int32_t WriteInteger(int32_t Value);
  virtual int32_t WriteTZQBLongWord(uint32_t Value);
  // Copies Count bytes from Stream's position (Count 0: Stream is rewound
  // and all of it is copied) through one buffer of at most 64 KiB.
  virtual int64_t CopyFrom(TZQBStream& Stream, int64_t Count);
};

class TZQBMemoryStream : public TZQBStream {
 public:
  // CharacterSetToUse: 0 ANSI, 1 Unicode. Empty, owns its memory,
  // BlockSize 8, not shrinkable, with an unkeyed cipher.
  explicit TZQBMemoryStream(int32_t CharacterSetToUse);
  ~TZQBMemoryStream() override;

  int32_t CharacterSet() const { return FCharacterSet; }
  pZQBByteArray Memory() const { return FMemory; }
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t Value);
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t Value);
  bool ShrinkAllowed() const { return FShrinkAllowed; }
  // False while the stream reads memory it was handed and may not resize.
  bool OwnsMemory() const { return FOwnsMemory; }
  void SetShrinkAllowed(bool Value) { FShrinkAllowed = Value; }
  int32_t Available() const { return FSize - FPosition; }

  // The memory stream's Position property is the field itself: Position()
  // reads FPosition and Position(Value) stores Value without clamping to
  // Size (a write there grows the stream; the gap reads as zero bytes);
  // negative values are stored as 0. SetPosition, the abstract stream's
  // operation, clamps to 0..Size whatever the argument's type.
  int32_t Position() const { return FPosition; }
  void Position(int32_t Value) { FPosition = Value < 0 ? 0 : Value; }
  int32_t Size() const { return FSize; }

  int64_t GetPosition() const override;
  void SetPosition(int64_t Value) override;
  int64_t GetSize() const override;
  // Raises "Cannot reallocate memory stream when stream does not own
  // memory" (plain exception) when the size would change on a stream whose
  // memory was handed in. Afterwards Position := Min(Position, Size).
  void SetSize(int64_t Value) override;
  // The same, except that bytes past the present capacity are left as the
  // allocator gives them, not zeroed: for a buffer that writes each byte
  // before it reads it (a private copy of a page that copies the bytes in
  // use and reads nothing past them).
  void SetSizeUnzeroed(int32_t Value);
  uint32_t CalculateCRC32(int32_t Count) override;
  // No clamping to Size; the position is kept within 0..MaxInteger.
  int64_t Seek(int64_t Offset, TZQBStreamOrigin Origin) override;
  int32_t Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  void Truncate() { SetSize(0); }
  // Frees the stream's own memory (Capacity and Size 0) and uses Value as
  // its buffer without owning it; any later size change raises.
  void SetMemory(pZQBByteArray Value);
  // The same with Size bytes at Value: Size and Capacity Size, Position 0;
  // reads and writes stay inside them, and any other size raises.
  void SetMemory(pZQBByteArray Value, int32_t Size);

  // Buffer operations that never grow the stream (callers size it first);
  // each is bounded by Capacity. Count 0 means Available where noted.
  void Clear(int32_t Count = 0);  // zeroes Count bytes at Position, advances
  void MoveTo(TZQBMemoryStream& Destination, int32_t Count = 0);
  void InsertSpace(int32_t Count, int32_t UsedSize);
  void MoveSpace(int32_t Count, int32_t MovePos);
  void DeleteSpace(int32_t Count, int32_t UsedSize);
  int32_t CopyToStream(TZQBStream& Stream, int32_t Count = 0);
  int32_t SaveToStream(TZQBStream& Stream, int32_t Count = 0);
  int32_t CopyFromStream(TZQBStream& Stream, int32_t Count = 0);
  int32_t LoadFromStream(TZQBStream& Stream, int32_t Count = 0);

  // Typed values (see the table above). Inline: a write inside Size and a
  // read are stored and loaded in place; a write that grows the stream goes
  // through WritePointer (and so through SetSize).
  using TZQBStream::ReadInteger;
  using TZQBStream::ReadLongWord;
  void WriteByte(uint8_t Value) { PutTyped<uint8_t>(Value); }
  uint8_t ReadByte() { return GetTyped<uint8_t>(); }
  void WriteBoolean(bool Value) { PutTyped<uint8_t>(Value ? 1 : 0); }
  bool ReadBoolean() { return ReadByte() != 0; }
  void WriteSmallInt(int16_t Value) { PutTyped<int16_t>(Value); }
  int16_t ReadSmallInt() { return GetTyped<int16_t>(); }
  void WriteWord(uint16_t Value) { PutTyped<uint16_t>(Value); }
  uint16_t ReadWord() { return GetTyped<uint16_t>(); }
  int32_t WriteInteger(int32_t Value) final {
    PutTyped<int32_t>(Value);
    return 4;
  }
  virtual int32_t ReadInteger() final { return GetTyped<int32_t>(); }
  int32_t WriteTZQBLongWord(uint32_t Value) final {
    PutTyped<uint32_t>(Value);
    return 4;
  }
  virtual uint32_t ReadLongWord() final { return GetTyped<uint32_t>(); }
  void WriteLargeInt(int64_t Value) { PutTyped<int64_t>(Value); }
  int64_t ReadLargeInt() { return GetTyped<int64_t>(); }
  void WriteDouble(double Value) { PutTyped<uint64_t>(std::bit_cast<uint64_t>(Value)); }
  double ReadDouble() { return std::bit_cast<double>(GetTyped<uint64_t>()); }
  // Currency: a signed 64-bit count of ten-thousandths.
  void WriteCurrency(int64_t Value) { PutTyped<int64_t>(Value); }
  int64_t ReadCurrency() { return GetTyped<int64_t>(); }
  void WriteChar(char16_t Value);
  char16_t ReadChar();
  // Count bytes at Position for a caller that stores a fixed piece of a
  // stream form through one pointer: grown as a write there would grow the
  // stream, Position moved past them; returns where they start. Count is
  // small and not negative; the caller stores every byte.
  uint8_t* WriteSpace(int32_t Count) {
    uint8_t* p = FMemory != nullptr && FPosition <= FSize - Count ? FMemory + FPosition
                                                                  : WritePointer(Count);
    FPosition += Count;
    return p;
  }
  // Pointer to Count readable bytes at Position, or nullptr when fewer
  // remain; Position is left alone (a caller reading a fixed piece in place
  // moves it past what it took).
  const uint8_t* ReadPointer(int32_t Count) const {
    if (int64_t(FSize) - FPosition < Count || FMemory == nullptr) return nullptr;
    return FMemory + FPosition;
  }

  // Length-prefixed text. Count 0 means the whole value; Count is bounded
  // by the value's length and, when WordSized, by 65535. CodePage 0 is the
  // process ANSI code page.
  void WriteString(const std::u16string& Value, int32_t Count = 0, bool WordSized = false,
                   int32_t CodePage = 0) {
    WriteUnicodeString(Value, Count, WordSized, CodePage);
  }
  void ReadString(std::u16string& Value, bool WordSized = false, int32_t CodePage = 0) {
    ReadUnicodeString(Value, WordSized, CodePage);
  }
  void WriteUnicodeString(const std::u16string& Value, int32_t Count = 0, bool WordSized = false,
                          int32_t CodePage = 0);
  void ReadUnicodeString(std::u16string& Value, bool WordSized = false, int32_t CodePage = 0);
  void WriteAnsiString(const std::string& Value, int32_t Count = 0, bool WordSized = false,
                       int32_t CodePage = 0);
  void ReadAnsiString(std::string& Value, bool WordSized = false, int32_t CodePage = 0);
  void WriteBytes(const TZQBBytes& Value, int32_t Count = 0, bool WordSized = false);
  void ReadBytes(TZQBBytes& Value, bool WordSized = false);

  // Fixed-width text and bytes; nothing is done when Count <= 0.
  void WriteFixedString(const std::u16string& Value, int32_t Count, int32_t CodePage = 0) {
    WriteFixedUnicodeString(Value, Count, CodePage);
  }
  void ReadFixedString(std::u16string& Value, int32_t Count, int32_t CodePage = 0) {
    ReadFixedUnicodeString(Value, Count, CodePage);
  }
  void WriteFixedUnicodeString(const std::u16string& Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedUnicodeString(std::u16string& Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedAnsiString(const std::string& Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedAnsiString(std::string& Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedBytes(const TZQBBytes& Value, int32_t Count);
  void ReadFixedBytes(TZQBBytes& Value, int32_t Count);

  // Keys the stream's cipher with the digest's 16 bytes and a zero vector.
  void InitEncryption(const TZQBDigest& PasswordDigest);
  // Count 0 means Available; only whole 8-byte blocks inside Size.
  void Encrypt(int32_t Count = 0);
  void Decrypt(int32_t Count = 0);

 protected:
  // Grows Size to at least NewSize (one growth step); the memory of an owned,
  // non-shrinking stream grows by half again when it must grow (appends).
  void EnsureSize(int64_t NewSize);
  // Grows the stream for n bytes at Position; returns where to store them.
  uint8_t* WritePointer(int32_t n);
  // One typed value at Position, little-endian (see the table above).
  template <typename T>
  void PutTyped(T Value) {
    constexpr int32_t n = int32_t(sizeof(T));
    uint8_t* p = FMemory != nullptr && FPosition <= FSize - n ? FMemory + FPosition
                                                              : WritePointer(n);
    if constexpr (std::endian::native == std::endian::big && n > 1) {
      for (int32_t i = 0; i < n; ++i) p[i] = uint8_t(uint64_t(Value) >> (8 * i));
    } else {
      std::memcpy(p, &Value, sizeof(T));
    }
    FPosition += n;
  }
  // 0 and Position left alone when fewer than sizeof(T) bytes remain.
  template <typename T>
  T GetTyped() {
    constexpr int32_t n = int32_t(sizeof(T));
    if (FMemory == nullptr || FPosition > FSize - n) return T{};
    const uint8_t* p = FMemory + FPosition;
    FPosition += n;
    T v;
    if constexpr (std::endian::native == std::endian::big && n > 1) {
      uint64_t u = 0;
      for (int32_t i = 0; i < n; ++i) u |= uint64_t(p[i]) << (8 * i);
      v = T(u);
    } else {
      std::memcpy(&v, p, sizeof(T));
    }
    return v;
  }
  void WritePrefix(uint8_t* At, int32_t n, bool WordSized);
  int32_t ReadPrefix(bool WordSized);
  void WritePadded(const void* Data, int32_t DataBytes, int32_t TotalBytes, int32_t UnitBytes);
  // Reads Units characters of the stream's character set (as many as it
  // holds) at Position as UTF-16 or ANSI text; nothing for another set.
  void ReadUnicodeUnits(std::u16string& Value, int64_t Units, int32_t CodePage);
  void ReadAnsiUnits(std::string& Value, int64_t Units, int32_t CodePage);

  // For a derived class that holds a few bytes inside the object
  // (TZQBInlineMemoryStream): Memory, Capacity bytes, all zero, is where the
  // stream's data lives while its capacity fits there (nothing allocated);
  // a larger capacity moves the data to allocated memory, and the stream
  // comes back to the inline bytes only after its memory was freed
  // (capacity 0). Called once, from the derived constructor.
  void UseInlineMemory(pZQBByteArray Memory, int32_t Capacity) {
    FInlineMemory = Memory;
    FInlineCapacity = Capacity;
  }

  int32_t FCharacterSet;
  pZQBByteArray FMemory = nullptr;
  // The inline bytes (nullptr: none) and their count; the inline bytes at
  // and past FInlineZeroFrom were never part of the capacity and are zero.
  pZQBByteArray FInlineMemory = nullptr;
  int32_t FInlineCapacity = 0;
  int32_t FInlineZeroFrom = 0;
  bool FOwnsMemory = true;
  int32_t FBlockSize = 8;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  // The unkeyed cipher until InitEncryption keys it; made at first use.
  std::unique_ptr<TZQBBlowfish> FBlowfish;
  TZQBBlowfish& Cipher();

 private:
  // The memory resized to N bytes (N > 0, owned memory): the inline bytes
  // while N fits there and the data is not in allocated memory already,
  // else allocated memory; Zero: the bytes past the old capacity read as
  // zero. Sets FMemory and FCapacity.
  void Reallocate(int32_t N, bool Zero);
  // Frees allocated memory (never the inline bytes).
  void FreeMemory();
};

// A memory stream whose first N bytes of capacity are inside the object: a
// stream that stays that small (a value of a fixed-width type, a short
// text) allocates nothing. Everything else is the memory stream's.
template <int32_t N>
class TZQBInlineMemoryStream : public TZQBMemoryStream {
  static_assert(N > 0 && N % 8 == 0, "a whole number of the default blocks");

 public:
  explicit TZQBInlineMemoryStream(int32_t CharacterSetToUse)
      : TZQBMemoryStream(CharacterSetToUse) {
    UseInlineMemory(FBytes, N);
  }
  TZQBInlineMemoryStream(const TZQBInlineMemoryStream&) = delete;
  TZQBInlineMemoryStream& operator=(const TZQBInlineMemoryStream&) = delete;

 private:
  uint8_t FBytes[N] = {};
};

// Puts a memory stream's position back unless the operation completed
// (Done): the readers of a stream form leave the stream where it was when
// they refuse it.
class TZQBStreamRewind {
 public:
  explicit TZQBStreamRewind(TZQBMemoryStream& Stream)
      : FStream(Stream), FPosition(Stream.Position()) {}
  ~TZQBStreamRewind() {
    if (!FDone) FStream.Position(FPosition);
  }
  TZQBStreamRewind(const TZQBStreamRewind&) = delete;
  TZQBStreamRewind& operator=(const TZQBStreamRewind&) = delete;
  void Done() { FDone = true; }

 private:
  TZQBMemoryStream& FStream;
  int32_t FPosition;
  bool FDone = false;
};
