// Catalogue definitions on local storage: an index definition's key and page
// sizes (TZQBIndex) make an index file of that page size that takes its keys
// and finds them back, and a catalogue column list lays a row out exactly as
// the row buffer is defined (header, one slot per stored column, the slot
// forms of zqbrow.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbrowlist.h"
#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

constexpr int32_t kNameCollation = 1033 | int32_t(CollationIgnoreCase);

// The catalogue's index column and index as the index file reads them.
class TCatalogIndexColumn : public TZQBIndexColumnDefinition {
 public:
  explicit TCatalogIndexColumn(TZQBIndexColumn* Column) : FColumn(Column) {}
  TZQBRowColumn* SourceColumn() const override { return FColumn->GetSourceColumn(); }
  int32_t Collation() const override { return FColumn->Collation(); }
  bool Descending() const override { return FColumn->Descending(); }

 private:
  TZQBIndexColumn* FColumn;
};

class TCatalogIndex : public TZQBIndexDefinition {
 public:
  explicit TCatalogIndex(TZQBIndex* Index) : FIndex(Index) {
    for (int32_t i = 0; i < Index->IndexColumns()->Count(); ++i)
      FColumns.push_back(
          std::make_unique<TCatalogIndexColumn>(Index->IndexColumns()->GetIndexColumn(i)));
  }
  std::u16string Name() const override { return FIndex->Name(); }
  int32_t IndexType() const override { return FIndex->IndexType(); }
  bool UniqueKeys() const override { return FIndex->UniqueKeys(); }
  int32_t IndexColumnCount() const override { return int32_t(FColumns.size()); }
  TZQBIndexColumnDefinition* GetIndexColumn(int32_t Index) const override {
    return FColumns[size_t(Index)].get();
  }
  int32_t TextWordLength() const override { return FIndex->TextWordLength(); }
  int32_t KeySize() const override { return FIndex->IndexColumns()->KeySize(); }
  bool RequiresRebuild() const override { return FIndex->RequiresRebuild(); }
  void SetRequiresRebuild(bool Value) override { FIndex->SetRequiresRebuild(Value); }

 private:
  TZQBIndex* FIndex;
  std::vector<std::unique_ptr<TCatalogIndexColumn>> FColumns;
};

// An index list over a column list of its own (no table owns it).
class TLooseIndexes : public TZQBIndexes {
 public:
  explicit TLooseIndexes(TZQBColumns* Columns) : TZQBIndexes(nullptr, nullptr), FColumns(Columns) {}
  TZQBColumns* GetColumns() const override { return FColumns; }

 private:
  TZQBColumns* FColumns;
};

// A table whose columns and indexes are catalogue definitions without a
// catalogue: ID Integer, Name VarChar(20) (en-US ignoring case), Amount
// Decimal(19,2), Stamp Timestamp.
class TCatalogTable : public TTestTable, public TZQBIndexFileOwner {
 public:
  TCatalogTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings)
      : TTestTable(Files, Settings), Catalog(nullptr, nullptr), CatalogIndexes(&Catalog) {
    Catalog.SetCatalogCharacterSet(Settings.CharacterSet());
    CatalogIndexes.SetCatalogCharacterSet(Settings.CharacterSet());
    Add(1, u"ID", ZQB_DT_INTEGER);
    Add(2, u"Name", ZQB_DT_CHAR, 20)->SetCollation(kNameCollation);
    Add(3, u"Amount", ZQB_DT_DECIMAL, 19)->SetScale(2);
    Add(4, u"Stamp", ZQB_DT_TIMESTAMP);
    Catalog.Validate();
  }

  TZQBColumn* Add(int32_t ID, const std::u16string& Name, int32_t DataType, int32_t Length = 0) {
    auto* column = static_cast<TZQBColumn*>(Catalog.GetNewObject());
    column->SetID(ID);
    column->SetName(Name);
    column->SetDataType(DataType);
    if (Length != 0) column->SetLength(Length);
    Catalog.Add(column);
    return column;
  }
  // A catalogue index over the named columns (Descending per column).
  TZQBIndex* AddCatalogIndex(const std::u16string& Name, int32_t Type,
                             const std::vector<std::u16string>& Columns,
                             const std::vector<bool>& Descending) {
    std::unique_ptr<TZQBIndex> index(static_cast<TZQBIndex*>(CatalogIndexes.GetNewObject()));
    index->SetName(Name);
    index->SetIndexType(Type);
    for (size_t i = 0; i < Columns.size(); ++i)
      index->IndexColumns()->AddColumn(Catalog.FindColumn(Columns[i], true),
                                       i < Descending.size() && Descending[i]);
    CatalogIndexes.Add(index.get());
    Definitions.push_back(std::make_unique<TCatalogIndex>(index.get()));
    return index.release();
  }

  TZQBRowColumns* Columns() override { return &Catalog; }
  int32_t RowsetRowSize() override { return RoundUpToMultiple(Catalog.RowsetRowSize(), 8); }
  int32_t IndexPageSize() override { return PageSize; }
  int32_t MaxIndexBufferSize() override { return 1 << 20; }
  int32_t IndexCount() override { return int32_t(Definitions.size()); }
  TZQBIndexDefinition* GetIndex(int32_t Index) override { return Definitions[size_t(Index)].get(); }
  int32_t RowFileLastNumber() override { return 1000000; }

  TZQBColumns Catalog;
  TLooseIndexes CatalogIndexes;
  std::vector<std::unique_ptr<TCatalogIndex>> Definitions;
  int32_t PageSize = 0;
};

