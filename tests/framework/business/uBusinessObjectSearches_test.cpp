// A business object's searches, search form and grid, its links, the
// cascade-delete trigger and the self tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

// The search form as the forms layer's list window behaves: the rows of
// its SQL (ID, text), those holding the search text shown.
class TRecordingSearchForm : public TkvBOSearchForm {
 public:
  // The form keeps the caller's vector by pointer and appends to it, so the vector has to outlive
  // the form. The fixture passes its own FormCalls, which puts form creation and form calls into
  // one ordered list.
  explicit TRecordingSearchForm(std::vector<std::u16string>* Calls) : FCalls(Calls) {}
  void SetCaption(const std::u16string& aCaption) override { FCalls->push_back(u"Caption " + aCaption); }
  // Runs the statement at once and keeps its rows, which is why a list script has to select the
  // text first and the ID second: field 1 becomes the pair's first half, field 0 its second. The
  // query comes from DBExecQ and is not made here, so it is closed and unprepared both before and
  // after use.
  void SetSQLStr(const std::u16string& aSQL) override {
    FCalls->push_back(u"SQL " + aSQL);
    FRows.clear();
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->RefreshData(aSQL);
    for (q->First(); !q->Eof(); q->Next()) FRows.emplace_back(q->Fields(1)->AsInteger(), q->Fields(0)->AsString());
    q->CloseUnprepare();
    // A new statement drops any earlier search text: the full result is shown again until
    // SetSearchText narrows it.
    FShown = FRows;
  }
  void SetRows(const std::vector<std::pair<int32_t, std::u16string>>& aRows) override {
    FCalls->push_back(u"Rows " + U16(std::to_string(aRows.size())));
    FRows = FShown = aRows;
  }
  // Filters from FRows and not from what is shown, so a second search text does not narrow the
  // first one further. An empty text is found at position 0 of any row and therefore shows them
  // all.
  void SetSearchText(const std::u16string& aText) override {
    FCalls->push_back(u"Search " + aText);
    FShown.clear();
    for (const auto& r : FRows)
      if (Upper(r.second).find(Upper(aText)) != std::u16string::npos) FShown.push_back(r);
  }
  int32_t Count() override { return int32_t(FShown.size()); }
  // Returns -1 when nothing is shown, the same value PickModal gives for no choice.
  int32_t FirstID() override { return FShown.empty() ? -1 : FShown[0].first; }
  void Show() override { FCalls->push_back(u"Show"); }
  void Close() override { FCalls->push_back(u"Close"); }
  // Plays a user who picks the second line, so that a pick can be told from a caller that just
  // takes FirstID. With fewer than two lines shown it returns -1.
  int32_t PickModal() override {
    FCalls->push_back(u"Pick");
    return FShown.size() > 1 ? FShown[1].first : -1;
  }
  const std::vector<std::pair<int32_t, std::u16string>>& Shown() const { return FShown; }

 private:
  // Takes a copy, so the stored text keeps its case. Only a to z are raised, which is enough for
  // the names used here; other letters compare as they are.
  static std::u16string Upper(std::u16string S) {
    for (char16_t& c : S)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return S;
  }
  std::vector<std::u16string>* FCalls;
  // FRows holds the full result of the last load, FShown the part left by the search text. Both
  // loads set the two together.
  std::vector<std::pair<int32_t, std::u16string>> FRows, FShown;
};

// Stands in for the grid window: it notes what it was asked to load and lets the test decide
// whether the load succeeds.
class TRecordingGrid : public TkvBOSearchGrid {
 public:
  bool LoadGrid(TkvBusinessObject* aBO, const std::u16string& aCaption, const std::u16string& aSQLStr,
                const std::u16string& aSettings, int32_t aSaveID) override {
    // The five arguments are joined with bars into one string, so a test compares a whole load at
    // once. The entry is written before Opens is returned, so a refused load is recorded too.
    Loads.push_back(aBO->TableName + u"|" + aCaption + u"|" + aSQLStr + u"|" + aSettings + u"|" +
                    U16(std::to_string(aSaveID)));
    return Opens;
  }
  bool GridVisible(TkvBusinessObject*) override { return true; }
  std::vector<std::u16string> Loads;
  bool Opens = true;
};

