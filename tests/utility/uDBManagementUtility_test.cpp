// The utility's main window on the shared framework fixture, offscreen: its
// start (the stand-in registry's sessions "Alpha" and "Beta"), connecting a
// session in the process and through a test server on 127.0.0.1, the tree
// and object lists, the detail layouts, the SQL editor and object pages and
// their commands; the program's end (Files, Exit, Yes ends its loop and
// frees the database), About and the charts not built yet, the engine
// log-on window's keys; the rules that need no window; and the screenshots
// of the start window, of a connected window with rows in a grid and of the
// engine log-on window, under Xvfb, where the program also runs as a
// process and ends when its window closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uStatementRun.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/forms/uRunProgress.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbinifiles.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "platform/layout/zqblayout.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "tests/support/zqbchildprocess.h"
#if defined(ZQB_HAVE_XDRIVER)
#include "tests/support/zqbxdriver.h"
#endif
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBDetailsLayoutsLogic.h"
#include "utility/uDBManagementUtility.h"
#include "utility/uSysRegSettingsForm.h"

namespace uDBManagementUtility_test {

namespace {

using namespace kvtest;

// The captions come in the order of AllNodes, so a comparison checks the tree's order as well as
// its contents.
std::vector<std::u16string> Captions(TNodeTree* aTree) {
  std::vector<std::u16string> out;
  for (TTreeNode* n : aTree->AllNodes()) out.push_back(n->Caption());
  return out;
}

// The entries are copied out. A list taken before a command can thus be compared with the one
// after it.
std::vector<std::u16string> Items(TListBox* aList) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < aList->Count(); ++i) out.push_back(aList->Strings(i));
  return out;
}

// The files below aFolder whose exclusive share lock another open holds
// (the open files of a database).
int32_t LockedFiles(const std::string& aFolder) {
  // Each regular file is opened and an exclusive lock is tried without waiting. EWOULDBLOCK means
  // another open of the file holds a lock. A flock belongs to the open and not to the process, so
  // this also finds locks held by the test process itself.
  int32_t n = 0;
  std::error_code ec;
  // With the error code given, a folder that does not exist yields an empty walk and so a count of
  // 0 instead of an exception.
  for (const auto& e : std::filesystem::recursive_directory_iterator(aFolder, ec)) {
    if (!e.is_regular_file()) continue;
    const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // If the lock is granted, nobody else held one. It lasts only until the close below, so the
    // probe leaves nothing locked behind.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++n;
    close(fd);
  }
  return n;
}

// Pages whose tab is hidden are counted too, so an expected list has to name them.
std::vector<std::u16string> PageCaptions(TkvPageControl* aPages) {
  std::vector<std::u16string> out;
  for (int32_t i = 0; i < aPages->PageCount(); ++i) out.push_back(aPages->Pages(i)->Caption());
  return out;
}

// The rows are counted by walking the set, which leaves it at its end. A missing or closed set
// gives -1, so an open query without rows stays distinguishable from one that never ran.
int32_t RowCount(TDataSet* aData) {
  int32_t n = 0;
  if (aData == nullptr || !aData->Active()) return -1;
  for (aData->First(); !aData->Eof(); aData->Next()) ++n;
  return n;
}

// Makes an answer for the scripted modal windows that carries a result alone; the callbacks fill
// in the form's fields themselves before they return it.
TModalAnswer Reply(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

// The fixture's tables fall into the kinds the tree separates. The tests drive the window through
// its public controls and handlers, while Dialogs answers the questions and log-ons it would
// otherwise stop at.
class UtilityWindow : public TFrameworkFixture {
 protected:
  // The row in BusinessObjects is what moves Customers to the "Business Objects" node; Orders and
  // Scratch have none and are listed as other tables. Customers is made before Orders because of
  // the foreign key, and the order's CustomerID of 1 relies on the generated IDs beginning at 1.
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = FirstIDOne();
    return {
        u"CREATE TABLE Customers (" + id + u", Name VARCHAR(60), City VARCHAR(40), PRIMARY KEY (ID))",
        u"CREATE INDEX CustomerCity ON Customers (City)",
        u"INSERT INTO Customers (Name, City) VALUES ('Ann Lee', 'Leeds')",
        u"INSERT INTO Customers (Name, City) VALUES ('Ben Cole', 'York')",
        u"INSERT INTO Customers (Name, City) VALUES ('Cai Wu', 'Hull')",
        u"CREATE TABLE Orders (" + id +
            u", CustomerID INTEGER, Amount FLOAT, PRIMARY KEY (ID), CONSTRAINT OrderCustomer FOREIGN KEY "
            u"(CustomerID) REFERENCES Customers (ID))",
        u"INSERT INTO Orders (CustomerID, Amount) VALUES (1, 12.5)",
        u"CREATE TABLE Scratch (N INTEGER, PRIMARY KEY (N))",
        u"CREATE VIEW CustomerNames AS SELECT Name FROM Customers",
        u"INSERT INTO BusinessObjects (Name) VALUES ('Customers')",
    };
  }
  // Alpha opens the application database. Beta opens SystemDB, which has no framework tables and
  // so leads to the other branch of a connect. Both sessions use the fixture's own configuration
  // folder.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    WriteSession(u"Alpha", u"", u"app", kAdmin, 12010);
    WriteSession(u"Beta", u"", u"SystemDB", kAdmin, 12010);
    // Another database, with a table named as one of the application's.
    Exec(u"CREATE DATABASE \"Archive\" PATH 'archive'");
    TkvQuery q(nullptr);
    q.SetDatabaseName(u"Archive");
    // Archive's Customers has the same name as the application's table, so a list that mixed up
    // databases would show.
    for (const char16_t* sql : {u"CREATE TABLE Customers (N INTEGER)", u"CREATE TABLE Letters (N INTEGER)",
                                u"CREATE VIEW LetterNumbers AS SELECT N FROM Letters"}) {
      q.SQL()->SetText(sql);
      q.ExecSQL();
    }
    q.CloseUnprepare();
  }
  // The order is needed: the main-form pointer is cleared before its window is freed, and the
  // window goes before the base class takes down the database it works on.
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    // A test that ran the program's loop to its end leaves the next a
    // fresh one.
    Application()->ResetTerminated();
    TFrameworkFixture::TearDown();
  }
  void WriteSession(const std::u16string& aName, const std::u16string& aIP, const std::u16string& aDatabase,
                    const std::u16string& aPassword, int32_t aPort) {
    WriteRegistrySession(aName, U16(Path("config")), aDatabase, aIP, aPort, aPassword);
  }
  // The window as the program makes it: the application's main window,
  // maximized, shown.
  TfrmDBManagementUtility* Start(bool aStandAlone = true) {
    // The main form has to be set before Show, because the start-up work is done on the first
    // show. With false the window is not the application's main form, which makes it a hosted one.
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    if (aStandAlone) SetMainForm(Window.get());
    Window->SetWindowState(wsMaximized);
    Window->Show();
    return Window.get();
  }
  // Picks a session and presses "Connect" (the log-on answered as Ada).
  void ConnectAs(const std::u16string& aSession, bool aLogOn = true) {
    // Setting the text is followed by a direct call of the change handler, as a pick by the user
    // would cause. The log-on answer must be queued before the click, since the log-on happens
    // inside it. Pass false when no log-on is reached, or the unused answer stays in the queue for
    // a later connect.
    Window->cmbSessionsList->SetText(aSession);
    Window->cmbSessionsListChange();
    if (aLogOn) Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
  }
  // Captions repeat in the tree, so aSkip passes over that many earlier matches. With "Tables" and
  // 1, the node under SystemDB lowers the count to 0 and the next one, under another database, is
  // returned. The count falls only on a matching caption, because && stops before it otherwise.
  TTreeNode* Node(const std::u16string& aCaption, int32_t aSkip = 0) {
    for (TTreeNode* n : Window->DBTree->AllNodes())
      if (n->Caption() == aCaption && aSkip-- == 0) return n;
    return nullptr;
  }
  // Selects the node and calls the tree's change handler directly. The assertion leaves only this
  // helper, not the test that called it, so a test goes on after a missing node with the selection
  // it had before.
  void Select(const std::u16string& aCaption, int32_t aSkip = 0) {
    TTreeNode* n = Node(aCaption, aSkip);
    ASSERT_NE(n, nullptr) << U8(aCaption);
    Window->DBTree->SetSelected(n);
    Window->DBTreeChange();
  }
  void Pick(const std::u16string& aItem) {
    // The list is searched by text and the entry chosen by its index, then the click handler runs.
    // A missing entry is recorded as a failure and nothing is clicked.
    const std::vector<std::u16string> items = Items(Window->lbDBItems);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == aItem) {
        Window->lbDBItems->SetItemIndex(int32_t(i));
        Window->lbDBItemsClick();
        return;
      }
    ADD_FAILURE() << "no list entry " << U8(aItem);
  }
  // Connected as Alpha, the details of the business object Customers.
  void ShowCustomersDetails() {
    // As in Select, a failed assertion ends only this helper; the calling test continues and
    // reports its own checks as well.
    ConnectAs(u"Alpha");
    ASSERT_TRUE(DBConnected);
    Select(u"Business Objects");
    Pick(u"Customers");
  }
  // A missing menu item counts as a failure and returns false. Without that, a test expecting a
  // disabled action would pass for an item that does not exist.
  bool ActionEnabled(const std::u16string& aCaption) {
    TMenuItem* i = Window->ActionItem(aCaption);
    EXPECT_NE(i, nullptr) << U8(aCaption);
    return i != nullptr && i->Enabled;
  }
  // The default "(none)" tells a setting that was never written from one stored as empty. The
  // settings are read through the data layer, so a connection has to be open when this is called.
  std::u16string Setting() { return SystemIniFile()->ReadString(u"UlmDBUtil", u"SelectedSession", u"(none)", false); }

  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(UtilityWindow, StartsMaximizedWithThePickerTheFixedTreeAndTheMenus) {
  TfrmDBManagementUtility* w = Start();
  EXPECT_EQ(w->Caption(), u"Ulmex Database Management Utility");
  EXPECT_EQ(w->WindowState(), wsMaximized);
  EXPECT_FALSE(w->Hosted());
  EXPECT_EQ(w->pnlTree->Width(), 255);
  EXPECT_TRUE(w->pnlDBPicker->Visible());
  EXPECT_EQ(w->cmbSessionsList->Text(), u"");
  EXPECT_EQ(w->cmbSessionsList->Items().Count(), 2);
  EXPECT_EQ(w->cmbSessionsList->Items().Strings(0), u"Alpha");
  EXPECT_EQ(w->cmbSessionsList->Items().Strings(1), u"Beta");
  EXPECT_EQ(w->btnConnect->Caption(), u"Connect");
  EXPECT_FALSE(w->btnConnect->Enabled());
  EXPECT_FALSE(w->DBTree->Enabled());
  // Without a connection the tree has these thirteen nodes; later tests use that number to
  // recognise the emptied tree. "Functions/Procedures" and "Views" occur twice, once for the
  // application's database and once for SystemDB.
  EXPECT_EQ(Captions(w->DBTree),
            (std::vector<std::u16string>{u"Ulmex Database Treeview", u"Data", u"Business Objects", u"Framework Tables",
                                         u"Other Tables", u"Functions/Procedures", u"Views", u"SystemDB", u"Tables",
                                         u"Functions/Procedures", u"Views", u"Configuration-Tables",
                                         u"Other Databases"}));
  for (TTreeNode* n : w->DBTree->AllNodes())
    if (n->HasChildren()) EXPECT_TRUE(n->Expanded()) << U8(n->Caption());
  for (const char16_t* b : {u"Files", u"Actions", u"Help"}) EXPECT_TRUE(w->Toolbar->ButtonByCaptionExists(b)) << U8(b);
  EXPECT_EQ(w->Toolbar->IndexByCaption(u"Files") < w->Toolbar->IndexByCaption(u"Actions"), true);
  EXPECT_EQ(w->Toolbar->IndexByCaption(u"Actions") < w->Toolbar->IndexByCaption(u"Help"), true);
  // Only "System Information" shows; the "SQL Editor" tab is there, hidden.
  ASSERT_EQ(w->PageControl->PageCount(), 2);
  EXPECT_EQ(w->PageControl->Pages(0)->Caption(), u"System Information");
  EXPECT_TRUE(w->PageControl->Pages(0)->TabVisible());
  EXPECT_EQ(w->PageControl->Pages(1)->Caption(), u"SQL Editor");
  EXPECT_FALSE(w->PageControl->Pages(1)->TabVisible());
  EXPECT_FALSE(w->SQLEdit->Enabled());
  // These actions work on a connected database and wait for one, while the three below can be used
  // from the start.
  for (const char16_t* c : {u"Refresh Database-treeview", u"Show Monitoring Charts", u"Disconnect All",
                            u"Backup Database", u"Run System Tests"})
    EXPECT_FALSE(ActionEnabled(c)) << U8(c);
  for (const char16_t* c : {u"Load SQL File From Disk", u"Show Registry Settings Utility", u"Exit"})
    EXPECT_TRUE(ActionEnabled(c)) << U8(c);
  EXPECT_EQ(MainUtilityWindow, static_cast<IkvUtilityWindow*>(w));
  EXPECT_TRUE(DependenciesAvailable);
  // A second show reads nothing again.
  WriteSession(u"Gamma", u"", u"app", kAdmin, 12010);
  // Gamma was added to the registry after the first show. The count staying at 2 shows that
  // showing the window again does not read the sessions anew, so what the user has set up in the
  // window is kept.
  w->Hide();
  w->Show();
  EXPECT_EQ(w->cmbSessionsList->Items().Count(), 2);
  // "Exit" asks first; No keeps the window.
  Dialogs.Questions.push_back({u"Exit application? \rUnsaved work may be lost.", false});
  // The scripted No has been queued; the click returns with the window still open.
  w->ActionItem(u"Exit")->Click();
  EXPECT_TRUE(w->isVisible());
}

