// The framework's data grid on the shared fixture database, offscreen, over
// SELECT ID, Name, Color, Amount FROM T: its columns by field type, the
// row colours, the footer, the toolbar and the quick filter, Selected and
// IDs, the SQL gate and Execute, the saved view in its Resources row (and
// a broken one cleared, the sort of a header click kept in it), the widths
// columns open with, the quick filter on a data source handed in, the
// exports with every group expanded, the first run put off until the
// first show or read, and the double click that opens the record. The Screenshot suite (rows, colours, a sorted column's arrow)
// runs under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uGridsLogic.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

TEST(GridLogic, RunsOnlyUpperCaseSelects) {
  struct TCase {
    const char16_t* Text;
    bool Runs, Executes;
  } cases[] = {{u"SELECT ID FROM T", true, true},    {u"select ID FROM T", false, false},
               {u"  SELECT 1", true, true},          {u"Select 1", false, false},
               {u"UPDATE T SET ID = 1", false, false}, {u"", false, false},
               {u"xSELECT", true, true},             {u"sELECT 1", false, true}};
  for (const TCase& c : cases) {
    EXPECT_EQ(GridRunsSQL(c.Text), c.Runs) << U8(c.Text);
    EXPECT_EQ(GridExecutesSQL(c.Text), c.Executes) << U8(c.Text);
  }
}

