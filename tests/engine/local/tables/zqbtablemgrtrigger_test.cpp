// Row operations with triggers on a real table: BEFORE, AFTER and ERROR
// triggers (retry, abort, a swallowed failure), UPDATE OF column filters,
// nested operations of a trigger body on the same table, the user a body
// runs as, and the refusals that come before any trigger (read-only table,
// missing privilege, an update without changes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

using namespace zqbtablemgrtest;
using zqbtabletest::ErrorCodeOf;

using TStrings = std::vector<std::string>;

// Fixture for the trigger tests. It opens Parent and Items in one session and stores Parent row 7,
// to which every row from ItemRow refers, so an insert is not refused by the foreign key. Tests
// set hooks on S, run Insert, Update or Delete, and then read the session's logs.
class TableManagerTriggers : public TTableManagerWorld {
 protected:
  // Session() builds the session and its catalogue on first use, so it has to come first.
  // InsertParent needs the opened Parent manager and goes last.
  void SetUp() override {
    S = &Session();
    Parent = S->Open(u"Parent");
    Items = S->Open(u"Items");
    Columns = Items->Table()->Columns();
    InsertParent(7);
  }
  // The managers are closed while the session still exists; the base TearDown then destroys the
  // session together with the pool that holds them.
  void TearDown() override {
    S->Close(Items);
    S->Close(Parent);
    TTableManagerWorld::TearDown();
  }

  // Gives the index into a row's values. Looking it up by name keeps the tests independent of the
  // column order, in which position 0 is the row ID.
  int32_t Pos(const char16_t* Name) { return Columns->FindColumn(Name, true)->Position(); }
  void InsertParent(int32_t ID) {
    TTestRow row(Parent);
    // Index 1 is ID, because index 0 holds the row ID. Name stays as Clear() left it.
    row[1]->SetAsInteger(ID);
    Parent->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false);
  }
  // A new Items row (not inserted): ID, Name, Amount.
  std::unique_ptr<TTestRow> ItemRow(int32_t ID, const std::u16string& Name, int32_t Amount) {
    auto row = std::make_unique<TTestRow>(Items);
    (*row)[Pos(u"ID")]->SetAsInteger(ID);
    (*row)[Pos(u"Name")]->SetAsString(Name);
    (*row)[Pos(u"Amount")]->SetAsInteger(Amount);
    (*row)[Pos(u"ParentID")]->SetAsInteger(7);
    return row;
  }
  bool Insert(TTestRow& Row) {
    // Number, Version and UpdateCounter live in the TTestRow, so the same object can be inserted
    // first and then handed to Update or Delete. A false result means the operation ended without
    // an exception but did not write, for instance after an abort.
    return Items->Insert(Row.Values.get(), Row.Number, Row.Version, Row.UpdateCounter, false);
  }
  bool Update(TTestRow& Row) {
    // The null first argument is the lock owner; the row locking test calls the manager directly
    // to pass a real one.
    return Items->Update(nullptr, Row.Values.get(), Row.Number, Row.Version, Row.UpdateCounter);
  }
  bool Delete(TTestRow& Row) {
    return Items->Delete(nullptr, Row.Values.get(), Row.Number, Row.Version, Row.UpdateCounter);
  }
  // The stored Name of every live row, in row order.
  TStrings StoredNames() {
    TStrings names;
    TTestRow row(Items);
    // Row numbers start at 1 and the walk runs to the physical count, since rows that are no
    // longer live still take up numbers. The status test drops those.
    for (int32_t n = 1; n <= Items->PhysicalRowCount(); ++n)
      if (Items->ReadRowByNumber(n, row.Row.get()) && row.Row->Status() != 1)
        names.push_back(U8(row[Pos(u"Name")]->AsString()));
    return names;
  }
  // Of is the UPDATE OF list and Old names the columns a body may read as OLD. A test whose body
  // reads Old->Items() for a column has to list that column here.
  TZQBTrigger* Trigger(const std::u16string& Name, int32_t Time, int32_t Type,
                       const std::vector<std::u16string>& Of = {},
                       const std::vector<std::u16string>& Old = {}) {
    return S->AddTrigger(Items->Table(), Name, Time, Type, Of, Old);
  }

  // None of these pointers owns its object: the fixture's session list owns S, the session's pool
  // the managers, and the catalogue table the columns.
  TTestSession* S = nullptr;
  TZQBTableManager* Parent = nullptr;
  TZQBTableManager* Items = nullptr;
  TZQBColumns* Columns = nullptr;
};