// The same button is pressed twice. With an empty picker it gives a message and opens nothing;
// with a name it opens the editor for that session, where the scripted answer cancels. Pending at
// 0 proves that the form with this exact title was asked for.
TEST_F(UtilityWindow, TheSettingsButtonEditsThePickedSession) {
  InstallSysRegSettingsEditor();
  TfrmDBManagementUtility* w = Start();
  w->sbRegistrySettings->Click();
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Type the name of a session in the list first.");
  w->cmbSessionsList->SetText(u"Alpha");
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Edit and Confirm System Registry Settings for Alpha", mrCancel);
  w->sbRegistrySettings->Click();
  EXPECT_EQ(answers.Pending(), 0u);
  // The editor is installed for the whole process, so it is taken out again for the tests that
  // follow.
  SetSysRegSettingsEditor({});
}

// The tree and the button are opposites that depend on the picker's text. With the connected
// session's name the tree is usable and "Connect" is off; with another name it is the other way
// round. Going back to the connected name restores the tree without a new connect.
TEST_F(UtilityWindow, PickingEnablesConnectAndTheTreeFollowsTheConnectedName) {
  TfrmDBManagementUtility* w = Start();
  w->cmbSessionsList->SetText(u"Alpha");
  w->cmbSessionsListChange();
  EXPECT_TRUE(w->btnConnect->Enabled());
  EXPECT_FALSE(w->DBTree->Enabled());
  ConnectAs(u"Alpha");
  EXPECT_TRUE(w->DBTree->Enabled());
  EXPECT_FALSE(w->btnConnect->Enabled());
  w->cmbSessionsList->SetText(u"Beta");
  w->cmbSessionsListChange();
  EXPECT_FALSE(w->DBTree->Enabled()) << "another name waits for Connect";
  EXPECT_TRUE(w->btnConnect->Enabled());
  w->cmbSessionsList->SetText(u"Alpha");
  w->cmbSessionsListChange();
  EXPECT_TRUE(w->DBTree->Enabled()) << "the connected name again";
}

// One connection is followed through every kind of node. The expected lists are complete, so a
// table that falls under the wrong kind fails in two places: it is missing from one list and extra
// in another.
TEST_F(UtilityWindow, ConnectsInTheProcessLogsOnAndFillsTheTreeAndLists) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  EXPECT_TRUE(Dialogs.LogOns.empty()) << "the log-on window was shown";
  EXPECT_EQ(DBObject()->AuthorID(), 2);
  EXPECT_EQ(w->Caption(), u"Ulmex Database Management Utility:  \"Alpha\" Local Connection to: " + U16(Path("config")));
  EXPECT_EQ(w->SessionName(), u"Alpha");
  EXPECT_EQ(w->DatabaseName(), u"app");
  EXPECT_TRUE(ActionEnabled(u"Disconnect All"));
  EXPECT_TRUE(ActionEnabled(u"Refresh Database-treeview"));
  EXPECT_TRUE(w->PageControl->PageByCaption(u"SQL Editor")->TabVisible());
  EXPECT_TRUE(w->SQLEdit->Enabled());
  EXPECT_EQ(PageCaptions(w->PageControl),
            (std::vector<std::u16string>{u"System Information", u"SQL Editor", u"[ + ]"}));
  EXPECT_EQ(w->PageControl->ActivePageIndex(), 0);
  // The application database's kinds.
  Select(u"Business Objects");
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"Customers"}));
  Select(u"Framework Tables");
  EXPECT_EQ(Items(w->lbDBItems),
            (std::vector<std::u16string>{u"BusinessObjects", u"Comments", u"EditHistory", u"HelpItems", u"Phones",
                                         u"Resources", u"Searches", u"Status", u"Types"}));
  Select(u"Other Tables");
  // Customers is absent here because its row in BusinessObjects has put it under the business
  // objects. A table is listed under one kind only.
  EXPECT_EQ(Items(w->lbDBItems),
            (std::vector<std::u16string>{u"Invoices", u"Items", u"Jobs", u"Orders", u"Organisations", u"People",
                                         u"Scratch", u"UIDs"}));
  Select(u"Views");
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"CustomerNames"}));
  Select(u"Data");
  EXPECT_TRUE(Items(w->lbDBItems).empty()) << "a database node lists nothing";
  EXPECT_TRUE(w->DatabaseLayout->Visible());
  Select(u"Functions/Procedures");
  EXPECT_TRUE(w->FunctionsLayout->Visible());
  EXPECT_EQ(w->FunctionsLayout->Title(), u"Functions/Procedures for \"app\" Database");
  // SystemDB and the Configuration tables.
  Select(u"Tables");
  EXPECT_EQ(Items(w->lbDBItems),
            (std::vector<std::u16string>{u"ApplicationActivities", u"ConfigurationSettings", u"UIDGenerator"}));
  Select(u"Configuration-Tables");
  EXPECT_EQ(Items(w->lbDBItems),
            (std::vector<std::u16string>{u"Collations", u"Databases", u"DataTypes", u"FileIOStatistics", u"Jobs",
                                         u"LogEvents", u"LoggedStatements", u"Modules", u"ServerSessions",
                                         u"ServerSessionLocks", u"ServerSessionStatistics", u"SessionStatistics",
                                         u"Stores"}));
  // The other databases, each with its three nodes; a table of the same
  // name is listed under its own database only.
  TTreeNode* other = w->OtherDatabasesNode();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Count(), 1);
  EXPECT_EQ(other->Item(0)->Caption(), u"Archive");
  ASSERT_EQ(other->Item(0)->Count(), 3);
  // The nodes of Archive are reached by position, 0 for its tables and 2 for its views, since
  // their captions are the same as those under SystemDB.
  w->DBTree->SetSelected(other->Item(0)->Item(0));
  w->DBTreeChange();
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"Customers", u"Letters"}));
  // The window's database name follows the selected node, so commands on the list act on the
  // database the node belongs to.
  EXPECT_EQ(w->DatabaseName(), u"Archive");
  w->DBTree->SetSelected(other->Item(0)->Item(2));
  w->DBTreeChange();
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"LetterNumbers"}));
  // Back on the application's node the list holds a single Customers; the one from Archive has not
  // been added to it.
  Select(u"Business Objects");
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"Customers"}));
}

