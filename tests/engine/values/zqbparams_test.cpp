// Tests of parameter values: lookup by name and the 401 error, the
// parameter's declared length and error texts, the stream form with and
// without type information byte for byte in both character sets, output
// parameters, and refused truncated streams.
#include "engine/values/zqbparams.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Copies from the start of the stream's memory up to its size, wherever the position stands, so a
// test can compare bytes straight after writing without rewinding.
TZQBBytes StreamBytes(TZQBMemoryStream& Stream) {
  return TZQBBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// Creates the parameter inside the list and returns a pointer to that same entry, so callers can
// go on setting the value or compare it with what a lookup finds.
TZQBParamValue* AddParam(TZQBParamValues& List, const std::u16string& Name, int32_t ParamType,
                         int32_t DataType, int32_t Length = 0) {
  TZQBParamValue* p = List.CreateNew();
  p->SetName(Name);
  p->SetParamType(ParamType);
  p->SetDataType(DataType);
  // A Length of 0 means that no length is declared, which is what the numeric parameters use.
  if (Length > 0) p->SetLength(Length);
  return p;
}

// The second parameter is the one looked up, so a search that stopped at the first entry would
// fail. A failed lookup raises an error that carries the name as asked for, and it adds nothing:
// the count is still 2.
TEST(ParamValuesTest, FindByNameIgnoresCaseAndTrailingSpaces) {
  TZQBParamValues params(1);
  AddParam(params, u"CustomerID", ZQB_PARAM_INPUT, ZQB_DT_INTEGER);
  TZQBParamValue* name = AddParam(params, u"Name", ZQB_PARAM_INPUT, ZQB_DT_CHAR, 10);
  EXPECT_EQ(params.FindByName(u"name"), name);
  EXPECT_EQ(params.FindByName(u"NAME  "), name);
  try {
    params.FindByName(u"Missing");
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMsg(), u"The parameter Missing does not exist");
  }
  EXPECT_EQ(params.Count(), 2);
}

TEST(ParamValuesTest, NewParameterIsNullUntypedAndNameless) {
  TZQBParamValues params(0);
  TZQBParamValue* p = params.CreateNew();
  EXPECT_EQ(params.Count(), 1);
  EXPECT_TRUE(p->Null());
  EXPECT_EQ(p->DataType(), 0);
  EXPECT_EQ(p->Name(), u"");
  EXPECT_EQ(p->ParamType(), ZQB_PARAM_UNKNOWN);
  EXPECT_TRUE(p->UseDefinedLength());
}

// The same five characters meet a declared length of 3 twice. With truncation errors on, the write
// raises 1011 with the parameter's name in front of the reason; with them off, the text is cut to
// its first three characters.
TEST(ParamValuesTest, DeclaredLengthRaisesOrCuts) {
  TZQBParamValues params(0);
  TZQBParamValue* p = AddParam(params, u"P", ZQB_PARAM_INPUT, ZQB_DT_CHAR, 3);
  try {
    p->SetAsString(u"abcde");
    FAIL() << "no error";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    EXPECT_EQ(e.ErrorMsg(),
              u"An error occurred with the parameter P (The value abcde would result in truncation)");
  }
  p->SetRaiseTruncationErrors(false);
  p->SetAsString(u"abcde");
  EXPECT_EQ(p->AsString(), u"abc");
}

// The second argument of each Raise method decides whether the value is quoted in the text. With
// false the value passed in is left out, as the first case shows: x does not appear in its
// message.
TEST(ParamValuesTest, ErrorTextsNameTheParameter) {
  TZQBParamValue p(0);
  p.SetName(u"Amount");
  // The range messages take their type name from the parameter's own data type, so this line is
  // what puts SmallInt into the expected texts.
  p.SetDataType(ZQB_DT_SMALLINT);
  struct Case {
    std::function<void()> Raise;
    std::u16string Message;
  };
  const Case cases[] = {
      {[&] { p.RaiseTruncationError(u"x", false); },
       u"An error occurred with the parameter Amount (The value would result in truncation)"},
      {[&] { p.RaiseRangeError(u"70000", true); },
       u"An error occurred with the parameter Amount (The value 70000 is out of the range of "
       u"permissible values for the SmallInt type)"},
      {[&] { p.RaiseRangeError(u"70000", false); },
       u"An error occurred with the parameter Amount (The value is out of the range of "
       u"permissible values for the SmallInt type)"},
      {[&] { p.RaiseConversionError(u"abc", true); },
       u"An error occurred with the parameter Amount (A conversion error occurred with the "
       u"value abc)"},
      {[&] { p.RaiseConversionError(u"abc", false); },
       u"An error occurred with the parameter Amount (A conversion error occurred with the "
       u"value)"},
  };
  for (const Case& c : cases) {
    try {
      c.Raise();
      // ADD_FAILURE lets the loop go on to the remaining cases; FAIL would return from the test at
      // the first one.
      ADD_FAILURE() << "no error";
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      EXPECT_EQ(e.ErrorMsg(), c.Message);
    }
  }
}