// The world with a Stock table, three more people whose names differ in their apostrophes, and two
// saved searches on Orders. Forms are made by a maker that records them.
class Searches : public TBusinessWorld {
 protected:
  // The statements run on top of the base world's, and their order fixes the IDs the tests expect:
  // bolt 1, nut 2, washer 3, screw 4, and the saved searches Open 1 and Broken 2. A row put in
  // between shifts these numbers.
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    const std::u16string id = FirstIDOne();
    for (const std::u16string& t : std::vector<std::u16string>{
             u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Pat O''Brien', 'x', 1)",
             u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Sean o''brien-Hay', 'x', 1)",
             u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Ann OBrien', 'x', 1)",
             u"CREATE TABLE Stock (" + id + u", BarCode VARCHAR(30), FMID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))",
             u"INSERT INTO Stock (Name, FMID, BarCode) VALUES ('bolt', 501, '888')",
             u"INSERT INTO Stock (Name, FMID, BarCode) VALUES ('nut', 502, '777')",
             u"INSERT INTO Stock (Name, BarCode) VALUES ('washer', '777')",
             u"INSERT INTO Stock (Name, BarCode) VALUES ('screw', '777')",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ListScript) VALUES ('Stock', 'N', "
             u"10, 40, 'SELECT Name, ID FROM Stock ORDER BY Name')",
             u"INSERT INTO Searches (Name, Description, SQLStr, ObjectProperties, LinkTable) VALUES ('Open', "
             u"'orders not done', 'SELECT * FROM Orders WHERE Complete = FALSE', '[Grid]', 'Orders')",
             u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('Broken', 'SELEC nothing', 'Orders')",
         })
      s.push_back(t);
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    // The maker captures the fixture, so it must not stay registered once the test is over;
    // TearDown replaces it with an empty one.
    SetSearchFormMaker([this](TkvBusinessObject* BO) {
      FormCalls.push_back(u"Made " + BO->TableName);
      auto f = std::make_unique<TRecordingSearchForm>(&FormCalls);
      // The plain pointer is taken before the form is moved out to the business object, which owns
      // it from then on. LastForm is valid only as long as that object keeps the form.
      LastForm = f.get();
      return std::unique_ptr<TkvBOSearchForm>(std::move(f));
    });
  }
  // Both hooks are cleared before the base class takes the world down. The grid is a local of its
  // test, so this also covers a test that a failed ASSERT leaves before its own
  // SetSearchGrid(nullptr).
  void TearDown() override {
    SetSearchFormMaker({});
    SetSearchGrid(nullptr);
    TBusinessWorld::TearDown();
  }
  std::vector<std::u16string> FormCalls;
  TRecordingSearchForm* LastForm = nullptr;
};

// The condition goes in front of the first ORDER BY, found in any letter case. It starts with
// WHERE when the script has none and with AND when it has one. The third script has two ORDER BY
// parts, and everything from the first one on stays untouched behind the condition.
TEST_F(Searches, TheTextSearchBindsTheValueBeforeTheFirstOrderBy) {
  BuildObjects();
  TkvBusinessObject* people = BO(u"People");
  ASSERT_NE(people, nullptr);
  struct TCase {
    const char16_t* Script;
    const char16_t* SQL;
  } cases[] = {
      {u"SELECT FullName, ID FROM People ORDER BY FullName",
       u"SELECT FullName, ID FROM People  WHERE UPPER(FullName) LIKE :SearchText  ORDER BY FullName"},
      {u"SELECT FullName, ID FROM People WHERE ID > 1 order by FullName",
       u"SELECT FullName, ID FROM People WHERE ID > 1  AND UPPER(FullName) LIKE :SearchText  order by FullName"},
      {u"SELECT FullName, ID FROM People ORDER BY FullName, ID DESC ORDER BY x",
       u"SELECT FullName, ID FROM People  WHERE UPPER(FullName) LIKE :SearchText  ORDER BY FullName, ID DESC ORDER "
       u"BY x"},
  };
  for (const TCase& c : cases) {
    people->SetListScript(c.Script);
    EXPECT_EQ(people->TextSearchSQL(), c.SQL) << ZQBToUtf8(c.Script);
  }

  // The apostrophe reaches the statement only as the bound value.
  people->SetListScript(cases[0].Script);
  // Both sides are compared in upper case, so o'brien finds Pat O'Brien and Sean o'brien-Hay. Ann
  // OBrien has no apostrophe and stays out, which gives the two rows expected below.
  people->ExecuteTextSearch(u"o'brien");
  EXPECT_TRUE(Dialogs.Messages.empty()) << ZQBToUtf8(Dialogs.Messages.empty() ? u"" : Dialogs.Messages.back());
  ASSERT_NE(LastForm, nullptr);
  ASSERT_EQ(LastForm->Shown().size(), 2u);
  EXPECT_EQ(LastForm->Shown()[0].second, u"Pat O'Brien");
  EXPECT_EQ(LastForm->Shown()[1].second, u"Sean o'brien-Hay");
  EXPECT_NE(std::find(FormCalls.begin(), FormCalls.end(), u"Caption RECORD Search: People ... searching on \"o'brien\""),
            FormCalls.end());

  // One record found: the object moves to it and the form closes.
  FormCalls.clear();
  // Matches Ann OBrien alone. FormCalls was cleared just before, so the single Close also shows
  // that no second form was made and no rows were handed over for one hit.
  people->ExecuteTextSearch(u"ann ob");
  EXPECT_EQ(people->GetID(), 10);
  EXPECT_EQ(FormCalls, std::vector<std::u16string>{u"Close"});
  // None: said so.
  people->ExecuteTextSearch(u"'; DROP TABLE People --");
  EXPECT_EQ(Dialogs.Messages.back(), u"Search returned no records ...");
  // The count is unchanged at nine because the whole typed text was a value to compare with and
  // not part of the statement.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM People"), std::vector<std::u16string>{u"9"});

  // No text typed and the question declined: cancelled.
  Dialogs.Questions = {{u"No Search Text Entered! \r\n9 records in this table ... may be slow.", false}};
  // The world answers the prepared question with false. The question names the table's row count,
  // so it has to be kept in step with the people inserted in MoreTables.
  people->ExecuteTextSearch(u"");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Cancelled");

  // A list script without a name column: its error reaches the caller.
  TkvBusinessObject* stock = BO(u"Stock");
  stock->SetListScript(u"SELECT Name, ID FROM Stock ORDER BY ID");
  EXPECT_THROW(stock->ExecuteTextSearch(u"x"), Exception);
}