TEST(GridLogic, PlansEachColumnByItsField) {
  struct TCase {
    TFieldType Type;
    const char16_t* Name;
    int32_t DataSize;
    TGridColumnPlan Plan;
  } cases[] = {
      {ftWideString, u"Name", 25, {75, true, false, gskNone, u"", u""}},
      {ftWideString, u"Name", 26, {150, true, false, gskNone, u"", u""}},
      {ftString, u"Code", 4, {75, true, false, gskNone, u"", u""}},
      {ftInteger, u"ID", 4, {55, true, false, gskCount, u"", u"IDColumn"}},
      {ftInteger, u"Color", 4, {55, false, true, gskNone, u"", u"ColorColumn"}},
      {ftInteger, u"ColorID", 4, {55, false, true, gskNone, u"", u"ColorColumn"}},
      {ftInteger, u"ColourID", 4, {55, false, true, gskNone, u"", u"ColorColumn"}},
      {ftInteger, u"Qty", 4, {0, true, false, gskNone, u"", u""}},
      {ftFloat, u"Rate", 8, {0, true, false, gskSum, u"#,##0.##", u"FloatColumn"}},
      {ftBCD, u"Amount", 8, {0, true, false, gskSum, u"#,##0.00", u"MoneyColumn"}},
      {ftDateTime, u"Due", 8, {85, true, false, gskNone, u"", u""}},
      {ftTimeStamp, u"Edited", 8, {135, true, false, gskNone, u"", u""}},
      {ftWideMemo, u"ViewScript", 0, {200, true, false, gskNone, u"", u"SQLColumn"}},
      {ftMemo, u"Notes", 0, {200, true, false, gskNone, u"", u"MemoColumn"}},
      {ftGuid, u"Key", 38, {0, false, false, gskNone, u"", u""}},
      {ftBoolean, u"Done", 2, {0, true, false, gskNone, u"", u""}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GridColumnPlan(c.Type, c.Name, c.DataSize, u"#,##0.##", u"#,##0.00"), c.Plan) << U8(c.Name);
}

TEST(GridLogic, OnlyMemoColumnsHaveAFitMaximum) {
  struct TCase {
    TFieldType Type;
    int32_t Maximum;
  } cases[] = {{ftMemo, 200}, {ftWideMemo, 200}, {ftWideString, 0}, {ftTimeStamp, 0}, {ftInteger, 0}};
  for (const TCase& c : cases) EXPECT_EQ(GridColumnFitMaximum(c.Type), c.Maximum) << int(c.Type);
}

TEST(GridLogic, TheQuickFilterPutsTheTypedTextInPlace) {
  struct TCase {
    const char16_t *Template, *Typed, *Condition;
  } cases[] = {
      {u"UPPER(\"Name\") LIKE UPPER('%%%:0s%%')", u"O'Neil", u"UPPER(\"Name\") LIKE UPPER('%O''Neil%')"},
      {u"A = '%s' OR B = '%0:s'", u"x''y", u"A = 'x''''y' OR B = 'x''''y'"},
      {u"N LIKE '%%%s%%'", u"50%", u"N LIKE '%50%%'"},
      {u"plain", u"z", u"plain"},
  };
  for (const TCase& c : cases) EXPECT_EQ(GridFilterCondition(c.Template, c.Typed), c.Condition) << U8(c.Template);
  EXPECT_THROW(GridFilterCondition(u"ID = %d", u"1"), EConvertError);
  EXPECT_THROW(GridFilterCondition(u"ends with %", u"1"), EConvertError);
}

TEST(GridLogic, SelectedTextsAndHints) {
  const std::vector<std::vector<std::u16string>> rows = {{u"1", u"A"}, {u"", u"B"}, {u"3", u"C"}};
  EXPECT_EQ(GridSelectedText(rows), u"1, A\r\n, B\r\n3, C\r\n");
  EXPECT_EQ(GridIDsText(rows), u"1, , 3");
  EXPECT_EQ(GridSelectedText({}), u"");
  EXPECT_EQ(GridIDsText({{u"7"}}), u"7");
  EXPECT_EQ(GridCellHint(u"Product"), u"Double click to view PRODUCT data");
  EXPECT_EQ(GridCellHint(u"ProductionFMIDs"), u"Double click to view REQUIRED PRODUCTION data");
  EXPECT_EQ(GridCellHint(u"OnOrder"), u"Double click to view STOCK PURCHASE data");
  EXPECT_EQ(GridCellHint(u"Name"), u"");
}

// One member of a workbook (a zip file), through unzip.
QString ZipMember(const QString& Zip, const QString& Member) {
  QProcess unzip;
  unzip.start("unzip", {"-p", Zip, Member});
  if (!unzip.waitForFinished(20000)) {
    unzip.kill();
    unzip.waitForFinished(5000);
    return QString();
  }
  return QString::fromUtf8(unzip.readAllStandardOutput());
}

QString ReadFile(const QString& Path) {
  QFile f(Path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// The save dialog's answer: that file.
TModalAnswer Chosen(const QString& Path) {
  TModalAnswer a;
  a.Result = mrOk;
  a.Text = FromQString(Path);
  return a;
}

constexpr char16_t kTSQL[] = u"SELECT ID, Name, Color, Amount FROM T";

class DataGrid : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE T (ID INTEGER, Name VARCHAR(10), Color INTEGER, Amount DECIMAL(12,2), Note VARCHAR(40), "
            u"PRIMARY KEY (ID))",
            u"INSERT INTO T VALUES (1, 'Alpha', 0, 10.50, 'first')",
            u"INSERT INTO T VALUES (2, 'Bravo', 3, 1000.25, 'second')",
            u"INSERT INTO T VALUES (3, 'O''Neil', 0, 1.25, 'third')"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    Dialogs.TimedMessages.clear();
    Dialogs.Messages.clear();
    Form.SetBounds(0, 0, 700, 400);
  }
  TkvDataGrid* NewGrid(int32_t SaveID = 0) {
    auto* g = new TkvDataGrid(&Form);
    g->SetIniName(u"Orders");
    if (SaveID != 0) g->SetSaveID(SaveID);
    return g;
  }
  int32_t NewResource(const std::u16string& Name) {
    Exec(u"INSERT INTO Resources (Name) VALUES ('" + Name + u"')");
    const std::vector<std::u16string> ids = Rows(u"SELECT ID FROM Resources WHERE Name = '" + Name + u"'");
    return ids.size() == 1 ? std::stoi(U8(ids[0])) : -1;
  }
  static int GridRows(TkvDataGrid* G) { return G->GridView()->GroupModel()->rowCount(); }
  TForm Form{nullptr};
};

TEST_F(DataGrid, ColumnsColoursFooterAndToolbarOverT) {
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  ASSERT_TRUE(g->Q()->Active());
  TGridView* v = g->GridView();
  EXPECT_EQ(GridRows(g), 3);
  EXPECT_EQ(g->FieldList, (std::vector<std::u16string>{u"ID", u"Name", u"Color", u"Amount"}));
  EXPECT_TRUE(g->ColumnsCreated);
  EXPECT_FALSE(g->SQLChanged);
  EXPECT_EQ(g->Q()->FieldByName(u"Amount")->DataType(), ftBCD);
  // Color hidden and the colour column; ID 55 wide, Name 75 (data size below 26).
  EXPECT_EQ(g->ColorColumnName, u"Color");
  EXPECT_FALSE(v->ColumnVisible(2));
  EXPECT_TRUE(v->ColumnVisible(1));
  EXPECT_EQ(v->ColumnWidth(0), 55);
  EXPECT_LT(g->Q()->FieldByName(u"Name")->DataSize(), 26);
  EXPECT_EQ(v->ColumnWidth(1), 75);
  // The footer: the ID count, the Amount sum in the currency format.
  EXPECT_EQ(v->FooterText(0), "3");
  EXPECT_EQ(v->FooterText(3), "1,012.00");
  // Row 2 in FrameworkColor(3); the other rows keep the row colours.
  TColor c = clNone;
  QColor q;
  ASSERT_TRUE(v->OnCellColor(1, 1, q));
  EXPECT_EQ(FromQColor(q), FrameworkFunctions()->FrameworkColor(3));
  EXPECT_FALSE(v->OnCellColor(0, 1, q));
  (void)c;
  // A longer string column is 150 wide.
  g->SetSQLStr(u"SELECT ID, Note FROM T");
  EXPECT_GE(g->Q()->FieldByName(u"Note")->DataSize(), 26);
  EXPECT_EQ(v->ColumnWidth(1), 150);
  EXPECT_EQ(g->ColorColumnName, u"");
  // The toolbar and the quick filter.
  for (const char16_t* caption : {u"Print Grid / Export", u"&View", u"&Options", u"Re&fresh"})
    EXPECT_NE(g->Toolbar->ControlByCaption(caption), nullptr) << U8(caption);
  ASSERT_NE(g->FilterEditPanel, nullptr);
  EXPECT_EQ(g->FilterEditPanel->SearchEdit->placeholderText(), "type to search");
  EXPECT_EQ(g->FilterEditPanel->SearchEdit->Hint(), u"press enter to run search, escape to clear search");
  EXPECT_EQ(g->FilterEditPanel->Height(), 28);
  EXPECT_FALSE(g->FilterEditPanel->ClearBtn->Enabled());
  // The caption drives the navigator text.
  g->SetGridCaption(u"Orders");
  EXPECT_EQ(g->NavigatorInfo(), u"Orders [RecordIndex] of [RecordCount]");
}

TEST_F(DataGrid, TheSQLGateAndExecute) {
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  ASSERT_EQ(GridRows(g), 3);
  // Lower case is not run: the SQL is cleared and the query closed.
  g->SetSQLStr(u"select ID, Name FROM T");
  EXPECT_EQ(g->SQLStr(), u"");
  EXPECT_FALSE(g->Q()->Active());
  EXPECT_EQ(GridRows(g), 0);
  // Execute: an empty text raises its message.
  try {
    g->Execute(1);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No SQLStr or TableName provided for Grid");
  }
  g->SetSQLStr(u"SELECT ID, Name FROM T WHERE ID > 0");
  g->Execute(0);
  EXPECT_EQ(GridRows(g), 3);
  // One "%d": formatted with the ID.
  g->SetSQLStr(u"SELECT ID, Name FROM T WHERE ID = %d");
  g->Execute(2);
  ASSERT_TRUE(g->Q()->Active());
  EXPECT_EQ(g->Q()->RecordCount(), 1);
  EXPECT_EQ(g->GetID(), 2);
  // A stray "%" raises the format error, nothing else.
  g->SetSQLStr(u"SELECT ID, Name FROM T WHERE Name LIKE 'A%' AND ID = %d");
  EXPECT_THROW(g->Execute(2), EConvertError);
}

TEST_F(DataGrid, SelectedAndIDsInSelectionOrder) {
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  TGridView* v = g->GridView();
  QItemSelectionModel* sel = v->Table()->selectionModel();
  sel->clearSelection();
  sel->select(v->GroupModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(v->GroupModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Every column counts, the hidden Color too.
  EXPECT_EQ(g->Selected(), u"3, O'Neil, 0, 1.25\r\n1, Alpha, 0, 10.50\r\n");
  EXPECT_EQ(g->IDs(), u"3, 1");
  g->CopySelectedClick(nullptr);
  EXPECT_EQ(ClipboardText(), g->Selected());
  sel->clearSelection();
  EXPECT_EQ(g->Selected(), u"");
  EXPECT_EQ(g->IDs(), u"");
}

TEST_F(DataGrid, TheSavedViewRoundTripsThroughItsResourcesRow) {
  const int32_t id = NewResource(u"Orders grid");
  ASSERT_GT(id, 0);
  std::u16string saved;
  {
    TkvDataGrid* g = NewGrid(id);
    ASSERT_NE(g->pmOptions->ItemByCaption(u"Save Settings"), nullptr);
    g->SetSQLStr(kTSQL);
    TGridView* v = g->GridView();
    v->SetColumnWidth(1, 120);
    v->MoveColumn(3, 1);
    v->SetGroupColumns({1});
    g->SaveSettings();
    EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done"});
    saved = FromQString(v->ViewText());
    delete g;
  }
  const std::vector<std::u16string> stored = Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " +
                                                  kvtest::U16(std::to_string(id)));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], saved);
  TkvDataGrid* again = NewGrid(id);
  again->SetSQLStr(kTSQL);
  EXPECT_EQ(FromQString(again->GridView()->ViewText()), saved);
  EXPECT_EQ(again->GridView()->ColumnWidth(1), 120);
  EXPECT_EQ(again->GridView()->GroupColumns(), std::vector<int>{1});
  // The same SQL again only refreshes: the arrangement stays.
  again->GridView()->SetColumnWidth(1, 90);
  again->SetSQLStr(kTSQL);
  EXPECT_EQ(again->GridView()->ColumnWidth(1), 90);
  // A row that is not there: no "Done", the user is told.
  TkvDataGrid* missing = NewGrid(id + 1000);
  missing->SetSQLStr(kTSQL);
  Dialogs.TimedMessages.clear();
  missing->SaveSettings();
  EXPECT_TRUE(Dialogs.TimedMessages.empty());
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].find(u"The view of grid \"Orders\" was not saved"), std::u16string::npos)
      << U8(Dialogs.Messages[0]);
  // No SaveID: no item, nothing saved, no notice.
  TkvDataGrid* plain = NewGrid();
  EXPECT_EQ(plain->pmOptions->ItemByCaption(u"Save Settings"), nullptr);
  Dialogs.TimedMessages.clear();
  plain->SaveSettings();
  EXPECT_TRUE(Dialogs.TimedMessages.empty());
}

