// The framework's self-test runner and its internal SQL registry (see
// uDBTester.h).
#include "framework/data/uDBTester.h"

#include <cmath>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"

namespace {

// Runs a database framework's self-tests from a set of checkboxes and keeps a registry of named
// SQL statements that those tests and other callers look up by name. The tester fills the registry
// from the table below on construction. The selection form fires the tester's run, which walks the
// chosen business objects and then the whole-database checks in a fixed order, mostly handing each
// SQL text to the shared execution query and counting failures into the message log. The services
// pointer supplies business objects and resources, and has to be set before those tests can find
// anything. The list of chosen names is shared by several tests, so their order matters.
struct TInternalSQL {
  // Lookup key, compared character by character, so odd spacing and capitals are part of it.
  // Callers repeat the same literal, and a key changed here alone makes InternalSQL return an
  // empty text without raising.
  const char16_t* Name;
  // Statement text as stored, often with format placeholders such as %d, %s or the indexed %0:d.
  // Filling them in is left to whoever fetches the text.
  const char16_t* Text;
};

// The framework's internal statements, in their order.
const TInternalSQL kInternalSQL[] = {
      {u"BusOBj Accepts Links SQL",
       u" SELECT LIST(Name) FROM BusinessObjects WHERE AcceptsLinks = true"},
      {u"Edit History SQL",
       u" SELECT \r ID, \r   'ID-'+CAST(LinkID AS VARCHAR(10)) \r   + ' from ' + LinkTable + ' was"
       u" edited by: ' \r   + P.FullName as Title, \r   ' ChangeType: ' + COALESCE(ChangeType, '') + ' ' "
       u"\r   + COALESCE(S.FullName, '') as Status, \r   DateCreated \r FROM EditHistory E \r LEFT JOIN "
       u"People P ON P.ID = E.AuthorID \r LEFT JOIN Status S ON S.ID = E.StatusID \r WHERE (LinkTable IN "
       u"(%s)) AND LinkID = %d \r ORDER BY DateCreated DESC "},
      {u"Emails Address SQL",
       u" SELECT ID FROM EmailAddresses WHERE Email = '%s' "},
      {u"Emails SQL",
       u" SELECT Email FROM EmailAddresses WHERE LinkID = %d and Current = true "},
      {u"ForwardEmailSQL",
       u" SELECT P.FullName, COALESCE(E.Email, '')  FROM People P  LEFT JOIN EmailAddresses E ON (E.LinkI"
       u"D = P.ID and E.LinkTable = 'People')  WHERE P.ID = (SELECT MainContactID FROM Organisations WHER"
       u"E ID = %d) "},
      {u"System Database Structure SQL",
       u" SELECT * FROM \"System_FrameworkSchema\"  ORDER BY Name, Resource "},
      {u"Help Class Names SQL",
       u" SELECT LIST(DISTINCT ORDERED CodeClassName) FROM HelpItems "},
      {u"Image SQL",
       u" SELECT \r    ID, \r    + COALESCE(Name, '-no name supplied-') as Name, \r    ThumbImage, LinkID"
       u", LinkTable, Description, DateTaken, P.FullName as Author, DateCreated, Preferred \r  FROM Image"
       u"s I \r  LEFT JOIN People P ON P.ID = I.AuthorID \r  %s \r  ORDER BY Name "},
      {u"Image Query SQL",
       u" SELECT ID, Name, ThumbImage, MediumImage, Image FROM Images WHERE ID = %d "},
      {u"Images Update PreferredS QL",
       u" SELECT LIST(CAST(ID as VARCHAR(20))) FROM Images  WHERE LinkID = %d AND UPPER(LinkTable) = UPPE"
       u"R('%s')  AND Preferred = true AND NOT ID = %d "},
      {u"Large Image SQL",
       u" SELECT ID, Name, ThumbImage, MediumImage, Image FROM Images %s "},
      {u"People Email SQL",
       u" SELECT P.FullName, Email  FROM People P  LEFT JOIN EmailAddresses E ON P.ID = E.LinkID  WHERE P"
       u".ID = %d  AND LinkTable = 'People' "},
      {u"Resources Treeview Photo Description Panel SQL",
       u" SELECT   '<h2>' + R.\"Name\" + COALESCE(' (' + T.\"Name\" + ', ' + T1.\"Name\" + ')</h2>',  '<h"
       u"r>' ) +   '<p>' + COALESCE('<b>Linked to Entity: ' + LinkTable + '</b> ', '') + COALESCE(\"Descr"
       u"iption\" , '') + '</p>' +   IF(P.FullName = 'zzz/' then '' else '<p> Written by: ' + P.FullName "
       u"+'</p>') +   IF(SQLStr > '' THEN '<p>This record has SQL</p>' ELSE '<p>No SQL for this record ')"
       u" +   IF(ObjectProperties > '' THEN '.</p>' else ', resource has not yet been designed.</p>') as "
       u"Memo FROM Resources R  LEFT JOIN People P ON P.ID = R.AuthorID  LEFT JOIN Types T ON T.ID = R.Lo"
       u"cationID  LEFT JOIN Types T1 ON T1.ID = R.ComponentID  WHERE ID = %d "},
      {u"Resources \"gRes\" SQL",
       u" SELECT \r  ID, \r  Name, \r  SQLStr, \r  ObjectProperties, \r  LinkTable, \r  TargetTable,\r  D"
       u"escription, \r  AuthorID, \r  LocationID, \r  T.Name as Location, \r  T1.Name as Component, \r  "
       u"ComponentID, \r  SecurityLevel \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.LocationID \r"
       u" LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE SecurityLevel <= %0:d \r AND ((LinkTable I"
       u"N \r    (SELECT Name FROM BusinessObjects\r     WHERE SecurityLevel <= %0:d))\r     OR (LinkTabl"
       u"e IS NULL)) \r ORDER BY Name "},
      {u"Resources Tree SQL",
       u"SELECT DISTINCT \r   CAST('' AS VARCHAR(50)) as ParentID, \r   CAST(T.Name AS VARCHAR(50)) as Po"
       u"sitionID, \r   CAST(T.Name AS VARCHAR(80)) as Title, \r   true as ReadOnly, \r   -1 as ID, \r   "
       u"'' as LinkTable, \r   -1 AS StateID \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.Locatio"
       u"nID \r \r UNION ALL \r SELECT DISTINCT \r   CAST(T.Name AS VARCHAR(50)) as ParentID, \r   'xx' +"
       u" LinkTable + T.Name as PositionID, \r   LinkTable as Title, \r   true as ReadOnly, \r   -1 as ID"
       u", \r   '' as LinkTable, \r   B.Icon as StateID \r FROM Resources R \r LEFT JOIN Types T ON T.ID "
       u"= R.LocationID \r LEFT JOIN BusinessObjects B ON B.Name = R.LinkTable \r WHERE LinkTable IS NOT "
       u"NULL AND LinkTable > '' \r \r UNION ALL \r SELECT DISTINCT \r   CAST('xx' + LinkTable + T.Name A"
       u"S VARCHAR(50)) as ParentID, \r   CAST('xxx' + LinkTable + T.Name + COALESCE(T1.Name, '') AS VARC"
       u"HAR(50)) as PositionID, \r   CAST(COALESCE(T1.Name, '-unknown-') AS VARCHAR(80)) as Title, \r   "
       u"true as ReadOnly, \r   -1, \r   '' as LinkTable, \r   IF(T1.Name = 'Grid' THEN 31 ELSE \r   IF(T"
       u"1.Name = 'Cube' THEN 42 ELSE \r   IF(T1.Name = 'Chart' THEN 40 ELSE \r   IF(T1.Name = 'PDF' THEN"
       u" 143 ELSE \r   IF(T1.Name = 'Report' THEN 29 ELSE \r   IF(T1.Name = 'Treeview' THEN 48 ELSE \r  "
       u" IF(T1.Name = 'Kanban Board' THEN 145 ELSE \r   IF(T1.Name = 'Dataviewer' THEN 33 ELSE \r   IF(T"
       u"1.Name = 'PDF' THEN 143 ELSE 135 \r   ))))))))) as StateID \r FROM Resources R \r LEFT JOIN Type"
       u"s T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE LinkTable IS "
       u"NOT NULL AND LinkTable > '' \r \r UNION ALL \r SELECT \r   CAST('xxx' + LinkTable + + T.Name + C"
       u"OALESCE(T1.Name, '') AS VARCHAR(50)) as ParentID, \r   'xxxx' + CAST(ID as VARCHAR(30)) as Posit"
       u"ionID, \r   Name + COALESCE(': ' + CAST(Description AS VARCHAR(30)) + '...', '') as Title, \r   "
       u"false as ReadOnly, \r   ID, \r   'Resources' as LinkTable, \r   -1 as StateID \r FROM Resources "
       u"R \r LEFT JOIN Types T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r "
       u"WHERE LinkTable IS NOT NULL AND LinkTable > '' \r \r UNION ALL \r SELECT DISTINCT \r   CAST(T.Na"
       u"me AS VARCHAR(50)) as ParentID, \r   'x' + CAST(COALESCE(T.Name, '') + COALESCE(T1.Name, '') AS "
       u"VARCHAR(50)) as PositionID, \r   CAST(COALESCE(T1.Name, '-unknown-') AS VARCHAR(80)) as Title, \r"
       u"   true as ReadOnly, \r   -1, \r   '' as LinkTable, \r   IF(T1.Name = 'Grid' THEN 31 ELSE \r   I"
       u"F(T1.Name = 'Cube' THEN 42 ELSE \r   IF(T1.Name = 'Chart' THEN 40 ELSE \r   IF(T1.Name = 'PDF' T"
       u"HEN 143 ELSE \r   IF(T1.Name = 'Report' THEN 29 ELSE \r   IF(T1.Name = 'Treeview' THEN 48 ELSE \r"
       u"   IF(T1.Name = 'Kanban Board' THEN 145 ELSE \r   IF(T1.Name = 'Dataviewer' THEN 33 ELSE \r   IF"
       u"(T1.Name = 'PDF' THEN 143 ELSE 135 \r   ))))))))) as StateID \r FROM Resources R \r LEFT JOIN Ty"
       u"pes T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE LinkTable ="
       u" '' OR LinkTable IS NULL \r \r UNION ALL \r SELECT DISTINCT \r   'x' + CAST(COALESCE(T.Name, '')"
       u" + COALESCE(T1.Name, '') AS VARCHAR(50)) as ParentID, \r   'xxxx' + CAST(ID AS VARCHAR(30)) as P"
       u"ositionID, \r   CAST(Name AS VARCHAR(80))  + COALESCE(': ' + CAST(Description AS VARCHAR(30)) + "
       u"'...', '') as Title, \r   false as ReadOnly, \r   ID, \r   'Resources' LinkTable, \r   -1 as Sta"
       u"teID \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1"
       u".ID = R.ComponentID \r WHERE LinkTable = '' OR LinkTable IS NULL \r \r ORDER BY ParentID, Positi"
       u"onID, Title "},
      {u"Single Large Image SQL",
       u" SELECT Image FROM Images WHERE ID = %d "},
      {u"Searches SQL",
       u"SELECT Name, SQLStr FROM Searches WHERE UPPER(LinkTable) = UPPER('%s') "},
      {u"Test All Searches SQL",
       u" SELECT ID, LinkTable, SQLStr, Name  FROM Searches S  WHERE Current = true  ORDER BY LinkTable, "
       u"Name "},
      {u"Test Searches SQL",
       u" SELECT ID, LinkTable, SQLStr, Name  FROM Searches S  WHERE Current = true  AND LinkTable IN (%s"
       u")  ORDER BY LinkTable, Name "},
      {u"Test Searches Present SQL",
       u" SELECT REPLACE(',' WITH '<br>' IN LIST(ORDERED Name))  FROM BusinessObjects  WHERE NOT Name IN "
       u"(SELECT LinkTable FROM Searches)  AND NOT BusObjType IN ('H', 'U') "},
      {u"Table Description SQL",
       u" SELECT   Name, Description  FROM Information.Tables  WHERE UPPER(Name) = UPPER('%s')  AND Descr"
       u"iption <> '' "},
      {u"Reverse Engineer Types SQL",
       u" SELECT Name, LinkField, LinkTable  FROM Types WHERE UPPER(LinkTable) = UPPER('%s')  AND LinkFie"
       u"ld IN (%s) "},
      {u"Reverse Engineer Status SQL",
       u" SELECT Name, LogicalOrder, LinkTable  FROM Status WHERE UPPER(LinkTable) = UPPER('%s') "},
      {u"Show BusOBj View Script SQL",
       u" SELECT 'RecordID: ' + CAST(ID as VARCHAR(20)) as RecordID,  'View Script for the Business Obje"
       u"ct: ' + Name as \"Name\",  ViewScript  FROM BusinessObjects WHERE UPPER(Name) = UPPER('%s') "},
      {u"Show Comments In Message Log SQL",
       u" SELECT LinkID, LinkTable,    COALESCE(Name  + IF(C.Complete = true then ' (COMPLETE)' ELSE '')+"
       u" #13 + #10, '-no name-') +    COALESCE(CAST(Memo as VARCHAR(500)), '-no memo-')      as Content,"
       u"    IF(AuthorID = [CurrentUser] then 'I ' else P.Fullname) as Author,    DateCreated  FROM Comme"
       u"nts C  LEFT JOIN People P ON P.ID = C.AuthorID  WHERE C.DateCreated > Current_Date - INTERVAL '1"
       u"' MONTH  ORDER BY DateCreated  RANGE 0 TO 25 "},
      {u"Test BusObj Linkages SQL",
       u" SELECT    'Types' as \"Metatable\",    REPLACE (',' with ', ' IN LIST(DISTINCT ORDERED LinkTabl"
       u"e)) as \"Missing\"   FROM Types   WHERE NOT LinkTable IN   ( SELECT       Name FROM BusinessObje"
       u"cts       WHERE BusObjType IN ('N', 'M', 'E', 'C', 'H')    )   UNION ALL   SELECT    'Status' as"
       u" \"Metatable\",    REPLACE (',' with ', ' IN LIST(DISTINCT ORDERED LinkTable)) as \"Missing\"   "
       u"FROM Status   WHERE NOT LinkTable IN   ( SELECT       Name FROM BusinessObjects   WHERE BusObjTy"
       u"pe IN ('N', 'M', 'E', 'C', 'H')    )   UNION ALL    SELECT    'Searches' as \"Metatable\",    RE"
       u"PLACE (',' with ', ' IN LIST(DISTINCT ORDERED LinkTable)) as \"Missing\"   FROM Searches   WHERE"
       u" NOT LinkTable IN   ( SELECT       Name FROM BusinessObjects       WHERE BusObjType IN ('N', 'M'"
       u", 'E', 'C', 'H')    ) "},
      {u"Test Table Searches SQL",
       u" SELECT ID, LinkTable, SQLStr  FROM Searches S  WHERE Current = true  AND UPPER(LinkTable) = UPP"
       u"ER('%s') "},
      {u"Addresses Link SQL",
       u" SELECT \r  A.ID, \r  IF(Current = true THEN '' ELSE 'zzz/') \r     + COALESCE(T.Name, '-Unkno"
       u"wn Type-') as AddressType, \r  COALESCE(A.StreetDetails + ', ', '') + \r  COALESCE(A.TownCity + "
       u"' ', '') + COALESCE(A.PostCode, '') + \r  COALESCE(', ' + C.Name, '') as Address \rFROM Addresse"
       u"s A \r  LEFT JOIN Types T ON (A.AddressesTypeID = T.ID) \r  LEFT JOIN Countries C ON (C.ID = A.C"
       u"ountriesID) \rWHERE LinkID = %d "},
      {u"Phones Link SQL",
       u" SELECT \r  P.ID, \r  COALESCE(T.Name, '-Unknown Type-') as PhoneType, \r  IF(Current = true t"
       u"hen '' else 'OLD NUMBER: ') + P.PhoneNumber as Title, \r  CAST(P.Memo AS VARCHAR(250)) as Memo "
       u"\rFROM \r    Phones P \r    LEFT JOIN Types T ON (P.PhonesTypeID = T.ID) \r \rWHERE LinkID = %d "
       u"\rORDER BY DateCreated DESC "},
      {u"EmailAddresses Link SQL",
       u" SELECT \r  E.ID, \r  IF(Current = true THEN '' ELSE 'Old Email') as OldEmail, \r  CAST(E.Emai"
       u"l as CLOB) as Title, \r  CAST(E.Memo AS VARCHAR(250)) as Memo \rFROM \r  EmailAddresses E \rWHERE"
       u" LinkID = %d \rORDER BY OldEmail, UPPER(CAST(Email as VARCHAR(20))) "},
      {u"Comments FileNotes SQL",
       u"SELECT \r   ID, \r  'Comments' as LinkTable, \r  COALESCE(COALESCE('Comment: ' + Name, CAST(Memo"
       u" as VARCHAR(50))), '-Empty Comment-') as Name, \r  CAST(Memo AS VARCHAR(350)) as Content, \r  CA"
       u"ST(NULL AS VARCHAR(1000)) as FileName, \r  DateCreated \rFROM Comments C \rLEFT JOIN Status S ON "
       u"S.ID = C.StatusID \rLEFT JOIN People P ON P.ID = C.AuthorID \rWHERE LinkID = %0:d \rUNION ALL \rS"
       u"ELECT \r  ID, \r  'FileNotes' as LinkTable, \r 'FileNote ID:' + CAST(F.ID as VARCHAR(20)) + '. E"
       u"ntered by ' + P.FullName as Name, \r  COALESCE(CAST(F.Memo as VARCHAR(350)), '-no memo-') as Con"
       u"tent, \r  CAST(F.FileName AS VARCHAR(1000)) as FileName, \r  F.DateCreated \rFROM FileNotes F \r "
       u" LEFT JOIN People P ON (F.AuthorID = P.ID) \rWHERE LinkID = %0:d \rORDER BY DateCreated DESC"},
      {u"App Viewer SQL",
       u" SELECT  IconIndex, ApplicationActivitiesTypeID, LinkTable, RecordID, Name  FROM \"SystemDB\".Ap"
       u"plicationActivities AA  WHERE AuthorID = %d  AND ApplicationActivitiesTypeID = %d  ORDER BY Edit"
       u"Count DESC RANGE 0 TO 12 "},
};

}  // namespace

