// The specialised field editors of the data-bound layout and the
// business-object layout, on the business-object world of the business
// suites (resources, business objects, People of several levels),
// offscreen: the hint decisions as one table of keywords, the names and
// resources of the specialised editors, lookups over resources or a
// business object's scripts, failures that name their field and leave no
// control behind, read-only editors that stay read-only, value emphasis,
// and a business object's table laid out from its foreign keys and its
// column descriptions, its arrangement kept in the business object's
// Settings. The Screenshot suite runs under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uFileLists.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/data/uLiveQuery.h"
#include "framework/data/uStatus.h"
#include "framework/data/uTypes.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/layouts/uDataLayoutsLogic.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using kvtest::U8;

// ---- The rules -------------------------------------------------------------------------------

TEST(ColumnHintDecisions, TheKeywordsAsOneTable) {
  // One row is one call: a column, its description, the user's level and the exact actions
  // expected. The vectors are compared whole, so an extra action, a missing one or another order
  // fails the row just as a wrong kind does.
  struct TCase {
    const char16_t* Column;
    const char16_t* Description;
    int32_t Level;  // the user's
    std::vector<TkvHintAction> Expected;
  };
  // Builds an expected action from its kind and up to five more values. What a row leaves out
  // stays empty, 0 or False, and because the whole action is compared, a value the rules set
  // without the row naming it makes the row fail.
  auto a = [](TkvHintKind k, std::u16string A = u"", std::u16string B = u"", std::u16string C = u"",
              int32_t L = 0, bool F = false) {
    TkvHintAction r;
    r.Kind = k;
    r.A = std::move(A);
    r.B = std::move(B);
    r.C = std::move(C);
    r.Level = L;
    r.Flag = F;
    return r;
  };
  // A carriage return parts the lines of a description, and keys count only in the lines after
  // "[Properties]". Numbers may be decimal or hexadecimal: 0x64 is 100, so level 99 gets the
  // read-only action, and $1 sets the HTML editor's flag. A level equal to the rule is enough:
  // SecurityLevelVisible=200 hides the column for 150 and gives no action for 200. An HTML editor
  // without a level of its own carries 100.
  const TCase cases[] = {
      {u"Tags", u"IDList", 50, {a(hkIDList, u"Types")}},
      {u"Tags", u"IDList, Staff", 50, {a(hkIDList, u"Staff")}},
      {u"Tags", u"IDList, Staff, PeopleID", 50, {a(hkIDList, u"Staff", u"PeopleID")}},
      {u"Tags", u"[Properties]\rIDListTableName=Staff\rIDList=1", 50, {a(hkIDList, u"Staff")}},
      {u"Tags", u"IDList\r[Properties]\rIDListWHERESQL=WHERE Current", 50,
       {a(hkIDList, u"Types", u"", u"WHERE Current")}},
      // a comma without "IDList, " and no block: nothing
      {u"Tags", u"IDList,Staff", 50, {}},
      {u"Tags", u"idlist", 50, {}},
      {u"Shade", u"ColorCombo", 50, {a(hkColourCombo)}},
      {u"RegionID", u"Dependent, RegionsLU, CountryID", 50, {a(hkDependentLookup, u"Region", u"RegionsLU", u"CountryID")}},
      {u"RegionID", u"Dependent, RegionsLU, CountryID, Areas", 50,
       {a(hkDependentLookup, u"Areas", u"RegionsLU", u"CountryID")}},
      // without a master field the list form does nothing
      {u"RegionID", u"Dependent, RegionsLU", 50, {}},
      {u"RegionID", u"[Properties]\rDependent=1\rResourceName=R\rTargetField=M\rTargetTable=T", 50,
       {a(hkDependentLookup, u"T", u"R", u"M")}},
      // "True" is no whole number: the default, False
      {u"RegionID", u"[Properties]\rDependent=True\rResourceName=R\rTargetField=M", 50, {}},
      {u"OrderTypeID", u"Types, Orders, OrderTypeID", 50, {a(hkTypesLink, u"Orders", u"OrderTypeID")}},
      {u"OrderTypeID", u"Types, Orders", 50, {a(hkTypesLink, u"Orders", u"OrderTypeID")}},
      // "Custom, " wins over "Types, "; its list is the rest split as it stands
      {u"OrderTypeID", u"Custom, Sales Types, Orders", 50, {a(hkCustomLookup, u"Sales", u"Types")}},
      {u"SalesID", u"Custom, SalesOrders, SalesLU", 50, {a(hkCustomLookup, u"SalesOrders", u"SalesLU")}},
      {u"Town", u"Distinct", 50, {a(hkDistinct)}},
      {u"File", u"FilenameCombo", 50, {a(hkFileNameCombo)}},
      {u"Site", u"OurURLs", 50, {a(hkURLCombo)}},
      {u"Body", u"Content=Html", 50, {a(hkHtmlEditor, u"", u"", u"", 100)}},
      {u"Body", u"DisplayFormat=Html\r[Properties]\rUseDBImages=$1\rSecurityLevelEdit=20", 10,
       {a(hkHtmlEditor, u"", u"", u"", 20, true), a(hkReadOnly, u"", u"", u"", 20)}},
      {u"Body", u"content=html", 50, {}},
      {u"Done", u"PercentBar", 50, {a(hkPercentBar)}},
      {u"PercentUsed", u"PercentBar", 50, {}},
      {u"Secret", u"[Properties]\rSecurityLevelVisible=200", 150, {a(hkHide, u"", u"", u"", 200)}},
      {u"Secret", u"[Properties]\rSecurityLevelVisible=200", 200, {}},
      {u"Locked", u"[Properties]\rSecurityLevelEdit=100\rSecurityLevelVisible=10", 50,
       {a(hkReadOnly, u"", u"", u"", 100)}},
      // unknown keys are ignored key by key
      {u"Locked", u"[Properties]\rNoSuch=1\rSecurityLevelEdit=0x64\rOther", 99, {a(hkReadOnly, u"", u"", u"", 100)}},
      {u"Day", u"DayOfWeek", 50, {a(hkDOWCombo)}},
      {u"Notes", u"TagSearching=1", 50, {a(hkTagSearching)}},
      {u"Notes", u"TagSearching=0", 50, {}},
      // several keywords: several actions in the table's order
      {u"Mix", u"DayOfWeek PercentBar ColorCombo", 50, {a(hkColourCombo), a(hkPercentBar), a(hkDOWCombo)}},
      {u"Plain", u"just a note", 50, {}},
  };
  // The failure text names column and description, which together tell the rows apart, since many
  // rows share a column.
  for (const TCase& c : cases) {
    const std::vector<TkvHintAction> got = ColumnHintActions(c.Column, c.Description, c.Level);
    EXPECT_EQ(got, c.Expected) << U8(c.Column) << ": " << U8(c.Description);
  }
}