TEST_F(DataGrid, ABrokenSavedViewIsClearedAndTheDefaultColumnsStay) {
  const int32_t id = NewResource(u"Broken grid");
  Exec(u"UPDATE Resources SET ObjectProperties = '[GridView]\r\nVersion=99\r\n' WHERE ID = " +
       kvtest::U16(std::to_string(id)));
  TkvDataGrid* g = NewGrid(id);
  g->SetSQLStr(kTSQL);
  EXPECT_EQ(GridRows(g), 3);
  EXPECT_FALSE(g->GridView()->ColumnVisible(2));
  EXPECT_EQ(g->GridView()->ColumnWidth(1), 75);
  const std::vector<std::u16string> stored =
      Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " + kvtest::U16(std::to_string(id)));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0] == u"" || stored[0] == u"NULL") << U8(stored[0]);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(DataGrid, TheQuickFilterDoublesTypedQuotes) {
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  TkvFilterEditPanel* f = g->FilterEditPanel;
  f->EditEnter();
  EXPECT_TRUE(f->ClearBtn->Enabled());
  f->SearchEdit->SetText(u"O'Neil");
  f->RunSearch();
  EXPECT_TRUE(g->Q()->Filtered());
  EXPECT_NE(g->Q()->Filter().find(u"O''Neil"), std::u16string::npos) << U8(g->Q()->Filter());
  EXPECT_EQ(g->Q()->RecordCount(), 1);
  EXPECT_EQ(g->Q()->FieldByName(u"Name")->AsString(), u"O'Neil");
  f->ClearSearch();
  EXPECT_FALSE(g->Q()->Filtered());
  EXPECT_EQ(g->Q()->RecordCount(), 3);
  EXPECT_EQ(f->SearchEdit->placeholderText(), "type to search");
  f->EditExit();
  EXPECT_FALSE(f->ClearBtn->Enabled());
}

