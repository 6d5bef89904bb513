// Column definitions: type normalisation, validation at its limits, the row
// layout the value layer binds to, the record at every version gate, the
// column's SQL, its alter state and its stored expressions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbrowlist.h"
#include "tests/engine/catalog/zqbcatalogdouble.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace zqbcatalogtest {
namespace {

// A column list without a catalogue (as cursors and results have).
struct TLooseColumns {
  // With no configuration or catalogue to ask, the list has to be told its character set, version,
  // parser, validater and builder directly. Columns is the last member so that it is destroyed
  // before the three helpers it points to.
  explicit TLooseColumns(int32_t CharacterSet = 1, int64_t Version = ZQBCurrentConfigVersion)
      : Columns(nullptr, nullptr) {
    Columns.SetCatalogCharacterSet(CharacterSet);
    Columns.SetCatalogVersion(Version);
    Columns.SetParser(&Parser);
    Columns.SetValidater(&Validater);
    Columns.SetBuilder(&Builder);
  }
  TZQBColumn* Add(const std::u16string& Name, int32_t DataType, int32_t Length = 0) {
    auto* column = static_cast<TZQBColumn*>(Columns.GetNewObject());
    column->SetName(Name);
    // The type goes in before the length because the setters fit the length to the type: under
    // INTEGER a length becomes 0.
    column->SetDataType(DataType);
    if (Length != 0) column->SetLength(Length);
    Columns.Add(column);
    return column;
  }
  TZQBExprParser Parser;
  TZQBExprValidater Validater;
  TZQBExprBuilder Builder;
  TZQBColumns Columns;
};

TEST(Column, SettersNormaliseTheTypeWithTheCharacterSet) {
  struct TCase {
    int32_t CharacterSet, DataType, SubType, Length, WantLength, WantSize;
  };
  // Sizes are in bytes. Character set 1 takes two bytes a character and a varying type adds a
  // 2-byte length, so ten characters need 10 * 2 + 2 = 22, or 20 when fixed. A GUID gets its
  // length from the subtype, 38 as text and 16 as bytes, without SetLength being called.
  const TCase cases[] = {
      {0, ZQB_DT_CHAR, 0, 10, 10, 12},           {1, ZQB_DT_CHAR, 0, 10, 10, 22},
      {0, ZQB_DT_CHAR, ZQB_ST_FIXED, 10, 10, 10}, {1, ZQB_DT_CHAR, ZQB_ST_FIXED, 10, 10, 20},
      {0, ZQB_DT_CHAR, ZQB_ST_GUID, 0, 38, 38},   {1, ZQB_DT_CHAR, ZQB_ST_GUID, 0, 38, 76},
      {1, ZQB_DT_BYTES, ZQB_ST_GUID, 0, 16, 16},  {1, ZQB_DT_BYTES, 0, 4, 4, 6},
      {1, ZQB_DT_INTEGER, 0, 0, 0, 4},            {1, ZQB_DT_TIMESTAMP, 0, 0, 0, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CharacterSet << " " << c.DataType << " " << c.SubType);
    TLooseColumns loose(c.CharacterSet);
    auto* column = static_cast<TZQBColumn*>(loose.Columns.GetNewObject());
    column->SetDataType(c.DataType);
    column->SetSubType(c.SubType);
    if (c.Length != 0) column->SetLength(c.Length);
    EXPECT_EQ(column->Length(), c.WantLength);
    EXPECT_EQ(column->Size(), c.WantSize);
    // The column was made by the list but not added to it, so it still belongs to the test. The
    // same holds wherever a column is deleted by hand below.
    delete column;
  }

  TLooseColumns loose(1);
  TZQBColumn* column = loose.Add(u"v", ZQB_DT_CHAR, 20);
  column->SetDataType(ZQB_DT_INTEGER);
  EXPECT_EQ(column->Length(), 0);
  EXPECT_EQ(column->Size(), 4);
  // Going back to a character type does not bring the old length back. With length 0 the size also
  // keeps the 4 it had as INTEGER, until SetLength(5) works it out anew as 5 * 2 + 2 = 12.
  column->SetDataType(ZQB_DT_CHAR);
  EXPECT_EQ(column->Length(), 0);
  EXPECT_EQ(column->Size(), 4);
  column->SetLength(5);
  EXPECT_EQ(column->Size(), 12);
  // Decimal scales above 4 are not taken.
  column->SetDataType(ZQB_DT_DECIMAL);
  column->SetScale(4);
  // The setter drops a scale of 5 without an error and keeps 4. A bad scale can therefore reach
  // Validate only through a loaded record, which LoadedScaleAboveFourIsRefused tries.
  column->SetScale(5);
  EXPECT_EQ(column->Scale(), 4);
}

// Bound to a catalogue column list, with no large objects or computed values.
class TRowOf : public TZQBRowValues {
 public:
  TRowOf(int32_t CharacterSet, TZQBColumns& Columns)
      : TZQBRowValues(CharacterSet, &Columns, false), Buffer(CharacterSet) {
    // The row size is read once, here, so the columns must have their layout before a row is made.
    // The buffer is handed over in the body and not to the base constructor because, as a member,
    // it is not yet built while the base is.
    Buffer.SetSize(Columns.RowsetRowSize());
    SetBufferStream(&Buffer);
  }
  // The three overrides do nothing, which is enough as long as a test writes neither a large
  // object nor a computed value through the row.
  void ReadBlobStream(int32_t, TZQBMemoryStream*, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t, int32_t&) override {}
  void EvaluateExpr(TZQBExprToken*, TZQBValue*) override {}
  TZQBMemoryStream Buffer;
};

TEST(Columns, RowLayoutIsTheOneTheValueLayerBindsTo) {
  TLooseColumns loose(0);
  loose.Add(u"a", ZQB_DT_INTEGER);
  loose.Add(u"b", ZQB_DT_CHAR, 20);
  TZQBColumn* computed = loose.Add(u"c", ZQB_DT_INTEGER);
  computed->SetComputed(true);
  computed->ComputeExpr()->SetExpression(u"a * 2");
  loose.Add(u"d", ZQB_DT_BOOLEAN);
  loose.Add(u"e", ZQB_DT_BLOB);
  loose.Columns.Validate();
  // The columns start at byte 17 and each stored one has a flag byte before its value. So a takes
  // 17 to 21, b takes 1 + 2 + 20 bytes from 22, and the next free byte is 45. The computed column
  // takes no room: its offset is 45, the same as that of d after it. Then d adds 2 bytes and e
  // adds 9, 56 in all.
  EXPECT_EQ(computed->RowOffset(), 45);
  EXPECT_EQ(loose.Columns.RowsetRowSize(), 45 + 2 + 9);
  ASSERT_TRUE(loose.Columns.HasBlobColumns());
  EXPECT_EQ(loose.Columns.BlobColumns()->GetColumn(0)->Name(), u"e");
  ASSERT_TRUE(loose.Columns.HasComputedColumns());

  // The value layer's own layout of the same columns.
  zqbtest::TTestColumns reference(0);
  reference.Add(u"a", ZQB_DT_INTEGER);
  reference.Add(u"b", ZQB_DT_CHAR, 0, 20);
  reference.Add(u"c", ZQB_DT_INTEGER).FComputed = true;
  reference.Add(u"d", ZQB_DT_BOOLEAN);
  reference.Add(u"e", ZQB_DT_BLOB);
  reference.Layout();
  EXPECT_EQ(reference.RowsetRowSize(), loose.Columns.RowsetRowSize());
  // Offsets and sizes are compared column by column, since two layouts could reach the same total
  // with columns in different places. A difference would make values be read from the wrong bytes.
  for (int32_t i = 0; i < reference.Count(); ++i) {
    EXPECT_EQ(reference.GetColumn(i)->RowOffset(), loose.Columns.GetColumn(i)->RowOffset()) << i;
    EXPECT_EQ(reference.GetColumn(i)->Size(), loose.Columns.GetColumn(i)->Size()) << i;
  }

  // Values written through the row land in the slots the layout gave.
  TRowOf row(0, loose.Columns);
  row.RowValue(0)->SetAsInteger(7);
  row.RowValue(1)->SetAsString(u"xy");
  row.RowValue(3)->SetAsBoolean(true);
  const TBytes bytes = StreamBytes(row.Buffer);
  ASSERT_EQ(int32_t(bytes.size()), loose.Columns.RowsetRowSize());
  // Byte 17 is the flag, 1 for a value that is set, and 7 follows with its lowest byte first. The
  // text after it has its flag, a 2-byte length of 2 and then one byte a character, as character
  // set 0 stores it.
  EXPECT_EQ(TBytes(bytes.begin() + 17, bytes.begin() + 22), (TBytes{1, 7, 0, 0, 0}));
  EXPECT_EQ(TBytes(bytes.begin() + 22, bytes.begin() + 27), (TBytes{1, 2, 0, 'x', 'y'}));
  EXPECT_EQ(TBytes(bytes.begin() + 45, bytes.begin() + 47), (TBytes{1, 1}));
}

TEST(Column, ValidationRefusesJustPastEachLimit) {
  struct TCase {
    const char* Name;
    std::function<void(TZQBColumn&)> Set;
    const char* Message;  // '' = valid
  };
  const std::vector<TCase> cases = {
      {"no type", [](TZQBColumn&) {}, "The data type Unknown is invalid"},
      {"length 0", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_CHAR); },
       "The size is below the minimum of 1"},
      {"length 1", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_CHAR); c.SetLength(1); }, ""},
      {"length 1024", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_BYTES); c.SetLength(1024); }, ""},
      {"length 1025", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_CHAR); c.SetLength(1025); },
       "The size is above the maximum of 1024"},
      {"compression 9", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_BLOB); c.SetBlobCompression(9); },
       ""},
      {"compression 10",
       [](TZQBColumn& c) { c.SetDataType(ZQB_DT_BLOB); c.SetBlobCompression(10); },
       "The compression 10 is invalid"},
      {"integer compression",
       [](TZQBColumn& c) { c.SetDataType(ZQB_DT_INTEGER); c.SetBlobCompression(1); },
       "The compression 1 is invalid"},
      {"bigint identity", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_BIGINT); c.SetIdentity(true); },
       "The data type BigInt is invalid for an identity column"},
      {"identity default",
       [](TZQBColumn& c) {
         c.SetDataType(ZQB_DT_INTEGER);
         c.SetIdentity(true);
         c.SetDefaulted(true);
       },
       "Default expressions cannot be specified for identity columns"},
      {"generated identity",
       [](TZQBColumn& c) {
         // Unlike SetComputed, which clears Generated, these two setters let both flags stand
         // together. It is left to Validate to refuse the pair.
         c.SetDataType(ZQB_DT_INTEGER);
         c.SetGenerated(true);
         c.SetIdentity(true);
       },
       "Identity columns cannot be also generated columns"},
      {"generated default",
       [](TZQBColumn& c) {
         c.SetDataType(ZQB_DT_INTEGER);
         c.SetGenerated(true);
         c.SetDefaulted(true);
       },
       "Default expressions cannot be specified for generated columns"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCatalogWorld w;
    // The column is not added, yet it knows the list that made it, which is how the message can
    // name table t. A new world for each case keeps one case's settings out of the next.
    auto* column = static_cast<TZQBColumn*>(w.T->Columns.GetNewObject());
    column->SetName(u"x");
    c.Set(*column);
    std::u16string message;
    const int32_t code = ErrorCodeOf([&] { column->Validate(); }, &message);
    if (*c.Message == 0) {
      EXPECT_EQ(code, 0) << U8(message);
    } else {
      EXPECT_EQ(code, 100);
      // The whole message is compared, so the name of the column, the name of the table and the
      // inner reason in brackets are all held fixed.
      EXPECT_EQ(U8(message), std::string("There is an error in the metadata for the column x in the "
                                         "table t (") + c.Message + ")");
    }
    delete column;
  }
}

