/*
 * Builds the SQL statements, script templates, questions, messages and built-in arrangements of
 * the details layouts, and works out where the editors of a parameters panel go. Nothing is run or
 * shown here: the functions keep no state, take plain values and hand back a text or a small value
 * for the caller to use. Table and view queries are fixed templates that DetailsSQL fills with an
 * object name, while routine, store, file and job statements are put together on the spot, their
 * names passing through Literal or Ident first. The arrangements are written as sections of
 * Key=value entries, in which items find their group by name.
 */
#include "utility/uDBDetailsLayoutsLogic.h"

#include "platform/data/zqbdb.h"

const char16_t* const kViewColumnsSQL =
    u" SELECT    \"Name\", \"Origin\", \"Type\", \"Length\"  FROM Information.ViewColumns  WHERE ViewName = '%s' ";
const char16_t* const kViewDefinitionSQL =
    u" SELECT CreateSQL  FROM Information.Views        WHERE Name = '%s' ";
// The object may be the controlling side, the dependent part or that part's owner, so its name is
// needed three times. The numbered marker "%:0s" stands for the same single name in each place.
const char16_t* const kViewDependenciesSQL =
    u" SELECT \r  ParentName + ' controls ' + DependentParentName as Dependency, \r  DependentName, \r  \"Type\" \r  FROM Information.Dependencies \r WHERE (ParentName = '%:0s' \r OR DependentName = '%:0s' \r OR DependentParentName = '%:0s') \r AND NOT Type = 'Column' ";
// Joining a text to NULL gives NULL, so the COALESCE around the bracketed part drops the brackets
// together with a missing OwnerConstraint: an index that has none shows its Type alone.
const char16_t* const kTableIndexesSQL =
    u" SELECT \r  Name, \r  COALESCE(Type, '') + COALESCE(' (' + OwnerConstraint + ')', '') as ConstraintType, \r  CreateSQL \r FROM Information.Indexes \r WHERE TableName = '%s' \r ORDER BY Name ";
const char16_t* const kTableTriggersSQL =
    u" SELECT \"Name\", \"ActionTime\", \"ActionType\", \"Enabled\", \"Definition\" \r FROM Information.Triggers \r WHERE TableName = '%s' \r ORDER BY Name ";
const char16_t* const kTableConstraintsSQL =
    u" SELECT \"EnforcingIndex\", \"TargetTable\", \"UpdateAction\", \"DeleteAction\" \r FROM Information.Constraints \r WHERE TableName = '%s' \r ORDER BY EnforcingIndex ";
// The three kinds of expression share one column. Each label sits inside its own COALESCE, so a
// column without, say, a default adds no bare "DEFAULT: " to the text.
const char16_t* const kTableColumnsSQL =
    u" SELECT  \"OrdinalPos\", \"Name\", \"Description\", \"Type\", \"Length\", \"Nullable\", \r   COALESCE('Generated: ' + \"GenerateExpr\", '') + COALESCE('COMPUTED: ' + \"ComputeExpr\", '') +    COALESCE('DEFAULT: ' + \"DefaultExpr\", '') as \"GenerComptDefault\"  FROM Information.TableColumns  \r WHERE TableName = '%s' \r ORDER BY OrdinalPos ";
// Differs from the view query only in the last condition, which keeps the rows whose controlling
// side is a table.
const char16_t* const kTableDependenciesSQL =
    u" SELECT \r  ParentName + ' controls ' + DependentParentName as Dependency, \r  DependentName, \r  \"Type\" \r  FROM Information.Dependencies \r WHERE (ParentName = '%:0s' \r OR DependentName = '%:0s' \r OR DependentParentName = '%:0s') \r AND NOT Type = 'Column' \r AND ParentType = 'Table' ";
// The publishing details stand in one COALESCE: if either PublishedOn or PublishID is NULL, the
// joined text is NULL and "Not Published" takes its place. The result keeps the column name
// CreateSQL, as in the view's definition query.
const char16_t* const kTableDefinitionSQL =
    u" SELECT CreateSQL + #13 +   COALESCE('Published: ' +              CAST(PublishedOn as VARCHAR(20)) + #13 +            'PublishID: \"' + CAST(PublishID AS VARCHAR(50)) + '\"', 'Not Published') as CreateSQL  FROM Information.Tables        WHERE Name = '%s' ";