// One entry point tries several meanings of the typed text. The cases cover a number matching
// FMID, a bar code held by one row or by several, a text found in the list, and a number that
// matches nothing.
TEST_F(Searches, NumberBarCodeAndQuickSearches) {
  BuildObjects();
  TkvBusinessObject* stock = BO(u"Stock");
  ASSERT_NE(stock, nullptr);
  struct TCase {
    const char16_t* Text;
    // The value -2 marks a case whose final position is not checked.
    int32_t ID;               // where the object stands afterwards
    const char16_t* Message;  // the message shown, or nullptr
  } cases[] = {
      {u"501", 1, nullptr},   // the FMID
      {u"888", 1, nullptr},   // one bar code
      {u"777", 4, u"Multiple products have this bar-code"},  // three: the newest
      {u"bolt", 1, nullptr},  // one line of the list
      {u"12345", -2, u"Search of the table \"Stock\" with the text: \"12345\" returned no records"},
  };
  for (const TCase& c : cases) {
    Dialogs.Messages.clear();
    // Each case starts on nut, ID 2, where no case is expected to end, so a search that moves
    // nothing cannot pass by chance.
    stock->SetID(2);
    stock->ExecuteIntelligentSearch(c.Text);
    if (c.ID != -2) EXPECT_EQ(stock->GetID(), c.ID) << ZQBToUtf8(c.Text);
    // Without an expected message no dialog may appear at all. Otherwise the last message has to
    // begin with the given text, and whatever follows is left open.
    if (c.Message == nullptr)
      EXPECT_TRUE(Dialogs.Messages.empty()) << ZQBToUtf8(c.Text);
    else
      EXPECT_TRUE(!Dialogs.Messages.empty() && Dialogs.Messages.back().find(c.Message) == 0) << ZQBToUtf8(c.Text);
  }
  // Several lines: the form stays open with them.
  stock->ExecuteIntelligentSearch(u"w");
  EXPECT_EQ(LastForm->Count(), 2);  // screw, washer

  // The pick: the list script, the form closed first, the modal choice.
  FormCalls.clear();
  // By name the list runs bolt, nut, screw, washer, and PickModal takes the second. Loading the
  // script again also removed the filter w of the search before; with it still in force the second
  // line would be washer, ID 3.
  EXPECT_EQ(stock->PickID(), 2);  // the second line by name: nut
  EXPECT_EQ(FormCalls, (std::vector<std::u16string>{u"SQL SELECT Name, ID FROM Stock ORDER BY Name", u"Close",
                                                     u"Pick"}));

  // No list script at all.
  TkvBusinessObject* sales = BO(u"SalesOrders");
  sales->SetListScript(u"");
  sales->ExecuteIntelligentSearch(u"big");
  // Comparing rfind from position 0 with 0 asks whether the message starts with this text, so the
  // advice that follows may change freely.
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"Business Object \"SalesOrders\" does not have a \"ListScript\", cannot "
                                          u"search.\rIf you want",
                                          0),
            0u);
}

