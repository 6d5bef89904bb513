// Tests of typed values: the contained value's raw slots and raw stream per
// type, defined lengths and truncation errors, the null state, attribute
// changes, the error texts, and the reference value's forwarding.
#include "engine/values/zqbvalue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/values/zqballoccount.h"

namespace {

// Texts are compared in UTF-8 throughout, so that expected values can be plain char literals while
// the values themselves hand out UTF-16.
std::string U8(const std::u16string& s) { return zqbpl::Utf16ToUtf8(s); }

// A contained value whose class uses the defined length (as parameters do)
// and keeps the base raisers.
class TDefinedLengthValue : public TZQBContainedValue {
 public:
  explicit TDefinedLengthValue(int32_t CharacterSet) : TZQBContainedValue(CharacterSet, true) {}

 protected:
  // Returning true makes SetLength also record a limit: after SetLength(5) DefinedLength is 5
  // here, where a plain contained value stays at 0 and accepts longer data. The tests of
  // truncation errors depend on this override.
  bool GetDefaultUseDefinedLength() const override { return true; }
};

// Gives the abstract reference value a fixed target. The pointer is not owned and never deleted
// here, so the target has to outlive the reference; the tests declare the target first, which
// makes it the last to be destroyed.
class TTestReferenceValue : public TZQBReferenceValue {
 public:
  TTestReferenceValue(int32_t CharacterSet, TZQBValue* Target)
      : TZQBReferenceValue(CharacterSet), FTarget(Target) {}
  TZQBValue* GetReferencedValue() override { return FTarget; }

 private:
  TZQBValue* FTarget;
};

// Declares the type of a fresh value in the order owners use: data type,
// subtype, length.
void Declare(TZQBValue& V, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
  // The order matters because the subtype may fix a length by itself. A Length of 0 means that
  // SetLength is not called at all, so a GUID declared with subtype 140 keeps the 38 characters or
  // 16 bytes its subtype gave it.
  V.SetDataType(DataType);
  V.SetSubType(SubType);
  if (Length != 0) V.SetLength(Length);
}

// Copies the whole stream from its first byte, whatever its current position, and includes any
// count prefix. Because it is a copy, the result stays valid when the value is written again; an
// empty stream gives an empty vector.
TZQBBytes RawBytes(TZQBValue& V) {
  TZQBMemoryStream* s = V.GetBlob();
  const uint8_t* p = s->Memory();
  return TZQBBytes(p, p + s->Size());
}

// Writes the high half of each byte first, so 0x0A becomes "0A", with one space between bytes.
// Multi-byte numbers therefore appear in stream order, low byte first.
std::string Hex(const TZQBBytes& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (uint8_t x : b) {
    r += d[x >> 4];
    r += d[x & 15];
    r += ' ';
  }
  // The last byte leaves a trailing space to remove. The check is needed because pop_back on an
  // empty string is undefined, and cleared large objects do give empty input.
  if (!r.empty()) r.pop_back();
  return r;
}

// Runs Body and returns the message of the 1011 error it raises.
std::string ValueErrorOf(const std::function<void()>& Body) {
  // The code check is a non-fatal EXPECT, so the message is returned even when the code differs.
  // If Body raises nothing, the test is marked as failed and an empty string comes back. An
  // exception of an unrelated type is not caught here and fails the test through the framework.
  try {
    Body();
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    return U8(e.ErrorMsg());
  }
  ADD_FAILURE() << "no 1011 error raised";
  return {};
}

TEST(ContainedValueTest, NewValueIsNullAndUntyped) {
  TZQBContainedValue v(1);
  EXPECT_TRUE(v.Null());
  EXPECT_EQ(v.CharacterSet(), 1);
  EXPECT_EQ(v.DataType(), 0);
  EXPECT_EQ(v.SubType(), 0);
  EXPECT_EQ(v.Scale(), 0);
  EXPECT_EQ(v.Collation(), 0);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.Length(), 0);
  EXPECT_FALSE(v.UseDefinedLength());
  EXPECT_EQ(v.DefinedLength(), 0);
  // Truncation errors start switched on, so a test that wants overlong text to be cut without an
  // error has to switch them off first.
  EXPECT_TRUE(v.RaiseTruncationErrors());
}

// The raw stream of every fixed-width type, written and read through its
// raw slot at offset 0.
TEST(ContainedValueTest, FixedWidthRawSlotsPerType) {
  // Set and Check use the same raw slot, so they would agree even on a wrong layout; Bytes pins
  // the layout down. Numbers are stored low byte first: -2 in 16 bits is FFFE and appears as "FE
  // FF", and 23600 is 5C30 and appears as "30 5C" followed by six zero bytes.
  struct Case {
    int32_t DataType;
    int32_t SubType;
    std::function<void(TZQBValue&)> Set;
    std::function<bool(TZQBValue&)> Check;
    const char* Bytes;
  } cases[] = {
      {4, 0, [](TZQBValue& v) { v.SetBoolean(true); }, [](TZQBValue& v) { return v.GetBoolean(); },
       "01"},
      {5, 0, [](TZQBValue& v) { v.SetSmallInt(-2); },
       [](TZQBValue& v) { return v.GetSmallInt() == -2; }, "FE FF"},
      {6, 0, [](TZQBValue& v) { v.SetInteger(7); }, [](TZQBValue& v) { return v.GetInteger() == 7; },
       "07 00 00 00"},
      {7, 0, [](TZQBValue& v) { v.SetLargeInt(-1); },
       [](TZQBValue& v) { return v.GetLargeInt() == -1; }, "FF FF FF FF FF FF FF FF"},
      {8, 0, [](TZQBValue& v) { v.SetDouble(1.5); },
       [](TZQBValue& v) { return v.GetDouble() == 1.5; }, "00 00 00 00 00 00 F8 3F"},
      {9, 0, [](TZQBValue& v) { v.SetCurrency(23600); },
       [](TZQBValue& v) { return v.GetCurrency() == 23600; }, "30 5C 00 00 00 00 00 00"},
      {10, 0, [](TZQBValue& v) { v.SetInteger(738945); },
       [](TZQBValue& v) { return v.GetInteger() == 738945; }, "81 46 0B 00"},
      {11, 0, [](TZQBValue& v) { v.SetInteger(3600000); },
       [](TZQBValue& v) { return v.GetInteger() == 3600000; }, "80 EE 36 00"},
      {12, 0, [](TZQBValue& v) { v.SetLargeInt(86400000); },
       [](TZQBValue& v) { return v.GetLargeInt() == 86400000; }, "00 5C 26 05 00 00 00 00"},
      {13, 6, [](TZQBValue& v) { v.SetInteger(30); },
       [](TZQBValue& v) { return v.GetInteger() == 30; }, "1E 00 00 00"},
      {14, 248, [](TZQBValue& v) { v.SetLargeInt(1000); },
       [](TZQBValue& v) { return v.GetLargeInt() == 1000; }, "E8 03 00 00 00 00 00 00"},
  };
  for (int32_t cs : {0, 1}) {
    for (const Case& c : cases) {
      TZQBContainedValue v(cs);
      Declare(v, c.DataType, c.SubType);
      EXPECT_EQ(v.SubType(), c.SubType);
      EXPECT_EQ(v.Size(), GetDataTypeSize(cs, c.DataType, 0)) << c.DataType;
      c.Set(v);
      EXPECT_TRUE(c.Check(v)) << c.DataType;
      EXPECT_EQ(Hex(RawBytes(v)), c.Bytes) << c.DataType << " cs " << cs;
      // Length counts characters or bytes of text, byte and large-object types. Numeric types
      // report 0 here although their Size is between 1 and 8.
      EXPECT_EQ(v.Length(), 0);
      // Text and byte slots do not act on numeric types.
      std::u16string text = u"keep";
      // The two readers refuse a numeric type in different ways. GetString leaves its argument as
      // it was, so the text starts as "keep" to show any change, while GetBytesBuffer returns null
      // and sets the count to 0, which is why n starts at -1.
      v.GetString(text);
      EXPECT_EQ(U8(text), "keep");
      int32_t n = -1;
      EXPECT_EQ(v.GetBytesBuffer(n), nullptr);
      EXPECT_EQ(n, 0);
      v.SetString(u"zzzz");
      EXPECT_EQ(Hex(RawBytes(v)), c.Bytes) << c.DataType;
    }
  }
}