// Entry I of an index: distinct keys, row ID and number I + 1.
void FillEntry(TZQBIndexDefinition& Index, TZQBKeyValues& Values, int32_t I) {
  for (int32_t k = 0; k < Values.Count(); ++k) {
    TZQBValue* v = Values.Items(k);
    if (Index.TextIndex()) {
      v->SetAsString(u"w" + IntToString(1000 + I));
      continue;
    }
    switch (Index.GetIndexColumn(k)->SourceColumn()->DataType()) {
      case ZQB_DT_INTEGER: v->SetAsInteger(I + 1); break;
      case ZQB_DT_CHAR: v->SetAsString(u"N" + IntToString(500 - I)); break;
      case ZQB_DT_DECIMAL: v->SetAsCurrency(int64_t(I) * 12345 - 99999); break;
      case ZQB_DT_TIMESTAMP: v->SetAsTimeStamp(int64_t(63800000000000) + int64_t(I) * 1000); break;
      default: ADD_FAILURE() << "no value for column " << k;
    }
  }
  Values.SetRowID(I + 1);
}

class CatalogIndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Files.Initialize(); }
  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
};

TEST_F(CatalogIndexFileTest, TheRequiredPageSizeMakesAFileThatTakesAndFindsTheKeys) {
  struct TCase {
    const char* What;
    const char16_t* Name;
    int32_t Type;
    std::vector<std::u16string> Columns;
    std::vector<bool> Descending;
  };
  const TCase cases[] = {
      {"primary key", u"PK", ZQBIndexPrimaryKey, {u"ID"}, {}},
      {"two columns, one descending", u"ByName", ZQBIndexPlain, {u"Name", u"Stamp"}, {false, true}},
      {"negative decimals", u"ByAmount", ZQBIndexUnique, {u"Amount", u"ID"}, {true}},
      {"text index", u"Words", ZQBIndexText, {u"Name"}, {}},
  };
  constexpr int32_t kEntries = 60;  // inserted in the order n x 37 mod 60
  for (int32_t characterSet : {1, 0}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.What << ", character set " << characterSet);
      Settings.SetCharacterSet(characterSet);
      TCatalogTable table(Files, Settings);
      table.Name = std::u16string(u"T_") + c.Name + IntToString(characterSet);
      TZQBIndex* index = table.AddCatalogIndex(c.Name, c.Type, c.Columns, c.Descending);
      TCatalogIndex& definition = *table.Definitions.back();
      const int32_t cs = Settings.CharacterSet();

      // The index file reckons the sizes as the catalogue does.
      const int32_t keySize = index->IndexColumns()->KeySize();
      const int32_t pageSize = index->IndexColumns()->RequiredPageSize();
      EXPECT_EQ(CalculateIndexKeySize(definition, cs), keySize);
      EXPECT_EQ(definition.RequiredPageSize(), pageSize);
      EXPECT_EQ(pageSize % 8, 0);

      // One step below the required page size is refused with the same figure.
      table.PageSize = pageSize - 8;
      {
        TZQBIndexManager refused(&table, &table);
        std::u16string message;
        EXPECT_EQ(ErrorCodeOf([&] { refused.CreateAndOpen(); }, &message), 100);
        EXPECT_NE(message.find(u"below the required of " + IntToString(pageSize)),
                  std::u16string::npos)
            << U8(message);
      }

      table.PageSize = pageSize;
      TZQBIndexManager file(&table, &table);
      ASSERT_EQ(ErrorCodeOf([&] { file.CreateAndOpen(); }), 0);
      {
        TZQBIndexNavigator writer(&file, 0);
        TZQBContainedIndexKeyValues values(cs, &definition);
        for (int32_t n = 0; n < kEntries; ++n) {
          const int32_t i = n * 37 % kEntries;
          FillEntry(definition, values, i);
          writer.Insert(&values, i + 1);
        }
      }
      file.SetIndexNumber(0);
      EXPECT_EQ(file.ExternalKeys(), kEntries);
      EXPECT_GT(file.ExternalPages(), 1);  // the keys did not fit one page

      TZQBIndexNavigator reader(&file, 0);
      TZQBContainedIndexKeyValues search(cs, &definition);
      bool changes = false;
      for (int32_t i = 0; i < kEntries; ++i) {
        FillEntry(definition, search, i);
        ASSERT_EQ(reader.Search(&search, 0, false, changes), 0) << i;
        EXPECT_EQ(reader.RowNumber(), i + 1) << i;
      }
      // A key that was never inserted is not found.
      search.Items(0)->SetAsString(u"999");
      if (definition.GetIndexColumn(0)->SourceColumn()->DataType() == ZQB_DT_INTEGER)
        search.Items(0)->SetAsInteger(kEntries + 5);
      EXPECT_NE(reader.Search(&search, 0, false, changes), 0);
      table.Forget(&file);
    }
  }
}