TEST_F(DataGrid, TheSavedViewKeepsTheSortOfAHeaderClick) {
  const int32_t id = NewResource(u"Sorted grid");
  ASSERT_GT(id, 0);
  auto names = [](TkvDataGrid* G) {
    std::vector<std::u16string> r;
    for (int row = 0; row < GridRows(G); ++row)
      r.push_back(FromQString(G->GridView()->GroupModel()->index(row, 1).data().toString()));
    return r;
  };
  {
    TkvDataGrid* g = NewGrid(id);
    g->SetSQLStr(kTSQL);
    g->GridView()->HeaderClicked(1);
    EXPECT_EQ(names(g), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"O'Neil"}));
    g->GridView()->HeaderClicked(1);
    EXPECT_EQ(names(g), (std::vector<std::u16string>{u"O'Neil", u"Bravo", u"Alpha"}));
    g->SaveSettings();
    EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done"});
    delete g;
  }
  const std::vector<std::u16string> stored =
      Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " + kvtest::U16(std::to_string(id)));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find(u"Sort=Name\r\nSortDescending=1\r\n"), std::u16string::npos) << U8(stored[0]);
  TkvDataGrid* again = NewGrid(id);
  again->SetSQLStr(kTSQL);
  TGridView* v = again->GridView();
  EXPECT_EQ(v->SortColumn(), 1);
  EXPECT_TRUE(v->SortDescending());
  EXPECT_EQ(v->Table()->horizontalHeader()->sortIndicatorSection(), 1);
  EXPECT_EQ(v->Table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(names(again), (std::vector<std::u16string>{u"O'Neil", u"Bravo", u"Alpha"}));
  // The user's move still reaches the record of the row.
  v->Table()->setCurrentIndex(v->GroupModel()->index(2, 1));
  EXPECT_EQ(again->GetID(), 1);
  // Other columns: the rows in the dataset's order again.
  again->SetSQLStr(u"SELECT ID, Note FROM T");
  EXPECT_EQ(v->SortColumn(), -1);
  EXPECT_EQ(v->GroupModel()->index(0, 0).data().toString(), "1");
}