TEST(Column, LoadedScaleAboveFourIsRefused) {
  TLooseColumns loose;
  TZQBColumn* column = loose.Add(u"d", ZQB_DT_DECIMAL);
  column->SetScale(4);
  TZQBMemoryStream stream(1);
  column->Save(stream, false);
  TBytes bytes = StreamBytes(stream);
  // ID, name "d", empty description, two flags, four type fields: the scale.
  const size_t scaleAt = 4 + 6 + 4 + 2 + 16;
  // The offset is 4 + 6 + 4 + 2 + 16 = 32: the ID, a 4-byte length and one two-byte letter, the
  // empty description, two flags and four numbers. The check for 4 makes sure that it is the scale
  // that gets patched.
  ASSERT_EQ(bytes[scaleAt], 4);
  bytes[scaleAt] = 5;
  auto* loaded = static_cast<TZQBColumn*>(loose.Columns.GetNewObject());
  TZQBMemoryStream in(1);
  FillStream(in, bytes);
  // Load takes the scale of 5 as it finds it; the refusal comes from Validate, so a loaded column
  // has to be validated before it is used.
  loaded->Load(in);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { loaded->Validate(); }, &message), 100);
  EXPECT_NE(U8(message).find("(The scale is above the maximum of 4)"), std::string::npos);
  delete loaded;
}