// Bound to a catalogue column list, with no large objects read or computed
// values made.
class TCatalogRow : public TZQBRowValues {
 public:
  TCatalogRow(int32_t CharacterSet, TZQBColumns& Columns)
      : TZQBRowValues(CharacterSet, &Columns, false), Buffer(CharacterSet) {
    Buffer.SetSize(Columns.RowsetRowSize());
    SetBufferStream(&Buffer);
  }
  void ReadBlobStream(int32_t, TZQBMemoryStream*, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t, int32_t&) override {}
  void EvaluateExpr(TZQBExprToken*, TZQBValue*) override {}
  TZQBMemoryStream Buffer;
};

struct TColumnCase {
  const char16_t* Name;
  int32_t DataType, SubType, Length;
  bool Computed;
};

// The width of a column's value in its slot, from its type alone.
int32_t ExpectedSize(const TColumnCase& C, int32_t CharacterSet) {
  const int32_t charSize = CharacterSet == 1 ? 2 : 1;
  const bool variable = C.SubType == ZQB_ST_VARIABLE;
  switch (C.DataType) {
    case ZQB_DT_CHAR: return C.Length * charSize + (variable ? 2 : 0);
    case ZQB_DT_BYTES: return C.Length + (variable ? 2 : 0);
    case ZQB_DT_BOOLEAN: return 1;
    case ZQB_DT_SMALLINT: return 2;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL: return 4;
    default: return 8;  // BigInt, Float, Decimal, Timestamp, day-time interval
  }
}