namespace {

// Borrowed pointer, set from outside and not deleted here. It may be null, so each use in the
// tests checks it first and then behaves as if there were no business objects or resources.
TkvSelfTestServices* gSelfTestServices = nullptr;
// The one shared tester, created on the first DBTester call and deleted by ReleaseDBTester.
TkvDBTester* gDBTester = nullptr;

// The class text comes first in the log call and selects the kind of entry, such as "Error" or
// "SectionEnd". The two texts in between stay empty here; tests that want to give a record
// reference call AddToMessageLog directly.
void LogClass(const std::u16string& Class, const std::u16string& Text) {
  AddToMessageLog(Class, Text, u"", u"", true, true);
}
void LogPlain(const std::u16string& Text) { AddTextToMessageLog(Text, true, true); }

// The current time as the short time text.
std::u16string ShortTimeText() { return kvtext::ShortTimeText(LocalNow()); }

// Plain case-sensitive search, so a script written with a lower-case "select" or "where" counts as
// not having the word. An empty part is found in every text.
bool Has(const std::u16string& Text, const std::u16string& Part) { return Text.find(Part) != std::u16string::npos; }

// The first column of the query's first row as text ("" when none).
std::u16string FirstText(TkvQuery* Q) {
  // The order of the tests matters: the query has to be open before its rows and fields are looked
  // at. A NULL value also becomes an empty text, which callers read as "nothing found".
  if (!Q->Active() || Q->IsEmpty() || Q->FieldCount() == 0 || Q->Fields(0)->IsNull()) return u"";
  return Q->Fields(0)->AsString();
}

int32_t RowCount(TkvQuery* Q) {
  // A closed query counts as zero rows, and a negative record count is raised to zero, so messages
  // don't show a negative total.
  if (!Q->Active()) return 0;
  const int32_t n = Q->RecordCount();
  return n < 0 ? 0 : n;
}

// Gives null both when no services are set and when the name is unknown to them. The loops over
// chosen names skip such entries, while the search test logs them as errors.
TkvTestedBusinessObject* FindBO(const std::u16string& aName) {
  return gSelfTestServices != nullptr ? gSelfTestServices->BusinessObjectByName(aName) : nullptr;
}

}  // namespace

