// The business objects' grids on the business-object world, offscreen: the
// search panel's input controls for each macro kind and the search run with
// the answers (quotes doubled, a number box that refuses text, the dates),
// the lines' texts; the view grid's refusal at the object's level, its
// title, notices and edit-history line; the child grid run with its
// master's ID and its view kept in ConfigurationSettings. The Screenshot
// suite (the search panel dropped down, a view grid with its title) runs
// under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uBOGrids.h"
#include "framework/layouts/uBOGridsLogic.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using kvtest::U8;

std::u16string Num(int32_t V) { return ZQBFromUtf8(std::to_string(V)); }

// A panel without inputs is 108 high; a date picker adds 56 and each other input 40, so two of the
// latter give 188 and two dates 108 + 56 + 56 = 220. A bare [STR] or [NUM] gets a stock name, a
// named one its own name without blanks, and [LUStatus Contacts] puts the table in front:
// "ContactsStatus". [CurrentUser] asks the user nothing and adds no input.
TEST(BOGridLogic, EachMacroKindPlansItsControl) {
  struct TCase {
    const char16_t* SQL;
    std::vector<std::u16string> Names, Captions;
    int32_t Height;
  } cases[] = {
      {u"Name LIKE '%[STR]%'", {u"EnterText"}, {u"EnterText"}, 148},
      {u"Qty > [NUM]", {u"EnterNumber"}, {u"EnterNumber"}, 148},
      {u"Name LIKE '%[STR Customer Name]%'", {u"CustomerName"}, {u"CustomerName"}, 148},
      {u"StatusID = [LUStatus Contacts]", {u"ContactsStatus"}, {u"Pick Status"}, 148},
      {u"TypeID = [LUTypes TypeID, Contacts]", {u"TypeID"}, {u"Pick TypeID"}, 148},
      {u"Brand = [LUSTR Brands] AND StatusID = [LUStatus Contacts]",
       {u"Brands", u"ContactsStatus"},
       {u"Brands", u"Pick Status"},
       188},
      {u"D BETWEEN [MinDate] AND [MaxDate] OR E > [MinDate]",
       {u"MinDatePicker", u"MaxDatePicker"},
       {u"Enter Minimum Date", u"Enter Maximum Date"},
       220},
      // Kind order, not text order; the same macro twice builds one input.
      {u"[BO People] [EO Orders] [LU Colours] [NUM N] [STR S] [STR S]",
       {u"S", u"N", u"Colours", u"Orders", u"People"},
       {u"S", u"N", u"Colours", u"Orders", u"People"},
       308},
      // Unclosed: nothing after it is a macro, and the scan ends.
      {u"Name = [STR Name AND X = [NUM", {}, {}, 108},
      {u"[CurrentUser] = AuthorID", {}, {}, 108},
  };
  for (const TCase& c : cases) {
    const TkvSearchPanelPlan plan = PlanSearchPanel(c.SQL);
    std::vector<std::u16string> names, captions;
    for (const TkvSearchControlPlan& p : plan.Controls) {
      names.push_back(p.Name);
      captions.push_back(p.Caption);
    }
    EXPECT_EQ(names, c.Names) << U8(c.SQL);
    EXPECT_EQ(captions, c.Captions) << U8(c.SQL);
    EXPECT_EQ(plan.ControlsHeight, c.Height) << U8(c.SQL);
  }
  const TkvSearchPanelPlan bad = PlanSearchPanel(u"TypeID = [LUTypes TypeID] OR [LUTypes A, B]");
  // One LUTypes macro without its second part drops the well-formed one as well. Other kinds are
  // not affected: the test on missing resources below still gets its text box beside such a macro.
  EXPECT_TRUE(bad.TypesMalformed);
  EXPECT_TRUE(bad.Controls.empty());
}