// Character and byte types: raw stream, reads, lengths and sizes.
TEST(ContainedValueTest, CharacterAndByteStorage) {
  // Three layouts are covered. Variable types 1 and 2 store a 4-byte count and then the data, the
  // count being in characters: "ab" in Unicode is count 2 and 4 data bytes. Fixed subtypes have no
  // count and are cut or padded to their length, with spaces for text and zeros for bytes. Type 3
  // holds just the data, and Length divides by the character size for subtype 150 but counts bytes
  // for subtype 0, so "ab" gives 4 there.
  struct Case {
    int32_t CharacterSet, DataType, SubType, Length;
    std::u16string Text;  // stored with SetString (types 1, 3)
    TZQBBytes Bytes;      // stored with SetBytes (type 2, BLOB)
    const char* Raw;
    const char* ReadText;
    int32_t ReadLength;
  } cases[] = {
      {1, 1, 0, 0, u"ab", {}, "02 00 00 00 61 00 62 00", "ab", 2},
      {0, 1, 0, 0, u"ab", {}, "02 00 00 00 61 62", "ab", 2},
      {1, 1, 130, 4, u"xy", {}, "78 00 79 00 20 00 20 00", "xy  ", 4},
      {0, 1, 130, 4, u"xyzuv", {}, "78 79 7A 75", "xyzu", 4},
      {0, 1, 140, 0, u"{", {},
       "7B 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
       "20 20 20 20 20 20 20 20",
       "{                                     ", 38},
      {1, 3, 150, 0, u"abc", {}, "61 00 62 00 63 00", "abc", 3},
      {0, 3, 150, 0, u"abc", {}, "61 62 63", "abc", 3},
      {1, 3, 0, 0, u"ab", {}, "61 00 62 00", "ab", 4},  // BLOB holds the text as characters
      {0, 2, 0, 0, u"", {1, 2, 3}, "03 00 00 00 01 02 03", "", 3},
      {0, 2, 130, 4, u"", {1, 2}, "01 02 00 00", "", 4},
      {1, 2, 140, 0, u"", {0xAA}, "AA 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "", 16},
      {1, 3, 0, 0, u"", {9, 8, 7}, "09 08 07", "", 3},
  };
  for (const Case& c : cases) {
    TZQBContainedValue v(c.CharacterSet);
    Declare(v, c.DataType, c.SubType, c.Length);
    // The raw setters do not touch the null state, and a new value is NULL, so the flag is cleared
    // by hand.
    v.SetNullFlag(false);
    // Type 2 is written as bytes in every case. Type 3 appears with both writers, so for the other
    // types it is a filled Bytes column that selects SetBytes.
    if (c.DataType == 2 || !c.Bytes.empty())
      v.SetBytes(c.Bytes);
    else
      v.SetString(c.Text);
    const std::string where = std::to_string(c.CharacterSet) + "/" + std::to_string(c.DataType) +
                              "/" + std::to_string(c.SubType);
    EXPECT_EQ(Hex(RawBytes(v)), c.Raw) << where;
    // Size is the length of the raw stream, prefix included, while Length is what a reader gets.
    // For Unicode "ab" in a VarChar they are 8 and 2.
    EXPECT_EQ(v.Size(), static_cast<int32_t>(RawBytes(v).size())) << where;
    EXPECT_EQ(v.Length(), c.ReadLength) << where;
    // Rows stored as bytes skip the text reads, so their empty ReadText is a filler and not an
    // expectation.
    if (c.DataType != 2 && c.Bytes.empty()) {
      std::u16string text;
      v.GetString(text);
      EXPECT_EQ(U8(text), c.ReadText) << where;
      std::u16string unicode;
      v.GetUnicodeString(unicode);
      EXPECT_EQ(U8(unicode), c.ReadText) << where;
      std::string ansi;
      v.GetAnsiString(ansi);
      EXPECT_EQ(ansi, c.ReadText) << where;
    }
  }
}

TEST(ContainedValueTest, BytesOfCharacterValues) {
  struct Case {
    int32_t CharacterSet, SubType, Length;
    TZQBBytes In;
    const char* Raw;
    const char* Out;
  } cases[] = {
      // Variable: count = bytes div character size, then all the bytes.
      {1, 0, 0, {0x61, 0, 0x62, 0}, "02 00 00 00 61 00 62 00", "61 00 62 00"},
      {0, 0, 0, {0x61, 0x62, 0x63}, "03 00 00 00 61 62 63", "61 62 63"},
      // Fixed: Length x character size bytes, cut or zero-padded.
      {1, 130, 2, {0x61, 0}, "61 00 00 00", "61 00 00 00"},
      {0, 130, 2, {1, 2, 3}, "01 02", "01 02"},
  };
  for (const Case& c : cases) {
    TZQBContainedValue v(c.CharacterSet);
    Declare(v, 1, c.SubType, c.Length);
    // The plain contained value has no defined length, so the third byte of {1, 2, 3} is dropped
    // from a fixed length of 2 without an error, even though truncation errors are on by default.
    v.SetBytes(c.In);
    EXPECT_EQ(Hex(RawBytes(v)), c.Raw);
    TZQBBytes out;
    v.GetBytes(out);
    // GetBytes and GetBytesBuffer leave out the count prefix: a raw stream of 8 bytes for Unicode
    // "ab" gives back 4 bytes. Padding of a fixed value is part of the result, here zero bytes and
    // not spaces, because the data came in through SetBytes.
    EXPECT_EQ(Hex(out), c.Out);
    int32_t n = 0;
    const uint8_t* p = v.GetBytesBuffer(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Hex(TZQBBytes(p, p + n)), c.Out);
  }
}

TEST(ContainedValueTest, StringBuffersPointAtTheStoredCharacters) {
  {
    TZQBContainedValue v(1);
    Declare(v, 1);
    v.SetString(u"abc");
    int32_t n = 0;
    const char16_t* p = v.GetUnicodeStringBuffer(n);
    // A fatal check, because the next line builds a string of n characters from the pointer and
    // would read past the data if n were too large.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(U8(std::u16string(p, n)), "abc");
  }
  {
    TZQBContainedValue v(0);
    Declare(v, 1, 130, 5);
    v.SetString(u"ab");
    int32_t n = 0;
    const char* p = v.GetAnsiStringBuffer(n);
    // The buffer of a fixed value covers its padding: "ab" in a length of 5 gives 5 characters,
    // the last three being spaces.
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(p, n), "ab   ");
  }
  {
    TZQBContainedValue v(1);
    Declare(v, 3, 150);
    v.SetString(u"wxyz");
    int32_t ansi = 0, unicode = 0;
    // Asking a Unicode CLOB for an 8-bit buffer converts nothing. It exposes the same stream
    // counted in single bytes, so four characters of two bytes each report 8 here and 4 through
    // the Unicode buffer below.
    EXPECT_NE(v.GetAnsiStringBuffer(ansi), nullptr);
    const char16_t* p = v.GetUnicodeStringBuffer(unicode);
    EXPECT_EQ(ansi, 8);  // the stream size
    ASSERT_EQ(unicode, 4);
    EXPECT_EQ(U8(std::u16string(p, unicode)), "wxyz");
  }
  {
    // Byte values and numbers have no characters.
    TZQBContainedValue v(1);
    Declare(v, 2);
    v.SetBytes({1, 2});
    int32_t n = -1;
    EXPECT_EQ(v.GetUnicodeStringBuffer(n), nullptr);
    EXPECT_EQ(n, 0);
  }
  {
    // A stored count beyond the data never reaches past it.
    TZQBContainedValue v(1);
    Declare(v, 1);
    // Overwrites the count of the empty VarChar with 1000 and adds a single two-byte character.
    // The stream is then 6 bytes long, and the buffer call has to limit the count to what is
    // there: (6 - 4) / 2 = 1.
    v.GetBlob()->Position(0);
    v.GetBlob()->WriteInteger(1000);
    v.GetBlob()->WriteWord(0x41);
    int32_t n = 0;
    EXPECT_NE(v.GetUnicodeStringBuffer(n), nullptr);
    EXPECT_EQ(n, 1);
  }
}

