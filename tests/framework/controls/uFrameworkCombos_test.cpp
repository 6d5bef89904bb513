// The type-to-filter lists on the shared fixture database, with the GUI's
// clock injected (no real sleeping): a burst of keys refills once after the
// pause, the label texts, Backspace, Esc and cancelling keys, typed quotes
// (the filter runs in memory), the SQL check of Refresh, the choice by
// Enter, and the check list's selections. The Screenshot suite shows a list
// with its label under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uFrameworkCombos.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

TEST(SearchFilter, OnlyAtoZChangeCase) {
  struct TCase {
    const char16_t* Search;
    const char16_t* Name;
    bool Taken;
  } cases[] = {{u"", u"anything", true},   {u"tea", u"Steam", true},  {u"TEA", u"tea", true},
               {u"tea", u"Coffee", false}, {u"\u00e9", u"\u00c9clair", false}, {u"o'b", u"O'Brien", true},
               {u" ", u"Earl Grey", true}, {u" ", u"Tea", false}};
  for (const TCase& c : cases)
    EXPECT_EQ(SearchTextMatches(c.Search, c.Name), c.Taken) << ZQBToUtf8(c.Search) << " / " << ZQBToUtf8(c.Name);
  EXPECT_EQ(SearchUpper(u"tea \u00e9"), u"TEA \u00e9");
  for (char16_t k : std::u16string(u"aZ09!\"#&'()*,-./?@\\_\u00A3")) EXPECT_TRUE(IsSearchCharacter(k, false)) << int(k);
  EXPECT_TRUE(IsSearchCharacter(u' ', true));
  EXPECT_FALSE(IsSearchCharacter(u' ', false));
  for (char16_t k : std::u16string(u"$%+;:<>=[]")) EXPECT_FALSE(IsSearchCharacter(k, true)) << int(k);
}

class TFakeClock : public TWaitClock {
 public:
  int64_t Now = 1000;
  void Sleep(int32_t Milliseconds) override { Now += std::max(0, Milliseconds); }
  int64_t NowMs() override { return Now; }
};

class SearchableList : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Drinks (" + kvtest::FirstIDOne() + u", Name VARCHAR(60), PRIMARY KEY (ID))",
            u"INSERT INTO Drinks (Name) VALUES ('tea')", u"INSERT INTO Drinks (Name) VALUES ('Steam')",
            u"INSERT INTO Drinks (Name) VALUES ('Coffee')"};
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    SetWaitClock(&Clock);
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 240, 200);
  }
  void TearDown() override {
    Form.reset();
    SetWaitClock(nullptr);
    kvtest::TFrameworkFixture::TearDown();
  }
  // Types Keys, Gap ms apart.
  void Type(QWidget* W, const char* Keys, int32_t Gap = 50) {
    for (const char* k = Keys; *k != 0; ++k) {
      QTest::keyClick(W, *k);
      Clock.Now += Gap;
    }
  }
  static std::vector<std::u16string> Entries(const TListBox* L) {
    std::vector<std::u16string> e;
    for (int32_t i = 0; i < L->Count(); ++i) e.push_back(L->Strings(i));
    return e;
  }
  // The timer's tick at the clock's time now.
  static void Tick(TkvSearchState* S) {
    if (S->ListTimer->Enabled()) S->ListTimer->OnTimer(S->ListTimer);
  }
  TFakeClock Clock;
  std::unique_ptr<TForm> Form;
};

