// The filter dialog: its conditions as one table (the refused quote and
// non-number range among them), and the dialog on a query of the fixture
// database driven with QTest: Amount 10 to 20, then Name "xy" at the
// beginning, applied as the query's filter with the matching rows; a
// refused value leaves the filter as it was; the grids' "Filter Data" path
// through the framework. Under Xvfb: the dialog.
#include "framework/views/frmFilterDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/views/uBusinessObjectViews.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"

namespace frmFilterDialog_test {
namespace {

using namespace kvfilter;
using namespace kvtest;

// Runs BuildCondition and AppendCondition without a dialog or database. Expected strings are
// compared exactly, so the leading, trailing and doubled spaces count.
TEST(FilterConditions, EachPageBuildsItsText) {
  struct TCase {
    TFilterInputs In;
    std::u16string Expected;
  };
  // Builds a text search on Name for "xy"; the three arguments are the options that change the
  // operator, the wildcards and the UPPER wrapping.
  auto value = [](TMatchType m, bool cs, bool neg) {
    TFilterInputs i;
    i.Field = u"Name";
    i.Page = fpValue;
    i.SearchText = u"xy";
    i.Match = m;
    i.CaseSensitive = cs;
    i.NonMatching = neg;
    return i;
  };
  TFilterInputs range;
  range.Field = u"Amount";
  range.Page = fpRanges;
  range.MinText = u"10";
  range.MaxText = u"20";
  TFilterInputs emptyRange = range;
  // Empty bounds are read as 0 instead of being refused, which gives BETWEEN 0 AND 0.
  emptyRange.MinText = emptyRange.MaxText = u"";
  // The copy keeps 10 and 20 in MinText and MaxText, so this case also shows that Dates makes the
  // builder take the two dates instead.
  TFilterInputs dates = range;
  dates.Dates = true;
  dates.StartDate = u"2026-01-01";
  dates.EndDate = u"2026-12-31";
  TFilterInputs yes;
  yes.Field = u"Done";
  yes.Page = fpYesNo;
  // YesNo is a choice index, not a truth value: 0 gives "Done = true", and -1 means nothing is
  // chosen and gives an empty condition.
  yes.YesNo = 0;
  TFilterInputs none = yes;
  none.YesNo = -1;
  TFilterInputs odd = value(mtExact, true, false);
  // A field name with a space has to come out in double quotes, while plain names stay bare.
  odd.Field = u"Order Date";
  const TCase cases[] = {
      {range, u" Amount BETWEEN 10 AND 20 "},
      {emptyRange, u" Amount BETWEEN 0 AND 0 "},
      {dates, u" Amount BETWEEN CAST('2026-01-01' AS DATE) AND CAST('2026-12-31' AS DATE) "},
      {value(mtBeginning, false, false), u" UPPER(Name)  LIKE  UPPER('xy%') "},
      {value(mtExact, false, false), u" UPPER(Name)  =  UPPER('xy') "},
      {value(mtAnywhere, true, true), u" NOT Name LIKE  '%xy%' "},
      {value(mtExact, true, false), u"Name =  'xy' "},
      {yes, u" Done = true "},
      {none, u""},
      {odd, u"\"Order Date\" =  'xy' "},
  };
  for (const TCase& c : cases) EXPECT_EQ(BuildCondition(c.In), c.Expected) << U8(c.Expected);
  TFilterInputs quote = value(mtAnywhere, false, false);
  // The value is placed between single quotes in the condition, so a quote inside it would end the
  // literal early; the builder throws instead.
  quote.SearchText = u"x' OR 'a'='a";
  EXPECT_THROW(BuildCondition(quote), EFilterInput);
  TFilterInputs word = range;
  // Range bounds go into the text without quotes, so a bound that is not a number has to throw.
  word.MaxText = u"20 OR 1=1";
  EXPECT_THROW(BuildCondition(word), EFilterInput);
  // The AND is added only when both sides have text; an empty side returns the other unchanged.
  EXPECT_EQ(AppendCondition(u"", u" a "), u" a ");
  EXPECT_EQ(AppendCondition(u" a ", u" b "), u" a \n AND  b ");
  EXPECT_EQ(AppendCondition(u" a ", u""), u" a ");
}

// Opens the dialog on a live query over four Sales rows. The range 10 to 20 drops only xylem (30)
// and the beginning "xy" drops only axe, so a row count shows whether both conditions took effect.
class FilterDialog : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Sales (ID INTEGER, Name VARCHAR(20), Amount DECIMAL(10,2), Done BOOLEAN, PRIMARY KEY (ID))",
            u"INSERT INTO Sales VALUES (1, 'xylophone', 15, TRUE)",
            u"INSERT INTO Sales VALUES (2, 'XYZ', 12, FALSE)",
            u"INSERT INTO Sales VALUES (3, 'xylem', 30, TRUE)",
            u"INSERT INTO Sales VALUES (4, 'axe', 18, FALSE)"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Q = std::make_unique<TkvQuery>(nullptr);
    Q->RefreshData(u"SELECT ID, Name, Amount, Done FROM Sales ORDER BY ID");
    ASSERT_TRUE(Q->Active());
    Form = std::make_unique<TkvFilterDialogForm>(nullptr);
    Form->SetDataset(Q.get());
    Form->Show();
  }
  void TearDown() override {
    // The form was given a raw pointer to the query, so it goes first; the query then goes before
    // the base fixture is torn down.
    Form.reset();
    Q.reset();
    TFrameworkFixture::TearDown();
  }
  // Selects a field by name and calls SelectField itself, which switches the page and moves the
  // previous field's input into the script. An unknown name is a non-fatal failure, so the test
  // runs on with the old selection.
  void Pick(const std::u16string& Field) {
    for (int32_t i = 0; i < Form->lbFields->Count(); ++i)
      if (Form->lbFields->Strings(i) == Field) {
        Form->lbFields->SetItemIndex(i);
        Form->SelectField();
        return;
      }
    ADD_FAILURE() << "no field " << U8(Field);
  }
  // Clears the edit first, because the range edits start with "0" and the typed digits would join
  // it; the text then arrives as real key events.
  static void Type(TEdit* E, const char* Text) {
    E->SetText(u"");
    QTest::keyClicks(E, Text);
  }
  // Counts by walking the cursor, so the active filter decides the result; the query is left at
  // its end.
  int Rows() {
    int n = 0;
    for (Q->First(); !Q->Eof(); Q->Next()) ++n;
    return n;
  }

