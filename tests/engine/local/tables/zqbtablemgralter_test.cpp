// ALTER TABLE's data work on real files: the existing table's manager fills a
// second manager's fresh files (rows, indexes, key constraints, identity
// counters, change log) by the new definition's alter state.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbreadfile.h"

namespace zqbtablemgrtest {
namespace {

class TableManagerAlter : public TTableManagerWorld {
 protected:
  TTestSession& S() {
    if (FSessions.empty()) {
      TTestSession& s = Session();
      s.World.CreateTable(
             "CREATE TABLE \"Src\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
             "CONSTRAINT pk_src PRIMARY KEY (ID))")
          ->SetLockSlot(5);
    }
    return Session();
  }

  // The new definition: a table of its own files, maintained, with the old
  // positions of its columns (-1: added) and the alter state.
  TZQBBaseTable* NewTable(const char* Sql, const std::vector<int32_t>& OldPositions,
                          TZQBAlterStates State) {
    TZQBBaseTable* table = S().World.CreateTable(Sql);
    table->SetLockSlot(6);
    table->SetMaintaining(true);
    for (size_t i = 0; i < OldPositions.size(); ++i)
      table->Columns()->GetColumn(int32_t(i))->SetOldPosition(OldPositions[i]);
    table->SetAlterState(State);
    // A copy of Src keeps the IDs of its constraints and indexes.
    TZQBBaseTable* src = S().Table(u"Src");
    for (int32_t i = 0; i < std::min(src->Indexes()->Count(), table->Indexes()->Count()); ++i)
      table->Indexes()->GetIndex(i)->SetID(src->Indexes()->GetIndex(i)->ID());
    for (int32_t i = 0; i < std::min(src->Constraints()->Count(), table->Constraints()->Count());
         ++i) {
      TZQBConstraint* constraint = table->Constraints()->GetConstraint(i);
      TZQBIndex* index = constraint->GetEnforcingIndex();
      constraint->SetID(src->Constraints()->GetConstraint(i)->ID());
      if (index != nullptr) {
        index->SetOwnerConstraintID(constraint->ID());
        constraint->SetEnforcingIndex(index);
      }
    }
    return table;
  }

  void Insert(TZQBTableManager* M, const std::vector<const char*>& Texts) {
    auto row = S().NewRow(M);
    for (size_t i = 0; i < Texts.size(); ++i) {
      if (Texts[i] == nullptr)
        (*row)[int32_t(i) + 1]->SetNull(true);
      else
        (*row)[int32_t(i) + 1]->SetAsString(U16(Texts[i]));
    }
    int32_t number = 0, version = 0, counter = 0;
    M->InsertTableRow(row->Values.get(), number, version, counter, false);
  }

  void DeleteRow(TZQBTableManager* M, int32_t RowNumber) {
    auto row = S().NewRow(M);
    ASSERT_TRUE(M->ReadRowByNumber(RowNumber, row->Row.get()));
    row->Values->SetRow(row->Row.get());
    int32_t counter = row->Row->UpdateCounter();
    M->DeleteTableRow(row->Values.get(), RowNumber, row->Row->Version(), counter);
  }

  // Live rows in row-number order: "n:" then the visible columns' texts by
  // "|" ("-" for NULL), rows by " / ".
  static std::string Rows(TZQBTableManager* M) {
    std::string result;
    TZQBRowsetManager* rows = M->GetRowsetManager();
    TZQBRowsetRowValues values(rows, true);
    for (int32_t i = 1; i <= rows->LastNumber(); ++i) {
      TZQBRowsetRow* row = rows->GetRow(i, false, 1, 1);
      if (row->Status() != ZQBRowStatusDeleted) {
        values.SetRow(row);
        if (!result.empty()) result += " / ";
        result += std::to_string(i) + ":";
        for (int32_t c = 1; c < values.Count(); ++c) {
          if (c > 1) result += "|";
          result += values.Items(c)->Null() ? "-" : U8(values.Items(c)->AsString());
        }
        values.SetRow(nullptr);
      }
      rows->PutRow(row);
    }
    return result;
  }

  std::vector<std::string> Logged(const char* Prefix) {
    std::vector<std::string> result;
    for (const std::u16string& m : S().Messages)
      if (U8(m).rfind(Prefix, 0) == 0) result.push_back(U8(m));
    return result;
  }

  std::string FileBytes(const std::u16string& Name) {
    return zqbtest::ReadFileText(U8(Folder.Path() + Name));
  }