// Saved searches reach the user in two ways, as actions in the object's list and by name through
// ShowGrid, and both end in LoadGrid of the registered grid.
TEST_F(Searches, SavedSearchesAsActionsAndInTheGrid) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  orders->RefreshSearches();
  // The second call is deliberate: a refresh has to replace the search actions of the first one
  // and not add to them.
  orders->RefreshSearches();
  // A caption is the name, followed by a colon and the description if there is one, so Broken
  // stands alone. The list runs by name: Broken comes first though Open was inserted before it.
  EXPECT_EQ(orders->ActionsList->CaptionsByTargetType(atEntity, atSearch), u"Broken, Open: orders not done, ")
      << "the captions as the list makes them, never doubled";
  // A search added: the data layer's reload through the hooks.
  Exec(u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('Closed', 'SELECT 1', 'orders')");
  BusinessObjectHooks()->RefreshSearches(u"Orders");
  EXPECT_EQ(orders->ActionsList->CaptionsByTargetType(atEntity, atSearch),
            u"Broken, Closed, Open: orders not done, ");
  TRecordingGrid grid;
  SetSearchGrid(&grid);
  orders->RunActionByName(u"Open: orders not done");
  ASSERT_EQ(grid.Loads.size(), 1u);
  // The recorded parts are the table, the caption, the SQL, the settings from ObjectProperties and
  // the ID of the saved search, 1 for Open as the first row inserted.
  EXPECT_EQ(grid.Loads[0], u"Orders|Open: orders not done|SELECT * FROM Orders WHERE Complete = FALSE|[Grid]|1");
  // The name is found in any letter case, but the caption passed on is the name as the caller
  // wrote it, without the description.
  EXPECT_TRUE(orders->ShowGrid(u"OPEN"));
  EXPECT_EQ(grid.Loads.back(), u"Orders|OPEN|SELECT * FROM Orders WHERE Complete = FALSE|[Grid]|1");
  EXPECT_TRUE(orders->GridVisible());

  EXPECT_FALSE(orders->ShowGrid(u"Nobody's view"));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No search found for \"Nobody's view\" ");
  // From here the grid refuses to load. ShowGrid has to report that as false, with a short message
  // for the user and a log entry that links to the saved search.
  grid.Opens = false;
  // With SQL and an ID passed in, these are used as given: the log names 3, the ID from this call,
  // although the stored search Broken has ID 2.
  EXPECT_FALSE(orders->ShowGrid(u"Broken", u"SELEC nothing", u"", 3));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"SQLStr for View \"Broken\" badly formated. ERR uEntities 1618");
  EXPECT_NE(Log.LogText().find(u"<p class=\"Error\"><a href=\"Searches,3\">SQLStr for View \"Broken\" badly "
                               u"formatted. SaveID: 3</a></p>"),
            std::u16string::npos);
  SetSearchGrid(nullptr);
  // With no grid registered the answer is false, even though the recording grid itself says true
  // to any object.
  EXPECT_FALSE(orders->GridVisible());
}