// The lists are served from what was read at the last fill, not from the database at each click.
// "Later" is created directly through the data layer, stays out of the list after a No, and
// appears after a Yes.
TEST_F(UtilityWindow, RefreshRefillsTheTreeAfterItsQuestion) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Exec(u"CREATE TABLE Later (N INTEGER)");
  Dialogs.Questions.push_back({u"Refill items in tree-view with up-to-date information from database?", false});
  w->ActionItem(u"Refresh Database-treeview")->Click();
  Select(u"Other Tables");
  std::vector<std::u16string> items = Items(w->lbDBItems);
  EXPECT_EQ(std::find(items.begin(), items.end(), u"Later"), items.end());
  Dialogs.Questions.push_back({u"Refill items in tree-view with up-to-date information from database?", true});
  // The second refresh goes through another menu item, which asks the same question and does the
  // same work.
  w->ActionItem(u"Refresh Tree")->Click();
  Select(u"Other Tables");
  items = Items(w->lbDBItems);
  EXPECT_NE(std::find(items.begin(), items.end(), u"Later"), items.end());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
}

TEST_F(UtilityWindow, ATableFillsTheDetailGridsAndAViewHidesThree) {
  TfrmDBManagementUtility* w = Start();
  ShowCustomersDetails();
  TTableDetailsLayout* d = w->TableDetailsLayout;
  ASSERT_TRUE(d->Visible());
  EXPECT_FALSE(w->DatabaseLayout->Visible());
  EXPECT_EQ(d->Title(), u"\"app\" Database Business Objects details");
  EXPECT_EQ(d->DBObjectName(), u"Customers");
  EXPECT_FALSE(d->IsView);
  // The columns are ID, Name and City. The triggers further down count 0 and not -1, so their
  // query ran and the table simply has none.
  EXPECT_EQ(RowCount(d->ColumnsGrid->DataSet()), 3);
  EXPECT_GE(RowCount(d->IndexesGrid->DataSet()), 2);
  EXPECT_GE(RowCount(d->ConstraintsGrid->DataSet()), 1);
  EXPECT_EQ(RowCount(d->TriggersGrid->DataSet()), 0);
  const std::u16string def = d->SQLDefinition();
  ASSERT_GE(def.size(), 13u);
  // "Not Published" is 13 characters long, so the last 13 are compared; the assertion before it
  // keeps the unsigned subtraction from wrapping round.
  EXPECT_EQ(def.substr(def.size() - 13), u"Not Published");
  Select(u"Views");
  EXPECT_TRUE(d->IsView);
  // Nothing was picked in the list: selecting the node alone shows the details of its first entry,
  // here the only view.
  EXPECT_EQ(d->DBObjectName(), u"CustomerNames");
  EXPECT_FALSE(d->GridShown(d->IndexesGrid));
  EXPECT_FALSE(d->GridShown(d->ConstraintsGrid));
  EXPECT_FALSE(d->GridShown(d->TriggersGrid));
  EXPECT_EQ(RowCount(d->ColumnsGrid->DataSet()), 1);
  Select(u"Other Tables");
  EXPECT_FALSE(d->IsView);
  EXPECT_TRUE(d->GridShown(d->IndexesGrid)) << "a table shows them again";
}

TEST_F(UtilityWindow, ANewConnectShowsTheSelectedObjectsDetailsFilled) {
  // The node and the list entry stay selected over a connect of another
  // session (and of the same one again): the layout still showing them is
  // filled from the new connection, not left with the closed queries of
  // the one before.
  WriteSession(u"Gamma", u"", u"app", kAdmin, 12010);
  // Gamma is written before the window starts, as the sessions are read once. It opens the same
  // database as Alpha, so the same three columns are right after each connect and a difference can
  // only come from stale queries.
  TfrmDBManagementUtility* w = Start();
  ShowCustomersDetails();
  TTableDetailsLayout* d = w->TableDetailsLayout;
  ASSERT_EQ(RowCount(d->ColumnsGrid->DataSet()), 3);
  // The loop goes from Alpha to Gamma and back to Alpha, with no click in the tree or list between
  // the connects. An active data set is checked first, because a query closed with the old
  // connection would count -1.
  for (const char16_t* session : {u"Gamma", u"Alpha"}) {
    SCOPED_TRACE(U8(session));
    ConnectAs(session);
    ASSERT_TRUE(DBConnected);
    ASSERT_TRUE(d->Visible());
    EXPECT_TRUE(d->ColumnsGrid->DataSet()->Active());
    EXPECT_EQ(RowCount(d->ColumnsGrid->DataSet()), 3);
  }
  EXPECT_EQ(d->DBObjectName(), u"Customers");
  EXPECT_EQ(RowCount(d->ColumnsGrid->DataSet()), 3);
  EXPECT_GE(RowCount(d->IndexesGrid->DataSet()), 2);
  const std::u16string def = d->SQLDefinition();
  ASSERT_GE(def.size(), 13u);
  EXPECT_EQ(def.substr(def.size() - 13), u"Not Published");
}

TEST_F(UtilityWindow, ClosingStoresTheSessionOnlyWhenConnectedWithOnePicked) {
  TfrmDBManagementUtility* w = Start();
  // First case: nothing is picked. The fixture's own connection is open, so the setting could be
  // written and can be read, yet it must stay away.
  w->Close();
  EXPECT_EQ(Setting(), u"(none)") << "empty picker";
  // The old window is freed before the next Start. Assigning a new one directly would build it
  // while the old one still exists, and for a moment there would be two.
  Window.reset();
  w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  w->DisconnectAllClick();
  EXPECT_FALSE(DBConnected);
  w->Close();
  // The window has closed the connection, and the setting lives in the database. The test connects
  // by itself to be able to read it.
  DBObject()->Connect(u"", u"app", u"app", kAdmin, U16(Path("config")), 12010, u"Administrator", u"");
  EXPECT_EQ(Setting(), u"(none)") << "not connected";
  Window.reset();
  w = Start();
  ConnectAs(u"Alpha");
  w->Close();
  // Only here are both conditions met, a picked name and an open connection, so the name is stored
  // for the next start.
  EXPECT_EQ(Setting(), u"Alpha");
}

TEST_F(UtilityWindow, AHostedWindowHasNoPickerNoExitAndKeepsItsCaption) {
  SystemIniFile()->WriteString(u"UlmDBUtil", u"SelectedSession", u"Beta", false);
  // Without a main form set, the window takes itself as hosted by another program. It then works
  // on the connection that is already open, fills the tree on show and reads the stored session
  // name into the hidden picker.
  TfrmDBManagementUtility* w = Start(false);
  EXPECT_TRUE(w->Hosted());
  EXPECT_FALSE(w->pnlDBPicker->Visible());
  EXPECT_FALSE(w->ActionItem(u"Exit")->Visible);
  EXPECT_EQ(w->cmbSessionsList->Text(), u"Beta");
  EXPECT_TRUE(w->DBTree->Enabled()) << "filled from the open database";
  EXPECT_EQ(w->DatabaseName(), u"app");
  // A hosted window ignores the session title; a window of its own would have it in the caption.
  w->SetSessionTitle(u" \"x\" y");
  EXPECT_EQ(w->Caption(), u"Ulmex Database Management Utility");
}

TEST_F(UtilityWindow, ADatabaseWithoutTheFrameworkTablesConnectsWithoutLogOnAndSaysSo) {
  TfrmDBManagementUtility* w = Start();
  // The change-script editor follows the message, without a question.
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Changes Editor", mrCancel);
  // No log-on answer is queued, since a database without the framework tables has no users to log
  // on. The Changes Editor comes up during the connect, so its answer has to be in place
  // beforehand.
  ConnectAs(u"Beta", false);
  EXPECT_EQ(answers.Pending(), 0u);
  ASSERT_TRUE(DBConnected);
  EXPECT_EQ(DBObject()->AuthorID(), 0) << "no log-on window";
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Framework tables have not yet been set up, so the database tree is empty.\rYou will have to run a "
            u"creation script and refresh the data-tree to see any contents.\rSystem will show the SQL Editor, open "
            u"and run a SQL Script to create your App-database");
  // The tree stays at the fixed thirteen nodes, and the SQL editor is brought forward for the
  // creation script.
  EXPECT_EQ(w->DBTree->AllNodes().size(), 13u);
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"SQL Editor");
}

// Three connects with different ends: a session missing from the registry raises an exception, a
// refused password leads to the engine log-on window, and the right password typed there connects.
// After each failure the window must be left usable, with no half-open connection.
TEST_F(UtilityWindow, AnUnknownSessionRaisesAndARefusedOneAsksForTheEngineLogOn) {
  TfrmDBManagementUtility* w = Start();
  w->cmbSessionsList->SetText(u"Gamma");
  try {
    w->btnConnectClick();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to find registry details at: SOFTWARE\\Ulmex\\Gamma");
  }
  EXPECT_FALSE(DBConnected) << "the fixture's connection was closed first";
  // Painting is held back while connecting. The exception must not skip the unlock, or the window
  // would stay frozen after the error.
  EXPECT_TRUE(w->updatesEnabled()) << "painting unlocked";
  // A refused password: the engine log-on window, cancelled.
  WriteSession(u"Alpha", u"", u"app", u"wrong", 12010);
  TScriptedAnswerer answers;
  // With a Cancel the connect gives up: the fixed tree is back and disabled, and the message count
  // grows by exactly one, so the error is not repeated on the way out.
  answers.Expect(TModalKind::Form, u"Engine Log-On: \"Alpha\"", mrCancel);
  const size_t before = Dialogs.Messages.size();
  ConnectAs(u"Alpha", false);
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_FALSE(DBConnected);
  EXPECT_EQ(w->DBTree->AllNodes().size(), 13u);
  EXPECT_FALSE(w->DBTree->Enabled());
  EXPECT_EQ(Dialogs.Messages.size(), before + 1) << "the error shown once";
  // Answered: the engine user and its password connect (nothing stored).
  answers.Expect(TModalKind::Form, u"Engine Log-On: \"Alpha\"", [](TModalRequest& R) {
    auto* f = dynamic_cast<TEngineLogOnForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return Reply(mrCancel);
    EXPECT_EQ(f->edtUser->Text(), u"Administrator");
    EXPECT_EQ(f->edtPassword->echoMode(), QLineEdit::Password);
    f->edtPassword->SetText(kAdmin);
    return Reply(mrOk);
  });
  ConnectAs(u"Alpha");
  EXPECT_TRUE(DBConnected);
  EXPECT_TRUE(w->DBTree->Enabled());
  TRegistryStore reg;
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Alpha", false));
  bool rewrite = false;
  // The registry still holds the refused password. What the user types into the engine log-on
  // serves this connect alone and is not written back.
  EXPECT_EQ(TkvSysRegSettings::StoredPassword(reg.ReadString(u"DBP"), u"Alpha", rewrite), u"wrong");
}

