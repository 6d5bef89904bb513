// Recent lists: the entries, their stored form and their row.
#include <gtest/gtest.h>

#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

std::u16string N(int V) { return U16(std::to_string(V)); }

TEST(RecentLists, AtMostTwentyTheNewestLastIDsUnique) {
  TkvRecentList list(nullptr, u"Orders");
  // Adds 25 entries, IDs 2 to 26. The limit of 20 drops the oldest five, 2 to 6, which leaves 7 at
  // index 0 and 26 at index 19.
  for (int id = 2; id <= 26; ++id) list.Add(u"order " + N(id), id, true);
  ASSERT_EQ(list.Count(), 20);
  EXPECT_EQ(list.GetID(0), 7);
  EXPECT_EQ(list.GetID(19), 26);
  // An ID already listed moves to the end with its new name.
  list.Add(u"renamed", 10, true);
  EXPECT_EQ(list.Count(), 20);
  EXPECT_EQ(list.GetID(19), 10);
  EXPECT_EQ(list.GetName(19), u"renamed");
  // Exists looks up by name or by ID: the old name is gone, while ID 10 is still listed under its
  // new one.
  EXPECT_FALSE(list.Exists(u"order 10"));
  EXPECT_TRUE(list.Exists(10));
  // Stored and read back: the same entries in the same order.
  const std::u16string text = list.AsString();
  int lines = 0;
  for (size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at + 2)) ++lines;
  // One section header and twenty entries, each ended by a line break.
  EXPECT_EQ(lines, 21);
  TkvRecentList back(nullptr, u"Orders");
  back.SetIniText(text);
  back.LoadSettings();
  ASSERT_EQ(back.Count(), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(back.GetID(i), list.GetID(i));
    EXPECT_EQ(back.GetName(i), list.GetName(i));
  }
  // Filling the list from stored text does not count as a change, unlike adding entries by hand.
  EXPECT_FALSE(back.Changed);
}

TEST(RecentLists, TheStoredForm) {
  TkvRecentList list(nullptr, u"Orders");
  EXPECT_EQ(list.AsString(), u"") << "an empty list is an empty text";
  list.Add(u"Smith; the = one\r\nsecond line", 12, true);
  list.Add(u"0123456789012345678901234567890123456789012345678901234567890", 13, true);
  // Characters that would break the name=value lines become blanks: the semicolon and the equals
  // sign one each, the line break one for both its characters. The second name is cut from 61
  // characters to 49.
  EXPECT_EQ(list.AsString(), u"[RecentList]\r\n12=Smith  the   one second line\r\n"
                             u"13=0123456789012345678901234567890123456789012345678\r\n");
  // The list in memory keeps the full names; blanks and cutting apply only to the stored form.
  // Each caption is followed by a comma and a blank, the last one too.
  EXPECT_EQ(list.Captions(), u"Smith; the = one\r\nsecond line, 0123456789012345678901234567890123456789012345678901234567890, ");
  list.MarkDeleted(12);
  EXPECT_EQ(list.GetName(0), u"[DELETED] Smith; the = one\r\nsecond line");
}

TEST(RecentLists, LinesThatAreSkipped) {
  TkvRecentList list(nullptr, u"Orders");
  // Only 12 survives: the others have ID 1, no equals sign, an empty name or a negative ID. They
  // are passed over one by one, without ending the read.
  list.SetIniText(u"[RecentList]\r\n12=Smith\r\n1=First\r\nJones\r\n14=\r\n-3=neg\r\n");
  list.LoadSettings();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetID(0), 12);
  EXPECT_EQ(list.GetName(0), u"Smith");
}

class RecentListRows : public TBusinessWorld {};

TEST_F(RecentListRows, TheListIsStoredPerTableAndUser) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  orders->SetID(3);
  orders->SetID(2);
  EXPECT_EQ(orders->RecentList->Count(), 1) << "ID 3 is no record";
  BusinessObjects()->SaveSettings();
  // The query does not filter by section, so the single row also shows that no other business
  // object stored a list.
  EXPECT_EQ(Rows(u"SELECT SectionName, ElementName, StaffID, Value FROM SystemDB.ConfigurationSettings WHERE "
                 u"ElementName = 'EntityRecentList'"),
            std::vector<std::u16string>{u"Orders|EntityRecentList|" + N(DBObject()->AuthorID()) +
                                        u"|[RecentList]\r\n2=Order closed\r\n"});
  // Loaded again at the next start.
  ReleaseBusinessObjects();
  BuildObjects();
  // The object is looked up anew because the earlier pointer belongs to the set released above.
  ASSERT_EQ(BO(u"Orders")->RecentList->Count(), 1);
  EXPECT_EQ(BO(u"Orders")->RecentList->GetName(0), u"Order closed");
  // An empty list saves nothing, even when changed.
  TkvRecentList empty(nullptr, u"Products");
  empty.Changed = true;
  empty.SaveSettings();
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM SystemDB.ConfigurationSettings WHERE SectionName = 'Products'"),
            std::vector<std::u16string>{u"0"});
}

TEST_F(RecentListRows, ANonNumberIDOffersTheReset) {
  BuildObjects();
  TkvRecentList* list = BO(u"Orders")->RecentList;
  list->SetIniText(u"[RecentList]\r\n12=Smith\r\nx7=Bad\r\n14=Later\r\n");
  // The answer is queued before the load, since LoadSettings asks the question while it runs.
  Dialogs.Questions = {{u"Remove problematic configuration settings for Orders?", true}};
  list->LoadSettings();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  // Only the start of the message is compared; the text after it is left open.
  EXPECT_EQ(Dialogs.Messages[0].rfind(u"\"LoadSettings\" for \"Orders\" created error. \r", 0), 0u);
  // Reading stops at "x7", so 12 is kept and the valid line for 14 after it is never reached.
  EXPECT_EQ(list->Count(), 1) << "the entries before the bad line stay";
  EXPECT_FALSE(list->Changed);
  // Accepting the reset leaves just the section header in the stored row, while the list in memory
  // still holds Smith.
  EXPECT_EQ(Rows(u"SELECT Value FROM SystemDB.ConfigurationSettings WHERE SectionName = 'Orders' AND ElementName = "
                 u"'EntityRecentList'"),
            std::vector<std::u16string>{u"[RecentList]"});
}

TEST_F(RecentListRows, OpeningAnEntryMovesTheObject) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  orders->RecentList->Add(u"closed", 2, false);
  // The list passes the ID on to the business object of its table, whose current record becomes 2.
  orders->RecentList->OpenID(orders->RecentList->GetID(0));
  EXPECT_EQ(orders->GetID(), 2);
  TkvRecentList orphan(nullptr, u"NoTable");
  orphan.OpenID(2);  // no object: nothing happens
}

}  // namespace
