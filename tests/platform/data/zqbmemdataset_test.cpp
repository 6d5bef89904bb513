// The in-memory client dataset: definitions, editing, bookmarks, locate,
// update status and undo, memo data and the record filter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/zqbmemdataset.h"

namespace {

// Drives an in-memory dataset through its public calls and checks the rows, cursor and change
// status that result. The tests fill datasets with Append, field writes and Post, then read the Id
// column back in order to compare whole row sequences. One test loads its rows from another
// dataset through a provider, so that loaded rows can be told from inserted ones. The last one
// binds a field link to a dataset and counts the events it raises. Field writes need a preceding
// Append, Insert or Edit.
void AddRow(TMemDataSet& D, int32_t Id, const std::u16string& Name) {
  D.Append();
  D.FieldByName(u"Id")->SetAsInteger(Id);
  D.FieldByName(u"Name")->SetAsString(Name);
  D.Post();
}

// Moves the cursor to Eof and does not restore it, so callers that need a particular record must
// position again afterwards. An empty or fully filtered dataset gives an empty list.
std::vector<int32_t> Ids(TMemDataSet& D) {
  std::vector<int32_t> ids;
  for (D.First(); !D.Eof(); D.Next()) ids.push_back(D.FieldByName(u"Id")->AsInteger());
  return ids;
}

TEST(ZQBMemDataSet, EditsNavigatesLocatesAndUndoes) {
  TMemDataSet d(nullptr);
  d.FieldDefs()->Add(u"Id", ftInteger);
  d.FieldDefs()->Add(u"Name", ftWideString, 20);
  d.FieldDefs()->Add(u"Notes", ftWideMemo);
  d.CreateDataSet();
  EXPECT_EQ(d.RecordCount(), 0);
  EXPECT_TRUE(d.Eof());
  // The digit is built by adding i to the character '0', giving n1 to n5; this works for single
  // digits only.
  for (int32_t i = 1; i <= 5; ++i) AddRow(d, i, u"n" + std::u16string(1, char16_t(u'0' + i)));
  EXPECT_EQ(d.RecordCount(), 5);
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.UpdateStatus(), usInserted);

  // The stored text is "n3", so the match depends on the case option. RecNo counts from 1, hence 3
  // for the third row.
  ASSERT_TRUE(d.Locate(u"Name", Variant(u"N3"), loCaseInsensitive));
  EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 3);
  EXPECT_EQ(d.RecNo(), 3);
  const TBookmark three = d.GetBookmark();
  d.Last();
  EXPECT_EQ(d.CompareBookmarks(three, d.GetBookmark()), -1);
  d.GotoBookmark(three);
  EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 3);
  // A failed Locate leaves the cursor on record 3, and the Insert below relies on that to land
  // between 2 and 3.
  EXPECT_FALSE(d.Locate(u"Id", Variant(9), 0));

  // An insert goes before the record it started from.
  d.Insert();
  d.FieldByName(u"Id")->SetAsInteger(30);
  d.Post();
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 30, 3, 4, 5}));
  // Memo data lives in memory.
  d.Locate(u"Id", Variant(2), 0);
  d.Edit();
  d.FieldByName(u"Notes")->SetAsString(u"long text");
  d.Post();
  EXPECT_EQ(d.FieldByName(u"Notes")->AsString(), u"long text");
  d.Locate(u"Id", Variant(4), 0);
  // Delete acts on the current record, so the Locate just before decides which row goes.
  d.Delete();
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 30, 3, 5}));

  // The record filter.
  d.SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"Id")->AsInteger() % 2 == 1; });
  d.SetFiltered(true);
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 3, 5}));
  d.SetFiltered(false);

  // CancelUpdates goes back to the rows as loaded (none: it was created empty).
  d.CancelUpdates();
  EXPECT_EQ(d.RecordCount(), 0);
  d.Close();
}