TEST_F(SearchableList, ABurstOfKeysRefillsOnceAfterThePause) {
  auto* list = new TkvSearchableList(Form.get(), u"SELECT Name, ID FROM Drinks");
  list->Refresh(true);
  ASSERT_TRUE(list->Filled);
  // The store's head entry (five blanks, ID -1: nothing chosen) comes
  // first, and is no record.
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"     ", u"tea", u"Steam", u"Coffee"}));
  EXPECT_EQ(list->SearchLabel->Caption(), u"type any key to start search, 3 records.");
  EXPECT_EQ(list->ListTimer->Interval(), 150);
  const int32_t fills = list->FillCount;

  Type(list, "te", 50);
  Tick(list);  // 50 ms after the "e": still typing
  Type(list, "a", 0);
  Clock.Now += 100;
  Tick(list);  // 100 ms after the "a"
  EXPECT_EQ(list->FillCount, fills);
  EXPECT_EQ(Entries(list).size(), 4u);
  Clock.Now += 50;
  Tick(list);  // 150 ms after the "a"
  Tick(list);
  EXPECT_EQ(list->FillCount, fills + 1);
  EXPECT_EQ(list->SearchText, u"tea");
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"tea", u"Steam"}));
  EXPECT_EQ(list->SearchLabel->Caption(), u"searching on: TEA, 2 records.");
  EXPECT_FALSE(list->ListNotSearched());

  // Backspace, then Esc: all rows again.
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(list->SearchText, u"te");
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_EQ(list->SearchText, u"");
  Clock.Now += 150;
  Tick(list);
  EXPECT_EQ(Entries(list).size(), 4u);
  EXPECT_EQ(list->SearchLabel->Caption(), u"type any key to start search, 3 records.");
  EXPECT_TRUE(list->ListNotSearched());
  // Backspace on an empty search text changes nothing.
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(list->SearchText, u"");
  Clock.Now += 150;
  Tick(list);
  EXPECT_EQ(Entries(list).size(), 4u);
}

TEST_F(SearchableList, AKeyThatChangesNothingCancelsThePendingRefill) {
  auto* list = new TkvSearchableList(Form.get(), u"SELECT Name, ID FROM Drinks");
  list->Refresh(true);
  Type(list, "c", 10);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_FALSE(list->ListTimer->Enabled());
  EXPECT_EQ(list->SearchText, u"c");
  EXPECT_EQ(Entries(list).size(), 4u);
}

TEST_F(SearchableList, TypedQuotesFilterInMemory) {
  Exec(u"INSERT INTO Drinks (Name) VALUES ('Builder''s tea')");
  auto* list = new TkvSearchableList(Form.get(), u"SELECT Name, ID FROM Drinks");
  list->Refresh(true);
  Type(list, "r's", 0);
  Clock.Now += 150;
  Tick(list);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"Builder's tea"}));
  EXPECT_EQ(list->SearchLabel->Caption(), u"searching on: R'S, 1 records.");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(SearchableList, RefreshWantsSELECTInCapitals) {
  auto* list = new TkvSearchableList(Form.get(), u"select Name, ID FROM Drinks");
  list->Refresh(true);
  EXPECT_FALSE(list->Filled);
  EXPECT_EQ(list->Count(), 0);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0],
            u"No valid SQL provided to fetch data from database, cannot refresh list.\rUser Security Level may be too "
            u"low to allow access this list.");
  // The check list takes it.
  auto* checks = new TkvSearchableCheckList(Form.get(), u"select Name, ID FROM Drinks", true);
  checks->Refresh(true);
  EXPECT_EQ(checks->Count(), 4);
}

TEST_F(SearchableList, EnterChoosesFindAndCommaText) {
  auto* holder = new TPanel(Form.get());
  holder->SetParent(Form.get());
  auto* list = new TkvSearchableList(holder, u"SELECT Name, ID FROM Drinks");
  EXPECT_EQ(list->HolderControl, holder);
  list->Refresh(true);
  list->Find(u"Steam");
  EXPECT_EQ(list->ID(), 2);
  EXPECT_EQ(list->Selected(), u"Steam");
  list->SetItemIndex(0);
  EXPECT_EQ(list->ID(), -1);  // the head entry
  list->Find(-1);
  EXPECT_EQ(list->ID(), -1);
  EXPECT_EQ(list->Selected(), u"");
  list->SetID(3);
  EXPECT_EQ(list->Selected(), u"Coffee");
  // Enter without a handler hides the holder panel; with one it calls it.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_FALSE(holder->Visible());
  int presses = 0;
  list->OnPressReturn = [&](TObject*) { ++presses; };
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(list->CommaText(), u"     , tea, Steam, Coffee");
}