TEST(SpecialisedEditorNames, NamesAndResources) {
  // Both strings are computed while the array is filled. The names build on one another: CountryID
  // gives the resource CountryLU, and that gives CountryLUList. The rows with an empty argument
  // fix the fallbacks: a file list without a table takes the second name (FileListFiles), a link
  // item without a table drops the field as well, and the stem of a bare ID is empty.
  struct TCase {
    std::u16string Got, Expected;
  } cases[] = {
      {LookupResourceName(u"CountryID"), u"CountryLU"},
      {LookupListResourceName(LookupResourceName(u"CountryID")), u"CountryLUList"},
      {FieldStem(u"CountryID"), u"Country"},
      {FieldStem(u"ID"), u""},
      {ParentLookupResourceName(u"Regions", u"ParentID"), u"RegionsParentLU"},
      {BusObjLookupName(u"Regions", u"CountryID"), u"RegionsCountryIDBOLU"},
      {BusObjPopupName(u"Regions", u"CountryID"), u"RegionsCountryIDPopup"},
      {FileListName(u"Regions", u"Files"), u"FileListRegions"},
      {FileListName(u"", u"Files"), u"FileListFiles"},
      {PercentBarName(u"Done"), u"PercentBarDone"},
      {DOWComboName(u"Day"), u"DOWComboDay"},
      {SyntaxMemoName(u"Script"), u"SQLMemoScript"},
      {LinkTableItemName(u"Regions", u"LinkTable"), u"ItemLinkTableLabelLookUpRegionsLinkTable"},
      {LinkTableItemName(u"", u"LinkTable"), u"ItemLinkTableLabelLookUp"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got, c.Expected);
  // A user below the rule's level is read-only and an equal level may edit, so 50 against 100
  // locks and 100 against 100 does not. A rule of 0 or less locks everybody, even level 500.
  const struct {
    int32_t User, Rule;
    bool ReadOnly;
  } levels[] = {{50, 100, true}, {100, 100, false}, {150, 100, false}, {500, 0, true}, {0, -3, true}};
  for (const auto& l : levels) EXPECT_EQ(ReadOnlyForLevel(l.User, l.Rule), l.ReadOnly) << l.User << "/" << l.Rule;
  // The catalogue texts quote the table name as a literal.
  EXPECT_EQ(BusObjForeignKeysSQL(u"O'Hare"),
            u" SELECT Name, TargetTable  FROM Information.Constraints C  WHERE C.\"Type\" = 'Foreign Key'  AND NOT "
            u"C.EnforcingIndex = 'ID'  AND C.TableName = 'O''Hare'  AND NOT C.Name = 'ID'  AND NOT C.Name = 'AuthorID' ");
  // The quote in O'Hare has to come out doubled here as in the statement before, otherwise the
  // literal would end early and the rest of the name would be read as SQL.
  EXPECT_EQ(BusObjColumnHintsSQL(u"O'Hare"),
            u" SELECT Name, \"Description\"  FROM Information.TableColumns WHERE Description <> ''  AND TableName = "
            u"'O''Hare' ");
  // The table name is compared without regard to case. Three tables have an editor kind of their
  // own; a table such as Country falls through to the ordinary lookup.
  EXPECT_EQ(ForeignKeyEditorOf(u"types"), fkeTypes);
  EXPECT_EQ(ForeignKeyEditorOf(u"STATUS"), fkeStatus);
  EXPECT_EQ(ForeignKeyEditorOf(u"BusinessObjects"), fkeBusinessObjects);
  EXPECT_EQ(ForeignKeyEditorOf(u"Country"), fkeLookup);
}

// ---- On the business-object world ------------------------------------------------------------

// The views' editors as the layouts ask for them: a text box standing in,
// each request recorded.
struct TViewRequests {
  // One line of text for each request, in the order the layout made them. Tests compare the whole
  // list or read an entry by its index, so the wording and the order are both part of what is
  // checked.
  std::vector<std::u16string> Calls;
};

// Adds a table Regions with one described column for nearly each kind of editor, the tables its
// keys point at, and the lookup resources. Everything a test hangs on Owner is freed in TearDown
// before the world closes its database.
class BusObjLayouts : public kvtest::TBusinessWorld {
 protected:
  // Returns the statements in the order they must run: Types is dropped and built again with its
  // link columns, then come the world's own statements, then those of this suite.
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = kvtest::FirstIDOne();
    std::vector<std::u16string> s = {
        // Types and Status with their link columns (the rows of the
        // suites beside them kept).
        u"DROP TABLE Types",
        u"CREATE TABLE Types (" + id +
            u", Name VARCHAR(40), LinkTable VARCHAR(40), LinkField VARCHAR(40), Current BOOLEAN DEFAULT TRUE, Color "
            u"INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Types (Name) VALUES ('Customer')",
        u"INSERT INTO Types (Name) VALUES ('Supplier')",
        u"INSERT INTO Types (Name) VALUES ('Staff')",
    };
    // The world's statements stand in the middle on purpose: what they do with Types meets the new
    // table, and the rows added below come after theirs. Moving them to the front would have the
    // DROP throw their rows away.
    for (const std::u16string& b : TBusinessWorld::MoreTables()) s.push_back(b);
    // Country, Types and Status come before Regions because its foreign keys refer to them, and
    // the rows of Country before the regions that name them. Rush and Standard belong to link
    // table Orders and Coastal to Regions, so a list that shows Coastal was filtered by the wrong
    // table. Tyrol has the amount 5 and country 1; Flanders has -2, country 2 and Tyrol as its
    // parent. Vault asks for level 60, just above the 50 of the person first logged on.
    const std::vector<std::u16string> mine = {
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Rush', 'Orders', 'OrderTypeID')",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Standard', 'Orders', 'OrderTypeID')",
        u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Coastal', 'Regions', 'OrderTypeID')",
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + id +
            u", LogicalOrder INTEGER, Name VARCHAR(40), LinkTable VARCHAR(40), FullName VARCHAR(60), Current BOOLEAN "
            u"DEFAULT TRUE, PRIMARY KEY (ID))",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName) VALUES (1, 'Open', 'Regions', 'Regions: Open')",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Level OneFifty', 'p150', 150)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Level TwoHundred', 'p200', 200)",
        u"CREATE TABLE Country (" + id + u", Name VARCHAR(40), PRIMARY KEY (ID))",
        u"INSERT INTO Country (Name) VALUES ('Austria')",
        u"INSERT INTO Country (Name) VALUES ('Belgium')",
        u"CREATE TABLE Regions (" + id +
            u", Name VARCHAR(40), ParentID INTEGER, CountryID INTEGER, OrderTypeID INTEGER DESCRIPTION 'Types, Orders, "
            u"OrderTypeID', StatusID INTEGER, PeopleID INTEGER, Secret VARCHAR(40) DESCRIPTION "
            u"'[Properties]\rSecurityLevelVisible=200', Locked VARCHAR(40) DESCRIPTION "
            u"'[Properties]\rSecurityLevelEdit=100', Shade INTEGER DESCRIPTION 'ColorCombo', Website VARCHAR(80) "
            u"DESCRIPTION 'the OurURLs', Done INTEGER DESCRIPTION 'PercentBar', Day INTEGER DESCRIPTION 'DayOfWeek', "
            u"Tags VARCHAR(80) DESCRIPTION 'IDList, Staff', Body CLOB DESCRIPTION 'Content=Html', Notes CLOB "
            u"DESCRIPTION 'TagSearching=1', Script CLOB, Amount FLOAT, PRIMARY KEY (ID), "
            u"CONSTRAINT CountryID FOREIGN KEY (CountryID) REFERENCES Country (ID), "
            u"CONSTRAINT OrderTypeID FOREIGN KEY (OrderTypeID) REFERENCES Types (ID), "
            u"CONSTRAINT StatusID FOREIGN KEY (StatusID) REFERENCES Status (ID), "
            u"CONSTRAINT PeopleID FOREIGN KEY (PeopleID) REFERENCES People (ID))",
        u"INSERT INTO Regions (Name, ParentID, CountryID, OrderTypeID, StatusID, PeopleID, Secret, Locked, Shade, "
        u"Website, Done, Day, Notes, Amount) VALUES ('Tyrol', NULL, 1, TypeID('Rush'), 1, 2, 's', 'l', 255, "
        u"'http://a.example', "
        u"40, 3, 'see [north]', 5)",
        u"INSERT INTO Regions (Name, ParentID, CountryID, OrderTypeID, Amount) VALUES ('Flanders', 1, 2, "
        u"TypeID('Standard'), -2)",
        u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Regions', 'N', 0, 30)",
        u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
        u"('Vault', 'N', 60, 31, 'SELECT Name FROM Country WHERE ID = %d', 'SELECT ID, Name FROM Country')",
    };
    for (const std::u16string& m : mine) s.push_back(m);
    return s;
  }
  // CountryLUList sorts downwards, so a list that starts with Belgium proves this resource was
  // used and not some default order. There is no PeopleLU, no VaultLU and no CountryLUListList;
  // tests depend on these names staying absent.
  std::vector<std::u16string> MoreResources() override {
    return {Resource(u"CountryLU", u"System", u"Custom Resource", 0, u"", u"SELECT Name FROM Country WHERE ID = %d"),
            Resource(u"CountryLUList", u"System", u"Custom Resource", 0, u"",
                     u"SELECT Name, ID FROM Country ORDER BY Name DESC"),
            Resource(u"RegionsParentLU", u"System", u"Custom Resource", 0, u"",
                     u"SELECT 'Parent ' + Name FROM Regions WHERE ID = %d"),
            Resource(u"RegionsParentLUList", u"System", u"Custom Resource", 0, u"",
                     u"SELECT Name, ID FROM Regions ORDER BY Name"),
            Resource(u"RegionsOfCountry", u"System", u"Custom Resource", 0, u"",
                     u"SELECT Name, ID FROM Regions WHERE CountryID = %d ORDER BY Name")};
  }
  void SetUp() override {
    // The process-wide caches of Types and Status rows start on this world.
    ReleaseStatusQuery();
    // Released before the world is set up, and again in TearDown, because rows cached by an
    // earlier test would describe a table that has since been dropped and rebuilt.
    ReleaseTypesQuery();
    TBusinessWorld::SetUp();
    // Needs the finished database of the line before, as the business objects come from rows that
    // the statements above insert.
    BuildObjects();
    // Both functions capture this fixture, so they may be called only while it lives; TearDown
    // puts empty ones in their place.
    TkvLayoutViewEditors editors;
    // Records field, table, link field and WHERE text, the last in brackets so that an empty one
    // still shows as []. The text box belongs to the layout, and its name is what the tests later
    // look for to tell that this function supplied the editor.
    editors.IDListViewer = [this](TkvBaseDBLayout* aLayout, const std::u16string& aField, const std::u16string& aTable,
                                  const std::u16string& aLinkField, const std::u16string& aWhere) -> TControl* {
      Views.Calls.push_back(u"IDList " + aField + u" " + aTable + u" " + aLinkField + u" [" + aWhere + u"]");
      auto* e = new TkvDBTextEdit(aLayout);
      e->SetName(u"IDListViewer" + aField);
      return e;
    };
    // The read-only flag arrives already decided, so the recorded word shows how the layout judged
    // the user's level against that of the column. The suffix for images appears only when the
    // flag is set.
    editors.HtmlEditor = [this](TkvBaseDBLayout* aLayout, const std::u16string& aField, bool aReadOnly,
                                bool aUseDBImages) -> TControl* {
      Views.Calls.push_back(u"Html " + aField + (aReadOnly ? u" read-only" : u" writable") +
                            (aUseDBImages ? u" images" : u""));
      auto* e = new TkvDBTextEdit(aLayout);
      e->SetName(u"HtmlEditor" + aField);
      return e;
    };
    SetLayoutViewEditors(editors);
  }
  void TearDown() override {
    // The layouts and their queries go while the database is there.
    OwnerHolder.reset();
    // Comes after the layouts are gone, so none of them can ask for an editor in between, and
    // before the fixture that the functions captured ends.
    SetLayoutViewEditors({});
    ReleaseStatusQuery();
    ReleaseTypesQuery();
    TBusinessWorld::TearDown();
  }
  // A live query over Regions, moved to the record with this ID; 1 is Tyrol and 2 is Flanders.
  // Owner frees it, so callers keep the pointer without deleting it.
  TkvLiveQuery* Regions(int32_t aID = 1) {
    auto* q = new TkvLiveQuery(&Owner, u"Regions");
    q->SetID(aID);
    return q;
  }
  // A layout of the default editors over a plain framework query.
  TkvDBLayout* PlainLayout(const std::u16string& aSQL) {
    // A TkvQuery and not a TkvLiveQuery, which is what the failure tests need: a distinct list
    // refuses it, and a types combo finds no table name to fall back on.
    auto* q = new TkvQuery(&Owner);
    q->SetRequestSensitive(true);
    q->SQL()->SetText(aSQL);
    q->Open();
    auto* l = new TkvDBLayout(&Owner, q, u"Plain");
    l->LoadSettings();
    return l;
  }
  // Changes the person while keeping the same database. The business objects are released first
  // and built again last, because the scripts and levels they grant depend on who is logged on.
  // Layouts made before the call belong to the former person. The ASSERT inside is why this
  // returns void.
  void LogOnAs(const std::u16string& aName, const std::u16string& aPassword) {
    ReleaseBusinessObjects();
    DBObject()->LogOffButKeepDB();
    ConnectLocal();
    // The answer has to be queued before LogOn, which asks for name and password through the
    // dialogs and takes it from there.
    Dialogs.LogOns.push_back({aName, aPassword});
    ASSERT_TRUE(DBObject()->LogOn());
    BuildObjects();
  }
  // Refreshes the list first, so the result reflects the current SQL and record and not what an
  // earlier popup left. An entry that is empty or all blanks is dropped; the others keep their
  // order, which the tests compare.
  std::vector<std::u16string> ListRows(TkvDBLookup* aLookup) {
    TkvSearchableList* list = aLookup->SearchableCombo->SearchableList;
    list->Refresh(true);
    std::vector<std::u16string> rows;
    // (the blank first entry left out)
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->Strings(i).find_first_not_of(u' ') != std::u16string::npos) rows.push_back(list->Strings(i));
    return rows;
  }
  // Stands before Owner because members are initialised in the order they are declared, and the
  // reference binds to the object made here. A raw component without an owner of its own, it can
  // be freed early by resetting the pointer.
  std::unique_ptr<TComponent> OwnerHolder = std::make_unique<TComponent>(nullptr);
  // Shorthand for the tests. It refers to nothing once TearDown has reset the holder, so nothing
  // may use it after that point.
  TComponent& Owner = *OwnerHolder;
  TViewRequests Views;
};

