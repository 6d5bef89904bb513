// The detail layouts of the utility's "System Information" page on the
// shared fixture database, offscreen: the catalogue queries with the
// object's name put in, the table and view details (five grids, the CREATE
// text ending "Not Published"), the Dependencies flag that a failing query
// clears silently, the built-in and the stored arrangements, and the
// functions and database layouts' shared parts. The Screenshot suite runs
// under Xvfb and probes the five-tab group and the definition beside it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uGrids.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbqtconvert.h"
#include "platform/layout/zqblayout.h"
#include "tests/support/ukvframeworkfixture.h"
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBDetailsLayoutsLogic.h"
#include "utility/uUtilityWindow.h"

namespace uDBDetailsLayouts_test {

namespace {

using kvtest::U8;

// Two editors cover the two ways a waiting text gets into the control. TextWaiting is the visible
// sign of the delay: true between SetText and the first show or read, false from then on. The
// first editor goes through show and hide, the second is read without ever being shown.
TEST(DefinitionEditor, ATextGivenBeforeTheFirstShowWaitsForItOrForItsReading) {
  // Shown: the text waiting goes in, and later texts go in at once, the
  // editor hidden again or not.
  TDefinitionEditor shown(nullptr);
  // Before the first show the text is held beside the document, which stays empty. The second
  // SetText replaces the held one, so "CREATE FUNCTION B" appears and A is dropped without ever
  // reaching the document.
  shown.SetText(u"CREATE FUNCTION A");
  EXPECT_TRUE(shown.TextWaiting());
  EXPECT_TRUE(shown.document()->isEmpty());
  shown.SetText(u"CREATE FUNCTION B\r\nRETURNS INTEGER");
  shown.show();
  EXPECT_FALSE(shown.TextWaiting());
  // Qt's toPlainText gives line breaks as a single LF, while Text() hands back the CR LF that was
  // given. Code that compares definitions has to use Text(), or the breaks will differ.
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("CREATE FUNCTION B\nRETURNS INTEGER"));
  EXPECT_EQ(shown.Text(), u"CREATE FUNCTION B\r\nRETURNS INTEGER");
  shown.hide();
  shown.SetText(u"CREATE PROCEDURE C");
  EXPECT_FALSE(shown.TextWaiting());
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("CREATE PROCEDURE C"));
  // Read before any show: the text asked for is the one given, in the editor.
  TDefinitionEditor read(nullptr);
  // A CR alone also counts as a line break, the form the table definitions use before "Not
  // Published": one CR makes two lines. Reading through Text() is enough to put the text in, so
  // TextWaiting is false although the editor was never shown.
  read.SetText(u"SELECT 1\rNot Published");
  EXPECT_EQ(read.Text(), u"SELECT 1\rNot Published");
  EXPECT_FALSE(read.TextWaiting());
  EXPECT_EQ(read.LineCount(), 2);
  read.SetText(u"");
  EXPECT_EQ(read.Text(), u"");
}