// One parameter with type information, byte for byte.
TEST(ParamStreamTest, TypeInformationBytesInBothCharacterSets) {
  // Counts are in characters, not bytes: P1 has the count 2 in both character sets, followed by
  // two bytes in set 0 and four in set 1. The value starts with its NULL flag, 0 for a value that
  // is present, and then has a count and characters of the same form.
  struct Case {
    int32_t CharacterSet;
    std::vector<uint8_t> Name;  // count + characters
    std::vector<uint8_t> Value;
  };
  const Case cases[] = {
      {0, {0x02, 0x00, 0x00, 0x00, 'P', '1'}, {0x00, 0x02, 0x00, 0x00, 0x00, 'h', 'i'}},
      {1,
       {0x02, 0x00, 0x00, 0x00, 'P', 0x00, '1', 0x00},
       {0x00, 0x02, 0x00, 0x00, 0x00, 'h', 0x00, 'i', 0x00}},
  };
  for (const Case& c : cases) {
    TZQBParamValues params(c.CharacterSet);
    TZQBParamValue* p = AddParam(params, u"P1", ZQB_PARAM_INPUT_OUTPUT, ZQB_DT_CHAR, 5);
    p->SetCollation(0);
    p->SetAsString(u"hi");
    TZQBMemoryStream stream(c.CharacterSet);
    p->Save(stream);
    std::vector<uint8_t> expected = {0x03, 0x00, 0x00, 0x00};              // ParamType
    expected.insert(expected.end(), c.Name.begin(), c.Name.end());          // Name
    // Data type, subtype, declared length, scale and collation, each a four-byte integer with the
    // low byte first. Writing one byte and three zeros works only while each field is below 256.
    // The 5 is the declared length, while the value behind it counts its own 2 characters.
    for (int32_t field : {ZQB_DT_CHAR, 0, 5, 0, 0}) {                       // type fields
      expected.push_back(static_cast<uint8_t>(field));
      expected.insert(expected.end(), {0x00, 0x00, 0x00});
    }
    expected.insert(expected.end(), c.Value.begin(), c.Value.end());        // value
    EXPECT_EQ(StreamBytes(stream), expected) << c.CharacterSet;

    TZQBMemoryStream valueOnly(c.CharacterSet);
    // Without type information the stream holds the value alone: no parameter type, name or
    // declared length, so a reader must know them already.
    p->Save(valueOnly, false);
    EXPECT_EQ(StreamBytes(valueOnly), c.Value) << c.CharacterSet;
  }
}

