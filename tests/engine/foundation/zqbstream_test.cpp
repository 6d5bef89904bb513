// The memory stream's byte forms (the engine's storage and wire encodings),
// truncated reads, growth, buffer operations, the CRC-32 and the stream
// encryption; the abstract stream's operations over a plain vector stream.
#include "engine/foundation/zqbstream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"

namespace {

TZQBBytes Contents(const TZQBMemoryStream& ms) {
  if (ms.Size() == 0) return {};
  return TZQBBytes(ms.Memory(), ms.Memory() + ms.Size());
}

TZQBBytes Pattern(size_t n) {
  TZQBBytes r(n);
  for (size_t i = 0; i < n; ++i) r[i] = uint8_t(i * 131 + (i >> 8));
  return r;
}

// A stream that is not a memory stream (stands in for a file stream).
class TVectorStream : public TZQBStream {
 public:
  explicit TVectorStream(TZQBBytes Data) : FData(std::move(Data)) {}
  int64_t GetPosition() const override { return FPos; }
  void SetPosition(int64_t Value) override { FPos = Value; }
  int64_t GetSize() const override { return int64_t(FData.size()); }
  void SetSize(int64_t Value) override { FData.resize(size_t(Value)); }
  int64_t Seek(int64_t Offset, TZQBStreamOrigin Origin) override {
    FPos = (Origin == orBeginning ? 0 : Origin == orCurrent ? FPos : GetSize()) + Offset;
    return FPos;
  }
  int32_t Read(TZQBBytes& Buffer, int32_t Offset, int32_t Count) override {
    return Read(Buffer.data() + Offset, Count);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    ++Reads;
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, GetSize() - FPos));
    std::copy_n(FData.begin() + FPos, n, static_cast<uint8_t*>(Buffer));
    FPos += n;
    return int32_t(n);
  }
  int32_t Write(const TZQBBytes& Buffer, int32_t Offset, int32_t Count) override {
    return Write(Buffer.data() + Offset, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (FPos + Count > GetSize()) FData.resize(size_t(FPos + Count));
    std::copy_n(static_cast<const uint8_t*>(Buffer), Count, FData.begin() + FPos);
    FPos += Count;
    return Count;
  }
  TZQBBytes FData;
  int64_t FPos = 0;
  int Reads = 0;
};

// ---- typed values ----------------------------------------------------------

struct TypedCase {
  const char* name;
  std::function<void(TZQBMemoryStream&)> write;
  TZQBBytes bytes;
  std::function<void(TZQBMemoryStream&)> readBack;  // EXPECTs the value
};

TEST(TZQBMemoryStream, TypedValuesByteForByte) {
  const TypedCase cases[] = {
      {"Byte",
       [](auto& s) { s.WriteByte(0xAB); },
       {0xAB},
       [](auto& s) { EXPECT_EQ(s.ReadByte(), 0xAB); }},
      {"BooleanTrue",
       [](auto& s) { s.WriteBoolean(true); },
       {0x01},
       [](auto& s) { EXPECT_TRUE(s.ReadBoolean()); }},
      {"BooleanFalse",
       [](auto& s) { s.WriteBoolean(false); },
       {0x00},
       [](auto& s) { EXPECT_FALSE(s.ReadBoolean()); }},
      {"SmallInt",
       [](auto& s) { s.WriteSmallInt(-2); },
       {0xFE, 0xFF},
       [](auto& s) { EXPECT_EQ(s.ReadSmallInt(), -2); }},
      {"Word",
       [](auto& s) { s.WriteWord(0x1234); },
       {0x34, 0x12},
       [](auto& s) { EXPECT_EQ(s.ReadWord(), 0x1234); }},
      {"Integer",
       [](auto& s) { s.WriteInteger(-123456789); },
       {0xEB, 0x32, 0xA4, 0xF8},
       [](auto& s) { EXPECT_EQ(s.ReadInteger(), -123456789); }},
      {"LongWord",
       [](auto& s) { s.WriteTZQBLongWord(0xDEADBEEF); },
       {0xEF, 0xBE, 0xAD, 0xDE},
       [](auto& s) { EXPECT_EQ(s.ReadLongWord(), 0xDEADBEEFu); }},
      {"LargeInt",
       [](auto& s) { s.WriteLargeInt(-2); },
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       [](auto& s) { EXPECT_EQ(s.ReadLargeInt(), -2); }},
      {"Double",
       [](auto& s) { s.WriteDouble(1.5); },
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F},
       [](auto& s) { EXPECT_EQ(s.ReadDouble(), 1.5); }},
      // 2.36 as a currency is 23600 ten-thousandths.
      {"Currency",
       [](auto& s) { s.WriteCurrency(23600); },
       {0x30, 0x5C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       [](auto& s) { EXPECT_EQ(s.ReadCurrency(), 23600); }},
  };
  for (int cs = 0; cs <= 1; ++cs)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      TZQBMemoryStream ms(cs);
      c.write(ms);
      EXPECT_EQ(Contents(ms), c.bytes);
      EXPECT_EQ(ms.Position(), int32_t(c.bytes.size()));
      ms.Position(0);
      c.readBack(ms);
      EXPECT_EQ(ms.Position(), int32_t(c.bytes.size()));
    }
}

TEST(TZQBMemoryStream, CharByCharacterSet) {
  TZQBMemoryStream ansi(0), uni(1), other(2);
  ansi.WriteChar(u'\x0141');  // only the low 8 bits on an ANSI stream
  uni.WriteChar(u'\x0141');
  other.WriteChar(u'A');
  EXPECT_EQ(Contents(ansi), TZQBBytes({0x41}));
  EXPECT_EQ(Contents(uni), TZQBBytes({0x41, 0x01}));
  EXPECT_EQ(other.Size(), 0);
  ansi.Position(0);
  uni.Position(0);
  EXPECT_EQ(ansi.ReadChar(), u'A');
  EXPECT_EQ(uni.ReadChar(), u'\x0141');
  other.WriteByte(0x41);
  other.Position(0);
  EXPECT_EQ(other.ReadChar(), u'\0');
  EXPECT_EQ(other.Position(), 0);
}