TEST_F(BusObjLayouts, ALookupOverTheFieldsResourceShowsItsSQLAndListsItsListResource) {
  auto* l = new TkvDBLayout(&Owner, Regions(), u"Regions");
  l->LoadSettings();
  // Both names are left empty, so they are derived from the field: CountryID gives the table
  // Country, the resource CountryLU and the list resource CountryLUList.
  l->SubstituteBusObjCombo(u"CountryID", u"", u"");
  auto* lookup = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"CountryID"));
  ASSERT_NE(lookup, nullptr);
  // The table comes from the field; the names from table and field.
  EXPECT_EQ(lookup->Name(), u"CountryCountryIDBOLU");
  EXPECT_EQ(lookup->SearchableCombo->Name(), u"CountryCountryIDPopup");
  EXPECT_EQ(lookup->TableName(), u"Country");
  EXPECT_EQ(lookup->SearchableCombo->SQLStr, u"SELECT Name FROM Country WHERE ID = %d");
  EXPECT_EQ(lookup->Width(), 170);
  // A TColor holds blue, green and red from the high byte down: 0xA7D6EF is blue 167, green 214
  // and red 239. The picture test looks for the same colour in Qt's order.
  EXPECT_EQ(lookup->Color(), TColor(0xA7D6EF));
  EXPECT_EQ(lookup->SearchableCombo->Color(), TColor(0xA7D6EF));
  EXPECT_EQ(lookup->SearchableCombo->Text(), u"Austria");
  // Both rows in falling order, as the list resource asks; the blank entry at the top of the list
  // is left out by the helper.
  EXPECT_EQ(ListRows(lookup), (std::vector<std::u16string>{u"Belgium", u"Austria"}));
  // The record changes: the lookup follows.
  static_cast<TkvLiveQuery*>(l->Datasource->DataSet())->SetID(2);
  // Flanders has CountryID 2. The lookup put the new value into its %d without being told, simply
  // because the dataset moved.
  EXPECT_EQ(lookup->SearchableCombo->Text(), u"Belgium");
  static_cast<TkvLiveQuery*>(l->Datasource->DataSet())->SetID(1);
  // A named resource whose list resource is missing: an empty list.
  static_cast<TkvLiveQuery*>(l->Datasource->DataSet())->SetID(2);
  l->SubstituteBusObjCombo(u"ParentID", u"Regions", u"RegionsParentLU");
  auto* parent = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"ParentID"));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->Name(), u"RegionsParentIDBOLU");
  // Flanders has ParentID 1, which is Tyrol, and the word in front can only come from the
  // resource's own SQL.
  EXPECT_EQ(parent->SearchableCombo->Text(), u"Parent Tyrol");
  l->SubstituteBusObjCombo(u"ParentID", u"Regions", u"CountryLUList");
  // The second substitution replaces the control of the field, so the pointer is fetched again and
  // the former one must not be used any more.
  parent = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"ParentID"));
  EXPECT_TRUE(ListRows(parent).empty()) << "no resource CountryLUListList";
}