TEST_F(TableManagerTriggers, BeforeAndAfterInsertRunAroundTheWrite) {
  Trigger(u"b", ZQBTriggerBefore, ZQBTriggerInsert);
  Trigger(u"a", ZQBTriggerAfter, ZQBTriggerInsert);
  TStrings seen;
  S->OnTriggerBody = [&](TZQBTrigger* T, TZQBRowValues* Old, TZQBRowValues* New,
                         TZQBEvaluatorContext& Context) {
    EXPECT_EQ(Old, nullptr);
    EXPECT_EQ(Context.OperationType, toInsertRow);
    EXPECT_EQ(Context.CurException, nullptr);
    // The row count taken inside the body shows the timing: 0 while the BEFORE trigger runs, 1
    // once the AFTER trigger sees the written row.
    seen.push_back(U8(T->Name()) + " rows=" + std::to_string(Items->RowCount()));
    // A BEFORE trigger changes what is written.
    if (T->Name() == u"b") New->Items(Pos(u"Name"))->SetAsString(u"changed");
  };
  auto row = ItemRow(1, u"one", 5);
  EXPECT_TRUE(Insert(*row));
  EXPECT_EQ(seen, (TStrings{"b rows=0", "a rows=1"}));
  EXPECT_EQ(StoredNames(), (TStrings{"changed"}));
  // StartProgress and PushCurrentUser must each be matched by their counterpart, so a depth of 0
  // and an empty stack show that the insert left nothing open.
  EXPECT_EQ(S->ProgressDepth, 0);
  EXPECT_TRUE(S->UserStack.empty());
}

TEST_F(TableManagerTriggers, AbortStopsTheOperation) {
  Trigger(u"b1", ZQBTriggerBefore, ZQBTriggerInsert);
  Trigger(u"b2", ZQBTriggerBefore, ZQBTriggerInsert);
  // Both triggers share this body, so b2 would appear in the log if the list went on after the
  // abort.
  S->OnTriggerBody = [&](TZQBTrigger*, TZQBRowValues*, TZQBRowValues*,
                         TZQBEvaluatorContext& Context) { Context.Aborted = true; };
  auto row = ItemRow(1, u"one", 5);
  EXPECT_FALSE(Insert(*row));
  // The first trigger that aborts ends the list; nothing is written.
  EXPECT_EQ(S->TriggerLog, (TStrings{"b1"}));
  EXPECT_EQ(Items->RowCount(), 0);
}

