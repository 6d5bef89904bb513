// The data-export window on the business-object world grown with the
// master Farms and its one extension FarmsLand, offscreen, every question
// answered: two table pages plus "SQL Editor" and the hint naming both
// tables, the SELECT with and without chosen IDs, the rows shown, the
// one-table hint, the same table kept, edited SQL asked about before it is
// replaced, an unknown table refused, the window behind the forms layer's
// data exporter and the business objects' export action. Under Xvfb: the
// window with its pages.
#include "utility/frmDataExporter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/views/uIDListViewers.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace frmDataExporter_test {

namespace {

using namespace kvtest;

// The SELECT expected for Farms.Name plus FarmsLand.Acres. Aliases are numbered in table order, F1
// and F2, and the LEFT JOIN keeps farms that have no land row. Lines end in a bare carriage
// return, with two after the last join so that a WHERE can follow directly.
const char16_t kFarmsSelect[] =
    u"SELECT\r  F1.Name,\r  F2.Acres\r\rFROM Farms F1\r  LEFT JOIN FarmsLand F2 ON F1.ID = F2.ID\r\r";

// Records the rows a grid window would show.
class TRecordedGrids : public TkvGridWindowService {
 public:
  std::vector<std::u16string> Shown;  // name | row count
  void ShowGridWindow(const std::u16string& Name, const std::u16string&, TDataSet* Data,
                      std::function<void()> OnCloseQuery) override {
    // The count is taken at once, while the caller's data set is still open; only the text is
    // kept, not the pointer.
    Shown.push_back(Name + u"|" + ZQBFromUtf8(std::to_string(Data->RecordCount())));
    // Acts as if the user closed the grid window immediately, so the caller's closing code runs
    // within the same call.
    if (OnCloseQuery) OnCloseQuery();
  }
};

class DataExportWindow : public TBusinessWorld {
 protected:
  std::vector<std::u16string> MoreTables() override {
    // The base world's statements stay in front and the farm tables are added behind them. Farms
    // is created and filled before FarmsLand, whose foreign key refers to it. Vale, ID 2, gets no
    // land row, so the extension is not complete for every farm.
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    for (const char16_t* t : {
             u"CREATE TABLE Farms (ID INTEGER, Name VARCHAR(40), PRIMARY KEY (ID))",
             u"CREATE TABLE FarmsLand (ID INTEGER, Acres INTEGER, PRIMARY KEY (ID), CONSTRAINT ID FOREIGN KEY (ID) "
             u"REFERENCES Farms (ID))",
             u"INSERT INTO Farms (ID, Name) VALUES (1, 'Hill')",
             u"INSERT INTO Farms (ID, Name) VALUES (2, 'Vale')",
             u"INSERT INTO Farms (ID, Name) VALUES (3, 'Moor')",
             u"INSERT INTO FarmsLand (ID, Acres) VALUES (1, 40)",
             u"INSERT INTO FarmsLand (ID, Acres) VALUES (3, 90)",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ListScript) VALUES ('Farms', 'M', "
             u"10, 40, 'SELECT Name, ID FROM Farms ORDER BY Name')",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('FarmsLand', 'E', 10, 41)",
         })
      s.push_back(t);
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    // The business objects are built only after the base SetUp, once the rows describing Farms and
    // FarmsLand are in the database.
    BuildObjects();
    SetGridWindowService(&Grids);
    // A dialog that no test has planned for becomes a failure carrying its text.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
  }
  void TearDown() override {
    // The window is shared and outlives a single test, so it is freed here, before the database
    // goes. The hooks that tests install are cleared too; the grid service in particular points at
    // a member of this fixture and would dangle.
    FreeDataExporterForm();
    NeighbourWindows().DataExporter = nullptr;
    SetDataExportRunner({});
    SetGridWindowService(nullptr);
    TBusinessWorld::TearDown();
  }
  // A user's tick on a field of a table page.
  static void Tick(TfrmDataExporter* W, const std::u16string& aTable, const std::u16string& aField, bool aOn = true) {
    // In a helper an ASSERT leaves only the helper, so the calling test carries on after this
    // failure has been recorded.
    TCheckListBox* list = W->FieldList(aTable);
    ASSERT_NE(list, nullptr) << ZQBToUtf8(aTable);
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->Strings(i) == aField) {
        // The tick is set from code, then the list's handler is called by hand to complete what a
        // user's click would do.
        list->SetChecked(i, aOn);
        list->OnClickCheck(list);
        return;
      }
    ADD_FAILURE() << "no field " << ZQBToUtf8(aField);
  }
  static void ToSQLPage(TfrmDataExporter* W) {
    // Goes to the first page before the editor's, so that showing the editor is a real page change
    // even when it was already active. The SELECT is brought up to date on that change.
    W->pcTableFieldLists->SetActivePageIndex(0);
    W->pcTableFieldLists->SetActivePage(W->SQLEditorPage());
  }
  TScriptedAnswerer Answers;
  TRecordedGrids Grids;
};

