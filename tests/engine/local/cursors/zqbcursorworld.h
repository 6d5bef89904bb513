// The local cursors' test world: the table manager's world
// (tests/engine/local/tables/zqbtablemgrworld.h) whose sessions hand out the local
// and indexed cursors of engine/local/cursors, plus the People table:
//
//   People  ID INTEGER primary key, Name VARCHAR(20), City VARCHAR(20)
//           (lock slot 3), with the indexes
//     ByName      Name, case-sensitive (binary collation)
//     ByCityName  City, Name, both case-insensitive (1033 | ignore case)
//
// Rows are written through a cursor (Add), so every test goes through the
// cursor's own Insert.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbenv.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace zqbcursortest {

using namespace zqbtablemgrtest;

constexpr int32_t kCICollation = 1033 | (1 << CollationIgnoreCaseBit);

class TCursorSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                const std::u16string& CursorName, bool ReadOnly,
                                                bool Exclusive, int32_t ActiveIndex) override {
    return ZQBCreateLocalCursor(Manager, CursorName, ReadOnly, Exclusive, ActiveIndex);
  }

  // The People table with its two indexes.
  void BuildPeople() {
    TZQBBaseTable* people = World.CreateTable(
        "CREATE TABLE \"People\" (ID INTEGER, Name VARCHAR(20), City VARCHAR(20), "
        "CONSTRAINT pk_people PRIMARY KEY (ID))");
    people->SetLockSlot(3);
    AddIndex(people, u"ByName", {u"Name"}, 0);
    AddIndex(people, u"ByCityName", {u"City", u"Name"}, kCICollation);
  }
  static void AddIndex(TZQBBaseTable* Table, const std::u16string& Name,
                       const std::vector<std::u16string>& Columns, int32_t Collation) {
    auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
    index->SetName(Name);
    index->SetIndexType(ZQBIndexPlain);
    for (const std::u16string& column : Columns)
      index->IndexColumns()
          ->AddColumn(Table->Columns()->FindColumn(column, true))
          ->SetCollation(Collation);
    Table->Indexes()->Add(index);
  }

  // A cursor over a table: Indexed opens it in primary-key order.
  std::unique_ptr<TZQBLocalCursor> Cursor(const std::u16string& Table, bool Indexed,
                                          bool ReadOnly = false) {
    TZQBTableManager* manager = Open(Table);
    std::unique_ptr<TZQBCursor> cursor =
        manager->CreateCursor(u"c" + Table, ReadOnly, false, Indexed);
    return std::unique_ptr<TZQBLocalCursor>(static_cast<TZQBLocalCursor*>(cursor.release()));
  }
};

// A row of a cursor with helpers to set and read values by column name.
struct TRow {
  explicit TRow(TZQBCursor* Cursor) : Owner(Cursor), Row(Cursor->CreateRow(true)) {}
  TZQBValue* operator[](const std::u16string& Column) const {
    return Row->Values()->Items(Owner->Columns()->FindColumn(Column, true)->Position());
  }
  TZQBCursorRow* operator->() const { return Row.get(); }
  TZQBCursorRow* get() const { return Row.get(); }
  TZQBCursor* Owner;
  std::unique_ptr<TZQBCursorRow> Row;
};

// Writes one People row through the cursor.
inline void Add(TZQBCursor* Cursor, int32_t ID, const std::u16string& Name,
                const std::u16string& City = u"") {
  TRow row(Cursor);
  Cursor->InitializeRow(row.get());
  row[u"ID"]->SetAsInteger(ID);
  row[u"Name"]->SetAsString(Name);
  if (!City.empty()) row[u"City"]->SetAsString(City);
  ASSERT_TRUE(Cursor->Insert(row.get()));
}

// The current row's value of Column as text ("" without a row).
inline std::u16string Current(TZQBCursor* Cursor, const std::u16string& Column) {
  TRow row(Cursor);
  Cursor->GetCurrentRow(row.get(), false);
  if (row->Number() == 0) return u"";
  return row[Column]->Null() ? u"" : row[Column]->AsString();
}

// A scratch folder, the shared operating-system file manager and sessions
// with the standard tables and People.
class TCursorWorld : public ::testing::Test {
 protected:
  TCursorSession& Session() {
    if (FSessions.empty()) AddSession();
    return *FSessions.front();
  }
  TCursorSession& AddSession() {
    FSessions.push_back(std::make_unique<TCursorSession>(Files, Folder.Path()));
    FSessions.back()->BuildTables();
    FSessions.back()->BuildPeople();
    return *FSessions.back();
  }
  void TearDown() override {
    if (HasFailure() && !FSessions.empty())
      for (const std::string& e : FSessions.front()->LoggedExceptions) std::cerr << "logged " << e << "\n";
    FSessions.clear();
  }

  zqblocktest::TScratchFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  std::vector<std::unique_ptr<TCursorSession>> FSessions;
};

}  // namespace zqbcursortest