// Objects with children, comments and images, and links both ways.
class Links : public TBusinessWorld {
 protected:
  // Projects comes before Tasks and Milestones because their foreign keys refer to it, and the old
  // Links table is dropped before one with type and strength columns takes its name. Roof, ID 1,
  // has a task, a milestone, a comment, a file note, an image and a link. Cellar, ID 2, has a
  // comment, a file note and a link, which must survive when roof is deleted.
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = TBusinessWorld::MoreTables();
    const std::u16string id = FirstIDOne();
    for (const std::u16string& t : std::vector<std::u16string>{
             u"CREATE TABLE Projects (" + id + u", Name VARCHAR(60), PRIMARY KEY (ID))",
             u"CREATE TABLE Tasks (" + id +
                 u", ProjectsID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID), CONSTRAINT ProjectsID FOREIGN KEY "
                 u"(ProjectsID) REFERENCES Projects (ID) DESCRIPTION 'Parent')",
             u"CREATE TABLE Milestones (" + id +
                 u", ProjectsID INTEGER, Name VARCHAR(60), PRIMARY KEY (ID), CONSTRAINT ProjectsID FOREIGN KEY "
                 u"(ProjectsID) REFERENCES Projects (ID) DESCRIPTION 'Parent')",
             u"CREATE TABLE Images (" + id + u", LinkTable VARCHAR(60), LinkID INTEGER, PRIMARY KEY (ID))",
             u"DROP TABLE Links",
             u"CREATE TABLE Links (" + id +
                 u", StartTable VARCHAR(60), StartID INTEGER, EndTable VARCHAR(60), EndID INTEGER, LinksTypeID "
                 u"INTEGER, StrengthID INTEGER, PRIMARY KEY (ID))",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, LinkToComments, LinkToImages, "
             u"CreatesLinks, DisplayScript) VALUES ('Projects', 'N', 10, 50, TRUE, TRUE, TRUE, 'SELECT Name FROM "
             u"Projects WHERE ID = %d')",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Tasks', 'C', 10, 51)",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Milestones', 'C', 10, 52)",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Images', 'H', 0, 53)",
             u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, AcceptsLinks, CreatesLinks, "
             u"LinkToComments) VALUES ('Odd''Table', 'N', 10, 54, TRUE, TRUE, TRUE)",
             u"UPDATE BusinessObjects SET AcceptsLinks = TRUE WHERE Name IN ('People', 'SalesOrders')",
             u"UPDATE BusinessObjects SET DisplayScript = 'SELECT Name FROM SalesOrders' WHERE Name = 'SalesOrders'",
             u"INSERT INTO Projects (Name) VALUES ('roof')",
             u"INSERT INTO Projects (Name) VALUES ('cellar')",
             u"INSERT INTO Tasks (ProjectsID, Name) VALUES (1, 'tiles')",
             u"INSERT INTO Milestones (ProjectsID, Name) VALUES (1, 'dry')",
             u"INSERT INTO Comments (LinkTable, LinkID, Name) VALUES ('Projects', 1, 'note')",
             u"INSERT INTO Comments (LinkTable, LinkID, Name) VALUES ('Projects', 2, 'other')",
             u"INSERT INTO FileNotes (LinkTable, LinkID) VALUES ('Projects', 1)",
             u"INSERT INTO FileNotes (LinkTable, LinkID) VALUES ('Projects', 2)",
             u"INSERT INTO Images (LinkTable, LinkID) VALUES ('Projects', 1)",
             u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('Projects', 2, 'People', 2)",
             u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('Projects', 1, 'People', 2)",
         })
      s.push_back(t);
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
  }
};

// The template is one statement that collects a record's linked rows from several tables, with the
// record's ID left open for Format.
TEST_F(Links, AllLinksOrderTheChildrenThenCommentsFileNotesAndImages) {
  BuildObjects();
  TkvBusinessObject* projects = BO(u"Projects");
  ASSERT_NE(projects, nullptr);
  ASSERT_EQ(projects->ChildBOList.Count(), 2);
  const std::u16string templ = projects->AllLinksSQL();
  // The addresses are compared, not the texts: AllLinksSQL returns a reference to a stored string,
  // so the second call must not build a new one.
  EXPECT_EQ(&projects->AllLinksSQL(), &projects->AllLinksSQL()) << "made once";
  EXPECT_EQ(templ.find(u"$$"), std::u16string::npos);
  const std::u16string tail = u" RANGE 0 TO 20 ) AS \"Images\" \r\r ORDER BY \"Order\" ";
  EXPECT_EQ(templ.substr(templ.size() - tail.size()), tail);
  // The last column is the order number, counting on from the children through Comments and
  // FileNotes to Images, here 0 to 4. The second is the icon, such as 51 for Tasks.
  const std::vector<std::u16string> rows = Rows(Format(templ, {1}));
  // The test does not rely on which child comes first. It reads both names from ChildBOList and
  // builds the expected rows from them.
  const std::u16string first = projects->ChildBOList.Names(0), second = projects->ChildBOList.Names(1);
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"1|" + std::u16string(first == u"Tasks" ? u"51" : u"52") + u"|" +
                                                   first + u"|0",
                                               u"1|" + std::u16string(second == u"Tasks" ? u"51" : u"52") + u"|" +
                                                   second + u"|1",
                                               u"1|98|Comments|2", u"1|167|FileNotes|3", u"1|53|Images|4"}));
  // An object with nothing linked has no template.
  EXPECT_EQ(BO(u"SalesOrders")->AllLinksSQL(), u"");
}