TEST_F(DataExportWindow, TwoTablesTwoPagesTheHintAndTheSelect) {
  TfrmDataExporter* w = DataExporterForm();
  EXPECT_EQ(DataExporterForm(), w) << "one window";
  EXPECT_EQ(w->Caption(), u"BusinesObject Data Exporter");
  EXPECT_EQ(w->lblTableName->Caption(), u"<tableName>");
  w->SetBusinessObjectTableName(u"Farms");
  EXPECT_EQ(w->lblTableName->Caption(), u"Farms");
  TkvPageControl* pc = w->pcTableFieldLists;
  // One page for each of the two tables, plus the editor at the end.
  ASSERT_EQ(pc->PageCount(), 3);
  EXPECT_EQ(pc->Pages(0)->Caption(), u"Farms");
  EXPECT_EQ(pc->Pages(1)->Caption(), u"FarmsLand");
  EXPECT_EQ(pc->Pages(2)->Caption(), u"SQL Editor");
  EXPECT_EQ(pc->Pages(0)->ImageIndex(), 107);
  EXPECT_EQ(pc->Pages(2)->ImageIndex(), 318);
  EXPECT_EQ(pc->ActivePageIndex(), 0);
  EXPECT_EQ(pc->Left(), 10);
  EXPECT_EQ(pc->Top(), 254);
  EXPECT_EQ(pc->Width(), w->Width() - 40);
  EXPECT_EQ(pc->Hint(),
            u"This control shows lists of all the fields in the Business-Object. Tick each field you want to see in the "
            u"data.\rThis Business-Object has multiple tables, so the fields you can select are contained in multiple "
            u"tabs:  \"Farms,FarmsLand\"");
  // ID and Acres: the column that links the extension to its master is offered as a field too.
  EXPECT_EQ(w->FieldList(u"FarmsLand")->Count(), 2);

  Tick(w, u"Farms", u"Name");
  Tick(w, u"FarmsLand", u"Acres");
  ToSQLPage(w);
  // No IDs chosen: no WHERE.
  EXPECT_EQ(w->SQLText(), kFarmsSelect);
  EXPECT_FALSE(w->SQLChanged);

  // The IDs are given out of order on purpose: the WHERE must repeat them as entered, "3, 1". The
  // text follows only on the next visit to the editor page.
  w->IDListViewer->SetIDs(u"3, 1");
  EXPECT_NE(w->IDListViewer->HTML().find(u"Moor"), std::u16string::npos) << "the viewer lists the chosen farms";
  ToSQLPage(w);
  EXPECT_EQ(w->SQLText(), std::u16string(kFarmsSelect) + u"WHERE F1.ID IN (3, 1)");
  // Vale is left out by the WHERE, and the two remaining farms come with the acres from their
  // extension rows.
  EXPECT_EQ(Rows(w->SQLText()), (std::vector<std::u16string>{u"Hill|40", u"Moor|90"}));
  w->ShowDataClick();
  // One grid window, with the same two rows as the query above.
  EXPECT_EQ(Grids.Shown, std::vector<std::u16string>{u"SyntaxRawDataGrid|2"});
}