TEST_F(BusObjLayouts, WithoutAResourceTheBusinessObjectsScriptsServeTheLevelsItAllows) {
  auto* l = new TkvDBLayout(&Owner, Regions(), u"Regions");
  l->LoadSettings();
  // People: no resource PeopleLU; its display and list scripts (level 10).
  l->SubstituteBusObjCombo(u"PeopleID", u"", u"");
  auto* people = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"PeopleID"));
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(people->SearchableCombo->Text(), u"Ada Smith");
  // The list script is granted because its level 10 is within Ada's 50. The text above shows the
  // person with ID 2, the value Tyrol holds in PeopleID.
  EXPECT_EQ(people->SearchableCombo->SearchableList->SQLStr, u"SELECT FullName, ID FROM People ORDER BY FullName");
  // Vault (level 60) for Ada (50): shown by its display script, no list.
  l->SubstituteBusObjCombo(u"CountryID", u"Vault", u"VaultLU");
  auto* vault = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"CountryID"));
  ASSERT_NE(vault, nullptr);
  // A resource that was asked for by name and does not exist leaves the SQL empty; the scripts of
  // Vault do not step in for it. They serve only where no resource name is given, as in the next
  // call.
  EXPECT_TRUE(vault->SearchableCombo->SQLStr.empty()) << "no resource VaultLU";
  l->SubstituteBusObjCombo(u"OrderTypeID", u"Vault", u"");
  auto* byScript = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"OrderTypeID"));
  ASSERT_NE(byScript, nullptr);
  EXPECT_EQ(byScript->SearchableCombo->SQLStr, u"SELECT Name FROM Country WHERE ID = %d");
  // The level guards only the list: Ada may see the name behind a value already stored, but with
  // 50 against 60 she gets no list to choose from.
  EXPECT_TRUE(byScript->SearchableCombo->SearchableList->SQLStr.empty());
}

TEST_F(BusObjLayouts, TheParentLookupAndTheControlNames) {
  auto* l = new TkvDBLayout(&Owner, Regions(2), u"Regions");
  l->LoadSettings();
  // Takes no resource name; it is built from the table as RegionsParentLU. Record 2 is used
  // because Tyrol has no parent and would show nothing to compare.
  l->SubstituteParentLookup(u"ParentID", u"Regions");
  auto* parent = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"ParentID"));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->SearchableCombo->Text(), u"Parent Tyrol") << "resource RegionsParentLU";
  EXPECT_EQ(parent->Width(), 170);
  l->SubstituteFileList(u"Website");
  l->SubstitutePercentBar(u"Done");
  l->SubstituteSyntaxMemo(u"Script");
  // Adds a control where the three calls before it replace one. That is why the table below finds
  // the combo under a field name of its own and the editor of Day still in place.
  l->AddDOWCombo(u"Day");
  struct TCase {
    const char16_t* Field;
    const char16_t* Control;
    const char16_t* Class;
  } cases[] = {{u"Website", u"FileListRegions", u"TkvDBFileList"},
               {u"Done", u"PercentBarDone", u"TkvDBProgressBar"},
               {u"Script", u"SQLMemoScript", u"TkvDBSyntaxEdit"},
               {u"DOWComboDay", u"DOWComboDay", u"TkvDOWCombo"},
               // the day's default editor stays beside the combo
               {u"Day", u"Day", u"TkvDBSpinEdit"}};
  // The class name is compared as well as the control's name, since a control of the wrong class
  // could carry the right name.
  for (const TCase& c : cases) {
    TControl* control = l->FindControlByFieldName(c.Field);
    ASSERT_NE(control, nullptr) << U8(c.Field);
    EXPECT_EQ(control->Name(), c.Control) << U8(c.Field);
    EXPECT_EQ(std::u16string(control->ClassName()), c.Class) << U8(c.Field);
  }
  EXPECT_EQ(l->FindControlByFieldName(u"Website")->Height(), 180);
  EXPECT_EQ(l->FindControlByFieldName(u"Website")->Hint(), u"shows file names stored in \"Website\" datafield");
  EXPECT_EQ(l->FindControlByFieldName(u"Done")->Hint(), u" Percentage data for: Done");
  EXPECT_EQ(l->FindControlByFieldName(u"Script")->Hint(), u" Edit SQL Script data for: Script");
  // A second file list over the same table gets a name of its own.
  l->SubstituteFileList(u"Name");
  // FileListRegions is taken by the list over Website, so the field's name is appended. Control
  // names have to differ within a layout, and without the suffix the two lists would share one.
  EXPECT_EQ(l->FindControlByFieldName(u"Name")->Name(), u"FileListRegionsName");
}