TEST(TZQBMemoryStream, TruncatedTypedReadsReturnZeroAndStay) {
  TZQBMemoryStream ms(1);
  ms.WriteByte(1);
  ms.WriteByte(2);
  ms.WriteByte(3);
  ms.Position(0);
  EXPECT_EQ(ms.ReadInteger(), 0);
  EXPECT_EQ(ms.Position(), 0);
  EXPECT_EQ(ms.ReadLongWord(), 0u);
  EXPECT_EQ(ms.ReadLargeInt(), 0);
  EXPECT_EQ(ms.ReadDouble(), 0.0);
  EXPECT_EQ(ms.ReadCurrency(), 0);
  EXPECT_EQ(ms.Position(), 0);
  ms.Position(2);
  EXPECT_EQ(ms.ReadWord(), 0);
  EXPECT_EQ(ms.ReadChar(), u'\0');
  EXPECT_EQ(ms.Position(), 2);
  ms.Position(3);
  EXPECT_EQ(ms.ReadByte(), 0);
  EXPECT_FALSE(ms.ReadBoolean());

  // A Boolean is true for any nonzero byte.
  TZQBMemoryStream b(1);
  b.WriteByte(0x02);
  b.Position(0);
  EXPECT_TRUE(b.ReadBoolean());
}

// A memory stream that counts its size changes (as a large-object stream
// that marks its value on every change does).
class TSizeCountingStream : public TZQBMemoryStream {
 public:
  TSizeCountingStream() : TZQBMemoryStream(1) {}
  void SetSize(int64_t Value) override {
    ++SizeChanges;
    TZQBMemoryStream::SetSize(Value);
  }
  int SizeChanges = 0;
};

TEST(TZQBMemoryStream, TypedWritesInsideSizeOverwriteInPlace) {
  TSizeCountingStream ms;
  ms.SetSize(12);
  ms.SizeChanges = 0;
  ms.Position(0);
  ms.WriteInteger(0x04030201);
  ms.WriteLargeInt(-1);
  EXPECT_EQ(ms.Size(), 12);
  EXPECT_EQ(ms.SizeChanges, 0);
  EXPECT_EQ(Contents(ms), (TZQBBytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // One that runs past Size grows the stream through SetSize.
  ms.Position(10);
  ms.WriteInteger(0x0D0C0B0A);
  EXPECT_EQ(ms.Size(), 14);
  EXPECT_EQ(ms.SizeChanges, 1);
  EXPECT_EQ(ms.Position(), 14);
  // Past the end the gap reads as zero bytes; reads beyond Size give 0.
  ms.Position(16);
  ms.WriteWord(0x0201);
  EXPECT_EQ(ms.Size(), 18);
  ms.Position(14);
  EXPECT_EQ(ms.ReadWord(), 0);
  EXPECT_EQ(ms.ReadWord(), 0x0201);
  ms.Position(40);
  EXPECT_EQ(ms.ReadByte(), 0);
  EXPECT_EQ(ms.Position(), 40);
}

TEST(TZQBMemoryStream, ShortTextsOfEveryLengthRoundTrip) {
  const std::u16string full = u"abcdefgh";
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    const std::u16string text = full.substr(0, n);
    TZQBMemoryStream ms(1);
    ms.WriteString(text);
    ms.WriteByte(0xEE);
    ASSERT_EQ(ms.Size(), int32_t(4 + 2 * n + 1));
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(ms.Memory()[4 + 2 * i], uint8_t(text[i]));
      EXPECT_EQ(ms.Memory()[5 + 2 * i], 0);
    }
    ms.Position(0);
    std::u16string back;
    ms.ReadString(back);
    EXPECT_EQ(back, text);
    EXPECT_EQ(ms.ReadByte(), 0xEE);
  }
}

TEST(TZQBMemoryStream, BaseReadIntegerReadsWhatIsThere) {
  // The abstract stream's form reports the bytes it read and gives 0.
  TZQBMemoryStream ms(1);
  ms.WriteWord(7);
  ms.WriteByte(0);
  ms.Position(0);
  int32_t v = 99;
  EXPECT_EQ(ms.TZQBStream::ReadInteger(v), 3);
  EXPECT_EQ(v, 0);
  ms.Position(0);
  ms.WriteInteger(42);
  ms.Position(0);
  uint32_t w = 0;
  EXPECT_EQ(ms.TZQBStream::ReadLongWord(w), 4);
  EXPECT_EQ(w, 42u);
}

// ---- length-prefixed text ---------------------------------------------------

struct StringCase {
  int32_t charset;
  std::u16string text;
  int32_t count;
  bool wordSized;
  TZQBBytes bytes;
};