// The record of the column written at Version, field by field.
TBytes ExpectedRecord(int64_t Version) {
  TRecord r;
  r.I32(5).Str(u"c").Str(u"note").Bool(false).Bool(false);
  // These are the type, subtype, length, size and scale. The size of 42 is 20 characters at two
  // bytes each and the 2-byte length.
  r.I32(ZQB_DT_CHAR).I32(0).I32(20).I32(42).I32(0);
  r.I32(3).Bool(true);
  // Three parts depend on the version: the error code and message from 20400 on, one flag in any
  // version after 10000, and the last two flags from 10700 on. At 10000 none of them is written,
  // and at 10700 the first is still missing.
  if (Version >= 20400) r.I32(7).Str(u"msg");
  if (Version > 10000) r.Bool(false);
  r.Bool(false).Bool(false).I32(0).I32(1);
  r.Bool(false);
  r.Bool(true).Str(u"'x'");
  r.I32(0).Str(u"D.Default.T.C");
  if (Version >= 10700) r.Bool(false).Bool(true);
  return r.Bytes();
}

TEST(Column, RecordAtEveryVersionGateSavesAndLoadsByteForByte) {
  // The versions stand on both sides of each gate: 10000 and 10100, 10600 and 10700, 20300 and
  // 20400. A gate moved to either side makes one of them fail.
  for (int64_t version : {10000, 10100, 10600, 10700, 20300, 20400, 20500}) {
    SCOPED_TRACE(version);
    TLooseColumns loose(1, version);
    auto* column = static_cast<TZQBColumn*>(loose.Columns.GetNewObject());
    column->SetID(5);
    column->SetName(u"c");
    column->SetDescription(u"note");
    column->SetDataType(ZQB_DT_CHAR);
    column->SetLength(20);
    column->SetCollation(3);
    column->SetRequired(true);
    column->SetErrorCode(7);
    column->SetErrorMessage(u"msg");
    column->SetDefaulted(true);
    column->DefaultExpr()->SetExpression(u"'x'");
    column->SetOrigin(u"D.Default.T.C");
    column->SetOriginKey(true);
    loose.Columns.Add(column);

    const TBytes saved = SavedBytes(*column);
    EXPECT_EQ(saved, ExpectedRecord(version));

    // A column's record does not say which version it was written at. The list supplies that for
    // saving and loading alike, so the reading list must be given the same version, or the fields
    // after the first gate are read out of step.
    TLooseColumns second(1, version);
    auto* loaded = static_cast<TZQBColumn*>(second.Columns.GetNewObject());
    TZQBMemoryStream in(1);
    FillStream(in, saved);
    loaded->Load(in);
    EXPECT_EQ(in.Position(), int64_t(saved.size()));
    EXPECT_EQ(SavedBytes(*loaded), saved);
    EXPECT_EQ(loaded->Defaulted(), true);
    EXPECT_EQ(loaded->DefaultExpr()->Expression(), u"'x'");
    // Values set on the column but not stored at an older version come back as defaults: the error
    // code as 0 below 20400 and the origin key as false below 10700. That is a loss the format
    // accepts, not an error.
    EXPECT_EQ(loaded->OriginKey(), version >= 10700);
    EXPECT_EQ(loaded->ErrorCode(), version >= 20400 ? 7 : 0);
    delete loaded;
  }
}