// The loading list starts empty, so the four parameters, with their names, kinds, types, length
// and scale, can come only from the stream. Reaching the stream's end shows that nothing written
// was left unread.
TEST(ParamStreamTest, ListRoundTripRecreatesEveryParameter) {
  for (int32_t cs : {0, 1}) {
    TZQBParamValues params(cs);
    AddParam(params, u"ID", ZQB_PARAM_INPUT, ZQB_DT_INTEGER)->SetAsInteger(42);
    TZQBParamValue* text = AddParam(params, u"Name", ZQB_PARAM_OUTPUT, ZQB_DT_CHAR, 8);
    text->SetAsString(u"Ulm");
    TZQBParamValue* price = AddParam(params, u"Price", ZQB_PARAM_RESULT, ZQB_DT_DECIMAL);
    price->SetScale(2);
    price->SetAsCurrency(123400);
    AddParam(params, u"Nothing", ZQB_PARAM_INPUT, ZQB_DT_BIGINT);  // stays NULL
    TZQBMemoryStream stream(cs);
    params.Save(stream);

    TZQBParamValues loaded(cs);
    stream.Position(0);
    loaded.Load(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    ASSERT_EQ(loaded.Count(), 4);
    const TZQBParamValue* id = loaded.Params(0);
    EXPECT_EQ(id->Name(), u"ID");
    EXPECT_EQ(id->ParamType(), ZQB_PARAM_INPUT);
    EXPECT_EQ(loaded.Params(0)->AsInteger(), 42);
    TZQBParamValue* name = loaded.FindByName(u"name");
    EXPECT_EQ(name->ParamType(), ZQB_PARAM_OUTPUT);
    EXPECT_EQ(name->DataType(), ZQB_DT_CHAR);
    EXPECT_EQ(name->DefinedLength(), 8);
    EXPECT_EQ(name->AsString(), u"Ulm");
    TZQBParamValue* loadedPrice = loaded.FindByName(u"Price");
    EXPECT_EQ(loadedPrice->Scale(), 2);
    EXPECT_EQ(loadedPrice->AsCurrency(), 123400);
    EXPECT_EQ(loaded.FindByName(u"Nothing")->DataType(), ZQB_DT_BIGINT);
    EXPECT_TRUE(loaded.FindByName(u"Nothing")->Null());
  }
}

// Only B and C are written, each as a NULL flag and a four-byte integer, ten bytes in all. The
// stream has no count and no names, so the receiving list must hold its output parameters in the
// same order. A is an input: its 10 survives the load.
TEST(ParamStreamTest, OutputParametersOnly) {
  TZQBParamValues params(0);
  AddParam(params, u"A", ZQB_PARAM_INPUT, ZQB_DT_INTEGER)->SetAsInteger(1);
  AddParam(params, u"B", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER)->SetAsInteger(2);
  AddParam(params, u"C", ZQB_PARAM_INPUT_OUTPUT, ZQB_DT_INTEGER)->SetAsInteger(3);
  TZQBMemoryStream stream(0);
  params.SaveOutputParams(stream);
  EXPECT_EQ(StreamBytes(stream),
            (TZQBBytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}));

  TZQBParamValues other(0);
  AddParam(other, u"A", ZQB_PARAM_INPUT, ZQB_DT_INTEGER)->SetAsInteger(10);
  AddParam(other, u"B", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  AddParam(other, u"C", ZQB_PARAM_INPUT_OUTPUT, ZQB_DT_INTEGER);
  stream.Position(0);
  other.LoadOutputParams(stream);
  EXPECT_EQ(other.Params(0)->AsInteger(), 10);
  EXPECT_EQ(other.Params(1)->AsInteger(), 2);
  EXPECT_EQ(other.Params(2)->AsInteger(), 3);

  // A stream that ends inside the second output value is refused.
  TZQBMemoryStream shortStream(0);
  // Seven bytes hold all of B's value (5 bytes), C's NULL flag and one byte of C's integer. The
  // failed load puts the stream back to position 0.
  shortStream.Write(stream.Memory(), 7);
  shortStream.Position(0);
  EXPECT_THROW(other.LoadOutputParams(shortStream), EZQBPlainException);
  EXPECT_EQ(shortStream.Position(), 0);
}

// Cuts the stream after each possible number of bytes short of the whole, so the end falls once
// inside or before each field. Each attempt uses a fresh target and must leave the stream at its
// start.
TEST(ParamStreamTest, TruncatedParameterStreamsAreRefused) {
  for (int32_t cs : {0, 1}) {
    TZQBParamValues params(cs);
    AddParam(params, u"Name", ZQB_PARAM_INPUT, ZQB_DT_CHAR, 10)->SetAsString(u"abc");
    TZQBMemoryStream full(cs);
    params.Save(full);
    const TZQBBytes bytes = StreamBytes(full);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      TZQBMemoryStream stream(cs);
      // A cut of 0 skips the write, so the first attempt loads from an empty stream.
      if (cut > 0) stream.Write(bytes.data(), static_cast<int32_t>(cut));
      stream.Position(0);
      TZQBParamValues target(cs);
      EXPECT_THROW(target.Load(stream), EZQBPlainException) << "cs " << cs << " cut " << cut;
      EXPECT_EQ(stream.Position(), 0) << "cs " << cs << " cut " << cut;
    }
  }
  // A name count beyond the stream's end.
  TZQBMemoryStream stream(0);
  stream.WriteInteger(ZQB_PARAM_INPUT);
  // Stands where the name's character count belongs, with no characters behind it. The parameter
  // is loaded directly, without a list, so no parameter count comes first.
  stream.WriteInteger(1000000);
  stream.Position(0);
  TZQBParamValue p(0);
  EXPECT_THROW(p.Load(stream), EZQBPlainException);
  EXPECT_EQ(p.Name(), u"");
}

// RemoveAll empties a list that owns its values but leaves a referencing list as it is. After the
// owner is emptied, a lookup of A raises as for a name that never existed.
TEST(ParamValuesTest, RemoveAllAndReferencedLists) {
  TZQBParamValues owner(0);
  TZQBParamValue* a = AddParam(owner, u"A", ZQB_PARAM_INPUT, ZQB_DT_INTEGER);
  AddParam(owner, u"B", ZQB_PARAM_OUTPUT, ZQB_DT_INTEGER);
  // Declared after owner and so destroyed before it, which matters because the list holds a
  // pointer to a parameter that lives in owner.
  TZQBReferencedParamValues refs(0);
  EXPECT_FALSE(refs.OwnsValues());
  refs.Add(a);
  EXPECT_EQ(refs.FindByName(u"a"), a);
  refs.RemoveAll();  // a referencing list does nothing
  EXPECT_EQ(refs.Count(), 1);
  refs.DeleteAll();
  owner.RemoveAll();
  EXPECT_EQ(owner.Count(), 0);
  EXPECT_THROW(owner.FindByName(u"A"), EZQBException);
}

}  // namespace