class DataGridWidths : public DataGrid {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE W (ID INTEGER, Edited TIMESTAMP, Remark VARCHAR(400), PRIMARY KEY (ID))",
            u"INSERT INTO W VALUES (1, TIMESTAMP '2025-04-25 10:11:12', 'short')",
            u"INSERT INTO W VALUES (2, TIMESTAMP '2025-04-25 23:59:58', '" + std::u16string(300, u'w') + u"')"};
  }
};

TEST_F(DataGridWidths, ATimestampOpensWholeAndALongTextAtAThirdOfTheGrid) {
  Form.SetBounds(0, 0, 900, 400);
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(u"SELECT ID, Edited, Remark FROM W");
  ASSERT_TRUE(g->Q()->Active());
  TGridView* v = g->GridView();
  ASSERT_EQ(v->width(), 900);
  const QString stamp = v->GroupModel()->index(1, 1).data().toString();
  EXPECT_TRUE(stamp.startsWith("2025-04-25")) << stamp.toStdString();
  EXPECT_TRUE(stamp.contains("23:59:58")) << stamp.toStdString();
  const QFontMetrics cells(v->Table()->font());
  EXPECT_GE(v->ColumnWidth(1), cells.horizontalAdvance(stamp) + 6) << stamp.toStdString();
  EXPECT_GE(v->ColumnWidth(1), 135);
  // The long text stops at a third of the grid's 900 pixels.
  EXPECT_EQ(v->ColumnWidth(2), 300);
  // ID keeps its kind's 55.
  EXPECT_EQ(v->ColumnWidth(0), 55);
}

TEST_F(DataGrid, HandedADataSourceTheQuickFilterFiltersItsRows) {
  TkvDataGrid* g = NewGrid();
  auto first = std::make_unique<TkvQuery>(nullptr);
  first->RefreshData(kTSQL);
  ASSERT_TRUE(first->Locate(u"ID", Variant(2), 0));
  TDataSource source(nullptr);
  source.SetDataSet(first.get());
  g->SetDS(&source);
  ASSERT_EQ(GridRows(g), 3);
  // Bound without a filter, the dataset keeps its place.
  EXPECT_EQ(first->FieldByName(u"ID")->AsInteger(), 2);
  TkvFilterEditPanel* f = g->FilterEditPanel;
  f->EditEnter();
  f->SearchEdit->SetText(u"Bravo");
  f->RunSearch();
  EXPECT_TRUE(first->Filtered());
  EXPECT_EQ(GridRows(g), 1);
  EXPECT_FALSE(g->Q()->Filtered());
  // Another dataset: the first one's filter is taken off, the box empty.
  auto second = std::make_unique<TkvQuery>(nullptr);
  second->RefreshData(u"SELECT Note, ID FROM T");
  TDataSource other(nullptr);
  other.SetDataSet(second.get());
  g->SetDS(&other);
  EXPECT_FALSE(first->Filtered());
  EXPECT_EQ(first->RecordCount(), 3);
  EXPECT_EQ(f->SearchEdit->Text(), u"");
  f->SearchEdit->SetText(u"third");
  f->RunSearch();
  EXPECT_EQ(GridRows(g), 1);
  EXPECT_EQ(g->GridView()->GroupModel()->index(0, 1).data().toString(), "3");
  // A dataset that goes is forgotten; the box then filters nothing.
  other.SetDataSet(nullptr);
  second.reset();
  EXPECT_EQ(f->Dataset, nullptr);
  f->SearchEdit->SetText(u"x");
  f->RunSearch();
  f->ClearSearch();
  // The grid goes before the data sources it was handed.
  delete g;
}

