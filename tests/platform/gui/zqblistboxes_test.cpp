// The list, check-list, spin-edit, date and folder-tree stand-ins: entries
// with their numbers and marks, a fill told to the view once, current entry
// and selection by code, clicks and keys, checks by the user and by code, the
// spin edit's limits, the date conversion and the folder tree's path.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbshelltree.h"

namespace {

TEST(ListBox, EntriesCarryNumbersAndMarks) {
  TListBox list(nullptr);
  list.Add(u"tea", 4);
  list.Add(u"Steam");
  // Inserting at the front moves the other entries down with their numbers, so "tea" is now entry
  // 1 and "Steam" entry 2.
  list.Insert(0, u"first", 9);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.JoinedText(), u"first, tea, Steam");
  EXPECT_EQ(list.IDs(0), 9);
  // -1 stands both for an entry added without a number and, as the next check shows, for an index
  // past the end.
  EXPECT_EQ(list.IDs(2), -1);
  EXPECT_EQ(list.IDs(7), -1);
  EXPECT_EQ(list.Strings(7), u"");
  list.SetMarked(1, true);
  EXPECT_TRUE(list.Marked(1));
  EXPECT_FALSE(list.Marked(0));
  list.SetStrings(1, u"green tea");
  EXPECT_EQ(list.Strings(1), u"green tea");
  // Adding entries makes none of them current.
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(2);
  EXPECT_EQ(list.ItemIndex(), 2);
  list.SetItemIndex(5);  // out of range: none current
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetMultiSelect(true);
  list.SetSelected(0, true);
  list.SetSelected(2, true);
  EXPECT_EQ(list.SelCount(), 2);
  // Entries after the deleted one move up, so "green tea" becomes entry 0.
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
  // Covers the bulk way of adding, with a leading U+FFFE and an empty entry besides the mark.
  list.AddStrings({mark, u"\uFFFEx", u""});
  list.Insert(0, mark, 3);
  // The inserted entry comes first, then the one from Add, then the three from AddStrings.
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
  // Checks set by code change the state and the count but leave OnClickCheck alone, so an owner
  // can fill the list without its handler running.
  list.SetChecked(1, true);
  EXPECT_TRUE(list.Checked(1));
  EXPECT_EQ(list.CheckedCount(), 1);
  list.UncheckAll();
  EXPECT_EQ(list.CheckedCount(), 0);
  EXPECT_EQ(clicks, 0);
}

TEST(ListBox, AFillOfAnEmptyListIsOneResetAndTheCurrentEntryFollowsChanges) {
  TListBox list(nullptr);
  int resets = 0, insertions = 0, inserted = 0;
  QObject::connect(list.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    ++insertions;
    // The model gives first and last as inclusive rows, hence the + 1.
    inserted += last - first + 1;
  });
  list.AddStrings({});
  EXPECT_EQ(resets + insertions, 0) << "nothing to add, nothing told";
  std::vector<std::u16string> names;
  // The names repeat F0 to F9 fifty times, so equal texts occur and an entry is told apart by its
  // position.
  for (int i = 0; i < 500; ++i) names.push_back(u"F" + std::u16string(1, char16_t(u'0' + i % 10)));
  list.AddStrings(names);
  // One reset for 500 entries: the view lays itself out once instead of after each row.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(insertions, 0);
  list.AddStrings({u"x", u"y"});
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(insertions, 1) << "a filled list takes more entries in one insertion";
  EXPECT_EQ(inserted, 2);
  ASSERT_EQ(list.Count(), 502);
  EXPECT_EQ(list.Strings(501), u"y");
  EXPECT_EQ(list.IDs(501), -1);
  // The current entry moves with entries put in or taken out before it.
  list.SetItemIndex(3);
  EXPECT_TRUE(list.Selected(3));
  list.Insert(0, u"new", 7);
  // "F3" was entry 3 and the insertion before it makes it 4; deleting "F0" and "F1" then brings it
  // to 2.
  EXPECT_EQ(list.ItemIndex(), 4);
  EXPECT_EQ(list.IDs(0), 7);
  list.Delete(1);
  list.Delete(1);
  EXPECT_EQ(list.ItemIndex(), 2);
  EXPECT_EQ(list.Strings(list.ItemIndex()), u"F3");
  EXPECT_EQ(list.SelCount(), 1);
  // -1 takes away the selection together with the current entry.
  list.SetItemIndex(-1);
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(list.SelCount(), 0);
  list.SetItemIndex(1);
  // Called while entry 1 is current, to show that no index to a removed entry is left.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(list.SelCount(), 0);
}