// Defined lengths: the VarChar and VarByte rules.
TEST(ContainedValueTest, DefinedLengthOfVariableText) {
  // Every row runs against a declared length of 5. Text that fits is stored as it is. Excess made
  // up of spaces is dropped without an error, so "abcde   " becomes "abcde", but "abcd  x" has an
  // x beyond the limit and raises. With errors off the text is cut to 5, and a value that does not
  // use the defined length keeps all 10 characters.
  struct Case {
    bool UseDefinedLength;
    bool RaiseErrors;
    std::u16string Text;
    bool Raises;
    const char* Stored;
  } cases[] = {
      {true, true, u"abcde", false, "abcde"},
      {true, true, u"abcdef", true, "xy"},
      {true, true, u"abcde   ", false, "abcde"},
      {true, true, u"abcd  x", true, "xy"},
      {true, false, u"abcdefg", false, "abcde"},
      {false, true, u"abcdefghij", false, "abcdefghij"},
      {true, true, u"", false, ""},
  };
  for (int32_t cs : {0, 1}) {
    for (const Case& c : cases) {
      std::unique_ptr<TZQBContainedValue> v;
      if (c.UseDefinedLength)
        v = std::make_unique<TDefinedLengthValue>(cs);
      else
        v = std::make_unique<TZQBContainedValue>(cs);
      Declare(*v, 1, 0, 5);
      EXPECT_EQ(v->DefinedLength(), c.UseDefinedLength ? 5 : 0);
      v->SetRaiseTruncationErrors(c.RaiseErrors);
      // A known earlier value serves two purposes: the error message quotes it as the current
      // value, and rows that raise must still hold "xy" afterwards, which shows that a refused
      // write changes nothing.
      v->SetString(u"xy");
      if (c.Raises) {
        EXPECT_EQ(ValueErrorOf([&] { v->SetString(c.Text); }),
                  "An error occurred with the value xy (The value " + U8(c.Text) +
                      " would result in truncation)");
      } else {
        v->SetString(c.Text);
      }
      std::u16string text;
      v->GetString(text);
      EXPECT_EQ(U8(text), c.Stored) << U8(c.Text) << " cs " << cs;
      // The 8-bit writer follows the same rules.
      v->SetString(u"xy");
      // The cases are plain ASCII, so the UTF-8 text has one byte per character and works
      // unchanged as 8-bit input with the same limit of 5.
      const std::string ansi = U8(c.Text);
      if (c.Raises) {
        EXPECT_EQ(ValueErrorOf([&] { v->SetAnsiString(ansi); }),
                  "An error occurred with the value xy (The value " + ansi +
                      " would result in truncation)");
      } else {
        v->SetAnsiString(ansi);
      }
      v->GetString(text);
      EXPECT_EQ(U8(text), c.Stored) << ansi << " cs " << cs;
    }
  }
}

TEST(ContainedValueTest, DefinedLengthOfVariableBytes) {
  // The declared length is 2. Bytes differ from text in one rule: with errors off they are stored
  // whole, so five bytes stay five where SetString would have cut them. This holds for a VarChar
  // too when it is written through SetBytes.
  struct Case {
    int32_t DataType;
    bool RaiseErrors;
    TZQBBytes Data;
    bool Raises;
    int32_t StoredCount;
  } cases[] = {
      {2, true, {1, 2}, false, 2},
      {2, true, {1, 2, 3, 4, 5}, true, 1},
      {2, false, {1, 2, 3, 4, 5}, false, 5},  // not cut when errors are off
      {1, true, {0x61, 0x62, 0x63}, true, 1},
      {1, false, {0x61, 0x62, 0x63}, false, 3},
  };
  for (const Case& c : cases) {
    TDefinedLengthValue v(0);
    Declare(v, c.DataType, 0, 2);
    v.SetRaiseTruncationErrors(c.RaiseErrors);
    // One stored byte is the state that a refused write must leave behind, hence the StoredCount
    // of 1 in the rows that raise.
    v.SetBytes({0x41});
    if (c.Raises) {
      // The message lists the refused bytes in hexadecimal without separators, also for a VarChar,
      // so the spaces from Hex are taken out: "61 62 63" becomes "616263".
      std::string hex = Hex(c.Data);
      hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
      // The value's current text: a VarByte shows hexadecimal, a VarChar its text.
      const std::string expected = std::string("An error occurred with the value ") +
                                   (c.DataType == 2 ? "41" : "A") + " (The value " + hex +
                                   " would result in truncation)";
      EXPECT_EQ(ValueErrorOf([&] { v.SetBytes(c.Data); }), expected);
    } else {
      v.SetBytes(c.Data);
    }
    EXPECT_EQ(v.Length(), c.StoredCount);
  }
}

