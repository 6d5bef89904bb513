// The catalogue root with stored tables and views in its Default schema, for
// the tests of result layouts and views: queries compile through the real
// parser and validater and bind through the schema's tables and views
// (FindVirtualTable, TZQBColumn::BindToken); a table token naming another
// database is looked up in that database's catalogue. It stands in for the
// name binding of the catalogue root.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogresult.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbcatalogdouble.h"

namespace zqbcatalogtest {

class TSchemaCatalog : public TZQBCatalog {
 public:
  explicit TSchemaCatalog(TZQBConfig* Config) : TZQBCatalog(Config), Schema(*DefaultSchema()) {
    SetVersion(ZQBCurrentConfigVersion);
    SetModified(false);
  }

  // A stored table with "__RowID" and the columns added by AddColumn.
  TZQBBaseTable* AddTable(const std::u16string& Name) {
    auto* table = static_cast<TZQBBaseTable*>(Schema.Tables()->GetNewObject());
    table->SetName(Name);
    table->CreateSystemColumns();
    try {
      Schema.Tables()->Add(table);
    } catch (...) {
      delete table;
      throw;
    }
    return table;
  }

  static TZQBColumn* AddColumn(TZQBVirtualTable* Table, const std::u16string& Name,
                               int32_t DataType, int32_t Length = 0, int32_t Scale = 0) {
    auto* column = static_cast<TZQBColumn*>(Table->Columns()->GetNewObject());
    column->SetName(Name);
    column->SetDataType(DataType);
    if (Length != 0) column->SetLength(Length);
    column->SetScale(Scale);
    try {
      Table->Columns()->Add(column);
    } catch (...) {
      delete column;
      throw;
    }
    Table->Columns()->UpdateLayout();
    return column;
  }

  static TZQBIndex* AddIndex(TZQBVirtualTable* Table, const std::u16string& Name, int32_t IndexType,
                             std::initializer_list<std::pair<const char16_t*, bool>> Columns) {
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(Name);
    index->SetIndexType(IndexType);
    try {
      for (const auto& [column, descending] : Columns)
        index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(column, true), descending);
      Table->Indexes()->Add(index);
    } catch (...) {
      delete index;
      throw;
    }
    return index;
  }

  // A view of the query text, compiled.
  TZQBView* AddView(const std::u16string& Name, const std::u16string& Query) {
    auto* view = static_cast<TZQBView*>(Schema.Views()->GetNewObject());
    view->SetName(Name);
    view->Definition()->SetExpression(Query);
    try {
      Schema.Views()->Add(view);
    } catch (...) {
      delete view;
      throw;
    }
    view->Compile();
    return view;
  }

  TZQBVirtualTable* Lookup(const TZQBExprToken* TableToken) {
    if (!TableToken->DatabaseName.empty()) {
      auto found = Databases.find(UpperCaseString(TableToken->DatabaseName));
      if (found == Databases.end())
        throw EZQBException(401, FormatMessageText(u"The database %s does not exist",
                                                   {TableToken->DatabaseName}));
      TZQBExprToken local;
      local.Name = TableToken->Name;
      return found->second->Lookup(&local);
    }
    return FindVirtualTable(&Schema, TableToken->Name, nullptr, true, true);
  }

  void ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool, TZQBUser*,
                        TZQBConfigObject* ParentTable, const std::u16string&,
                        const std::u16string& DefaultTableName, TZQBTableLookups*) override {
    if (Kind == ttTABLEREF) {
      if (Token->TokenOperator != toDERIVED)
        Lookup(Token);
      else if (Token->ID == 0)
        AddDerivedTable(Token);
      return;
    }
    if (Kind != ttCOLUMNREF && Kind != ttROWCOLUMNREF) return;
    TZQBVirtualTable* table = nullptr;
    if (Token->SourceToken != nullptr) {
      table = Lookup(Token->SourceToken);
    } else if (ParentTable != nullptr) {
      table = static_cast<TZQBVirtualTable*>(ParentTable);
    } else {
      TZQBExprToken named;
      named.Name = Token->SourceName.empty() ? DefaultTableName : Token->SourceName;
      table = Lookup(&named);
    }
    if (auto* view = dynamic_cast<TZQBView*>(table)) view->Compile();
    TZQBColumn* column = table->Columns()->FindColumn(Token->Name, true);
    column->BindToken(Token);
  }

  // A derived table becomes a temporary view over the sub-query's tree,
  // named uniquely after its correlation name.
  void AddDerivedTable(TZQBExprToken* Token) {
    TZQBTemporaryViews* views = Schema.TemporaryViews();
    auto* view = static_cast<TZQBView*>(views->GetNewObject());
    view->SetTemporary(true);
    try {
      view->SetName(views->GetUniqueName(Token->Name));
      view->SetInternalName(Token->Name);
      view->Definition()->SetTokens(Token->Argument(0));
      view->Compile();
      views->Add(view);
    } catch (...) {
      delete view;
      throw;
    }
    Token->ID = view->ID();
    Token->Name = view->Name();
    DoAddTemporaryView(view);
  }

  // The derived table's view goes when the query's tree is freed.
  void ReleaseToken(TZQBExprToken* Token) override {
    TZQBTemporaryViews* views = Schema.TemporaryViews();
    auto* view = static_cast<TZQBView*>(Token->ID != 0 ? views->FindByID(Token->ID, false) : nullptr);
    if (view == nullptr) return;
    Token->ID = 0;
    views->Remove(view);
    DoRemoveTemporaryView(view);
    delete view;
  }

  bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken,
                      TZQBTableLookups*) override {
    try {
      return Lookup(TableToken)->Columns()->FindColumn(ColumnToken->Name, false) != nullptr;
    } catch (const EZQBException&) {
      return false;
    }
  }

  TZQBSchema& Schema;
  // Other databases a table token may name, by upper-case name.
  std::map<std::u16string, TSchemaCatalog*> Databases;

 protected:
  TZQBColumns* FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table) override {
    TZQBVirtualTable* table = Lookup(TableToken);
    Table = table;
    return table->Columns();
  }
};