TEST_F(DataGrid, ExportsEveryRowWithEveryGroupExpanded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  g->GridView()->SetGroupColumns({1});
  g->GridView()->CollapseAll();
  TScriptedAnswerer answers;
  answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
  // A dialog that returns no name does nothing: no question, no file.
  answers.Expect(TModalKind::SaveFile, u"", mrCancel);
  g->ExportToExcel(nullptr);
  EXPECT_TRUE(Dialogs.AskedQuestions.empty());
  answers.Expect(TModalKind::SaveFile, u"DataExport.html", Chosen(QString()));
  g->ExportToHTML(nullptr);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

  const QString html = dir.filePath("grid.html");
  answers.Expect(TModalKind::SaveFile, u"DataExport.html", Chosen(html));
  g->ExportToHTML(nullptr);
  const QString page = ReadFile(html);
  for (const char* name : {"Alpha", "Bravo", "Neil", "1,012.00"}) EXPECT_TRUE(page.contains(name)) << name;

  const QString book = dir.filePath("grid.xlsx");
  Dialogs.Questions.push_back({u"Preserve \"SUM\" Formulas in resulting Excel File?", true});
  answers.Expect(TModalKind::SaveFile, u"DataExport.xlsx", [&](TModalRequest& R) {
    EXPECT_EQ(R.Filter, u"Excel Files|*.xlsx");
    EXPECT_EQ(R.Value, u"xlsx");
    return Chosen(book);
  });
  g->ExportToExcel(nullptr);
  EXPECT_EQ(Dialogs.AskedQuestions, std::vector<std::u16string>{u"Preserve \"SUM\" Formulas in resulting Excel File?"});
  const QString sheet = ZipMember(book, "xl/worksheets/sheet1.xml");
  EXPECT_TRUE(sheet.contains("SUBTOTAL(9,")) << sheet.toStdString();
  const QString strings = ZipMember(book, "xl/sharedStrings.xml");
  for (const char* name : {"Alpha", "Bravo", "O'Neil"}) EXPECT_TRUE(strings.contains(name)) << name;
  Dialogs.Questions.push_back({u"Preserve", false});
  answers.Expect(TModalKind::SaveFile, u"DataExport.xlsx", Chosen(book));
  g->ExportToExcel(nullptr);
  EXPECT_FALSE(ZipMember(book, "xl/worksheets/sheet1.xml").contains("<f>"));

  const QString pdfPath = dir.filePath("grid.pdf");
  answers.Expect(TModalKind::SaveFile, u"DataExport.pdf", Chosen(pdfPath));
  g->SetGridCaption(u"Orders");
  g->ExportToPDF(nullptr);
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(pdfPath), QPdfDocument::Error::None);
  EXPECT_EQ(pdf.pageCount(), 1);
  const QString text = pdf.getAllText(0).text();
  for (const char* t : {"Orders", "Bravo", "O'Neil", "1,012.00"}) EXPECT_TRUE(text.contains(t)) << t;
  pdf.close();
  EXPECT_EQ(answers.Pending(), 0u);
  // The groups stay as the user left them.
  EXPECT_FALSE(g->GridView()->GroupModel()->IsExpanded(0));
}

TEST_F(DataGrid, OpenWhenShownRunsTheTextAtTheFirstShowOrTheFirstRead) {
  // Each way of reading a grid whose text waits: the rows are there.
  struct TRead {
    const char* Name;
    std::function<int(TkvDataGrid*)> Rows;
  };
  const std::vector<TRead> reads = {
      {"DataSet", [](TkvDataGrid* G) { return G->DataSet()->RecordCount(); }},
      {"Q", [](TkvDataGrid* G) { return G->Q()->RecordCount(); }},
      {"GridView", [](TkvDataGrid* G) { return G->GridView()->GroupModel()->rowCount(); }},
      {"GetID", [](TkvDataGrid* G) { return G->GetID() == 1 ? 3 : -1; }},
  };
  for (const TRead& r : reads) {
    TkvDataGrid* g = NewGrid();
    g->OpenWhenShown = true;
    g->SetSQLStr(kTSQL);
    EXPECT_TRUE(g->OpenPending()) << r.Name;
    // The same text again stays pending (no refresh of an unopened query).
    g->SetSQLStr(kTSQL);
    EXPECT_TRUE(g->OpenPending()) << r.Name;
    EXPECT_EQ(r.Rows(g), 3) << r.Name;
    EXPECT_FALSE(g->OpenPending()) << r.Name;
    EXPECT_TRUE(g->ColumnsCreated) << r.Name;
    EXPECT_EQ(g->FieldList, (std::vector<std::u16string>{u"ID", u"Name", u"Color", u"Amount"})) << r.Name;
    delete g;
  }
  // Closed while pending: nothing runs; the same text given again waits again.
  TkvDataGrid* closed = NewGrid();
  closed->OpenWhenShown = true;
  closed->SetSQLStr(kTSQL);
  closed->CloseQuery();
  EXPECT_FALSE(closed->OpenPending());
  EXPECT_FALSE(closed->Q()->Active());
  closed->SetSQLStr(kTSQL);
  EXPECT_TRUE(closed->OpenPending());
  // A text the grid does not run drops the pending one.
  closed->SetSQLStr(u"");
  EXPECT_FALSE(closed->OpenPending());
  EXPECT_FALSE(closed->Q()->Active());
  // Without the switch the text runs at once.
  TkvDataGrid* plain = NewGrid();
  plain->SetSQLStr(kTSQL);
  EXPECT_FALSE(plain->OpenPending());
  // The first show runs it, with the columns as a grid filled in view has.
  TkvDataGrid* shown = NewGrid();
  shown->OpenWhenShown = true;
  shown->SetSQLStr(kTSQL);
  Form.SetBounds(0, 0, 700, 300);
  Form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  EXPECT_FALSE(shown->OpenPending());
  EXPECT_EQ(GridRows(shown), 3);
  EXPECT_EQ(shown->GridView()->ColumnWidth(0), 55);
  EXPECT_FALSE(shown->GridView()->ColumnVisible(2));
  // Once shown, a text runs at once.
  shown->SetSQLStr(u"SELECT ID, Name FROM T WHERE ID > 1");
  EXPECT_FALSE(shown->OpenPending());
  EXPECT_EQ(GridRows(shown), 2);
}