// Both marker forms, %s and %:0s, take the same name, wherever they stand. Quotes are doubled
// first, so O'Neil becomes O''Neil, and the four quotes of the fourth name become eight and stay
// inside one literal. The name "%s" shows that text put in is not searched for markers again: both
// places hold a plain %s afterwards.
TEST(DetailsLogic, PutsTheNameInEveryPlaceWithItsQuotesDoubled) {
  struct TCase {
    const char16_t *Template, *Name, *Result;
  } cases[] = {
      {u"WHERE Name = '%s' ", u"Customers", u"WHERE Name = 'Customers' "},
      {u"(A = '%:0s' OR B = '%:0s') AND C = '%s'", u"T", u"(A = 'T' OR B = 'T') AND C = 'T'"},
      {u"Name = '%s'", u"O'Neil", u"Name = 'O''Neil'"},
      {u"Name = '%s'", u"x' OR '1' = '1", u"Name = 'x'' OR ''1'' = ''1'"},
      {u"Name = '%s' AND '%s'", u"%s", u"Name = '%s' AND '%s'"},
      {u"no marker", u"T", u"no marker"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DetailsSQL(c.Template, c.Name), c.Result) << U8(c.Template);
}

// The two catalogue queries have to stay in step: the table's text is the view's text plus one
// further condition after a CR. The view's query must end in a blank; a change to one constant
// without the other fails here.
TEST(DetailsLogic, TheTableDependenciesAreTheViewsLimitedToTables) {
  const std::u16string view = kViewDependenciesSQL;
  const std::u16string table = kTableDependenciesSQL;
  ASSERT_EQ(view.back(), u' ');
  EXPECT_EQ(table, view + u"\r AND ParentType = 'Table' ");
  EXPECT_EQ(DetailsSectionName(u"TableDetailsLayout"), u"DataLayoutTableDetailsLayout");
}

// Neighbouring parts are joined so that exactly one empty line, CR CR, lies between them. Three
// parts therefore give two joints, and the check adds one: 2 + 1 = 3 for the table details.
TEST(DetailsLogic, EachBuiltInArrangementIsItsTextsJoinedWithCR) {
  struct TCase {
    std::u16string Text;
    const char16_t* Header;
    size_t Parts;
  } cases[] = {{TableDetailsArrangement(), u"[DataLayoutTableDetailsLayout.Layout]", 3},
               {FunctionsArrangement(), u"[DataLayoutFunctionsLayout.Layout]", 2},
               {DatabaseArrangement(), u"[DataLayoutDatabaseLayout.Layout]", 4}};
  for (const TCase& c : cases) {
    // rfind with position 0 can match only at the very start, so the result 0 means "begins with
    // the header"; npos comes back otherwise.
    EXPECT_EQ(c.Text.rfind(c.Header, 0), 0u) << U8(c.Header);
    size_t joints = 0;
    // The search goes on two characters after a hit, past both CRs. Three CRs in a row thus count
    // as one joint and not as two overlapping ones.
    for (size_t at = c.Text.find(u"\r\r"); at != std::u16string::npos; at = c.Text.find(u"\r\r", at + 2)) ++joints;
    EXPECT_EQ(joints + 1, c.Parts) << U8(c.Header);
    EXPECT_EQ(c.Text.find(u'\n'), std::u16string::npos);
  }
}

// The fixture's database has one object of each sort the layout lists: linked tables, an extra
// index, a trigger and a view. Form and Page stand in for the utility's page, and the tests put
// their layouts on Page.
class TableDetails : public kvtest::TFrameworkFixture {
 protected:
  // The order matters: Regions comes before Customers, whose foreign key refers to it, and region
  // 1 before the customer that points to it. The quotes round ''new'' are doubled because that
  // INSERT is itself a literal inside the trigger's text.
  std::vector<std::u16string> MoreTables() override {
    return {
        u"CREATE TABLE Regions (ID INTEGER, Name VARCHAR(40), PRIMARY KEY (ID))",
        u"CREATE TABLE Customers (ID INTEGER, Name VARCHAR(60) DEFAULT 'new', RegionID INTEGER, Email VARCHAR(80), "
        u"PRIMARY KEY (ID), CONSTRAINT RegionID FOREIGN KEY (RegionID) REFERENCES Regions (ID))",
        u"CREATE INDEX ByName ON Customers (Name)",
        u"CREATE TABLE CustomerLog (ID INTEGER, Note VARCHAR(40))",
        u"CREATE TRIGGER LogNew AFTER INSERT ON Customers BEGIN EXECUTE IMMEDIATE 'INSERT INTO CustomerLog VALUES "
        u"(?, ''new'')' USING NEWROW.ID; END",
        u"CREATE VIEW CustomerNames AS SELECT ID, Name FROM Customers",
        u"INSERT INTO Regions VALUES (1, 'North')",
        u"INSERT INTO Customers (ID, Name, RegionID) VALUES (1, 'Ada', 1)",
    };
  }
  // DependenciesAvailable is a global that a failing query clears for the rest of the run. It is
  // set here and again in TearDown, so that the test which clears it does not make later tests go
  // without their Dependencies query.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    DependenciesAvailable = true;
    Form.SetBounds(0, 0, 1400, 700);
    Page = new TPanel(&Form);
    Page->SetParent(&Form);
    Page->SetAlign(alClient);
  }
  void TearDown() override {
    DependenciesAvailable = true;
    TFrameworkFixture::TearDown();
  }
  // The layout has no connection of its own: it needs the session and database names before an
  // object name is set, because setting that name runs the catalogue queries.
  TTableDetailsLayout* NewLayout() {
    auto* l = new TTableDetailsLayout(&Form, Page);
    l->SetSessionName(DBObject()->SessionName());
    l->SetDatabaseName(DBObject()->DatabaseName());
    return l;
  }
  // A closed or missing data set gives -1, an open one without rows 0. A test that expects 0
  // therefore also proves that the query ran.
  static int RowCount(TkvDataGrid* G) {
    TDataSet* d = G->DataSet();
    return d != nullptr && d->Active() ? d->RecordCount() : -1;
  }
  // The first column's values of the grid's rows.
  static std::vector<std::u16string> Column(TkvDataGrid* G, const std::u16string& Field) {
    // A closed set gives an empty list, the same as a set without rows; use RowCount where the two
    // must be told apart. The walk leaves the data set at its end, so callers should not rely on
    // its current row afterwards.
    std::vector<std::u16string> out;
    TDataSet* d = G->DataSet();
    if (d == nullptr || !d->Active()) return out;
    for (d->First(); !d->Eof(); d->Next()) out.push_back(d->FieldByName(Field)->AsString());
    return out;
  }
  // Form is a member and so goes with the test object, after TearDown has run. Page is created
  // with Form as its owner, and the pointer here frees nothing.
  TForm Form{nullptr};
  TPanel* Page = nullptr;
};