TEST(BOGridLogic, TitlesNoticesAndTheEditHistoryText) {
  EXPECT_EQ(ViewGridTitle(u"Invoices", u"Open", u"", 3), u"Invoices - Open. 3 records. ");
  EXPECT_EQ(ViewGridTitle(u"Invoices", u"Open", u"Since 2020", 0), u"Invoices - Open. Since 2020. 0 records. ");
  EXPECT_EQ(ViewGridLoadedNotice(u"Invoices", u"Open"), u"-Invoices- \n\rOpen grid-view loaded");
  const std::u16string forty = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  ASSERT_EQ(forty.size(), 40u);
  // The text for the history is shortened: of these 40 characters the first 31 stay, up to the
  // "4", while a short name is kept whole.
  EXPECT_EQ(ViewGridHistoryText(forty), u"Search abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(ViewGridHistoryText(u"Open"), u"Search Open");
  std::u16string long250(250, u'x');
  // The marker shows which end of a long text is kept: the "y" moves from index 240 to 40, so the
  // result is the 50 characters from index 200 to the end.
  long250[240] = u'y';
  EXPECT_EQ(ViewGridHistoryText(long250), u"Search " + std::u16string(40, u'x') + u"y" + std::u16string(9, u'x'));
  // The user must stand above the object's level; an equal level is refused, at 0 as well.
  struct TLevel {
    int32_t Object, User;
    bool Refused;
  } levels[] = {{50, 50, true}, {50, 51, false}, {51, 50, true}, {0, 1, false}, {0, 0, true}};
  for (const TLevel& l : levels) EXPECT_EQ(ViewGridRefuses(l.Object, l.User), l.Refused) << l.Object << " " << l.User;
  // Three lines of 20, the controls' 148 and a fixed 55: 60 + 148 + 55 = 263.
  EXPECT_EQ(SearchPanelHeight(3, 148), 263);
  EXPECT_EQ(SearchLineName(u"Open\tthe open ones"), u"Open");
  EXPECT_EQ(SearchLineName(u"\tno name"), u"");
  EXPECT_EQ(SearchLineName(u"NoTab"), u"");
  // The leading blank in the wanted name does not stop the match, but a name that merely holds the
  // word further in is not taken for it.
  EXPECT_TRUE(SearchLineMatches(u"Open\tx", u" Open"));
  EXPECT_FALSE(SearchLineMatches(u"Reopened\tx", u" Open"));
}

// The world of the grids: Invoices (level 50 or 10 by the fixture), its
// searches, the status rows of Contacts and the resource Brands.
class BOGrids : public kvtest::TBusinessWorld {
 protected:
  // Derived fixtures change this in their constructors, which run before SetUp writes it into the
  // row of the Invoices object.
  int32_t InvoicesLevel = 10;
  void SetUp() override {
    // The wait after an empty result is a setting shared by the whole process: it is 0 for these
    // tests, and TearDown puts 2000 back for whatever runs next.
    ViewGridEmptyPauseMs() = 0;
    kvtest::TBusinessWorld::SetUp();
    BuildObjects();
  }
  void TearDown() override {
    ViewGridEmptyPauseMs() = 2000;
    kvtest::TBusinessWorld::TearDown();
  }
  // The order of the statements matters: the world's own Invoices and Status tables are dropped
  // and made again, so that the tests can count on three invoices with Qty 1, 2 and 3 and on two
  // status rows. A doubled quote is SQL's way of writing one, so ByName is stored as WHERE Name
  // LIKE '%[STR Name]%'. The %s in the view script marks the place for a search's WHERE text.
  std::vector<std::u16string> MoreResources() override {
    const std::u16string lvl = Num((InvoicesLevel));
    return {
        u"DROP TABLE Invoices",
        u"CREATE TABLE Invoices (" + kvtest::FirstIDOne() + u", Name VARCHAR(60), Qty INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Invoices (Name, Qty) VALUES ('Smith', 1)",
        u"INSERT INTO Invoices (Name, Qty) VALUES ('O''Brien', 2)",
        u"INSERT INTO Invoices (Name, Qty) VALUES ('Smithers', 3)",
        u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ViewScript, ListScript) VALUES "
        u"('Invoices', 'N', " + lvl + u", 30, 'SELECT ID, Name, Qty FROM Invoices %s ORDER BY ID', "
        u"'SELECT ID, Name FROM Invoices ORDER BY Name')",
        u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('ByName', 'names like', "
        u"'WHERE Name LIKE ''%[STR Name]%''', 'Invoices')",
        u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Big', 'large ones', "
        u"'WHERE Qty > [NUM Least]', 'Invoices')",
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + kvtest::FirstIDOne() +
            u", FullName VARCHAR(60), Name VARCHAR(60), LinkTable VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Status (FullName, LinkTable) VALUES ('Active', 'Contacts')",
        u"INSERT INTO Status (FullName, LinkTable) VALUES ('Lapsed', 'Contacts')",
        Resource(u"Brands", u"System", u"Grid", 0, u"", u"SELECT Name FROM Invoices ORDER BY Name"),
    };
  }
};

TEST_F(BOGrids, PanelLinesKeepTheirBlanksAndTheCurrentLine) {
  TkvGridSearchPopupEdit popup(nullptr);
  TkvGridSearchesPanel* panel = popup.SearchesPanel;
  EXPECT_EQ(panel->CurrentSearchStr(), u"");
  EXPECT_EQ(panel->CurrentID(), -1);
  panel->AddSearch(7, u"Open", u"the open ones", u"WHERE Open = TRUE");
  popup.AddSearch(u"Mine", u"my own", u"WHERE AuthorID = [CurrentUser]");
  ASSERT_EQ(panel->LineCount(), 2);
  EXPECT_EQ(panel->SearchCheckList->Strings(0), u"Open\tthe open ones");
  // A search added to the panel gets three blanks after its SQL, one added through the popup
  // arrives with six. The expected texts further down carry this padding too, so changing it
  // breaks them.
  EXPECT_EQ(panel->LineAction(0)->SQLStr, u"WHERE Open = TRUE   ");
  EXPECT_EQ(panel->LineAction(1)->SQLStr, u"WHERE AuthorID = [CurrentUser]      ");
  // No selection: the first line's text, no ID.
  EXPECT_EQ(panel->CurrentSearchStr(), u"WHERE Open = TRUE   ");
  EXPECT_EQ(panel->CurrentID(), -1);
  EXPECT_EQ(panel->SelectedSearchName(), u"");
  panel->SelectLine(1);
  // The line added through the popup was given no ID and reports 0, which differs from the -1 of
  // no selection.
  EXPECT_EQ(panel->CurrentID(), 0);
  EXPECT_EQ(panel->SelectedSearchName(), u"Mine");
  EXPECT_EQ(panel->ExpandSearchMacros(), u"WHERE AuthorID = " + Num((DBObject()->AuthorID())) +
                                             u"      ");
  // Only the clicked line stays ticked; CheckSearchItem ticks by name.
  EXPECT_FALSE(panel->SearchCheckList->Checked(0));
  EXPECT_TRUE(panel->SearchCheckList->Checked(1));
  popup.CheckSearchItem(u"Open");
  EXPECT_TRUE(panel->SearchCheckList->Checked(0));
  popup.SetSearchViewName(u"Invoices");
  EXPECT_EQ(popup.SearchViewName(), u"Invoices");
  EXPECT_EQ(panel->LineCount(), 2) << "the Invoices searches replace the lines";
}

TEST_F(BOGrids, TheSearchRunsWithTheAnswers) {
  TkvGridSearchesPanel panel(nullptr);
  std::vector<std::u16string> done;
  // The handler joins its four arguments with bars, so one compare checks the name, the WHERE
  // text, the settings and the ID, while the length of done tells whether a search ran at all.
  panel.OnSearchDone = [&](const std::u16string& aName, const std::u16string& aWhere, std::u16string aSettings,
                           int32_t aSaveID) {
    done.push_back(aName + u"|" + aWhere + u"|" + aSettings + u"|" + Num((aSaveID)));
  };
  panel.AddSearch(1, u"Named", u"", u"WHERE Name LIKE '%[STR Customer Name]%' OR Name = [STR Customer Name]");
  panel.AddSearch(2, u"Count", u"", u"WHERE Qty > [NUM] AND StatusID = [LUStatus Contacts]");
  panel.AddSearch(3, u"Dated", u"", u"WHERE D >= [MinDate] AND D <= [MaxDate]");
  panel.SelectLine(0);
  // The macro stands in the SQL twice but makes one box, whose answer goes to both places.
  ASSERT_EQ(panel.SearchControls().size(), 1u);
  auto* box = dynamic_cast<TEdit*>(panel.SearchControl(u"CustomerName"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(panel.SearchControlCaption(u"CustomerName"), u"CustomerName");
  EXPECT_EQ(panel.ControlsHeight, 148);
  box->SetText(u"O'Br");
  panel.SearchClick(nullptr);
  // Inside the literal the quote is doubled; outside, a whole literal.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], u"Named|WHERE Name LIKE '%O''Br%' OR Name = 'O''Br'   ||0");

  panel.SelectLine(1);
  ASSERT_NE(panel.SearchControl(u"EnterNumber"), nullptr);
  auto* status = dynamic_cast<TkvComboBox*>(panel.SearchControl(u"ContactsStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(panel.SearchControlCaption(u"ContactsStatus"), u"Pick Status");
  EXPECT_EQ(status->Items().Count(), 3) << "the blank entry and the two rows";
  EXPECT_EQ(status->Text(), u"Active") << "a combo starts on its first item";
  // A number is put into the SQL without quotes, so anything else in the box has to stop the run
  // before OnSearchDone is called.
  dynamic_cast<TEdit*>(panel.SearchControl(u"EnterNumber"))->SetText(u"2; DROP TABLE Invoices");
  {
    TScriptedAnswerer answers;
    answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
    answers.Expect(TModalKind::Message, u"", mrOk);
    panel.SearchClick(nullptr);
    EXPECT_EQ(answers.Pending(), 0u) << "a number box holding text refuses the run";
  }
  EXPECT_EQ(done.size(), 1u);
  dynamic_cast<TEdit*>(panel.SearchControl(u"EnterNumber"))->SetText(u"-2.5");
  panel.SearchClick(nullptr);
  ASSERT_EQ(done.size(), 2u);
  // A sign and a decimal part are accepted. The combo shows "Active" but hands on the ID of that
  // row, 1.
  EXPECT_EQ(done[1], u"Count|WHERE Qty > -2.5 AND StatusID = 1   ||0");

  panel.SelectLine(2);
  ASSERT_NE(panel.MinDatePicker, nullptr);
  ASSERT_NE(panel.MaxDatePicker, nullptr);
  EXPECT_EQ(panel.ControlsHeight, 108 + 56 + 56);
  panel.MinDatePicker->setDate(QDate(2024, 2, 29));
  panel.MaxDatePicker->setDate(QDate(2024, 3, 1));
  // A date goes in as a quoted year-month-day literal with a blank on either side. With the SQL's
  // own blank that makes two before and after the first date; the last one is followed by its own
  // blank and the panel's three.
  EXPECT_EQ(panel.ExpandSearchMacros(), u"WHERE D >=  '2024-02-29'  AND D <=  '2024-03-01'    ");
  // "Clear Search" hands an empty WHERE text on.
  panel.ClearSearchClick(nullptr);
  EXPECT_EQ(done.back(), u"Dated|||0");
}

TEST_F(BOGrids, MissingResourcesAreReportedAndLeaveTheOtherControls) {
  TkvGridSearchesPanel panel(nullptr);
  // Three of the four macros cannot be built: no resource is called Nowhere or Nobody, and the
  // Types macro lacks its second part. The first two give timed messages, the last a modal one, so
  // the answerer must be ready before SelectLine builds the controls.
  panel.AddSearch(1, u"x", u"", u"[LU Nowhere] [BO Nobody] [STR Kept] [LUTypes OnlyField]");
  TScriptedAnswerer answers;
  answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << U8(d); };
  answers.Expect(TModalKind::Message, u"SQL not correctly formated for \"Types\" look-up list", mrOk);
  Dialogs.TimedMessages.clear();
  panel.SelectLine(0);
  EXPECT_EQ(answers.Pending(), 0u);
  ASSERT_EQ(panel.SearchControls().size(), 1u);
  EXPECT_NE(panel.SearchControl(u"Kept"), nullptr);
  ASSERT_EQ(Dialogs.TimedMessages.size(), 2u);
  EXPECT_EQ(Dialogs.TimedMessages[0],
            u"No Database Resource has been created for Nowhere, please tell the system administrator to create one");
  EXPECT_NE(Dialogs.TimedMessages[1].find(u"Nobody, please tell the system administrator to create one ERR: uGrids 662"),
            std::u16string::npos);
}

TEST_F(BOGrids, TheMenuResetsASearchsStoredViewOnlyWhenOneIsChosen) {
  TkvGridSearchPopupEdit popup(nullptr);
  popup.SetSearchViewName(u"Invoices");
  TkvGridSearchesPanel* panel = popup.SearchesPanel;
  ASSERT_EQ(panel->LineCount(), 2);
  popup.BuildMenu();
  for (const char16_t* c : {u"Edit this search", u"Add New search", u"Reset configuration-settings for this Grid Search"})
    EXPECT_TRUE(popup.SearchMenu->ItemByCaption(c)->Enabled) << U8(c) << ": level 50 is above 40";
  EXPECT_TRUE(popup.SearchMenu->ItemByCaption(u"Refresh List")->Enabled);
  // Both searches get a stored view, so a NULL found later shows exactly which row was reset.
  Exec(u"UPDATE Searches SET ObjectProperties = 'a stored view' WHERE LinkTable = 'Invoices'");
  // Without a chosen line: a beep and the message, nothing reset.
  const int32_t beeps = BeepCount();
  Dialogs.Messages.clear();
  popup.ResetSettingsClick(nullptr);
  EXPECT_EQ(BeepCount(), beeps + 1);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"No search yet selected"});
  popup.EditSearchClick(nullptr);
  EXPECT_EQ(Dialogs.Messages.size(), 2u);
  // A chosen line, the question answered No: nothing reset.
  panel->SelectLine(1);
  const int32_t id = panel->CurrentID();
  ASSERT_GT(id, 0);
  Dialogs.Questions.push_back({u"Reset Configuration Settings for the layout of this Grid", false});
  Dialogs.Messages.clear();
  popup.ResetSettingsClick(nullptr);
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Searches WHERE ObjectProperties IS NULL"), std::vector<std::u16string>{u"0"});
  // Yes: that row's view emptied, and "Done" once the statement ran.
  Dialogs.Questions.push_back({u"Reset Configuration Settings for the layout of this Grid", true});
  popup.ResetSettingsClick(nullptr);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"Done: Grid should load correctly on the next re-start"});
  // The query lists the emptied rows in full, so it also proves that the other search kept its
  // view.
  EXPECT_EQ(Rows(u"SELECT ID FROM Searches WHERE ObjectProperties IS NULL"), std::vector<std::u16string>{Num(id)});
  // "Refresh List" reloads the object's searches and the lines.
  Exec(u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Cheap', 'small ones', 'WHERE Qty < 2', "
       u"'Invoices')");
  // The new row went straight into the table, so the popup learns of it when it reloads.
  popup.RefreshListClick(nullptr);
  EXPECT_EQ(panel->LineCount(), 3);
}