TEST(Column, ChecksumFormHoldsOnlyTheStructure) {
  TLooseColumns loose;
  TZQBColumn* column = loose.Add(u"n", ZQB_DT_INTEGER);
  column->SetDescription(u"left out");
  column->SetIdentity(true);
  // Neither the ID nor the description appears in this form, so two columns that differ only in
  // those give the same checksum bytes. The description is set above to show that it is left out.
  TRecord r;
  r.Str(u"n").Bool(false).I32(ZQB_DT_INTEGER).I32(0).I32(0).I32(4).I32(0);
  r.Bool(true).Bool(false).I32(0);
  EXPECT_EQ(SavedBytes(*column, true), r.Bytes());
}

TEST(Column, RendersItsSqlWithQuotedNamesAndTexts) {
  struct TCase {
    const char* Name;
    std::function<void(TZQBColumn&)> Set;
    const char* Create;
  };
  const std::vector<TCase> cases = {
      {"a\"b",
       [](TZQBColumn& c) {
         // A double quote inside a name and a single quote inside a text are written twice, so a"b
         // becomes "a""b". The blanks at the end of the message are trimmed.
         c.SetDataType(ZQB_DT_INTEGER);
         c.SetRequired(true);
         c.SetErrorCode(5);
         c.SetErrorMessage(u"O'Brien  ");
       },
       "\"a\"\"b\" INTEGER NOT NULL ERROR CODE 5 MESSAGE 'O''Brien'"},
      {"c", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_CHAR); c.SetLength(20); },
       "\"c\" VARCHAR(20) COLLATE \"ANSI\""},
      {"f", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_CHAR); c.SetLength(2); c.SetCollation(3); },
       "\"f\" VARCHAR(2) COLLATE \"Fr\"\"x\""},
      {"b", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_BLOB); c.SetBlobCompression(6); },
       "\"b\" BLOB COMPRESSION 6"},
      {"i",
       [](TZQBColumn& c) {
         c.SetDataType(ZQB_DT_INTEGER);
         c.SetIdentity(true);
         c.SetDefaultIdentity(true);
         c.SetSeedValue(10);
         c.SetIncrementValue(2);
       },
       "\"i\" INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 10, INCREMENT BY 2)"},
      {"j", [](TZQBColumn& c) { c.SetDataType(ZQB_DT_INTEGER); c.SetIdentity(true); },
       "\"j\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)"},
      {"k",
       [](TZQBColumn& c) {
         c.SetDataType(ZQB_DT_INTEGER);
         c.SetComputed(true);
         // The line break and blanks at the end of the expression do not reach the SQL, so nothing
         // stray stands between the expression and a clause written after it.
         c.ComputeExpr()->SetExpression(u"a + 1\r\n  ");
       },
       "\"k\" INTEGER COMPUTED ALWAYS AS a + 1"},
      {"l",
       [](TZQBColumn& c) {
         c.SetDataType(ZQB_DT_CHAR);
         c.SetLength(5);
         c.SetDefaulted(true);
         c.DefaultExpr()->SetExpression(u"'x'");
         c.SetDescription(u"Tom's");
       },
       "\"l\" VARCHAR(5) COLLATE \"ANSI\" DEFAULT 'x' DESCRIPTION 'Tom''s'"},
  };
  TCatalogWorld w;
  // Collation 3 is given a name with a quote in it to show that collation names are quoted like
  // column names; any other number answers ANSI.
  w.Config.OnGetInformationCollationName = [](int32_t Collation) {
    return std::u16string(Collation == 3 ? u"Fr\"x" : u"ANSI");
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* column = static_cast<TZQBColumn*>(w.T->Columns.GetNewObject());
    column->SetName(U16(c.Name));
    c.Set(*column);
    EXPECT_EQ(U8(column->GetCreateSQL(false, false, false)), c.Create);
    delete column;
  }
  auto* column = static_cast<TZQBColumn*>(w.T->Columns.GetNewObject());
  column->SetName(u"a\"b");
  EXPECT_EQ(U8(column->GetDropSQL(false, false)), "DROP COLUMN \"a\"\"b\"");
  delete column;
}