// IsView is set before the name, since SetDBObjectName is the step that queries and fills the
// grids. The same order is kept wherever these tests change the object.
TEST_F(TableDetails, CustomersFillsTheFourGridsAndTheDefinitionEndsNotPublished) {
  TTableDetailsLayout* l = NewLayout();
  l->IsView = false;
  l->SetDBObjectName(u"Customers");
  EXPECT_EQ(l->DBObjectNameEdit->Text(), u"Customers");
  EXPECT_EQ(l->DBObjectName(), u"Customers");
  EXPECT_EQ(Column(l->ColumnsGrid, u"Name"), (std::vector<std::u16string>{u"ID", u"Name", u"RegionID", u"Email"}));
  // Index 1 is the second row, the Name column, the one created with DEFAULT 'new'.
  EXPECT_EQ(Column(l->ColumnsGrid, u"GenerComptDefault")[1], u"DEFAULT: 'new'");
  const std::vector<std::u16string> indexes = Column(l->IndexesGrid, u"Name");
  // Only a lower bound: the engine lists indexes for the table's keys beside ByName, and the test
  // does not fix how many there are.
  EXPECT_GE(indexes.size(), 2u);
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), u"ByName"), indexes.end());
  // The primary key's and the foreign key's.
  EXPECT_EQ(Column(l->ConstraintsGrid, u"TargetTable"), (std::vector<std::u16string>{u"", u"Regions"}));
  EXPECT_EQ(Column(l->TriggersGrid, u"Name"), (std::vector<std::u16string>{u"LogNew"}));
  EXPECT_TRUE(l->DependenciesGrid->Q()->Active());
  EXPECT_TRUE(DependenciesAvailable);
  // The CREATE text, then a line "Not Published".
  const std::u16string def = l->SQLDefinition();
  EXPECT_NE(def.find(u"CREATE TABLE"), std::u16string::npos) << U8(def);
  const std::u16string tail = u"\rNot Published";
  // This has to stop the test when the text is too short: the subtraction below is unsigned, so it
  // would wrap round and substr would throw instead of giving a readable failure.
  ASSERT_GE(def.size(), tail.size());
  EXPECT_EQ(def.substr(def.size() - tail.size()), tail) << U8(def);
  EXPECT_EQ(l->SQLDefMemo->Text(), def);
  EXPECT_TRUE(l->SQLDefMemo->ReadOnly());
  // LocalQ is the layout's own query; it must be closed again once the details are read, so that
  // it holds no open result.
  EXPECT_FALSE(l->LocalQ->Active());
  for (TkvDataGrid* g : {l->ColumnsGrid, l->IndexesGrid, l->ConstraintsGrid, l->TriggersGrid, l->DependenciesGrid})
    EXPECT_TRUE(l->GridShown(g)) << U8(g->Name());
  EXPECT_TRUE(Dialogs.Messages.empty()) << U8(Dialogs.Messages.front());
}