TEST(ContainedValueTest, SetNullClearsTheDataFirst) {
  // Cleared is the raw stream after SetNull(true). Variable types keep a 4-byte count of 0, fixed
  // text is refilled with spaces and fixed bytes with zeros, large objects become empty, and
  // numbers become zero at their full width.
  struct Case {
    int32_t CharacterSet, DataType, SubType, Length;
    std::function<void(TZQBValue&)> Store;
    const char* Cleared;
  } cases[] = {
      {1, 1, 0, 0, [](TZQBValue& v) { v.SetString(u"abc"); }, "00 00 00 00"},
      {0, 1, 130, 3, [](TZQBValue& v) { v.SetString(u"abc"); }, "20 20 20"},
      {0, 2, 0, 0, [](TZQBValue& v) { v.SetBytes({1, 2}); }, "00 00 00 00"},
      {0, 2, 130, 2, [](TZQBValue& v) { v.SetBytes({1, 2}); }, "00 00"},
      {0, 3, 0, 0, [](TZQBValue& v) { v.SetBytes({1, 2}); }, ""},
      {1, 3, 150, 0, [](TZQBValue& v) { v.SetString(u"ab"); }, ""},
      {0, 4, 0, 0, [](TZQBValue& v) { v.SetBoolean(true); }, "00"},
      {0, 5, 0, 0, [](TZQBValue& v) { v.SetSmallInt(9); }, "00 00"},
      {0, 6, 0, 0, [](TZQBValue& v) { v.SetInteger(9); }, "00 00 00 00"},
      {0, 7, 0, 0, [](TZQBValue& v) { v.SetLargeInt(9); }, "00 00 00 00 00 00 00 00"},
      {0, 8, 0, 0, [](TZQBValue& v) { v.SetDouble(9); }, "00 00 00 00 00 00 00 00"},
      {0, 9, 0, 0, [](TZQBValue& v) { v.SetCurrency(9); }, "00 00 00 00 00 00 00 00"},
      {0, 10, 0, 0, [](TZQBValue& v) { v.SetInteger(9); }, "00 00 00 00"},
      {0, 12, 0, 0, [](TZQBValue& v) { v.SetLargeInt(9); }, "00 00 00 00 00 00 00 00"},
      {0, 13, 2, 0, [](TZQBValue& v) { v.SetInteger(9); }, "00 00 00 00"},
      {0, 14, 8, 0, [](TZQBValue& v) { v.SetLargeInt(9); }, "00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    TZQBContainedValue v(c.CharacterSet);
    Declare(v, c.DataType, c.SubType, c.Length);
    // A new value is already NULL, and SetNull(true) clears nothing on a value that is NULL.
    // Without this step the stored data would survive the later call and the check of the cleared
    // bytes would fail.
    v.SetNull(false);
    EXPECT_FALSE(v.Null());
    c.Store(v);
    EXPECT_FALSE(v.Empty()) << c.DataType;
    v.SetNull(true);
    EXPECT_TRUE(v.Null());
    EXPECT_EQ(Hex(RawBytes(v)), c.Cleared) << c.DataType << "/" << c.SubType;
    // A fixed value of Length above 0 is never empty, nor is a Boolean.
    if (c.DataType != 4 && c.SubType != 130) {
      EXPECT_TRUE(v.Empty()) << c.DataType;
    }
  }
}

TEST(ContainedValueTest, NullFlagAloneKeepsTheData) {
  TZQBContainedValue v(0);
  Declare(v, 6);
  v.SetInteger(5);
  EXPECT_TRUE(v.Null());  // raw slots leave the null state alone
  v.SetNull(false);
  EXPECT_EQ(v.GetInteger(), 5);
  // SetNullFlag changes the flag and nothing else, whereas SetNull(true) at this point would have
  // set the integer to 0. The value is now NULL with 5 still stored, which the last step of the
  // test needs.
  v.SetNullFlag(true);
  EXPECT_EQ(v.GetInteger(), 5);
  EXPECT_TRUE(v.AnyNull());
  v.SetNull(true);  // already NULL: nothing is cleared
  EXPECT_EQ(v.GetInteger(), 5);
}

TEST(ContainedValueTest, AttributeChangesKeepTheRawBytes) {
  // A fresh VarChar gets its count prefix; a declared length adds to it once.
  TZQBContainedValue v(0);
  v.SetDataType(1);
  EXPECT_EQ(v.Size(), 4);
  // The stream grows to 4 bytes of count plus 10 one-byte characters. The count itself stays 0, so
  // Length, which reads it, does not report the declared 10.
  v.SetLength(10);
  EXPECT_EQ(v.Size(), 14);
  EXPECT_EQ(v.Length(), 0);  // the stored count
  // Storing text sizes the stream to its content, 4 + 3 = 7 bytes, instead of keeping the 14
  // reserved before. The first four bytes are now 03 00 00 00, and these are what the integer read
  // further down returns.
  v.SetString(u"abc");
  EXPECT_EQ(v.Size(), 7);
  // To a fixed-width type: the bytes stay, the size follows the type.
  v.SetDataType(6);
  EXPECT_EQ(v.DataType(), 6);
  EXPECT_EQ(v.Length(), 0);
  EXPECT_EQ(v.GetInteger(), 3);  // the old count, not converted

  // Fixed types get their size.
  TZQBContainedValue d(1);
  d.SetDataType(12);
  EXPECT_EQ(d.Size(), 8);
  d.SetDataType(10);
  EXPECT_EQ(d.Size(), 4);

  // Scale only for Decimal, 0..4; collation only for text.
  TZQBContainedValue n(0);
  n.SetDataType(9);
  n.SetScale(2);
  EXPECT_EQ(n.Scale(), 2);
  // A scale above 4 is ignored and not lowered to 4, so the earlier scale of 2 stays in force.
  n.SetScale(7);
  EXPECT_EQ(n.Scale(), 2);
  n.SetCollation(1033);
  EXPECT_EQ(n.Collation(), 0);
  TZQBContainedValue t(0);
  t.SetDataType(1);
  // The bits above the locale number 1033 belong to the collation and have to be kept with it.
  t.SetCollation(1033 | (1 << 20));
  EXPECT_EQ(t.Collation(), 1033 | (1 << 20));
  t.SetSubType(130);
  t.SetDataType(3);  // CHAR to BLOB drops the collation
  EXPECT_EQ(t.Collation(), 0);
}

// Going back to the previous length after the GUID subtype fixed it would
// leave a GUID of length 0 that stores nothing.
TEST(ContainedValueTest, GuidSubTypeKeepsItsFixedLength) {
  // The subtype alone decides the length: 38 characters for text, which is 76 bytes in Unicode,
  // and 16 bytes for type 2 in both character sets.
  struct Case {
    int32_t CharacterSet, DataType, Length, Size;
  } cases[] = {{1, 1, 38, 76}, {0, 1, 38, 38}, {1, 2, 16, 16}, {0, 2, 16, 16}};
  for (const Case& c : cases) {
    TZQBContainedValue v(c.CharacterSet);
    v.SetDataType(c.DataType);
    // Set before the subtype on purpose: the 5 has to give way to the length of the GUID and must
    // not come back when the subtype change is finished.
    v.SetLength(5);
    v.SetSubType(140);
    EXPECT_EQ(v.Length(), c.Length) << c.DataType;
    EXPECT_EQ(v.Size(), c.Size) << c.DataType;
    EXPECT_EQ(v.DefinedLength(), 0);
  }
}

// A large object's subtype change keeps its stream: a Unicode CLOB turned
// into a BLOB keeps all its bytes, and a BLOB read as a CLOB counts them as
// characters.
TEST(ContainedValueTest, LargeObjectSubTypeChangeKeepsTheBytes) {
  TZQBContainedValue b(1);
  // A length on a large object sets the size of its stream, here 6 bytes. After the change to
  // subtype 150 the same bytes are counted as two-byte characters, 6 / 2 = 3.
  Declare(b, 3, 0, 6);
  EXPECT_EQ(b.Size(), 6);
  EXPECT_EQ(b.Length(), 6);
  b.SetSubType(150);
  EXPECT_EQ(b.Size(), 6);
  EXPECT_EQ(b.Length(), 3);

  // The opposite direction: four characters occupy 8 bytes, and once the subtype is 0 Length
  // counts those bytes, so it goes from 4 to 8 without any data moving.
  TZQBContainedValue c(1);
  Declare(c, 3, 150);
  c.SetString(u"abcd");
  c.SetSubType(0);
  EXPECT_EQ(Hex(RawBytes(c)), "61 00 62 00 63 00 64 00");
  EXPECT_EQ(c.Length(), 8);
}

TEST(ContainedValueTest, ClobToBlobDropsTheCollation) {
  TZQBContainedValue v(1);
  Declare(v, 3, 150);
  v.SetCollation(1031);
  EXPECT_EQ(v.Collation(), 1031);
  v.SetString(u"ab");
  v.SetSubType(0);
  EXPECT_EQ(v.SubType(), 0);
  EXPECT_EQ(v.Collation(), 0);
  EXPECT_EQ(Hex(RawBytes(v)), "61 00 62 00");
}

TEST(ContainedValueTest, BlobStreamAndPosition) {
  TZQBContainedValue v(0);
  Declare(v, 3);
  TZQBMemoryStream source(0);
  for (uint8_t b : {1, 2, 3, 4, 5}) source.WriteByte(b);
  // Moves away from the start so that the two forms of SetBlob give different results. A positive
  // size copies from here, bytes 02 03 04, while a size of 0 ignores the position and takes all
  // five bytes.
  source.Position(1);
  v.SetBlob(&source, 3);  // 3 bytes from the source's position
  EXPECT_EQ(Hex(RawBytes(v)), "02 03 04");
  v.SetBlob(&source, 0);  // the whole source from its start
  EXPECT_EQ(Hex(RawBytes(v)), "01 02 03 04 05");
  // Without a source stream the size is still applied and gives a stream of 2 bytes. What those
  // bytes contain is not checked.
  v.SetBlob(nullptr, 2);
  EXPECT_EQ(v.Size(), 2);
  EXPECT_EQ(v.GetBlob()->Size(), 2);

  // Large-object slots put the stream position back.
  v.SetBytes({9, 9, 9, 9});
  // Position 3 is neither the start nor the end of the four bytes, so a read that failed to
  // restore it would be noticed.
  v.GetBlob()->Position(3);
  TZQBBytes out;
  v.GetBytes(out);
  std::u16string text;
  v.GetString(text);
  EXPECT_EQ(v.GetBlob()->Position(), 3);
  // The earlier position 3 no longer exists in a stream of one byte, so it is limited to the new
  // size.
  v.SetBytes({1});
  EXPECT_EQ(v.GetBlob()->Position(), 1);  // within the new size
}

TEST(ValueErrorTest, ErrorTextsOfAPlainValue) {
  TZQBContainedValue v(1);
  Declare(v, 1);
  v.SetString(u"old");
  // The flag chooses which value the message opens with. For truncation and range errors, true
  // names the stored "old" and puts the refused text in the brackets, while false names the
  // refused text up front and leaves it out of the brackets. A conversion error names the passed
  // text first in both forms and never mentions "old".
  struct Case {
    std::function<void()> Raise;
    const char* Message;
  } cases[] = {
      {[&] { v.RaiseTruncationError(u"new", true); },
       "An error occurred with the value old (The value new would result in truncation)"},
      {[&] { v.RaiseTruncationError(u"new", false); },
       "An error occurred with the value new (The value would result in truncation)"},
      {[&] { v.RaiseRangeError(u"70000", true); },
       "An error occurred with the value old (The value 70000 is out of the range of "
       "permissible values for the VarChar type)"},
      {[&] { v.RaiseRangeError(u"70000", false); },
       "An error occurred with the value 70000 (The value is out of the range of permissible "
       "values for the VarChar type)"},
      {[&] { v.RaiseConversionError(u"x1", true); },
       "An error occurred with the value x1 (A conversion error occurred with the value x1)"},
      {[&] { v.RaiseConversionError(u"x1", false); },
       "An error occurred with the value x1 (A conversion error occurred with the value)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueErrorOf(c.Raise), c.Message);
}

TEST(ValueErrorTest, AsStringNamesNumbersAndBytes) {
  TZQBContainedValue i(0);
  Declare(i, 6);
  i.SetInteger(-42);
  EXPECT_EQ(U8(i.AsString()), "-42");
  // The current value in the message is the text form of the integer, so building an error message
  // needs AsString to work for the type of the value.
  EXPECT_EQ(ValueErrorOf([&] { i.RaiseRangeError(u"9", true); }),
            "An error occurred with the value -42 (The value 9 is out of the range of permissible "
            "values for the Integer type)");
  TZQBContainedValue b(0);
  Declare(b, 2);
  b.SetBytes({0x0A, 0xFF});
  EXPECT_EQ(U8(b.AsString()), "0AFF");
  TZQBContainedValue f(0);
  Declare(f, 4);
  f.SetBoolean(true);
  EXPECT_EQ(U8(f.AsString()), "TRUE");
  // An untyped value has no text form, so AsString raises. The value in the message is empty,
  // which explains the two spaces before the bracket.
  TZQBContainedValue none(0);
  EXPECT_EQ(ValueErrorOf([&] { none.AsString(); }),
            "An error occurred with the value  (A conversion error occurred with the value)");
}

TEST(ContainedValueTest, CollationSetsTheCodePage) {
  // The code page follows from the locale number in the low bits of the collation: 1049 gives 1251
  // and 1032 gives 1253. The added bits 20 and 21 are stored but do not alter the result. The
  // Integer row shows that a refused collation leaves the code page at 0 as well.
  struct Case {
    int32_t DataType, SubType, Collation, StoredCollation, CodePage;
  } cases[] = {
      {1, 0, 1049, 1049, 1251},
      {1, 0, 1049 | (1 << 20) | (1 << 21), 1049 | (1 << 20) | (1 << 21), 1251},
      {3, 150, 1032, 1032, 1253},
      {1, 130, 0, 0, 0},
      {6, 0, 1049, 0, 0},  // no collation, so the process code page
  };
  for (const Case& c : cases) {
    TZQBContainedValue v(0);
    Declare(v, c.DataType, c.SubType);
    v.SetCollation(c.Collation);
    EXPECT_EQ(v.Collation(), c.StoredCollation) << c.Collation;
    EXPECT_EQ(v.CodePage(), c.CodePage) << c.Collation;
  }
}

TEST(ContainedValueTest, AnsiTextUsesTheValuesCodePage) {
  const std::u16string text = u"\u0416\u0443\u043A";  // three Cyrillic letters
  // Runs the variable and the fixed layout. The declared length of 3 equals the length of the
  // text, so the fixed value has no padding.
  for (int32_t subType : {0, 130}) {
    TZQBContainedValue v(0);
    Declare(v, 1, subType, 3);
    // The collation has to be in place before the text is stored, because SetString converts to
    // the code page as it writes.
    v.SetCollation(1049);  // code page 1251
    v.SetString(text);
    const TZQBBytes raw = RawBytes(v);
    // Compares the last three bytes so that one check serves both layouts: the variable value has
    // a 4-byte count in front of them and the fixed one has nothing.
    EXPECT_EQ(Hex(TZQBBytes(raw.end() - 3, raw.end())), "C6 F3 EA");
    std::u16string back;
    v.GetString(back);
    EXPECT_EQ(U8(back), U8(text));
    std::string ansi;
    v.GetAnsiString(ansi);
    EXPECT_EQ(ansi, "\xC6\xF3\xEA");
  }
  TZQBContainedValue clob(0);
  Declare(clob, 3, 150);
  clob.SetCollation(1049);
  clob.SetString(text);
  EXPECT_EQ(Hex(RawBytes(clob)), "C6 F3 EA");
  std::u16string back;
  clob.GetString(back);
  EXPECT_EQ(U8(back), U8(text));
}

TEST(ValueErrorTest, AsStringOfEveryType) {
  // The numbers show the units. Currency counts ten-thousandths, so 23600 reads 2.36. Dates count
  // days, and timestamps count milliseconds on the same day scale: 63776680200000 is day 738156
  // plus 1800000 ms, or half past midnight. Seconds of zero are left out. An interval of 30 months
  // reads "2-06" or "30" depending on its subtype. The BigInt is 2^53 + 1, which a double cannot
  // hold, so a conversion through one would show.
  struct Case {
    int32_t DataType, SubType;
    std::function<void(TZQBValue&)> Store;
    const char* Text;
  } cases[] = {
      {1, 0, [](TZQBValue& v) { v.SetString(u"abc"); }, "abc"},
      {1, 130, [](TZQBValue& v) { v.SetString(u"ab"); }, "ab  "},
      {2, 0, [](TZQBValue& v) { v.SetBytes({0x0A, 0xFF}); }, "0AFF"},
      {3, 0, [](TZQBValue& v) { v.SetBytes({1, 2}); }, "0102"},
      {3, 150, [](TZQBValue& v) { v.SetString(u"clob"); }, "clob"},
      {4, 0, [](TZQBValue& v) { v.SetBoolean(true); }, "TRUE"},
      {4, 0, [](TZQBValue& v) { v.SetBoolean(false); }, "FALSE"},
      {5, 0, [](TZQBValue& v) { v.SetSmallInt(-32768); }, "-32768"},
      {6, 0, [](TZQBValue& v) { v.SetInteger(-42); }, "-42"},
      {7, 0, [](TZQBValue& v) { v.SetLargeInt(9007199254740993LL); }, "9007199254740993"},
      {8, 0, [](TZQBValue& v) { v.SetDouble(-2.5); }, "-2.5"},
      {9, 0, [](TZQBValue& v) { v.SetCurrency(23600); }, "2.36"},
      {10, 0, [](TZQBValue& v) { v.SetInteger(738945); }, "2024-02-29"},
      {11, 0, [](TZQBValue& v) { v.SetInteger(13 * 3600000 + 5 * 60000); }, "13:05"},
      {12, 0, [](TZQBValue& v) { v.SetLargeInt(63776680200000LL); }, "2022-01-01 00:30"},
      {13, 6, [](TZQBValue& v) { v.SetInteger(30); }, "2-06"},
      {13, 2, [](TZQBValue& v) { v.SetInteger(30); }, "30"},
      {14, 16, [](TZQBValue& v) { v.SetLargeInt(90000); }, "90"},
  };
  for (const Case& c : cases) {
    TZQBContainedValue v(1);
    // Fixed text needs a real length, and 4 turns "ab" into "ab" with two spaces. The other rows
    // pass 0 and so leave the length alone.
    Declare(v, c.DataType, c.SubType, c.SubType == 130 ? 4 : 0);
    c.Store(v);
    EXPECT_EQ(U8(v.AsString()), c.Text) << c.DataType << "/" << c.SubType;
  }
}

TEST(ContainedValueTest, MemorySizeCountsTheStreamCapacity) {
  TZQBContainedValue v(1);
  // Measured before anything is stored, this is the base figure to which the stream capacity is
  // added once the data no longer fits inside the object.
  const int32_t empty = v.MemorySize();
  EXPECT_GT(empty, 0);
  Declare(v, 3);
  v.SetBytes(TZQBBytes(100, 1));
  EXPECT_EQ(v.MemorySize(), empty + v.GetBlob()->Capacity());
  EXPECT_GE(v.GetBlob()->Capacity(), 100);
}

// A small value keeps its data inside the object: nothing is added for it,
// and the data reads back as stored.
TEST(ContainedValueTest, SmallDataAddsNoMemoryOfItsOwn) {
  TZQBContainedValue v(1);
  const int32_t empty = v.MemorySize();
  Declare(v, 7);
  v.SetLargeInt(-5);
  EXPECT_EQ(v.MemorySize(), empty);
  EXPECT_EQ(v.AsLargeInt(), -5);
  Declare(v, 1);
  // In Unicode this takes 4 + 14 x 2 = 32 bytes with its count and still adds nothing. The 40
  // characters stored next take 84 bytes and do need memory of their own.
  v.SetString(u"fourteen chars");
  EXPECT_EQ(v.MemorySize(), empty);
  v.SetString(std::u16string(40, u'x'));
  EXPECT_EQ(v.MemorySize(), empty + v.GetBlob()->Capacity());
  EXPECT_EQ(v.AsString(), std::u16string(40, u'x'));
}

TEST(ReferenceValueTest, ForwardsRawSlotsAndKeepsItsOwnType) {
  TZQBContainedValue target(1);
  Declare(target, 1, 0, 10);
  // The reference holds only a pointer to the target. Null state, data, length and size are read
  // through it, while the data type is the reference's own and has to be declared separately on
  // the next line.
  TTestReferenceValue ref(1, &target);
  ref.SetDataType(1);
  EXPECT_TRUE(ref.Null());
  target.SetNull(false);
  EXPECT_FALSE(ref.Null());
  ref.SetString(u"hello");
  std::u16string text;
  target.GetString(text);
  EXPECT_EQ(U8(text), "hello");
  EXPECT_EQ(U8(ref.AsString()), "hello");
  EXPECT_EQ(ref.Length(), 5);
  EXPECT_EQ(ref.Size(), target.Size());
  // Both return the same stream object, so a write through either one is at once visible through
  // the other.
  EXPECT_EQ(ref.GetBlob(), target.GetBlob());
  int32_t n = 0;
  EXPECT_EQ(ref.GetUnicodeStringBuffer(n), target.GetUnicodeStringBuffer(n));

  // Its own type attributes: changing them leaves the target alone.
  ref.SetDataType(6);
  EXPECT_EQ(ref.DataType(), 6);
  EXPECT_EQ(target.DataType(), 1);

  // Setting NULL through the reference clears by the reference's own type
  // and sets the target's flag.
  ref.SetDataType(1);
  ref.SetNull(true);
  EXPECT_TRUE(target.Null());
  target.GetString(text);
  EXPECT_EQ(U8(text), "");

  TZQBContainedValue number(0);
  Declare(number, 7);
  TTestReferenceValue nref(0, &number);
  nref.SetDataType(7);
  // The number is larger than 32 bits can hold, so a slot that forwarded only an Integer would
  // lose part of it.
  nref.SetLargeInt(123456789012LL);
  EXPECT_EQ(number.GetLargeInt(), 123456789012LL);
  EXPECT_EQ(nref.GetLargeInt(), 123456789012LL);
}

}  // namespace

// ---- Comparison, assignment and the stream forms ------------------------------

namespace {

// The same digits as Hex without the separators, the form in which the stream and buffer tables
// write their expected bytes.
std::string Packed(const TZQBBytes& b) {
  std::string h = Hex(b);
  h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
  return h;
}

// The defaults let a table row name just what it needs: {6} is an Integer, and {1, 130, 3} is
// fixed text of length 3.
struct TCmpType {
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
};

// The value comes back typed but still NULL. The SetAs... methods make it non-NULL when they
// store, whereas after a raw slot the caller has to clear the flag.
std::unique_ptr<TZQBContainedValue> NewValue(int32_t CharacterSet, const TCmpType& T) {
  auto v = std::make_unique<TZQBContainedValue>(CharacterSet);
  Declare(*v, T.DataType, T.SubType, T.Length);
  return v;
}

// Goes through SetAsString, which also ends the NULL state, so an empty Text gives an empty string
// and not a NULL. No length and no collation are set, which leaves the collation to the argument
// of Compare.
std::unique_ptr<TZQBContainedValue> TextValue(int32_t CharacterSet, const char16_t* Text) {
  auto v = NewValue(CharacterSet, {1});
  v->SetAsString(Text);
  return v;
}

TEST(ValueCompareTest, NullsSortFirst) {
  auto a = NewValue(1, {6});
  auto b = NewValue(1, {6});
  // Two NULLs compare as equal. This is the rule of a sort order, not that of an SQL condition,
  // where the result would be unknown.
  EXPECT_EQ(a->Compare(b.get(), 0, false, 0), 0);
  // The smallest possible integer, so that a NULL treated as some number, such as 0, would not
  // sort first.
  b->SetAsInteger(INT32_MIN);
  EXPECT_EQ(a->Compare(b.get(), 0, false, 0), -1);
  EXPECT_EQ(b->Compare(a.get(), 0, false, 0), 1);
  auto t = TextValue(1, u"");
  EXPECT_EQ(t->Compare(a.get(), 0, false, 0), 1);  // NULL first across types too
}

TEST(ValueCompareTest, TextByCollation) {
  const int32_t enu = 1033;
  const int32_t enuCase = 1033 | int32_t(CollationIgnoreCase);
  // Partial limits the comparison to that many leading characters, and 0 means the whole text, not
  // none of it: "abc" and "abd" are equal at 2 and differ at 3. Case is ignored when either the
  // argument or the flag in the collation asks for it. With collation 0 the character codes
  // decide, so B (0x42) comes before a (0x61).
  struct TCase {
    const char16_t* A;
    const char16_t* B;
    int32_t Partial;
    bool CaseInsensitive;
    int32_t Collation;
    int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {u"ab ", u"ab", 0, false, 0, 0},        // trailing spaces ignored
      {u"abc", u"abd", 2, false, 0, 0},       // only the first two count
      {u"abc", u"abd", 3, false, 0, -1},
      {u"a", u"b", 0, false, 0, -1},
      {u"B", u"a", 0, false, 0, -1},          // binary: code units
      {u"B", u"a", 0, false, enu, 1},         // the locale: a before B
      {u"ABC", u"abc", 0, false, enuCase, 0}, // the collation's case flag
      {u"ABC", u"abc", 0, false, enu, 1},
      {u"ABC", u"abc", 0, true, enu, 0},
      {u"ABC", u"abc", 0, true, 0, 0},
      {u"", u"a", 0, false, 0, -1},
  };
  for (int32_t cs = 0; cs <= 1; ++cs)
    for (const TCase& c : cases) {
      auto a = TextValue(cs, c.A);
      auto b = TextValue(cs, c.B);
      EXPECT_EQ(a->Compare(b.get(), c.Partial, c.CaseInsensitive, c.Collation), c.Expected)
          << U8(c.A) << " / " << U8(c.B) << " coll " << c.Collation << " cs " << cs;
    }
}

TEST(ValueCompareTest, SameTypeOrders) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto make = [](int32_t T, const std::function<void(TZQBValue&)>& Set, int32_t ST = 0) {
    auto v = NewValue(1, {T, ST});
    // The raw slots used by Set do not end the NULL state. If the flag stayed set, both sides
    // would be NULL, every comparison would give 0, and the stored data would never be looked at.
    v->SetNullFlag(false);
    Set(*v);
    return v;
  };
  struct TCase {
    const char* Name;
    std::unique_ptr<TZQBContainedValue> A, B;
    int32_t Expected;
  };
  // Filled with push_back because a case owns its values through unique_ptr and can only be moved,
  // while an initializer list would have to copy its elements.
  std::vector<TCase> cases;
  // The inner function captures the bytes by value, since the parameter is gone by the time the
  // returned function runs.
  auto bytes = [](TZQBBytes b) { return [b](TZQBValue& v) { v.SetBytes(b); }; };
  auto dbl = [](double d) { return [d](TZQBValue& v) { v.SetDouble(d); }; };
  cases.push_back({"bytes are unsigned", make(2, bytes({0x80})), make(2, bytes({0x7F})), 1});
  cases.push_back({"shorter prefix is less", make(2, bytes({1, 2})), make(2, bytes({1, 2, 0})), -1});
  // The first byte that differs decides before the lengths do: 3 against 2 in second place makes
  // the shorter BLOB the greater one.
  cases.push_back({"BLOB bytes", make(3, bytes({1, 3})), make(3, bytes({1, 2, 9})), 1});
  cases.push_back({"False before True", make(4, [](TZQBValue& v) { v.SetBoolean(false); }),
                   make(4, [](TZQBValue& v) { v.SetBoolean(true); }), -1});
  cases.push_back({"signed BigInt", make(7, [](TZQBValue& v) { v.SetLargeInt(-1); }),
                   make(7, [](TZQBValue& v) { v.SetLargeInt(1); }), -1});
  cases.push_back({"Decimal", make(9, [](TZQBValue& v) { v.SetCurrency(15000); }),
                   make(9, [](TZQBValue& v) { v.SetCurrency(14999); }), 1});
  // Ordinary floating-point comparison calls NaN unequal to everything, itself included, which
  // would break sorting. Here NaN equals itself and comes after the numbers, giving every pair of
  // doubles a definite order.
  cases.push_back({"NaN equals NaN", make(8, dbl(nan)), make(8, dbl(nan)), 0});
  cases.push_back({"NaN after numbers", make(8, dbl(nan)), make(8, dbl(1e308)), 1});
  cases.push_back({"numbers before NaN", make(8, dbl(-1)), make(8, dbl(nan)), -1});
  cases.push_back({"Float", make(8, dbl(1.5)), make(8, dbl(1.5)), 0});
  cases.push_back({"Month against Year interval: raw months",
                   make(13, [](TZQBValue& v) { v.SetInteger(14); }, 2),
                   make(13, [](TZQBValue& v) { v.SetInteger(12); }, 4), 1});
  for (TCase& c : cases) EXPECT_EQ(c.A->Compare(c.B.get(), 0, false, 0), c.Expected) << c.Name;
}

TEST(ValueCompareTest, OtherTypes) {
  auto i5 = NewValue(1, {6});
  i5->SetAsInteger(5);
  auto f5 = NewValue(1, {8});
  f5->SetAsDouble(5.0);
  auto fnan = NewValue(1, {8});
  fnan->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
  auto t10 = TextValue(1, u"10");
  auto tabc = TextValue(1, u"abc");
  auto big = NewValue(1, {7});
  big->SetAsLargeInt(INT64_MAX);
  auto dec = NewValue(1, {9});
  // Stored through the raw slot, hence the separate flag call. As a Currency this is about 9.2E14,
  // far below the BigInt of the same bit pattern. Scaling the BigInt by 10000 to match would
  // overflow 64 bits, so the comparison must not do that in 64-bit arithmetic.
  dec->SetCurrency(INT64_MAX);
  dec->SetNullFlag(false);
  auto ts = NewValue(1, {12});
  // Five seconds into day 738945. The Date below is the same day, and the two compare as equal in
  // both directions because the time of day does not count.
  ts->SetAsTimeStamp(738945LL * 86400000 + 5000);
  auto date = NewValue(1, {10});
  date->SetAsDate(738945);
  // The receiver's type decides how the other value is read. A Float turns text into a number and
  // raises if it cannot. Text turns the other value into text, so "10" against 5 is -1 because the
  // character 1 sorts before 5, although 10 is the greater number.
  EXPECT_EQ(i5->Compare(f5.get(), 0, false, 0), 0);
  EXPECT_EQ(f5->Compare(i5.get(), 0, false, 0), 0);
  EXPECT_EQ(fnan->Compare(i5.get(), 0, false, 0), 1);
  EXPECT_EQ(i5->Compare(fnan.get(), 0, false, 0), -1);
  EXPECT_EQ(i5->Compare(tabc.get(), 0, false, 0), 0);   // kept: an Integer against text is 0
  EXPECT_EQ(t10->Compare(i5.get(), 0, false, 0), -1);   // text against text "5"
  EXPECT_EQ(big->Compare(dec.get(), 0, false, 0), 1);   // exact, no overflow
  EXPECT_EQ(ts->Compare(date.get(), 0, false, 0), 0);   // only the day
  EXPECT_EQ(date->Compare(ts.get(), 0, false, 0), 0);   // AsDate of the timestamp
  EXPECT_EQ(ValueErrorOf([&] { f5->Compare(tabc.get(), 0, false, 0); }),
            "An error occurred with the value abc (A conversion error occurred with the value)");
}

TEST(ValueCompareTest, SameTypeComparisonIsInPlace) {
  for (int32_t cs = 0; cs <= 1; ++cs) {
    auto a = TextValue(cs, u"hello world, a longer text than any small-string buffer");
    auto b = TextValue(cs, u"hello world, a longer text than any small-string buffeR");
    // Both fixed texts are padded to 40 characters, so "fixed" and "fixed " end up with the same
    // content and compare as equal.
    auto c = NewValue(cs, {1, 130, 40});
    c->SetAsString(u"fixed");
    auto d = NewValue(cs, {1, 130, 40});
    d->SetAsString(u"fixed ");
    auto x = NewValue(cs, {2});
    x->SetAsBytes(TZQBBytes(100, 7));
    auto y = NewValue(cs, {2});
    y->SetAsBytes(TZQBBytes(100, 7));
    auto i = NewValue(cs, {6});
    i->SetAsInteger(1);
    auto m = NewValue(cs, {9});
    m->SetAsCurrency(1);
    auto t = NewValue(cs, {12});
    t->SetAsTimeStamp(1);
    // Taken after all values have been built, so that the difference covers nothing but the
    // comparisons.
    const int64_t before = zqbtest::Allocations();
    int32_t sum = 0;
    for (int n = 0; n < 100; ++n) {
      sum += a->Compare(b.get(), 0, false, 0) + c->Compare(d.get(), 0, false, 0) +
             x->Compare(y.get(), 0, false, 0) + i->Compare(i.get(), 0, false, 0) +
             m->Compare(m.get(), 0, false, 0) + t->Compare(t.get(), 0, false, 0);
    }
    EXPECT_EQ(zqbtest::Allocations() - before, 0) << "cs " << cs;
    // Each round adds 1: the long texts differ in the last letter, where r (0x72) is above R
    // (0x52), and the other five pairs are equal. A hundred rounds give 100, so the comparisons
    // were really carried out and did not merely avoid allocating.
    EXPECT_EQ(sum, 100);
  }
}

TEST(ValueAssignTest, SameAndOtherTypes) {
  auto from = NewValue(1, {6});
  auto to = NewValue(1, {6});
  // A stored 3 makes the clearing visible: the receiver has to end up at 0 as well as NULL.
  to->SetAsInteger(3);
  to->Assign(from.get());  // NULL: the receiver becomes NULL and cleared
  EXPECT_TRUE(to->Null());
  EXPECT_EQ(to->GetInteger(), 0);
  from->SetAsInteger(9);
  to->Assign(from.get());
  EXPECT_EQ(to->AsInteger(), 9);
  auto month = NewValue(1, {13, 2});
  month->SetAsInteger(14);
  // The receiver has another interval subtype, yet 14 months stay 14 and are not rounded to a
  // whole year of 12.
  auto year = NewValue(1, {13, 4});
  year->Assign(month.get());
  EXPECT_EQ(year->GetInteger(), 14);  // the month count unchanged
  TDefinedLengthValue shortText(1);
  Declare(shortText, 1, 0, 3);
  shortText.SetAsString(u"old");
  auto longText = TextValue(1, u"abcdef");
  EXPECT_EQ(ValueErrorOf([&] { shortText.Assign(longText.get()); }),
            "An error occurred with the value old (The value abcdef would result in truncation)");
  auto blob = NewValue(1, {3});
  blob->SetAsBytes({1, 2, 3});
  auto blob2 = NewValue(1, {3});
  blob2->Assign(blob.get());
  EXPECT_EQ(Packed(blob2->AsBytes()), "010203");
  auto dec4 = NewValue(1, {9});
  // The scale goes first because SetAsCurrency rounds to the scale in force. With 4 places 12355
  // is kept as 1.2355; assigned to a value of scale 2 it becomes 1.24, stored as 12400.
  dec4->SetScale(4);
  dec4->SetAsCurrency(12355);
  auto dec2 = NewValue(1, {9});
  dec2->SetScale(2);
  dec2->Assign(dec4.get());
  EXPECT_EQ(dec2->GetCurrency(), 12400);
}

// Text between two values of the ANSI character set moves as its bytes; the
// result is the one of the way through UTF-16 (the receiver's own padding,
// the defined length's error), and a Unicode receiver still converts.
TEST(ValueAssignTest, AnsiTextBetweenAnsiValuesKeepsItsBytes) {
  const std::string bytes = "\xE9t\xE9 \x80 caf\xE9s";  // "été € cafés" in code page 1252
  auto from = NewValue(0, {1});
  from->SetAsAnsiString(bytes);
  // The text has 11 characters, so the receivers cover text kept whole, text padded to 16 and text
  // cut to 4. The last one declares a length of 5, which does not limit a plain contained value.
  const TCmpType receivers[] = {{1}, {1, ZQB_ST_FIXED, 16}, {1, ZQB_ST_FIXED, 4}, {1, 0, 5}};
  for (const TCmpType& type : receivers) {
    auto to = NewValue(0, type);
    to->Assign(from.get());
    // The reference result takes the longer way: AsString converts the source to UTF-16 and
    // SetAsString converts it back. Moving the bytes directly must not give anything different.
    auto through = NewValue(0, type);
    through->SetAsString(from->AsString());
    std::string got, expected;
    to->GetAnsiString(got);
    through->GetAnsiString(expected);
    EXPECT_EQ(got, expected) << type.SubType << " " << type.Length;
    EXPECT_EQ(U8(to->AsString()), U8(through->AsString()));
  }
  auto wide = NewValue(1, {1});
  // A Unicode receiver cannot take the bytes as they are. Byte 0x80 has to become the euro sign
  // U+20AC, whereas mere widening would give U+0080.
  wide->Assign(from.get());
  EXPECT_EQ(U8(wide->AsString()), "\u00e9t\u00e9 \u20ac caf\u00e9s");
  TDefinedLengthValue shortText(0);
  Declare(shortText, 1, 0, 3);
  shortText.SetAsString(u"old");
  auto longText = TextValue(0, u"abcdef");
  EXPECT_EQ(ValueErrorOf([&] { shortText.Assign(longText.get()); }),
            "An error occurred with the value old (The value abcdef would result in truncation)");
}

// The stream form byte for byte, in both character sets, and its refusal of
// every cut short copy.
TEST(ValueStreamTest, SavedBytesRoundTripAndTruncation) {
  // The first byte is 01 for NULL, with nothing after it, or 00 followed by the data. Text, byte
  // and BLOB data then carry a 4-byte count, even fixed text and BLOBs, whose raw streams have
  // none. The count is in characters: Char(3) in Unicode has count 3 and 6 bytes of data. Numbers
  // follow at their own width without a count.
  struct TCase {
    const char* Name;
    TCmpType Type;
    std::function<void(TZQBValue&)> Set;  // nullptr: NULL
    std::string Ansi, Unicode;            // expected bytes per character set
  };
  const std::vector<TCase> cases = {
      {"NULL", {6}, nullptr, "01", "01"},
      {"Integer 7", {6}, [](TZQBValue& v) { v.SetAsInteger(7); }, "0007000000", "0007000000"},
      {"VarChar", {1}, [](TZQBValue& v) { v.SetAsString(u"ab"); }, "00020000006162",
       "000200000061006200"},
      {"empty VarChar", {1}, [](TZQBValue& v) { v.SetAsString(u""); }, "0000000000",
       "0000000000"},
      {"Char(3)", {1, 130, 3}, [](TZQBValue& v) { v.SetAsString(u"a"); }, "0003000000612020",
       "00030000006100200020 00"},
      {"VarByte", {2}, [](TZQBValue& v) { v.SetAsBytes({0x0A, 0xFF}); }, "00020000000AFF",
       "00020000000AFF"},
      {"BLOB", {3}, [](TZQBValue& v) { v.SetAsBytes({1, 2, 3}); }, "0003000000010203",
       "0003000000010203"},
      {"Boolean", {4}, [](TZQBValue& v) { v.SetAsBoolean(true); }, "0001", "0001"},
      {"SmallInt", {5}, [](TZQBValue& v) { v.SetAsSmallInt(-2); }, "00FEFF", "00FEFF"},
      {"BigInt", {7}, [](TZQBValue& v) { v.SetAsLargeInt(-1); }, "00FFFFFFFFFFFFFFFF",
       "00FFFFFFFFFFFFFFFF"},
      {"Float", {8}, [](TZQBValue& v) { v.SetAsDouble(1.0); }, "00000000000000F03F",
       "00000000000000F03F"},
      {"Decimal 2 (1.5 rounded to scale 0)", {9}, [](TZQBValue& v) { v.SetAsCurrency(15000); },
       "00204E000000000000", "00204E000000000000"},
      {"Date", {10}, [](TZQBValue& v) { v.SetAsDate(738945); }, "0081460B00", "0081460B00"},
      {"day-time interval", {14, 8}, [](TZQBValue& v) { v.SetAsLargeInt(1); },
       "000100000000000000", "000100000000000000"},
  };
  for (int32_t cs = 0; cs <= 1; ++cs)
    for (const TCase& c : cases) {
      std::string expected = cs == 0 ? c.Ansi : c.Unicode;
      // Spaces are allowed in the expected strings for readability and are removed before
      // comparing, since Packed writes none.
      expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
      auto v = NewValue(cs, c.Type);
      // The NULL row has an empty function, which tests as false, so the value keeps the NULL
      // state it was created with.
      if (c.Set) c.Set(*v);
      TZQBMemoryStream s(cs);
      v->Save(s);
      const TZQBBytes saved(s.Memory(), s.Memory() + s.Size());
      EXPECT_EQ(Packed(saved), expected) << c.Name << " cs " << cs;
      auto back = NewValue(cs, c.Type);
      // Saving leaves the position behind the last byte, so the stream is rewound before loading.
      // The load must then end exactly at the end, which shows that it reads as much as was
      // written.
      s.Position(0);
      back->Load(s);
      EXPECT_EQ(s.Position(), s.Size()) << c.Name;
      EXPECT_EQ(back->Compare(v.get(), 0, false, 0), 0) << c.Name << " cs " << cs;
      EXPECT_EQ(back->Null(), v->Null()) << c.Name;
      // Every shorter copy is refused without reading past its end.
      for (size_t cut = 0; cut < saved.size(); ++cut) {
        TZQBMemoryStream shortStream(cs);
        shortStream.Write(saved.data(), int32_t(cut));
        shortStream.Position(0);
        auto target = NewValue(cs, c.Type);
        EXPECT_THROW(target->Load(shortStream), EZQBPlainException) << c.Name << " cut " << cut;
        EXPECT_TRUE(target->Null()) << c.Name;
        EXPECT_EQ(shortStream.Position(), 0) << c.Name;
      }
    }
}

TEST(ValueStreamTest, LoadKeepsTheReceiversRules) {
  TZQBMemoryStream s(1);
  auto text = TextValue(1, u"abcdef");
  text->Save(s);
  s.Position(0);
  // Loading follows the same rules as assigning: the defined length of 3 refuses six characters,
  // and further down a Decimal of scale 2 rounds 1.2355 to 1.24. The receiver holds no text yet,
  // so the message quotes an empty value.
  TDefinedLengthValue receiver(1);
  Declare(receiver, 1, 0, 3);
  EXPECT_EQ(ValueErrorOf([&] { receiver.Load(s); }),
            "An error occurred with the value  (The value abcdef would result in truncation)");
  TZQBMemoryStream d(1);
  auto dec = NewValue(1, {9});
  dec->SetScale(4);
  dec->SetAsCurrency(12355);
  dec->Save(d);
  d.Position(0);
  auto dec2 = NewValue(1, {9});
  dec2->SetScale(2);
  dec2->Load(d);
  EXPECT_EQ(dec2->GetCurrency(), 12400);
  TZQBMemoryStream bad(1);  // a negative count is refused too
  bad.WriteByte(0);
  bad.WriteInteger(-1);
  bad.Position(0);
  auto bytes = NewValue(1, {2});
  EXPECT_THROW(bytes->Load(bad), EZQBPlainException);
}

TEST(ValueStreamTest, DecimalOutOfRangeAfterRoundingLeavesValueAndPosition) {
  // The largest stored Currency rounds beyond the range at scale 0: the
  // load is refused and neither the value nor the stream position moves.
  TZQBMemoryStream s(1);
  // The stream form is written by hand: a 0 byte for not NULL, then the 8 bytes of the number. The
  // number is 922337203685477.5807, and rounding it up to a whole number gives 9223372036854780000
  // in ten-thousandths, which is more than 64 bits can hold.
  s.WriteByte(0);
  s.WriteCurrency(INT64_MAX);
  s.Position(0);
  auto dec = NewValue(1, {9});
  dec->SetScale(0);
  // The receiver needs a value that scale 0 leaves unchanged, here 2.0000, so that the final check
  // can tell an untouched value from a cleared or partly loaded one.
  dec->SetAsCurrency(20000);
  // ValueErrorOf returns an empty string when nothing was raised, so a non-empty result proves the
  // 1011 error without fixing its wording.
  EXPECT_NE(ValueErrorOf([&] { dec->Load(s); }), "");
  EXPECT_EQ(s.Position(), 0);
  EXPECT_FALSE(dec->GetNull());
  EXPECT_EQ(dec->GetCurrency(), 20000);
}

TEST(ValueStreamTest, RecordBufferForm) {
  // This form differs from the stream form: no NULL byte, text ended by a zero character instead
  // of preceded by a count, and a 2-byte count for VarByte. VCLFormat changes some types only: a
  // Boolean grows from 01 to FFFF, a timestamp becomes a double, and Time stays an Integer. A
  // Decimal becomes 34 bytes, namely 32, the scale and then two digits per byte, where 0150 at
  // scale 2 means 1.50.
  struct TCase {
    const char* Name;
    int32_t CharacterSet;
    TCmpType Type;
    int32_t Scale;
    std::function<void(TZQBValue&)> Set;
    bool VCLFormat;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"Boolean", 1, {4}, 0, [](TZQBValue& v) { v.SetAsBoolean(true); }, false, "01"},
      {"Boolean VCL", 1, {4}, 0, [](TZQBValue& v) { v.SetAsBoolean(true); }, true, "FFFF"},
      {"VarChar ANSI", 0, {1}, 0, [](TZQBValue& v) { v.SetAsString(u"ab"); }, false, "616200"},
      {"VarChar Unicode", 1, {1}, 0, [](TZQBValue& v) { v.SetAsString(u"ab"); }, false,
       "610062000000"},
      {"VarByte", 1, {2}, 0, [](TZQBValue& v) { v.SetAsBytes({9, 8}); }, false, "02000908"},
      {"Byte(3)", 1, {2, 130, 3}, 0, [](TZQBValue& v) { v.SetAsBytes({9}); }, false, "090000"},
      {"Decimal", 1, {9}, 2, [](TZQBValue& v) { v.SetAsCurrency(15000); }, false,
       "983A000000000000"},
      {"Decimal VCL", 1, {9}, 2, [](TZQBValue& v) { v.SetAsCurrency(15000); }, true,
       "2002" + std::string(28, '0') + "0150" + std::string(32, '0')},
      {"Timestamp VCL", 1, {12}, 0, [](TZQBValue& v) { v.SetAsTimeStamp(1000); }, true,
       "0000000000408F40"},
      {"Time", 1, {11}, 0, [](TZQBValue& v) { v.SetAsTime(5); }, true, "05000000"},
  };
  for (const TCase& c : cases) {
    auto v = NewValue(c.CharacterSet, c.Type);
    // Has to come before the value is stored. At the default scale of 0 the 15000 of the Decimal
    // rows, 1.5, would be rounded to 20000.
    v->SetScale(c.Scale);
    c.Set(*v);
    // SaveRaw is not told how large the buffer is, so the caller must provide enough room. The
    // longest form in the table takes 34 bytes.
    uint8_t buffer[64] = {};
    EXPECT_TRUE(v->SaveRaw(buffer, c.VCLFormat)) << c.Name;
    const size_t n = c.Expected.size() / 2;
    EXPECT_EQ(Packed(TZQBBytes(buffer, buffer + n)), c.Expected) << c.Name;
    auto back = NewValue(c.CharacterSet, c.Type);
    back->SetScale(c.Scale);
    back->LoadRaw(buffer, c.VCLFormat);
    EXPECT_EQ(back->Compare(v.get(), 0, false, 0), 0) << c.Name;
    // A null pointer stands for a NULL field. SaveRaw reports the same state the other way round,
    // by returning false, so its result has to be checked before the buffer is used.
    back->LoadRaw(nullptr, c.VCLFormat);
    EXPECT_TRUE(back->Null());
    EXPECT_FALSE(back->SaveRaw(buffer, c.VCLFormat));
  }
  auto dec = NewValue(1, {9});
  // The third byte holds the first two digits, and the half byte A is not a decimal digit, so the
  // load ends in a conversion error.
  uint8_t bad[34] = {32, 0, 0xAA};
  EXPECT_EQ(ValueErrorOf([&] { dec->LoadRaw(bad, true); }),
            "An error occurred with the value  (A conversion error occurred with the value )");
}

}  // namespace