TEST_F(BusObjLayouts, DependentLookupsFollowTheirMasterAndTheLinkRecordComboHasItsItem) {
  auto* l = new TkvDBLayout(&Owner, Regions(), u"Regions");
  l->LoadSettings();
  l->SubstituteBusObjCombo(u"CountryID", u"", u"");
  // The master lookup is put in place first, because the dependent controls below are given only
  // its field name and are tied to the lookup that stands there.
  auto* master = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"CountryID"));
  ASSERT_NE(master, nullptr);
  l->SubstituteDependentLookup(u"ParentID", u"Regions", u"RegionsOfCountry", u"CountryID");
  auto* dependent = dynamic_cast<TkvDBDependentLookup*>(l->FindControlByFieldName(u"ParentID"));
  ASSERT_NE(dependent, nullptr);
  // The link runs from master to dependent, so a change in the country can reach the list that
  // hangs on it.
  EXPECT_EQ(master->SearchableCombo->DependentControl(), dependent);
  EXPECT_EQ(dependent->TableName(), u"Regions");
  EXPECT_EQ(dependent->Color(), TColor(0xB4D9E2));
  EXPECT_EQ(dependent->SearchableCombo->Color(), TColor(0xB4D9E2));
  EXPECT_EQ(dependent->Width(), 170);
  // Its list holds the regions of the record's country.
  dependent->LookupPopup();
  std::vector<std::u16string> rows;
  // Filters blanks as ListRows does but does not refresh, so it sees exactly what LookupPopup
  // filled in. Country 1 has only Tyrol; Flanders in the result would mean that the %d had not
  // been replaced by the master's value.
  TkvSearchableList* list = dependent->SearchableCombo->SearchableList;
  for (int32_t i = 0; i < list->Count(); ++i)
    if (list->Strings(i).find_first_not_of(u' ') != std::u16string::npos) rows.push_back(list->Strings(i));
  EXPECT_EQ(rows, std::vector<std::u16string>{u"Tyrol"});
  l->SubstituteDependentTextCombo(u"Name", u"RegionsOfCountry", u"CountryID", true);
  auto* text = dynamic_cast<TkvDBDependentTextCombo*>(l->FindControlByFieldName(u"Name"));
  ASSERT_NE(text, nullptr);
  // Checked in the other direction here: the text combo itself holds its master, the same lookup
  // that already serves the dependent lookup above.
  EXPECT_EQ(text->MasterLU, master);
  EXPECT_EQ(text->Color(), TColor(0xB4D9E2));
  EXPECT_EQ(text->Width(), 170);
  // The link-record combo over a table with LinkTable and LinkID.
  Exec(u"INSERT INTO Comments (LinkTable, LinkID, Name) VALUES ('Regions', 1, 'a note')");
  auto* comments = new TkvLiveQuery(&Owner, u"Comments");
  comments->SetID(1);
  auto* c = new TkvDBLayout(&Owner, comments, u"Comments");
  c->LoadSettings();
  // Counted before the combo is added, since the tag expected below is worked out from the number
  // of items as it stood then.
  const int32_t before = c->Root()->Count();
  c->AddLinkTableCombo(true, u"LinkTable", u"LinkID");
  // Found by its item name and not by a field, as the combo serves two fields at once, LinkTable
  // and LinkID. It stays null if no item matches, which the ASSERT below catches before it is
  // used.
  TLayoutItem* item = nullptr;
  for (TLayoutItemBase* b : c->AbsoluteItems())
    if (b->Name() == u"ItemLinkTableLabelLookUpCommentsLinkTable") item = static_cast<TLayoutItem*>(b);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Caption(), u"Link Record");
  EXPECT_EQ(item->Control()->Tag, before + 2);
  // The item's control is only the panel around the combo; the combo itself is its MainControl, as
  // with the types and status combos.
  auto* holder = dynamic_cast<TkvSaveablePanel*>(item->Control());
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(dynamic_cast<TkvLinkTableCombo*>(holder->MainControl), nullptr);
}

TEST_F(BusObjLayouts, FailuresNameTheFieldAndLeaveNoControlBehind) {
  // Two layouts, because some failures depend on the kind of dataset: this one has no live query
  // behind it and no table name to offer, the other has both.
  TkvDBLayout* plain = PlainLayout(u"SELECT ID, Name, Amount FROM Regions");
  auto* live = new TkvDBLayout(&Owner, Regions(), u"Regions");
  live->LoadSettings();
  // Each row holds one call that must throw and the complete message, down to double blanks and a
  // blank at the end. All rows run on the same two layouts, so a control left behind by one row
  // would also disturb those after it.
  struct TCase {
    const char* What;
    TkvBaseDBLayout* Layout;
    std::function<void(TkvBaseDBLayout*)> Call;
    const char16_t* Message;
  } cases[] = {
      {"colour", live, [](TkvBaseDBLayout* l) { l->AddColourCombo(u"Nope", false); }, u"Unable to find control: Nope"},
      {"file list", live, [](TkvBaseDBLayout* l) { l->SubstituteFileList(u"Nope"); }, u"Unable to find control: Nope"},
      {"lookup", live, [](TkvBaseDBLayout* l) { l->SubstituteBusObjCombo(u"NopeID", u"Country", u"CountryLU"); },
       u"Unable to create DB-Lookup editor for: NopeID"},
      {"distinct on a plain query", plain,
       [](TkvBaseDBLayout* l) { l->SubstituteDistinctCombo(u"Name", TkvDistinctType::dtAllRecords); },
       u"Unable to create distinct combo, field: \"Name\"  not linked to LiveQuery: "},
      {"distinct", live, [](TkvBaseDBLayout* l) { l->SubstituteDistinctCombo(u"Nope", TkvDistinctType::dtAllRecords); },
       u"Unable to find control: Nope"},
      {"label", live, [](TkvBaseDBLayout* l) { l->SubstituteLUROLabel(u"Nope", u"CountryLU"); },
       u"Unable to create LUROLabel field for: Nope"},
      {"ID list", live, [](TkvBaseDBLayout* l) { l->SubstituteIDListViewer(u"Nope", u"Staff", u"", u""); },
       u"Unable to create IDList Panel"},
      {"status", live, [](TkvBaseDBLayout* l) { l->SubstituteStatusCombo(u"Regions", u"Nope"); },
       u"Unable to create StatusCombo field editor for: Nope"},
      {"syntax", live, [](TkvBaseDBLayout* l) { l->SubstituteSyntaxMemo(u"Nope"); }, u"Unable to create Syntax Memo"},
      {"types without a link table", plain, [](TkvBaseDBLayout* l) { l->SubstituteTypeCombo(u"Amount", u"", u""); },
       u"Unable to create TypeID field editor for: \"\", no \"LinkTable\" provided or \"LinkField\" incorrect ..."},
      {"types without fields", live, [](TkvBaseDBLayout* l) { l->SubstituteTypeCombo(u"", u"", u""); },
       u"Unable to create TypeID field editor for: \"Regions\", no \"LinkTable\" provided or \"LinkField\" incorrect "
       u"..."},
      {"types", live, [](TkvBaseDBLayout* l) { l->SubstituteTypeCombo(u"Nope", u"", u""); },
       u"Unable to create TypeID field editor for: Nope"},
      {"html", live, [](TkvBaseDBLayout* l) { l->SubstituteHtmlEditor(u"Nope", 100, false); },
       u"Unable to create Viewer / Editor for HTML-formatted content."},
      {"percent", live, [](TkvBaseDBLayout* l) { l->SubstitutePercentBar(u"Nope"); }, u"Unable to create Percent Bar"},
      {"url", live, [](TkvBaseDBLayout* l) { l->SubstituteURLCombo(u"Nope"); }, u"Unable to find control: Nope"},
      {"file name", live, [](TkvBaseDBLayout* l) { l->SubstituteFileNameCombo(u"Nope"); },
       u"Unable to find control: Nope"},
  };
  for (const TCase& c : cases) {
    // findChildren searches all levels below the widget, so a control left inside a nested panel
    // is counted too.
    const size_t children = c.Layout->Widget()->findChildren<QWidget*>().size();
    const size_t items = c.Layout->AbsoluteItems().size();
    try {
      c.Call(c.Layout);
      // Reports and goes on, so that one operation that fails to throw does not keep the rows
      // after it from running.
      ADD_FAILURE() << c.What << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.What;
    }
    // The number of items must be exactly as before. For widgets only growth is an error: the
    // count may fall if an operation cleaned up something on its way out, but a new child would be
    // a leftover of the failed editor.
    EXPECT_EQ(c.Layout->AbsoluteItems().size(), items) << c.What;
    EXPECT_LE(c.Layout->Widget()->findChildren<QWidget*>().size(), children) << c.What;
  }
  // The operations whose failure is silent change nothing.
  const size_t items = live->AbsoluteItems().size();
  // These three throw nothing for a field they cannot find. An exception would end the test, and
  // an extra item would show in the count below.
  live->SubstituteParentLookup(u"NopeID", u"Regions");
  live->SubstituteDependentLookup(u"NopeID", u"Country", u"CountryLUList", u"CountryID");
  live->AddIconCombo(u"Nope");
  EXPECT_EQ(live->AbsoluteItems().size(), items);
}