// A copy of a table's columns (as a cursor makes its layout) equals them; a
// column takes a column's fields, and of another kind of object only what
// every object has.
TEST(Column, AssignFromColumnsAndFromOtherObjects) {
  TCatalogWorld w;
  TZQBColumns layout(nullptr, nullptr);
  layout.Assign(&w.T->Columns, true);
  ASSERT_EQ(layout.Count(), w.T->Columns.Count());
  EXPECT_TRUE(layout.Compare(&w.T->Columns, true));
  ASSERT_NE(layout.FindColumn(u"C", false), nullptr);
  EXPECT_EQ(layout.FindColumn(u"C", false)->Length(), 20);

  TZQBColumn* column = w.T->Columns.GetColumn(1);  // c VARCHAR(20)
  TZQBColumn copy(&w.Config, &w.Catalog);
  copy.Assign(column, false);
  EXPECT_TRUE(column->Compare(&copy, true));
  // The copy already holds the fields of c, so if assigning from another kind of object touched
  // the type or the length, the checks below would show it. Only the name changes.
  TRefObject other(&w.Config);
  other.SetName(u"x");
  copy.Assign(&other, false);
  EXPECT_EQ(copy.Name(), u"x");
  EXPECT_EQ(copy.DataType(), column->DataType());
  EXPECT_EQ(copy.Length(), 20);
}