TEST_F(TableManagerTriggers, ErrorTriggersTakeOverRetryOrAbort) {
  // Cases: what the ERROR trigger's body does with a CHECK violation.
  struct TCase {
    const char* Name;
    bool Retry, Abort;
    bool Result;
    TStrings Log;
    int32_t Rows;
  };
  // In the first two cases b runs, the CHECK fails, e runs, and Insert returns false with no row.
  // In the last, e has set Amount to 5, so the second pass meets the CHECK and reaches a: b, e, b,
  // a and one new row.
  const TCase cases[] = {
      {"swallow", false, false, false, {"b", "e"}, 0},
      {"abort", false, true, false, {"b", "e"}, 0},
      // The retry runs the whole sequence again, BEFORE triggers included.
      {"retry", true, false, true, {"b", "e", "b", "a"}, 1},
  };
  Trigger(u"b", ZQBTriggerBefore, ZQBTriggerInsert);
  Trigger(u"a", ZQBTriggerAfter, ZQBTriggerInsert);
  Trigger(u"e", ZQBTriggerError, ZQBTriggerInsert);
  int32_t id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    S->TriggerLog.clear();
    int32_t errors = 0;
    S->OnTriggerBody = [&](TZQBTrigger* T, TZQBRowValues*, TZQBRowValues* New,
                           TZQBEvaluatorContext& Context) {
      if (T->Name() != u"e") return;
      ++errors;
      // Inside a lambda a failed ASSERT leaves just the lambda, not the test. That is enough to
      // keep the next line from using a null pointer.
      ASSERT_NE(Context.CurException, nullptr);
      EXPECT_EQ(Context.CurException->ErrorCode(), 1004);
      // The repair is made in all three cases, which shows that a valid row alone does not cause a
      // write; RetryAfterException has to be set too.
      New->Items(Pos(u"Amount"))->SetAsInteger(5);  // repaired for a retry
      Context.RetryAfterException = c.Retry;
      Context.Aborted = c.Abort;
    };
    const int32_t before = Items->RowCount();
    // A fresh ID and the case name keep the primary key and the unique Name from failing, so the
    // Amount of -1 is the one violation.
    auto row = ItemRow(++id, U16(c.Name), -1);
    // Starts as the opposite of the expected value, so an Insert that throws before assigning it
    // cannot pass the comparison below.
    bool result = !c.Result;
    EXPECT_EQ(ErrorCodeOf([&] { result = Insert(*row); }), 0);
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(S->TriggerLog, c.Log);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Items->RowCount() - before, c.Rows);
  }
}

TEST_F(TableManagerTriggers, AFailureWithoutErrorTriggersTravelsOn) {
  Trigger(u"b", ZQBTriggerBefore, ZQBTriggerInsert);
  auto row = ItemRow(1, u"one", -1);
  // No body hook is set yet, so b does nothing and the 1004 comes from the CHECK on Amount.
  EXPECT_EQ(ErrorCodeOf([&] { Insert(*row); }), 1004);
  // A failing trigger body is logged with the trigger function code, and an
  // ERROR trigger that does not run its body leaves the failure alone.
  Trigger(u"e", ZQBTriggerError, ZQBTriggerInsert);
  // The hook would answer false for b as well, but just e gets a condition text. The 20001
  // expected below therefore also shows that b runs without the hook being asked.
  S->OnTriggerCondition = [](TZQBTrigger*, TZQBRowValues*, TZQBRowValues*) { return false; };
  Items->Table()->Triggers()->FindTrigger(u"e", true)->ConditionExpr()->SetExpression(u"FALSE");
  S->OnTriggerBody = [&](TZQBTrigger* T, TZQBRowValues*, TZQBRowValues*, TZQBEvaluatorContext&) {
    // If e's body ran, it would set neither flag and the failure would be swallowed, as in the
    // "swallow" case above; Insert would then not throw.
    if (T->Name() == u"b") throw EZQBException(20001, u"body failed");
  };
  auto other = ItemRow(2, u"two", 1);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(*other); }), 20001);
  // The log is not cleared after the first insert, so the single entry also shows that the CHECK
  // violation 1004 was not logged as a trigger failure.
  EXPECT_EQ(S->LoggedExceptions, (TStrings{"153 20001"}));
  EXPECT_EQ(Items->RowCount(), 0);
  // The evaluator contexts must be popped even when a body throws.
  EXPECT_TRUE(S->Contexts.empty());
}

