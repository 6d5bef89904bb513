// What the utility's detail layouts read and how they are arranged, without
// Qt: the catalogue queries of a table's and a view's details, the object
// name put into them, the names of the layouts' parts and the built-in
// arrangements (the layout control's arrangement text).
//
// Threading: any thread (constants and pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The catalogue queries; "%s" (and "%:0s") stand for the object's name.
extern const char16_t* const kViewColumnsSQL;
extern const char16_t* const kViewDefinitionSQL;
extern const char16_t* const kViewDependenciesSQL;
extern const char16_t* const kTableIndexesSQL;
extern const char16_t* const kTableTriggersSQL;
extern const char16_t* const kTableConstraintsSQL;
extern const char16_t* const kTableColumnsSQL;
extern const char16_t* const kTableDependenciesSQL;
extern const char16_t* const kTableDefinitionSQL;

// aTemplate with aObjectName in place of every "%s" and "%:0s". The name
// stands inside quotes in every query, so each of its single quotes is
// doubled: a name never changes what the query does.
std::u16string DetailsSQL(const std::u16string& aTemplate, const std::u16string& aObjectName);

// The section of a layout's stored arrangement: "DataLayout" + ini name.
std::u16string DetailsSectionName(const std::u16string& aIniName);
// The key of the arrangement in that section.
inline constexpr char16_t kDetailsSettingsKey[] = u"LayoutSettings";

// The built-in arrangements, each made of its texts joined with CR.
std::u16string TableDetailsArrangement();
std::u16string FunctionsArrangement();
std::u16string DatabaseArrangement();

// Names of the parts the table details arrangement places beside the
// shared ones.
inline constexpr char16_t kTableDetailsBandGroup[] = u"TTableDetailsLayoutGroupDetails";
inline constexpr char16_t kTableDetailsTabsGroup[] = u"TTableDetailsLayoutGroupTabs";
inline constexpr char16_t kTableDetailsSplitter[] = u"TTableDetailsLayoutSplitter";
// The functions layout's band (lists on the left) and its splitter.
inline constexpr char16_t kFunctionsBandGroup[] = u"TFunctionsLayoutGroupDetails";
inline constexpr char16_t kFunctionsTabsGroup[] = u"TFunctionsLayoutGroupLists";
inline constexpr char16_t kFunctionsSplitter[] = u"TFunctionsLayoutSplitter";

// ---- The functions and procedures layout
inline constexpr char16_t kFunctionsLeftGroup[] = u"TFunctionsLayoutGroupLeft";
inline constexpr char16_t kFunctionsParametersItem[] = u"TFunctionsLayoutItemParametersEdit";
inline constexpr char16_t kFunctionsDependenciesSplitter[] = u"TFunctionsLayoutSplitterDependencies";
extern const char16_t* const kFunctionNamesSQL;
extern const char16_t* const kProcedureNamesSQL;
// The definition (and description) of a routine of aList ("Functions" or
// "Procedures") named aName.
std::u16string RoutineDefinitionSQL(const std::u16string& aList, const std::u16string& aName);
// The dependencies of a routine of that kind ("Function", "Procedure").
std::u16string RoutineDependenciesSQL(const std::u16string& aName, const std::u16string& aKind);
// "Function" for "Functions", "Procedure" for "Procedures".
std::u16string RoutineKind(const std::u16string& aList);
std::u16string RoutineAlterSQL(const std::u16string& aList, const std::u16string& aName);
// " ALTER " + definition + "\r DESCRIPTION '<description>' " (its quotes
// doubled).
std::u16string AlterRoutineScript(const std::u16string& aDefinition, const std::u16string& aDescription);
extern const char16_t kResultDataTypes[];
std::u16string CreateFunctionScript(const std::u16string& aName, const std::u16string& aResultType);
std::u16string CreateProcedureScript(const std::u16string& aName);
std::u16string DropRoutineQuestion(const std::u16string& aList, const std::u16string& aName);
std::u16string DropRoutineSQL(const std::u16string& aList, const std::u16string& aName);
std::u16string ExecuteRoutineQuestion(int32_t aParameterCount);
std::u16string RoutineFailed(const std::u16string& aList, const std::u16string& aName, const std::u16string& aError);
std::u16string ResultTabCaption(const std::u16string& aName);

