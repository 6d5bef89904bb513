// What the application data layer calls of the framework's later layers
// (business objects, forms and dialogs, the message log), as narrow
// interfaces of its own (the named sessions of the registry are in
// uSysRegSettings.h). The data layer never shows a window itself: every
// message, question, input and modal window goes through the installed
// TkvDialogService, and every message-log
// paragraph through the installed TkvMessageLog. Without an installed
// dialog service a message is traced and a question answers its default, so
// nothing ever blocks a run without a user; tests install a scripted one.
// The framework's windows plug into the same interfaces when they come.
//
// Also here: the process-wide flag ApplicationExiting and the message-log
// paragraph form ("<p class=\"%s\">%s</p>\r", the link "<a href=\"%s\">%s</a>"
// and the hidden part "<div class=\"Hidden\">%s</div>\r").
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDataSet;
class TkvHelpContext;
class TQueryBuilderEngine;
class TZQBStoredProc;

// Set when the application is terminating (and by the connection-loss
// handler); while it is set the data layer runs no SQL.
extern bool ApplicationExiting;

// The single windows of a connection (the help window ...) that the data
// layer's Disconnect frees, each through the release its layer adds; they
// run in the order added, and the next use makes the windows again.
void AddDisconnectRelease(std::function<void()> aRelease);
void RunDisconnectReleases();

// The result of the log-on window.
struct TkvLogOnResult {
  bool PasswordOK = false;
  int32_t AuthorID = 0;
  int32_t SecurityLevel = 0;
};

// The database picker's fields (its properties and its Apply flag).
struct TkvDatabasePick {
  std::u16string DatabaseName;
  std::u16string ConfigFolder;
  std::u16string DBPassword;
  std::u16string RemoteIP;
  int32_t Port = 12010;
  bool CloseButtonEnabled = false;
  bool Apply = false;
};

// The sections of a business-object script export.
struct TkvBusObjExportOptions {
  bool Functions = true;
  bool Create = true;
  bool BO = true;
  bool Types = true;
  bool Searches = true;
  bool Status = true;
  bool Resources = true;
};

// One cached stored resource as the script export needs it.
struct TkvResourceEntry {
  std::u16string ResName;
  std::u16string LinkTable;
  // The statement that re-creates it (ending with "!").
  std::u16string ReverseEngineerSQL;
};

class TkvDialogService {
 public:
  virtual ~TkvDialogService();
  // A self-closing notice; Duration 0 is the default duration.
  virtual void ShowTimedMessage(const std::u16string& Text, int32_t Duration) = 0;
  // The plain modal message box.
  virtual void ShowMessage(const std::u16string& Text) = 0;
  // The yes/no question; True for Yes. NoFirst makes No the default.
  virtual bool SimpleCheck(const std::u16string& Text, bool NoFirst) = 0;
  // The input box: False when cancelled (Value then unchanged).
  virtual bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) = 0;
  // The radio choice; the index chosen.
  virtual int32_t SelectItemFromList(const std::vector<std::u16string>& Items, int32_t DefaultItem,
                                     const std::u16string& Caption) = 0;
  // The log-on window, shown modally.
  virtual TkvLogOnResult ShowLogOnForm() = 0;
  // The database picker, shown modally with Pick filled; it sets Apply.
  virtual void ShowDatabasePicker(TkvDatabasePick& Pick) = 0;
  // The search form of the SQL prompt macros: the expanded text or "" when
  // cancelled, with the macro names and values entered.
  virtual std::u16string ExpandWhereMacros(const std::u16string& SQL, std::vector<std::u16string>& Names,
                                           std::vector<std::u16string>& Values) = 0;
  // The procedure's parameter window: True when confirmed (values set).
  virtual bool ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string& Title,
                                   const std::u16string& Message) = 0;
  // The platform's standard error box of an unhandled exception.
  virtual void ShowException(const std::u16string& Message) = 0;
  // The pick list of the Types texts of a table and column: the texts
  // chosen ("" when none).
  virtual std::u16string PickTypesTexts(const std::u16string& /*aLinkTable*/, const std::u16string& /*aLinkField*/) {
    return u"";
  }
  // The SQL syntax window showing Text.
  virtual void ShowSQLWindow(const std::u16string& /*Text*/) {}
  // The data viewer showing the result of SQL as HTML, with its caption.
  virtual void ShowDataViewer(const std::u16string& /*Caption*/, const std::u16string& /*SQL*/) {}
  // The list window of the Status or Types rows (Kind) of one table.
  virtual void ShowLinkTableList(const std::u16string& /*Kind*/, const std::u16string& /*LinkTableName*/) {}
  // Appends Text to the SQL editor of the database utility (opened or
  // shown as needed); False when the program has no such window.
  virtual bool AddToSQLEditor(const std::u16string& /*Text*/) { return false; }
  // The options window of the business-object script export: True when
  // confirmed, with the sections ticked.
  virtual bool ShowBusObjExportOptions(TkvBusObjExportOptions& /*Options*/) { return false; }
};