// ---- The selection window -------------------------------------------------------------------

TkvFrameworkTestSelectionForm::TkvFrameworkTestSelectionForm(TComponent* AOwner) : TComponent(AOwner) {}

// Returns the checked names alone, in list order, as comma text that SetBOList and the tester's
// own list can parse back.
std::u16string TkvFrameworkTestSelectionForm::BOList() const {
  TStringList list;
  for (const auto& entry : FList)
    if (entry.second) list.Add(entry.first);
  return list.CommaText();
}

// Replaces the whole list and checks every name, so earlier ticks are lost. An empty value leaves
// an empty list, and a name given twice is kept twice.
void TkvFrameworkTestSelectionForm::SetBOList(const std::u16string& Value) {
  FList.clear();
  TStringList list;
  list.SetCommaText(Value);
  for (int32_t i = 0; i < list.Count(); ++i) FList.emplace_back(list.Strings(i), true);
}

// Changes every entry with exactly this name, so duplicates stay in step. A name that isn't in the
// list is ignored.
void TkvFrameworkTestSelectionForm::SetChecked(const std::u16string& aName, bool aChecked) {
  for (auto& entry : FList)
    if (entry.first == aName) entry.second = aChecked;
}

void TkvFrameworkTestSelectionForm::Execute() {
  // Disabled before the handler runs so that a second start can't be made during a run. The
  // tester's handler enables it again at its end, also after an exception.
  SetExecuteEnabled(false);
  if (OnExecute) OnExecute(this);
}

TkvTestedBusinessObject::~TkvTestedBusinessObject() = default;
TkvSelfTestServices::~TkvSelfTestServices() = default;

namespace {
// Built on first use, so setting a maker from another file's static initialiser works whatever the
// order of initialisation. Returning a reference lets the setter assign straight into the stored
// maker.
TkvTestSelectionFormMaker& SelectionFormMaker() {
  static TkvTestSelectionFormMaker* maker = new TkvTestSelectionFormMaker;  // lives to the end of the process
  return *maker;
}
TkvFrameworkTestSelectionForm* MakeSelectionForm(TComponent* AOwner) {
  // An empty maker means none was registered, and the plain form is used instead. A registered
  // maker receives the owner and has to build the form for it.
  if (SelectionFormMaker()) return SelectionFormMaker()(AOwner);
  return new TkvFrameworkTestSelectionForm(AOwner);
}
}  // namespace

// Affects forms created from now on. The tester keeps the form it has already made, so a maker has
// to be registered before TestingSelectionForm is first called. Passing an empty maker brings back
// the plain form.
void SetTestSelectionFormMaker(TkvTestSelectionFormMaker Maker) { SelectionFormMaker() = std::move(Maker); }

// Takes the same route the tester uses when no services are set, so a registered maker is honoured
// either way.
TkvFrameworkTestSelectionForm* TkvSelfTestServices::CreateSelectionForm(TComponent* AOwner) {
  return MakeSelectionForm(AOwner);
}

// Stores the bare pointer, so the object has to stay alive until another one or null is set here.
// Null is allowed and makes the tests find no business objects and no resources.
void SetSelfTestServices(TkvSelfTestServices* Services) { gSelfTestServices = Services; }
TkvSelfTestServices* SelfTestServices() { return gSelfTestServices; }

// ---- The tester -----------------------------------------------------------------------------

TkvDBTester::TkvDBTester(TComponent* AOwner) : TComponent(AOwner) {
  // Created with the tester as its owner; there is no delete for it in this class. It holds the
  // list a test walks through, while DBExecQ runs the statements under test, so that the two don't
  // disturb each other.
  FLocalQ = new TkvQuery(this);
  // Done in the constructor so that InternalSQL can answer as soon as the tester exists, without
  // any test run.
  CreateInternalSQLStore();
}

TkvDBTester::~TkvDBTester() = default;

void TkvDBTester::CreateInternalSQLStore() {
  // Emptied first so that a repeated call rebuilds the list from the table. Statements added
  // separately with AddInternalSQLForTesting are dropped by that.
  FInternalSQL.clear();
  for (const TInternalSQL& entry : kInternalSQL) AddInternalSQLForTesting(entry.Name, entry.Text);
}

// The first text stored under a name wins, and a later one with the same name is ignored without a
// message. New names go to the end, so the order of the table is also the order in which the
// statements are tested.
void TkvDBTester::AddInternalSQLForTesting(const std::u16string& aName, const std::u16string& aSQLStr) {
  for (const auto& entry : FInternalSQL)
    if (entry.first == aName) return;
  FInternalSQL.emplace_back(aName, aSQLStr);
}

