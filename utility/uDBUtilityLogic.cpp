// The main window's rules that need no window (see uDBUtilityLogic.h).
#include "utility/uDBUtilityLogic.h"

#include "platform/core/zqbsysutils.h"

namespace dbutil {

namespace {

// A macro rather than a constant, because the list is joined to the neighbouring string literals
// at compile time. The application query uses it three times, so one edit keeps its branches in
// agreement.
#define ZQB_FRAMEWORK_NAMES                                                                                      \
  u"('Addresses', 'BusinessObjects', 'Comments', 'Countries', 'EditHistory', 'EmailAddresses', 'FileNotes',  " \
  u"'HelpItems', 'Images','Links', 'Phones', 'Regions', 'Resources', 'Searches', 'Status',    'Types')"

// compare() clips the range to the length of aText, so a text shorter than aPart simply compares
// unequal and nothing is thrown.
bool StartsWith(const std::u16string& aText, const std::u16string& aPart) {
  return aText.compare(0, aPart.size(), aPart) == 0;
}
bool Contains(const std::u16string& aText, const std::u16string& aPart) {
  return aText.find(aPart) != std::u16string::npos;
}
// Whether aPart first occurs in " " + aCaption after its second character
// (that is: in the caption, not at its start).
bool InsideCaption(const std::u16string& aCaption, const std::u16string& aPart) {
  // Only the first occurrence counts: a caption that begins with aPart gives false even if aPart
  // occurs again later. In "Data" Table: "T", quotes included, "Table: " is found at 7 and the
  // result is true.
  const size_t at = aCaption.find(aPart);
  return at != std::u16string::npos && at >= 1;
}

}  // namespace

// The first three branches sort the tables: names in the framework list, other names also found in
// BusinessObjects, and the rest. The SchemaElement texts must stay equal to those SchemaKindType
// knows, or the entries turn into trtRoot.
const char16_t* const kApplicationCatalogueSQL =
    u" SELECT Name,  'BusObj' as SchemaElement  FROM Information.Tables        WHERE NOT Name IN " ZQB_FRAMEWORK_NAMES
    u"  AND Name IN (SELECT Name FROM BusinessObjects)  UNION ALL SELECT Name,  'FrameworkTables' as SchemaElement  "
    u"FROM Information.Tables        WHERE Name IN " ZQB_FRAMEWORK_NAMES
    u"  UNION ALL SELECT Name,  'OtherTables' as SchemaElement  FROM Information.Tables        WHERE NOT Name IN "
    ZQB_FRAMEWORK_NAMES
    u"  AND NOT Name IN (SELECT Name FROM BusinessObjects)  UNION ALL SELECT Name, 'Views' as SchemaElement FROM "
    u"Information.Views  ORDER BY SchemaELement, Name ";

#undef ZQB_FRAMEWORK_NAMES

// Returns the same two columns as the application query but does not read BusinessObjects, so it
// also suits a database without that table.
const char16_t* const kDatabaseCatalogueSQL =
    u" SELECT Name, 'Tables' as SchemaElement FROM Information.Tables  UNION ALL SELECT Name, 'Views' as "
    u"SchemaElement FROM Information.Views  ORDER BY SchemaElement, Name ";

// 'Data' and 'SystemDB' are left out because both already have nodes of their own in kFixedNodes.
const char16_t* const kOtherDatabasesSQL =
    u" SELECT Name, CreateSQL FROM Configuration.Databases \r WHERE NOT Name IN ('Data', 'SystemDB') \r ORDER BY "
    u"Name ";

// The size is part of the type: adding a name means raising 13 here and in the header, and
// removing one without lowering it would leave a null pointer at the end.
const std::array<const char16_t*, 13> kConfigurationTables = {
    u"Collations",      u"Databases",         u"DataTypes",      u"FileIOStatistics",        u"Jobs",
    u"LogEvents",       u"LoggedStatements",  u"Modules",        u"ServerSessions",          u"ServerSessionLocks",
    u"ServerSessionStatistics", u"SessionStatistics", u"Stores"};

// Parent is a position in this same array, and each parent stands before its children, so the tree
// can be built in one pass. Inserting or moving a row shifts the positions: the Parent values and
// the numbers in IsApplicationNode must then follow.
const std::array<TFixedNode, 13> kFixedNodes = {{
    {u"Ulmex Database Treeview", 14, -1, u"", trtRoot},
    {u"Data", 1, 0, u"", trtDatabase},
    {u"Business Objects", 11, 1, u"", trtBusObj},
    {u"Framework Tables", 4, 1, u"", trtFrameworkTable},
    {u"Other Tables", 4, 1, u"", trtOtherTable},
    {u"Functions/Procedures", 3, 1, u"", trtFuncProc},
    {u"Views", 6, 1, u"", trtView},
    {u"SystemDB", 1, 0, u"SystemDB", trtDatabase},
    {u"Tables", 4, 7, u"SystemDB", trtTable},
    {u"Functions/Procedures", 3, 7, u"SystemDB", trtFuncProc},
    {u"Views", 6, 7, u"SystemDB", trtView},
    {u"Configuration-Tables", 4, 7, u"Configuration", trtTable},
    {u"Other Databases", 1, 0, u"", trtDatabase},
}};

// Positions 0 to 6 are the root and the "Data" branch, 12 is "Other Databases"; these are the rows
// with an empty DatabaseName. Rows 7 to 11 name their database themselves.
bool IsApplicationNode(int32_t aIndex) { return (aIndex >= 0 && aIndex <= 6) || aIndex == 12; }

// The match is exact, letter case included. A new kind must go under the case of its own length,
// otherwise it falls through to trtRoot.
TDBUtilTreeNodeType SchemaKindType(const std::u16string& aKind) {
  // By length first: the tree's fill asks once per listed object.
  switch (aKind.size()) {
    case 5:
      return aKind == u"Views" ? trtView : trtRoot;
    case 6:
      return aKind == u"Tables" ? trtTable : aKind == u"BusObj" ? trtBusObj : trtRoot;
    case 11:
      return aKind == u"OtherTables" ? trtOtherTable : trtRoot;
    case 15:
      return aKind == u"FrameworkTables" ? trtFrameworkTable : trtRoot;
    default:
      return trtRoot;
  }
}

std::u16string SessionTitleOf(const std::u16string& aSessionName, const std::u16string& aRemoteAddress,
                              int32_t aRemotePort, const std::u16string& aLocalConfigPath) {
  // The address alone decides: with an empty one the session counts as local and aRemotePort is
  // ignored.
  const std::u16string where =
      !aRemoteAddress.empty()
          ? u"IP: " + aRemoteAddress + u" Port: " + ZQBFromUtf8(std::to_string(aRemotePort))
          : u"Local Connection to: " + aLocalConfigPath;
  return u" \"" + aSessionName + u"\" " + where;
}

std::u16string WindowCaptionOf(const std::u16string& aSessionTitle) {
  return std::u16string(kWindowCaption) + u": " + aSessionTitle;
}

// The page rules below recognise an editor by the words "New SQL Edit" in its caption, so
// rewording this text would make them miss it.
std::u16string NewSQLEditorCaption(const std::u16string& aDatabaseName) {
  return u"New SQL Editor: \"" + aDatabaseName + u"\" Database";
}

// The parts View: " and Table: " are what the page rules search for; they and this text must
// change together.
std::u16string ObjectPageCaption(const std::u16string& aDatabaseName, const std::u16string& aName, bool aIsView) {
  return u"\"" + aDatabaseName + (aIsView ? u"\" View: \"" : u"\" Table: \"") + aName + u"\"";
}

// The fixed "SQL Editor" page matches none of the three tests and stays open, while a caption from
// NewSQLEditorCaption or ObjectPageCaption matches.
bool DisconnectClosesPage(const std::u16string& aCaption) {
  return StartsWith(aCaption, u"New SQL Edit") || InsideCaption(aCaption, u"Table: ") ||
         InsideCaption(aCaption, u"View: ");
}

// Differs slightly from DisconnectClosesPage: a quote must follow the colon, and "New SQL " is
// enough as a beginning. Captions built by the functions above satisfy both.
bool CloseOpenTabsClosesPage(const std::u16string& aCaption) {
  return InsideCaption(aCaption, u"Table: \"") || InsideCaption(aCaption, u"View: \"") ||
         StartsWith(aCaption, u"New SQL ");
}

// Searches the whole caption, and also accepts stored procedure pages, for which the two closing
// rules have no test.
bool OffersTabMenu(const std::u16string& aCaption) {
  return Contains(aCaption, u"New SQL Edit") || Contains(aCaption, u" Table: \"") ||
         Contains(aCaption, u" View: \"") || Contains(aCaption, u"Stored Procedure: ");
}

// Adds the enclosing quotes as well, so callers must not add their own: a"b becomes "a""b", and an
// empty name becomes a pair of quotes.
std::u16string QuoteName(const std::u16string& aName) {
  std::u16string out = u"\"";
  for (char16_t c : aName) {
    out += c;
    if (c == u'"') out += c;
  }
  return out + u"\"";
}

std::u16string OpenObjectSQL(const std::u16string& aDatabaseName, const std::u16string& aName) {
  // Database and object are quoted separately, so a dot inside a name is not taken for the
  // separator between them.
  return u" SELECT * FROM " + QuoteName(aDatabaseName) + u"." + QuoteName(aName) + u" ";
}

// Unlike OpenObjectSQL, the statement carries no database name, as with repair and optimize; it
// must therefore be run against the database that holds the object.
std::u16string DropObjectSQL(const std::u16string& aName, bool aIsView) {
  return (aIsView ? u"DROP VIEW " : u"DROP TABLE ") + QuoteName(aName) + u" ";
}

std::u16string RepairTableSQL(const std::u16string& aName) { return u"REPAIR TABLE " + QuoteName(aName) + u" "; }

std::u16string OptimizeTableSQL(const std::u16string& aName) {
  return u"OPTIMIZE TABLE " + QuoteName(aName) + u" ";
}

// The position is the link between these captions, kListMenuImages and both arrays of
// TListMenuState. "-" at 1 and 5 marks a separator, and the images have -1 there.
const std::array<const char16_t*, 9> kListMenuCaptions = {
    u"Open Table / View",
    u"-",
    u"Drop Table / View",
    u"Repair Table",
    u"Optimize Table",
    u"-",
    u"Reverse Engineer BusinessObject SQL for: ",
    u"Generate INSERT SQL to re-create: ",
    u"Open BusinessObjects edit-form for: "};
const std::array<int32_t, 9> kListMenuImages = {36, -1, 220, 170, 218, -1, 32, 32, 137};

TListMenuState ListMenuState(const std::u16string& aName, TDBUtilTreeNodeType aType, bool aHasSelectedEntry,
                             bool aHaveBusinessObjects) {
  TListMenuState s;
  // Fills every position first; the lines below replace all but 1 and 5, which keep their "-".
  for (size_t i = 0; i < s.Captions.size(); ++i) s.Captions[i] = kListMenuCaptions[i];
  s.Captions[0] = u"Open \"" + aName + u"\" Table / View ";
  s.Captions[2] = u"Drop \"" + aName + u"\" Table / View";
  s.Captions[3] = u"Repair \"" + aName + u"\" Table";
  s.Captions[4] = u"Optimize \"" + aName + u"\" Table";
  s.Captions[6] = u"Reverse Engineer BusinessObject SQL for: \"" + aName + u"\"";
  s.Captions[7] = u"Generate INSERT SQL to re-create: \"" + aName + u"\"";
  s.Captions[8] = u"Open BusinessObjects edit-form for \"" + aName + u"\"";
  // The four table kinds; a view is handled separately where it is allowed. For a view, only
  // opening and dropping are enabled besides the separators.
  const bool table = aType == trtBusObj || aType == trtOtherTable || aType == trtFrameworkTable || aType == trtTable;
  s.Enabled[0] = table || aType == trtView;
  s.Enabled[1] = true;
  // Framework tables are left out on purpose of this test: they can be opened, repaired and
  // optimized, but not dropped.
  s.Enabled[2] = aType == trtBusObj || aType == trtOtherTable || aType == trtTable || aType == trtView;
  s.Enabled[3] = s.Enabled[4] = s.Enabled[7] = table && aHasSelectedEntry;
  s.Enabled[5] = true;
  // These two commands concern business objects, so trtOtherTable and trtTable do not qualify even
  // when business objects exist.
  s.Enabled[6] = s.Enabled[8] = (aType == trtBusObj || aType == trtFrameworkTable) && aHaveBusinessObjects;
  return s;
}

std::u16string SelectedTableName(const std::vector<std::u16string>& aItems, int32_t aItemIndex) {
  // Must come first, since front() below requires at least one entry.
  if (aItems.empty()) return u"";
  // Covers -1 for no selection as well as an index past the end: with three entries, index 3 gives
  // the first one.
  if (aItemIndex < 0 || aItemIndex >= int32_t(aItems.size())) return aItems.front();
  return aItems[size_t(aItemIndex)];
}

std::u16string AddedSQLText(const std::u16string& aOld, const std::u16string& aNew, bool aOverwrite) {
  if (aOverwrite) return aNew;
  std::u16string old = aOld;
  // A lone carriage return also counts as a line break, so none is added twice. Old text "A" and
  // new text "B" give A, a line break, the marker line and B; with an empty old text the marker
  // comes first.
  if (!old.empty() && old.back() != u'\n' && old.back() != u'\r') old += u"\r\n";
  return old + kAddedSQLMarker + u"\r" + aNew;
}

bool EditorCloseAsks(const std::u16string& aText, bool aModified) {
  // A text of just one line break counts as empty, so clearing an editor down to that does not
  // ask. Any other content asks, even blanks, but only when modified.
  return !aText.empty() && aText != u"\r\n" && aModified;
}

}  // namespace dbutil