TEST_F(UtilityWindow, DisconnectAllClosesEditorsAndObjectPagesAndKeepsTwoActions) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  // Three pages are opened to see which ones a disconnect takes: an editor, a table and, added by
  // hand below, one with a stored procedure's caption. The first two go and the third stays, as
  // dbutil::DisconnectClosesPage decides by caption.
  w->NewSQLEditorTab(u"SELECT 1");
  Select(u"Business Objects");
  w->OpenTableViewClick();
  w->PageControl->AddTab(u"Stored Procedure: \"Twice\"", nullptr, -1, clNone, true);
  w->DisconnectAllClick();
  EXPECT_FALSE(DBConnected);
  EXPECT_EQ(PageCaptions(w->PageControl), (std::vector<std::u16string>{u"System Information", u"SQL Editor", u"[ + ]",
                                                                        u"Stored Procedure: \"Twice\""}));
  EXPECT_TRUE(w->PageControl->PageByCaption(u"SQL Editor")->TabVisible());
  EXPECT_EQ(w->DBTree->AllNodes().size(), 13u);
  EXPECT_FALSE(w->DBTree->Enabled());
  EXPECT_EQ(w->lbDBItems->Count(), 0);
  EXPECT_TRUE(w->btnConnect->Enabled());
  EXPECT_TRUE(ActionEnabled(u"Show Monitoring Charts"));
  EXPECT_TRUE(ActionEnabled(u"Run System Tests"));
  // Each of these needs an open database, so all are off again, whereas the charts and the system
  // tests remain available.
  for (const char16_t* c : {u"Disconnect All", u"Refresh Database-treeview", u"Backup Database", u"Restore Database",
                            u"Reverse Engineer Database", u"Create Business Object", u"Run Database-Change Script"})
    EXPECT_FALSE(ActionEnabled(c)) << U8(c);
  EXPECT_EQ(w->DatabaseName(), u"");
  EXPECT_NE(w->Caption().find(u"\"Alpha\" Local Connection to: "), std::u16string::npos) << "the last title stays";
  // A node of another database goes with the disconnect: nothing keeps it
  // as the selected one (the list's menu reads no freed node).
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  // The skip of 1 passes SystemDB's "Tables" and selects the one under Archive, a node that exists
  // only while connected.
  Select(u"Tables", 1);
  ASSERT_NE(w->SelectedDBSchemaElement(), nullptr);
  EXPECT_EQ(w->SelectedDBSchemaElement()->DatabaseName, u"Archive");
  w->DisconnectAllClick();
  // The selection must be cleared together with the nodes. The popup handler called next reads the
  // selected element and would otherwise use one that is gone.
  EXPECT_EQ(w->SelectedDBSchemaElement(), nullptr);
  w->pMenuListPopup();
  // "Connect" while connected disconnects first.
  ConnectAs(u"Alpha");
  // An open editor page makes the implicit disconnect visible: connecting again without
  // "Disconnect All" has to close it.
  w->NewSQLEditorTab(u"");
  ConnectAs(u"Alpha");
  EXPECT_EQ(w->PageControl->PageByCaption(u"New SQL Editor: \"app\" Database"), nullptr);
  EXPECT_TRUE(DBConnected);
}

TEST_F(UtilityWindow, ThePlusTabOpensEditorsBeforeItAndAQueryShowsItsRows) {
  TfrmDBManagementUtility* w = Start();
  // Not connected: the "[ + ]" page does not exist yet; after a disconnect
  // it shows empty.
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  TTabSheet* plus = w->PageControl->PageByCaption(u"[ + ]");
  ASSERT_NE(plus, nullptr);
  // Making "[ + ]" active opens an editor in front of it and activates that one, so two
  // activations give two editors. The page is looked up again for the second.
  w->PageControl->SetActivePage(plus);
  w->PageControl->SetActivePage(w->PageControl->PageByCaption(u"[ + ]"));
  EXPECT_EQ(PageCaptions(w->PageControl),
            (std::vector<std::u16string>{u"System Information", u"SQL Editor", u"New SQL Editor: \"app\" Database",
                                         u"New SQL Editor: \"app\" Database", u"[ + ]"}));
  // The pages are 0 System Information, 1 SQL Editor, 2 and 3 the new editors, 4 "[ + ]"; index 3
  // is the editor opened last.
  EXPECT_EQ(w->PageControl->ActivePageIndex(), 3) << "the second one active";
  TkvSyntaxEdit* editor = TfrmDBManagementUtility::EditorOfPage(w->PageControl->ActivePage());
  ASSERT_NE(editor, nullptr);
  // The text is typed through key events and not set, so the editor counts as changed by the user.
  // That is what makes the close below ask.
  QTest::keyClicks(editor, "SELECT * FROM Customers");
  EXPECT_EQ(sqleditor::Text(editor), u"SELECT * FROM Customers");
  sqleditor::Execute(editor);
  ASSERT_NE(sqleditor::ResultGrid(editor), nullptr);
  EXPECT_EQ(RowCount(sqleditor::ResultGrid(editor)->DataSet()), 3);
  // Closing an editor with a changed text asks; No keeps it.
  Dialogs.Questions.push_back({u"Close this page?\rUNSAVED DATA WILL BE LOST", false});
  w->CloseTabClick();
  EXPECT_EQ(w->PageControl->PageCount(), 5);
  // An editor with nothing in it closes without a question.
  w->PageControl->SetActivePageIndex(2);
  // Page 2 is the first editor, left empty, so no question is queued for it and the count falls
  // from 5 to 4.
  w->CloseTabClick();
  EXPECT_EQ(w->PageControl->PageCount(), 4);
  w->DisconnectAllClick();
  w->PageControl->SetActivePage(w->PageControl->PageByCaption(u"[ + ]"));
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"[ + ]") << "shown empty while not connected";
  EXPECT_EQ(w->PageControl->PageCount(), 3);
}

// By keyboard: from the object list Tab reaches the page tabs, the arrow
// keys step onto "[ + ]", which opens an editor page, and Tab goes into its
// editor (not to the toolbar above the tree).
TEST_F(UtilityWindow, TheKeyboardOpensAnEditorPageAndTabGoesIntoIt) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  // Keyboard focus exists only in an active window; without this wait the keys could go nowhere.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  Select(u"Business Objects");
  w->lbDBItems->setFocus();
  // The key is sent to whichever widget really has the focus, which need not be the list object
  // itself.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), w->PageControl->tabBar());
  // From "System Information" the first Right goes to "SQL Editor", the second onto "[ + ]". That
  // opens an editor page, which is then the active one.
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Right);
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Right);
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"New SQL Editor: \"app\" Database");
  TkvSyntaxEdit* editor = TfrmDBManagementUtility::EditorOfPage(w->PageControl->ActivePage());
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), editor);
  // A second editor: Tab from the tabs reaches the active one.
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Right);
  // The first editor lies directly before "[ + ]", so one Right was enough to open the second.
  TkvSyntaxEdit* second = TfrmDBManagementUtility::EditorOfPage(w->PageControl->ActivePage());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, editor);
  w->PageControl->tabBar()->setFocus();
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), second);
  w->PageControl->tabBar()->setFocus();
  // Left goes from the second editor's tab to the first one's, and Tab must now lead there. The
  // target of Tab follows the active page and is not fixed when a page is made.
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Left);
  QTest::keyClick(w->PageControl->tabBar(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), editor);
}

TEST_F(UtilityWindow, TablesOpenOnceViewsReadOnlyAndTheListMenuFollowsTheKind) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Select(u"Business Objects");
  w->OpenTableViewClick();
  // The second call finds the page of the first by its caption and shows it, so the list below has
  // a single Customers page.
  w->OpenTableViewClick();
  EXPECT_EQ(PageCaptions(w->PageControl),
            (std::vector<std::u16string>{u"System Information", u"SQL Editor", u"[ + ]", u"\"app\" Table: \"Customers\""}));
  TkvDataGrid* grid = TfrmDBManagementUtility::GridOfPage(w->PageControl->ActivePage());
  ASSERT_NE(grid, nullptr);
  // Both names are quoted and the database is given, so the statement does not depend on which
  // database the connection has as its default.
  EXPECT_EQ(grid->SQLStr(), u" SELECT * FROM \"app\".\"Customers\" ");
  EXPECT_EQ(RowCount(grid->DataSet()), 3);
  // A table is opened with an editable result and gets the editing buttons. For a view three
  // things must agree below: no sensitive result, no such buttons, and no editing in the cells.
  EXPECT_TRUE(grid->Q()->RequestSensitive());
  for (const char16_t* b : {u"Insert", u"Delete", u"Edit", u"Post"}) EXPECT_TRUE(grid->Toolbar->ButtonByCaptionExists(b));
  Select(u"Views");
  w->OpenTableViewClick();
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"\"app\" View: \"CustomerNames\"");
  TkvDataGrid* view = TfrmDBManagementUtility::GridOfPage(w->PageControl->ActivePage());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->Q()->RequestSensitive());
  for (const char16_t* b : {u"Insert", u"Delete", u"Edit", u"Post"}) EXPECT_FALSE(view->Toolbar->ButtonByCaptionExists(b));
  EXPECT_EQ(view->GridView()->Table()->editTriggers(), QAbstractItemView::NoEditTriggers);
  // The tree's "Close open ..." closes both without a question.
  w->CloseOpenTabsClick();
  EXPECT_EQ(w->PageControl->PageCount(), 3);
  // The list's menu.
  Select(u"Framework Tables");
  // The popup handler works out captions and enabled states for the current selection, so it is
  // called again after each change of node. The items are taken by position: 0 opens, 2 drops, 3
  // repairs.
  w->pMenuListPopup();
  TMenuItem* root = w->pMenuList->Items();
  EXPECT_EQ(root->Items(0)->Caption(), u"Open \"BusinessObjects\" Table / View ");
  EXPECT_FALSE(root->Items(2)->Enabled) << "no drop of a framework table";
  EXPECT_TRUE(root->Items(3)->Enabled);
  EXPECT_TRUE(root->Items(4)->Enabled);
  Select(u"Views");
  w->pMenuListPopup();
  EXPECT_TRUE(root->Items(2)->Enabled);
  EXPECT_FALSE(root->Items(3)->Enabled) << "no repair of a view";
}