class BOGridsAtForty : public BOGrids {
 protected:
  // The search editors need a level above 40, so a user at exactly 40 is still on the closed side.
  BOGridsAtForty() { UserLevel = 40; }
};

TEST_F(BOGridsAtForty, TheSearchEditorsNeedALevelAboveForty) {
  TkvGridSearchPopupEdit popup(nullptr);
  popup.BuildMenu();
  for (const char16_t* c : {u"Edit this search", u"Add New search", u"Reset configuration-settings for this Grid Search"})
    EXPECT_FALSE(popup.SearchMenu->ItemByCaption(c)->Enabled) << U8(c);
  EXPECT_TRUE(popup.SearchMenu->ItemByCaption(u"Refresh List")->Enabled);
}

class BOGridsAtFifty : public BOGrids {
 protected:
  // The object's level is raised while the user stays at the world's 50, which makes the two
  // equal.
  BOGridsAtFifty() { InvoicesLevel = 50; }
};

TEST_F(BOGridsAtFifty, AUserAtTheObjectsLevelIsRefused) {
  TkvBOViewGrid grid(nullptr);
  grid.SetTableName(u"Invoices");
  EXPECT_EQ(grid.IniName(), u"InvoicesViewGrid");
  EXPECT_EQ(grid.IniTableName, u"Searches");
  Dialogs.Messages.clear();
  grid.LoadGrid(u"All", u"", u"", 0);
  EXPECT_EQ(Dialogs.Messages,
            std::vector<std::u16string>{u"You do not have adequate security to view this part of the database"});
  // The refusal comes before the query is opened, so no rows are read.
  EXPECT_FALSE(grid.Q()->Active());
}