TEST_F(DataGrid, ADoubleClickOpensTheRecordThroughTheBusinessObjects) {
  TkvDataGrid* g = NewGrid();
  g->SetTableName(u"T");
  g->SetSQLStr(kTSQL);
  Form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  QTableView* t = g->GridView()->Table();
  const QRect cell = t->visualRect(g->GridView()->GroupModel()->index(1, 1));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(g->GetID(), 2);
  EXPECT_EQ(Hooks.Calls, std::vector<std::u16string>{u"OpenRecord T 2"});
  // Enter opens it too.
  QTest::keyClick(t, Qt::Key_Return);
  EXPECT_EQ(Hooks.Calls.size(), 2u);
  // No ID field: the notice, nothing opened.
  g->SetSQLStr(u"SELECT Name, Amount FROM T");
  g->ShowBusObj(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages,
            std::vector<std::u16string>{u"Unable to locate a Record-ID in this Grid, cannot open an individual record."});
  EXPECT_EQ(Hooks.Calls.size(), 2u);
  // Without a table and a link table nothing happens.
  TkvDataGrid* other = NewGrid();
  other->SetSQLStr(kTSQL);
  other->ShowBusObj(nullptr);
  EXPECT_EQ(Hooks.Calls.size(), 2u);
  // A link table names the object.
  other->SetSQLStr(u"SELECT ID, 'Phones' AS LinkTable FROM T WHERE ID = 3");
  other->ShowBusObj(nullptr);
  EXPECT_EQ(Hooks.Calls.back(), u"OpenRecord Phones 3");
}

TEST_F(DataGrid, ColumnItemsHideAndShowAllButTheFirst) {
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  g->ViewMenuPopup(nullptr);
  TkvPopupMenu* m = g->pmView;
  ASSERT_NE(m->ItemByCaption(u"Copy Selected"), nullptr);
  ASSERT_NE(m->ItemByCaption(u"Show / Hide individual coloring of rows in the grid"), nullptr);
  TMenuItem* name = m->ItemByCaption(u"Name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->Checked);
  EXPECT_EQ(name->Hint, u"Show/hide column: Name");
  name->Click();
  EXPECT_FALSE(g->GridView()->ColumnVisible(1));
  EXPECT_FALSE(name->Checked);
  m->ItemByCaption(u"Color")->Click();
  EXPECT_TRUE(g->GridView()->ColumnVisible(2));
  // The first column stays.
  m->ItemByCaption(u"ID")->Click();
  EXPECT_TRUE(g->GridView()->ColumnVisible(0));
  g->OptionsMenuPopup(nullptr);
  EXPECT_EQ(g->miVisibleColumns->Count(), 4);
  // Expand/Collapse flips.
  EXPECT_FALSE(g->Expanded);
  g->ExpandCollapseClick(nullptr);
  EXPECT_TRUE(g->Expanded);
}

class ScreenshotDataGrid : public DataGrid {};

TEST_F(ScreenshotDataGrid, RowsColourFooterAndSearchBox) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  Form.SetCaption(u"Orders");
  Form.SetBounds(100, 100, 640, 320);
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  Form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  TGridView* v = g->GridView();
  v->Table()->selectionModel()->clear();
  v->Table()->setCurrentIndex(QModelIndex());
  QTest::qWait(50);
  const QImage image = Form.grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/data-grid.png"));
  QTableView* table = v->Table();
  auto at = [&](int Row, int Column) {
    const QRect r = table->visualRect(v->GroupModel()->index(Row, Column));
    return image.pixelColor(table->viewport()->mapTo(&Form, QPoint(r.right() - 4, r.center().y())));
  };
  // Row 0 (even) in the even colour, row 2 (the second) in FrameworkColor(3).
  EXPECT_EQ(at(0, 1), QColor(211, 228, 248));
  EXPECT_EQ(at(1, 1), ToQColor(FrameworkFunctions()->FrameworkColor(3)));
  EXPECT_EQ(at(2, 1), QColor(211, 228, 248));
  // The header: white on black.
  QHeaderView* head = table->horizontalHeader();
  const QPoint h = head->mapTo(&Form, QPoint(head->sectionViewportPosition(1) + 3, 3));
  EXPECT_EQ(image.pixelColor(h), QColor(0, 0, 0));
  // The footer row under the table, each cell under its column.
  TGridFooter* footer = v->Footer();
  EXPECT_GE(footer->mapTo(&Form, QPoint(0, 0)).y(), table->mapTo(&Form, QPoint(0, table->height())).y() - 1);
  QHeaderView* header = table->horizontalHeader();
  for (int c : {0, 1, 3}) {
    const QRect f = footer->CellRect(c);
    EXPECT_EQ(footer->mapTo(&Form, f.topLeft()).x(),
              header->mapTo(&Form, QPoint(header->sectionViewportPosition(c), 0)).x())
        << c;
    EXPECT_EQ(f.width(), header->sectionSize(c)) << c;
  }
  EXPECT_TRUE(footer->CellRect(2).isEmpty());
  // The grey "type to search" in the toolbar's box.
  TEdit* search = g->FilterEditPanel->SearchEdit;
  EXPECT_TRUE(search->isVisible());
  EXPECT_TRUE(search->text().isEmpty());
  const QRect box(search->mapTo(&Form, QPoint(0, 0)), search->size());
  EXPECT_TRUE(g->Toolbar->geometry().contains(g->Toolbar->mapFromGlobal(search->mapToGlobal(QPoint(2, 2)))));
  int grey = 0;
  for (int y = box.top() + 3; y < box.bottom() - 3; ++y)
    for (int x = box.left() + 3; x < box.left() + box.width() / 2; ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - p.green()) < 8 && std::abs(p.green() - p.blue()) < 8 && p.red() > 90 && p.red() < 200)
        ++grey;
    }
  EXPECT_GT(grey, 10);
}