// The installed service (nullptr: none). The caller keeps ownership.
void SetDialogService(TkvDialogService* Service);
TkvDialogService* DialogService();

// The calls of the data layer, each through the installed service, or
// traced and defaulted without one.
void ShowTimedMessage(const std::u16string& Text, int32_t Duration = 0);
void ShowMessage(const std::u16string& Text);
bool SimpleCheck(const std::u16string& Text, bool NoFirst = false);

// The framework's grid window, shown modeless: the rows of Data under
// Caption, one column per field, built anew on every call. The window of a
// Name is made once (half the screen's width, 3/2 of its height) and kept;
// OnCloseQuery runs when the user closes it, and closes what it showed.
class TkvGridWindowService {
 public:
  virtual ~TkvGridWindowService();
  virtual void ShowGridWindow(const std::u16string& Name, const std::u16string& Caption, TDataSet* Data,
                              std::function<void()> OnCloseQuery) = 0;
};
// The installed grid window (nullptr: none; the caller keeps ownership).
// Without one nothing can show the rows, and the caller closes them.
void SetGridWindowService(TkvGridWindowService* Service);
TkvGridWindowService* GridWindowService();

// The visual query builder's dialog, shown modally on Engine: True with the
// composed SQL when accepted. SchemaInsideSQL: table names carry their
// database's name.
class TkvQueryBuilderService {
 public:
  virtual ~TkvQueryBuilderService();
  virtual bool Execute(TQueryBuilderEngine* Engine, bool SchemaInsideSQL, std::u16string& SQL) = 0;
};
void SetQueryBuilderService(TkvQueryBuilderService* Service);
TkvQueryBuilderService* QueryBuilderService();

// The message log: paragraphs of HTML kept as one text, the newest first
// when prepended.
class TkvMessageLog {
 public:
  virtual ~TkvMessageLog();
  virtual void AddToMessageLog(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                               const std::u16string& HiddenText, bool Prepend, bool AutoClose);
  const std::u16string& LogText() const { return FText; }
  int32_t EntryCount() const { return FEntries; }
  void Clear() { FText.clear(); FEntries = 0; }
  // The whole text, as a saved log comes back or a cut leaves it.
  void SetLogText(const std::u16string& Text) { FText = Text; }

 private:
  std::u16string FText;
  int32_t FEntries = 0;
};

// The process's message log (a plain TkvMessageLog unless one is set).
TkvMessageLog* MessageLog();
void SetMessageLog(TkvMessageLog* Log);

// One entry: "<p%s>%s</p>\r" with the class attribute ` class="X"` (X
// "Standard" when Class is empty) and the text, or the link
// "<a href=\"%s\">%s</a>" when Href is given (always for class
// "FileName"); then "<div class=\"Hidden\">%s</div>\r" when HiddenText is
// given. No text is escaped: callers pass HTML.
std::u16string MessageLogEntry(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                               const std::u16string& HiddenText);
void AddToMessageLog(const std::u16string& Class, const std::u16string& Text, const std::u16string& Href,
                     const std::u16string& HiddenText, bool Prepend, bool AutoClose);
void AddTextToMessageLog(const std::u16string& Text, bool Prepend, bool AutoClose);
// A failed statement as three paragraphs: the error text (class "Error"),
// the statement (class "SQL") and "SQL Script Error" (class "Error", always
// prepended), so that a prepending log reads them from the bottom up.
// Without an error text only the statement is logged. Both texts are plain
// text: HTML-escaped, then each CR becomes "<br>".
void AddSQLErrorToMessageLog(const std::u16string& SQL, const std::u16string& Error, bool Prepend, bool AutoClose);