// Returns the text with its placeholders still unfilled, or an empty text for an unknown name. The
// comparison is exact, including capitals.
std::u16string TkvDBTester::InternalSQL(const std::u16string& aName) const {
  for (const auto& entry : FInternalSQL)
    if (entry.first == aName) return entry.second;
  return u"";
}

// Creates the form on first use and returns the same one afterwards. The business object names are
// read once, at creation, so names added to the table later don't appear in an existing form.
TkvFrameworkTestSelectionForm* TkvDBTester::TestingSelectionForm() {
  if (FTestingSelectionForm == nullptr) {
    FTestingSelectionForm = gSelfTestServices != nullptr ? gSelfTestServices->CreateSelectionForm(this)
                                                         : MakeSelectionForm(this);
    // The lambda holds this tester's pointer, so the form must not fire the event after the tester
    // is gone.
    FTestingSelectionForm->OnExecute = [this](TObject* Sender) { RunSelectedTests(Sender); };
    // LIST folds all names into one comma-separated value in a single row, for example
    // Addresses,Images,People. That is why the first field is enough to fill the form.
    FLocalQ->RefreshData(
        u" SELECT LIST(ORDERED Name) FROM BusinessObjects  WHERE NOT Name IN ('EditHistory', "
        u"'SystemDB.ConfigurationSettings') ");
    FTestingSelectionForm->SetBOList(FirstText(FLocalQ));
    // Closed only after the text has been copied into the form. The query is shared by the tests
    // and should be free for the next one.
    FLocalQ->CloseUnprepare();
  }
  return FTestingSelectionForm;
}

void TkvDBTester::RunSelectedTests(TObject*) {
  // Fetched through the getter, so the form exists even when the run is started without it having
  // been opened before.
  TkvFrameworkTestSelectionForm* form = TestingSelectionForm();
  // The run's end, also when a step raised.
  const auto finish = [&] {
    // Back to null, which tells TestSearches that no selection is in force, so a later call
    // outside a run covers all current searches.
    slBOsToTest.reset();
    // Cleared early in the clean-up, before the window and log calls, so that a failure in one of
    // those doesn't leave the database object in its testing state.
    DBObject()->TestingUnderway = false;
    form->BringToFront();
    LogClass(u"SectionEnd", Format(u"System Tests Completed %s", {ShortTimeText()}));
    if (MainApp() != nullptr) MainApp()->ShowToolsPage(1);
    form->SetExecuteEnabled(true);
  };
  // Set before the first statement is run and held for the whole run, so code that asks the
  // database object can tell a test from normal work.
  DBObject()->TestingUnderway = true;
  try {
    RunTestsOfWindow(form);
  } catch (...) {
    // Cleans up and then passes the exception on unchanged to the caller. The normal path calls
    // the same clean-up outside the try, because an exception thrown by it inside the try would
    // run it a second time.
    finish();
    throw;
  }
  finish();
}

