// Parameter streams with a damaged declared length: a length is applied (and
// its storage allocated) only when the value that follows in the stream backs
// it, beyond an allowance that covers every ordinary declared length of a
// NULL or short value; anything longer is refused as a stream read error
// before the parameter changes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"

namespace {

// Null: the NULL flag; Text and Bytes: Count characters or bytes; Claim: a
// count of Count with nothing behind it.
enum class TData { Null, Text, Bytes, Claim };

struct TLengthCase {
  const char* Name;
  int32_t DataType;
  int32_t SubType;
  int32_t Length;  // the declared length in the stream
  TData Data;
  int32_t Count;  // characters or bytes of a value that is not NULL
  bool Loads;
};

// One parameter with type information as a peer writes it.
void WriteParam(TZQBMemoryStream& Stream, const TLengthCase& C) {
  Stream.WriteInteger(ZQB_PARAM_INPUT);
  Stream.WriteString(std::u16string(u"P"));
  Stream.WriteInteger(C.DataType);
  Stream.WriteInteger(C.SubType);
  Stream.WriteInteger(C.Length);
  Stream.WriteInteger(0);  // scale
  Stream.WriteInteger(0);  // collation
  if (C.Data == TData::Null) {
    Stream.WriteByte(1);
    return;
  }
  Stream.WriteByte(0);
  if (C.Data == TData::Claim) {
    Stream.WriteInteger(C.Count);
  } else if (C.Data == TData::Text) {
    Stream.WriteString(std::u16string(size_t(C.Count), u'x'));
  } else {
    Stream.WriteInteger(C.Count);
    const std::vector<uint8_t> bytes(size_t(C.Count), 0x5A);
    if (C.Count > 0) Stream.Write(bytes.data(), C.Count);
  }
}

void PrintTo(const TLengthCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ParamDeclaredLengthTest : public ::testing::TestWithParam<TLengthCase> {};

}  // namespace

TEST_P(ParamDeclaredLengthTest, DeclaredLengthMustBeBackedByTheStream) {
  const TLengthCase& c = GetParam();
  for (int32_t cs : {0, 1}) {
    SCOPED_TRACE(cs);
    TZQBMemoryStream stream(cs);
    WriteParam(stream, c);
    stream.Position(0);
    TZQBParamValue p(cs);
    p.SetDataType(ZQB_DT_INTEGER);
    if (c.Loads) {
      p.Load(stream);
      EXPECT_EQ(stream.Position(), stream.Size());
      EXPECT_EQ(p.DataType(), c.DataType);
      EXPECT_EQ(p.DefinedLength(), c.Length);
      EXPECT_EQ(p.Null(), c.Data == TData::Null);
    } else {
      try {
        p.Load(stream);
        FAIL() << "the declared length was accepted";
      } catch (const EZQBPlainException& e) {
        EXPECT_EQ(e.Message(), u"Stream read error");
      }
      EXPECT_EQ(stream.Position(), 0);
      EXPECT_EQ(p.DataType(), ZQB_DT_INTEGER);  // nothing was applied
      EXPECT_EQ(p.Name(), u"");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamDeclaredLengthTest,
    ::testing::Values(
        // Ordinary declared lengths need no data behind them.
        TLengthCase{"NullVarChar1024", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 1024, TData::Null, 0, true},
        TLengthCase{"NullChar65536", ZQB_DT_CHAR, ZQB_ST_FIXED, 65536, TData::Null, 0, true},
        TLengthCase{"ShortVarBytes", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 20000, TData::Bytes, 3, true},
        // Longer ones are backed by the value's own data.
        TLengthCase{"FixedCharWithItsText", ZQB_DT_CHAR, ZQB_ST_FIXED, 100000, TData::Text, 100000,
                    true},
        TLengthCase{"VarCharMostlyFilled", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 100000, TData::Text, 40000,
                    true},
        TLengthCase{"BlobWithItsBytes", ZQB_DT_BLOB, ZQB_ST_VARIABLE, 300000, TData::Bytes, 300000,
                    true},
        // A few bytes of stream declaring millions.
        TLengthCase{"NullVarCharHuge", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 50000000, TData::Null, 0,
                    false},
        TLengthCase{"NullCharJustOver", ZQB_DT_CHAR, ZQB_ST_FIXED, 65537, TData::Null, 0, false},
        TLengthCase{"VarCharWithShortText", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 100000, TData::Text, 3,
                    false},
        TLengthCase{"NullBytesHuge", ZQB_DT_BYTES, ZQB_ST_FIXED, 50000000, TData::Null, 0, false},
        TLengthCase{"NullBlobHuge", ZQB_DT_BLOB, ZQB_ST_VARIABLE, 50000000, TData::Null, 0, false},
        TLengthCase{"CountBeyondTheStream", ZQB_DT_CHAR, ZQB_ST_FIXED, 50000000, TData::Claim,
                    50000000, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A list that holds one damaged parameter is refused whole and leaves the
// stream where it was.
TEST(ParamDeclaredLengthListTest, ListWithADamagedLengthIsRefused) {
  TZQBMemoryStream stream(1);
  stream.WriteInteger(2);
  WriteParam(stream, {"", ZQB_DT_INTEGER, 0, 0, TData::Null, 0, true});
  WriteParam(stream, {"", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 300000000, TData::Null, 0, false});
  stream.Position(0);
  TZQBParamValues params(1);
  EXPECT_THROW(params.Load(stream), EZQBPlainException);
  EXPECT_EQ(stream.Position(), 0);
}