TEST_F(Links, TheLinksListTakesTheOtherEndsDisplayScripts) {
  BuildObjects();
  TkvBusinessObject* projects = BO(u"Projects");
  // People accepts links (its display script has FROM and WHERE); the
  // SalesOrders script has no WHERE, so SalesOrders is left out.
  EXPECT_EQ(projects->LinksListSQL(),
            u"SELECT FullName, \r 'People' as LinkTable, \r Ty1.Name as LinkType, \r Ty2.Name as Strength, \r 11 as "
            u"Icon, \r L.ID as LinkID \rFROM People    LEFT JOIN Links L ON L.EndID = \"People\".ID \r    LEFT JOIN "
            u"Types Ty1 ON Ty1.ID = L.LinksTypeID \r    LEFT JOIN Types Ty2 ON Ty2.ID = L.StrengthID \r WHERE "
            u"L.EndTable = 'People' \r AND L.StartTable = 'Projects' \r AND L.StartID = %0:d \r");
  // Cellar's only link is the first row of Links, to person 2. It has no type or strength, and
  // because those tables are joined with LEFT JOIN the row still appears, with NULL in both
  // columns.
  EXPECT_EQ(Rows(Format(projects->LinksListSQL(), {2})), std::vector<std::u16string>{u"Ada Smith|People|NULL|NULL|11|1"});
  // The other way: who links to People.
  const std::u16string toPeople = BO(u"People")->LinksListSQL();
  // Seen from People the ends change places: the join goes over StartID to find the projects, and
  // the open ID is compared with EndID.
  EXPECT_NE(toPeople.find(u"LEFT JOIN Links L ON L.StartID = \"Projects\".ID"), std::u16string::npos);
  EXPECT_NE(toPeople.find(u"WHERE L.EndTable = 'People' \r AND L.StartTable = 'Projects' \r AND L.EndID = %0:d"),
            std::u16string::npos);
  // Both projects link to person 2, so two rows come back where cellar alone gave one.
  EXPECT_EQ(Rows(Format(toPeople, {2})).size(), 2u);
}

TEST_F(Links, ShortcutLinksFillTheWindowsBar) {
  // Keeps the bar's entries as text, in the order table, ID, image, so that the last one can be
  // compared as a whole.
  struct TBarWindow : TkvHolderWindow {
    using TkvHolderWindow::TkvHolderWindow;
    void ClearShortcutLinks() override { Links.clear(); }
    void SetShortcutLinksVisible(bool V) override { Visible = V; }
    void AddShortcutLink(int32_t aID, int32_t aImage, const std::u16string& aTable) override {
      Links.push_back(aTable + u"," + U16(std::to_string(aID)) + u"," + U16(std::to_string(aImage)));
    }
    std::vector<std::u16string> Links;
    // Starts as true, so the false seen after the second refresh can only come from a call of
    // SetShortcutLinksVisible.
    bool Visible = true;
  };
  BuildObjects();
  TkvBusinessObject* projects = BO(u"Projects");
  auto* w = new TBarWindow(projects);
  projects->SetHolderForm(w);
  // Roof has one row in each of five tables, which gives the five entries. The window is set
  // before the refresh because the refresh writes to it.
  projects->SetID(1);
  projects->RefreshShortcutLinks();
  EXPECT_TRUE(w->Visible);
  EXPECT_EQ(w->Links.size(), 5u);
  EXPECT_EQ(w->Links.back(), u"Images,1,53");
  // The five tables the bar draws on are emptied, but roof's row in Links stays. The bar is hidden
  // all the same, so a link to another object does not count as an entry.
  Exec(u"DELETE FROM Tasks");
  Exec(u"DELETE FROM Milestones");
  Exec(u"DELETE FROM Comments");
  Exec(u"DELETE FROM FileNotes");
  Exec(u"DELETE FROM Images");
  projects->RefreshShortcutLinks();
  EXPECT_FALSE(w->Visible) << "no linked row hides the bar";
  EXPECT_TRUE(w->Links.empty());
}