TEST_F(DataExportWindow, OneTableTheSameTableAgainAndAnUnknownOne) {
  TfrmDataExporter* w = DataExporterForm();
  w->SetBusinessObjectTableName(u"Orders");
  ASSERT_EQ(w->pcTableFieldLists->PageCount(), 2);
  EXPECT_EQ(w->pcTableFieldLists->Hint(),
            u"This control shows lists of all the fields in the Business-Object. Tick each field you want to see in the "
            u"data.");
  Tick(w, u"Orders", u"Name");
  ToSQLPage(w);
  const std::u16string sql = w->SQLText();
  EXPECT_EQ(sql, u"SELECT\r  O1.Name\r\rFROM Orders O1\r\r");
  // The pointer is remembered because it tells whether the page control was rebuilt: after setting
  // the same table again it must be the same object, with its ticks and SQL intact.
  TkvPageControl* pc = w->pcTableFieldLists;
  w->SetBusinessObjectTableName(u"Orders");
  EXPECT_EQ(w->pcTableFieldLists, pc) << "unchanged: the pages stay";
  EXPECT_EQ(w->SQLText(), sql);
  // Index 1 is the position of Name, the field ticked above.
  EXPECT_TRUE(w->FieldList(u"Orders")->Checked(1));
  try {
    // The unknown name must be refused without losing the current state: afterwards the table is
    // still Orders and the page control still the same object.
    w->SetBusinessObjectTableName(u"Nowhere");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"You have tried to access a Business Object called \"Nowhere\", which is not defined.");
  }
  EXPECT_EQ(w->BusinessObjectTableName(), u"Orders");
  EXPECT_EQ(w->pcTableFieldLists, pc);
}