TEST(ZQBMemDataSet, UpdateStatusAndCancelUpdatesAfterALoad) {
  class TSource : public TMemDataSet {
   public:
    TSource() : TMemDataSet(nullptr) {}
  } source;
  source.FieldDefs()->Add(u"Id", ftInteger);
  source.FieldDefs()->Add(u"Name", ftWideString, 20);
  source.CreateDataSet();
  for (int32_t i = 1; i <= 3; ++i) AddRow(source, i, u"s");
  // Opening through the provider makes the source's rows the loaded state, so they start as
  // usUnmodified although they were appended in the source.
  TDataProvider provider(nullptr);
  provider.SetDataSet(&source);
  TMemDataSet d(nullptr);
  d.SetProvider(&provider);
  d.Open();
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3}));
  d.First();
  EXPECT_EQ(d.UpdateStatus(), usUnmodified);
  d.Edit();
  d.FieldByName(u"Name")->SetAsString(u"changed");
  d.Post();
  EXPECT_EQ(d.UpdateStatus(), usModified);
  d.Last();
  d.Delete();
  AddRow(d, 9, u"new");
  EXPECT_EQ(d.UpdateStatus(), usInserted);
  // Before this call the rows are 1 (changed), 2 and 9, with 3 deleted. One call reverts the edit,
  // the delete and the insert together.
  d.CancelUpdates();
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3}));
  // Ids left the cursor at the end, so the edited row must be made current again.
  d.First();
  EXPECT_EQ(d.FieldByName(u"Name")->AsString(), u"s");
  EXPECT_EQ(d.UpdateStatus(), usUnmodified);
  // No Edit came first, so the write is refused.
  EXPECT_THROW(d.FieldByName(u"Name")->SetAsString(u"x"), EDatabaseError);
}

}  // namespace

namespace {

// A control's view of one field through a field data link.
TEST(ZQBFieldDataLink, FollowsTheRecordAndWritesTheControlsChangeAtUpdate) {
  TMemDataSet d(nullptr);
  d.FieldDefs()->Add(u"Id", ftInteger);
  d.FieldDefs()->Add(u"Name", ftWideString, 20);
  d.CreateDataSet();
  AddRow(d, 1, u"one");
  AddRow(d, 2, u"two");
  TDataSource source(nullptr);
  TFieldDataLink link;
  std::vector<std::u16string> shown;
  std::u16string typed;
  int32_t editingChanges = 0, activeChanges = 0;
  // The handler also runs when the link has no field, so it must test for null before reading.
  link.OnDataChange = [&](TObject*) { shown.push_back(link.Field() ? link.Field()->AsString() : u"(none)"); };
  link.OnUpdateData = [&](TObject*) { link.Field()->SetAsString(typed); };
  link.OnEditingChange = [&](TObject*) { ++editingChanges; };
  link.OnActiveChange = [&](TObject*) { ++activeChanges; };
  link.SetFieldName(u"Name");
  EXPECT_EQ(link.Field(), nullptr);
  link.SetDataSource(&source);
  source.SetDataSet(&d);
  ASSERT_NE(link.Field(), nullptr);
  // The dataset was already open when it was attached, which counts as one activation; attaching
  // the empty source before it counted as none.
  EXPECT_EQ(activeChanges, 1);
  d.First();
  EXPECT_EQ(shown.back(), u"one");
  d.Next();
  EXPECT_EQ(shown.back(), u"two");
  // A change of another field does not disturb the control.
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(editingChanges, 1);
  // Taken after Edit, so only notifications caused by the Id write are compared.
  const size_t before = shown.size();
  d.FieldByName(u"Id")->SetAsInteger(20);
  EXPECT_EQ(shown.size(), before);
  // The typed text is written at Post, once.
  typed = u"deux";
  // Marks the control's text as changed; without this mark Post does not call OnUpdateData, as the
  // "never" case below shows.
  link.Modified();
  d.Post();
  EXPECT_FALSE(link.IsModified());
  // One change came from entering the edit state and the second from Post leaving it.
  EXPECT_EQ(editingChanges, 2);
  EXPECT_EQ(d.FieldByName(u"Name")->AsString(), u"deux");
  // Without a change nothing is written.
  typed = u"never";
  link.Edit();
  d.Post();
  EXPECT_EQ(d.FieldByName(u"Name")->AsString(), u"deux");
  // A name the dataset lacks gives no field; a read-only field cannot change.
  link.SetFieldName(u"Missing");
  EXPECT_EQ(link.Field(), nullptr);
  EXPECT_EQ(shown.back(), u"(none)");
  EXPECT_FALSE(link.CanModify());
  link.SetFieldName(u"Name");
  d.FieldByName(u"Name")->SetReadOnly(true);
  EXPECT_FALSE(link.CanModify());
  d.FieldByName(u"Name")->SetReadOnly(false);
  EXPECT_TRUE(link.CanModify());
  d.Close();
  EXPECT_EQ(link.Field(), nullptr);
  EXPECT_EQ(activeChanges, 2);
  // Detaches while the captured locals still exist: shown, typed and the counters are declared
  // after link and so are destroyed before it.
  link.SetDataSource(nullptr);
}

}  // namespace