TEST_F(BusObjLayouts, ReadOnlyEditorsStayReadOnlyAndNeverEnterEdit) {
  auto* l = new TkvDBLayout(&Owner, Regions(), u"Regions");
  l->LoadSettings();
  TDataSet* d = l->Datasource->DataSet();
  // Level 0 always locks; a level Ada (50) reaches does not.
  l->ChangeControlReadOnly(u"Name", 0);
  l->ChangeControlReadOnly(u"Amount", 40);
  l->ChangeControlReadOnly(u"Locked", 100);
  // Fetched after the levels are set, so these are the controls that the rules were applied to.
  auto* name = dynamic_cast<TkvDBTextEdit*>(l->FindControlByFieldName(u"Name"));
  auto* amount = dynamic_cast<TkvDBCalculatorEdit*>(l->FindControlByFieldName(u"Amount"));
  auto* locked = dynamic_cast<TkvDBTextEdit*>(l->FindControlByFieldName(u"Locked"));
  ASSERT_TRUE(name && amount && locked);
  QWidget window;
  // The layout's widget is lent to a window so that it is on screen and can take keystrokes like
  // one the user sees.
  l->Widget()->setParent(&window);
  window.show();
  // The same checks run twice with a move of the dataset in between, because an editor that only
  // took its state from the first record could become writable when the data changes.
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? "first record" : "after a move");
    EXPECT_TRUE(name->isReadOnly());
    EXPECT_TRUE(locked->isReadOnly());
    EXPECT_FALSE(amount->isReadOnly());
    // Typing must not only leave the text alone, it must not put the dataset into edit mode
    // either; otherwise an unchanged record could be posted later.
    QTest::keyClicks(name->Widget(), "Zed");
    EXPECT_EQ(d->State(), dsBrowse);
    d->Next();
  }
  d->First();
  EXPECT_EQ(name->Text(), u"Tyrol");
  // Read from the table and not from the control, to show that the keystrokes did not reach the
  // database by way of the move.
  EXPECT_EQ(Rows(u"SELECT Name FROM Regions WHERE ID = 1"), std::vector<std::u16string>{u"Tyrol"});
  // A QWidget deletes its children, but this one belongs to the layout that Owner frees. Without
  // this line it would be destroyed twice. Only EXPECTs stand since the window was shown, so a
  // failed check does not skip it.
  l->Widget()->setParent(nullptr);
}

TEST_F(BusObjLayouts, RangesEmphasiseTheValuesInsideTheirBounds) {
  auto* l = new TkvDBLayout(&Owner, Regions(), u"Regions");
  l->LoadSettings();
  TControl* amount = l->FindControlByFieldName(u"Amount");
  ASSERT_NE(amount, nullptr);
  // Red and white in a TColor, where red is the lowest byte: 0x0000FF is pure red.
  const TColor high = 0x0000FF, low = 0xFFFFFF;
  // Bounds 1 and 10: Tyrol's 5 lies between them and takes the high colour, Flanders' -2 is below
  // 1 and takes the low one. The third step returns to Tyrol to show that the colour is worked out
  // anew for each record and does not stick.
  l->AddConditionalFormatRange(u"Amount", 1, 10, low, high);
  auto* d = static_cast<TkvLiveQuery*>(l->Datasource->DataSet());
  // Tyrol 5 (inside), Flanders -2 (outside), Tyrol again.
  const struct {
    int32_t ID;
    TColor Colour;
  } steps[] = {{1, high}, {2, low}, {1, high}};
  for (const auto& step : steps) {
    d->SetID(step.ID);
    // Lets waiting events run before the colour is read, so the check does not depend on whether
    // it was set at once or a moment later.
    QApplication::processEvents();
    EXPECT_EQ(amount->Color(), step.Colour) << step.ID;
  }
  // Given the wrong way round the range is the same.
  auto* l2 = new TkvDBLayout(&Owner, Regions(), u"Regions2");
  l2->LoadSettings();
  // With the bounds 10 and 1 taken literally no value could be inside, and the 5 would show the
  // low colour.
  l2->AddConditionalFormatRange(u"Amount", 10, 1, low, high);
  QApplication::processEvents();
  EXPECT_EQ(l2->FindControlByFieldName(u"Amount")->Color(), high);
}