TEST(Column, AlterTextAndAlterState) {
  TCatalogWorld w;
  TZQBColumn* column = w.T->Columns.GetColumn(1);  // c VARCHAR(20)
  TZQBColumn old(&w.Config, &w.Catalog);
  old.Assign(column, false);
  EXPECT_TRUE(column->Compare(&old, true));

  column->BuildAlterSQL(ZQBDifferenceNew, nullptr, u';');
  EXPECT_EQ(U8(column->GetAlterSQL()), "ADD COLUMN \"c\" VARCHAR(20) COLLATE \"ANSI\"");
  // BuildAlterSQL keeps its text in the column, where GetAlterSQL fetches it, and each call
  // replaces the text of the one before. When nothing differs the text is empty, which also shows
  // that the ADD COLUMN text is gone.
  column->BuildAlterSQL(ZQBDifferenceAltered, &old, u';');
  EXPECT_EQ(column->GetAlterSQL(), u"");
  column->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u';');
  EXPECT_EQ(U8(column->GetAlterSQL()), "DROP COLUMN \"c\"");

  // Only the description: no rebuild.
  column->SetDescription(u"new");
  EXPECT_EQ(column->GetAlterState(&old), (TZQBAlterStates{asColumnsAltered, asColumnAltered}));
  TZQBColumn target(&w.Config, &w.Catalog);
  target.Assign(column, false);
  target.SetLength(30);
  target.SetDescription(u"");
  // The text turns the column it is called on into the one passed in, so the length of 30 comes
  // from target. It spells out the description even when it is empty, which the ADD COLUMN text
  // above does not.
  old.BuildAlterSQL(ZQBDifferenceAltered, &target, u';');
  EXPECT_EQ(U8(old.GetAlterSQL()),
            "ALTER COLUMN \"c\" AS VARCHAR(30) COLLATE \"ANSI\" DESCRIPTION ''");

  // A longer VARCHAR rewrites the rows; NOT NULL checks them.
  column->SetLength(30);
  column->SetRequired(true);
  EXPECT_EQ(column->GetAlterState(&old),
            (TZQBAlterStates{asColumnsAltered, asColumnAltered, asRebuild, asRebuildRows,
                             asConstraintsAltered, asCheckConstraintAltered}));
}