TEST_F(TableManagerTriggers, UpdateOfFiresOnlyForAChangedListedColumn) {
  Trigger(u"of_name", ZQBTriggerBefore, ZQBTriggerUpdate, {u"Name"});
  Trigger(u"after_of_name", ZQBTriggerAfter, ZQBTriggerUpdate, {u"Name"});
  Trigger(u"any", ZQBTriggerBefore, ZQBTriggerUpdate);
  auto row = ItemRow(1, u"one", 5);
  ASSERT_TRUE(Insert(*row));
  struct TCase {
    const char16_t* Name;  // nullptr: Name is not assigned
    int32_t Amount;
    TStrings Log;
  };
  // The cases build on each other, as one row is updated three times. Amount goes from 5 to 6, 7
  // and 8, so each update has a real change and is not dropped as one without changes.
  const TCase cases[] = {
      // The listed column assigned its old value: silent.
      {u"one", 6, {"any"}},
      // Another column changed only.
      {nullptr, 7, {"any"}},
      {u"uno", 8, {"of_name", "any", "after_of_name"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Amount);
    S->TriggerLog.clear();
    if (c.Name != nullptr) (*row)[Pos(u"Name")]->SetAsString(c.Name);
    (*row)[Pos(u"Amount")]->SetAsInteger(c.Amount);
    EXPECT_TRUE(Update(*row));
    EXPECT_EQ(S->TriggerLog, c.Log);
  }
}

TEST_F(TableManagerTriggers, UpdateWithoutChangesDoesNothing) {
  Trigger(u"any", ZQBTriggerBefore, ZQBTriggerUpdate);
  auto row = ItemRow(1, u"one", 5);
  ASSERT_TRUE(Insert(*row));
  const int32_t counter = Items->UpdateCounter();
  // The row still holds exactly the values that were inserted, so there is nothing to write and
  // false is returned instead of an error.
  EXPECT_FALSE(Update(*row));
  EXPECT_TRUE(S->TriggerLog.empty());
  EXPECT_EQ(Items->UpdateCounter(), counter);
}

TEST_F(TableManagerTriggers, NestedOperationsKeepTheOuterOldValues) {
  // The outer update's triggers read OLD Name; the BEFORE trigger's body
  // updates another row of the same table (a nested operation).
  Trigger(u"b", ZQBTriggerBefore, ZQBTriggerUpdate, {}, {u"Name"});
  Trigger(u"a", ZQBTriggerAfter, ZQBTriggerUpdate, {}, {u"Name"});
  auto first = ItemRow(1, u"one", 5);
  auto second = ItemRow(2, u"two", 5);
  ASSERT_TRUE(Insert(*first));
  ASSERT_TRUE(Insert(*second));
  TStrings olds;
  // Stops the recursion: the nested update fires b again, and with depth at 1 that inner run just
  // records its OLD value.
  int depth = 0;
  S->OnTriggerBody = [&](TZQBTrigger* T, TZQBRowValues* Old, TZQBRowValues*,
                         TZQBEvaluatorContext&) {
    olds.push_back(U8(T->Name()) + " " + U8(Old->Items(Pos(u"Name"))->AsString()));
    if (T->Name() == u"b" && depth == 0) {
      ++depth;
      (*second)[Pos(u"Name")]->SetAsString(u"deux");
      EXPECT_TRUE(Update(*second));
      --depth;
    }
  };
  (*first)[Pos(u"Name")]->SetAsString(u"un");
  EXPECT_TRUE(Update(*first));
  // The last entry matters most: after the nested update has finished with OLD "two", the outer
  // AFTER trigger must still read "one", neither "two" nor the new "un".
  EXPECT_EQ(olds, (TStrings{"b one", "b two", "a two", "a one"}));
  EXPECT_EQ(StoredNames(), (TStrings{"un", "deux"}));
  // The state kept for nested operations must be gone once the outermost update returns.
  EXPECT_EQ(Items->TriggerState(), nullptr);
}

TEST_F(TableManagerTriggers, DeleteFiresWithTheOldRow) {
  Trigger(u"bd", ZQBTriggerBefore, ZQBTriggerDelete, {}, {u"Name"});
  Trigger(u"ad", ZQBTriggerAfter, ZQBTriggerDelete, {}, {u"Name"});
  auto row = ItemRow(1, u"one", 5);
  ASSERT_TRUE(Insert(*row));
  TStrings seen;
  S->OnTriggerBody = [&](TZQBTrigger* T, TZQBRowValues* Old, TZQBRowValues* New,
                         TZQBEvaluatorContext& Context) {
    EXPECT_EQ(New, nullptr);
    EXPECT_EQ(Context.OperationType, toDeleteRow);
    seen.push_back(U8(T->Name()) + " " + U8(Old->Items(Pos(u"Name"))->AsString()) +
                   " rows=" + std::to_string(Items->RowCount()));
  };
  EXPECT_TRUE(Delete(*row));
  // The AFTER trigger can still read the OLD Name although the row is already gone from the count.
  EXPECT_EQ(seen, (TStrings{"bd one rows=1", "ad one rows=0"}));
}

TEST_F(TableManagerTriggers, RefusalsComeBeforeAnyTrigger) {
  Trigger(u"bi", ZQBTriggerBefore, ZQBTriggerInsert);
  Trigger(u"bu", ZQBTriggerBefore, ZQBTriggerUpdate);
  Trigger(u"bd", ZQBTriggerBefore, ZQBTriggerDelete);
  auto stored = ItemRow(1, u"one", 5);
  ASSERT_TRUE(Insert(*stored));
  // Drops the "bi" entry of the insert above, so the log can be checked for emptiness at the end.
  // The Amount set next gives the update a real change, so a refusal cannot be mistaken for an
  // update without changes.
  S->TriggerLog.clear();
  (*stored)[Pos(u"Amount")]->SetAsInteger(6);

  Items->Table()->SetReadOnly(true);
  std::u16string message;
  auto row = ItemRow(2, u"two", 5);
  EXPECT_EQ(ErrorCodeOf([&] { Insert(*row); }, &message), 403);
  EXPECT_EQ(U8(message),
            "The table Items is read-only and this operation cannot be performed (INSERT)");
  EXPECT_EQ(ErrorCodeOf([&] { Update(*stored); }, &message), 403);
  EXPECT_EQ(U8(message),
            "The table Items is read-only and this operation cannot be performed (UPDATE)");
  EXPECT_EQ(ErrorCodeOf([&] { Delete(*stored); }, &message), 403);
  EXPECT_EQ(U8(message),
            "The table Items is read-only and this operation cannot be performed (DELETE)");
  // Lifted again so that the refusals below can come from the privilege check alone.
  Items->Table()->SetReadOnly(false);

  for (int32_t privilege : {1, 2, 3}) {
    SCOPED_TRACE(privilege);
    S->DeniedPrivileges = {privilege};
    // The order matters: privilege 1 goes with the insert, 2 with the update and 3 with the
    // delete, hence the index privilege - 1.
    const std::function<void()> operations[] = {[&] { Insert(*row); }, [&] { Update(*stored); },
                                                [&] { Delete(*stored); }};
    EXPECT_EQ(ErrorCodeOf(operations[privilege - 1], &message), 503);
    EXPECT_NE(message.find(u"privileges"), std::u16string::npos);
  }
  EXPECT_TRUE(S->TriggerLog.empty());
  EXPECT_EQ(Items->RowCount(), 1);
}

TEST_F(TableManagerTriggers, BodiesRunAsTheTablesOwner) {
  Trigger(u"b", ZQBTriggerBefore, ZQBTriggerInsert);
  TZQBUser caller;
  caller.SetName(u"Caller");
  S->CurrentUser = &caller;
  auto first = ItemRow(1, u"one", 5);
  // Without an owner the body runs as the System user.
  ASSERT_TRUE(Insert(*first));
  Items->Table()->SetOwner(&S->OwnerUser);
  auto second = ItemRow(2, u"two", 5);
  ASSERT_TRUE(Insert(*second));
  // A system table keeps the System user.
  Items->Table()->SetSystemObject(true);
  // The owner set above is still in place, so "System" for this row shows that the system flag
  // outranks the owner.
  auto third = ItemRow(3, u"three", 5);
  ASSERT_TRUE(Insert(*third));
  Items->Table()->SetSystemObject(false);
  EXPECT_EQ(S->TriggerUsers, (TStrings{"System", "Owner", "System"}));
  // Every body ran as another user, and the caller must be back in place afterwards.
  EXPECT_EQ(S->CurrentUser, &caller);
}

}  // namespace