// Works through the ticked tests in sequence. Most sections log their own failures and carry on,
// so one broken object doesn't hide the results of the next. The form's flags are read directly,
// and nothing is written back to the form.
void TkvDBTester::RunTestsOfWindow(TkvFrameworkTestSelectionForm* F) {
  // The question appears only when a test that changes data is ticked, since the condition stops
  // at the first false part. Answering no skips the backup, not the tests.
  if ((F->TestEditFormsEdit || F->TestEditFormsInsert || F->TestEditFormsActions) &&
      SimpleCheck(u"Tests involve \"Actions\" Edits and Inserts which will change data, backup the database first?",
                  false))
    DBObject()->BackupDatabase();

  // Held in a member, not in a local, because TestSearches and TestStoredRoutines work on the same
  // list.
  slBOsToTest = std::make_unique<TStringList>();
  slBOsToTest->SetCommaText(F->BOList());
  // Switching sorting on puts the names in order once. Switching it off again keeps that order but
  // turns the list back into an ordinary one for the edits that follow.
  slBOsToTest->SetSorted(true);
  slBOsToTest->SetSorted(false);
  // The query that fills the form leaves these two out as well, but the form's list can also be
  // set from outside. The inner loop counts down because Delete moves later entries up, and
  // counting upwards would skip the one after each deletion.
  for (const char16_t* name : {u"EditHistory", u"SystemDB.ConfigurationSettings"})
    for (int32_t i = slBOsToTest->Count() - 1; i >= 0; --i)
      if (slBOsToTest->Strings(i) == name) slBOsToTest->Delete(i);
  // Valid for the script, form and grid sections, which all come before the stored routine tests.
  // Those refill the list with other names, after which this count no longer fits it.
  const int32_t n = slBOsToTest->Count();
  LogClass(u"SectionStart", Format(u"STARTING MAJOR SYSTEM TESTS %s", {ShortTimeText()}));
  LogClass(u"Note", Format(u"Starting System Tests for %d Business Objects.", {n}));

  // Scripts.
  int32_t errors = 0;
  for (int32_t i = 0; i < n; ++i) {
    const std::u16string name = slBOsToTest->Strings(i);
    // A name without a business object is skipped without a message, but it is still part of the
    // totals logged with n.
    TkvTestedBusinessObject* bo = FindBO(name);
    if (bo == nullptr) continue;
    // Counts one error when TestFrameworkSQL returns false, and does nothing when the matching box
    // is not ticked. The object and name are captured by reference, so the helper belongs to this
    // pass of the loop.
    const auto test = [&](bool aOn, const std::u16string& aScript, const std::u16string& aType) {
      if (aOn && !DBExecQ()->TestFrameworkSQL(bo->BOID(), name, u"BusinessObjects", aType, aScript)) ++errors;
    };
    // The display script gets two checks: first its shape, meaning its columns, then its execution
    // through the helper below. One bad script can therefore add up to four errors: three for
    // shape and one for running.
    if (F->TestDisplayScripts) errors += TestDisplayScript(bo->DisplayScript());
    test(F->TestDisplayScripts, bo->DisplayScript(), u"Business Objects \"DisplayScript\" for");
    test(F->TestListScripts, bo->ListScript(), u"Business Objects \"ListScript\" for");
    test(F->TestViewScripts, bo->ViewScript(), u"Business Objects \"ViewScript\" for");
    test(F->TestSummaryScripts, bo->SummaryScript(), u"Business Objects \"SummaryScript\" for");
    test(F->TestDiaryScripts, bo->DiaryScript(), u"Business Objects \"DiaryScript\" for");
  }
  if (n > 0) LogClass(u"SectionEnd", Format(u"Tested Business Object Scripts with %d Errors</b></p>", {errors}));

  // Edit windows, reports and dashboards.
  if (F->TestEditFormsOpen || F->TestEditformsReports || F->TestEditformsDashboards) {
    LogClass(u"SectionStart", u"Testing Edit-Forms code to Open Edit Window and show Reports/Dashboards");
    // Three separate counters, because each ticked kind of test gets its own summary line.
    // TestOpen reports success or failure and adds at most one per object, while TestActions
    // returns a number that is added as it is.
    int32_t opening = 0, dashboards = 0, reports = 0;
    for (int32_t i = 0; i < n; ++i) {
      TkvTestedBusinessObject* bo = FindBO(slBOsToTest->Strings(i));
      if (bo == nullptr) continue;
      if (F->TestEditFormsOpen && !bo->TestOpen()) ++opening;
      if (F->TestEditformsDashboards) dashboards += bo->TestActions(TkvTestedBusinessObject::atDashboard);
      if (F->TestEditformsReports) reports += bo->TestActions(TkvTestedBusinessObject::atReport);
    }
    if (F->TestEditFormsOpen) LogPlain(Format(u"Testing %d Framework Forms. %d errors Opening.", {n, opening}));
    if (F->TestEditformsReports) LogPlain(Format(u"Testing %d Framework Forms. %d errors Running Reports.", {n, reports}));
    if (F->TestEditformsDashboards)
      LogPlain(Format(u"Testing %d Framework Forms. %d errors showing Dashboards.", {n, dashboards}));
  }

  // Edits, inserts and actions.
  if (F->TestEditFormsEdit || F->TestEditFormsInsert || F->TestEditFormsActions) {
    // One counter for the whole section, so its closing line mixes opening, edit, insert and
    // action errors. With the open test ticked, a form is opened again here and a failure is
    // counted here too.
    int32_t count = 0;
    LogClass(u"SectionStart", u"Testing EditForm Edit/Insert/Actions");
    for (int32_t i = 0; i < n; ++i) {
      TkvTestedBusinessObject* bo = FindBO(slBOsToTest->Strings(i));
      if (bo == nullptr) continue;
      if (F->TestEditFormsOpen && !bo->TestOpen()) ++count;
      if (F->TestEditFormsEdit && !bo->TestEdit()) ++count;
      if (F->TestEditFormsInsert && !bo->TestInsert()) ++count;
      if (F->TestEditFormsActions) count += bo->TestActions(TkvTestedBusinessObject::atReport);
    }
    LogClass(u"SectionEnd", Format(u"EditForm Edit/Insert/Actions showed %d Errors</b></p>", {count}));
  }

  // Test grids of the first ten.
  if (F->TestAppGrids) {
    LogClass(u"Trying", u"Opening Test Grid-views for up to 10 business objects");
    // The shared execution query is used just to find the highest ID. The grid itself is opened by
    // the business object.
    TkvQuery* x = DBExecQ();
    for (int32_t i = 0; i < n && i < 10; ++i) {
      const std::u16string name = slBOsToTest->Strings(i);
      // The name is used as a quoted identifier, so it passes through QuoteIdent before it goes
      // between the double quotes.
      x->RefreshData(u" SELECT MAX(ID) FROM \"" + QuoteIdent(name) + u"\" ");
      // Stays 0 when the table is empty, because MAX then gives NULL. The condition built below is
      // still valid SQL in that case: ID > (0 - 1000).
      int32_t maxID = 0;
      if (x->Active() && !x->IsEmpty() && !x->Fields(0)->IsNull()) maxID = x->Fields(0)->AsInteger();
      TkvTestedBusinessObject* bo = FindBO(name);
      if (bo == nullptr) continue;
      // One failing grid is logged under its name, and the loop goes on to the next object.
      try {
        const std::u16string view = u" " + bo->ViewScript();
        // Three cases. No SELECT: nothing can be shown, so an error is logged. SELECT without
        // WHERE: a condition is added to keep the grid small; with a highest ID of 5230 it reads
        // ID > (5230 - 1000), so only IDs above 4230 appear. With a WHERE already there, a second
        // one would break the statement, so the script is left as it is.
        if (!Has(view, u"SELECT"))
          LogClass(u"Error", Format(u"No View-script found to test grid for \"%s\"", {name}));
        else if (!Has(view, u"WHERE"))
          bo->ShowGrid(u"All Records", Format(u"WHERE ID > (%d - 1000) ", {maxID}), u"", bo->BOID());
        else
          bo->ShowGrid(u"All Records", u"", u"", bo->BOID());
      } catch (const Exception& e) {
        LogClass(u"Error", Format(u"Opening Test Grid-view \"%s\" failed with error: %s.", {name, e.Message()}));
      }
    }
    x->CloseUnprepare();
  }

  // Has to run before the stored routine tests. It takes its table names from the shared list,
  // which those tests overwrite with function or procedure names. False means that no question is
  // asked, since ticking the box was already the consent.
  if (F->TestSearches) TestSearches(false);
  if (F->TestResources) TestAllResources(false);
  if (F->ShowResources) ShowAllResources(false);
  if (F->TestDatabaseViews) TestAllViews(false);
  // The same method serves both kinds: true tests functions, false tests procedures.
  if (F->TestDatabaseFunctions) TestStoredRoutines(true);
  if (F->TestDatabaseProcedures) TestStoredRoutines(false);
  if (F->TestInternalSQL) TestAllInternalSQL(false);
  if (F->TestRelationships) TestDataLinkages();

  // The main window and the table are both checked first. A system without image management gets
  // an explanation in the log instead of an error.
  if (F->TestImagesGrid) {
    if (MainApp() == nullptr) {
      LogPlain(u"\"MainApp\" not found in this system.");
    } else if (!DBObject()->TableExists(u"Images", false)) {
      LogPlain(
          u"\"Images\" table not found in the database, this may be expected if no Images management has been added to "
          u"this App.");
    } else {
      LogPlain(u"Showing the Main Application \"Images Grid\"");
      try {
        MainApp()->ShowImagesGrid();
      } catch (const Exception& e) {
        LogClass(u"Error", u"Main Application \"Images Grid\" failed with error:<br>" + e.Message());
      }
    }
  }

  // One row for each window of the main application that can be opened, so that the checks,
  // messages and error handling below are written once for all of them.
  struct TTool {
    bool On;
    const char16_t* Window;
    // Called on the main window when set. Null marks the one tool whose method takes an argument
    // and so doesn't fit this signature; the loop calls ShowDBUtility for it.
    void (TkvMainAppForm::*Open)();
    // Comes in two forms: with a %s where the error text belongs, or as an opening to which the
    // error text is appended.
    const char16_t* Failure;
    // Log class used when there is no main window. It is empty for the first two tools, whose
    // absence is then not logged as an error.
    const char16_t* MissingClass;
    const char16_t* Missing;
  };
  const TTool tools[] = {
      {F->TestUIDDashboard, u"UID Management Dashboard", &TkvMainAppForm::ShowUIDManagement,
       u"Cannot open UID Management Dashboard, error: <br>%s.", u"",
       u"\"MainApp\" not found in the current system, cannot open UID Management Dashboard."},
      {F->TestCSVImportUtil, u"CSV Import Utility", &TkvMainAppForm::ShowCSVImportUtility,
       u"Cannot open CSV Import Utility, error: <br>", u"",
       u"\"MainApp\" variable not found in the current system, cannot open CSV Import Utility."},
      {F->TestDBMgtUtil, u"DB Management Utility", nullptr, u"Cannot open DB Management Utility, error: <br>",
       u"Error", u"\"MainApp\" variable not found in the current system, cannot open DB Management Utility."},
      {F->TestDBModeller, u"Database Modeller", &TkvMainAppForm::ShowDBModeller,
       u"Cannot open Database Modeller, error: <br>", u"Error",
       u"\"MainApp\" variable not found in the current system, cannot open Database Modeller."},
      {F->TestResourcesTree, u"Resources Treeview", &TkvMainAppForm::ShowResourcesTree,
       u"Cannot open Resources Treeview, error: <br>", u"Error",
       u"\"MainApp\" variable not found in the current system, cannot open Report Treeview."},
      {F->TestDataUpdateForm, u"Data Update / System Information Form", &TkvMainAppForm::ShowDataUpdateSystem,
       u"Cannot open Data Update / System Information Form, error: <br>", u"Error",
       u"\"MainApp\" variable not found in the current system, cannot open Data Update / System Information Form."},
  };
  for (const TTool& tool : tools) {
    if (!tool.On) continue;
    TkvMainAppForm* app = MainApp();
    // Checked for each ticked tool, so every one of them gets its own line in the log when there
    // is no main window.
    if (app == nullptr) {
      LogClass(tool.MissingClass, tool.Missing);
      continue;
    }
    LogPlain(Format(u"Showing the Main Application \"%s\"", {std::u16string(tool.Window)}));
    // Guards each tool separately, so a window that can't be opened doesn't keep the remaining
    // ones from being tried.
    try {
      if (tool.Open != nullptr)
        (app->*tool.Open)();
      else
        app->ShowDBUtility(false);
    } catch (const Exception& e) {
      const std::u16string failure = tool.Failure;
      // Formatting a text without %s would lose the error message, so the form is looked up first.
      // With the message "no table", the first kind ends in "error: <br>no table." and the second
      // in "error: <br>no table".
      LogClass(u"Error", Has(failure, u"%s") ? Format(failure, {e.Message()}) : failure + e.Message());
    }
  }
}