TEST(Column, FlagsSettersAndSystemName) {
  TCatalogWorld w;
  TZQBColumn* a = w.T->Columns.GetColumn(0);
  a->SetGenerated(true);
  EXPECT_TRUE(a->ReadOnly());
  ASSERT_NE(a->ReferencedColumns(), nullptr);
  // Computed and generated exclude each other here: setting one clears the other and removes its
  // expression. A pointer taken from GenerateExpr or ReferencedColumns should be fetched again
  // after such a change, as both can become null.
  a->SetComputed(true);
  EXPECT_FALSE(a->Generated());
  EXPECT_EQ(a->GenerateExpr(), nullptr);
  EXPECT_TRUE(a->Computed());
  EXPECT_TRUE(a->ReadOnly());
  ASSERT_NE(a->ReferencedColumns(), nullptr);
  a->SetComputed(false);
  EXPECT_EQ(a->ReferencedColumns(), nullptr);

  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { a->SetAlterRestartIdentity(true); }, &message), 100);
  EXPECT_NE(U8(message).find("Only identity columns can have their sequence restarted"),
            std::string::npos);
  a->SetIdentity(true);
  a->SetAlterRestartIdentity(true);
  EXPECT_TRUE(a->AlterRestartIdentity());

  auto* rowID = static_cast<TZQBColumn*>(w.T->Columns.GetNewObject());
  // The name is reserved for the row identifier. SetName accepts it, and only CheckSystemObject
  // refuses it, with error 200.
  rowID->SetName(u"__ROWID");
  EXPECT_EQ(ErrorCodeOf([&] { rowID->CheckSystemObject(); }), 200);
  delete rowID;
}

TEST(ColumnExpr, ComputedColumnsBindToTheirListWithoutACatalog) {
  TLooseColumns loose;
  TZQBColumn* a = loose.Add(u"a", ZQB_DT_INTEGER);
  TZQBColumn* b = loose.Add(u"b", ZQB_DT_INTEGER);
  b->SetComputed(true);
  b->ComputeExpr()->SetExpression(u"a*2+b");
  loose.Columns.Validate();
  loose.Columns.Compile();
  ASSERT_TRUE(b->ComputeExpr()->Compiled());
  // Build writes the expression from its tokens and not from the text given: names are quoted and
  // operators spaced, so a*2+b comes out as "a" * 2 + "b".
  EXPECT_EQ(U8(b->ComputeExpr()->Build(nullptr, false, false, false)), "\"a\" * 2 + \"b\"");
  ASSERT_EQ(b->ReferencedColumns()->Count(), 1);  // not itself
  EXPECT_EQ(b->ReferencedColumns()->GetColumn(0), a);
  ASSERT_TRUE(a->HasReferencingColumns());
  EXPECT_EQ(a->GetReferencingColumns()->GetColumn(0), b);
  EXPECT_EQ(a->ReferencingColumns()->GetColumn(0), b);

  // Decompiling forgets what the expression used.
  b->Decompile();
  EXPECT_EQ(b->ReferencedColumns()->Count(), 0);
  EXPECT_FALSE(a->HasReferencingColumns());
}

TEST(ColumnExpr, FailuresAreErrorsOfTheColumnExpression) {
  struct TCase {
    const char* Text;
    const char* Inner;
  };
  const TCase cases[] = {
      {"a + zz", "(The column zz does not exist"},
      {"Twice(a)", "user-defined function references not allowed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLooseColumns loose;
    loose.Add(u"a", ZQB_DT_INTEGER);
    TZQBColumn* b = loose.Add(u"b", ZQB_DT_INTEGER);
    b->SetComputed(true);
    b->ComputeExpr()->SetExpression(U16(c.Text));
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { b->Compile(); }, &message), 700);
    EXPECT_NE(U8(message).find("An error was found in the b computed column expression at line 1"),
              std::string::npos)
        << U8(message);
    EXPECT_NE(U8(message).find(c.Inner), std::string::npos) << U8(message);
    // A failed compile must leave the expression uncompiled, so that it cannot be evaluated with
    // only some of its names bound.
    EXPECT_FALSE(b->ComputeExpr()->Compiled());
  }
}