class BOGridsAtFiftyOne : public BOGrids {
 protected:
  // One above the object's level is the lowest that is let in. Both values must stand before SetUp
  // builds the world.
  BOGridsAtFiftyOne() {
    InvoicesLevel = 50;
    UserLevel = 51;
  }
};

TEST_F(BOGridsAtFiftyOne, AUserAboveTheObjectSeesTheRowsTitledAndLogged) {
  TkvBOViewGrid grid(nullptr);
  grid.SetTableName(u"Invoices");
  grid.SetTableName(u"Invoices");
  int addItems = 0;
  for (int32_t i = 0; i < grid.pmOptions->Items()->Count(); ++i)
    if (grid.pmOptions->Items()->Items(i)->Caption() == u"Add data-record to this grid") ++addItems;
  EXPECT_EQ(addItems, 1) << "setting the table twice gives one add-record item";
  ASSERT_NE(grid.SearchPopup, nullptr);
  EXPECT_EQ(grid.SearchPopup->SearchesPanel->LineCount(), 2);
  Dialogs.Messages.clear();
  Dialogs.TimedMessages.clear();
  // At 40 characters this name is longer than the history text keeps, while the title, the notice
  // and the popup's text show it whole.
  const std::u16string forty = u"Every invoice of the year, sorted by ID!";
  ASSERT_EQ(forty.size(), 40u);
  // The WHERE text takes the place of %s in the view script and leaves O'Brien with 2 and Smithers
  // with 3.
  grid.LoadGrid(forty, u"WHERE Qty > 1", u"", 0);
  EXPECT_TRUE(Dialogs.Messages.empty());
  ASSERT_TRUE(grid.Q()->Active());
  EXPECT_EQ(grid.Q()->RecordCount(), 2);
  EXPECT_EQ(grid.Toolbar->Title(), u"Invoices - " + forty + u". 2 records. ");
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"-Invoices- \n\r" + forty + u" grid-view loaded"});
  EXPECT_EQ(grid.SearchPopup->Text(), forty);
  EXPECT_FALSE(grid.AddDataButton->Visible());
  // An empty result: the notice and the add-record button.
  Dialogs.TimedMessages.clear();
  grid.LoadGrid(u"None", u"WHERE Qty > 100", u"", 0);
  // A load that finds nothing gives one message more than a load that finds rows.
  ASSERT_EQ(Dialogs.TimedMessages.size(), 2u);
  EXPECT_EQ(Dialogs.TimedMessages[0], u"No Records Returned ... ");
  EXPECT_EQ(grid.Toolbar->Title(), u"Invoices - None. 0 records. ");
  // The grid itself is not on screen, so isVisible would be false whatever the button's state;
  // isVisibleTo asks whether it would show once the grid does.
  EXPECT_TRUE(grid.AddDataButton->isVisibleTo(&grid));
  // The typed quote of a drop-down search reaches the view script as data.
  grid.SearchPopup->SearchesPanel->SelectLine(1);
  dynamic_cast<TEdit*>(grid.SearchPopup->SearchesPanel->SearchControl(u"Name"))->SetText(u"O'B");
  // The click runs the whole way: the panel expands the macro and the grid loads with the result.
  // The quote is doubled to give '%O''B%', which fits O'Brien alone. The title joins the search's
  // name and description with a colon.
  grid.SearchPopup->SearchesPanel->SearchClick(nullptr);
  ASSERT_TRUE(grid.Q()->Active());
  EXPECT_EQ(grid.Q()->RecordCount(), 1);
  EXPECT_EQ(grid.Toolbar->Title(), u"Invoices - ByName: names like. 1 records. ");
}