  // Src with rows 1..4, row 2 deleted.
  TZQBTableManager* FilledSource() {
    TZQBTableManager* src = S().Open(u"Src", ltExclusive);
    Insert(src, {"1", "a", "12"});
    Insert(src, {"2", "b", "13"});
    Insert(src, {"3", "c", "x7"});
    Insert(src, {"4", "a", "5"});
    DeleteRow(src, 2);
    return src;
  }
};

// Rows are copied at their row numbers; a renamed column keeps its values, a
// retyped one takes what converts (the rest NULL, one log line each), an
// added one its default; a dropped column is not copied.
TEST_F(TableManagerAlter, AlterRowsCarriesValuesByOldPosition) {
  TZQBTableManager* src = FilledSource();
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Label VARCHAR(20), Code INTEGER, Extra INTEGER, "
      "CONSTRAINT pk_dst PRIMARY KEY (ID))",
      {0, 1, 2, 3, -1}, {asRebuild, asRebuildRows});
  TZQBColumn* extra = table->Columns()->FindColumn(u"Extra", true);
  extra->SetDefaulted(true);
  extra->DefaultExpr()->SetExpression(u"9");
  table->Columns()->UpdateLayout();
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  S().Messages.clear();
  ASSERT_TRUE(src->AlterRows(dst));
  EXPECT_EQ(Rows(dst), "1:1|a|12|9 / 3:3|c|-|9 / 4:4|a|5|9");
  EXPECT_EQ(dst->GetRowsetManager()->RowCount(), 3);
  EXPECT_EQ(dst->GetRowsetManager()->LastNumber(), 4);
  EXPECT_EQ(dst->GetRowsetManager()->NextFreeNumber(), 2);
  const auto logs = Logged("log ");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("log The value for the Code column has been set to NULL for the row 3 "
                          "due to an error (",
                          0),
            0u)
      << logs[0];
  EXPECT_EQ(Logged("status "), std::vector<std::string>{"status Altering rows"});
  // Dropping Code: the new table has no such column.
  TZQBBaseTable* dropped = NewTable(
      "CREATE TABLE \"Dst2\" (ID INTEGER, Name VARCHAR(20), CONSTRAINT pk_dst2 PRIMARY KEY (ID))",
      {0, 1, 2}, {asRebuild, asRebuildRows});
  dropped->SetLockSlot(7);
  TZQBTableManager* dst2 = S().Open(dropped, ltExclusive);
  ASSERT_TRUE(src->AlterRows(dst2));
  EXPECT_EQ(Rows(dst2), "1:1|a / 3:3|c / 4:4|a");
}

// A value that cannot convert into a NOT NULL column stops the alteration
// with the row's key in the log and the NOT NULL error raised.
TEST_F(TableManagerAlter, AlterRowsFailsOnlyWhereTheColumnIsRequired) {
  TZQBTableManager* src = FilledSource();
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(20), Code INTEGER, "
      "CONSTRAINT pk_dst PRIMARY KEY (ID))",
      {0, 1, 2, 3}, {asRebuild, asRebuildRows});
  table->Columns()->FindColumn(u"Code", true)->SetRequired(true);
  table->Columns()->UpdateLayout();
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  S().Messages.clear();
  const std::string rows = FileBytes(u"Src.ZQBTbl");
  const std::string keys = FileBytes(u"Src.ZQBIdx");
  ASSERT_FALSE(rows.empty());
  try {
    src->AlterRows(dst);
    FAIL() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_NE(U8(E.ErrorMsg()).find("cannot be NULL"), std::string::npos) << U8(E.ErrorMsg());
  }
  // The old table's files are as they were.
  EXPECT_EQ(FileBytes(u"Src.ZQBTbl"), rows);
  EXPECT_EQ(FileBytes(u"Src.ZQBIdx"), keys);
  const auto logs = Logged("log ");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1].rfind("log The alteration could not complete due to an error with the row 3 (",
                          0),
            0u)
      << logs[1];
}

// The full rebuild inserts every row into the new table: its indexes follow,
// and the row file takes the old counters.
TEST_F(TableManagerAlter, AlterRebuildsEverythingThroughTheInsert) {
  TZQBTableManager* src = FilledSource();
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(30), CONSTRAINT pk_dst PRIMARY KEY (ID))",
      {0, 1, 2}, {asRebuild, asRebuildAll});
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  ASSERT_TRUE(src->Alter(dst));
  EXPECT_EQ(Rows(dst), "1:1|a / 2:3|c / 3:4|a");
  EXPECT_EQ(dst->GetRowsetManager()->LastRowID(), src->GetRowsetManager()->LastRowID());
  EXPECT_EQ(U8(dst->DumpIndex(0, false)).find("2\n"), std::string::npos);
  EXPECT_NE(U8(dst->DumpIndex(0, false)).find("Key Count: 3"), std::string::npos);
}