TEST_F(DataExportWindow, EditedSQLIsAskedAboutBeforeItIsReplaced) {
  TfrmDataExporter* w = DataExporterForm();
  w->SetBusinessObjectTableName(u"Farms");
  Tick(w, u"Farms", u"Name");
  ToSQLPage(w);
  w->SQLEdit->setFocus();
  // The caret goes to the end so that the typed WHERE follows the generated text. Real keys are
  // needed, since the edit has to set SQLChanged.
  QTest::keyClick(w->SQLEdit, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(w->SQLEdit, " WHERE F1.Name = 'Vale'");
  ASSERT_TRUE(w->SQLChanged);
  const std::u16string edited = w->SQLText();
  // FarmsLand is joined although none of its fields is ticked; the ticks decide the column list,
  // not the joins.
  EXPECT_EQ(edited, u"SELECT\r  F1.Name\r\rFROM Farms F1\r  LEFT JOIN FarmsLand F2 ON F1.ID = F2.ID\r\r WHERE F1.Name = 'Vale'");
  // Another field ticked, back to the editor: No keeps the edits.
  Tick(w, u"FarmsLand", u"Acres");
  Dialogs.Questions = {{u"You have updated the SQL in the SQL Editor, do you want to revert to the newly picked "
                        u"Field-List?\rCAUTION: Changes you have made will be lost.",
                        false}};
  ToSQLPage(w);
  EXPECT_EQ(w->SQLText(), edited);
  // An empty queue shows that the question was really asked and used up its answer.
  EXPECT_TRUE(Dialogs.Questions.empty());
  // Show Data runs the edited text as it stands.
  w->ShowDataClick();
  // One row, for Vale, which proves that the typed WHERE was part of what ran.
  EXPECT_EQ(Grids.Shown, std::vector<std::u16string>{u"SyntaxRawDataGrid|1"});
  // Yes: the new SELECT.
  Dialogs.Questions = {{u"do you want to revert to the newly picked Field-List?", true}};
  // After the No the text still counted as edited, so the same question comes again. The Yes
  // brings a SELECT with Acres, ticked in the meantime, and without the typed WHERE.
  ToSQLPage(w);
  EXPECT_EQ(w->SQLText(), kFarmsSelect);
  EXPECT_FALSE(w->SQLChanged);
}

TEST_F(DataExportWindow, BehindTheDataExporterAndTheExportAction) {
  // Nothing is registered until InstallDataExporter runs; TearDown removes it again, so this holds
  // whatever test ran before.
  EXPECT_EQ(DataExporter(), nullptr);
  InstallDataExporter();
  IkvDataExporter* exporter = DataExporter();
  ASSERT_NE(exporter, nullptr);
  EXPECT_EQ(exporter->Form(), DataExporterForm());
  TkvBusinessObject* orders = BO(u"Orders");
  ASSERT_NE(orders, nullptr);
  // The action goes through the installed exporter and hands over the object's own table, so the
  // window opens already set to Orders.
  orders->ExecuteExportData(nullptr);
  EXPECT_TRUE(DataExporterForm()->isVisible());
  EXPECT_EQ(DataExporterForm()->BusinessObjectTableName(), u"Orders");
  EXPECT_TRUE(DataExporterForm()->HintManager->Active()) << "on while shown";
  // Clicks the real button, so the check includes its connection to the closing code.
  DataExporterForm()->btnClose->click();
  EXPECT_FALSE(DataExporterForm()->isVisible());
  EXPECT_FALSE(DataExporterForm()->HintManager->Active());
  EXPECT_EQ(DataExporter()->Form(), DataExporterForm()) << "closing hides, the window stays";
}

class ScreenshotDataExportWindow : public DataExportWindow {
 protected:
  void SetUp() override {
    // Skipped before the business world is built, as it would only be thrown away.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    DataExportWindow::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotDataExportWindow, TwoTablePagesAndTheSQLEditor) {
  TfrmDataExporter* w = DataExporterForm();
  w->SetBusinessObjectTableName(u"Farms");
  Tick(w, u"Farms", u"Name");
  // Fields and IDs are set before the window is shown, so the first picture already has the viewer
  // filled.
  w->IDListViewer->SetIDs(u"1, 3");
  w->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QCoreApplication::processEvents();
  const QImage fields = w->grab().toImage();
  fields.save(QString(ZQB_SCREENSHOT_DIR) + "/data-exporter-fields.png");
  TkvPageControl* pc = w->pcTableFieldLists;
  // Three tabs side by side, the SQL editor's last.
  TRect last{};
  for (int32_t i = 0; i < 3; ++i) {
    const TRect r = pc->TabRect(i);
    EXPECT_GT(r.Width, 0) << i;
    // Neighbouring tabs may overlap by up to two pixels, as styles draw them; anything more counts
    // as lying on top of each other.
    if (i > 0) EXPECT_GE(r.Left, last.Left + last.Width - 2) << i;
    last = r;
  }
  // The ID viewer's page on the style sheet's background.
  EXPECT_EQ(fields.pixelColor(10 + 300, 72 + 120), QColor(0xEE, 0xEE, 0xCC));
  // A single switch is enough here, as a table page is still the active one.
  pc->SetActivePage(w->SQLEditorPage());
  QCoreApplication::processEvents();
  const QImage sql = w->grab().toImage();
  sql.save(QString(ZQB_SCREENSHOT_DIR) + "/data-exporter-sql.png");
  // Only Name is ticked, yet the join stays, and the WHERE carries the two IDs chosen before the
  // window was shown.
  EXPECT_EQ(w->SQLText(), u"SELECT\r  F1.Name\r\rFROM Farms F1\r  LEFT JOIN FarmsLand F2 ON F1.ID = F2.ID\r\rWHERE F1.ID IN (1, 3)");
  EXPECT_TRUE(w->SQLEdit->isVisible());
  w->Hide();
}

}  // namespace

}  // namespace frmDataExporter_test