TEST_F(SearchableList, CheckListSelections) {
  auto* list = new TkvSearchableCheckList(Form.get(), u"SELECT Name, ID FROM Drinks", true);
  EXPECT_EQ(list->HolderForm, Form.get());
  EXPECT_EQ(list->ListTimer->Interval(), 100);
  list->Refresh(true);
  list->SetChecked(1, true);
  list->SetChecked(3, true);
  // Checked, but no current entry: nothing selected.
  EXPECT_EQ(list->SelectedIDs(), u"");
  EXPECT_EQ(list->SelectedItems(), u"");
  list->SetItemIndex(1);
  EXPECT_EQ(list->SelectedIDs(), u"1, 3");
  EXPECT_EQ(list->SelectedItems(), u"tea, Coffee");
  EXPECT_EQ(list->SelectedCount(), 2);
  list->SetSelectedIDs(u"2, x, 3");
  EXPECT_EQ(list->SelectedIDs(), u"2, 3");
  list->SetSelectedItems(u"tea,Coffee");
  EXPECT_EQ(list->SelectedItemsList(), (std::vector<std::u16string>{u"tea", u"Coffee"}));
  EXPECT_EQ(list->SelectedIDsList(), (std::vector<int32_t>{1, 3}));
  // A blank is no search character here: in one-choice lists it moves the check.
  auto* one = new TkvSearchableCheckList(Form.get(), u"SELECT Name, ID FROM Drinks", false);
  one->Refresh(true);
  one->SetChecked(1, true);
  one->SetItemIndex(2);
  QTest::keyClick(one, Qt::Key_Space);
  EXPECT_EQ(one->SearchText, u"");
  EXPECT_FALSE(one->Checked(1));
  EXPECT_TRUE(one->Checked(2));
  EXPECT_EQ(one->SelectedItems(), u"Steam");
  // A click on an entry toggles its check once, on its text or its box.
  const QRect third = one->ItemRect(3);
  QTest::mouseClick(one->viewport(), Qt::LeftButton, {}, third.center());
  EXPECT_TRUE(one->Checked(3));
  EXPECT_FALSE(one->Checked(2));
  QTest::mouseClick(one->viewport(), Qt::LeftButton, {}, QPoint(third.left() + 8, third.center().y()));
  EXPECT_FALSE(one->Checked(3));
}

class ScreenshotSearchableList : public SearchableList {
 protected:
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    SearchableList::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotSearchableList, ListWithItsLabel) {
  auto* list = new TkvSearchableList(Form.get(), u"SELECT Name, ID FROM Drinks");
  list->Refresh(true);
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Type(list, "tea", 0);
  Clock.Now += 150;
  Tick(list);
  list->SetItemIndex(1);
  QApplication::processEvents();
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/searchable-list.png");
  // The label runs along the bottom, 24 high, below the list.
  EXPECT_EQ(list->SearchLabel->Height(), 24);
  EXPECT_EQ(list->SearchLabel->Top() + 24, list->HolderPanel->Height());
  EXPECT_EQ(list->Height() + 24, list->HolderPanel->Height());
  EXPECT_EQ(list->HolderPanel->Width(), Form->Width());
  // The current entry (the second row) is drawn highlighted, the first not.
  const int32_t rowH = list->ItemHeight();
  const QColor selected = image.pixelColor(list->Width() - 10, rowH + rowH / 2);
  const QColor plain = image.pixelColor(list->Width() - 10, rowH / 2);
  EXPECT_NE(selected, plain);
  EXPECT_EQ(plain, list->palette().color(QPalette::Base));
}

}  // namespace