TEST_F(Links, TheCascadeTriggerPreparesAndDeletesTheSharedRows) {
  BuildObjects();
  EXPECT_EQ(BO(u"Products")->GenerateCascadeDeletesTrigger(), u"") << "no shared detail rows";
  TkvBusinessObject* orders = BO(u"Orders");
  // Orders shares Comments and FileNotes but no images or links, so there are two deletes. Each is
  // built as a string for EXECUTE IMMEDIATE, which is why the table name stands in doubled quotes
  // and the ID is cast to text.
  EXPECT_EQ(orders->GenerateCascadeDeletesTrigger(),
            u" CREATE TRIGGER \"CascadeLinkTableDeletes\" BEFORE DELETE ON \"Orders\" \r BEGIN \r  EXECUTE IMMEDIATE "
            u"\r ' DELETE FROM Comments WHERE LinkID = ' + CAST(OLDROW.ID AS VARCHAR(20)) + \r ' AND LinkTable = "
            u"''Orders'' ' + #13;  EXECUTE IMMEDIATE \r ' DELETE FROM FileNotes WHERE LinkID = ' + CAST(OLDROW.ID AS "
            u"VARCHAR(20)) + \r ' AND LinkTable = ''Orders'' '; \r \r END!\r");

  TkvBusinessObject* projects = BO(u"Projects");
  const std::u16string text = projects->GenerateCascadeDeletesTrigger();
  ASSERT_EQ(text.rfind(u" CREATE TRIGGER", 0), 0u);
  // The data layer's script of an object ("Reverse Engineer BusinessObject
  // SQL") takes the same text through the hooks.
  EXPECT_EQ(BusinessObjectHooks()->ObjectText(u"Projects", u"CascadeDeletesTrigger"), text);
  EXPECT_EQ(BusinessObjectHooks()->ObjectText(u"Products", u"CascadeDeletesTrigger"), u"");
  // The text ends with an exclamation mark and a carriage return, which close the statement in a
  // script. They are cut off before the engine is given the statement on its own.
  ASSERT_EQ(text.substr(text.size() - 2), u"!\r");
  Exec(text.substr(0, text.size() - 2));
  EXPECT_EQ(projects->GenerateCascadeDeletesTrigger().rfind(u" ALTER TRIGGER", 0), 0u) << "the trigger exists now";
  // The children refer to Projects by foreign key and the trigger handles only the shared tables,
  // so their rows have to go first or the delete of project 1 would be refused.
  Exec(u"DELETE FROM Tasks");
  Exec(u"DELETE FROM Milestones");
  Exec(u"DELETE FROM Projects WHERE ID = 1");
  // Only the rows of project 2 may be left. This shows that the trigger compares the ID as well as
  // the table name; Images had a row for project 1 alone and ends up empty.
  EXPECT_EQ(Rows(u"SELECT LinkID FROM Comments WHERE LinkTable = 'Projects'"), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(Rows(u"SELECT LinkID FROM FileNotes WHERE LinkTable = 'Projects'"), std::vector<std::u16string>{u"2"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), std::vector<std::u16string>{u"0"});
  EXPECT_EQ(Rows(u"SELECT StartID FROM Links WHERE StartTable = 'Projects'"), std::vector<std::u16string>{u"2"});

  // A name with a quote (which no table of this engine has): quoted in
  // every place.
  TkvBusinessObject* odd = BO(u"Odd'Table");
  ASSERT_NE(odd, nullptr);
  const std::u16string oddText = odd->GenerateCascadeDeletesTrigger();
  EXPECT_NE(oddText.find(u"ON \"Odd'Table\""), std::u16string::npos);
  EXPECT_NE(oddText.find(u"' AND LinkTable = ''Odd''''Table'' '"), std::u16string::npos);
  EXPECT_NE(oddText.find(u"' AND StartTable = ''Odd''''Table'' '"), std::u16string::npos);
}

class SelfTests : public TBusinessWorld {
 protected:
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
  }
  // The log's entries, newest first.
  std::vector<std::u16string> Entries() {
    std::vector<std::u16string> out;
    const std::u16string& t = Log.LogText();
    for (size_t at = t.find(u"<p"); at != std::u16string::npos; at = t.find(u"<p", at + 2)) {
      const size_t end = t.find(u"</p>\r", at);
      out.push_back(t.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at));
    }
    return out;
  }
};

// Three dashboard actions are run and one of them throws. The run has to carry on to the third,
// return the number of failures and leave the report action alone.
TEST_F(SelfTests, TestActionsCountsTheFailuresAndGoesOn) {
  BuildObjects();
  TkvBusinessObject* orders = BO(u"Orders");
  std::vector<std::u16string> ran;
  orders->AddAction(u"Board A", [&](TObject*) { ran.push_back(u"A"); }, atDashboard, atEntity, 0, -1);
  orders->AddAction(u"Board B", [&](TObject*) { throw Exception(u"no data for B"); }, atDashboard, atEntity, 0, -1);
  TkvAction* c = orders->AddAction(u"Board C", [&](TObject*) { ran.push_back(u"C"); }, atDashboard, atRecord, 0, -1);
  c->ResourceID = 12;
  orders->AddAction(u"Not a board", [&](TObject*) { ran.push_back(u"R"); }, atReport, atEntity, 0, -1);
  // Counted after the objects are built, so that entries already in the log do not matter.
  const int32_t before = int32_t(Entries().size());
  EXPECT_EQ(orders->TestActions(atDashboard), 1);
  EXPECT_EQ(ran, (std::vector<std::u16string>{u"A", u"C"}));
  const std::vector<std::u16string> e = Entries();
  // One entry for each of the three dashboards and one for the summary. Newest first means the
  // summary is e[0] and Board A, which ran first, is e[3].
  ASSERT_EQ(int32_t(e.size()), before + 4);
  EXPECT_EQ(e[0], u"<p class=\"SectionEnd\">Orders Dashboard 3 Dashboards tested 1 errors\r");
  EXPECT_EQ(e[1], u"<p class=\"Standard\">ORDERS \"Board C \"Record  Dashboard\"  ResourceID: 12\" Tested OK");
  EXPECT_EQ(e[2], u"<p class=\"Error\">ERROR: Board B Generated an error:<br> no data for B\r");
  EXPECT_EQ(e[3], u"<p class=\"Standard\">ORDERS \"Board A \"Entity  Dashboard\" \" Tested OK");
}