// What the data layer asks of the business objects (none until the
// business-object layer installs its answers).
class TkvBusinessObjectHooks {
 public:
  virtual ~TkvBusinessObjectHooks();
  virtual bool Exists(const std::u16string& TableName) = 0;
  virtual int32_t ImageIndex(const std::u16string& TableName) = 0;
  virtual bool IsExtension(const std::u16string& TableName) = 0;
  // Posts the object's pending edits when its current ID is ID.
  virtual void PostIfCurrent(const std::u16string& TableName, int32_t ID) = 0;
  // Posts every pending edit and closes every object's dataset.
  virtual void CheckPostEverything() = 0;
  // The current record ID of the table's business object (-1: none).
  virtual int32_t CurrentID(const std::u16string& /*TableName*/) { return -1; }
  // The object's recent list gets Name=ID (the entry of that ID moved last).
  virtual void AddToRecentList(const std::u16string& /*TableName*/, const std::u16string& /*Name*/, int32_t /*ID*/,
                               bool /*Changed*/) {}
  // Previews the report of that name for one record of LinkTable.
  virtual void PreviewReport(const std::u16string& /*ReportName*/, const std::u16string& /*LinkTable*/,
                             int32_t /*VariableID*/) {}
  // A text of the table's business object: "ViewScript", "ListScript",
  // "DisplayScript", "DiaryScript", "SummaryScript" (each the stored script
  // or its resource), "CreateScript", "ListContents" or "FieldsList".
  virtual std::u16string ObjectText(const std::u16string& /*TableName*/, const std::u16string& /*Which*/) {
    return u"";
  }
  // Reloads the object's search actions from its Searches rows; all
  // objects' with PopulateSearches.
  virtual void RefreshSearches(const std::u16string& /*TableName*/) {}
  virtual void PopulateSearches() {}
  // Opens the object's record window on ID; Insert starts a new record.
  virtual void OpenRecord(const std::u16string& /*TableName*/, int32_t /*ID*/) {}
  virtual void InsertRecord(const std::u16string& /*TableName*/) {}
  // The cached stored resources, in their query's order (Refresh: read
  // again first).
  virtual std::vector<TkvResourceEntry> CachedResources(bool /*Refresh*/) { return {}; }
};

// A window or control that carries a help context (its help items, made on
// first use and owned by the object).
class IkvHelpContext {
 public:
  virtual TkvHelpContext* GetHelpContext() = 0;

 protected:
  ~IkvHelpContext() = default;
};

// The business-object window whose data buttons follow a live query's
// state: Cancel and Post enabled while editing (True), New and Delete
// otherwise.
class TkvDataButtonsForm {
 public:
  virtual ~TkvDataButtonsForm() = default;
  virtual void SetDataButtons(bool aEnabled) = 0;
};
void SetBusinessObjectHooks(TkvBusinessObjectHooks* Hooks);
TkvBusinessObjectHooks* BusinessObjectHooks();

// The application's main window as the data layer reaches it: its tool
// windows (each opened or focused) and its tools page control. nullptr
// until the application sets one (the utility sets none); every caller
// tests for it first.
class TkvMainAppForm {
 public:
  virtual ~TkvMainAppForm();
  virtual void ShowImagesGrid() = 0;
  virtual void ShowUIDManagement() = 0;
  virtual void ShowCSVImportUtility() = 0;
  virtual void ShowDBUtility(bool aValue) = 0;
  virtual void ShowDBModeller() = 0;
  virtual void ShowResourcesTree() = 0;
  virtual void ShowDataUpdateSystem() = 0;
  // Shows the page of that index of the tools page control.
  virtual void ShowToolsPage(int32_t aPageIndex) = 0;
};
TkvMainAppForm* MainApp();
void SetMainApp(TkvMainAppForm* Form);

// The framework's modal pick and edit windows the data layer opens. Without
// an installed service each answers as cancelled (nothing picked, no
// filter, no changes).
class TkvWindowService {
 public:
  virtual ~TkvWindowService();
  // The comments pick window of a table: the chosen comment texts.
  virtual std::u16string PickComments(const std::u16string& Caption, const std::u16string& aLinkTable) = 0;
  // The types pick window of a table's column: the selected Types ID.
  virtual int32_t PickTypeID(const std::u16string& Caption, const std::u16string& aLinkTable,
                             const std::u16string& aLinkField) = 0;
  // The filter window: applies the chosen condition to the dataset.
  virtual void FilterDataset(TDataSet* aDataset) = 0;
  // The INI settings window of that name on IniText: True when the user
  // made changes, IniText then the edited text.
  virtual bool EditIniSettings(const std::u16string& Name, std::u16string& IniText) = 0;
};
void SetWindowService(TkvWindowService* Service);
TkvWindowService* WindowService();

// The event of an iCalendar file, as the framework's reader gives it.
class TkvCalendarEventReader {
 public:
  virtual ~TkvCalendarEventReader();
  // A file that cannot be opened or read holds no event; one the reader
  // refuses (larger than it reads) raises an Exception that says why.
  virtual void LoadFromFile(const std::u16string& aFileName) = 0;
  // DTSTART, DTEND and SUMMARY present.
  virtual bool IsAnEvent() = 0;
  virtual double StartDate() = 0;
  virtual double EndDate() = 0;
  virtual std::u16string Summary() = 0;
  // The organizer, location, class, status and description lines.
  virtual std::u16string LongDescription() = 0;
  virtual std::u16string ToString() = 0;
};
// The reader's maker (none installed: no file holds an event).
void SetCalendarEventReaderFactory(std::function<std::unique_ptr<TkvCalendarEventReader>()> Factory);
std::unique_ptr<TkvCalendarEventReader> CreateCalendarEventReader();