TEST_F(ScreenshotDataGrid, ASortedColumnShowsItsArrowInTheHeader) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  Form.SetCaption(u"Orders sorted");
  Form.SetBounds(100, 100, 640, 320);
  TkvDataGrid* g = NewGrid();
  g->SetSQLStr(kTSQL);
  Form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  TGridView* v = g->GridView();
  QTableView* table = v->Table();
  QHeaderView* header = table->horizontalHeader();
  auto click = [&](int Column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(Column) + 8, header->height() / 2));
  };
  auto arrowPixels = [&](const QImage& Image, int Column, bool Top) {
    // White pixels in the arrow's box at the section's right edge, in its
    // upper or lower half.
    const QPoint origin = header->viewport()->mapTo(&Form, QPoint(header->sectionViewportPosition(Column), 0));
    const int right = origin.x() + header->sectionSize(Column) - 1 - 6;
    const int middle = origin.y() + QRect(0, 0, 1, header->height()).center().y();
    int n = 0;
    for (int y = Top ? middle - 3 : middle + 1; y <= (Top ? middle - 1 : middle + 3); ++y)
      for (int x = right - 9; x <= right + 1; ++x)
        if (Image.pixelColor(x, y).lightness() > 200) ++n;
    return n;
  };
  click(1);
  QTest::qWait(50);
  const QImage up = Form.grab().toImage();
  click(1);
  QTest::qWait(50);
  table->selectionModel()->clear();
  table->setCurrentIndex(QModelIndex());
  QTest::qWait(50);
  const QImage image = Form.grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/data-grid-sorted.png"));
  EXPECT_TRUE(v->SortDescending());
  // Ascending: the arrow points up (its point in the upper half, its base
  // in the lower); descending the other way round.
  EXPECT_GT(arrowPixels(up, 1, false), arrowPixels(up, 1, true));
  EXPECT_GT(arrowPixels(image, 1, true), arrowPixels(image, 1, false));
  EXPECT_GE(arrowPixels(image, 1, true), 8);
  // No arrow on the other columns; the header stays black there.
  EXPECT_EQ(arrowPixels(image, 0, true) + arrowPixels(image, 0, false), 0);
  EXPECT_EQ(arrowPixels(image, 3, true) + arrowPixels(image, 3, false), 0);
  // The caption stays clear of the arrow: the section is wider than its
  // caption and the arrow's room.
  QFont bold = header->font();
  bold.setBold(true);
  EXPECT_GE(header->sectionSize(1), QFontMetrics(bold).horizontalAdvance("Name") + 20);
  // The rows in descending order of their names.
  EXPECT_EQ(v->GroupModel()->index(0, 1).data().toString(), "O'Neil");
  EXPECT_EQ(v->GroupModel()->index(2, 1).data().toString(), "Alpha");
}

}  // namespace