TEST(CatalogRowLayoutTest, AColumnListLaysOutTheRowBufferAsDefined) {
  const TColumnCase columns[] = {
      {u"I", ZQB_DT_INTEGER, 0, 0, false},
      {u"V", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 3, false},
      {u"F", ZQB_DT_CHAR, ZQB_ST_FIXED, 2, false},
      {u"B", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 3, false},
      {u"X", ZQB_DT_BYTES, ZQB_ST_FIXED, 2, false},
      {u"L", ZQB_DT_BLOB, 0, 0, false},
      {u"C", ZQB_DT_INTEGER, 0, 0, true},
      {u"Bo", ZQB_DT_BOOLEAN, 0, 0, false},
      {u"S", ZQB_DT_SMALLINT, 0, 0, false},
      {u"G", ZQB_DT_BIGINT, 0, 0, false},
      {u"Fl", ZQB_DT_FLOAT, 0, 0, false},
      {u"D", ZQB_DT_DECIMAL, 0, 19, false},
      {u"Da", ZQB_DT_DATE, 0, 0, false},
      {u"T", ZQB_DT_TIME, 0, 0, false},
      {u"Ts", ZQB_DT_TIMESTAMP, 0, 0, false},
      {u"Ym", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR_TO_MONTH, 0, false},
      {u"Dt", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_DAY, 0, false},
      {u"Cl", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, false},
  };
  for (int32_t cs : {0, 1}) {
    SCOPED_TRACE(cs);
    TZQBExprParser parser;
    TZQBExprValidater validater;
    TZQBExprBuilder builder;
    TZQBColumns list(nullptr, nullptr);
    list.SetCatalogCharacterSet(cs);
    list.SetCatalogVersion(ZQBCurrentConfigVersion);
    list.SetParser(&parser);
    list.SetValidater(&validater);
    list.SetBuilder(&builder);
    for (const TColumnCase& c : columns) {
      auto* column = static_cast<TZQBColumn*>(list.GetNewObject());
      column->SetName(c.Name);
      column->SetDataType(c.DataType);
      column->SetSubType(c.SubType);
      if (c.Length != 0) column->SetLength(c.Length);
      if (c.Computed) {
        column->SetComputed(true);
        column->ComputeExpr()->SetExpression(u"I * 2");
      }
      list.Add(column);
    }
    list.Validate();

    // Header of 17 bytes, then a slot per stored column: presence byte and
    // the value's width, 9 bytes for a large object, nothing for a computed
    // column (which sits where the next slot starts).
    int32_t running = ZQB_ROW_HEADER_SIZE;
    ASSERT_EQ(running, 17);
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TColumnCase& c = columns[i];
      TZQBColumn* column = list.GetColumn(i);
      SCOPED_TRACE(U8(c.Name));
      if (c.DataType != ZQB_DT_BLOB) {
        EXPECT_EQ(column->Size(), ExpectedSize(c, cs));
      }
      EXPECT_EQ(column->RowOffset(), running);
      if (!c.Computed) running += c.DataType == ZQB_DT_BLOB ? 9 : ExpectedSize(c, cs) + 1;
    }
    EXPECT_EQ(list.RowsetRowSize(), running);

    // Values written through a row bound to the list land in those slots in
    // their slot forms.
    TCatalogRow row(cs, list);
    row.RowValue(0)->SetAsInteger(7);
    row.RowValue(1)->SetAsString(u"ab");
    row.RowValue(2)->SetAsString(u"x");
    row.RowValue(4)->SetAsBytes(TZQBBytes{5});
    row.RowValue(7)->SetAsBoolean(true);
    row.RowValue(8)->SetAsSmallInt(-2);
    row.RowValue(11)->SetAsCurrency(20000);  // 2 at scale 0
    row.RowValue(14)->SetAsTimeStamp(int64_t(1) << 40);
    const std::vector<uint8_t> bytes(row.Buffer.Memory(), row.Buffer.Memory() + row.Buffer.Size());
    ASSERT_EQ(int32_t(bytes.size()), list.RowsetRowSize());
    auto slot = [&](int32_t Position, size_t Count) {
      const size_t at = size_t(list.GetColumn(Position)->RowOffset());
      return std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + Count));
    };
    using V = std::vector<uint8_t>;
    EXPECT_EQ(slot(0, 5), (V{1, 7, 0, 0, 0}));
    EXPECT_EQ(slot(1, cs == 1 ? 7 : 5),
              cs == 1 ? (V{1, 2, 0, 'a', 0, 'b', 0}) : (V{1, 2, 0, 'a', 'b'}));
    EXPECT_EQ(slot(2, cs == 1 ? 5 : 3),  // fixed: space-padded to the length
              cs == 1 ? (V{1, 'x', 0, ' ', 0}) : (V{1, 'x', ' '}));
    EXPECT_EQ(slot(3, 1), (V{0}));       // NULL
    EXPECT_EQ(slot(4, 3), (V{1, 5, 0}));  // fixed: zero-padded
    EXPECT_EQ(slot(5, 1), (V{0}));
    EXPECT_EQ(slot(7, 2), (V{1, 1}));
    EXPECT_EQ(slot(8, 3), (V{1, 0xFE, 0xFF}));
    EXPECT_EQ(slot(11, 9), (V{1, 0x20, 0x4E, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slot(14, 9), (V{1, 0, 0, 0, 0, 0, 1, 0, 0}));
    // The computed column has no slot: the Boolean's follows the large object.
    EXPECT_EQ(list.GetColumn(6)->RowOffset(), list.GetColumn(7)->RowOffset());
    EXPECT_EQ(list.GetColumn(7)->RowOffset(), list.GetColumn(5)->RowOffset() + 9);
  }
}

}  // namespace