// One session's configuration with its parser, validater and builder, and a
// catalogue with the tables
//   t (a INTEGER, c VARCHAR(20), d DECIMAL(19,2)), primary key on a, index
//     "ic" on c;
//   u (k INTEGER, v VARCHAR(10)), primary key on (k, v).
struct TSchemaWorld : TSessionConfig {
  explicit TSchemaWorld(int32_t CharacterSet = 1) : TSessionConfig(CharacterSet) {
    T = Catalog.AddTable(u"t");
    TSchemaCatalog::AddColumn(T, u"a", ZQB_DT_INTEGER);
    TSchemaCatalog::AddColumn(T, u"c", ZQB_DT_CHAR, 20);
    TSchemaCatalog::AddColumn(T, u"d", ZQB_DT_DECIMAL, 0, 2);
    TSchemaCatalog::AddIndex(T, u"PK", ZQBIndexPrimaryKey, {{u"a", false}});
    TSchemaCatalog::AddIndex(T, u"ic", ZQBIndexPlain, {{u"c", false}});
    U = Catalog.AddTable(u"u");
    TSchemaCatalog::AddColumn(U, u"k", ZQB_DT_INTEGER);
    TSchemaCatalog::AddColumn(U, u"v", ZQB_DT_CHAR, 10);
    TSchemaCatalog::AddIndex(U, u"PK", ZQBIndexPrimaryKey, {{u"k", false}, {u"v", false}});
    Catalog.SetModified(false);
  }

  TSchemaCatalog Catalog{&Config};
  TZQBBaseTable* T = nullptr;
  TZQBBaseTable* U = nullptr;
};

// A query compiled against a world's catalogue.
class TCompiledQuery {
 public:
  TCompiledQuery(TSchemaWorld& World, const std::u16string& Text) : FQuery(nullptr) {
    FQuery.SetCatalog(&World.Catalog);
    FQuery.SetExpression(Text);
    FQuery.Compile();
  }
  ~TCompiledQuery() {
    try {
      FQuery.Unlock();
    } catch (...) {
    }
  }
  TZQBExprToken* Tokens() const { return FQuery.Tokens(); }
  TZQBCatalogQuery& Query() { return FQuery; }

 private:
  TZQBCatalogQuery FQuery;
};

// A result table as the query manager makes one: temporary, so that its
// columns and indexes take local IDs.
inline std::unique_ptr<TZQBBaseTable> NewResultTable(TSchemaWorld& World) {
  auto table = std::make_unique<TZQBBaseTable>(&World.Config, &World.Catalog);
  table->SetName(u"Result");
  table->SetTemporary(true);
  table->SetResultSet(true);
  return table;
}

// "name(col, col DESC)" of each hidden index, joined by ", ".
inline std::u16string HiddenIndexes(TZQBVirtualTable* Table) {
  std::u16string text;
  TZQBIndexes* indexes = Table->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TZQBIndex* index = indexes->GetIndex(i);
    if (!index->Hidden()) continue;
    if (!text.empty()) text += u", ";
    text += index->Name() + u"(";
    for (int32_t c = 0; c < index->IndexColumns()->Count(); ++c) {
      TZQBIndexColumn* column = index->IndexColumns()->GetIndexColumn(c);
      if (c > 0) text += u",";
      text += column->GetSourceColumn()->Name();
      if (column->Descending()) text += u" DESC";
    }
    text += u")";
  }
  return text;
}

// The origins of the columns after "__RowID", joined by ","; a hidden
// column's with a leading "-", a column without origin as "?".
inline std::u16string ColumnOrigins(TZQBVirtualTable* Table) {
  std::u16string text;
  TZQBColumns* columns = Table->Columns();
  for (int32_t c = 1; c < columns->Count(); ++c) {
    TZQBColumn* column = columns->GetColumn(c);
    if (c > 1) text += u",";
    if (column->Hidden()) text += u"-";
    text += column->Origin().empty() ? std::u16string(u"?") : column->Origin();
  }
  return text;
}

}  // namespace zqbcatalogtest