TEST_F(SelfTests, OpenEditAndInsert) {
  BuildObjects();
  // No rows: nothing opens.
  EXPECT_FALSE(BO(u"Notes")->TestOpen());
  EXPECT_EQ(Entries()[0], u"<p class=\"Standard\">No data yet present for <b>Notes</b> BusinessObject.");
  EXPECT_TRUE(BO(u"Orders")->TestOpen());
  EXPECT_EQ(BO(u"Orders")->GetID(), 2);
  EXPECT_EQ(Entries()[0], u"<p class=\"Standard\">Orders BusinessObject Form <b>opened</b> OK.\r");

  // Complete changed and changed back, then posted.
  Exec(u"UPDATE Orders SET Complete = FALSE WHERE ID = 2");
  EXPECT_TRUE(BO(u"Orders")->TestEdit());
  EXPECT_EQ(Entries()[0], u"<p class=\"Success\">Orders BusinessObject Form Edited: Value of the \"Complete\" field "
                          u"changed. <br> And successfully posted ALL OK.</p>");
  EXPECT_EQ(Rows(u"SELECT Complete FROM Orders WHERE ID = 2"), std::vector<std::u16string>{u"False"});
  // A table with none of the fields the edit test can change still counts as passed; the log asks
  // for a manual test instead.
  EXPECT_TRUE(BO(u"SalesOrders")->TestEdit());
  EXPECT_NE(Entries()[0].find(u"Current/Complete/DateCreated fields not available to test edit, please test "
                              u"manually."),
            std::u16string::npos);

  // A master's insert fills its extensions under the new ID.
  ASSERT_TRUE(BO(u"People")->TestInsert()) << ZQBToUtf8(Log.LogText());
  // The highest ID is taken to be the record just inserted, and both extension tables must hold
  // exactly one row under it.
  const std::u16string id = Rows(u"SELECT MAX(ID) FROM People")[0];
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM PeopleExtra WHERE ID = " + id), std::vector<std::u16string>{u"1"});
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM PeopleMore WHERE ID = " + id), std::vector<std::u16string>{u"1"});
  const std::vector<std::u16string> e = Entries();
  // Read from the bottom up, the log gives the order of work: insert the master, post it, then
  // insert and post PeopleExtra and PeopleMore, which need the master's new ID.
  EXPECT_EQ(e[0], u"<p class=\"Success\">PeopleMore Extension BusinessObject INSERT AND POST OK.");
  EXPECT_EQ(e[1], u"<p class=\"Success\">PeopleExtra Extension BusinessObject INSERT AND POST OK.");
  EXPECT_EQ(e[2], u"<p class=\"Success\">People BusinessObject Edit-Form INSERT AND POST OK.");
  EXPECT_EQ(e[3], u"<p class=\"Success\">People BusinessObject Edit-Form INSERT OK.");
}

}  // namespace

namespace {

using namespace kvtest;

// The framework tables of a database the objects can be made from.
class FrameworkTables : public TBusinessWorld {};

TEST_F(FrameworkTables, PresentWithTheirColumnsOrNot) {
  EXPECT_TRUE(BusinessObjectTablesPresent());
  // The table itself stays, so the false that follows shows that columns are checked and not just
  // table names.
  Exec(u"ALTER TABLE Resources DROP COLUMN LocationID");
  EXPECT_FALSE(BusinessObjectTablesPresent());
  DBObject()->Disconnect();
  EXPECT_FALSE(BusinessObjectTablesPresent()) << "nothing to look at without a connection";
  // Connects again so that the fixture's TearDown does not start on a closed connection.
  ConnectLocal();
}

}  // namespace