// One layout goes from a view to a table, as it does when the user moves through the tree. A
// view's definition is its SELECT without the "Not Published" line. The single trigger row at the
// end shows that the grids were filled again and not merely made visible.
TEST_F(TableDetails, AViewHidesIndexesConstraintsAndTriggersAndATableShowsThemAgain) {
  TTableDetailsLayout* l = NewLayout();
  l->IsView = true;
  l->SetDBObjectName(u"CustomerNames");
  EXPECT_EQ(Column(l->ColumnsGrid, u"Name"), (std::vector<std::u16string>{u"ID", u"Name"}));
  EXPECT_NE(l->SQLDefinition().find(u"SELECT"), std::u16string::npos) << U8(l->SQLDefinition());
  EXPECT_EQ(l->SQLDefinition().find(u"Not Published"), std::u16string::npos);
  EXPECT_TRUE(l->GridShown(l->ColumnsGrid));
  EXPECT_TRUE(l->GridShown(l->DependenciesGrid));
  const std::vector<std::u16string> dependants = Column(l->DependenciesGrid, u"DependentName");
  for (TkvDataGrid* g : {l->IndexesGrid, l->ConstraintsGrid, l->TriggersGrid}) EXPECT_FALSE(l->GridShown(g)) << U8(g->Name());
  l->IsView = false;
  l->SetDBObjectName(u"Customers");
  for (TkvDataGrid* g : {l->IndexesGrid, l->ConstraintsGrid, l->TriggersGrid}) EXPECT_TRUE(l->GridShown(g)) << U8(g->Name());
  EXPECT_EQ(RowCount(l->TriggersGrid), 1);
}