TEST(ListBox, ClicksAndKeysMoveTheCurrentEntryDrawnAtTheHeightAsked) {
  TListBox list(nullptr);
  list.AddStrings({u"apple", u"banana", u"cherry", u"damson", u"elder"});
  // Tall enough for all five rows of 17, 85 in all, so nothing scrolls and the rectangles below
  // start at 0.
  list.resize(160, 200);
  list.SetItemHeight(17);
  list.show();
  EXPECT_EQ(list.ItemHeight(), 17);
  EXPECT_EQ(list.ItemRect(0).height(), 17);
  EXPECT_EQ(list.ItemRect(2).top(), 2 * 17);
  EXPECT_TRUE(list.ItemRect(5).isEmpty());
  EXPECT_TRUE(list.ItemRect(-1).isEmpty());
  int clicks = 0;
  list.OnClick = [&](TObject*) { ++clicks; };
  // The click goes to the viewport because ItemRect answers in its coordinates.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.ItemRect(2).center());
  EXPECT_EQ(list.ItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(list.ItemIndex(), 3);
  EXPECT_TRUE(list.Selected(3));
  EXPECT_FALSE(list.Selected(2));
  // Typing finds the entry by its first letters.
  QTest::keyClick(&list, Qt::Key_B);
  EXPECT_EQ(list.ItemIndex(), 1);
  // A multiple selection: a shift-click takes the entries between.
  list.SetMultiSelect(true);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, list.ItemRect(4).center());
  // The range starts at "banana", entry 1, which the typed letter made current, and runs to the
  // clicked entry 4: four entries.
  EXPECT_EQ(list.SelCount(), 4);
  EXPECT_EQ(list.ItemIndex(), 4);
  // 0: the font's height again.
  list.SetItemHeight(0);
  EXPECT_NE(list.ItemHeight(), 17);
  EXPECT_GT(list.ItemHeight(), 0);
}

TEST(CheckListBox, OnlyTheUsersChecksSendOnClickCheck) {
  TCheckListBox list(nullptr);
  list.AddStrings({u"a", u"b"});
  list.Add(u"c", 3);
  list.resize(160, 120);
  list.show();
  int clicks = 0;
  list.OnClickCheck = [&](TObject*) { ++clicks; };
  // A point 8 pixels from the row's left edge and halfway down it, which falls on the check box
  // and not on the text.
  const QPoint box(list.ItemRect(1).left() + 8, list.ItemRect(1).center().y());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box);
  EXPECT_TRUE(list.Checked(1));
  EXPECT_EQ(clicks, 1);
  // The space key changes the current entry's check.
  list.SetItemIndex(2);
  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_TRUE(list.Checked(2));
  EXPECT_EQ(clicks, 2);
  // Changes made in code tell nothing: texts, marks, checks.
  list.SetStrings(0, u"A");
  list.SetMarked(0, true);
  list.SetChecked(0, true);
  list.UncheckAll();
  // Still the two changes by mouse and space key; none of the four calls in code was counted.
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(list.CheckedCount(), 0);
  // Left to the owner's code, a click on the box changes nothing itself.
  list.SetUserCheckable(false);
  EXPECT_FALSE(list.UserCheckable());
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box);
  // The check was taken off by UncheckAll, so a click still handled by the list would have set it
  // again.
  EXPECT_FALSE(list.Checked(1));
  EXPECT_EQ(clicks, 2);
}

TEST(SpinEdit, TakesAnyNumberAndAnswersWithinItsLimits) {
  // Typed is the number put in and Value the one answered. 12 within 1..10 gives 10 and 0 gives 1;
  // equal limits 0 and 0 mean no limit, so -40 stays; with the limits reversed, 10 and 1, 12 still
  // gives 10.
  struct TCase {
    int32_t Min, Max, Typed, Value;
  } cases[] = {{1, 10, 12, 10}, {1, 10, 0, 1}, {1, 10, 5, 5}, {0, 0, -40, -40}, {10, 1, 12, 10}};
  for (const TCase& c : cases) {
    TSpinEdit spin(nullptr);
    spin.SetMinValue(c.Min);
    spin.SetMaxValue(c.Max);
    spin.SetValue(c.Typed);
    // The number entered is kept as it is; the limits act only on Value().
    EXPECT_EQ(spin.TypedValue(), c.Typed);
    EXPECT_EQ(spin.Value(), c.Value) << c.Min << ".." << c.Max << " " << c.Typed;
  }
}

TEST(DateEdits, DaysSince1899AndBack) {
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2.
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
  // mkpath makes both levels at once.
  ASSERT_TRUE(QDir(dir.path()).mkpath("a/b"));
  TShellFolderTree tree(nullptr);
  int changes = 0;
  tree.OnChange = [&](TObject*) { ++changes; };
  EXPECT_EQ(tree.SelectedPath(), u"");
  const std::u16string b = (dir.path() + "/a/b").toStdU16String();
  // The tree must open "a" on its way to "b", yet OnChange comes once, for the folder selected in
  // the end. Unlike the date editors, the tree does report a selection made in code.
  tree.SetSelectedPath(b);
  EXPECT_EQ(tree.SelectedPath(), b);
  EXPECT_EQ(changes, 1);
  tree.SetSelectedPath(u"/no/such/folder/here");  // nothing changes
  EXPECT_EQ(tree.SelectedPath(), b);
}

}  // namespace