// Reads the names of all functions or procedures from the catalogue, then prepares each one. The
// routines are not executed, so the test needs no parameter values and changes no data through
// them.
void TkvDBTester::TestStoredRoutines(bool aFunctions) {
  int32_t errors = 0;
  TkvQuery* x = DBExecQ();
  x->RefreshData(aFunctions ? u" SELECT LIST(ORDERED Name) FROM Information.Functions "
                            : u" SELECT LIST(ORDERED Name)  FROM Information.Procedures ");
  // The list may not exist when this is called outside a run. Within a run it replaces the
  // business object names, so anything that needs those has to come earlier.
  if (slBOsToTest == nullptr) slBOsToTest = std::make_unique<TStringList>();
  slBOsToTest->Clear();
  // The names are copied out before the query is closed. When the catalogue has no such routine,
  // the text is empty, the list stays empty and the loop below does nothing.
  slBOsToTest->SetCommaText(FirstText(x));
  x->CloseUnprepare();
  LogClass(u"Trying", Format(aFunctions ? u"Testing %d database functions, \"PREPARE\" only"
                                        : u"Testing %d database Procedures, \"PREPARE\" only",
                             {slBOsToTest->Count()}));
  for (int32_t i = 0; i < slBOsToTest->Count(); ++i) {
    const std::u16string name = slBOsToTest->Strings(i);
    // A routine that fails to prepare is logged and counted, and the next one is still tested.
    try {
      TZQBStoredProc* proc = DBObject()->GetStoredProc();
      // Closed and unprepared before the name changes, so nothing from the routine tested before
      // is carried over into this Prepare.
      proc->Close();
      proc->UnPrepare();
      proc->SetStoredProcName(name);
      proc->Prepare();
      LogPlain(Format(aFunctions ? u"Function <b>\"%s\"</b> tested OK" : u"Procedure <b>\"%s\"</b> tested OK", {name}));
    } catch (const Exception& e) {
      LogClass(u"Error", Format(aFunctions ? u"Function \"%s\" failed with error: <br>%s."
                                           : u"Procedure \"%s\" failed with error:<br>%s.",
                                {name, e.Message()}));
      ++errors;
    }
  }
  if (aFunctions)
    LogClass(u"SectionEnd", Format(u"Testing database functions completed %d error(s)", {errors}));
  else
    LogClass(u"SectionEnd", Format(u"Testing database Procedures completed %d error(s) </h2>", {errors}));
}

// Checks that a display script returns exactly two columns, one called ID and the other Name or
// FullName. Returns the number of broken rules, from 0 to 3, and gathers the explanations into one
// log entry.
int32_t TkvDBTester::TestDisplayScript(const std::u16string& aSQLStr) {
  // A missing script is not a fault of shape.
  if (aSQLStr.empty()) return 0;
  std::u16string m;
  int32_t faults = 0;
  // Adds a remark to the log but no fault, so a script without a WHERE clause can be reported as
  // an error and still return 0. The trailing space is part of the search, so WHERE followed by a
  // line break isn't recognised.
  if (!Has(aSQLStr, u"WHERE ")) m += aSQLStr + u" DisplayScript lacks \"WHERE\" clause.<br/>";
  TkvQuery* x = DBExecQ();
  std::u16string fields;
  // Stays 0 when the statement fails or the query isn't open. Such a script breaks all three rules
  // below and returns 3, with the exception text in the log as well when there was one.
  int32_t count = 0;
  try {
    // Passes 1 as the argument for the script. No row has to match it, since only the names and
    // number of the columns are examined.
    x->RefreshData(aSQLStr, {1});
    if (x->Active()) {
      count = x->FieldCount();
      // Builds a text such as "ID, Name, ", with a separator after every name including the last.
      // The searches below rely on that.
      for (int32_t i = 0; i < count; ++i) fields += x->Fields(i)->FieldName() + u", ";
    }
  } catch (const Exception& e) {
    m += e.Message() + u"<br/>";
  }
  if (count != 2) {
    m += Format(u"DisplayScript returns %d fields, it should return 2.<br/>", {count});
    ++faults;
  }
  // The space put in front and the comma after the name make this a whole-name match. With the
  // columns LinkID and Name the text is " LinkID, Name, ", which doesn't contain " ID, ", so the
  // fault is counted.
  if (!Has(u" " + fields, u" ID, ")) {
    m += Format(u"DisplayScript does not seem to contain an \"ID\" field, actual fields returned are \"%s\".<br/>",
                {fields});
    ++faults;
  }
  // The same whole-name match. FullName needs its own search because the character before its
  // "Name" is a letter, not a space.
  if (!Has(u" " + fields, u" Name, ") && !Has(u" " + fields, u" FullName, ")) {
    m += Format(
        u"DisplayScript does not seem to contain an \"Name\" or \"FullName\" field, actual fields returned are "
        u"\"%s\".<br/>",
        {fields});
    ++faults;
  }
  x->CloseUnprepare();
  if (!m.empty()) LogClass(u"Error", m);
  return faults;
}

void TkvDBTester::TestAllViews(bool aAskFirst) {
  // This query stays open for the whole walk, and the views are tested on the other query. Running
  // them on this one would replace the list being read.
  FLocalQ->RefreshData(u"SELECT Name, Definition FROM Information.Views ORDER BY Name ");
  const int32_t n = RowCount(FLocalQ);
  // The question is put only when the caller asks for it. Saying no still has to close the list
  // query before leaving.
  if (aAskFirst &&
      !SimpleCheck(Format(u"Test All the views in the database. Total of %d views ... may take some time! Do you want "
                          u"to proceed?",
                          {n}),
                   false)) {
    ShowTimedMessage(u"Cancelled");
    FLocalQ->CloseUnprepare();
    return;
  }
  LogPlain(Format(u"Testing All Database Views. Total of %d records <br>", {n}));
  int32_t errors = 0;
  TkvQuery* x = DBExecQ();
  if (FLocalQ->Active()) {
    // The field numbers follow the SELECT above: 0 is the name and 1 the definition. Changing the
    // column order there means changing it here. Views have no record ID of their own, so 0 is
    // passed.
    for (FLocalQ->First(); !FLocalQ->Eof(); FLocalQ->Next())
      if (!x->TestFrameworkSQL(0, FLocalQ->Fields(0)->AsString(), u"View", u"View", FLocalQ->Fields(1)->AsString()))
        ++errors;
  }
  ShowTimedMessage(Format(u"Views Test Process complete. %d error(s)", {errors}), 1000);
  LogClass(u"SectionEnd", Format(u"Views Test: Process complete. %d error(s)", {errors}));
  FLocalQ->CloseUnprepare();
}

// The question before a walk over stored SQL texts (resources and the
// internal statements ask the same).
static bool AskToTestSQLStr(int32_t aCount) {
  return SimpleCheck(
      Format(u"Test All the SQLStr in Resources. Total of %d ... may take some time! Do you want to proceed?", {aCount}),
      false);
}

void TkvDBTester::TestAllResources(bool aAskFirst) {
  TkvSelfTestServices* r = gSelfTestServices;
  // Without services there are no resources; the method then goes through with a count of zero,
  // which also ends in the message for no errors.
  const int32_t n = r != nullptr ? r->ResourceCount() : 0;
  if (aAskFirst && !AskToTestSQLStr(n)) return;
  // The resources are read again before the test, so the statements tested are the current ones.
  // The question above shows the count from before this step.
  if (r != nullptr) r->RefreshResources();
  // Counted again because the refresh can change the number. Without services it is 0, so the
  // loop, which uses the pointer unchecked, isn't entered.
  const int32_t rows = r != nullptr ? r->ResourceCount() : 0;
  LogPlain(Format(u"Testing All Resource-SQL statements. Total of %d records <br>", {rows}));
  int32_t errors = 0;
  TkvQuery* x = DBExecQ();
  for (int32_t i = 0; i < rows; ++i) {
    TkvTestedResource* res = r->Resource(i);
    // A resource without a SELECT is mentioned with its record reference but isn't counted as an
    // error. It is still included in the total of the closing message.
    if (!Has(u" " + res->SQLStr, u"SELECT"))
      AddToMessageLog(u"", Format(u"No SELECT Statement present in %s \"SQLStr\", not tested", {res->ResName}),
                      Format(u"Resources,%d", {res->ID}), u"", true, true);
    else if (!x->TestFrameworkSQL(res->ID, res->ResName, u"Resources", u"SQLStr", res->SQLStr))
      ++errors;
  }
  ShowTimedMessage(u"Process complete");
  if (errors > 0)
    LogClass(u"SectionEnd",
             Format(u"Process Complete: %d Resource-SQL statements tested, with %d error(s).", {rows, errors}));
  else
    LogClass(u"MajorSuccess",
             Format(u"Well Done! Process Complete: %d Resource-SQL statements tested, with no errors.", {rows}));
}

