// The ID, list, history and string stores on the framework fixture's real
// database, and the explain-once notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/business/uFrameworkStores.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::TFrameworkFixture;

// Adds nothing to the base fixture; it only groups the tests that need the database. The
// HistoryList and StringStores tests build their objects directly and so use plain TEST.
class FrameworkStores : public TFrameworkFixture {};

// Copies the texts in index order, the head row included, so that one comparison checks content,
// order and count together.
std::vector<std::u16string> Names(const TkvIDStore& L) {
  std::vector<std::u16string> v;
  for (int32_t i = 0; i < L.Count(); ++i) v.push_back(L.Strings(i));
  return v;
}

TEST_F(FrameworkStores, TwoColumnsGiveThePickListHeadAndIDs) {
  const size_t notices = Dialogs.TimedMessages.size();
  TkvIDStore store(u"SELECT Name, ID FROM Types ORDER BY ID");
  EXPECT_EQ(Names(store), (std::vector<std::u16string>{u"     ", u"Phone", u"Customer", u"Supplier", u"Staff"}));
  // Index 0 is the blank head, which has no ID, so database rows start at index 1 and the third
  // type, Supplier, sits at index 3.
  EXPECT_EQ(store.GetID(0), -1);
  const int32_t supplier = store.GetID(3);
  EXPECT_GT(supplier, 0);
  EXPECT_EQ(store.ReturnID(u"SUPPLIER"), supplier);
  // A name that is not found gives -1, the same value as the head row, so -1 alone cannot tell the
  // two apart.
  EXPECT_EQ(store.ReturnID(u"Nobody"), -1);
  EXPECT_EQ(store.NameByID(supplier), u"Supplier");
  EXPECT_EQ(store.NameByID(-99), u"");
  // One column: the same head, no IDs.
  TkvIDStore names(u"SELECT Name FROM Types ORDER BY ID");
  EXPECT_EQ(Names(names), (std::vector<std::u16string>{u"     ", u"Phone", u"Customer", u"Supplier", u"Staff"}));
  EXPECT_EQ(names.GetID(1), -1);
  // Without an ID column the rows report -1, yet looking up -1 gives an empty text and not the
  // name of some row.
  EXPECT_EQ(names.NameByID(-1), u"");
  EXPECT_EQ(Dialogs.TimedMessages.size(), notices);
}

TEST_F(FrameworkStores, TheFixtureHasTheTypeIDRoutine) {
  const std::vector<std::u16string> rows = Rows(u"SELECT TypeID('Supplier'), ID FROM Types WHERE Name = 'Supplier'");
  ASSERT_EQ(rows.size(), 1u);
  const std::u16string& r = rows[0];
  // Rows joins the columns with a bar, so the texts before and after it are the routine's result
  // and the stored ID.
  EXPECT_EQ(r.substr(0, r.find(u'|')), r.substr(r.find(u'|') + 1));
}

TEST_F(FrameworkStores, BadSQLIsRefusedOrReported) {
  TkvIDStore lower(u"select Name, ID from Types");
  EXPECT_EQ(lower.Count(), 0);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0], u"No SQL supplied to fill list ...");
  // The lower-case keyword is refused before any read: the read count stays 0 and not even the
  // head row is added.
  EXPECT_EQ(lower.ReadCount(), 0);
  TkvIDStore three(u"SELECT Name, ID, ID FROM Types");
  EXPECT_EQ(three.Count(), 0);
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  // Three columns also leave the list empty, but this error arrives as a timed message, not in
  // Messages.
  EXPECT_EQ(Dialogs.TimedMessages.back(),
            u"No SQL to create lookup list, or error in SQL formatting. ERR uFrameworkFunctions 817.");
}

TEST_F(FrameworkStores, ReturnStoreReadsOnceUnlessAskedForNewData) {
  const std::u16string sql = u"SELECT Name, ID FROM Types ORDER BY ID";
  TkvIDStore* a = ListStore()->ReturnStore(sql, false);
  Exec(u"INSERT INTO Types (Name) VALUES ('Agent')");
  // The insert just before makes a second read visible: the count stays at 5, the head and four
  // types, because the first read is reused.
  TkvIDStore* b = ListStore()->ReturnStore(sql, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->ReadCount(), 1);
  EXPECT_EQ(a->Count(), 5);
  // Asking for new data refills the same object, so pointers handed out earlier stay usable and
  // see the sixth row.
  EXPECT_EQ(ListStore()->ReturnStore(sql, true), a);
  EXPECT_EQ(a->ReadCount(), 2);
  EXPECT_EQ(a->Count(), 6);
  EXPECT_EQ(a->Strings(5), u"Agent");
  // The same text in other capitals finds the same store.
  std::u16string other = sql;
  other[0] = u's';
  EXPECT_EQ(ListStore()->ReturnStore(other, false), a);
}

TEST(HistoryList, BoundedAndWalked) {
  TkvHistoryList h(40);
  h.AddToHistory(u"A");
  h.AddToHistory(u"A");
  // A text equal to the one just added is not stored again.
  EXPECT_EQ(h.Count(), 1);
  h.AddToHistory(u"B\rC");
  EXPECT_EQ(h.AsHTMLString(),
            u"<p> <b>Recent Messages (most recent first)</b> </p><hr><p><b>2. </b>B<br>C</p> <hr><p><b>1. </b>A</p> ");
  EXPECT_TRUE(h.BackEnabled());
  // This call also moves the position from the newest entry back to "A", so the forward check has
  // to follow it.
  EXPECT_EQ(h.BackStr(), u"A");
  EXPECT_TRUE(h.ForwardEnabled());
  TkvHistoryList bounded(40);
  // Adds "0" to "40", one more than the limit of 40; the oldest, "0", is dropped and "1" becomes
  // index 0.
  for (int i = 0; i < 41; ++i) bounded.AddToHistory(ZQBFromUtf8(std::to_string(i)));
  EXPECT_EQ(bounded.Count(), 40);
  EXPECT_EQ(bounded.Get(0), u"1");
}

TEST(StringStores, TableNamesWithIDsAndTexts) {
  TkvIDTableNameResStrStore t;
  t.AddIDTableNameContent(7, u"People", u"x");
  // AddPair takes the name first and the ID second, the reverse of the call above, and leaves the
  // content empty.
  t.AddPair(u"Jobs", 9);
  EXPECT_EQ(t.GetID(1), 9);
  EXPECT_EQ(t.GetTableName(0), u"People");
  EXPECT_EQ(t.GetContent(0), u"x");
  EXPECT_EQ(t.GetContent(1), u"");
}

TEST_F(FrameworkStores, ExplainOnceShowsOncePerReference) {
  std::vector<int32_t> waits;
  // The hook collects the waits in a local vector it holds by reference, so it must be cleared
  // before this test returns.
  SetExplainOnceWait([&](int32_t Ms) { waits.push_back(Ms); });
  TkvExplainOnce once;
  const size_t before = Dialogs.TimedMessages.size();
  EXPECT_TRUE(once.Check(u"Drop", u"Drop files here to attach them"));
  EXPECT_FALSE(once.Check(u"DROP", u"Drop files here to attach them"));
  EXPECT_TRUE(once.Check(u"Other", u"Another"));
  SetExplainOnceWait(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages.size(), before + 2);
  EXPECT_EQ(Dialogs.TimedMessages[before], u"Drop files here to attach them");
  // Two waits for three checks: the repeat, which differs only in capitals, neither shows its text
  // nor waits.
  EXPECT_EQ(waits, (std::vector<int32_t>{1000, 1000}));
}

}  // namespace