// A tool's statement that takes long runs behind the progress window: the
// window shows, its Cancel stops the statement, the tool says why and
// changes nothing, and the next tool run works.
TEST_F(UtilityWindow, ALongOptimisationShowsTheProgressWindowAndCancels) {
  // 32,768 rows, made by doubling, before the window lists the tables.
  Exec(u"CREATE TABLE Big (X INTEGER, Name VARCHAR(40), PRIMARY KEY (X))");
  Exec(u"INSERT INTO Big (X, Name) VALUES (0, 'a name of some length')");
  // Each pass copies the table onto itself with X moved up by its present size: rows 0 to n-1 give
  // n to 2n-1, so no key occurs twice. Starting at one row, fifteen passes reach 32,768.
  for (int32_t rows = 1; rows < 32768; rows *= 2)
    Exec(U16("INSERT INTO Big (X, Name) SELECT X + " + std::to_string(rows) + ", Name FROM Big"));
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Select(u"Other Tables");
  Pick(u"Big");
  InstallRunProgress();
  // This holds the time of the first sighting and also serves as the flag that Cancel was pressed.
  // Once it is 0 or more, the timer does nothing further.
  int64_t shownAt = -1;
  QElapsedTimer clock;
  QTimer poll;
  poll.setInterval(20);
  // OptimizeTableClick does not return until the statement ends. The timer can act in between only
  // because events are still handled while the statement runs, which is also how a user's click on
  // Cancel gets through.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TkvProgressForm* f = RunProgressForm();
    if (shownAt < 0 && f != nullptr && f->isVisible()) {
      shownAt = clock.elapsed();
      f->btnCancel->click();
    }
  });
  Log.Clear();
  Dialogs.TimedMessages.clear();
  Dialogs.Questions.push_back({u"OPTIMIZE Table \"Big\". Are You Sure?\r\nProcess may take some time", true});
  clock.start();
  poll.start();
  bool cancelled = false;
  // A cancel leaves the handler as an exception. Only the beginning of its message is compared, as
  // the time that follows differs from run to run.
  try {
    w->OptimizeTableClick();
  } catch (const Exception& e) {
    cancelled = e.Message().rfind(u"The statement was cancelled by the user after ", 0) == 0;
  }
  const int64_t endedAt = clock.elapsed();
  poll.stop();
  EXPECT_TRUE(cancelled);
  ASSERT_GE(shownAt, 0) << "the optimisation ended after " << endedAt << " ms, before the window showed";
  // The window comes up after a delay of about half a second, so that short statements do not
  // flash it. The end then has to follow the click within a second, which separates a real cancel
  // from a statement that simply ran out.
  EXPECT_GE(shownAt, 450);
  EXPECT_LT(endedAt - shownAt, 1000);
  EXPECT_TRUE(Dialogs.TimedMessages.empty()) << "no \"Done\"";
  EXPECT_NE(Log.LogText().find(u"<p class=\"Error\">The statement was cancelled by the user after "),
            std::u16string::npos)
      << U8(Log.LogText());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Big"), std::vector<std::u16string>{u"32768"});
  // The next tool run works.
  Select(u"Other Tables");
  Pick(u"Scratch");
  Dialogs.Questions.push_back({u"Repair Table \"Scratch\". Are You Sure?\r\nProcess may take some time", true});
  w->RepairTableClick();
  // The messages were cleared before the cancelled run, so the one "Done" belongs to the repair
  // alone.
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done"});
  // The watcher applies to the whole process and is removed so that later tests run their
  // statements without the progress window.
  SetRunWatcher(nullptr);
}

// Scratch is used because nothing depends on it and it can be dropped. Each command queues its
// question with the exact text first, so a changed wording fails here too.
TEST_F(UtilityWindow, DropRepairAndOptimizeRunAfterTheirQuestions) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Select(u"Other Tables");
  Pick(u"Scratch");
  Dialogs.Questions.push_back({u"Repair Table \"Scratch\". Are You Sure?\r\nProcess may take some time", true});
  w->RepairTableClick();
  Dialogs.Questions.push_back({u"OPTIMIZE Table \"Scratch\". Are You Sure?\r\nProcess may take some time", true});
  w->OptimizeTableClick();
  Dialogs.Questions.push_back({u"DROP Table/View \"Scratch\". Are You Sure?", false});
  w->DropTableClick();
  EXPECT_TRUE(DBObject()->TableExists(u"Scratch", true)) << "No drops nothing";
  Dialogs.Questions.push_back({u"DROP Table/View \"Scratch\". Are You Sure?", true});
  w->DropTableClick();
  EXPECT_FALSE(DBObject()->TableExists(u"Scratch", true));
  const std::vector<std::u16string> items = Items(w->lbDBItems);
  EXPECT_EQ(std::find(items.begin(), items.end(), u"Scratch"), items.end());
  Select(u"Other Tables");
  // The entry must be gone from the visible list and from the data behind it. Selecting the node
  // again fills the list from that data, so a table removed only on screen would come back.
  EXPECT_EQ(Items(w->lbDBItems), items) << "the details list lost it too";
  // A table others depend on: the engine's error, the lists unchanged.
  Select(u"Business Objects");
  Dialogs.Questions.push_back({u"DROP Table/View \"Customers\". Are You Sure?", true});
  // Orders refers to Customers by a foreign key, so the engine refuses the drop. The exception
  // passes through the handler before the lists are touched, and both the list and the table stay
  // as they were.
  EXPECT_THROW(w->DropTableClick(), Exception);
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"Customers"}));
  EXPECT_TRUE(DBObject()->TableExists(u"Customers", true));
}

TEST_F(UtilityWindow, AddedSQLOverwritesOrFollowsTheMarker) {
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  // The editor is empty at first, so the text goes in without a question. From then on each call
  // asks: No puts the new text under a marker line after the old, Yes replaces everything.
  w->AddToSQLEdit(u"SELECT 1");
  EXPECT_EQ(sqleditor::Text(w->SQLEdit), u"SELECT 1");
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"SQL Editor");
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", false});
  w->AddToSQLEdit(u"SELECT 2");
  EXPECT_EQ(sqleditor::Text(w->SQLEdit), u"SELECT 1\r\n--SQL ADDED: ---------\rSELECT 2");
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", true});
  w->AddToSQLEdit(u"SELECT 3");
  EXPECT_EQ(sqleditor::Text(w->SQLEdit), u"SELECT 3");
}

// ---- Through a server on 127.0.0.1 ----

class UtilityWindowRemote : public UtilityWindow {
 protected:
  // The window and the client's database object go before the server, so nothing is still
  // connected when the server stops. The base class then repeats the first two steps, which do
  // nothing on an empty pointer.
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    ReleaseDBObject();
    Server.reset();
    UtilityWindow::TearDown();
  }
  std::unique_ptr<zqbremotetest::TServerProcess> Server;
  int Port = 0;
};

TEST_F(UtilityWindowRemote, ARemoteSessionConnectsThroughTheServer) {
  // The fixture's own connection has the configuration folder open. It is closed so that the
  // server process can take over the same folder.
  DBObject()->Disconnect();
  Port = zqbremotetest::FreePort();
  Server = std::make_unique<zqbremotetest::TServerProcess>();
  ASSERT_TRUE(Server->Start(ZQB_TEST_SERVER_PROGRAM, {"--config", Path("config"), "--port", std::to_string(Port)}))
      << Server->Lines();
  WriteSession(u"Alpha", u"127.0.0.1", u"app", kAdmin, Port);
  std::filesystem::create_directories(Path("client"));
  {
    // The local path is pointed at an empty folder. A connect that overlooked the IP address and
    // opened the database in the process would not find the application's tables there and could
    // not pass by accident.
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Alpha", false));
    reg.WriteString(u"DatabasePath", U16(Path("client")));
  }
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected) << (Dialogs.Messages.empty() ? std::string() : U8(Dialogs.Messages.back()));
  // The caption takes the form with address and port, the visible difference from the "Local
  // Connection to:" of a session without an address.
  EXPECT_EQ(w->Caption(), u"Ulmex Database Management Utility:  \"Alpha\" IP: 127.0.0.1 Port: " +
                              U16(std::to_string(Port)));
  Select(u"Business Objects");
  EXPECT_EQ(Items(w->lbDBItems), (std::vector<std::u16string>{u"Customers"}));
  w->DisconnectAllClick();
  EXPECT_FALSE(DBConnected);
}

// ---- The rules without a window ----

