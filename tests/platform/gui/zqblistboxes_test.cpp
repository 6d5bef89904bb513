// The list, check-list, spin-edit, date and folder-tree stand-ins: entries
// with their numbers and marks, current entry and selection, checks, the
// spin edit's limits, the date conversion and the folder tree's path.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbshelltree.h"

namespace {

TEST(ListBox, EntriesCarryNumbersAndMarks) {
  TListBox list(nullptr);
  list.Add(u"tea", 4);
  list.Add(u"Steam");
  list.Insert(0, u"first", 9);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.JoinedText(), u"first, tea, Steam");
  EXPECT_EQ(list.IDs(0), 9);
  EXPECT_EQ(list.IDs(2), -1);
  EXPECT_EQ(list.IDs(7), -1);
  EXPECT_EQ(list.Strings(7), u"");
  list.SetMarked(1, true);
  EXPECT_TRUE(list.Marked(1));
  EXPECT_FALSE(list.Marked(0));
  list.SetStrings(1, u"green tea");
  EXPECT_EQ(list.Strings(1), u"green tea");
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(2);
  EXPECT_EQ(list.ItemIndex(), 2);
  list.SetItemIndex(5);  // out of range: none current
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetMultiSelect(true);
  list.SetSelected(0, true);
  list.SetSelected(2, true);
  EXPECT_EQ(list.SelCount(), 2);
  list.Delete(0);
  list.Delete(9);  // nothing there
  EXPECT_EQ(list.JoinedText(), u"green tea, Steam");
  EXPECT_GT(list.ItemHeight(), 0);
}

TEST(ListBox, EntriesKeepEveryCodeUnit) {
  // A leading U+FEFF is text, never a byte-order mark to drop, however
  // the entries are made.
  const std::u16string mark = u"\uFEFFname";
  TListBox list(nullptr);
  list.Add(mark);
  list.AddStrings({mark, u"\uFFFEx", u""});
  list.Insert(0, mark, 3);
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Strings(0), mark);
  EXPECT_EQ(list.IDs(0), 3);
  EXPECT_EQ(list.Strings(1), mark);
  EXPECT_EQ(list.Strings(2), mark);
  EXPECT_EQ(list.Strings(3), u"\uFFFEx");
  EXPECT_EQ(list.Strings(4), u"");
  list.SetStrings(4, mark);
  EXPECT_EQ(list.Strings(4), mark);
}

TEST(CheckListBox, ChecksInCodeSendNothing) {
  TCheckListBox list(nullptr);
  int clicks = 0;
  list.OnClickCheck = [&](TObject*) { ++clicks; };
  list.Add(u"a", 1);
  list.Add(u"b", 2);
  list.SetChecked(1, true);
  EXPECT_TRUE(list.Checked(1));
  EXPECT_EQ(list.CheckedCount(), 1);
  list.UncheckAll();
  EXPECT_EQ(list.CheckedCount(), 0);
  EXPECT_EQ(clicks, 0);
}

TEST(SpinEdit, TakesAnyNumberAndAnswersWithinItsLimits) {
  struct TCase {
    int32_t Min, Max, Typed, Value;
  } cases[] = {{1, 10, 12, 10}, {1, 10, 0, 1}, {1, 10, 5, 5}, {0, 0, -40, -40}, {10, 1, 12, 10}};
  for (const TCase& c : cases) {
    TSpinEdit spin(nullptr);
    spin.SetMinValue(c.Min);
    spin.SetMaxValue(c.Max);
    spin.SetValue(c.Typed);
    EXPECT_EQ(spin.TypedValue(), c.Typed);
    EXPECT_EQ(spin.Value(), c.Value) << c.Min << ".." << c.Max << " " << c.Typed;
  }
}

TEST(DateEdits, DaysSince1899AndBack) {
  struct TCase {
    QDate Date;
    double Days;
  } cases[] = {{QDate(1899, 12, 30), 0}, {QDate(1900, 1, 1), 2}, {QDate(2026, 3, 14), 46095}};
  for (const TCase& c : cases) {
    EXPECT_EQ(DateOfQDate(c.Date), c.Days);
    EXPECT_EQ(QDateOfDate(c.Days + 0.75), c.Date);  // the time part goes
  }
  TDateEdit edit(nullptr);
  int changes = 0;
  edit.OnChange = [&](TObject*) { ++changes; };
  edit.SetDate(46095.5);
  EXPECT_EQ(edit.Date(), 46095);
  EXPECT_EQ(changes, 0);
  TDateNavigator calendar(nullptr);
  calendar.SetDate(46095);
  EXPECT_EQ(calendar.selectedDate(), QDate(2026, 3, 14));
}

TEST(ShellFolderTree, SelectedPathOpensTheTreeToTheFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("a/b"));
  TShellFolderTree tree(nullptr);
  int changes = 0;
  tree.OnChange = [&](TObject*) { ++changes; };
  EXPECT_EQ(tree.SelectedPath(), u"");
  const std::u16string b = (dir.path() + "/a/b").toStdU16String();
  tree.SetSelectedPath(b);
  EXPECT_EQ(tree.SelectedPath(), b);
  EXPECT_EQ(changes, 1);
  tree.SetSelectedPath(u"/no/such/folder/here");  // nothing changes
  EXPECT_EQ(tree.SelectedPath(), b);
}

}  // namespace