TEST_F(BOGrids, TheChildGridFollowsItsMasterAndKeepsItsView) {
  TkvChildDataGrid grid(nullptr, u"");
  // No SQL has been set yet, so there is nothing to run for a master and Execute throws.
  EXPECT_THROW(grid.Execute(1), Exception);
  grid.SetIniName(u"OrdersOrderLinesChildGrid");
  grid.SetTableName(u"OrderLines");
  grid.SetSQLStr(u"SELECT ID, Item, Qty FROM OrderLines WHERE OrdersID = %d ORDER BY ID");
  grid.Execute(1);
  ASSERT_TRUE(grid.Q()->Active());
  EXPECT_EQ(grid.Q()->RecordCount(), 2);
  EXPECT_EQ(grid.FieldList, (std::vector<std::u16string>{u"ID", u"Item", u"Qty"}));
  grid.Execute(2);
  EXPECT_EQ(grid.Q()->RecordCount(), 0);
  EXPECT_EQ(grid.MasterID(), 2);
  Dialogs.TimedMessages.clear();
  grid.SaveSettings();
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done"}) << "Done without a SaveID";
  // The view is kept with the grid's IniName as its section, so that name has to be set before
  // saving, and two child grids with the same name would share one view.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM SystemDB.ConfigurationSettings WHERE SectionName = "
                 u"'OrdersOrderLinesChildGrid' AND ElementName = 'ObjectProperties'"),
            std::vector<std::u16string>{u"1"});
  // A broken view is emptied where it is kept, without a message.
  Exec(u"UPDATE SystemDB.ConfigurationSettings SET Value = 'not a view' WHERE SectionName = "
       u"'OrdersOrderLinesChildGrid'");
  Dialogs.Messages.clear();
  grid.LoadSettings();
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_EQ(grid.SettingsString, u"");
}