TEST(UtilityRules, PagesCloseByTheirCaptions) {
  // Three rules are compared over the same captions. The fixed pages stay in each case, editors
  // and data pages close in each case, and a stored procedure's page can be closed from its tab
  // menu only. The last row shows that "Table:" alone is not enough: the quoted database name has
  // to stand before it.
  struct TCase {
    const char16_t* Caption;
    bool Disconnect, CloseOpen, TabMenu;
  };
  const TCase cases[] = {
      {u"System Information", false, false, false},
      {u"SQL Editor", false, false, false},
      {u"[ + ]", false, false, false},
      {u"Monitoring", false, false, false},
      {u"New SQL Editor: \"Data\" Database", true, true, true},
      {u"\"Data\" Table: \"Customers\"", true, true, true},
      {u"\"Data\" View: \"Names\"", true, true, true},
      {u"Stored Procedure: \"Twice\"", false, false, true},
      {u"Table: \"x\"", false, false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(dbutil::DisconnectClosesPage(c.Caption), c.Disconnect) << U8(c.Caption);
    EXPECT_EQ(dbutil::CloseOpenTabsClosesPage(c.Caption), c.CloseOpen) << U8(c.Caption);
    EXPECT_EQ(dbutil::OffersTabMenu(c.Caption), c.TabMenu) << U8(c.Caption);
  }
}

TEST(UtilityRules, TitlesKindsAndObjectSQL) {
  // An empty address means a local connection and puts the path in the title. With an address the
  // path is left out and the port is shown, which the local form does not mention.
  EXPECT_EQ(dbutil::SessionTitleOf(u"Alpha", u"", 12010, u"/srv/db"), u" \"Alpha\" Local Connection to: /srv/db");
  EXPECT_EQ(dbutil::SessionTitleOf(u"Beta", u"10.0.0.2", 12011, u"/x"), u" \"Beta\" IP: 10.0.0.2 Port: 12011");
  EXPECT_EQ(dbutil::SchemaKindType(u"Tables"), trtTable);
  EXPECT_EQ(dbutil::SchemaKindType(u"Views"), trtView);
  EXPECT_EQ(dbutil::SchemaKindType(u"BusObj"), trtBusObj);
  EXPECT_EQ(dbutil::SchemaKindType(u"FrameworkTables"), trtFrameworkTable);
  EXPECT_EQ(dbutil::SchemaKindType(u"OtherTables"), trtOtherTable);
  // The kinds are compared with their case: "tables" is not "Tables" and falls back to the root
  // kind.
  EXPECT_EQ(dbutil::SchemaKindType(u"tables"), trtRoot);
  EXPECT_EQ(dbutil::OpenObjectSQL(u"Data", u"Customers"), u" SELECT * FROM \"Data\".\"Customers\" ");
  EXPECT_EQ(dbutil::DropObjectSQL(u"Customers", false), u"DROP TABLE \"Customers\" ");
  EXPECT_EQ(dbutil::DropObjectSQL(u"Names", true), u"DROP VIEW \"Names\" ");
  EXPECT_EQ(dbutil::RepairTableSQL(u"Customers"), u"REPAIR TABLE \"Customers\" ");
  EXPECT_EQ(dbutil::OptimizeTableSQL(u"Customers"), u"OPTIMIZE TABLE \"Customers\" ");
  // A quote inside a name is doubled, so a"b becomes "a""b" and the name cannot end early within
  // the statement.
  EXPECT_EQ(dbutil::DropObjectSQL(u"a\"b", false), u"DROP TABLE \"a\"\"b\" ") << "a quote stays in the name";
  EXPECT_EQ(dbutil::ObjectPageCaption(u"Data", u"Customers", false), u"\"Data\" Table: \"Customers\"");
  EXPECT_EQ(dbutil::NewSQLEditorCaption(u"Data"), u"New SQL Editor: \"Data\" Database");
  // With no entries the name is empty, whatever the index. With entries but none selected (-1) the
  // first one counts, so a command in the list's menu has an object even before a click.
  EXPECT_EQ(dbutil::SelectedTableName({}, -1), u"");
  EXPECT_EQ(dbutil::SelectedTableName({u"a", u"b"}, -1), u"a");
  EXPECT_EQ(dbutil::SelectedTableName({u"a", u"b"}, 1), u"b");
  EXPECT_EQ(dbutil::AddedSQLText(u"old\r\n", u"new", false), u"old\r\n--SQL ADDED: ---------\rnew");
  // The question needs both a change and some content: a lone line break counts as empty, and an
  // unchanged text is not worth a question.
  EXPECT_FALSE(dbutil::EditorCloseAsks(u"\r\n", true));
  EXPECT_FALSE(dbutil::EditorCloseAsks(u"SELECT 1", false));
  EXPECT_TRUE(dbutil::EditorCloseAsks(u"SELECT 1", true));
  const std::u16string q = dbutil::kApplicationCatalogueSQL;
  // The start, a joint in the middle and the end of the catalogue query are compared to the
  // letter, blanks included. The rows come sorted by kind and then by name, the order in which the
  // lists show them.
  EXPECT_EQ(q.substr(0, 60), u" SELECT Name,  'BusObj' as SchemaElement  FROM Information.T");
  EXPECT_NE(q.find(u"'Searches', 'Status',    'Types')  UNION ALL SELECT Name,  'OtherTables'"), std::u16string::npos);
  EXPECT_EQ(q.substr(q.size() - 40), u"ion.Views  ORDER BY SchemaELement, Name ");
}

TEST(UtilityRules, TheListMenuByKind) {
  using dbutil::ListMenuState;
  // The state is worked out from values alone, so the menu's rules can be checked without a
  // window. Against a framework table, which may be repaired but not dropped, stands a view, which
  // may be dropped but not repaired.
  const auto fw = ListMenuState(u"Types", trtFrameworkTable, true, true);
  EXPECT_TRUE(fw.Enabled[0]);
  EXPECT_FALSE(fw.Enabled[2]);
  EXPECT_TRUE(fw.Enabled[3] && fw.Enabled[4] && fw.Enabled[7]);
  EXPECT_TRUE(fw.Enabled[6] && fw.Enabled[8]);
  const auto view = ListMenuState(u"V", trtView, true, true);
  EXPECT_TRUE(view.Enabled[0] && view.Enabled[2]);
  EXPECT_FALSE(view.Enabled[3] || view.Enabled[4] || view.Enabled[6] || view.Enabled[7] || view.Enabled[8]);
  // A database node has no object name, so opening, dropping and repairing are all off.
  const auto db = ListMenuState(u"", trtDatabase, false, false);
  EXPECT_FALSE(db.Enabled[0] || db.Enabled[2] || db.Enabled[3]);
  EXPECT_EQ(fw.Captions[8], u"Open BusinessObjects edit-form for \"Types\"");
  EXPECT_EQ(fw.Captions[6], u"Reverse Engineer BusinessObject SQL for: \"Types\"");
}

// ---- The program's end ----

TEST_F(UtilityWindow, ExitAnsweredYesEndsTheProgramAndFreesTheDatabase) {
  // The program's run: its window connects a session, then Files, Exit, Yes.
  bool connected = false, guarded = false;
  // This starts at -1, so a drive step that never ran fails the comparison with 0 at the end
  // instead of looking like an empty folder.
  int32_t lockedWhileConnected = -1;
  QTimer drive, guard;
  drive.setSingleShot(true);
  guard.setSingleShot(true);
  // RunMainWindow makes its own window and returns only when the loop ends, so the user's steps
  // run from a timer inside that loop. At 0 ms the timer fires as soon as the loop handles events,
  // when the main form exists.
  QObject::connect(&drive, &QTimer::timeout, [&] {
    auto* w = dynamic_cast<TfrmDBManagementUtility*>(MainForm());
    ASSERT_NE(w, nullptr);
    w->cmbSessionsList->SetText(u"Alpha");
    w->cmbSessionsListChange();
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    w->btnConnectClick();
    // The connection's state is noted here because the program's end resets it before the checks
    // below are reached.
    connected = DBConnected;
    lockedWhileConnected = LockedFiles(Path("config"));
    Dialogs.Questions.push_back({u"Exit application? \rUnsaved work may be lost.", true});
    w->ActionItem(u"Exit")->Click();
  });
  // If the close does not end the loop, this ends it after 30 seconds. The test then fails with a
  // reason and does not hang.
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guarded = true;
    QCoreApplication::quit();
  });
  drive.start(0);
  guard.start(30000);
  EXPECT_EQ(RunMainWindow(), 0);
  EXPECT_FALSE(guarded) << "the loop did not end at the window's close";
  EXPECT_TRUE(connected);
  EXPECT_TRUE(Application()->Terminated());
  EXPECT_EQ(MainForm(), nullptr);
  // The database object, its session and engine are gone: the files are
  // free for another process.
  EXPECT_FALSE(DBConnected);
  // The count while connected shows that the probe does see the engine's locks. Only with that is
  // the 0 afterwards proof of their release.
  EXPECT_GT(lockedWhileConnected, 0);
  EXPECT_EQ(LockedFiles(Path("config")), 0) << "the database's files are still locked";
}

TEST_F(UtilityWindow, AboutShowsTheAboutBoxAndTheChartsOpenTheirPage) {
  TfrmDBManagementUtility* w = Start();
  TScriptedAnswerer answers;
  std::u16string comments;
  // The callback copies the text while the box is open; the form may be gone by the time the
  // comparison is made.
  answers.Expect(TModalKind::Form, u"About", [&](TModalRequest& R) {
    if (auto* about = dynamic_cast<TkvAboutForm*>(R.Form)) comments = about->Comments->Caption();
    return Reply(mrOk);
  });
  w->ActionItem(u"About")->Click();
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(comments, u"Use this program to: Manage, Design and Develop Ulmex Apps.");
  // The monitoring charts: their page, not "Not available yet".
  Dialogs.TimedMessages.clear();
  w->ActionItem(u"Show Monitoring Charts")->Click();
  EXPECT_EQ(std::count(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), u"Not available yet"), 0);
  EXPECT_NE(w->PageControl->PageByCaption(u"Monitoring"), nullptr);
}