// The parameter panel: the editor of each parameter and the rows' places.
enum class TParamEditor { None, Edit, Spin, Check, Calc, Date, Memo };
// The editor of a parameter of that field type (None: it cannot be edited).
TParamEditor ParamEditorOf(int32_t aFieldType);
struct TParamRow {
  TParamEditor Editor = TParamEditor::None;
  int32_t Top = 0;    // the editor's top (a check box 6 lower than its row)
  int32_t Width = 0;  // for a panel of the given width
  int32_t Height = 0;  // 0: the editor's own
};
// The rows of parameters of those field types on a panel aPanelWidth wide
// (a parameter without an editor has a row of Editor None and takes no
// place); and the panel's height.
std::vector<TParamRow> ParameterRows(const std::vector<int32_t>& aFieldTypes, int32_t aPanelWidth);
int32_t ParameterPanelHeight(const std::vector<int32_t>& aFieldTypes);
std::u16string UnsupportedParameter(const std::u16string& aName);

// ---- The database layout
// Its band (stores, files, definition), the stores' tabs and splitters.
inline constexpr char16_t kDatabaseBandGroup[] = u"TDatabaseLayoutGroupStores";
inline constexpr char16_t kDatabaseStoresGroup[] = u"TDatabaseLayoutGroupStoreLists";
inline constexpr char16_t kDatabaseFilesSplitter[] = u"TDatabaseLayoutSplitterFiles";
inline constexpr char16_t kDatabaseDefinitionSplitter[] = u"TDatabaseLayoutSplitterDefinition";
inline constexpr char16_t kDatabaseJobsSplitter[] = u"TDatabaseLayoutSplitterJobs";
extern const char16_t* const kLocalStoresSQL;
extern const char16_t* const kRemoteStoresSQL;
extern const char16_t* const kStoreFilesSQL;
std::u16string StoreDetailsSQL(const std::u16string& aStore);
std::u16string JobDefinitionSQL(const std::u16string& aJob);
extern const char16_t* const kJobsSQL;
// The store a row of Configuration.Stores is: local with a null timeout,
// remote with one above 0 (neither otherwise).
enum class TStoreKind { Local, Remote, Neither };
TStoreKind StoreKindOf(bool aTimeoutNull, int32_t aTimeout);
std::u16string SetFilesStoreSQL(const std::u16string& aStore);
std::u16string DeleteFileSQL(const std::u16string& aFile, const std::u16string& aStore);
std::u16string CopyFileSQL(const std::u16string& aFile, const std::u16string& aStore, const std::u16string& aToStore);
std::u16string RenameFileSQL(const std::u16string& aFile, const std::u16string& aStore, const std::u16string& aNewName);
std::u16string DropJobSQL(const std::u16string& aJob);
std::u16string DropStoreSQL(const std::u16string& aStore);
// Why a file or store name may not be used in a store command ("" when
// it may): a path separator or ".." would reach outside the store.
std::u16string StoreNameError(const std::u16string& aName);
// The names among aFiles holding ".OLD" (letter case counts), in order.
std::vector<std::u16string> OldFiles(const std::vector<std::u16string>& aFiles);
std::u16string CreateJobScript(const std::u16string& aName, const std::u16string& aRunAs, const std::u16string& aFrom,
                               const std::u16string& aTo, const std::u16string& aCategory);
std::u16string LocalStoreScript(const std::u16string& aName);
// The remote store's script; its signature is a placeholder for the user
// to fill, never the session's own.
std::u16string RemoteStoreScript(const std::u16string& aName, const std::u16string& aAddress,
                                 const std::u16string& aPort, const std::u16string& aUser,
                                 const std::u16string& aPassword, const std::u16string& aStore);
inline constexpr char16_t kSignaturePlaceholder[] = u"<signature>";
