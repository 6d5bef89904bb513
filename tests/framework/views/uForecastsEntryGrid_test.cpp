// Forecast batch entry: the series a start and an end give (one table of
// cases: count 1, month ends, falling series, monthly and annual steps),
// the complaints about the input, then the window on the shared fixture
// opened from an Orders record's action: a series generated, inserted in
// one go with the record's link and undone.
#include "framework/layouts/uForecastsEntryGrid.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/views/uBusinessObjectViews.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uForecastsEntryGrid_test {

namespace {

using namespace kvtest;

// Each case fixes the start date, the kind of step and the two ends of value and quantity. Values
// rise evenly over Count - 1 steps: 0 to 110 in 12 rows gives 110 / 11 = 10 a row, and 100 to 0 in
// 5 rows gives -25. With a count of 1 there is no step to divide, and the row takes the start, 5
// and not 50.
TEST(ForecastsEntryLogic, SeriesOfRows) {
  struct TCase {
    const char* What;
    double Start;
    TDateIncrementPeriod Period;
    // Days matters for the weekly and custom steps, 7 and 10 here; the monthly and annual cases
    // pass 0 and follow the calendar.
    int32_t Days, Count;
    double V0, V1, Q0, Q1;
    // These may be shorter than Count: only the listed entries are compared, from the first row
    // on. The weekly case lists 3 dates for its 12 rows.
    std::vector<double> Dates, Values, Quantities;
  };
  const double mar1 = ForecastDate(2027, 3, 1);
  // Each date is worked out from the one before it, not from the start. 31 January is cut to 28
  // February, and March then follows as the 28th, never returning to the 31st. In the same way 29
  // February 2028 becomes the 28th in both later years.
  const TCase cases[] = {
      {"weekly, rising", mar1, dipWeekly, 7, 12, 0, 110, 0, 0,
       {mar1, mar1 + 7, mar1 + 14}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, {0, 0, 0}},
      {"count 1", mar1, dipMonthly, 0, 1, 5, 50, 2, 9, {mar1}, {5}, {2}},
      {"the 31st, monthly", ForecastDate(2027, 1, 31), dipMonthly, 0, 4, 0, 0, 1, 1,
       {ForecastDate(2027, 1, 31), ForecastDate(2027, 2, 28), ForecastDate(2027, 3, 28), ForecastDate(2027, 4, 28)},
       {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"falling", mar1, dipCustom, 10, 5, 100, 0, 8, 0, {mar1, mar1 + 10}, {100, 75, 50, 25, 0}, {8, 6, 4, 2, 0}},
      {"annual from 29 February", ForecastDate(2028, 2, 29), dipAnnual, 0, 3, 1, 3, 0, 0,
       {ForecastDate(2028, 2, 29), ForecastDate(2029, 2, 28), ForecastDate(2030, 2, 28)}, {1, 2, 3}, {0, 0, 0}},
      {"December to January", ForecastDate(2027, 12, 15), dipMonthly, 0, 2, 0, 0, 0, 0,
       {ForecastDate(2027, 12, 15), ForecastDate(2028, 1, 15)}, {0, 0}, {0, 0}},
      {"none", mar1, dipWeekly, 7, 0, 0, 1, 0, 1, {}, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const auto rows = ForecastSeries(c.Start, c.Period, c.Days, c.Count, c.V0, c.V1, c.Q0, c.Q1);
    // Has to stop the test on a mismatch, because the loops below index the rows by the length of
    // the expected lists.
    ASSERT_EQ(rows.size(), size_t(c.Count < 0 ? 0 : c.Count));
    for (size_t i = 0; i < c.Dates.size(); ++i) EXPECT_EQ(rows[i].DateStart, c.Dates[i]) << i;
    for (size_t i = 0; i < c.Values.size(); ++i) EXPECT_DOUBLE_EQ(rows[i].Value, c.Values[i]) << i;
    for (size_t i = 0; i < c.Quantities.size(); ++i) EXPECT_DOUBLE_EQ(rows[i].Quantity, c.Quantities[i]) << i;
  }
  // An unknown period leaves the date where it is, even though 7 days are passed. An unknown
  // period name, in contrast, is taken as custom.
  EXPECT_EQ(NextForecastDate(mar1, dipUnKnown, 7), mar1);
  EXPECT_EQ(PeriodOfName(u"Weekly"), dipWeekly);
  EXPECT_EQ(PeriodOfName(u"Fortnightly"), dipCustom);
}

TEST(ForecastsEntryLogic, ComplaintsAboutTheInput) {
  // Name first, period last, the count just before it, and the four start and end values between.
  // Everything is missing here, so all four complaints come, in a fixed order and joined by
  // carriage returns.
  TkvForecastInput in{u"", u"0", u"0", u"0", u"0", u"0", u""};
  EXPECT_EQ(ForecastComplaints(in),
            u"No Entry added in the \"Name\" field.\r\"Value\" and \"Quantity\" start and end values are still "
            u"zero.\r\"Count Entries\" is zero, it should be a positive, whole number.\r\"Period\" has not been set, "
            u"it should be something like \"Monthly\" or \"Weekly\".");
  in = {u"Sales", u"0", u"10", u"0", u"0", u"00", u"Weekly"};
  // The zero check compares text, so "00" is not seen as zero. A single value other than "0" among
  // the four starts and ends, here the 10, is enough to silence the complaint about them.
  EXPECT_EQ(ForecastComplaints(in), u"") << "\"00\" passes the zero check";
}

class ForecastsEntryGrid : public TBusinessWorld {
 protected:
  // The base statements come first because the ALTER statements need the Types table to exist. The
  // Weekly row is tied to the PeriodTypeID field of Forecasts, which is how the window's period
  // list comes to offer it. "Value" is quoted because it is a reserved word in SQL.
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    for (const char16_t* c : {u"LinkTable", u"LinkField", u"Description"})
      s.push_back(u"ALTER TABLE Types ADD COLUMN " + std::u16string(c) + u" VARCHAR(60)");
    s.push_back(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Weekly', 'Forecasts', 'PeriodTypeID')");
    s.push_back(u"CREATE TABLE Forecasts (" + FirstIDOne() +
                u", Name VARCHAR(40), DateStart DATE, PeriodTypeID INTEGER, \"Value\" FLOAT, Quantity FLOAT, LinkTable "
                u"VARCHAR(60), LinkID INTEGER, StaffID INTEGER, PRIMARY KEY (ID))");
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallBusinessObjectViews();
    BuildObjects();
  }
  // The business objects are released while their views are still installed, and the base world
  // they were built in goes last.
  void TearDown() override {
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  TScriptedAnswerer Answers;
};

// The window is modal, so its steps run inside the callback, while ExecuteNewForecastsForRecord
// further down is still waiting. Expect merely registers that callback. Answering mrCancel at the
// end closes the window; the inserts and the undo have been done by then.
TEST_F(ForecastsEntryGrid, ARecordsSeriesIsInsertedInOneGoAndUndone) {
  TkvBusinessObject* orders = BO(u"Orders");
  ASSERT_NE(orders, nullptr);
  // Puts the object on record 1, whose ID the window must take over as its LinkID.
  orders->Dataset()->RefreshData(u"SELECT * FROM Orders WHERE ID = 1");
  ASSERT_EQ(orders->GetID(), 1);
  TkvForecastsEntryGrid* seen = nullptr;
  Answers.Expect(TModalKind::Form, u"Forecast Batch Entry Screen", [&](TModalRequest& r) {
    TModalAnswer a;
    a.Result = mrCancel;
    auto* form = dynamic_cast<TkvForecastsEntryGrid*>(r.Form);
    // An ASSERT cannot be used in a lambda that returns a value, so a wrong form leaves early. The
    // pointer then stays null and the check after the call reports it.
    if (form == nullptr) return a;
    seen = form;
    EXPECT_EQ(form->LinkID(), 1);
    EXPECT_EQ(form->Caption(), u"Forecast Batch Entry Screen");
    EXPECT_EQ(form->tbPost->Caption(), u"Insert New Forecasts");
    // Incomplete: the complaints, nothing made.
    Dialogs.Messages.clear();
    form->ActivateClick(nullptr);
    // The complaints arrive together in one message, not one message each.
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_FALSE(form->tbPost->Enabled());
    form->edtName->SetText(u"Spring");
    // The start value is left at zero, so three rows give 20 / 2 = 10 a step: 0, 10 and 20, as
    // read back from the table below.
    form->edtValueEnd->SetText(u"20");
    form->edtCountEntries->SetText(u"3");
    form->PeriodLookup->setCurrentIndex(form->PeriodLookup->findText(QStringLiteral("Weekly")));
    form->ActivateClick(nullptr);
    EXPECT_EQ(form->Grid->CDS->RecordCount(), 3);
    EXPECT_TRUE(form->tbPost->Enabled());
    // Queued before the click because the answer is taken while tbPostClick runs.
    Dialogs.Questions.push_back({u"Insert Forecasts for \"Orders\"", true});
    Dialogs.TimedMessages.clear();
    form->tbPostClick(nullptr);
    EXPECT_EQ(Dialogs.TimedMessages.front(), u"Success: 3 Forecasts records inserted");
    EXPECT_EQ(Rows(u"SELECT CAST(\"Value\" AS INTEGER) FROM Forecasts WHERE LinkID = 1 AND LinkTable = 'Orders' "
                   u"ORDER BY ID"),
              (std::vector<std::u16string>{u"0", u"10", u"20"}));
    // The first series of a weekly period steps by 7 days.
    EXPECT_EQ(Rows(u"SELECT CAST(MAX(DateStart) - MIN(DateStart) AS INTEGER), COUNT(DISTINCT DateStart) FROM "
                   u"Forecasts"),
              std::vector<std::u16string>{u"14|3"});
    // The IDs are read back rather than assumed, and at() throws if fewer than three rows were
    // stored.
    const std::vector<std::u16string> ids = Rows(u"SELECT ID FROM Forecasts ORDER BY ID");
    EXPECT_EQ(form->InsertedIDs, ids.at(0) + u", " + ids.at(1) + u", " + ids.at(2));
    // Inserting in one go must still leave one history entry for each record.
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Forecasts' AND ChangeType = 'INS'"),
              std::vector<std::u16string>{u"3"});
    EXPECT_TRUE(form->tbUndo->Enabled());
    // Undo works from the IDs remembered at the insert and asks first. Afterwards its button is
    // off again, so the same rows cannot be removed twice.
    Dialogs.Questions.push_back({u"Remove Forecast Records with IDs: \r", true});
    form->UndoClick(nullptr);
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Forecasts"), std::vector<std::u16string>{u"0"});
    EXPECT_FALSE(form->tbUndo->Enabled());
    return a;
  });
  orders->ExecuteNewForecastsForRecord(nullptr);
  // Zero pending shows that the expected window did open; otherwise the checks inside the callback
  // would have been passed over in silence.
  EXPECT_EQ(Answers.Pending(), 0u);
  ASSERT_NE(seen, nullptr);
  // The same window again for the table, without the link.
  Answers.Expect(TModalKind::Form, u"Forecast Batch Entry Screen", [&](TModalRequest& r) {
    // The same object is used again, not a new window, so the link of the earlier call has to be
    // reset to 0 or the new rows would be tied to record 1.
    EXPECT_EQ(r.Form, seen);
    EXPECT_EQ(seen->LinkID(), 0);
    TModalAnswer a;
    a.Result = mrCancel;
    return a;
  });
  orders->ExecuteNewForecastsForTable(nullptr);
  EXPECT_EQ(Answers.Pending(), 0u);
}

// Under Xvfb: the input panel above the generated rows.
class ScreenshotForecastsEntry : public ForecastsEntryGrid {
 protected:
  // Skips before any table or object is built. TearDown runs even so and meets a fixture whose
  // SetUp never took place.
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    ForecastsEntryGrid::SetUp();
  }
};

TEST_F(ScreenshotForecastsEntry, ThePanelAboveTheRows) {
  // The count is not filled in, so the 12 rows expected below come from the window's own default.
  TkvForecastsEntryGrid form(nullptr, u"Orders");
  form.edtName->SetText(u"Spring");
  form.edtValueEnd->SetText(u"110");
  form.PeriodLookup->setCurrentIndex(form.PeriodLookup->findText(QStringLiteral("Weekly")));
  form.ActivateClick(nullptr);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(100);
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/forecast-entry.png");
  EXPECT_EQ(form.width(), 840);
  EXPECT_EQ(form.Grid->CDS->RecordCount(), 12);
  // Checks the order from top to bottom: toolbar, panel, rows. QRect::bottom is the last row
  // inside the rectangle, so equal values would still pass here.
  const QRect panel = form.pnlInfo->geometry(), grid = form.Grid->geometry();
  EXPECT_EQ(panel.height(), 161);
  EXPECT_LE(panel.bottom(), grid.top());
  EXPECT_GE(panel.top(), form.MainToolbar->geometry().bottom());
  // The heading's bold text is drawn at its place.
  const QPoint at = form.lblTableName->mapTo(&form, QPoint(0, 0));
  bool dark = false;
  for (int y = at.y(); y < at.y() + 20; ++y)
    for (int x = at.x(); x < at.x() + 200; ++x) dark = dark || image.pixelColor(x, y).lightness() < 90;
  EXPECT_TRUE(dark);
  form.Hide();
}

}  // namespace

}  // namespace uForecastsEntryGrid_test