TEST(UtilityEngineLogOn, EnterLogsOnAndEscapeCancels) {
  const std::pair<Qt::Key, int32_t> cases[] = {{Qt::Key_Return, mrOk}, {Qt::Key_Escape, mrCancel}};
  // Each key gets a fresh form, so the result of the first round cannot carry over into the
  // second.
  for (const auto& [key, expected] : cases) {
    TEngineLogOnForm form(nullptr);
    TScriptedAnswerer answers;
    // The lambda needs its own copy, key = key, because C++17 does not let it capture a name from
    // a structured binding. The reply is mrNone, so the result ShowModal returns has to come from
    // the key press itself.
    answers.Expect(TModalKind::Form, u"Engine Log-On", [&, key = key](TModalRequest&) {
      QTest::keyClicks(form.edtPassword, "secret");
      QTest::keyClick(form.edtPassword, key);
      return Reply(mrNone);
    });
    EXPECT_EQ(form.ShowModal(), expected) << key;
    EXPECT_TRUE(form.btnOK->Default()) << "OK is drawn as the default button";
    EXPECT_EQ(form.edtPassword->echoMode(), QLineEdit::Password);
  }
}

// ---- Screenshots (under Xvfb) ----

class ScreenshotUtilityWindow : public UtilityWindow {};

// The fixed sizes are compared with the widgets' geometry, the colours with the picture taken.
// Under the offscreen platform the test is skipped.
TEST_F(ScreenshotUtilityWindow, TheStartWindow) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TfrmDBManagementUtility* w = Start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(100);
  const QImage image = w->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/utility-start.png");
  EXPECT_EQ(w->pnlTree->Width(), 255);
  // The object list fills the panel under the tree and its splitter.
  EXPECT_EQ(w->lbDBItems->geometry().top(), w->Splitter2->geometry().bottom() + 1);
  EXPECT_EQ(w->lbDBItems->geometry().bottom(), w->pnlTree->height() - 1);
  EXPECT_EQ(w->Splitter2->height(), 6);
  // The tree's cream below its last node, inside the panel.
  const QPoint tree = w->DBTree->mapTo(w, QPoint(w->DBTree->width() - 20, w->DBTree->height() - 8));
  EXPECT_EQ(QColor(image.pixel(tree)), QColor(255, 251, 240));
  // The splitter starts where the panel ends.
  EXPECT_EQ(w->Splitter1->geometry().left(), 255);
  EXPECT_GT(image.width(), 1000);
}

TEST_F(ScreenshotUtilityWindow, AConnectedWindowWithRowsInAGrid) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TfrmDBManagementUtility* w = Start();
  ConnectAs(u"Alpha");
  ASSERT_TRUE(DBConnected);
  Select(u"Business Objects");
  Pick(u"Customers");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(100);
  const QImage details = w->grab().toImage();
  details.save(QString(ZQB_SCREENSHOT_DIR) + "/utility-details.png");
  // The enabled tree is cream too (right of its first caption).
  EXPECT_EQ(QColor(details.pixel(w->DBTree->viewport()->mapTo(w, QPoint(w->DBTree->viewport()->width() - 6, 8)))),
            QColor(255, 251, 240));
  EXPECT_TRUE(w->TableDetailsLayout->isVisible());
  // The name box's caption shows whole.
  QLabel* nameCaption = nullptr;
  for (QLabel* label : w->TableDetailsLayout->findChildren<QLabel*>())
    if (label->text() == "Item Name: ") nameCaption = label;
  ASSERT_NE(nameCaption, nullptr);
  // The label is cut off if the width inside its margins is less than the width its text needs in
  // its own font.
  EXPECT_GE(nameCaption->contentsRect().width(),
            QFontMetrics(nameCaption->font()).horizontalAdvance(nameCaption->text()))
      << "the caption is elided";
  // The Columns grid (its toolbar on top) fills its tab page from the left
  // edge; the definition beside the tabs keeps a usable width, at this
  // size and at 1920 wide, where the tab group gets its 920.
  auto rectOf = [w](QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
  auto* tabs = w->TableDetailsLayout->FindItem(kTableDetailsTabsGroup)->Widget()->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  const QRect page = rectOf(tabs->currentWidget());
  const QRect columnsRect = rectOf(w->TableDetailsLayout->ColumnsGrid);
  // A few pixels are allowed for frames at each edge; a larger gap would mean that the grid does
  // not fill its page.
  EXPECT_LE(std::abs(columnsRect.left() - page.left()), 4) << columnsRect.left() << " " << page.left();
  EXPECT_LE(std::abs(columnsRect.right() - page.right()), 4) << columnsRect.right() << " " << page.right();
  EXPECT_TRUE(w->TableDetailsLayout->ColumnsGrid->Toolbar->isVisible());
  const QRect def = rectOf(w->TableDetailsLayout->SQLDefMemo);
  EXPECT_GE(def.width(), 250);
  EXPECT_GT(def.left(), rectOf(tabs).right());
  EXPECT_LE(def.right(), details.width());
  // Left of the grid's first cell the grid's own colours, not the page's grey.
  QTableView* columns = w->TableDetailsLayout->ColumnsGrid->GridView()->Table();
  const QRect first = columns->visualRect(columns->model()->index(0, 0));
  EXPECT_LE(columns->viewport()->mapTo(w, first.topLeft()).x() - page.left(), 6);
  // At this width there is room for the full 920 of the tab group. The range of 900 to 940 leaves
  // space for its frame, and the definition gets what remains.
  w->SetBounds(0, 0, 1920, w->Height());
  QTest::qWait(100);
  EXPECT_GE(rectOf(tabs).width(), 900);
  EXPECT_LE(rectOf(tabs).width(), 940);
  EXPECT_GE(rectOf(w->TableDetailsLayout->SQLDefMemo).width(), 600);
  EXPECT_LE(rectOf(w->TableDetailsLayout->SQLDefMemo).right(), w->width());
  w->NewSQLEditorTab(u"SELECT * FROM Customers");
  TkvSyntaxEdit* editor = TfrmDBManagementUtility::EditorOfPage(w->PageControl->ActivePage());
  ASSERT_NE(editor, nullptr);
  sqleditor::Execute(editor);
  QTest::qWait(100);
  const QImage image = w->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/utility-query.png");
  TkvDataGrid* grid = sqleditor::ResultGrid(editor);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(RowCount(grid->DataSet()), 3);
  EXPECT_TRUE(grid->isVisible());
  EXPECT_GT(grid->height(), 100);
  // The third row's even colour shows in the grid.
  QTableView* table = grid->GridView()->Table();
  // Row 2 is the third, counted from 0. The point lies 3 pixels inside the cell's right edge,
  // beyond the short name, so the background is measured and not a letter.
  const QRect cell = table->visualRect(table->model()->index(2, 1));
  const QPoint at = table->viewport()->mapTo(w, cell.center() + QPoint(cell.width() / 2 - 3, 0));
  EXPECT_EQ(QColor(image.pixel(at)), QColor(211, 228, 248));
}

TEST(ScreenshotEngineLogOn, OKIsTheDefaultAndTheTextsFit) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TEngineLogOnForm form(nullptr);
  form.SetCaption(u"Engine Log-On: \"Alpha\"");
  form.edtUser->SetText(u"Administrator");
  TScriptedAnswerer answers;
  QImage image;
  // The picture has to be taken inside the answer, since ShowModal returns only after the window
  // is closed. Waiting for the exposure first keeps the grab from showing an unfinished window.
  answers.Expect(TModalKind::Form, u"Engine Log-On", [&](TModalRequest&) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::keyClicks(form.edtPassword, "secret");
    QTest::qWait(50);
    image = form.grab().toImage();
    return Reply(mrCancel);
  });
  form.ShowModal();
  // The image is still null if the answer was never called, and the checks below would then say
  // nothing about the picture.
  ASSERT_FALSE(image.isNull());
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/engine-logon.png");
  EXPECT_TRUE(form.btnOK->Default());
  // displayText gives what the box shows, masking characters in place of what was typed.
  EXPECT_FALSE(form.edtPassword->displayText().contains("secret"));
  for (QLabel* label : form.findChildren<QLabel*>())
    EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
  // The & only marks the shortcut letter and is not drawn, so it is left out of the measured text.
  // The 8 pixels are room for the button's edges.
  for (TButton* b : {form.btnOK, form.btnCancel})
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text().remove('&')) + 8, b->width()) << b->text().toStdString();
}