namespace {

// From must not be empty, since an empty text is found at each position and the loop would not
// end.
std::u16string ReplaceEvery(std::u16string S, const std::u16string& From, const std::u16string& To) {
  // The search goes on behind the text just put in. That lets To contain From: in "O'Neil" the
  // quote at 1 becomes two, the search resumes at 3 and the new quotes are not doubled again.
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

// One arrangement section: the item's place and what the built-in
// arrangement sets of it ("Kind=...\rParent=...\r...").
std::u16string Section(const std::u16string& aLayout, const std::u16string& aItem, const std::u16string& aKeys) {
  // For example "[DataLayoutDatabaseLayout.GroupJobsGrid]", a line end, then the keys. aKeys has
  // to end with its own "\r", because sections are joined directly and the next "[" must start a
  // line.
  return u"[" + aLayout + u"." + aItem + u"]\r" + aKeys;
}

}  // namespace

// Fills a template's markers with the object name. The markers stand between single quotes in the
// SQL, so the name's own quotes are doubled beforehand: O'Neil gives WHERE Name = 'O''Neil'.
std::u16string DetailsSQL(const std::u16string& aTemplate, const std::u16string& aObjectName) {
  const std::u16string name = ReplaceEvery(aObjectName, u"'", u"''");
  // A name holding "%s" is put in as it stands: both markers go in one pass.
  std::u16string out;
  // Reads the template once from left to right and copies what is no marker. Text that was put in
  // goes straight to the output and is not looked at again.
  for (size_t i = 0; i < aTemplate.size();) {
    // compare shortens its length at the end of the template, so a "%" in the last position just
    // fails both tests and is copied like other characters.
    if (aTemplate.compare(i, 4, u"%:0s") == 0) {
      out += name;
      i += 4;
    } else if (aTemplate.compare(i, 2, u"%s") == 0) {
      out += name;
      i += 2;
    } else {
      out += aTemplate[i++];
    }
  }
  return out;
}

// The prefix of the section names in the three arrangements below. It must agree with the name the
// layout gets from the same ini name, or the sections would not be found as its own.
std::u16string DetailsSectionName(const std::u16string& aIniName) { return u"DataLayout" + aIniName; }

// Index counts from 0 within one Parent, so a part put between two others means renumbering those
// behind it. The band holds the tabs at 0, the splitter at 1 and the definition at 2. Item names
// are the class name plus the part's name, so renaming a part in the layout means renaming it here
// too.
std::u16string TableDetailsArrangement() {
  const std::u16string l = DetailsSectionName(u"TableDetailsLayout");
  // Vertically the title and the name box ...
  const std::u16string top =
      u"[" + l + u".Layout]\rVersion=1\r" +
      Section(l, u"TTableDetailsLayoutItemTitlePanel", u"Kind=Item\rParent=Root\rIndex=0\r") +
      Section(l, u"TTableDetailsLayoutItemDBObjectNameEdit", u"Kind=Item\rParent=Root\rIndex=1\r");
  // ... then a band filling the rest: the five tabs ...
  const std::u16string tabs =
      Section(l, kTableDetailsBandGroup,
              u"Kind=Group\rParent=Root\rIndex=2\rVisible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rDirection=1\r"
              u"Tabbed=0\rShowBorder=0\r") +
      Section(l, kTableDetailsTabsGroup,
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsBandGroup +
                  u"\rIndex=0\rVisible=1\rShowCaption=0\rAlignHorz=0\rAlignVert=3\rWidth=920\rDirection=0\rSizable=1\r"
                  u"Tabbed=1\rShowBorder=1\r") +
      Section(l, u"GroupColumnsGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=0\rVisible=1\r") +
      Section(l, u"GroupIndexesGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"GroupConstraintsGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=2\rVisible=1\r") +
      Section(l, u"GroupTriggersGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=3\rVisible=1\r") +
      Section(l, u"GroupDependenciesGrid",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsTabsGroup + u"\rIndex=4\rVisible=1\r");
  // ... a splitter and the definition, which takes the rest of the band
  // (890 wide on a full-width page; a fixed width would be a minimum and
  // push it past the edge of a narrower page).
  const std::u16string definition =
      Section(l, kTableDetailsSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kTableDetailsBandGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"TTableDetailsLayoutGroupSQLDefinition",
              std::u16string(u"Kind=Group\rParent=") + kTableDetailsBandGroup +
                  u"\rIndex=2\rVisible=1\rAlignHorz=3\rAlignVert=3\rWidth=0\r");
  // Each block already ends with a line end, so the extra "\r" leaves an empty line between
  // blocks.
  return top + u"\r" + tabs + u"\r" + definition;
}

std::u16string FunctionsArrangement() {
  const std::u16string l = DetailsSectionName(u"FunctionsLayout");
  // Vertically the title, then a band: on the left (835 wide) the lists,
  // the parameters, a splitter and the dependencies; a splitter; the
  // definition in the rest.
  const std::u16string left = std::u16string(u"Kind=Group\rParent=") + kFunctionsLeftGroup;
  // The name box is hidden but keeps its place at Index 1, which is why the band comes at 2.
  // Inside the left group the tabs are 0, the parameters 1, the splitter 2 and the dependencies 3.
  const std::u16string lists =
      u"[" + l + u".Layout]\rVersion=1\r" +
      Section(l, u"TFunctionsLayoutItemTitlePanel", u"Kind=Item\rParent=Root\rIndex=0\r") +
      Section(l, u"TFunctionsLayoutItemDBObjectNameEdit", u"Kind=Item\rParent=Root\rIndex=1\rVisible=0\r") +
      Section(l, kFunctionsBandGroup,
              u"Kind=Group\rParent=Root\rIndex=2\rVisible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rDirection=1\r"
              u"Tabbed=0\rShowBorder=0\r") +
      Section(l, kFunctionsLeftGroup,
              std::u16string(u"Kind=Group\rParent=") + kFunctionsBandGroup +
                  u"\rIndex=0\rVisible=1\rShowCaption=0\rAlignHorz=0\rAlignVert=3\rWidth=835\rDirection=0\rSizable=1\r"
                  u"Tabbed=0\rShowBorder=0\r") +
      Section(l, kFunctionsTabsGroup,
              left + u"\rIndex=0\rVisible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=3\rDirection=0\rTabbed=1\r"
                     u"ShowBorder=1\r") +
      Section(l, u"GroupFunctionsList",
              std::u16string(u"Kind=Group\rParent=") + kFunctionsTabsGroup + u"\rIndex=0\rVisible=1\r") +
      Section(l, u"GroupProceduresList",
              std::u16string(u"Kind=Group\rParent=") + kFunctionsTabsGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, kFunctionsParametersItem,
              std::u16string(u"Kind=Item\rParent=") + kFunctionsLeftGroup +
                  u"\rIndex=1\rVisible=1\rAlignHorz=3\rAlignVert=0\r") +
      Section(l, kFunctionsDependenciesSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kFunctionsLeftGroup + u"\rIndex=2\rVisible=1\r") +
      Section(l, u"GroupFuncDependenciesGrid", left + u"\rIndex=3\rVisible=1\rAlignHorz=3\rAlignVert=3\r");
  const std::u16string definition =
      Section(l, kFunctionsSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kFunctionsBandGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"TFunctionsLayoutGroupSQLDefinition",
              std::u16string(u"Kind=Group\rParent=") + kFunctionsBandGroup +
                  u"\rIndex=2\rVisible=1\rAlignHorz=3\rAlignVert=3\rWidth=0\r");
  return lists + u"\r" + definition;
}

std::u16string DatabaseArrangement() {
  const std::u16string l = DetailsSectionName(u"DatabaseLayout");
  // Vertically the "System Management" title (the title panel and the
  // name box are not placed), a band of the stores' tabs (338 wide), a
  // splitter, the files (501 wide), a splitter and the definition; a
  // splitter; the jobs in the rest.
  const std::u16string head = u"[" + l + u".Layout]\rVersion=1\r";
  // The shared start of the sections placed in the band. It has no line end of its own, so the
  // keys added to it begin with "\r".
  const std::u16string band = std::u16string(u"Kind=Group\rParent=") + kDatabaseBandGroup;
  // The two shared parts this layout does without still get sections, with Visible=0, and hold
  // Index 1 and 2. The band therefore starts at 3, and the splitter and jobs further down take 4
  // and 5.
  const std::u16string top =
      Section(l, u"ItemSystemManagement", u"Kind=Item\rParent=Root\rIndex=0\rVisible=1\r") +
      Section(l, u"TDatabaseLayoutItemTitlePanel", u"Kind=Item\rParent=Root\rIndex=1\rVisible=0\r") +
      Section(l, u"TDatabaseLayoutItemDBObjectNameEdit", u"Kind=Item\rParent=Root\rIndex=2\rVisible=0\r") +
      Section(l, kDatabaseBandGroup,
              u"Kind=Group\rParent=Root\rIndex=3\rVisible=1\rShowCaption=0\rAlignHorz=3\rAlignVert=0\rHeight=440\r"
              u"Direction=1\rSizable=1\rTabbed=0\rShowBorder=0\r");
  // The band's five children run from 0 to 4: stores, splitter, files, splitter, definition. Only
  // the definition has no width of its own, so it takes what the stores and files leave.
  const std::u16string stores =
      Section(l, kDatabaseStoresGroup,
              band + u"\rIndex=0\rVisible=1\rShowCaption=0\rAlignHorz=0\rAlignVert=3\rWidth=338\rDirection=0\r"
                     u"Sizable=1\rTabbed=1\rShowBorder=1\r") +
      Section(l, u"GroupLocalStoresList",
              std::u16string(u"Kind=Group\rParent=") + kDatabaseStoresGroup + u"\rIndex=0\rVisible=1\r") +
      Section(l, u"GroupRemoteStoresList",
              std::u16string(u"Kind=Group\rParent=") + kDatabaseStoresGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, kDatabaseFilesSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kDatabaseBandGroup + u"\rIndex=1\rVisible=1\r") +
      Section(l, u"GroupFilesList", band + u"\rIndex=2\rVisible=1\rAlignHorz=0\rAlignVert=3\rWidth=501\r") +
      Section(l, kDatabaseDefinitionSplitter,
              std::u16string(u"Kind=Splitter\rParent=") + kDatabaseBandGroup + u"\rIndex=3\rVisible=1\r") +
      Section(l, u"TDatabaseLayoutGroupSQLDefinition",
              band + u"\rIndex=4\rVisible=1\rAlignHorz=3\rAlignVert=3\rWidth=0\r");
  const std::u16string jobs =
      Section(l, kDatabaseJobsSplitter, u"Kind=Splitter\rParent=Root\rIndex=4\rVisible=1\r") +
      Section(l, u"GroupJobsGrid", u"Kind=Group\rParent=Root\rIndex=5\rVisible=1\rAlignHorz=3\rAlignVert=3\r");
  return head + u"\r" + top + u"\r" + stores + u"\r" + jobs;
}

// ---- The functions and procedures layout ----------------------------------------------------------

namespace {

// Doubles single quotes for a text that goes between '...'; the caller writes the outer quotes.
// Bob's becomes Bob''s, while double quotes stay as they are.
std::u16string Literal(const std::u16string& aText) {
  std::u16string out;
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out;
}

// The counterpart of Literal for names between "...": a"b becomes a""b and single quotes stay
// single. The two can't be swapped, since each doubles only the quote that would end its own kind
// of text.
std::u16string Ident(const std::u16string& aText) {
  std::u16string out;
  for (char16_t c : aText) {
    out += c;
    if (c == u'"') out += u'"';
  }
  return out;
}

std::u16string DecimalText(int32_t aValue) {
  const std::string s = std::to_string(aValue);
  // to_string gives only digits and perhaps a minus sign, so widening it character by character is
  // enough.
  return std::u16string(s.begin(), s.end());
}

// The catalogue view of a routine list: only the two lists are known.
std::u16string ListView(const std::u16string& aList) {
  // The list name itself never gets into the SQL. Anything other than exactly "Procedures", an
  // empty text included, reads Functions, and the comparisons with "Procedures" in the functions
  // below fall back the same way.
  return aList == u"Procedures" ? u"Procedures" : u"Functions";
}

}  // namespace

const char16_t* const kFunctionNamesSQL = u" SELECT Name FROM Information.Functions ORDER BY Name ";
const char16_t* const kProcedureNamesSQL = u" SELECT Name FROM Information.Procedures ORDER BY Name ";
// The quotes keep together the two entries that have a comma inside them; a new type with a comma
// needs them as well.
const char16_t kResultDataTypes[] =
    u"BOOLEAN, CLOB, DATE, \"DECIMAL(19, 4)\", \"FLOAT(7,2)\", INTEGER, TIME, TIMESTAMP, VARCHAR(20), VARCHAR(100), "
    u"VARCHAR(500), ";

// The description is added below the definition, between quotes ('''' is SQL for one quote
// character). A routine without one makes the whole addition NULL, and COALESCE leaves the
// definition alone.
std::u16string RoutineDefinitionSQL(const std::u16string& aList, const std::u16string& aName) {
  return u" SELECT Definition +  COALESCE(#13 + #13 + 'DESCRIPTION' + #13 + '''' + Description + '''' , '')  FROM "
         u"Information.\"" +
         ListView(aList) + u"\" WHERE Name = '" + Literal(aName) + u"' ";
}

// aKind is compared without regard to case. It tells a function from a procedure or other object
// of the same name.
std::u16string RoutineDependenciesSQL(const std::u16string& aName, const std::u16string& aKind) {
  return u" SELECT \r   DependentParentName as Controls, \r   DependentName as Dependency, \r   DependentParentType + ' ' "
         u"+ DependentType as DependentType \r \rFROM Information.Dependencies \rWHERE Name = '" +
         Literal(aName) + u"' \rAND UPPER(Type) = UPPER('" + Literal(aKind) + u"') ";
}

// Turns a list's name into the kind of its entries by removing the first lowercase "s":
// "Functions" gives "Function" and "Procedures" gives "Procedure". This works because in both
// names the only "s" is the last letter. A text without one comes back unchanged.
std::u16string RoutineKind(const std::u16string& aList) {
  std::u16string kind = aList;
  const size_t s = kind.find(u's');
  if (s != std::u16string::npos) kind.erase(s, 1);
  return kind;
}

// Fetches the definition and the description as separate columns, unlike RoutineDefinitionSQL,
// because AlterRoutineScript has to write the description as a clause with its quotes doubled.
std::u16string RoutineAlterSQL(const std::u16string& aList, const std::u16string& aName) {
  if (aList == u"Procedures")
    return u" SELECT Definition, Description  FROM Information.Procedures WHERE Name = '" + Literal(aName) + u"' ";
  return u" SELECT Definition, Description  FROM Information.Functions  WHERE Name = '" + Literal(aName) + u"' ";
}

// The definition follows ALTER just as it is, so it has to start with the kind of routine and not
// with a CREATE. The DESCRIPTION clause is written even for an empty description, as ''.
std::u16string AlterRoutineScript(const std::u16string& aDefinition, const std::u16string& aDescription) {
  return u" ALTER " + aDefinition + u"\r" + u" DESCRIPTION '" + Literal(aDescription) + u"' ";
}

// Gives a script to be edited, not run: <ParamDefinitions> and the body are left to the user. The
// result type goes in twice, for RETURNS and for the variable returned, so that the two agree; it
// is SQL text such as VARCHAR(20) and is not quoted.
std::u16string CreateFunctionScript(const std::u16string& aName, const std::u16string& aResultType) {
  return u"-- Create Function auto-generated script\rCREATE FUNCTION \"" + Ident(aName) +
         u"\"(<ParamDefinitions>) \r  RETURNS " + aResultType + u"; \rBEGIN\r  DECLARE Result " + aResultType +
         u"; \r--TODO: Add body of function code here: \r--SET Result = ; \rRETURN Result; \rEND ";
}

std::u16string CreateProcedureScript(const std::u16string& aName) {
  return u"CREATE PROCEDURE \"" + Ident(aName) +
         u"\"(<ParamDefinitions>) \rBEGIN\r--TODO: Add body of function code here: \rEND ";
}

// Shows the name as the user knows it, without doubled quotes. DropRoutineSQL needs the doubled
// form, so the two texts can differ for a name with a quote in it.
std::u16string DropRoutineQuestion(const std::u16string& aList, const std::u16string& aName) {
  return (aList == u"Procedures" ? u"DROP Procedure \"" : u"DROP Function \"") + aName +
         u"\". Are You Sure?\rOperation cannot be reversed. If the table has any dependencies the deletion will "
         u"fail with an error message";
}

std::u16string DropRoutineSQL(const std::u16string& aList, const std::u16string& aName) {
  return (aList == u"Procedures" ? u"DROP Procedure \"" : u"DROP FUNCTION \"") + Ident(aName) + u"\" ";
}

std::u16string ExecuteRoutineQuestion(int32_t aParameterCount) {
  return u"Function / Procedure Prepared. \r(" + DecimalText(aParameterCount) +
         u" parameters)\rAre you sure you want to continue?";
}

std::u16string RoutineFailed(const std::u16string& aList, const std::u16string& aName, const std::u16string& aError) {
  return u"Sorry " + aList + u" \"" + aName + u"\" failed ...\rERROR: \r" + aError;
}

std::u16string ResultTabCaption(const std::u16string& aName) { return u"Stored Procedure: \"" + aName + u"\""; }

// Chooses the editor by field type. A type without a case here gets None, which ParameterRows
// turns into a row that takes no room.
TParamEditor ParamEditorOf(int32_t aFieldType) {
  switch (aFieldType) {
    case ftString:
    case ftWideString:
      return TParamEditor::Edit;
    case ftInteger:
    case ftLargeint:
      return TParamEditor::Spin;
    case ftBoolean:
      return TParamEditor::Check;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return TParamEditor::Calc;
    case ftDate:
    case ftDateTime:
      return TParamEditor::Date;
    case ftMemo:
    case ftWideMemo:
      return TParamEditor::Memo;
    default:
      return TParamEditor::None;
  }
}

// Lays the editors out from top to bottom, starting at 38. For string, boolean, memo and integer
// the tops are 38, 76 (70 plus 6), 102 and 164. aPanelWidth should be above 260, as text and memo
// editors get what is left after that: 340 in a panel of 600.
std::vector<TParamRow> ParameterRows(const std::vector<int32_t>& aFieldTypes, int32_t aPanelWidth) {
  std::vector<TParamRow> rows;
  int32_t top = 38;
  for (int32_t type : aFieldTypes) {
    TParamRow row;
    row.Editor = ParamEditorOf(type);
    row.Top = top;
    switch (row.Editor) {
      case TParamEditor::Edit:
        row.Width = aPanelWidth - 260;
        break;
      case TParamEditor::Memo:
        row.Width = aPanelWidth - 260;
        row.Height = 50;
        break;
      case TParamEditor::Spin:
      case TParamEditor::Calc:
        row.Width = 100;
        break;
      case TParamEditor::Check:
        row.Width = 50;
        // Moves only the check box down within its line; the next row is still counted from the
        // unshifted top.
        row.Top = top + 6;
        break;
      case TParamEditor::Date:
        row.Width = 120;
        break;
      case TParamEditor::None:
        break;
    }
    // Added even when there is no editor, so that rows[i] belongs to aFieldTypes[i] throughout.
    rows.push_back(row);
    // top stays where it is, so the next parameter takes this place and no gap is left.
    if (row.Editor == TParamEditor::None) continue;
    // A memo is 50 high and needs the larger step; either step leaves 12 below a memo or keeps the
    // usual 32 from line to line.
    top += row.Editor == TParamEditor::Memo ? 62 : 32;
  }
  return rows;
}

// Must be kept in step with ParameterRows: 32 for each parameter, 30 more for a memo (62 less 32),
// and 50 for the start at 38 plus a margin of 12. String, boolean, memo and integer give 4 * 32 +
// 30 + 50 = 208, where the last row starts at 164 and its step ends at 196.
int32_t ParameterPanelHeight(const std::vector<int32_t>& aFieldTypes) {
  int32_t memos = 0;
  // The comparison counts as 1 or 0, so this adds up the memos.
  for (int32_t type : aFieldTypes) memos += ParamEditorOf(type) == TParamEditor::Memo;
  return int32_t(aFieldTypes.size()) * 32 + memos * 30 + 50;
}

std::u16string UnsupportedParameter(const std::u16string& aName) {
  return u"Parameter passed which cannot be processed: \"" + aName + u"\"";
}

// ---- The database layout --------------------------------------------------------------------------

const char16_t* const kLocalStoresSQL = u" SELECT Name FROM Configuration.Stores WHERE Timeout is NULL ORDER BY Name ";
// Timeout tells the two kinds apart: NULL for a local store, above 0 for a remote one. A store
// with a Timeout of 0 is in neither list. StoreKindOf follows the same rule and has to change
// along with these conditions.
const char16_t* const kRemoteStoresSQL =
    u" SELECT Name, CreateSQL, 'LocalStore' as SchemaElement FROM Configuration.Stores WHERE Timeout > 0 ORDER BY "
    u"Name ";
// Has no condition on the store: it reads the files of the store set before, so the statement from
// SetFilesStoreSQL has to run first.
const char16_t* const kStoreFilesSQL =
    u"SELECT \r  \"Name\", \r   Size, \r   CreatedOn, \r   ModifiedOn \r FROM Configuration.Files ";
// Details is put together from optional parts, each with its separator inside its own COALESCE, so
// a missing part takes its separator with it. Type "Weekly" and Days "MON" with the rest NULL give
// "Weekly. MON ".
const char16_t* const kJobsSQL =
    u"SELECT Name, Version, StartDate, EndDate, \rCOALESCE(\"Type\" + '. ', '') + \r   COALESCE(CAST(\"Interval\" as "
    u"VARCHAR(20)) + ' ', '') + \r   COALESCE(\"Days\" + ' ', '') + \r   COALESCE('DayNum: ' + CAST(DayNumber as "
    u"VARCHAR(4)) + ' ', '') + \r   COALESCE(Months, '') as Details, \rStartTime, EndTime, LastRun, NextRun, Enabled "
    u"\rFROM Configuration.Jobs \rORDER BY Name ";

// Gives the whole description as one text in a single column. A store with a Path shows it;
// otherwise the joined text is NULL and the address and port are used. The other values that may
// be NULL have a substitute word, because a single NULL would wipe out the entire text.
std::u16string StoreDetailsSQL(const std::u16string& aStore) {
  return u" SELECT \r   'Source: ' + COALESCE('Local Path: ' + Path, Address + ' Port: ' + CAST(Port AS "
         u"VARCHAR(20))) + #13 + \r   'Host/Service: ' + COALESCE(\"Host\", 'nil') + ' / ' + COALESCE(\"Service\", "
         u"'nil') + #13 + \r   'Compression: ' + COALESCE(CAST(\"Compression\" as VARCHAR(2)), 'none.') + #13 + \r   "
         u"'Timeout: ' + COALESCE(CAST(\"Timeout\" as VARCHAR(10)), 'none.') + #13 + \r   'Ping: ' + "
         u"COALESCE(CAST(\"Ping\" as VARCHAR(10)), 'no.') + #13 + \r   'PingInterval: ' + "
         u"COALESCE(CAST(\"PingInterval\" as VARCHAR(10)), 'none.') as \"Name\" \r  \r FROM Configuration.Stores \r "
         u"WHERE Name = '" +
         Literal(aStore) + u"' ";
}

std::u16string JobDefinitionSQL(const std::u16string& aJob) {
  return u" SELECT \r   CreateSQL \r FROM Configuration.Jobs \r WHERE Name = '" + Literal(aJob) + u"' ";
}

// aTimeout counts only when aTimeoutNull is false. A value of 0 or less that is not NULL is
// Neither, matching a store that both list queries leave out.
TStoreKind StoreKindOf(bool aTimeoutNull, int32_t aTimeout) {
  if (aTimeoutNull) return TStoreKind::Local;
  return aTimeout > 0 ? TStoreKind::Remote : TStoreKind::Neither;
}

std::u16string SetFilesStoreSQL(const std::u16string& aStore) {
  return u" SET Files Store TO \"" + Ident(aStore) + u"\" ";
}

std::u16string DeleteFileSQL(const std::u16string& aFile, const std::u16string& aStore) {
  return u" DELETE FILE \"" + Ident(aFile) + u"\" FROM STORE \"" + Ident(aStore) + u"\" ";
}

// The file keeps its name in the target store, which is why aFile is used on both sides.
std::u16string CopyFileSQL(const std::u16string& aFile, const std::u16string& aStore, const std::u16string& aToStore) {
  return u" COPY FILE \"" + Ident(aFile) + u"\" IN STORE \"" + Ident(aStore) + u"\" TO \"" + Ident(aFile) +
         u"\" IN STORE \"" + Ident(aToStore) + u"\"";
}

// The new name comes without a store: the file stays in aStore.
std::u16string RenameFileSQL(const std::u16string& aFile, const std::u16string& aStore,
                             const std::u16string& aNewName) {
  return u" RENAME FILE \"" + Ident(aFile) + u"\" IN STORE \"" + Ident(aStore) + u"\" TO \"" + Ident(aNewName) +
         u"\" ";
}

std::u16string DropJobSQL(const std::u16string& aJob) { return u" DROP JOB \"" + Ident(aJob) + u"\" "; }

std::u16string DropStoreSQL(const std::u16string& aStore) { return u"DROP STORE \"" + Ident(aStore) + u"\" "; }

// An empty result means that no objection was found. A slash of either kind or two dots in a row
// anywhere are refused, so "a..b" fails as well as "../a", while "a.b" passes. Only these marks
// are looked for; an empty name gives no message here.
std::u16string StoreNameError(const std::u16string& aName) {
  if (aName.find_first_of(u"/\\") != std::u16string::npos || aName.find(u"..") != std::u16string::npos)
    return u"The name \"" + aName + u"\" holds a path (\"/\", \"\\\" or \"..\"): a store's files are named "
           u"without one.";
  return u"";
}

// Picks the names with ".OLD" anywhere in them, in their given order. The case matters:
// "Orders.OLD" and "Orders.OLD.dat" are taken, "orders.old" is not.
std::vector<std::u16string> OldFiles(const std::vector<std::u16string>& aFiles) {
  std::vector<std::u16string> out;
  for (const std::u16string& f : aFiles)
    if (f.find(u".OLD") != std::u16string::npos) out.push_back(f);
  return out;
}

// A template to be finished by hand: <IntervalDefinition> has to be replaced, and the square
// brackets mark the category as optional. The job and user are names and go through Ident; the
// dates and category are quoted texts and go through Literal. The dates are not checked or
// converted, so they must already be in the form the engine reads.
std::u16string CreateJobScript(const std::u16string& aName, const std::u16string& aRunAs, const std::u16string& aFrom,
                               const std::u16string& aTo, const std::u16string& aCategory) {
  return u"-- Create Job auto-generated script, replace \"<IntervalDefinition>\" with code as described in Help "
         u"documentation.\rCREATE JOB \"" +
         Ident(aName) + u"\" \rRUN AS \"" + Ident(aRunAs) + u"\" \rFROM DATE '" + Literal(aFrom) + u"' TO DATE '" +
         Literal(aTo) + u"' \r<IntervalDefinition> \r[CATEGORY '" + Literal(aCategory) +
         u"'] \rBEGIN \r --Add SQL definition here \r --USE \"Data\"; \rEND ";
}

// The name is used in two roles, each with its own doubling: Bob's gives CREATE STORE "Bob's" with
// the path 'Stores\Bob''s'.
std::u16string LocalStoreScript(const std::u16string& aName) {
  return u"CREATE STORE \"" + Ident(aName) + u"\" AS\rLOCAL PATH 'Stores\\" + Literal(aName) + u"' ";
}

// The port is written as a bare number, without quotes or doubling, so aPort must hold digits
// only. aName is the store made here, aStore the one it refers to at the remote address.
std::u16string RemoteStoreScript(const std::u16string& aName, const std::u16string& aAddress,
                                 const std::u16string& aPort, const std::u16string& aUser,
                                 const std::u16string& aPassword, const std::u16string& aStore) {
  return u"-- Create Store auto-generated script\rCREATE STORE \"" + Ident(aName) + u"\" AS \rREMOTE ADDRESS '" +
         Literal(aAddress) + u"' \rPORT " + aPort + u" \rUSER \"" + Ident(aUser) + u"\" \rPASSWORD '" +
         Literal(aPassword) + u"' \rSTORE \"" + Ident(aStore) + u"\" \rSIGNATURE '" + kSignaturePlaceholder + u"' ";
}