  std::unique_ptr<TkvQuery> Q;
  std::unique_ptr<TkvFilterDialogForm> Form;
};

TEST_F(FilterDialog, ARangeThenABeginningFilterTheRows) {
  EXPECT_EQ(Form->lbFields->Count(), 4);  // ID, Name, Amount, Done
  Pick(u"Amount");
  EXPECT_EQ(Form->pcConditions->ActivePage(), Form->tsRanges);
  EXPECT_EQ(Form->EdtMinValue->Text(), u"0");
  // The range labels' access keys lead to their edits.
  EXPECT_EQ(Form->StartingRangeLbl->buddy(), Form->EdtMinValue);
  EXPECT_EQ(Form->EndingRangeLbl->buddy(), Form->edtMaxValue);
  Type(Form->EdtMinValue, "10");
  Type(Form->edtMaxValue, "20");
  // Leaving Amount for another field is enough to put its range into the script, with no Apply in
  // between.
  Pick(u"Name");
  EXPECT_EQ(Form->memSearchScript->Text(), u" Amount BETWEEN 10 AND 20 ");
  EXPECT_EQ(Form->pcConditions->ActivePage(), Form->tsValue);
  Type(Form->edtSearchText, "xy");
  // Index 1 is the match at the beginning, which yields the pattern 'xy%'.
  Form->rgMatchType->SetItemIndex(1);
  QTest::mouseClick(Form->btnApply, Qt::LeftButton);
  EXPECT_EQ(Q->Filter(), u" Amount BETWEEN 10 AND 20 \n AND  UPPER(Name)  LIKE  UPPER('xy%') ");
  EXPECT_TRUE(Q->Filtered());
  EXPECT_EQ(Rows(), 2);  // xylophone and XYZ
  // Apply empties the script once its text has become the query's filter.
  EXPECT_EQ(Form->memSearchScript->Text(), u"");
}