TEST_F(BusObjLayouts, TheRecordPanelOfARelatedTableFollowsTheLayout) {
  // Owns the layout here in place of Owner, and goes at the end of the test while the database is
  // still open. The query stays with Owner and so outlives the layout that reads from it.
  TPanel host(nullptr);
  host.SetBounds(0, 0, 400, 500);
  auto* l = new TkvDBLayout(&host, Regions(), u"Regions");
  l->SetParent(&host);
  l->LoadSettings();
  // The last argument names the field of the main layout whose value goes into the %d: for Tyrol
  // that is country 1.
  TkvReadOnlyDBLayout* panel = l->AddROLayout(u"Country Panel", u"SELECT ID, Name FROM Country WHERE ID = %d",
                                              u"CountryID");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Tag, 100);
  EXPECT_EQ(panel->Align(), alBottom);
  EXPECT_EQ(panel->ID(), 1) << "the current record's country";
  static_cast<TkvLiveQuery*>(l->Datasource->DataSet())->SetID(2);
  // Moving the main record is enough; the panel takes CountryID 2 from Flanders and opens that
  // country. Its editors are on a layout of its own, which the next lines ask for.
  EXPECT_EQ(panel->ID(), 2);
  auto* name = dynamic_cast<TkvDBTextEdit*>(panel->Layout->FindControlByFieldName(u"Name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Text(), u"Belgium");
}

TEST_F(BusObjLayouts, TheBusinessObjectLayoutFromForeignKeysAndHints) {
  // Level 150 lies between the two rules of the table: above the 100 needed to edit Locked and
  // below the 200 needed to see Secret, so one run shows a rule that applies and one that does
  // not.
  LogOnAs(u"Level OneFifty", u"p150");
  auto* l = new TkvBusObjDBLayout(&Owner, u"Anything");
  // Does the whole work: it takes the name from the dataset's table in place of "Anything", lays
  // out the fields, and applies foreign keys and hints. The checks below run without LoadSettings.
  l->SetDataset(Regions());
  EXPECT_EQ(l->IniName, u"Regions");
  EXPECT_EQ(l->Name(), u"DataLayoutRegions");
  // Foreign keys: Country a lookup; Types a types combo, its description
  // pointing it at link table Orders and link field OrderTypeID; Status a
  // status combo; People a lookup by the business object's scripts.
  auto* country = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"CountryID"));
  ASSERT_NE(country, nullptr);
  EXPECT_EQ(country->Name(), u"CountryCountryIDBOLU");
  EXPECT_EQ(country->SearchableCombo->Text(), u"Austria");
  // Types and status combos stand inside a panel, which is what the field leads to; the lookups
  // for country and people are themselves the control of their field.
  auto* typesHolder = dynamic_cast<TkvSaveablePanel*>(l->FindControlByFieldName(u"OrderTypeID"));
  ASSERT_NE(typesHolder, nullptr);
  auto* types = dynamic_cast<TkvTypesCombo*>(typesHolder->MainControl);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->LinkTable(), u"Orders");
  EXPECT_EQ(types->LinkField(), u"OrderTypeID");
  EXPECT_EQ(types->Text(), u"Rush") << "the record's type";
  // The items are read only after the popup has been prepared, as it would be when the user opens
  // the combo.
  types->ComboInitPopup();
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < types->Items().Count(); ++i) {
    // Names are compared without the blanks around them, since items may be padded for display.
    // Both loops test for an empty string first, so an entry of blanks only ends as an empty name.
    std::u16string n = types->Items().Get(i);
    while (!n.empty() && n.back() == u' ') n.pop_back();
    while (!n.empty() && n.front() == u' ') n.erase(0, 1);
    names.push_back(n);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), u"Rush"), names.end());
  // Coastal has the link table Regions, the table being laid out. Its absence shows that the
  // description's Orders was used for the filter and not the layout's own table.
  EXPECT_EQ(std::find(names.begin(), names.end(), u"Coastal"), names.end());
  auto* statusHolder = dynamic_cast<TkvSaveablePanel*>(l->FindControlByFieldName(u"StatusID"));
  ASSERT_NE(statusHolder, nullptr);
  EXPECT_NE(dynamic_cast<TkvStatusCombo*>(statusHolder->MainControl), nullptr);
  auto* people = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"PeopleID"));
  ASSERT_NE(people, nullptr);
  EXPECT_EQ(people->SearchableCombo->Text(), u"Ada Smith");
  // Hints.
  EXPECT_FALSE(l->FindItemByFieldName(u"Secret")->Visible()) << "level 150 is below 200";
  EXPECT_TRUE(l->FindItemByFieldName(u"Locked")->Visible());
  EXPECT_FALSE(dynamic_cast<TkvDBTextEdit*>(l->FindControlByFieldName(u"Locked"))->isReadOnly())
      << "150 is not below 100";
  EXPECT_NE(dynamic_cast<TkvColourEdit*>(l->FindControlByFieldName(u"Shade")), nullptr);
  EXPECT_NE(dynamic_cast<TkvDBURLCombo*>(l->FindControlByFieldName(u"Website")), nullptr);
  EXPECT_NE(dynamic_cast<TkvDBProgressBar*>(l->FindControlByFieldName(u"Done")), nullptr);
  // The hint adds the weekday combo and leaves the editor of Day where it was, so both must be
  // found.
  EXPECT_NE(l->FindControlByFieldName(u"DOWComboDay"), nullptr);
  EXPECT_NE(dynamic_cast<TkvDBSpinEdit*>(l->FindControlByFieldName(u"Day")), nullptr);
  auto* notes = dynamic_cast<TkvDBCLOBEditor*>(l->FindControlByFieldName(u"Notes"));
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->TagSearching());
  EXPECT_EQ(l->FindControlByFieldName(u"Tags")->Name(), u"IDListViewerTags");
  EXPECT_EQ(l->FindControlByFieldName(u"Body")->Name(), u"HtmlEditorBody");
  // The description "IDList, Staff" names no link field, so the field's own name Tags stands in,
  // and the WHERE text is empty. Body is writable because the default level is 100 and the user
  // has 150. There are exactly two requests, Tags before Body.
  EXPECT_EQ(Views.Calls, (std::vector<std::u16string>{u"IDList Tags Staff Tags []", u"Html Body writable"}));
}

TEST_F(BusObjLayouts, AColumnIsHiddenOnlyBelowItsLevelAndHiddenFieldsGetNoHints) {
  struct TCase {
    const char16_t* Person;
    const char16_t* Password;
    // What each level leads to: 50 is under both 100 and 200, 150 is under 200 only, and 200 meets
    // both, since an equal level is enough.
    bool SecretVisible, LockedReadOnly, HtmlReadOnly;
  } cases[] = {{u"Level Fifty", u"p50", false, true, true},
               {u"Level OneFifty", u"p150", false, false, false},
               {u"Level TwoHundred", u"p200", true, false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Person));
    // Has to come before the layout is built, because the levels are compared while SetDataset
    // applies the hints.
    LogOnAs(c.Person, c.Password);
    // The recorded requests belong to the fixture and would otherwise still hold those of the
    // person before.
    Views.Calls.clear();
    auto* l = new TkvBusObjDBLayout(&Owner, u"Regions");
    l->SetDataset(Regions());
    EXPECT_EQ(l->FindItemByFieldName(u"Secret")->Visible(), c.SecretVisible);
    EXPECT_EQ(dynamic_cast<TkvDBTextEdit*>(l->FindControlByFieldName(u"Locked"))->isReadOnly(), c.LockedReadOnly);
    // Guards the index in the next line and shows that neither editor is requested twice. The
    // read-only HTML editor is still requested; only its flag differs.
    ASSERT_EQ(Views.Calls.size(), 2u);
    EXPECT_EQ(Views.Calls[1], c.HtmlReadOnly ? u"Html Body read-only" : u"Html Body writable");
  }
  // A field the dataset hides gets no hint.
  auto* q = new TkvLiveQuery(&Owner, u"Regions");
  q->SetID(1);
  // Set before the layout receives the query, since the hints are decided there. The last person
  // of the loop is still logged on, so it is not a level that keeps the colour editor away.
  q->FieldByName(u"Shade")->SetVisible(false);
  auto* l = new TkvBusObjDBLayout(&Owner, u"Regions");
  l->SetDataset(q);
  EXPECT_EQ(dynamic_cast<TkvColourEdit*>(l->FindControlByFieldName(u"Shade")), nullptr);
}