TEST(TZQBMemoryStream, WriteStringForms) {
  const StringCase cases[] = {
      {1, u"abc", 0, false, {0x03, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {1, u"abc", 0, true, {0x03, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {0, u"abc", 0, false, {0x03, 0, 0, 0, 0x61, 0x62, 0x63}},
      {0, u"abc", 0, true, {0x03, 0, 0x61, 0x62, 0x63}},
      {1, u"xyz", 2, false, {0x02, 0, 0, 0, 0x78, 0, 0x79, 0}},
      {0, u"xyz", 2, false, {0x02, 0, 0, 0, 0x78, 0x79}},
      {1, u"", 0, false, {0, 0, 0, 0}},
      {0, u"", 0, true, {0, 0}},
      // Code page 1252 (the process ANSI code page): e-acute and the euro sign.
      {0, u"\u00E9\u20AC", 0, false, {0x02, 0, 0, 0, 0xE9, 0x80}},
      {1, u"\u00E9\u20AC", 0, false, {0x02, 0, 0, 0, 0xE9, 0x00, 0xAC, 0x20}},
      // A Count beyond the text is bounded by it.
      {1, u"ab", 5, false, {0x02, 0, 0, 0, 0x61, 0, 0x62, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "set " << c.charset << " count " << c.count << " word " << c.wordSized);
    TZQBMemoryStream ms(c.charset);
    ms.WriteString(c.text, c.count, c.wordSized);
    EXPECT_EQ(Contents(ms), c.bytes);
    ms.Position(0);
    std::u16string back = u"unchanged";
    ms.ReadString(back, c.wordSized);
    std::u16string expected =
        c.count == 0 ? c.text : c.text.substr(0, std::min<size_t>(c.count, c.text.size()));
    EXPECT_EQ(back, expected);
    EXPECT_EQ(ms.Position(), ms.Size());
  }
}

TEST(TZQBMemoryStream, OtherCharacterSetIgnoresText) {
  TZQBMemoryStream ms(2);
  ms.WriteString(u"abc");
  ms.WriteAnsiString("abc");
  ms.WriteFixedString(u"abc", 4);
  ms.WriteFixedAnsiString("abc", 4);
  EXPECT_EQ(ms.Size(), 0);
  ms.WriteInteger(3);
  ms.Position(0);
  std::u16string v = u"kept";
  ms.ReadString(v);
  EXPECT_EQ(v, u"kept");
  EXPECT_EQ(ms.Position(), 0);
}

TEST(TZQBMemoryStream, AnsiStringForms) {
  TZQBMemoryStream ansi(0), uni(1);
  ansi.WriteAnsiString("\xE9z");
  uni.WriteAnsiString("\xE9z");
  EXPECT_EQ(Contents(ansi), TZQBBytes({2, 0, 0, 0, 0xE9, 0x7A}));
  EXPECT_EQ(Contents(uni), TZQBBytes({2, 0, 0, 0, 0xE9, 0x00, 0x7A, 0x00}));
  ansi.Position(0);
  uni.Position(0);
  std::string a, u;
  ansi.ReadAnsiString(a);
  uni.ReadAnsiString(u);
  EXPECT_EQ(a, "\xE9z");
  EXPECT_EQ(u, "\xE9z");
  ansi.Position(0);
  std::u16string w;
  ansi.ReadString(w);
  EXPECT_EQ(w, u"\u00E9z");
}

TEST(TZQBMemoryStream, TruncatedStringReadsTakeWhatIsThere) {
  // Prefix says 10 characters, 6 bytes follow: 3 code units, Position at Size.
  TZQBMemoryStream uni(1);
  uni.WriteInteger(10);
  uni.Write(TZQBBytes{0x61, 0, 0x62, 0, 0x63, 0}, 0, 6);
  uni.Position(0);
  std::u16string v;
  uni.ReadString(v);
  EXPECT_EQ(v, u"abc");
  EXPECT_EQ(uni.Position(), uni.Size());

  // An odd byte left: b div 2 code units, Position still moves by b.
  TZQBMemoryStream odd(1);
  odd.WriteInteger(4);
  odd.Write(TZQBBytes{0x61, 0, 0x62}, 0, 3);
  odd.Position(0);
  odd.ReadString(v);
  EXPECT_EQ(v, u"a");
  EXPECT_EQ(odd.Position(), 7);

  TZQBMemoryStream ansi(0);
  ansi.WriteWord(9);
  ansi.Write(TZQBBytes{0x61, 0x62}, 0, 2);
  ansi.Position(0);
  ansi.ReadString(v, true);
  EXPECT_EQ(v, u"ab");
  EXPECT_EQ(ansi.Position(), 4);

  // A negative prefix reads as empty; a missing prefix too.
  TZQBMemoryStream neg(1);
  neg.WriteInteger(-5);
  neg.WriteInteger(0x00620061);
  neg.Position(0);
  neg.ReadString(v);
  EXPECT_EQ(v, u"");
  EXPECT_EQ(neg.Position(), 4);
  TZQBMemoryStream none(1);
  none.WriteWord(1);
  none.Position(0);
  v = u"x";
  none.ReadString(v);
  EXPECT_EQ(v, u"");
  EXPECT_EQ(none.Position(), 0);
}

TEST(TZQBMemoryStream, BytesPrefixedAndTruncated) {
  TZQBMemoryStream ms(1);
  ms.WriteBytes({1, 2, 3, 4}, 3, true);
  ms.WriteBytes({9, 8});
  EXPECT_EQ(Contents(ms), TZQBBytes({3, 0, 1, 2, 3, 2, 0, 0, 0, 9, 8}));
  ms.Position(0);
  TZQBBytes v;
  ms.ReadBytes(v, true);
  EXPECT_EQ(v, TZQBBytes({1, 2, 3}));
  ms.ReadBytes(v);
  EXPECT_EQ(v, TZQBBytes({9, 8}));
  // Truncated: prefix 5, two bytes left.
  ms.Position(5);
  ms.WriteInteger(5);
  ms.Position(5);
  ms.SetSize(11);
  ms.ReadBytes(v);
  EXPECT_EQ(v, TZQBBytes({9, 8}));
  EXPECT_EQ(ms.Position(), 11);
}

// ---- fixed-width text and bytes ---------------------------------------------

TEST(TZQBMemoryStream, FixedStringsArePadded) {
  TZQBMemoryStream uni(1);
  uni.WriteFixedString(u"xy", 4);
  EXPECT_EQ(Contents(uni), TZQBBytes({0x78, 0, 0x79, 0, 0x20, 0, 0x20, 0}));
  uni.Position(0);
  std::u16string v;
  uni.ReadFixedString(v, 4);
  EXPECT_EQ(v, u"xy  ");

  TZQBMemoryStream ansi(0);
  ansi.WriteFixedString(u"abcdef", 4);
  ansi.WriteFixedString(u"\u00E9", 3);
  EXPECT_EQ(Contents(ansi), TZQBBytes({0x61, 0x62, 0x63, 0x64, 0xE9, 0x20, 0x20}));
  ansi.Position(4);
  ansi.ReadFixedString(v, 3);
  EXPECT_EQ(v, u"\u00E9  ");

  TZQBMemoryStream fa(1);
  fa.WriteFixedAnsiString("\xE9", 2);
  EXPECT_EQ(Contents(fa), TZQBBytes({0xE9, 0, 0x20, 0}));
  fa.Position(0);
  std::string a;
  fa.ReadFixedAnsiString(a, 2);
  EXPECT_EQ(a, "\xE9 ");

  // Count <= 0 does nothing; a short read takes what is there.
  uni.WriteFixedString(u"zz", 0);
  uni.WriteFixedString(u"zz", -3);
  EXPECT_EQ(uni.Size(), 8);
  uni.Position(4);
  uni.ReadFixedString(v, 10);
  EXPECT_EQ(v, u"  ");
  EXPECT_EQ(uni.Position(), 8);
}

TEST(TZQBMemoryStream, FixedBytesArePaddedWithZero) {
  TZQBMemoryStream ms(1);
  ms.WriteFixedBytes({7, 8}, 5);
  ms.WriteFixedBytes({1, 2, 3}, 2);
  EXPECT_EQ(Contents(ms), TZQBBytes({7, 8, 0, 0, 0, 1, 2}));
  ms.Position(5);
  TZQBBytes v;
  ms.ReadFixedBytes(v, 4);
  EXPECT_EQ(v, TZQBBytes({1, 2}));
  EXPECT_EQ(ms.Position(), 7);
}

// ---- size, capacity, position ----------------------------------------------

TEST(TZQBMemoryStream, GrowthInBlockSteps) {
  TZQBMemoryStream ms(1);
  EXPECT_EQ(ms.Capacity(), 0);
  EXPECT_EQ(ms.Memory(), nullptr);
  ms.WriteByte(1);
  EXPECT_EQ(ms.Capacity(), 8);
  ms.WriteLargeInt(0);
  EXPECT_EQ(ms.Capacity(), 16);

  TZQBMemoryStream big(1);
  big.SetBlockSize(16384);
  big.WriteByte(1);
  EXPECT_EQ(big.Capacity(), 16384);
  EXPECT_EQ(big.Size(), 1);
  for (int32_t i = 1; i < 16384; ++i) EXPECT_EQ(big.Memory()[i], 0) << i;
}

// Appends grow the memory by half again, in whole blocks: 4,000 bytes
// written four at a time take a few resizes, not one per field; the bytes
// and the size are those written, the gap past them zeros.
TEST(TZQBMemoryStream, AppendsGrowTheMemoryGeometrically) {
  TZQBMemoryStream ms(1);
  int32_t resizes = 0;
  int32_t capacity = ms.Capacity();
  for (int32_t i = 0; i < 1000; ++i) {
    ms.WriteInteger(i);
    if (ms.Capacity() != capacity) ++resizes;
    capacity = ms.Capacity();
    EXPECT_EQ(capacity % ms.BlockSize(), 0);
  }
  EXPECT_EQ(ms.Size(), 4000);
  EXPECT_LE(resizes, 20);
  EXPECT_GE(ms.Capacity(), 4000);
  for (int32_t i = ms.Size(); i < ms.Capacity(); ++i) EXPECT_EQ(ms.Memory()[i], 0) << i;
  ms.Position(0);
  for (int32_t i = 0; i < 1000; ++i) {
    int32_t value = -1;
    ms.ReadInteger(value);
    ASSERT_EQ(value, i);
  }
  // A stream that may shrink keeps its exact size.
  TZQBMemoryStream exact(1);
  exact.SetShrinkAllowed(true);
  for (int32_t i = 0; i < 100; ++i) exact.WriteInteger(i);
  EXPECT_EQ(exact.Capacity(), 400);
}

TEST(TZQBMemoryStream, SetSizeAndShrinking) {
  TZQBMemoryStream ms(1);
  ms.SetSize(100);
  EXPECT_EQ(ms.Capacity(), 104);
  ms.Position(50);
  ms.SetSize(5);
  EXPECT_EQ(ms.Size(), 5);
  EXPECT_EQ(ms.Capacity(), 104);  // may not shrink: keeps its buffer
  EXPECT_EQ(ms.Position(), 5);
  ms.SetSize(0);
  EXPECT_EQ(ms.Capacity(), 0);
  EXPECT_EQ(ms.Memory(), nullptr);

  TZQBMemoryStream sh(1);
  sh.SetShrinkAllowed(true);
  sh.SetSize(100);
  sh.SetSize(5);
  EXPECT_EQ(sh.Capacity(), 8);
  EXPECT_EQ(sh.Size(), 5);
  sh.Truncate();
  EXPECT_EQ(sh.Capacity(), 0);
  EXPECT_EQ(sh.Size(), 0);
}

// Inside its memory a stream that keeps its capacity changes only its size:
// the same buffer, the bytes written before a shrink back when it grows
// again, the bytes never written zero.
TEST(TZQBMemoryStream, SizeChangesInsideTheMemory) {
  TZQBMemoryStream ms(1);
  ms.SetBlockSize(64);
  for (uint8_t b = 1; b <= 10; ++b) ms.WriteByte(b);
  const uint8_t* memory = ms.Memory();
  ms.SetSize(4);
  EXPECT_EQ(ms.Size(), 4);
  ms.SetSize(40);
  EXPECT_EQ(ms.Size(), 40);
  EXPECT_EQ(ms.Capacity(), 64);
  EXPECT_EQ(ms.Memory(), memory);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(ms.Memory()[i], i + 1) << i;
  for (int32_t i = 10; i < 64; ++i) EXPECT_EQ(ms.Memory()[i], 0) << i;
  // Past the memory it grows in blocks again, the new bytes zero.
  ms.SetSize(65);
  EXPECT_EQ(ms.Capacity(), 128);
  for (int32_t i = 10; i < 128; ++i) EXPECT_EQ(ms.Memory()[i], 0) << i;
}

TEST(TZQBMemoryStream, SeekAndPosition) {
  TZQBMemoryStream ms(1);
  ms.SetSize(10);
  EXPECT_EQ(ms.Seek(-4, orEnd), 6);
  EXPECT_EQ(ms.Seek(2, orCurrent), 8);
  EXPECT_EQ(ms.Seek(3, orBeginning), 3);
  // The abstract stream's SetPosition clamps to 0..Size.
  TZQBStream& base = ms;
  base.SetPosition(20);
  EXPECT_EQ(ms.Position(), 10);
  base.SetPosition(-1);
  EXPECT_EQ(ms.Position(), 0);
  // Seek and the field-level position do not clamp to Size; a write there
  // grows the stream and the gap reads as zeros.
  EXPECT_EQ(ms.Seek(4, orEnd), 14);
  ms.WriteByte(0xFF);
  EXPECT_EQ(ms.Size(), 15);
  ms.Position(20);
  EXPECT_EQ(ms.Position(), 20);
  EXPECT_EQ(ms.Available(), -5);
  EXPECT_EQ(ms.ReadByte(), 0);
  ms.Position(10);
  TZQBBytes gap;
  ms.ReadFixedBytes(gap, 5);
  EXPECT_EQ(gap, TZQBBytes({0, 0, 0, 0, 0xFF}));
  // A position is never negative.
  EXPECT_EQ(ms.Seek(-100, orCurrent), 0);
}

// The two setters are told apart by name, never by the argument's integer
// type: SetPosition clamps to 0..Size, through the memory stream as through
// the abstract stream; Position(Value) stores the value (never below 0).
TEST(TZQBMemoryStream, ClampingAndPlainPositionSettersByName) {
  enum TSetter { kPosition, kSetPosition32, kSetPosition64, kBaseSetPosition32, kBaseSetPosition64 };
  struct Case {
    TSetter Setter;
    int32_t Value;
    int32_t Expected;
  };
  const Case cases[] = {
      {kPosition, 20, 20},          {kPosition, 10, 10},          {kPosition, 4, 4},
      {kPosition, -3, 0},           {kSetPosition32, 20, 10},     {kSetPosition32, 10, 10},
      {kSetPosition32, 4, 4},       {kSetPosition32, -3, 0},      {kSetPosition64, 20, 10},
      {kSetPosition64, 4, 4},       {kSetPosition64, -3, 0},      {kBaseSetPosition32, 20, 10},
      {kBaseSetPosition32, 4, 4},   {kBaseSetPosition32, -3, 0},  {kBaseSetPosition64, 20, 10},
      {kBaseSetPosition64, 10, 10}, {kBaseSetPosition64, -3, 0},
  };
  for (const Case& c : cases) {
    TZQBMemoryStream ms(1);
    ms.SetSize(10);
    ms.Position(7);
    TZQBStream& base = ms;
    switch (c.Setter) {
      case kPosition:
        ms.Position(c.Value);
        break;
      case kSetPosition32:
        ms.SetPosition(int32_t(c.Value));
        break;
      case kSetPosition64:
        ms.SetPosition(int64_t(c.Value));
        break;
      case kBaseSetPosition32:
        base.SetPosition(int32_t(c.Value));
        break;
      case kBaseSetPosition64:
        base.SetPosition(int64_t(c.Value));
        break;
    }
    EXPECT_EQ(ms.Position(), c.Expected) << c.Setter << " " << c.Value;
    EXPECT_EQ(base.Position(), c.Expected) << c.Setter << " " << c.Value;
    EXPECT_EQ(ms.Size(), 10);
  }
}

TEST(TZQBMemoryStream, ForeignMemoryCannotBeReallocated) {
  uint8_t buffer[16] = {};
  TZQBMemoryStream ms(1);
  ms.WriteInteger(1);
  ms.SetMemory(buffer);
  EXPECT_EQ(ms.Memory(), buffer);
  EXPECT_EQ(ms.Size(), 0);
  EXPECT_EQ(ms.Capacity(), 0);
  try {
    ms.SetSize(4);
    FAIL() << "no exception";
  } catch (const EZQBPlainException& e) {
    EXPECT_EQ(e.Message(), u"Cannot reallocate memory stream when stream does not own memory");
  }
  EXPECT_THROW(ms.WriteByte(1), EZQBPlainException);
  EXPECT_EQ(ms.Memory(), buffer);
  EXPECT_EQ(ms.Size(), 0);
  ms.SetSize(0);  // no change, no error
}

TEST(TZQBMemoryStream, SizedForeignMemoryIsReadAndWrittenInPlace) {
  uint8_t buffer[16] = {};
  TZQBMemoryStream ms(1);
  ms.WriteInteger(7);
  ms.SetMemory(buffer, 8);
  EXPECT_EQ(ms.Memory(), buffer);
  EXPECT_EQ(ms.Size(), 8);
  EXPECT_EQ(ms.Capacity(), 8);
  EXPECT_EQ(ms.Position(), 0);
  ms.WriteInteger(0x04030201);
  ms.WriteInteger(0x08070605);
  EXPECT_EQ(TZQBBytes(buffer, buffer + 8), TZQBBytes({1, 2, 3, 4, 5, 6, 7, 8}));
  ms.SetSize(8);  // the same size: no change, no error
  ms.Position(0);
  int32_t first = 0;
  EXPECT_EQ(ms.ReadInteger(first), 4);
  EXPECT_EQ(first, 0x04030201);
  // Past its end the stream would have to grow: refused, the bytes after
  // it untouched.
  ms.Position(8);
  EXPECT_THROW(ms.WriteByte(9), EZQBPlainException);
  EXPECT_THROW(ms.SetSize(12), EZQBPlainException);
  EXPECT_EQ(ms.Size(), 8);
  EXPECT_EQ(buffer[8], 0);
  // An unkeyed cipher enciphers in place as on a stream that owns its bytes.
  TZQBMemoryStream owned(1);
  owned.Write(buffer, 8);
  owned.Position(0);
  owned.Encrypt(8);
  ms.Position(0);
  ms.Encrypt(8);
  EXPECT_EQ(TZQBBytes(buffer, buffer + 8), TZQBBytes(owned.Memory(), owned.Memory() + 8));
}

// ---- raw bytes and buffer operations ----------------------------------------

TEST(TZQBMemoryStream, RawReadWrite) {
  TZQBMemoryStream ms(1);
  EXPECT_EQ(ms.Write(TZQBBytes{1, 2, 3, 4, 5}, 1, 3), 3);
  EXPECT_EQ(Contents(ms), TZQBBytes({2, 3, 4}));
  EXPECT_EQ(ms.Write(nullptr, 0), 0);
  ms.Position(1);
  TZQBBytes buf(6, 0xEE);
  EXPECT_EQ(ms.Read(buf, 2, 10), 2);
  EXPECT_EQ(buf, TZQBBytes({0xEE, 0xEE, 3, 4, 0xEE, 0xEE}));
  EXPECT_EQ(ms.Position(), 3);
  EXPECT_EQ(ms.Read(buf, 0, 4), 0);
  ms.Position(0);
  EXPECT_EQ(ms.Read(buf, 0, 0), 0);
  EXPECT_EQ(ms.Read(buf, 0, -1), 0);
  // The array form never writes past the caller's array.
  TZQBBytes small(2);
  EXPECT_EQ(ms.Read(small, 1, 3), 1);
  EXPECT_EQ(small, TZQBBytes({0, 2}));
}

TEST(TZQBMemoryStream, ClearMoveInsertDeleteSpace) {
  TZQBMemoryStream ms(1);
  ms.Write(TZQBBytes{1, 2, 3, 4, 5, 6, 7, 8}, 0, 8);
  ms.Position(2);
  ms.Clear(2);
  EXPECT_EQ(Contents(ms), TZQBBytes({1, 2, 0, 0, 5, 6, 7, 8}));
  EXPECT_EQ(ms.Position(), 4);
  ms.Clear();  // the rest
  EXPECT_EQ(Contents(ms), TZQBBytes({1, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ms.Size(), 8);

  TZQBMemoryStream page(1);
  page.SetSize(8);
  page.Position(0);
  page.Write(TZQBBytes{1, 2, 3, 4, 5, 0, 0, 0}, 0, 8);
  page.Position(1);
  page.InsertSpace(2, 5);  // gap keeps its old bytes
  EXPECT_EQ(Contents(page), TZQBBytes({1, 2, 3, 2, 3, 4, 5, 0}));
  page.DeleteSpace(2, 7);
  EXPECT_EQ(Contents(page), TZQBBytes({1, 2, 3, 4, 5, 0, 0, 0}));
  page.Position(0);
  page.MoveSpace(3, 5);
  EXPECT_EQ(Contents(page), TZQBBytes({1, 2, 3, 4, 5, 1, 2, 3}));
  EXPECT_EQ(page.Position(), 0);
  // Bounded by Capacity: nothing is written past the buffer.
  page.Position(4);
  page.InsertSpace(100, 8);
  page.MoveSpace(8, 6);
  EXPECT_EQ(page.Capacity(), 8);

  TZQBMemoryStream dest(1);
  dest.SetSize(4);
  dest.Position(1);
  page.Position(0);
  page.MoveTo(dest, 3);
  EXPECT_EQ(Contents(dest), TZQBBytes({0, 1, 2, 3}));
  EXPECT_EQ(page.Position(), 0);
  EXPECT_EQ(dest.Position(), 1);
}

TEST(TZQBMemoryStream, CopyBetweenStreams) {
  TZQBMemoryStream src(1), dst(1);
  src.Write(TZQBBytes{1, 2, 3, 4, 5}, 0, 5);
  src.Position(1);
  EXPECT_EQ(src.CopyToStream(dst), 4);
  EXPECT_EQ(Contents(dst), TZQBBytes({2, 3, 4, 5}));
  EXPECT_EQ(src.Position(), 5);

  TZQBMemoryStream saved(1);
  EXPECT_EQ(src.SaveToStream(saved), 5);
  EXPECT_EQ(Contents(saved), TZQBBytes({1, 2, 3, 4, 5}));
  EXPECT_EQ(src.Position(), 5);

  TZQBMemoryStream loaded(1);
  loaded.Position(0);
  EXPECT_EQ(loaded.LoadFromStream(saved), 5);
  EXPECT_EQ(Contents(loaded), TZQBBytes({1, 2, 3, 4, 5}));
  EXPECT_EQ(loaded.Position(), 0);

  // CopyFromStream never grows: it is bounded by the room already made.
  TZQBMemoryStream target(1);
  target.SetSize(3);
  target.Position(1);
  saved.Position(0);
  EXPECT_EQ(target.CopyFromStream(saved), 2);
  EXPECT_EQ(Contents(target), TZQBBytes({0, 1, 2}));
  EXPECT_EQ(target.Size(), 3);

  TZQBMemoryStream whole(1);
  saved.Position(3);
  EXPECT_EQ(whole.CopyFrom(saved, 0), 5);  // Count 0 rewinds the source
  EXPECT_EQ(Contents(whole), TZQBBytes({1, 2, 3, 4, 5}));
}

// ---- CRC-32 ------------------------------------------------------------------

TEST(StreamCRC32, KnownValues) {
  TZQBMemoryStream ms(1);
  EXPECT_EQ(ms.CalculateCRC32(0), 0xFFFFFFFFu);
  ms.Write(TZQBBytes{0x61, 0x62, 0x63}, 0, 3);
  EXPECT_EQ(ms.CalculateCRC32(0), 0xCADBBE3Du);
  EXPECT_EQ(ms.Position(), 3);
  ms.Position(1);
  EXPECT_EQ(ms.CalculateCRC32(3), 0xCADBBE3Du);  // from the start, whatever Position
  EXPECT_EQ(ms.Position(), 1);
  EXPECT_EQ(StringCRC32(u"abc"), 0x526A854Fu);
  EXPECT_EQ(StringCRC32(u""), 0xFFFFFFFFu);
}

TEST(StreamCRC32, IsTheBitwiseNotOfTheCommonCRC) {
  TZQBBytes data = Pattern(200003);
  for (size_t len :
       {0u, 1u, 7u, 8u, 9u, 63u, 64u, 1000u, 1535u, 1536u, 1537u, 3079u, 65536u, 65537u, 200003u}) {
    uint32_t common = uint32_t(crc32(0, data.data(), uInt(len)));
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, data.data(), len), ~common) << len;
  }
  // Unaligned starts take the same path.
  for (size_t off = 1; off < 8; ++off) {
    uint32_t common = uint32_t(crc32(0, data.data() + off, 100));
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, data.data() + off, 100), ~common) << off;
  }
}

// Every length around the folding's steps (64-byte blocks, 16-byte ones, a
// tail of under 16), from every start within 16 bytes, alone and continued
// from a register value, gives the common CRC.
TEST(StreamCRC32, EveryLengthAndStartGivesTheCommonCRC) {
  const TZQBBytes data = Pattern(4200);
  for (size_t off = 0; off < 16; ++off) {
    for (size_t len = 0; len <= 1100; len += (len < 400 ? 1 : 7)) {
      const uint32_t common = uint32_t(crc32(0, data.data() + off, uInt(len)));
      ASSERT_EQ(UpdateCRC32(0xFFFFFFFFu, data.data() + off, len), ~common) << off << " " << len;
    }
  }
  // Pieces of any length continue the register of those before.
  const uint32_t whole = ~uint32_t(crc32(0, data.data(), uInt(data.size())));
  for (size_t piece : {1u, 15u, 16u, 63u, 64u, 255u, 256u, 257u, 1000u, 4095u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size(); at += piece)
      crc = UpdateCRC32(crc, data.data() + at, std::min(piece, data.size() - at));
    EXPECT_EQ(crc, whole) << piece;
  }
}

TEST(StreamCRC32, BaseStreamReadsInPiecesAndRestoresPosition) {
  TZQBBytes data = Pattern(150000);
  TVectorStream vs(data);
  vs.SetPosition(777);
  uint32_t expected = ~uint32_t(crc32(0, data.data(), uInt(data.size())));
  EXPECT_EQ(vs.CalculateCRC32(0), expected);
  EXPECT_EQ(vs.GetPosition(), 777);
  EXPECT_GE(vs.Reads, 3);
  EXPECT_EQ(vs.CalculateCRC32(3), ~uint32_t(crc32(0, data.data(), 3)));
  // The memory stream gives the same value.
  TZQBMemoryStream ms(1);
  ms.Write(data.data(), int32_t(data.size()));
  EXPECT_EQ(ms.CalculateCRC32(0), expected);
}

TEST(TZQBStream, BaseOperationsOverAPlainStream) {
  TVectorStream vs({});
  EXPECT_EQ(vs.WriteInteger(-2), 4);
  EXPECT_EQ(vs.WriteTZQBLongWord(0x01020304), 4);
  EXPECT_EQ(vs.FData, TZQBBytes({0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
  vs.SetPosition(0);
  int32_t i = 0;
  uint32_t w = 0;
  EXPECT_EQ(vs.ReadInteger(i), 4);
  EXPECT_EQ(vs.ReadLongWord(w), 4);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(w, 0x01020304u);
  EXPECT_EQ(vs.ReadInteger(i), 0);
  EXPECT_EQ(i, 0);

  TZQBMemoryStream src(1);
  TZQBBytes data = Pattern(70000);
  src.Write(data.data(), int32_t(data.size()));
  src.Position(100);
  TVectorStream copy({});
  EXPECT_EQ(copy.CopyFrom(src, 0), 70000);
  EXPECT_EQ(copy.FData, data);
  src.Position(69990);
  TVectorStream tail({});
  EXPECT_EQ(tail.CopyFrom(src, 50), 10);  // ends at the source's end
}

// ---- encryption --------------------------------------------------------------

class StreamEncryption : public testing::Test {
 protected:
  void SetUp() override {
    digest.SetAsString(u"secret");
    ms.InitEncryption(digest);
    plain = Pattern(20);
    ms.Write(plain.data(), 20);
    ms.Position(0);
  }
  TZQBDigest digest;
  TZQBMemoryStream ms{1};
  TZQBBytes plain;
};

TEST_F(StreamEncryption, WholeBlocksOnlyTrailingBytesUntouched) {
  ms.Encrypt(20);
  EXPECT_EQ(ms.Position(), 16);
  TZQBBytes now = Contents(ms);
  EXPECT_NE(TZQBBytes(now.begin(), now.begin() + 16), TZQBBytes(plain.begin(), plain.begin() + 16));
  EXPECT_EQ(TZQBBytes(now.begin() + 16, now.end()), TZQBBytes(plain.begin() + 16, plain.end()));

  // The same as Blowfish-CBC with the digest as key and a zero vector.
  TZQBBlowfish bf;
  bf.Init(digest.AsBytes(), 16);
  TZQBBytes expect = plain;
  bf.Encrypt(expect, 0);
  bf.Encrypt(expect, 8);
  EXPECT_EQ(now, expect);

  ms.Position(0);
  ms.Decrypt(20);
  EXPECT_EQ(ms.Position(), 16);
  EXPECT_EQ(Contents(ms), plain);
}

TEST_F(StreamEncryption, EachCallIsItsOwnChain) {
  // Two calls of 8 bytes: both blocks start from the zero vector.
  TZQBMemoryStream same(1);
  same.InitEncryption(digest);
  same.WriteFixedBytes(TZQBBytes(8, 0x11), 16);
  TZQBBytes block(8, 0x11);
  same.Position(0);
  same.WriteFixedBytes(block, 8);
  same.WriteFixedBytes(block, 8);
  same.Position(0);
  same.Encrypt(8);
  same.Encrypt(8);
  TZQBBytes two = Contents(same);
  EXPECT_EQ(TZQBBytes(two.begin(), two.begin() + 8), TZQBBytes(two.begin() + 8, two.begin() + 16));
  // One call over both chains them.
  same.Position(0);
  same.Decrypt(8);
  same.Decrypt(8);
  EXPECT_EQ(Contents(same), TZQBBytes(16, 0x11));
  same.Position(0);
  same.Encrypt(0);  // Count 0: Available
  EXPECT_EQ(same.Position(), 16);
  TZQBBytes one = Contents(same);
  EXPECT_NE(TZQBBytes(one.begin(), one.begin() + 8), TZQBBytes(one.begin() + 8, one.end()));
  EXPECT_EQ(TZQBBytes(one.begin(), one.begin() + 8), TZQBBytes(two.begin(), two.begin() + 8));
}

TEST_F(StreamEncryption, NothingBeyondSizeIsTouched) {
  ms.Position(8);
  ms.Encrypt(40);  // only one whole block lies inside Size
  EXPECT_EQ(ms.Position(), 16);
  EXPECT_EQ(ms.Size(), 20);
  ms.Position(8);
  ms.Decrypt(40);
  EXPECT_EQ(Contents(ms), plain);
  ms.Position(16);
  ms.Encrypt(7);
  EXPECT_EQ(ms.Position(), 16);
  EXPECT_EQ(Contents(ms), plain);
}

}  // namespace

// A stream with inline bytes: the data stays inside the object while the
// capacity fits, moves to allocated memory intact when it grows past it, and
// the stream's zero and ownership rules hold on both sides of the move.
TEST(InlineMemoryStream, KeepsSmallDataInsideAndGrowsOutIntact) {
  TZQBInlineMemoryStream<16> ms(1);
  const uint8_t* inside = nullptr;
  ms.WriteInteger(0x11223344);
  inside = ms.Memory();
  EXPECT_EQ(ms.Capacity(), 8);
  // Growth inside the inline bytes keeps the address and zeroes the gap.
  ms.Position(12);
  ms.WriteInteger(7);
  EXPECT_EQ(ms.Memory(), inside);
  EXPECT_EQ(Contents(ms), (TZQBBytes{0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
  // Past them: allocated memory with the same bytes, the new ones zero.
  ms.SetSize(40);
  EXPECT_NE(ms.Memory(), inside);
  EXPECT_EQ(ms.Capacity(), 40);
  TZQBBytes expected(40, 0);
  expected[0] = 0x44, expected[1] = 0x33, expected[2] = 0x22, expected[3] = 0x11, expected[12] = 7;
  EXPECT_EQ(Contents(ms), expected);
  // Freed memory: the inline bytes again, the old data gone.
  ms.SetSize(0);
  EXPECT_EQ(ms.Capacity(), 0);
  ms.SetSize(16);
  EXPECT_EQ(ms.Memory(), inside);
  EXPECT_EQ(Contents(ms), TZQBBytes(16, 0));
}

// A shrunk capacity given back reads zero past what the capacity kept, as
// allocated memory does.
TEST(InlineMemoryStream, ShrinkAndGrowAgainReadsZeroPastTheKeptCapacity) {
  TZQBInlineMemoryStream<16> ms(1);
  ms.SetShrinkAllowed(true);
  const TZQBBytes full = Pattern(16);
  ms.Write(full.data(), 16);
  ms.SetSize(3);
  EXPECT_EQ(ms.Capacity(), 8);
  ms.SetSize(16);
  TZQBBytes expected(16, 0);
  std::copy(full.begin(), full.begin() + 8, expected.begin());
  EXPECT_EQ(Contents(ms), expected);
  // The unzeroed size leaves the bytes as they are, the stream's own.
  ms.SetSizeUnzeroed(24);
  EXPECT_EQ(ms.Size(), 24);
  EXPECT_EQ(TZQBBytes(ms.Memory(), ms.Memory() + 3), TZQBBytes(full.begin(), full.begin() + 3));
}

TEST(InlineMemoryStream, HandedMemoryReplacesTheInlineBytes) {
  TZQBInlineMemoryStream<16> ms(1);
  ms.WriteInteger(5);
  uint8_t outside[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ms.SetMemory(outside, 8);
  EXPECT_EQ(ms.Memory(), outside);
  EXPECT_EQ(ms.ReadInteger(), 0x04030201);
  EXPECT_THROW(ms.SetSize(12), EZQBPlainException);
}