// Adding a unique constraint over two equal values fails at the second with
// the duplicate key and logs that row; over distinct values its index is
// built, starting from a byte copy of the old index file.
class TableManagerAlterKeys : public TableManagerAlter,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(TableManagerAlterKeys, AddedKeyConstraintIsCheckedAndBuilt) {
  struct TCase {
    bool Duplicates;
  };
  const TCase c{GetParam()};
  {
    TZQBTableManager* src = FilledSource();
    if (!c.Duplicates) {
      auto row = S().NewRow(src);
      ASSERT_TRUE(src->ReadRowByNumber(4, row->Row.get()));
      row->Values->SetRow(row->Row.get());
      row->Values->Items(2)->SetAsString(u"d");
      int32_t counter = row->Row->UpdateCounter();
      src->UpdateTableRow(row->Values.get(), 4, row->Row->Version(), counter);
    }
    TZQBBaseTable* table = NewTable(
        "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
        "CONSTRAINT pk_dst PRIMARY KEY (ID))",
        {0, 1, 2, 3}, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
    auto* unique = static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject());
    unique->SetName(u"uq_name");
    unique->SetConstraintType(ZQBConstraintUnique);
    unique->ConstraintColumns()->AddColumn(table->Columns()->FindColumn(u"Name", true));
    table->Constraints()->Add(unique);
    TZQBTableManager* dst = S().Open(table, ltExclusive);
    const int32_t indexes = table->Indexes()->Count();
    S().Messages.clear();
    if (c.Duplicates) {
      try {
        src->AlterConstraints(dst);
        FAIL() << "no error";
      } catch (const EZQBException& E) {
        EXPECT_EQ(E.ErrorCode(), ZQBConstraintViolationErrorCode);
        EXPECT_NE(U8(E.ErrorMsg()).find("Duplicate key a found"), std::string::npos)
            << U8(E.ErrorMsg());
      }
      const auto logs = Logged("log ");
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].rfind("log The alteration could not complete due to an error with the "
                              "row 4 (",
                              0),
                0u)
          << logs[0];
    } else {
      ASSERT_TRUE(src->AlterConstraints(dst));
      ASSERT_EQ(table->Indexes()->Count(), indexes + 1);
      TZQBIndex* index = table->Indexes()->GetIndex(indexes);
      EXPECT_EQ(U8(index->Name()), "uq_name");
      EXPECT_EQ(index->IndexType(), ZQBIndexUnique);
      EXPECT_EQ(unique->GetEnforcingIndex(), index);
      EXPECT_EQ(U8(dst->DumpIndex(indexes, false)).find("b"), std::string::npos);
      EXPECT_NE(U8(dst->DumpIndex(indexes, false)).find("d"), std::string::npos);
      // The primary key came over by the byte copy.
      EXPECT_NE(U8(dst->DumpIndex(0, false)).find("Key Count: 3"), std::string::npos);
    }
    EXPECT_EQ(Logged("status ").front(), "status Backing up indexes used for constraints");
    EXPECT_EQ(Logged("status ").at(1), "status Adding unique constraint uq_name");
  }
}

INSTANTIATE_TEST_SUITE_P(DuplicatesOrNot, TableManagerAlterKeys, ::testing::Bool());

// Rebuilding every index fills the new index file from the rows, which keep
// their numbers; the file takes the old counters.
TEST_F(TableManagerAlter, AlterIndexesRebuildsEveryIndexFromTheRows) {
  TZQBTableManager* src = FilledSource();
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
      "CONSTRAINT pk_dst PRIMARY KEY (ID))",
      {0, 1, 2, 3}, {asRebuild, asRebuildIndexes, asRebuildAllIndexes});
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  S().Messages.clear();
  ASSERT_TRUE(src->AlterIndexes(dst));
  EXPECT_NE(U8(dst->DumpIndex(0, false)).find("Key Count: 3"), std::string::npos);
  const auto statuses = Logged("status ");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].rfind("status Altering ", 0), 0u) << statuses[0];
  EXPECT_NE(statuses[0].find("pk_dst"), std::string::npos) << statuses[0];
  EXPECT_EQ(S().ProgressDepth, 0);
}