// Customers is shown first so that there is something to clear. The quote in No'Such goes through
// the doubling of DetailsSQL; the grids then count 0 and not -1, which means the queries were
// valid and found nothing.
TEST_F(TableDetails, AnUnknownObjectGivesEmptyGridsAndAnEmptyDefinition) {
  TTableDetailsLayout* l = NewLayout();
  l->IsView = false;
  l->SetDBObjectName(u"Customers");
  l->SetDBObjectName(u"No'Such");
  for (TkvDataGrid* g : {l->ColumnsGrid, l->IndexesGrid, l->ConstraintsGrid, l->TriggersGrid})
    EXPECT_EQ(RowCount(g), 0) << U8(g->Name());
  EXPECT_EQ(l->SQLDefinition(), u"");
  EXPECT_EQ(l->SQLDefMemo->Text(), u"");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(TableDetails, AFailingDependenciesQueryClearsTheFlagSilentlyForTheRestOfTheRun) {
  TTableDetailsLayout* l = NewLayout();
  // A database the session cannot read: every query fails, the
  // Dependencies one without a word.
  l->SetDatabaseName(u"NoSuchDatabase");
  l->IsView = false;
  l->SetDBObjectName(u"Customers");
  // The failure leaves three traces: the global flag is off, the grid's SQL is emptied and its
  // query is closed. The log must not name the Dependencies query, since its failure is meant to
  // be silent.
  EXPECT_FALSE(DependenciesAvailable);
  EXPECT_EQ(l->DependenciesGrid->SQLStr(), u"");
  EXPECT_FALSE(l->DependenciesGrid->Q()->Active());
  EXPECT_EQ(Log.LogText().find(u"Information.Dependencies"), std::u16string::npos);
  // Back on the real database the other grids fill; no Dependencies
  // query is made again.
  l->SetDatabaseName(DBObject()->DatabaseName());
  l->SetDBObjectName(u"Customers");
  // The four columns are ID, Name, RegionID and Email. They prove that the layout recovered, while
  // the flag stays off and the Dependencies grid stays without a query.
  EXPECT_EQ(RowCount(l->ColumnsGrid), 4);
  EXPECT_EQ(l->DependenciesGrid->SQLStr(), u"");
  EXPECT_FALSE(l->DependenciesGrid->Q()->Active());
  EXPECT_FALSE(DependenciesAvailable);
}

// Two naming rules are fixed here. The layout is called "DataLayout" plus its class name without
// the T, which is also its section in the settings; its parts carry the full class name as a
// prefix. Stored arrangements refer to items by name, so a renamed part no longer fits an
// arrangement saved before.
TEST_F(TableDetails, PartsAreNamedAfterTheClassAndTheBuiltInArrangementPlacesThem) {
  TTableDetailsLayout* l = NewLayout();
  EXPECT_EQ(l->Name(), u"DataLayoutTableDetailsLayout");
  EXPECT_EQ(l->TitlePanel->Name(), u"TTableDetailsLayoutTitlePanel");
  EXPECT_EQ(l->TitleItem->Name(), u"TTableDetailsLayoutItemTitlePanel");
  EXPECT_EQ(l->TitleItem->Caption(), u"Title");
  EXPECT_FALSE(l->TitleItem->ShowCaption());
  EXPECT_EQ(l->DBObjectNameEdit->Name(), u"TTableDetailsLayoutDBObjectNameEdit");
  EXPECT_EQ(l->DBObjectNameItem->Name(), u"TTableDetailsLayoutItemDBObjectNameEdit");
  EXPECT_EQ(l->DBObjectNameItem->Caption(), u"Item Name: ");
  EXPECT_TRUE(l->DBObjectNameItem->ShowCaption());
  EXPECT_TRUE(l->DBObjectNameEdit->isReadOnly());
  EXPECT_EQ(l->SQLDefGroup->Name(), u"TTableDetailsLayoutGroupSQLDefinition");
  EXPECT_EQ(l->SQLDefGroup->Caption(), u"SQL Definition");
  EXPECT_EQ(l->SQLDefMemo->Name(), u"TTableDetailsLayoutSQLDefinition");
  EXPECT_EQ(l->SQLDefItem->Name(), u"TTableDetailsLayoutItemSQLDefinition");
  EXPECT_EQ(l->SQLDefItem->Caption(), u"SQL Definition: ");
  EXPECT_FALSE(l->SQLDefItem->ShowCaption());
  // Only the beginning is compared, because LocalQ's name goes on with a further part after the
  // underscore.
  EXPECT_EQ(l->LocalQ->Name().rfind(u"TTableDetailsLayoutLocalQ_", 0), 0u) << U8(l->LocalQ->Name());
  EXPECT_EQ(l->ColumnsGrid->Owner(), &Form);
  EXPECT_FALSE(l->ColumnsGrid->GridView()->GroupBoxVisible());
  l->SetTitle(u"\"app\" Database Tables details");
  EXPECT_EQ(l->TitlePanel->Caption(), u"\"app\" Database Tables details");
  EXPECT_EQ(l->Title(), u"\"app\" Database Tables details");

  // Vertically the title, the name box, the band: five tabs in order, a
  // splitter, the definition.
  ASSERT_EQ(l->Root()->Count(), 3);
  EXPECT_EQ(l->Root()->Items(0), l->TitleItem);
  EXPECT_EQ(l->Root()->Items(1), l->DBObjectNameItem);
  auto* band = static_cast<TLayoutGroup*>(l->Root()->Items(2));
  EXPECT_EQ(band->Name(), kTableDetailsBandGroup);
  EXPECT_EQ(band->Direction(), ldHorizontal);
  ASSERT_EQ(band->Count(), 3);
  auto* tabs = static_cast<TLayoutGroup*>(band->Items(0));
  EXPECT_TRUE(tabs->Tabbed());
  EXPECT_EQ(tabs->Width(), 920);
  EXPECT_EQ(band->Items(1)->Kind(), likSplitter);
  EXPECT_EQ(band->Items(2), l->SQLDefGroup);
  EXPECT_EQ(l->SQLDefGroup->AlignHorz(), ahClient);
  std::vector<std::u16string> captions;
  for (int32_t i = 0; i < tabs->Count(); ++i) captions.push_back(tabs->Items(i)->Caption());
  EXPECT_EQ(captions,
            (std::vector<std::u16string>{u"Columns", u"Indexes", u"Constraints", u"Triggers", u"Dependencies"}));
}

TEST_F(TableDetails, AStoredArrangementReplacesTheBuiltInOneWhileConnected) {
  // The user puts the Indexes tab first, hides the name box and saves the
  // look: stored under the layout's section for every user.
  TTableDetailsLayout* saved = NewLayout();
  // The Indexes group is moved to place 0 of the tabs group. The change lives in this one layout
  // until SaveSettings writes it to the system settings.
  saved->FindItem(u"GroupIndexesGrid")->Move(static_cast<TLayoutGroup*>(saved->FindItem(kTableDetailsTabsGroup)), 0);
  saved->DBObjectNameItem->SetVisible(false);
  saved->SaveSettings();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  EXPECT_NE(SystemIniFile()->ReadString(u"DataLayoutTableDetailsLayout", u"LayoutSettings", u"", false), u"");
  // A second layout is built after the save, so the tab order and the hidden name box it shows can
  // only have come from the stored text.
  TTableDetailsLayout* l = NewLayout();
  auto* tabs = static_cast<TLayoutGroup*>(l->FindItem(kTableDetailsTabsGroup));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->Items(0)->Caption(), u"Indexes");
  EXPECT_FALSE(l->DBObjectNameItem->Visible());
  EXPECT_EQ(l->GetIni()->AsString().find(u"GroupIndexesGrid") != std::u16string::npos, true);
  // A stored text the control cannot read gives the built-in arrangement.
  SystemIniFile()->WriteString(u"DataLayoutTableDetailsLayout", u"LayoutSettings", u"not an arrangement", false);
  TTableDetailsLayout* other = NewLayout();
  EXPECT_EQ(static_cast<TLayoutGroup*>(other->FindItem(kTableDetailsTabsGroup))->Items(0)->Caption(), u"Columns");
  EXPECT_TRUE(other->DBObjectNameItem->Visible());
}