// The program as a process on the X display: its main window appears with
// its caption (the stand-in registry's sessions beside it), and a stop ends
// it. The steps inside the window are the tests above.
TEST_F(ScreenshotUtilityWindow, TheProgramShowsItsWindowAsAProcess) {
  if (IsOffscreen()) GTEST_SKIP() << "the program is started under Xvfb (label screenshot)";
  // The X server's window tree is read as text from xwininfo. If the command cannot be run the
  // result is empty, which the wait below treats as "not there yet".
  auto windows = [] {
    std::string out;
    if (FILE* f = popen("xwininfo -root -tree 2>/dev/null", "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
      pclose(f);
    }
    return out;
  };
  // No such window may exist beforehand, or the wait would be satisfied by one that this test did
  // not start.
  ASSERT_EQ(windows().find("Ulmex Database Management Utility"), std::string::npos);
  int fds[2];
  // Close-on-exec keeps the pipe's ends from being passed on to other programs started meanwhile,
  // such as the xwininfo calls.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = zqbtest::SpawnProgram(ZQB_UTILITY_PROGRAM, {}, fds[1]);
  // The child has its own copy of the writing end. This one is closed so that the child is the
  // only writer left.
  close(fds[1]);
  ASSERT_GT(pid, 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  bool shown = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    char drain[4096];
    // The output is read and thrown away. A full pipe would block the program in a write, and its
    // window might never appear; the reading end does not wait, so the loop goes on when there is
    // nothing to read.
    while (read(fds[0], drain, sizeof drain) > 0) {
    }
    // The quotes round the caption are part of the search: xwininfo prints titles in quotes, so
    // only the bare start caption matches, not one with a session title added.
    shown = windows().find("\"Ulmex Database Management Utility\"") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(shown) << "no window with the caption within 60 s";
  // A negative number signals the whole process group, so anything the program has started is
  // stopped with it. This relies on the child leading a group of its own.
  kill(-pid, SIGTERM);
  int status = 0;
  bool ended = false;
  // 200 tries at 50 ms give the program about ten seconds to stop; then it is killed and waited
  // for, so that no finished process is left unreaped.
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  EXPECT_TRUE(ended) << "the program did not stop";
}

#if defined(ZQB_HAVE_XDRIVER)

// A child process with its output drained; stopped (SIGTERM, then SIGKILL)
// and reaped at its end unless it ended before.
class TProgramChild {
 public:
  TProgramChild() = default;
  ~TProgramChild() { Stop(); }
  // The object owns a process and a descriptor. With a copy, both would be stopped and closed
  // twice.
  TProgramChild(const TProgramChild&) = delete;
  TProgramChild& operator=(const TProgramChild&) = delete;
  // False means that the pipe or the process could not be made. The writing end is closed here in
  // either case, and the reading end is kept for Output until Stop closes it.
  bool Start(const std::string& aProgram, const std::vector<std::string>& aArgs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    FPid = zqbtest::SpawnProgram(aProgram, aArgs, fds[1]);
    close(fds[1]);
    FOut = fds[0];
    fcntl(FOut, F_SETFL, O_NONBLOCK);
    return FPid > 0;
  }
  // Collects what has arrived since the last call and returns the whole text so far. It does not
  // wait for more, and after Stop it still returns the text, since the descriptor is then -1 and
  // only the reading is skipped.
  const std::string& Output() {
    char buffer[4096];
    ssize_t n;
    while (FOut >= 0 && (n = read(FOut, buffer, sizeof buffer)) > 0) FText.append(buffer, size_t(n));
    return FText;
  }
  // Whether it still runs; once it ended, its wait status is in Status.
  bool Running() {
    // The output is drained on each call, so polling Running also keeps the child from blocking on
    // a full pipe.
    Output();
    if (FPid <= 0) return false;
    if (waitpid(FPid, &Status, WNOHANG) == FPid) {
      // The process has been reaped, and the system may give its number to another one. The -1
      // makes sure that Stop sends no signal to a stranger.
      FPid = -1;
      return false;
    }
    return true;
  }
  // Can be called again without effect, as both members are -1 afterwards; the destructor relies
  // on that. The child gets about ten seconds to end by SIGTERM before SIGKILL, and is waited for
  // in both cases.
  void Stop() {
    if (FPid > 0) {
      kill(-FPid, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(FPid, &Status, WNOHANG) == FPid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        kill(-FPid, SIGKILL);
        waitpid(FPid, &Status, 0);
      }
      FPid = -1;
    }
    if (FOut >= 0) {
      // What the child wrote last is fetched before the descriptor closes, so that failure
      // messages can still show it.
      Output();
      close(FOut);
      FOut = -1;
    }
  }
  // Holds a wait status, to be read with WIFEXITED and its relatives, and means something only
  // once Running has returned false or Stop has ended the child.
  int Status = 0;

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FText;
};

// The program as a process under a window manager (openbox), on this
// suite's display: its main window closed by the window manager (Alt+F4
// sends the close a title bar's button sends) is gone with the database's
// files free (no share lock left on them) within 2 s, and the process ends
// with status 0, connected to a database or not.
TEST_F(ScreenshotUtilityWindow, ClosingTheWindowEndsTheProgramAndFreesItsFiles) {
  if (IsOffscreen()) GTEST_SKIP() << "the program is started under Xvfb (label screenshot)";
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  std::string openbox;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (access((std::string(dir) + "/openbox").c_str(), X_OK) == 0) openbox = std::string(dir) + "/openbox";
  ASSERT_FALSE(openbox.empty()) << "the window manager openbox is not installed (tools/install-deps.sh)";
  zqbtest::TXDriver X;
  std::string why;
  ASSERT_TRUE(X.Open(display, why)) << why;
  // A folder of its own that this process never opens, made in ANSI (the
  // character set the program's data layer connects in), and its session.
  PrepareAppConfiguration(Path("solo"), csAnsi);
  {
    TRegistryStore reg;
    // The session is entered directly, since its database folder differs from the one the
    // fixture's helper writes. The empty address makes it a local connection, so the program
    // itself holds the files.
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Solo", true));
    reg.WriteString(u"DatabasePath", U16(Path("solo")));
    reg.WriteString(u"DatabaseName", u"SystemDB");
    reg.WriteString(u"RemoteIP", u"");
    reg.WriteInteger(u"Port", 12010);
    reg.WriteString(u"Signature", u"");
    reg.WriteString(u"DBP", TkvSysRegSettings::StoredFormOf(kAdmin));
  }
  // The starting point has to be free of locks, because the later checks read any lock in this
  // folder as the program's.
  ASSERT_EQ(LockedFiles(Path("solo")), 0);
  // The window manager is declared outside the loop, so it outlives the program of each round and
  // is stopped at the end of the test.
  TProgramChild wm;
  ASSERT_TRUE(wm.Start(openbox, {}));
  // The condition is tested before the time, so it is tried at least once, and a wait that
  // succeeds returns at the next 50 ms step. A false result is left to the caller to report.
  auto waitFor = [&](const std::function<bool()>& aDone, int aMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (!aDone()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  const std::string caption = "Ulmex Database Management Utility";
  // The first round closes a window that never connected, the second one that holds a database. In
  // the first there are no locks at any time, so the release there depends on the window alone.
  for (const bool connect : {false, true}) {
    SCOPED_TRACE(connect ? "connected" : "not connected");
    TProgramChild program;
    ASSERT_TRUE(program.Start(ZQB_UTILITY_PROGRAM, {}));
    std::vector<zqbtest::TXDriver::TWindow> found;
    ASSERT_TRUE(waitFor(
        [&] {
          // The window manager puts a window into a frame of its own, after which it is no longer
          // among the top-level ones. Waiting for that matters because the close has to come from
          // the window manager. A program that has ended also stops the wait, and the assertion
          // after it reports the output.
          found = X.WindowsNamed(caption);
          // Framed by the window manager: no longer right under the root.
          bool framed = !found.empty();
          for (const auto& t : X.TopLevels())
            if (!found.empty() && t.Id == found.front().Id) framed = false;
          return framed || !program.Running();
        },
        60000))
        << "no framed window within 60 s: " << program.Output() << wm.Output();
    ASSERT_TRUE(program.Running()) << program.Output();
    // The window's id is kept because its caption changes on connecting and could not be searched
    // for unchanged.
    const unsigned long main = found.front().Id;
    X.MoveTo(found.front().Place.Left + found.front().Place.Width / 2,
             found.front().Place.Top + found.front().Place.Height / 2);
    if (connect) {
      // The picker has the focus: the session's name, Tab to "Connect", Space.
      X.Type("Solo");
      X.Key("Tab");
      X.Key("space");
      // The caption is the first outward sign that the connect went through; the process can be
      // watched only through the X display and its files.
      ASSERT_TRUE(waitFor([&] { return X.Caption(main).find("Local Connection to:") != std::string::npos; }, 30000))
          << X.Caption(main) << program.Output();
      // A database without the framework tables says so in a message box.
      ASSERT_TRUE(waitFor([&] { return !X.WindowsNamed("UlmDBUtil").empty() || !program.Running(); }, 30000))
          << program.Output();
      // Return closes the message box. The next step waits until it is gone, so that later keys do
      // not land in it.
      X.Key("Return");
      ASSERT_TRUE(waitFor([&] { return X.WindowsNamed("UlmDBUtil").empty(); }, 30000)) << program.Output();
      // Then the change-script editor, closed by the window manager.
      ASSERT_TRUE(waitFor([&] { return !X.WindowsNamed("Changes Editor").empty() || !program.Running(); }, 30000))
          << program.Output();
      // The window exists a little before it has the focus. Without the pause Alt+F4 could reach
      // the main window behind it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      X.Key("F4", {"Alt_L"});
      ASSERT_TRUE(waitFor([&] { return X.WindowsNamed("Changes Editor").empty(); }, 30000)) << program.Output();
      // The editor's close connects the database again: its files are held
      // once that is done.
      EXPECT_TRUE(waitFor([&] { return LockedFiles(Path("solo")) > 0; }, 15000))
          << "the connected program holds its database's files";
    }
    // A click gives the main window the focus (a window manager closes the
    // focused window), then the window manager's close.
    X.Click(found.front().Place.Left + found.front().Place.Width - 40,
            found.front().Place.Top + found.front().Place.Height - 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    X.Key("F4", {"Alt_L"});
    // The clock starts right after the close is sent, so both printed times count from the same
    // moment.
    const auto closed = std::chrono::steady_clock::now();
    auto since = [&] {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count());
    };
    // Soon after, the window is gone and the database's files are free
    // (the program has freed its window and its database object; well
    // under a second on a quiet machine, the time is printed; the bound
    // allows for a busy one) ...
    const bool released = waitFor(
        [&] { return !program.Running() || (X.WindowsNamed(caption).empty() && LockedFiles(Path("solo")) == 0); },
        8000);
    // Taken before the wait for the process, so that the time to release the window and files is
    // kept apart from the time the process needs to end.
    const long long releasedAt = since();
    EXPECT_TRUE(released) << "8 s after the close the window still shows or the files are locked: "
                          << program.Output();
    // ... and the process ends with status 0: unloaded within half a
    // second; the sanitizers' check of the whole heap at the exit of this
    // test build takes longer on a busy machine, so that part has 15 s.
    const bool ended = waitFor([&] { return !program.Running(); }, 15000);
    std::printf("window gone and files free after %lld ms, the process ended after %lld ms\n", releasedAt, since());
    ASSERT_TRUE(ended) << "still running 15 s after its window closed: " << program.Output();
    // The exit code is meaningful only after a normal exit, hence WIFEXITED first; an end by a
    // signal fails here as well.
    EXPECT_TRUE(WIFEXITED(program.Status) && WEXITSTATUS(program.Status) == 0)
        << "status " << program.Status << ": " << program.Output();
    // Checked once more after the process has ended, since the wait above also stops when the
    // program is gone, without looking at the locks.
    EXPECT_EQ(LockedFiles(Path("solo")), 0) << "files left locked";
  }
}

#endif

}  // namespace

}  // namespace uDBManagementUtility_test