// ---- Screenshots (under Xvfb) ----

class ScreenshotBOGrids : public BOGridsAtFiftyOne {};

QImage Grab(QWidget* W) {
  QTest::qWait(50);
  QApplication::processEvents();
  return W->grab().toImage();
}
// A failed ASSERT leaves this helper alone and not the test that called it, so the checks after a
// Save still run.
void Save(const QImage& I, const char* Name) {
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  ASSERT_TRUE(I.save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name + ".png"));
}

TEST_F(ScreenshotBOGrids, ViewGridWithItsTitleAndTheSearchPanelDroppedDown) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  TForm form(nullptr);
  form.SetBounds(40, 40, 760, 420);
  // The form is the grid's owner and deletes it, so the test does not; SetParent is a separate
  // step that places the grid inside the form.
  auto* grid = new TkvBOViewGrid(&form);
  grid->SetParent(&form);
  grid->SetAlign(alClient);
  grid->SetTableName(u"Invoices");
  grid->LoadGrid(u"All", u"", u"", 0);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QImage shot = Grab(&form);
  Save(shot, "bogrids_viewgrid");
  EXPECT_EQ(grid->Toolbar->Title(), u"Invoices - All. 3 records. ");
  ASSERT_NE(grid->Toolbar->TitleLabel, nullptr);
  EXPECT_TRUE(grid->Toolbar->TitleLabel->isVisible());
  EXPECT_GT(grid->SearchPopup->width(), 0);

  TkvGridSearchesPanel* panel = grid->SearchPopup->SearchesPanel;
  grid->SearchPopup->EditClick();
  panel->SelectLine(0);
  grid->SearchPopup->EditClick();
  QTest::qWait(100);
  TPanel* frame = grid->SearchPopup->PopupWindow();
  ASSERT_TRUE(frame->isVisible());
  const QImage drop = frame->grab().toImage();
  Save(drop, "bogrids_searchpanel");
  // Two search lines of 20, the 148 for one input and the fixed 55: 40 + 148 + 55 = 243.
  EXPECT_EQ(panel->Height(), 2 * 20 + 148 + 55);
  // The number box and its buttons lie inside the dropped-down panel.
  auto* number = dynamic_cast<QWidget*>(panel->SearchControl(u"Least"));
  ASSERT_NE(number, nullptr);
  EXPECT_TRUE(number->isVisible());
  // The box may sit several parents deep, so its corner is moved into the frame's coordinates
  // before it is compared with the frame's height.
  const QPoint at = number->mapTo(frame, QPoint(0, 0));
  EXPECT_GE(at.y(), 0);
  EXPECT_LE(at.y() + number->height(), frame->height());
  EXPECT_TRUE(panel->SearchButton->isEnabled());
  grid->SearchPopup->CloseUp();
}

}  // namespace