TEST_F(TableDetails, WithoutAConnectionTheBuiltInArrangementIsTaken) {
  // This stored text would hide the title if it were read. The title staying visible below
  // therefore shows that the built-in arrangement was taken.
  SystemIniFile()->WriteString(u"DataLayoutTableDetailsLayout", u"LayoutSettings",
                               u"[DataLayoutTableDetailsLayout.Layout]\rVersion=1\r"
                               u"[DataLayoutTableDetailsLayout.TTableDetailsLayoutItemTitlePanel]\rKind=Item\r"
                               u"Parent=Root\rIndex=0\rVisible=0\r",
                               false);
  // The connection must be closed before the layout is made, since the arrangement is chosen
  // during construction.
  DBObject()->Disconnect();
  ASSERT_FALSE(DBObject()->Connected());
  TTableDetailsLayout l(&Form, Page);
  EXPECT_TRUE(l.TitleItem->Visible());
  EXPECT_EQ(static_cast<TLayoutGroup*>(l.FindItem(kTableDetailsTabsGroup))->Count(), 5);
}

TEST_F(TableDetails, TheFunctionsAndDatabaseLayoutsShareTheCommonParts) {
  TFunctionsLayout f(&Form, Page);
  TDatabaseLayout d(&Form, Page);
  EXPECT_EQ(f.Name(), u"DataLayoutFunctionsLayout");
  EXPECT_EQ(d.Name(), u"DataLayoutDatabaseLayout");
  EXPECT_EQ(f.TitlePanel->Name(), u"TFunctionsLayoutTitlePanel");
  EXPECT_EQ(d.SQLDefGroup->Name(), u"TDatabaseLayoutGroupSQLDefinition");
  EXPECT_EQ(f.lbFunctions->Name(), u"lbFunctions");
  auto* lists = static_cast<TLayoutGroup*>(f.FindItem(kFunctionsTabsGroup));
  ASSERT_NE(lists, nullptr);
  EXPECT_TRUE(lists->Tabbed());
  // The lists' tabs head the 835-wide column on the left.
  ASSERT_NE(f.FindItem(kFunctionsLeftGroup), nullptr);
  EXPECT_EQ(f.FindItem(kFunctionsLeftGroup)->Width(), 835);
  EXPECT_EQ(lists->Parent(), f.FindItem(kFunctionsLeftGroup));
  EXPECT_EQ(f.SQLDefGroup->AlignHorz(), ahClient);
  ASSERT_EQ(lists->Count(), 2);
  EXPECT_EQ(lists->Items(0)->Caption(), u"Functions");
  EXPECT_EQ(lists->Items(1)->Caption(), u"Procedures");
  f.SetSQLDefinition(u"CREATE FUNCTION F");
  EXPECT_TRUE(f.SQLDefMemo->TextWaiting()) << "a layout never shown lays out no definition";
  EXPECT_EQ(f.SQLDefMemo->Text(), u"CREATE FUNCTION F");
  // The database name goes to LocalQ with the data layer's session.
  d.SetDatabaseName(u"app");
  EXPECT_EQ(d.LocalQ->DatabaseName(), u"app");
  EXPECT_EQ(d.LocalQ->SessionName(), DBObject()->SessionName());
  d.SetSessionName(u"Other");
  EXPECT_EQ(d.LocalQ->SessionName(), u"Other");
  EXPECT_FALSE(d.Active());
  d.LocalQ->SQL()->SetText(u"SELECT 1 FROM Regions");
  // The session name was changed to "Other" just above; the data layer's own name has to be put
  // back before the query can open.
  d.SetSessionName(DBObject()->SessionName());
  d.SetActive(true);
  EXPECT_TRUE(d.Active());
  d.SetActive(false);
  EXPECT_FALSE(d.Active());
}