// Shows the visual resources through the services and runs the SQL of all others as a plain test.
// Unlike TestAllResources it works on the resources as they are loaded, without refreshing them.
void TkvDBTester::ShowAllResources(bool aAskFirst) {
  TkvSelfTestServices* r = gSelfTestServices;
  const int32_t n = r != nullptr ? r->ResourceCount() : 0;
  if (aAskFirst && !AskToTestSQLStr(n)) return;
  LogPlain(Format(u"Testing All Resource-SQL statements. Total of %d records <br>", {n}));
  // Counts failed SQL tests and resources lacking a target table. ExecuteResource gives nothing
  // back to this loop, so its outcome isn't part of the number.
  int32_t errors = 0;
  TkvQuery* x = DBExecQ();
  // Used to write dates in the form the engine's SQL expects. The database object's own engine is
  // preferred, and the global one is the fallback.
  TZQBEngine* engine = DBObject()->Engine() != nullptr ? static_cast<TZQBEngine*>(DBObject()->Engine())
                                                       : GetGlobalEngine();
  for (int32_t i = 0; i < n; ++i) {
    TkvTestedResource* res = r->Resource(i);
    // The comma is added to the component so that it has to end where a listed name ends. "Grid"
    // becomes "Grid," and is found, so it is shown below; "Report" is not found, so its SQL is
    // tested and the loop moves on.
    if (!Has(u" Chart, Cube, Dataviewer, Grid, Kanban Board, ", res->Component + u",")) {
      if (!x->TestFrameworkSQL(res->ID, res->ResName, u"Resources", u"SQLStr", res->SQLStr)) ++errors;
      continue;
    }
    // Resources for an entity or a record need the ID of an existing record. The highest ID of the
    // target table is used, as this avoids asking the user for one.
    if (res->ActionTarget == TkvTestedResource::atEntity || res->ActionTarget == TkvTestedResource::atRecord) {
      if (!res->TargetTable.empty()) {
        res->VariableID = DBObject()->MaxID(res->TargetTable);
      } else {
        LogPlain(Format(u"Possible Error. \"Record\" Resource <a href=\"Resources,%d\">%s</a> does not have a "
                        u"\"TargetTable\" set, so it will not be accessed by any BusinessObject.",
                        {res->ID, res->ResName}));
        // Without a target table there is no record to pick, so a fixed ID is used and the
        // resource is still executed. The case is counted as an error all the same.
        res->VariableID = 1234;
        ++errors;
      }
    }
    // Dates are numbers of days with the time as the fraction, so rounding down leaves midnight of
    // today: 45000.75 becomes 45000.
    const double today = std::floor(LocalNow());
    if (Has(res->SQLStr, u"%0:s") && Has(res->SQLStr, u"%1:s")) {
      res->MinDate = engine->DateToSQLStr(today);
      res->MaxDate = engine->DateToSQLStr(today - 14);
    }
    // Independent of the test above, because "%0:s" and "%1:s" don't contain the characters "%s"
    // next to each other.
    if (Has(res->SQLStr, u"%s")) res->MinDate = engine->DateToSQLStr(today);
    // The resource is passed by reference with the values set above. They were written into the
    // services' own object and are not put back afterwards.
    r->ExecuteResource(*res);
  }
  ShowTimedMessage(u"Process complete");
  if (errors > 0)
    LogClass(u"Error", Format(u"Process Complete: %d Resource-SQL statements tested, with %d error(s)", {n, errors}));
  else
    LogClass(u"MajorSuccess",
             Format(u"Well done, process complete: %d Resource-SQL statements tested, with NO ERRORS.", {n}));
}

void TkvDBTester::TestAllInternalSQL(bool aAskFirst) {
  // Includes statements added with AddInternalSQLForTesting, not just those from the table in this
  // file.
  const int32_t n = InternalSQLCount();
  if (aAskFirst && !AskToTestSQLStr(n)) return;
  LogClass(u"Trying", Format(u"Testing All Internal Framework-SQL statements. Total of %d records", {n}));
  LogPlain(
      u"Note that some may fail if your system does not implement certain features.<br>If an error displays check as "
      u"it may refer to a data-table not used in your system.");
  int32_t errors = 0;
  TkvQuery* x = DBExecQ();
  // Walks by index, in the order the statements were added. They have no record in any table, so 0
  // is given as the ID and the name identifies them in the log.
  for (int32_t i = 0; i < InternalSQLCount(); ++i)
    if (!x->TestFrameworkSQL(0, InternalSQLName(i), u"System Tests", u"Internal Resources", InternalSQLText(i)))
      ++errors;
  ShowTimedMessage(u"Process complete");
  if (errors > 0)
    LogClass(u"Error", Format(u"Process Complete: %d Resource-SQL statements tested, with %d error(s).", {n, errors}));
  else
    LogClass(u"MajorSuccess", Format(u"Good. Process Complete: %d Resource-SQL statements tested, with no errors.", {n}));
}

// Shared by both TestSearches methods. With an empty aOnlyTable, each row is tested with the view
// script of the business object named in its LinkTable; otherwise all rows use the given table and
// script. Errors is added to, not reset, so the caller sets it to 0 first. Closing Q is also left
// to the caller.
void TkvDBTester::RunSearchRows(TkvQuery* Q, const std::u16string& aOnlyTable, const std::u16string& aViewScript,
                                int32_t& Errors) {
  if (!Q->Active()) return;
  // Has to be a different query from Q, because each test replaces its contents while Q is still
  // being walked.
  TkvQuery* x = DBExecQ();
  for (Q->First(); !Q->Eof(); Q->Next()) {
    const int32_t id = Q->FieldByName(u"ID")->AsInteger();
    const std::u16string linkTable = Q->FieldByName(u"LinkTable")->AsString();
    const std::u16string sqlStr = Q->FieldByName(u"SQLStr")->AsString();
    // The name is optional, since a search statement may leave that column out, as "Test Table
    // Searches SQL" does. FieldByName is called only once the field is known to exist.
    const std::u16string searchName = Q->FindField(u"Name") != nullptr ? Q->FieldByName(u"Name")->AsString() : u"";
    TkvTestedBusinessObject* bo = FindBO(aOnlyTable.empty() ? linkTable : aOnlyTable);
    if (bo != nullptr) {
      std::u16string script;
      try {
        // Puts the search condition into the placeholder of the view script. A script ending in
        // "WHERE %s" and a search of "Current = true" give a statement ending in "WHERE Current =
        // true".
        script = Format(aOnlyTable.empty() ? bo->ViewScript() : aViewScript, {sqlStr});
      } catch (const Exception& e) {
        // A script that can't be formatted is logged with the record's ID and counted, and the
        // walk goes on with the next row.
        LogClass(u"Error", Format(u"Error for RecordID: %d <br>", {id}) + e.Message());
        ++Errors;
        continue;
      }
      if (!x->TestFrameworkSQL(id, searchName, u"Searches", u"\"" + linkTable + u"\" Search WHERE Script ", script))
        ++Errors;
    } else {
      // A search whose table has no business object can't be combined with a view script, so
      // nothing is run. It counts as an error, and the entry carries a reference to the search
      // record.
      AddToMessageLog(u"Error",
                      Format(u"Error for RecordID: %d <br>", {id}) +
                          Format(u"Searches test error: Table \"%s\" has no BusinessObject, its record in the "
                                 u"BusinessObjects table must be marked \"Unused\".",
                                 {linkTable}),
                      Format(u"Searches, %d", {id}), u"", true, true);
      ++Errors;
    }
  }
}

// Tests the searches of the tables chosen for the run, or all current searches when there is no
// list or it is empty.
void TkvDBTester::TestSearches(bool aAskFirst) {
  const std::u16string names = slBOsToTest != nullptr ? slBOsToTest->CommaText() : u"";
  if (!names.empty()) {
    std::u16string list;
    // Each pass closes the previous name and opens the next, leaving the last one open. People and
    // Images give 'People','Images at this point, and the final quote is added when the list is
    // inserted.
    for (int32_t i = 0; i < slBOsToTest->Count(); ++i)
      list += (i == 0 ? u"'" : u"','") + QuoteLiteral(slBOsToTest->Strings(i));
    std::u16string sql = InternalSQL(u"Test Searches SQL");
    const size_t at = sql.find(u"%s");
    // Replaces the two characters %s directly, so a percent sign in a table name isn't taken for a
    // placeholder. The placeholder stands inside IN (...), which is why a quoted list fits there.
    if (at != std::u16string::npos) sql.replace(at, 2, list + u"'");
    FLocalQ->RefreshData(sql);
  } else {
    FLocalQ->RefreshData(InternalSQL(u"Test All Searches SQL"));
  }
  const int32_t n = RowCount(FLocalQ);
  if (aAskFirst &&
      !SimpleCheck(Format(u"TEST ALL SEARCHES This may take some time as it involves actually running SQL for %d "
                          u"records. Do you want to continue?",
                          {n}),
                   false)) {
    FLocalQ->CloseUnprepare();
    return;
  }
  LogClass(u"SectionStart", Format(u"Testing All Searches-SQL statements. Total of %d records", {n}));
  int32_t errors = 0;
  // The empty table and script make each row use its own business object.
  RunSearchRows(FLocalQ, u"", u"", errors);
  if (errors > 0)
    LogClass(u"Error", Format(u"Searches-SQL testing complete. %d error(s) detected.", {errors}));
  else
    LogClass(u"MajorSuccess", u"Well done no errors");
  ShowTimedMessage(u"Process complete. ");
  LogClass(u"SectionEnd", u"Searches testing complete.");
  FLocalQ->CloseUnprepare();
}

