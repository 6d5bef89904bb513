// Table manager: open and close of a real table (its files, the objects it
// owns, the keep-open state, the file manager its schema gives), the file
// set of a new and of a damaged table, and a failed pool open.
#include <gtest/gtest.h>

#include "tests/engine/local/zqbtablemgrworld.h"

namespace {

using namespace zqbtablemgrtest;

// Opens tables through one session and inserts rows straight at the table manager, with no SQL
// between, then checks files, row counts and column values. A TTestRow is built from the open
// manager and filled by column position; its values, number, version and update counter are what
// Insert takes. A table has to be open before a row is made for it.
class TableManager : public TTableManagerWorld {};

TEST_F(TableManager, FirstOpenCreatesTheFilesOfANewTable) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->Opened());
  EXPECT_TRUE(m->Initialized());
  EXPECT_EQ(m->UseCount(), 1);
  EXPECT_TRUE(FileExists(u"Parent.ZQBTbl"));
  EXPECT_TRUE(FileExists(u"Parent.ZQBIdx"));
  EXPECT_FALSE(FileExists(u"Parent.ZQBBlb"));
  s.Close(m);
  // The manager is read after its close, so the object has to outlive its last use.
  EXPECT_FALSE(m->Opened());
}

}  // namespace

namespace {

TEST_F(TableManager, WorldInsertsRowsThroughTheRealLayers) {
  TTestSession& s = Session();
  TZQBTableManager* parent = s.Open(u"Parent");
  {
    TTestRow row(parent);
    row[1]->SetAsInteger(7);
    row[2]->SetAsString(u"seven");
    EXPECT_TRUE(
        parent->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
    EXPECT_EQ(parent->RowCount(), 1);
  }
  TZQBTableManager* items = s.Open(u"Items");
  TTestRow row(items);
  TZQBColumns* columns = items->Table()->Columns();
  auto at = [&](const char16_t* Name) { return row[columns->FindColumn(Name, true)->Position()]; };
  at(u"ID")->SetAsInteger(1);
  at(u"Name")->SetAsString(u"first");
  at(u"Amount")->SetAsInteger(3);
  at(u"Notes")->SetAsString(u"red green");
  // The same 7 that the Parent row above holds in its column 1.
  at(u"ParentID")->SetAsInteger(7);
  ASSERT_TRUE(items->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  EXPECT_EQ(items->RowCount(), 1);
  // Qty, Total and Seq were never set here. The checks read the very row handed to Insert, so
  // Insert has to write the values it works out back into the caller's row.
  EXPECT_EQ(at(u"Qty")->GetInteger(), 1);     // default
  EXPECT_EQ(at(u"Total")->GetInteger(), 10);  // generated
  EXPECT_FALSE(at(u"Seq")->Null());           // identity
  s.Close(items);
  s.Close(parent);
}

}  // namespace

namespace {

TEST_F(TableManager, WorldChecksConstraintsWithTheRowsValues) {
  TTestSession& s = Session();
  TZQBTableManager* items = s.Open(u"Items");
  TTestRow row(items);
  TZQBColumns* columns = items->Table()->Columns();
  auto at = [&](const char16_t* Name) { return row[columns->FindColumn(Name, true)->Position()]; };
  at(u"ID")->SetAsInteger(1);
  at(u"Name")->SetAsString(u"first");
  at(u"Amount")->SetAsInteger(-3);
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf(
                [&] {
                  items->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter,
                                false);
                },
                &message),
            1004);
  // The code alone could come from another constraint; the name in the message ties the refusal to
  // Amount being -3.
  EXPECT_NE(message.find(u"chk_amount"), std::u16string::npos) << U8(message);
  EXPECT_EQ(items->RowCount(), 0);
  s.Close(items);
}

}  // namespace