// The derived class adds only a suite name of its own, by which the picture tests can be chosen
// apart from the others.
class ScreenshotTableDetails : public TableDetails {};

TEST_F(ScreenshotTableDetails, FiveTabsWithTheDefinitionToTheRight) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  Form.SetCaption(u"System Information");
  Form.SetBounds(0, 0, 1400, 640);
  TTableDetailsLayout* l = NewLayout();
  l->SetTitle(u"\"app\" Database Tables details");
  l->IsView = false;
  l->SetDBObjectName(u"Customers");
  Form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  QTest::qWait(50);
  const QImage image = Form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/table-details.png");
  // The tab widget of the five grids and the definition pane beside it.
  QTabWidget* tabs = nullptr;
  // The tab widget has no name to look for here, so it is recognised by its five pages.
  for (QTabWidget* t : Form.findChildren<QTabWidget*>())
    if (t->count() == 5) tabs = t;
  ASSERT_NE(tabs, nullptr);
  std::vector<QString> texts;
  for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i));
  EXPECT_EQ(texts, (std::vector<QString>{"Columns", "Indexes", "Constraints", "Triggers", "Dependencies"}));
  const QRect tabsRect(tabs->mapTo(&Form, QPoint(0, 0)), tabs->size());
  const QRect defRect(l->SQLDefMemo->mapTo(&Form, QPoint(0, 0)), l->SQLDefMemo->size());
  EXPECT_TRUE(l->SQLDefMemo->isVisible());
  EXPECT_GT(defRect.left(), tabsRect.right()) << "the definition sits right of the tabs";
  EXPECT_LT(std::abs(defRect.top() - tabsRect.top()), 60);
  EXPECT_GE(tabsRect.width(), 900) << "the tab group is 920 wide with its frame";
  EXPECT_GE(defRect.width(), 300);
  EXPECT_LE(defRect.right(), image.width());
  // The title above, in its colour (red 115, green 81, blue 34).
  const QRect titleRect(l->TitlePanel->mapTo(&Form, QPoint(0, 0)), l->TitlePanel->size());
  EXPECT_TRUE(l->TitlePanel->isVisible());
  EXPECT_EQ(titleRect.height(), 24) << titleRect.width() << "x" << titleRect.height() << "@" << titleRect.top();
  EXPECT_LT(titleRect.bottom(), tabsRect.top());
  // One pixel of exactly the title's colour within the first 200 is enough. Smoothed edges of the
  // letters have mixed colours and do not count.
  bool titleInk = false;
  for (int x = titleRect.left(); x < titleRect.left() + 200 && !titleInk; ++x)
    for (int y = titleRect.top(); y <= titleRect.bottom() && !titleInk; ++y)
      titleInk = QColor(image.pixel(x, y)) == QColor(115, 81, 34);
  EXPECT_TRUE(titleInk);
  // The name box's caption shows whole beside it.
  QLabel* nameCaption = nullptr;
  for (QLabel* label : Form.findChildren<QLabel*>())
    if (label->text() == "Item Name: ") nameCaption = label;
  ASSERT_NE(nameCaption, nullptr);
  EXPECT_TRUE(nameCaption->isVisible());
  EXPECT_GE(nameCaption->contentsRect().width(),
            QFontMetrics(nameCaption->font()).horizontalAdvance(nameCaption->text()))
      << "the caption is elided";
  EXPECT_LE(nameCaption->mapTo(&Form, QPoint(nameCaption->width(), 0)).x(),
            l->DBObjectNameEdit->mapTo(&Form, QPoint(0, 0)).x());
  // The definition pane's white background, with the text in it.
  EXPECT_EQ(QColor(image.pixel(defRect.center().x(), defRect.bottom() - 40)), QColor(Qt::white));
  EXPECT_NE(l->SQLDefMemo->Text().find(u"Not Published"), std::u16string::npos);
  // A view: two tabs left, the parts keep their sizes.
  const int nameHeight = l->DBObjectNameEdit->height();
  l->IsView = true;
  l->SetDBObjectName(u"CustomerNames");
  QTest::qWait(50);
  // The layout is built again: its tab widget is a new one.
  int viewTabs = -1;
  // With a view the page count is the thing in question, so the widget is found by its first tab,
  // "Columns". The -1 remains if there is no such widget.
  for (QTabWidget* t : Form.findChildren<QTabWidget*>())
    if (t->tabText(0) == "Columns") viewTabs = t->count();
  EXPECT_EQ(viewTabs, 2);
  EXPECT_EQ(l->TitlePanel->height(), 24);
  EXPECT_EQ(l->DBObjectNameEdit->height(), nameHeight);
  EXPECT_EQ(l->DBObjectNameEdit->width(), 200);
  Form.grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/view-details.png");
}

}  // namespace

}  // namespace uDBDetailsLayouts_test