namespace {

// Adds nothing to its base; the lock calls need just an object whose address tells one lock owner
// from another.
class TOwner : public TZQBBaseObject {};

TEST_F(TableManagerTriggers, RowLockingComesBeforeAnyTrigger) {
  Trigger(u"bu", ZQBTriggerBefore, ZQBTriggerUpdate);
  Trigger(u"bd", ZQBTriggerBefore, ZQBTriggerDelete);
  Trigger(u"eu", ZQBTriggerError, ZQBTriggerUpdate);
  auto row = ItemRow(1, u"one", 5);
  ASSERT_TRUE(Insert(*row));
  TOwner cursor, other;
  // Another owner holds the row: an optimistic update and any delete fail.
  ASSERT_TRUE(Items->LockRow(&other, row->Number, false));
  S->Protocol = rpOptimistic;
  (*row)[Pos(u"Amount")]->SetAsInteger(6);
  EXPECT_EQ(ErrorCodeOf([&] {
              Items->Update(&cursor, row->Values.get(), row->Number, row->Version,
                            row->UpdateCounter);
            }),
            1005);
  S->Protocol = rpPessimistic;
  EXPECT_EQ(ErrorCodeOf([&] {
              Items->Delete(&cursor, row->Values.get(), row->Number, row->Version,
                            row->UpdateCounter);
            }),
            1005);
  // Not even the ERROR trigger eu ran, so a refused row lock is reported outside the trigger
  // sequence and cannot be swallowed there.
  EXPECT_TRUE(S->TriggerLog.empty());
  // Without this the update below would meet the other owner's lock instead of reaching its CHECK
  // violation.
  ASSERT_TRUE(Items->UnlockRow(row->Number));

  // The optimistic lock is released whatever the write does.
  S->Protocol = rpOptimistic;
  (*row)[Pos(u"Amount")]->SetAsInteger(-1);
  // The -1 breaks the CHECK after bu has run; eu then sets no flag, so the failure is swallowed
  // and Update returns false with no error code.
  EXPECT_EQ(ErrorCodeOf([&] {
              EXPECT_FALSE(Items->Update(&cursor, row->Values.get(), row->Number, row->Version,
                                         row->UpdateCounter));
            }),
            0);
  EXPECT_EQ(S->TriggerLog, (TStrings{"bu", "eu"}));
  EXPECT_FALSE(Items->IsRowLocked(row->Number, true));

  // A cached row deleted meanwhile: 1007, no trigger.
  S->TriggerLog.clear();
  // The delete goes through a second row object, so row keeps the Number, Version and
  // UpdateCounter it had before the delete, like a cursor with an outdated copy. The values are
  // read from the table because row still carries the rejected Amount of -1.
  auto copy = std::make_unique<TTestRow>(Items);
  ASSERT_TRUE(Items->ReadRowByNumber(row->Number, copy->Row.get()));
  copy->Number = row->Number;
  copy->Version = row->Version;
  copy->UpdateCounter = row->UpdateCounter;
  ASSERT_TRUE(Delete(*copy));
  // The delete has logged "bd", which must not count against the failing update.
  S->TriggerLog.clear();
  (*row)[Pos(u"Amount")]->SetAsInteger(9);
  S->Protocol = rpPessimistic;
  EXPECT_EQ(ErrorCodeOf([&] { Update(*row); }), 1007);
  EXPECT_TRUE(S->TriggerLog.empty());
}

}  // namespace