TEST(ColumnExpr, CatalogColumnsRecordWhatTheirExpressionsUse) {
  TCatalogWorld w;
  TZQBColumn* a = w.T->Columns.GetColumn(0);
  TZQBColumn* g = w.T->Add(u"g", ZQB_DT_INTEGER);
  g->SetGenerated(true);
  g->GenerateExpr()->SetExpression(u"abs(a)");
  TZQBColumn* def = w.T->Add(u"e", ZQB_DT_INTEGER);
  def->SetDefaulted(true);
  def->DefaultExpr()->SetExpression(u"a+1");
  w.T->Columns.Compile();

  EXPECT_TRUE(g->ReferencesFunctions());
  ASSERT_EQ(g->ReferencedColumns()->Count(), 1);
  EXPECT_EQ(g->ReferencedColumns()->GetColumn(0), a);
  EXPECT_EQ(U8(g->GenerateExpr()->Build(nullptr, false, false, false)), "ABS(\"a\")");
  // What a default expression uses is recorded apart from what a computed or generated one uses,
  // so code looking for dependencies has to look in both lists.
  ASSERT_EQ(def->ReferencedDefaultColumns()->Count(), 1);
  EXPECT_EQ(def->ReferencedDefaultColumns()->GetColumn(0), a);
  EXPECT_EQ(U8(def->DefaultExpr()->Build(nullptr, false, false, false)), "\"a\" + 1");
  EXPECT_GT(w.Catalog.Resolves, 0);
  EXPECT_EQ(U8(g->GenerateExpr()->TypeName()), "g generated column expression");
  EXPECT_EQ(U8(def->DefaultExpr()->TypeName()), "e column default expression");

  // The column is a dependant of what its expressions use.
  std::u16string message;
  // Two expressions use a, one generated and one default, so the check fails with 201 and leaves
  // both columns in the dependency list, in the order in which they were added to the table.
  EXPECT_EQ(ErrorCodeOf([&] { a->CheckDependencies(u"drop"); }, &message), 201) << U8(message);
  ASSERT_EQ(a->GetDependencies()->Count(), 2);
  EXPECT_EQ(a->GetDependencies()->Object(0), g);
  EXPECT_EQ(a->GetDependencies()->Object(1), def);

  // Stored as built: the normalised text, still compiled.
  g->GenerateExpr()->Normalize();
  EXPECT_EQ(U8(g->GenerateExpr()->Expression()), "ABS(\"a\")");
  EXPECT_TRUE(g->GenerateExpr()->Compiled());
  EXPECT_EQ(U8(g->GetCreateSQL(false, false, false)),
            "\"g\" INTEGER GENERATED ALWAYS AS ABS(\"a\")");
  // Normalize has replaced the stored text with ABS("a"), so the original spelling is put back and
  // compiled again. The renaming below can then show what it does to text as a user wrote it.
  g->GenerateExpr()->SetExpression(u"abs(a)");
  g->Compile();

  // Renaming a rewrites the expressions that use it and marks them modified.
  w.Catalog.SetModified(false);
  // A name that is not a plain identifier is written quoted.
  g->ReferenceRenamed(a, u"My Col");
  EXPECT_TRUE(w.Catalog.Modified());
  EXPECT_EQ(U8(g->GenerateExpr()->Expression()), "abs(\"My Col\")");
  def->ReferenceRenamed(a, u"A2");
  EXPECT_EQ(U8(def->DefaultExpr()->Expression()), "A2+1");
  // A column that does not use the renamed one is left alone.
  w.Catalog.SetModified(false);
  TZQBColumn* d = w.T->Columns.GetColumn(2);
  g->ReferenceRenamed(d, u"D2");
  EXPECT_FALSE(w.Catalog.Modified());
}

TEST(ColumnExpr, DefaultWithoutACatalogHasNoTree) {
  TLooseColumns loose;
  TZQBColumn* a = loose.Add(u"a", ZQB_DT_INTEGER);
  a->SetDefaulted(true);
  a->DefaultExpr()->SetExpression(u"1");
  // A list without a catalogue compiles its computed columns but not its defaults. The call raises
  // no error and leaves Tokens null, so a caller must test for that before walking the tree.
  a->Compile();
  EXPECT_EQ(a->DefaultExpr()->Tokens(), nullptr);
}

}  // namespace
}  // namespace zqbcatalogtest
