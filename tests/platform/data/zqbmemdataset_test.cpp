// The in-memory client dataset: definitions, editing, bookmarks, locate,
// update status and undo, memo data and the record filter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/zqbmemdataset.h"

namespace {

void AddRow(TMemDataSet& D, int32_t Id, const std::u16string& Name) {
  D.Append();
  D.FieldByName(u"Id")->SetAsInteger(Id);
  D.FieldByName(u"Name")->SetAsString(Name);
  D.Post();
}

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
  for (int32_t i = 1; i <= 5; ++i) AddRow(d, i, u"n" + std::u16string(1, char16_t(u'0' + i)));
  EXPECT_EQ(d.RecordCount(), 5);
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.UpdateStatus(), usInserted);

  ASSERT_TRUE(d.Locate(u"Name", Variant(u"N3"), loCaseInsensitive));
  EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 3);
  EXPECT_EQ(d.RecNo(), 3);
  const TBookmark three = d.GetBookmark();
  d.Last();
  EXPECT_EQ(d.CompareBookmarks(three, d.GetBookmark()), -1);
  d.GotoBookmark(three);
  EXPECT_EQ(d.FieldByName(u"Id")->AsInteger(), 3);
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
  d.CancelUpdates();
  EXPECT_EQ(Ids(d), (std::vector<int32_t>{1, 2, 3}));
  d.First();
  EXPECT_EQ(d.FieldByName(u"Name")->AsString(), u"s");
  EXPECT_EQ(d.UpdateStatus(), usUnmodified);
  EXPECT_THROW(d.FieldByName(u"Name")->SetAsString(u"x"), EDatabaseError);
}

}  // namespace
