// A small catalogue for the tests of catalogue objects: a configuration with
// the real parser, validater and builder, and a catalogue whose Default
// schema holds a few tables made of real column lists. Names bind through
// the column lists (TZQBColumn::BindToken), so expressions compile through
// the real validater against real column definitions. The schemas, tables
// and views of the catalogue come later; until then this stands in for
// them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbcatalogtest {

inline std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// A schema: the parent of the tables, asked for by its type name.
class TSchemaDouble : public TZQBConfigObject {
 public:
  explicit TSchemaDouble(TZQBConfig* Config) : TZQBConfigObject(Config) { SetName(u"Default"); }
  std::u16string GetTypeName() const override { return u"schema"; }
};

// The index list of a table double: the double's columns, and the index
// page size a stored table would have (0: none).
class TIndexesDouble : public TZQBIndexes {
 public:
  TIndexesDouble(TZQBConfig* Config, TZQBCatalog* Catalog, TZQBColumns* TableColumns)
      : TZQBIndexes(Config, Catalog), FTableColumns(TableColumns) {}
  TZQBColumns* GetColumns() const override { return FTableColumns; }
  int32_t GetIndexPageSize() const override { return PageSize; }
  int32_t PageSize = 0;

 private:
  TZQBColumns* FTableColumns;
};

// A table: a named object that owns its column list and its indexes.
class TTableDouble : public TZQBConfigObject {
 public:
  TTableDouble(TZQBConfig* Config, TZQBCatalog* Catalog, const std::u16string& Name)
      : TZQBConfigObject(Config), Columns(Config, Catalog), Indexes(Config, Catalog, &Columns) {
    SetName(Name);
    Columns.SetParent(this);
    Indexes.SetParent(this);
  }
  std::u16string GetTypeName() const override { return u"table"; }
  // What refers to an object of the table: its indexes (and its columns).
  void CollectDependency(TZQBConfigObject* ReferencedObject) override {
    Columns.CollectDependency(ReferencedObject);
    Indexes.CollectDependency(ReferencedObject);
  }

  // Adds a column of the type and answers it (laid out again).
  TZQBColumn* Add(const std::u16string& Name, int32_t DataType, int32_t SubType = 0,
                  int32_t Length = 0, int32_t Scale = 0) {
    auto* column = static_cast<TZQBColumn*>(Columns.GetNewObject());
    column->SetName(Name);
    column->SetDataType(DataType);
    column->SetSubType(SubType);
    if (Length != 0) column->SetLength(Length);
    column->SetScale(Scale);
    try {
      Columns.Add(column);
    } catch (...) {
      delete column;
      throw;
    }
    Columns.UpdateLayout();
    return column;
  }

  // Adds an index of the type over the named columns and answers it.
  TZQBIndex* AddIndex(const std::u16string& Name, int32_t IndexType,
                      std::initializer_list<const char16_t*> ColumnNames) {
    auto* index = static_cast<TZQBIndex*>(Indexes.GetNewObject());
    index->SetName(Name);
    index->SetIndexType(IndexType);
    try {
      for (const char16_t* column : ColumnNames)
        index->IndexColumns()->AddColumn(Columns.FindColumn(column, true));
      Indexes.Add(index);
    } catch (...) {
      delete index;
      throw;
    }
    return index;
  }

  TZQBColumns Columns;
  TIndexesDouble Indexes;
};

class TCatalogDouble : public TZQBCatalog {
 public:
  explicit TCatalogDouble(TZQBConfig* Config)
      : TZQBCatalog(Config), Schema(Config), TableList(Config, false) {
    TableList.SetParent(&Schema);
    SetVersion(ZQBCurrentConfigVersion);
    SetModified(false);
  }

  TTableDouble* AddTable(const std::u16string& Name) {
    Tables.push_back(std::make_unique<TTableDouble>(Config(), this, Name));
    Tables.back()->SetParent(&TableList);
    TableList.Add(Tables.back().get());
    return Tables.back().get();
  }

  TTableDouble* Find(const std::u16string& Name) const {
    for (const auto& t : Tables)
      if (EqualsIgnoreCase(t->Name(), Name)) return t.get();
    return nullptr;
  }

  // The table a reference names, as the catalogue root finds it.
  TTableDouble* Referenced(TZQBExprToken* Token, TZQBConfigObject* ParentTable,
                           const std::u16string& DefaultTableName) const {
    std::u16string name;
    if (Token->TokenType == ttCOLUMNREF && Token->SourceToken != nullptr)
      name = Token->SourceToken->Name;
    else if (!Token->SourceName.empty() || ParentTable == nullptr)
      name = Token->SourceName.empty() || EqualsIgnoreCase(Token->SourceName, u"OldRow") ||
                     EqualsIgnoreCase(Token->SourceName, u"NewRow")
                 ? DefaultTableName
                 : Token->SourceName;
    else
      return static_cast<TTableDouble*>(ParentTable);
    TTableDouble* table = Find(name);
    if (table == nullptr)
      throw EZQBException(401, FormatMessageText(u"The table %s does not exist", {name}));
    return table;
  }

  void ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool, TZQBUser*,
                        TZQBConfigObject* ParentTable, const std::u16string&,
                        const std::u16string& DefaultTableName, TZQBTableLookups*) override {
    ++Resolves;
    if (Kind == ttCOLUMNREF || Kind == ttROWCOLUMNREF) {
      TTableDouble* table = Referenced(Token, ParentTable, DefaultTableName);
      table->Columns.FindColumn(Token->Name, true)->BindToken(Token);
    } else if (Kind == ttTABLEREF && Token->TokenOperator != toDERIVED) {
      if (Find(Token->Name) == nullptr)
        throw EZQBException(401, FormatMessageText(u"The table %s does not exist", {Token->Name}));
    }
  }

  bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken,
                      TZQBTableLookups*) override {
    TTableDouble* table = Find(TableToken->Name);
    return table != nullptr && table->Columns.FindColumn(ColumnToken->Name, false) != nullptr;
  }

  // IDs taken by live objects after the numbers have wrapped.
  std::set<int32_t> Live;
  int32_t Resolves = 0;
  TSchemaDouble Schema;
  // The schema's tables as the columns reach them (not owning).
  TZQBConfigObjects TableList;
  std::vector<std::unique_ptr<TTableDouble>> Tables;

 protected:
  bool IDInUse(int32_t ID) const override { return Live.count(ID) != 0; }
  TZQBColumns* FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table) override {
    TTableDouble* table = Find(TableToken->Name);
    if (table == nullptr)
      throw EZQBException(401, FormatMessageText(u"The table %s does not exist", {TableToken->Name}));
    Table = table;
    return &table->Columns;
  }
};

// One session's configuration with its parser, validater and builder, and a
// catalogue with the table "t" (a INTEGER, c VARCHAR(20), d DECIMAL(19,2)).
struct TCatalogWorld : TSessionConfig {
  explicit TCatalogWorld(int32_t CharacterSet = 1) : TSessionConfig(CharacterSet) {
    T = Catalog.AddTable(u"t");
    T->Add(u"a", ZQB_DT_INTEGER);
    T->Add(u"c", ZQB_DT_CHAR, 0, 20);
    T->Add(u"d", ZQB_DT_DECIMAL, 0, 0, 2);
    Catalog.SetModified(false);
  }

  TCatalogDouble Catalog{&Config};
  TTableDouble* T = nullptr;
};

}  // namespace zqbcatalogtest