TEST_F(FilterDialog, AQuoteInTheValueIsRefusedAndTheFilterStays) {
  Pick(u"Name");
  Type(Form->edtSearchText, "x' OR 'a'='a");
  QTest::mouseClick(Form->btnApply, Qt::LeftButton);
  // A fatal check, since back() on an empty list is undefined.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"A search value cannot hold a single quote (')");
  EXPECT_FALSE(Q->Filtered());
  EXPECT_EQ(Rows(), 4);
}

TEST_F(FilterDialog, ABooleanWithoutAChoiceAddsNothingAndCancelRemovesTheFilter) {
  Pick(u"Done");
  EXPECT_EQ(Form->pcConditions->ActivePage(), Form->tsYesNo);
  EXPECT_FALSE(Form->tsValue->Enabled());
  // With no choice made the condition is empty, so Apply leaves the filter empty as well.
  QTest::mouseClick(Form->btnApply, Qt::LeftButton);
  EXPECT_EQ(Q->Filter(), u"");
  // Detaching and attaching the query again starts the second half from a newly set dataset.
  Form->SetDataset(nullptr);
  Form->SetDataset(Q.get());
  Pick(u"Done");
  Form->rgYesNo->SetItemIndex(0);
  // The choice was set in code and not by a click, so the change flag is cleared by hand before
  // Apply.
  Form->NothingChanged = false;
  QTest::mouseClick(Form->btnApply, Qt::LeftButton);
  EXPECT_EQ(Rows(), 2);
  // Cancel also takes back a filter that was already applied: the count goes from the two Done
  // rows to all four.
  QTest::mouseClick(Form->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(Q->Filtered());
  EXPECT_EQ(Q->Filter(), u"");
  EXPECT_EQ(Rows(), 4);
}

TEST_F(FilterDialog, TheGridsFilterDataShowsTheDialog) {
  InstallBusinessObjectViews();
  TScriptedAnswerer answers;
  // The callback plays the user while the form is shown modally: it fills in the dialog and
  // applies it, then answers mrOk.
  answers.Expect(TModalKind::Form, u"Dataset Filter Form", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvFilterDialogForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    // The lambda returns a value, so a fatal ASSERT cannot be used in it; this check guards the
    // pointer instead.
    if (f != nullptr) {
      f->lbFields->SetItemIndex(1);  // Name
      f->SelectField();
      f->edtSearchText->SetText(u"axe");
      f->rgMatchType->SetItemIndex(0);
      f->NothingChanged = false;
      f->btnApplyClick(nullptr);
    }
    TModalAnswer a;
    a.Result = mrOk;
    return a;
  });
  // The framework's window service in front of the fixture's.
  TkvWindowService* previous = WindowService();
  TkvFormsWindowService service(previous);
  SetWindowService(&service);
  DBObject()->FilterData(Q.get(), u"");
  // The service is a local object, so the previous one must be put back before it goes out of
  // scope.
  SetWindowService(previous);
  // Nothing pending proves that the dialog was really requested and the scripted answer used.
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(Rows(), 1);
  UninstallBusinessObjectViews();
}

class ScreenshotFilterDialog : public FilterDialog {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so no query or form exists in that case.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    FilterDialog::SetUp();
  }
  void TearDown() override {
    // TearDown runs even after a skip, so it repeats the condition to avoid tearing down what was
    // never set up.
    if (!IsOffscreen()) FilterDialog::TearDown();
  }
};

TEST_F(ScreenshotFilterDialog, TheDialogOnARange) {
  Pick(u"Amount");
  Type(Form->EdtMinValue, "10");
  // Lets the event loop run so that pending painting is done before the grab.
  QTest::qWait(50);
  // Saving does not create missing folders, so the path is made first.
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  Form->grab().save(QString(ZQB_SCREENSHOT_DIR) + "/filter_dialog.png");
  EXPECT_EQ(Form->ClientWidth(), 425);
  EXPECT_EQ(Form->ClientHeight(), 372);
  EXPECT_EQ(Form->lbFields->Width(), 180);
  EXPECT_TRUE(Form->btnMinValueClear->Enabled());
}

}  // namespace
}  // namespace frmFilterDialog_test