// The copy of the index file is byte for byte the old file.
TEST_F(TableManagerAlter, CopyIndexFileCopiesEveryByte) {
  TZQBTableManager* src = FilledSource();
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
      "CONSTRAINT pk_dst PRIMARY KEY (ID))",
      {0, 1, 2, 3}, {asRebuild, asRebuildIndexes});
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  ASSERT_TRUE(src->CopyIndexFile(dst));
  const std::string before = FileBytes(u"Src.ZQBIdx");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(FileBytes(u"Dst.ZQBIdx"), before);
}

// Adding a CHECK that an existing row violates raises 1004 and logs its key;
// RESTART of an identity column resets only the counter.
TEST_F(TableManagerAlter, CheckConstraintsAndIdentityInPlace) {
  TZQBTableManager* src = FilledSource();
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
      "CONSTRAINT pk_dst PRIMARY KEY (ID), CONSTRAINT chk_id CHECK (ID < 4))",
      {0, 1, 2, 3}, {asConstraintsAltered, asCheckConstraintAdded});
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  (void)dst;
  S().Messages.clear();
  try {
    src->AlterCheckConstraints(table);
    FAIL() << "no error";
  } catch (const EZQBException& E) {
    EXPECT_EQ(E.ErrorCode(), ZQBConstraintViolationErrorCode);
  }
  EXPECT_EQ(Logged("log ").at(0).rfind(
                "log The alteration could not complete due to an error with the row 4 (", 0),
            0u);
  // Every row passes a looser check.
  TZQBBaseTable* loose = NewTable(
      "CREATE TABLE \"Dst3\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
      "CONSTRAINT pk_dst3 PRIMARY KEY (ID), CONSTRAINT chk_id3 CHECK (ID < 40))",
      {0, 1, 2, 3}, {asConstraintsAltered, asCheckConstraintAdded});
  loose->SetLockSlot(8);
  S().Open(loose, ltExclusive);
  EXPECT_TRUE(src->AlterCheckConstraints(loose));

  TZQBTableManager* items = S().Open(u"Items", ltExclusive);
  S().Open(u"Parent", ltShared);
  TZQBColumn* seq = items->Table()->Columns()->FindColumn(u"Seq", true);
  items->GetRowsetManager()->SetLastValue(seq->Position(), 41);
  seq->SetSeedValue(7);
  seq->SetAlterRestartIdentity(true);
  EXPECT_TRUE(items->AlterIdentityColumns(items->Table()));
  EXPECT_EQ(items->GetRowsetManager()->LastValues().at(size_t(seq->Position())), 7);
}

// A published table's change log is carried over record by record and takes
// the old counters.
TEST_F(TableManagerAlter, AlterPublishedUpdatesCopiesTheChangeLog) {
  S().Table(u"Src")->SetIsPublished(true);
  TZQBTableManager* src = S().Open(u"Src", ltExclusive);
  // Three change records of different lengths, the longest over several blocks.
  for (int32_t n : {10, 3000, 1}) {
    TZQBMemoryStream record(1);
    std::string bytes(size_t(n), char('a' + n % 26));
    record.Write(bytes.data(), n);
    src->WritePublishedUpdatesStream(&record, 0);
  }
  src->GetPublishedUpdatesManager()->SetLastTimeStamp(77);
  TZQBBaseTable* table = NewTable(
      "CREATE TABLE \"Dst\" (ID INTEGER, Name VARCHAR(20), Code VARCHAR(10), "
      "CONSTRAINT pk_dst PRIMARY KEY (ID))",
      {0, 1, 2, 3}, {asRebuild, asRebuildUpdates});
  table->SetIsPublished(true);
  TZQBTableManager* dst = S().Open(table, ltExclusive);
  const int32_t last = src->GetPublishedUpdatesManager()->LastNumber();
  ASSERT_GT(last, 0);
  S().Messages.clear();
  ASSERT_TRUE(src->AlterPublishedUpdates(dst));
  EXPECT_EQ(dst->GetPublishedUpdatesManager()->LastNumber(), last);
  EXPECT_EQ(dst->GetPublishedUpdatesManager()->LastTimeStamp(),
            src->GetPublishedUpdatesManager()->LastTimeStamp());
  EXPECT_EQ(dst->GetPublishedUpdatesManager()->LastTimeStamp(), 77);
  EXPECT_EQ(Logged("status ").front(), "status Altering published updates");
  EXPECT_EQ(S().ProgressDepth, 0);
  std::vector<int64_t> sizes;
  for (int32_t block = 1; block <= dst->GetPublishedUpdatesManager()->LastNumber();) {
    TZQBMemoryStream record(1);
    dst->ReadPublishedUpdatesStream(block, &record, false);
    sizes.push_back(record.Size());
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{10, 3000, 1}));
}

}  // namespace
}  // namespace zqbtablemgrtest