TEST_F(BusObjLayouts, AMissingForeignKeyColumnIsSkippedAndTheWrongDatasetRefused) {
  // The dataset without CountryID: the next keys still apply.
  auto* q = new TkvLiveQuery(&Owner, u"Regions");
  // The list of fields is set before SetID opens the record, so the dataset is built without
  // CountryID while the table's foreign key on that column remains in the catalogue.
  q->SetFieldsList(u"ID, Name, OrderTypeID, StatusID");
  q->SetID(1);
  ASSERT_TRUE(q->Active()) << "the locked column left out locks nothing";
  ASSERT_EQ(q->FindField(u"CountryID"), nullptr);
  auto* l = new TkvBusObjDBLayout(&Owner, u"Regions");
  l->SetDataset(q);
  ASSERT_NE(l->FindControlByFieldName(u"OrderTypeID"), nullptr);
  // These two keys show that the missing column was passed over and did not end the loop through
  // the keys. No message appears either: a narrower dataset is an ordinary case.
  EXPECT_NE(dynamic_cast<TkvSaveablePanel*>(l->FindControlByFieldName(u"OrderTypeID")), nullptr);
  EXPECT_NE(dynamic_cast<TkvSaveablePanel*>(l->FindControlByFieldName(u"StatusID")), nullptr);
  EXPECT_TRUE(Dialogs.Messages.empty());
  // A plain query: the message, the default editors only.
  auto* plain = new TkvQuery(&Owner);
  plain->SQL()->SetText(u"SELECT ID, Name, CountryID FROM Regions");
  plain->Open();
  // Keys and descriptions are looked up by the table of a live query, and a TkvQuery has none to
  // give.
  auto* wrong = new TkvBusObjDBLayout(&Owner, u"Plain");
  wrong->SetDataset(plain);
  // Comparing the whole list shows that the message came exactly once and that the layout before
  // it added none.
  EXPECT_EQ(Dialogs.Messages,
            std::vector<std::u16string>{u"Attempt to add DB-Constraint-based Lookups to Business-Object-Layout with "
                                        u"dataset of the incorrect class [Err: uLayoutControllers 371]"});
  // CountryID is in the query but keeps the number editor: the refusal leaves the layout usable
  // and only the lookups are missing.
  EXPECT_NE(dynamic_cast<TkvDBSpinEdit*>(wrong->FindControlByFieldName(u"CountryID")), nullptr);
}

TEST_F(BusObjLayouts, TheArrangementLivesInTheBusinessObjectsSettings) {
  auto* l = new TkvBusObjDBLayout(&Owner, u"Regions");
  l->SetDataset(Regions());
  // The user moves Name last, then saves.
  TLayoutItem* name = l->FindItemByFieldName(u"Name");
  ASSERT_NE(name, nullptr);
  // Moves the item within the same group. Positions count from 0, so the last one is Count() - 1.
  name->Move(l->Root(), l->Root()->Count() - 1);
  l->SaveSettings();
  const std::vector<std::u16string> stored = Rows(u"SELECT Settings FROM BusinessObjects WHERE Name = 'Regions'");
  ASSERT_EQ(stored.size(), 1u);
  // The stored text has to match to the letter, because it is what a later layout reads back; any
  // conversion on the way into the column would show here.
  EXPECT_EQ(stored[0], l->ArrangementText()) << "the text as the layout control wrote it";
  EXPECT_TRUE(Dialogs.Messages.empty());
  // A new layout of the table comes back in that order.
  auto* again = new TkvBusObjDBLayout(&Owner, u"Regions");
  // The dataset comes first because the items have to exist before the stored arrangement can put
  // them in order.
  again->SetDataset(Regions());
  again->LoadSettings();
  // Items are named after their field with "Item" in front, and Name stands last again, where the
  // first layout had moved it.
  EXPECT_EQ(again->Root()->Items(again->Root()->Count() - 1)->Name(), u"ItemName");
  // Not connected: the file beside nothing, in the Documents folder.
  const std::u16string file = again->SettingsFileName();
  EXPECT_EQ(std::filesystem::path(U8(file)).filename().string(), "Regions.ini");
  EXPECT_EQ(std::filesystem::path(U8(file)).parent_path().string(),
            U8(FromQString(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))));
  // Resetting empties the business object's Settings after the question.
  Dialogs.Questions.push_back({u"Are you sure?", true});
  again->ResetLayoutSettings(nullptr);
  const std::vector<std::u16string> reset = Rows(u"SELECT Settings FROM BusinessObjects WHERE Name = 'Regions'");
  ASSERT_EQ(reset.size(), 1u);
  // An emptied column may be read back as an empty string or as the word NULL, and either means
  // that no arrangement is stored.
  EXPECT_TRUE(reset[0].empty() || reset[0] == u"NULL") << U8(reset[0]);
  EXPECT_EQ(Dialogs.Messages.back(),
            u"Done, Fields should restore to default settings the next time the system is opened");
  // A frozen layout refuses.
  again->AllowSaveSettings = false;
  again->SaveSettings();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Unable to save, this layout has been frozen.");
}

// ---- Pictures ---------------------------------------------------------------------------------

bool HasColour(const QImage& Image, const QRect& Area, QColor Colour) {
  // The area is cut to the image, so one that starts at -5 is read from 0 and one wholly outside
  // gives False. The bounds are inclusive because QRect's bottom and right are the last pixels
  // inside. The colour must match exactly; a blended pixel at an edge does not count.
  for (int y = std::max(0, Area.top()); y <= std::min(Image.height() - 1, Area.bottom()); ++y)
    for (int x = std::max(0, Area.left()); x <= std::min(Image.width() - 1, Area.right()); ++x)
      if (QColor(Image.pixel(x, y)) == Colour) return true;
  return false;
}

// Has the same world under a name of its own, so that the picture tests can be picked or left out
// by suite name.
class ScreenshotBusObjLayouts : public BusObjLayouts {};

TEST_F(ScreenshotBusObjLayouts, ARegionWithItsLookups) {
  // Skipped before anything is built, so an offscreen run reports the test as skipped and writes
  // no picture.
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Regions");
  form.SetBounds(100, 100, 460, 900);
  // The form owns this layout and is destroyed at the end of the test, ahead of TearDown, while
  // the database is still open.
  auto* l = new TkvBusObjDBLayout(&form, u"Regions");
  l->SetParent(&form);
  // Dataset first, stored arrangement second, and the form shown last, so the picture shows the
  // finished layout.
  l->SetDataset(Regions());
  l->LoadSettings();
  form.Show();
  // A window is not painted the moment it is shown. Waiting for it to be exposed, and then
  // handling the events still queued, keeps the picture from being taken too early.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/busobj-layout.png");
  auto* country = dynamic_cast<TkvDBLookup*>(l->FindControlByFieldName(u"CountryID"));
  ASSERT_NE(country, nullptr);
  QWidget* combo = country->SearchableCombo->Widget();
  ASSERT_TRUE(combo->isVisible());
  EXPECT_EQ(country->Widget()->width(), 170);
  // The lookup in its tint, the country's name in it.
  const QRect rect(combo->mapTo(&form, QPoint(0, 0)), combo->size());
  // The lookup's tint 0xA7D6EF with its bytes in Qt's order of red, green and blue: 239, 214, 167.
  EXPECT_TRUE(HasColour(image, rect, QColor(239, 214, 167)));
  EXPECT_EQ(country->SearchableCombo->Text(), u"Austria");
  // The column hidden below level 200 takes no place.
  EXPECT_FALSE(l->FindItemByFieldName(u"Secret")->Visible());
  // The item's flag alone would not prove that nothing is drawn, so the widget itself is asked as
  // well.
  EXPECT_FALSE(l->FindControlByFieldName(u"Secret")->Widget()->isVisible());
  // The types combo shows the record's type.
  auto* holder = dynamic_cast<TkvSaveablePanel*>(l->FindControlByFieldName(u"OrderTypeID"));
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(holder->Widget()->isVisible());
  // The text comes from the combo inside the panel; the value stored in the record is only the
  // number of the type.
  EXPECT_EQ(dynamic_cast<TkvTypesCombo*>(holder->MainControl)->Text(), u"Rush");
}

}  // namespace
