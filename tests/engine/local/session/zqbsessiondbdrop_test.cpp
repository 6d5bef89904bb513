// Dropping a table that another table's foreign key refers to: refused with
// 201, the catalogue file and the table's rows as they were; once the
// referring table is gone the drop goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/catalog/zqbcatalogconstraints.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"
#include "tests/support/zqbreadfile.h"

namespace {

using namespace zqbsessiondbtest;

// Catalogue() returns the raw bytes of the catalogue file, so comparing two results catches a
// change that a lookup of names could miss. CreateChild builds the referring table from catalogue
// objects and links both ends of the key itself.
class DatabaseDrops : public TSessionDbWorld {
 protected:
  std::vector<char> Catalogue() {
    return zqbtest::ReadFileBytes(Path("db/ZQBDatabase.ZQBCat"));
  }
  // "Child" (ID, ParentID) with a foreign key of ParentID to Parent (ID).
  void CreateChild(TZQBBaseTable* Parent) {
    TZQBBaseTable* child = Db().BeginCreateTable(u"Child");
    try {
      child->CreateSystemColumns();
      for (const char16_t* name : {u"ID", u"ParentID"}) {
        auto* column = static_cast<TZQBColumn*>(child->Columns()->GetNewObject());
        column->SetName(name);
        column->SetDataType(ZQB_DT_INTEGER);
        child->Columns()->Add(column);
      }
      auto* key = static_cast<TZQBConstraint*>(child->Constraints()->GetNewObject());
      key->SetName(u"fk_parent");
      key->SetConstraintType(ZQBConstraintForeignKey);
      key->ConstraintColumns()->AddColumn(child->Columns()->FindColumn(u"ParentID", true));
      key->SetTargetTable(Parent);
      key->TargetTableColumns()->AddColumn(Parent->Columns()->FindColumn(u"ID", true));
      child->Constraints()->Add(key);
      // The foreign key points at the constraint of Parent that covers its target columns, here
      // the primary key on ID. The link goes both ways: that constraint also lists Child and the
      // key as a source.
      TZQBConstraint* target = Parent->GetConstraintForColumns(key->TargetTableColumns());
      key->SetTargetTableConstraint(target);
      target->SourceConstraints()->AddSourceConstraint(child, key);
      zqbtabletest::TTableWorld::AddEnforcingIndex(child, key);
      child->CheckForPrimaryKeyConstraint();
      Db().EndCreateTable(child);
    } catch (...) {
      // A failure halfway cancels the unfinished table and passes the error on, so the test
      // reports the original cause.
      Db().CancelCreateTable(child);
      throw;
    }
  }
};

TEST_F(DatabaseDrops, ATableAForeignKeyRefersToCannotBeDropped) {
  TZQBBaseTable* parent = CreateTable("CREATE TABLE \"Parent\" (ID INTEGER, PRIMARY KEY (ID))");
  CreateChild(parent);
  TZQBCursor* cursor = Db().OpenTable(u"", u"Parent", false, false);
  TCursorRow row(cursor);
  cursor->InitializeRow(row.get());
  row[u"ID"]->SetAsInteger(1);
  ASSERT_TRUE(cursor->Insert(row.get()));
  CloseCursor(cursor);

  // Taken after the insert and after the cursor is closed, so nothing but the refused drop lies
  // between the two readings of the file.
  const std::vector<char> before = Catalogue();
  std::u16string message;
  EXPECT_EQ(zqbsessiontest::ErrorCodeOf([&] { Db().DropTable(u"Parent"); }, &message), 201);
  EXPECT_NE(U8(message).find("Child"), std::string::npos) << U8(message);
  EXPECT_EQ(Catalogue(), before);
  EXPECT_TRUE(std::filesystem::exists(Path("db/Parent.ZQBTbl")));
  cursor = Db().OpenTable(u"", u"Parent", true, false);
  EXPECT_EQ(cursor->GetTotalRowCount(), 1);
  CloseCursor(cursor);

  // Child goes first: with it goes the foreign key, and the same drop of Parent that gave 201 now
  // succeeds.
  Db().DropTable(u"Child");
  Db().DropTable(u"Parent");
  EXPECT_FALSE(std::filesystem::exists(Path("db/Parent.ZQBTbl")));
}

}  // namespace