// Tests the searches of one table against a view script given by the caller instead of the one in
// the business object, and asks no question first. The business object still has to be known to
// the services, otherwise every row counts as an error.
void TkvDBTester::TestSearches(const std::u16string& aTableName, const std::u16string& aViewScript) {
  std::u16string sql = InternalSQL(u"Test Searches SQL");
  const size_t at = sql.find(u"%s");
  if (at != std::u16string::npos) sql.replace(at, 2, u"'" + QuoteLiteral(aTableName) + u"'");
  FLocalQ->RefreshData(sql);
  LogClass(u"SectionStart", Format(u"Testing Searches-SQL statements for \"%s\". Total of %d records",
                                   {aTableName, RowCount(FLocalQ)}));
  int32_t errors = 0;
  RunSearchRows(FLocalQ, aTableName, aViewScript, errors);
  if (errors > 0)
    LogClass(u"Error", Format(u"Searches-SQL testing complete. %d error(s) detected.", {errors}));
  else
    LogClass(u"MajorSuccess", u"Well done no errors");
  LogClass(u"SectionEnd", u"Searches testing complete.");
  FLocalQ->CloseUnprepare();
}

// Compares the framework's own tables with the database catalogue and with each other. Nothing is
// changed and no total is returned; every finding, good or bad, becomes a log entry.
void TkvDBTester::TestDataLinkages() {
  TkvQuery* q = FLocalQ;
  LogClass(u"SectionStart", u"Testing data linkages, and other framework items");
  // Each query folds the offending names into one text. An empty text means the rule holds and
  // Good is logged; otherwise the names go into the single %s of ListText under ListClass.
  struct TCheck {
    const char16_t* SQL;
    const char16_t* ListClass;
    const char16_t* ListText;
    const char16_t* Good;
  };
  // The checks come in pairs that look in opposite directions: tables without a BusinessObjects
  // record and records without a table, then "Parent" constraints without type C and type C
  // without such a constraint. A change to one usually needs a matching change to its partner.
  const TCheck checks[] = {
      {u" SELECT    REPLACE(',' with ', <br>' IN LIST(Name))    FROM Information.Tables WHERE NOT Name IN (    "
       u"SELECT Name FROM BusinessObjects )",
       u"Note",
       u"The following data-table(s) are not included in the BusinessObjects table.<br>%sPlease review and check "
       u"whether any item listed above needs to be added to the BusinessObjects table.",
       u"Good: All database tables are included in the BusinessObjects table."},
      {u" SELECT    REPLACE(',' with ', <br>' IN LIST(Name))    FROM BusinessObjects  WHERE NOT Name IN (    SELECT "
       u"Name FROM Information.Tables )  AND NOT Name = 'SystemDB.ConfigurationSettings' ",
       u"Error",
       u"The table(s): \"%s\" are in the BusinessObjects table, but not present in the database, these records should "
       u"be removed.",
       u"Good: All BusinessObjects exist as tables in the database."},
      {u" SELECT REPLACE (',' with ', ' IN LIST(ORDERED Name)) FROM BusinessObjects  WHERE Name IN   ( SELECT       "
       u"TableName FROM Information.Constraints WHERE Description LIKE '%Parent%'    )  AND NOT BusObjType = 'C' ",
       u"Error",
       u"The table(s): \"%s\" are NOT marked in the BusinessObjects table as \"BusObjType = C\", but have \"Parent\" "
       u"constraints. This may not be an error, if you want them to appear as their own Entities in the System "
       u"Entities Screen.",
       u"Good: All \"child\" BusinessObjects have the correctly named \"parent\" constraints."},
      {u" SELECT REPLACE (',' with ', ' IN LIST(ORDERED Name)) FROM BusinessObjects  WHERE NOT Name IN   ( SELECT    "
       u"   TableName FROM Information.Constraints WHERE Description LIKE '%Parent%'    )  AND BusObjType = 'C' ",
       u"Error",
       u"The table(s): \"%s\" are marked in the BusinessObjects table as \"BusObjType = C\" , but DO NOT have "
       u"\"Parent\" constraints.",
       u"Good: All \"parent\" constraints\" have correctly named \"child\" BusinessObjects ."},
  };
  for (const TCheck& c : checks) {
    q->RefreshData(c.SQL);
    const std::u16string list = FirstText(q);
    if (!list.empty())
      LogClass(c.ListClass, Format(c.ListText, {list}));
    else
      LogClass(u"Success", c.Good);
  }
  q->RefreshData(
      u" SELECT ID, Name, ViewScript    FROM BusinessObjects  WHERE UPPER(Name) = "
      u"UPPER('SystemDB.ConfigurationSettings') ");
  // The row must exist before its fields are read. The columns are ID, Name and ViewScript, in the
  // order of the SELECT above.
  if (q->Active() && !q->IsEmpty() && !q->Fields(1)->AsString().empty()) {
    // The return value isn't used here. The success entry that follows speaks only of the record
    // being present, not of its view script.
    DBExecQ()->TestFrameworkSQL(q->Fields(0)->AsInteger(), q->Fields(1)->AsString(), u"", u"ViewScript",
                                q->Fields(2)->AsString());
    LogClass(u"Success", u"Good: SystemDB.ConfigurationSettings table is present in BusinessObjects.");
  } else {
    LogClass(u"Error", u"Error: The \"SystemDB.ConfigurationSettings\" Business object has not been created.");
  }
  // Gives one row each for Types, Status and Searches, so up to three entries are logged. An empty
  // Missing value means that no table name in that metatable is without a suitable business
  // object.
  q->RefreshData(InternalSQL(u"Test BusObj Linkages SQL"));
  if (q->Active()) {
    for (q->First(); !q->Eof(); q->Next()) {
      const std::u16string meta = q->FieldByName(u"Metatable")->AsString();
      const std::u16string missing = q->FieldByName(u"Missing")->AsString();
      if (!missing.empty())
        LogClass(u"Error", Format(u"\"%s\" meta table has some orphan records.  The tables: \"%s\" do NOT have "
                                  u"LinkTables which are \"Normal\",  \"Master\", \"Extension\", \"Child\" or "
                                  u"\"Hidden\" BusinessObjects.\r",
                                  {meta, missing}));
      else
        LogClass(u"Success", Format(u"Good: All \"%s\" records have LinkTables which are \"Normal\", \"Master\", "
                                    u"\"Extension\", \"Child\" or \"Hidden\" BusinessObjects.</p><br>\r",
                                    {meta}));
    }
  }
  // Lists business objects that no search refers to, already joined with line breaks for the log.
  // Objects of type H and U are left out by the statement.
  q->RefreshData(InternalSQL(u"Test Searches Present SQL"));
  const std::u16string absent = FirstText(q);
  if (!absent.empty())
    LogClass(u"Error", Format(u"Not all BusinessObject records have \"Searches\" records, please add searches for the "
                              u"following tables: %s",
                              {absent}));
  else
    LogClass(u"Success", u"Good: All BusinessObject records have \"Searches\" records");
  LogClass(u"SectionEnd", u"End of data linkage tests");
  q->CloseUnprepare();
}

// Creates the tester on first use with the application as its owner, and returns the same one
// until ReleaseDBTester is called.
TkvDBTester* DBTester() {
  if (gDBTester == nullptr) gDBTester = new TkvDBTester(Application());
  return gDBTester;
}

void ReleaseDBTester() {
  TkvDBTester* tester = gDBTester;
  // Cleared before the delete, so the global doesn't point at a tester that is being destroyed.
  // Calling this without a tester is harmless, as deleting null does nothing, and a later DBTester
  // call builds a new one with a freshly filled registry.
  gDBTester = nullptr;
  delete tester;
}
