// The application's database object and the framework query. TkvDBObject is
// the one object through which the framework reaches its database: it owns
// the engine, session and database components (made at Connect, freed at
// Disconnect), the shared queries (ExecQ, FLocalQ, the edit-history insert)
// and the identity of the logged-on person; it runs SQL and answers outcome
// texts instead of raising, looks up the catalogue, keeps the activity,
// edit-history and statement logs, handles a lost connection and sends the
// error report, backs up and imports and exports. TkvQuery is the query
// every framework text runs through: RefreshData expands the prompt macros,
// opens, and turns every failure into a message. See README.md.
//
// States: without components --Connect--> connected (DBConnected)
//         --LogOn--> logged on (AuthorID > 0) --LogOff--> components closed
//         --Disconnect--> without components. A failed log-on disconnects.
//
// Threading: main thread only; the shared components are not locked.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompscript.h"
#include "engine/components/zqbcompsession.h"
#include "engine/components/zqbcompstoredproc.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbvariant.h"

class Exception;
class TkvDBObject;
class TkvStringStore;
class TkvThreadCaller;

// True while the database object's database is connected.
extern bool DBConnected;

// ---- The framework query --------------------------------------------------------------------

class TkvQuery : public TZQBQuery {
  ZQB_CLASS(TkvQuery, TZQBQuery)
 public:
  // Bound to the database object's database and session when it is
  // connected.
  explicit TkvQuery(TComponent* AOwner);
  ~TkvQuery() override;

  void CloseUnprepare();
  // Never raises for a failing text (see README.md, Framework query).
  void RefreshData(const std::u16string& aSQLStr);
  // Formats first; a bad format raises EConvertError to the caller.
  void RefreshData(const std::u16string& aSQLStr, std::initializer_list<Variant> Args);
  void RefreshDataRemovingBO(const std::u16string& aSQLStr, const std::u16string& aTableName, int32_t aID);
  void RefreshParamsReplacedSQLStr() { RefreshData(ReplaceParamsSQLStr); }
  std::u16string ReplaceParams(const std::u16string& aStr);
  std::u16string ReplaceBOText(const std::u16string& aSQLStr, int32_t aID, const std::u16string& aTableName);
  bool FieldExists(const std::u16string& aFieldName);
  void DataToStringList(TStringList& aStringList, bool aWithFieldNames, bool aWithQuotes);
  std::u16string DataToString(bool aWithFieldNames, char16_t aSeparator);
  std::u16string IDsAsCommaList();
  std::u16string ParamsDescription() const;
  // Every value quoted, an inner double quote doubled, comma separated,
  // CR LF after every line; True when the file exists afterwards.
  bool SaveToCSVFile(const std::u16string& aFullFileName, bool aWithColumnHeaders);
  std::u16string ShowPlan(const std::u16string& aSQLStr);
  bool TestSQL(const std::u16string& aStr, bool aShowSQLWhenReportingOutcome);
  bool TestFrameworkSQL(int32_t aSendingID, const std::u16string& aName, const std::u16string& aTableName,
                        const std::u16string& aScriptType, const std::u16string& aSQLStatement);
  // Whether TestSQL only prepares the text (it changes data or schema).
  static bool IsPrepareOnlySQL(const std::u16string& aStr);
  bool DataPresent();

  virtual std::u16string GetFieldsList();
  virtual void SetFieldsList(const std::u16string& Value) { FFieldsList = Value; }

  std::u16string ReplaceParamsSQLStr;
  TStringList LatestParamsNames;
  TStringList LatestParamsValues;

 private:
  std::u16string FFieldsList;
};

class TkvSensitiveQuery : public TkvQuery {
  ZQB_CLASS(TkvSensitiveQuery, TkvQuery)
 public:
  explicit TkvSensitiveQuery(TComponent* AOwner);
};

// ---- The components the database object makes ----------------------------------------------

class TkvSession : public TZQBSession {
  ZQB_CLASS(TkvSession, TZQBSession)
 public:
  explicit TkvSession(TComponent* AOwner);
};

class TkvUlmServerEngine : public TZQBEngine {
  ZQB_CLASS(TkvUlmServerEngine, TZQBEngine)
 public:
  explicit TkvUlmServerEngine(TComponent* AOwner);
  // With the server name given (a worker thread reads no settings store).
  TkvUlmServerEngine(TComponent* AOwner, const std::u16string& aServerName);
  // "<major>.<minor>.<release>.<build> (64bit-Exe)", worked out once.
  const std::u16string& EngineVersion();
  // "[Server Properties]" and twelve lines, joined by CR, no final CR.
  std::u16string IniString() const;

 private:
  std::u16string FEngineVersion;
};

enum TAppActivitiesType {
  aatUnknown, aatActions, aatAnalysis, aatInsertRecord, aatRecords, aatReports, aatSearches, aatUser
};

// ---- The database object --------------------------------------------------------------------

class TkvDBObject : public TComponent {
  ZQB_CLASS(TkvDBObject, TComponent)
 public:
  explicit TkvDBObject(TComponent* AOwner);
  ~TkvDBObject() override;

  // ---- Connect and log on
  void Connect(const std::u16string& aIPAddress, const std::u16string& aDBName, const std::u16string& aSessionName,
               const std::u16string& aPassword, const std::u16string& aConfigPath, int32_t aPort,
               const std::u16string& aUserName, const std::u16string& aSignature);
  // With the session settings stored for the title in the user's registry.
  void Connect(const std::u16string& aApplicationTitle);
  void PickDatabase();
  std::u16string ConnectionDetails();
  std::u16string IPAddress();
  void Disconnect();
  // A failed log-on disconnects.
  bool LogOn();
  void LogOffButKeepDB();
  void LogOff();

  bool Connected();
  void SetConnected(bool Value);
  std::u16string DatabaseName() const;
  std::u16string SessionName() const;
  std::u16string ConfigFolder() const;
  // The character set the next connect tries first: the one set, else
  // the one the last connect found, else ANSI. A connect refused for its
  // character set is tried once more in the other one.
  TZQBCharacterSet CharacterSet();
  void SetCharacterSet(TZQBCharacterSet Value) { FCharacterSetInt = int32_t(Value); }
  // The engine's error code and message of the last connect that failed
  // (0 and "" after one that worked): 501 is a refused user or password.
  int32_t LastConnectErrorCode() const { return FLastConnectErrorCode; }
  const std::u16string& LastConnectError() const { return FLastConnectError; }
  // True when aConfigPath holds the engine's configuration file.
  static bool ConfigurationExists(const std::u16string& aConfigPath);
  // Makes the folder aConfigPath when it is missing, a new configuration
  // in it (Unicode, the engine's own character set) whose Administrator
  // has aAdminPassword, and the database aDBName (its files in the
  // sub-folder of that name). Refused, with its message shown, when the
  // folder holds a configuration already, the password is empty, or the
  // name is no plain folder name. Leaves nothing connected.
  bool CreateLocalDatabase(const std::u16string& aConfigPath, const std::u16string& aDBName,
                           const std::u16string& aAdminPassword, const std::u16string& aSignature);

  TkvQuery* GetExecQ();
  TZQBScript* GetScript();
  TZQBStoredProc* GetStoredProc();
  // Logs on first when nobody is; a failed log-on here leaves the
  // connection (its caller is using it) and gives 0.
  int32_t GetSecurityLevel();
  TkvQuery* LocalQ() const { return FLocalQ; }
  TZQBDatabase* Database() const { return DB; }
  TkvSession* Session() const { return Sess; }
  TkvUlmServerEngine* Engine() const { return FEngine; }

  int32_t AuthorID() const { return FAuthorID; }
  void SetAuthorID(int32_t Value) { FAuthorID = Value; }
  bool SecurityValid() const { return FSecurityValid; }
  int32_t TimeoutErrors() const { return FTimeoutErrors; }

  // ---- SQL execution services
  std::u16string ExecData(const std::u16string& aSQLString);
  std::u16string ExecData(const std::u16string& aSQLString, std::initializer_list<Variant> Args);
  std::u16string ExecScript(const std::u16string& aSQLString);
  std::u16string ExecScript(const std::u16string& aSQLString, std::initializer_list<Variant> Args);
  std::u16string ConvertSQLToScript(const std::u16string& aSQLStatement);
  std::u16string ExecuteMultipartSQLStatementOrScript(const std::u16string& aSQLStatementOrScript);
  std::u16string TestPrepareMultipartSQLStatement(const std::u16string& Value);
  std::u16string ExecuteProcByName(const std::u16string& aStoredProcName, const std::u16string& aTitle,
                                   bool aConfirmFirst, const std::u16string& aUserMessage);
  // The shared stored procedure's rows in the grid window "DBProcGrid";
  // its close closes and unprepares the procedure (ProcGridCloseQuery).
  void ShowProcDataGrid(const std::u16string& aTitle);
  void ProcGridCloseQuery();
  // The visual query builder's SQL on this database; "" with the notice
  // "Nothing added" when cancelled.
  std::u16string GetSQLScript();
  int32_t UID();
  int32_t CurrentUID();
  int32_t MaxID(const std::u16string& aTableName);
  std::u16string ReplaceParamsInSQLStr(const std::u16string& aSQLStrWithWildcards);
  void SetQueryParams(TZQBQuery* aQuery, TDataSet* aDataset, bool aIncludeID);
  std::u16string WholeDatasetFilterString(TDataSet* aDataset, const std::u16string& aFilterStr);

  // ---- Catalogue lookups and record services
  TStringList* TablesList();
  void RefreshTablesList();
  std::u16string TableNames();
  bool TableExists(const std::u16string& aTableName, bool aRefreshList);
  std::u16string TableFieldNamesList(const std::u16string& aTableName);
  bool FieldExists(const std::u16string& aTableName, const std::u16string& aFieldName);
  bool RecordExists(const std::u16string& aTableName, int32_t aID);
  int32_t FindTypeIDByName(const std::u16string& aName);
  int32_t FindStatusIDByName(const std::u16string& aName);
  int32_t CommentsCountForTable(const std::u16string& aTableName);
  int32_t MinOrgID();
  std::u16string BOsAcceptingLinksList();
  void AddLinksBetween(int32_t aStartID, int32_t aEndID, const std::u16string& aStartTable,
                       const std::u16string& aEndTable);
  void ForceRecordUpdate(const std::u16string& aTablename, int32_t aID);
  void SetSystemCompanyName(const std::u16string& Value);
  const std::u16string& SystemCompanyName() const { return FSystemCompanyName; }
  int32_t SystemCompanyID() const { return FSystemCompanyID; }
  std::u16string AuthorName();
  std::u16string AuthorEmailAddress();

  // ---- Logs
  bool LogApplicationActivities = false;
  void LogActivity(TAppActivitiesType aActivityType, const std::u16string& aName, const std::u16string& aTableName,
                   int32_t aRecordID, int32_t aActivityCount);
  void ClearActivityLog(const std::u16string& aLinkTable, int32_t aID);
  void LogEditHistory(const std::u16string& aLinkTable, const std::u16string& aChangeType, int32_t aStatusID,
                      int32_t aLinkID);
  void LogEditHistoryMaxID(const std::u16string& aLinkTable, const std::u16string& aChangeType, int32_t aStatusID);
  void SavePriorVersionToChangeLog(const std::u16string& aTextToSave, const std::u16string& aLinkTable,
                                   int32_t aLinkID);
  void StartStatementLogging();
  void StopStatementLogging();
  // Secret literals in the text are masked before it is kept
  // (kvtext::MaskSQLSecrets).
  void SaveToStatementLog(const std::u16string& aStr);
  // The file written ("" when none); Folder "" is the program's folder.
  std::u16string SaveStatementLogToFile(const std::string& Folder = {});
  TStringList* StatementLog() const { return FStatementLog.get(); }
  bool StatementLogging = false;
  bool TestingUnderway = false;

  // ---- Connection loss and the error report
  void HandleDatabaseException(TObject* Sender, const Exception& E);
  void LogExceptionToCloud(const Exception& E);
  // The report goes out only when switched on and an endpoint is set; the
  // sender's e-mail address only with IncludeSenderAddress.
  bool SendErrorReports = false;
  bool IncludeSenderAddress = false;
  std::u16string ErrorReportEndpoint;
  int32_t ErrorReportConnectTimeoutMs = 3000;
  int32_t ErrorReportRequestTimeoutMs = 5000;

  // ---- SQL generators and reverse engineering (uDBGenerators.cpp)
  std::u16string GenerateInsertSQLFromTableName(const std::u16string& aTableName, bool aIncludeID);
  std::u16string GenerateInsertRowSQLFromTableName(const std::u16string& aTableName, const std::u16string& aFilterStr,
                                                   bool aSubstituteUID);
  static std::u16string ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength);
  std::u16string TableDefinition(const std::u16string& aTableName, bool asHTML);
  std::u16string ReverseEngineerBusinessObjectToSQL(const std::u16string& aName);
  void ReverseEngineerResourceToSQL(const std::u16string& aName);

  // ---- Backup, import, export
  void BackupDatabase();
  std::u16string ImportToTableFromCSV(const std::u16string& aTableFileName, const std::u16string& aFileName,
                                      const std::u16string& aStoreName, const std::u16string& aCommaFieldList,
                                      const std::u16string& aDateFormat, bool aUseHeaders);
  std::u16string ExportToTableToCSV(const std::u16string& aTableFileName, const std::u16string& aFileName,
                                    const std::u16string& aStoreName, const std::u16string& aCommaFieldList,
                                    const std::u16string& aDateFormat, bool aUseHeaders);

  // ---- Data updates and the upgrade check
  // One update run through the stores "Uploads" and "ServerDownloads" (or
  // "CloudDownloads"), logged in the message log; a failing update is
  // logged as a failure.
  void UpdatesExecute();
  // The same on a worker thread with a session of its own.
  void RunThreadedDataUpdate();
  // Tells the user, once per object, when a newer "<title>.EXE" waits in
  // the downloads store; it is never started from here.
  void TestForUpgrades();
  bool UpdateInProgress() const { return FUpdateInProgress; }
  void SetUpdateInProgress(bool Value);
  std::function<void(bool)> OnNotifyUpdateEvent;
  bool HaveTestedForUpgrades = false;
  TkvThreadCaller* ThreadCaller() const { return FThreadCaller; }
  // The program file the upgrade check compares with ("" = the running one).
  std::string UpgradeProgramFile;

  // ---- Pick windows, the filter, the self tests, calendar events
  // The comments pick window's texts for the table ("" when none chosen).
  std::u16string PickCommentsLinkedToTable(const std::u16string& aTableName);
  // The Types ID picked for the table's column (0 when none).
  int32_t PickTypesIDLinkedToTable(const std::u16string& aLinkTable, const std::u16string& aLinkField);
  // The filter window on the dataset, its controls disabled meanwhile.
  void FilterData(TDataSet* aDataset, const std::u16string& aDefaultField);
  void ShowTestSelectionFormAndRunTests();
  // Not available: says so.
  void DownloadImageFromURLAndSaveToImages(const std::u16string& aURL, int32_t aLinkID,
                                           const std::u16string& aLinkTable);
  // The event of an iCalendar file into Events, after the question unless
  // aDontConfirm; the event's text, or why nothing was added.
  std::u16string InsertExternalCalendarEventToDatabase(const std::u16string& aFileName, bool aDontConfirm);
  // The framework's named texts; SaveStringStoreContents lists them as an
  // HTML page in Folder ("" = the program's folder) and answers the file
  // written ("" when none).
  TkvStringStore* StringStore();
  std::u16string SaveStringStoreContents(const std::string& Folder = {});
  // The pause after a saved log's notice, so it can be read (milliseconds).
  int32_t SavePauseMs = 1000;

  // The pause before the database opens (milliseconds).
  int32_t ConnectPauseMs = 900;
  // The registry file and profile file the object uses ("" = the user's).
  std::string RegistryFile;
  std::string ProfileFile;

 private:
  void HandleSessionRemoteTimeout(bool& StayConnected);
  void CreateQueryComponents();
  std::u16string RunOnSession(const std::u16string& SQL);

  std::u16string FAuthorEmailAddress;
  TkvQuery* FEHQ = nullptr;
  TZQBScript* FScript = nullptr;
  TkvQuery* FExecQ = nullptr;
  TkvQuery* FLocalQ = nullptr;
  int32_t LogCount = 1;
  std::vector<std::pair<std::u16string, std::u16string>> FTablesFieldsList;  // table -> column list
  int32_t FAuthorID = 0;
  std::u16string FAuthorName;
  // LogOn's body; a failure disconnects when Disconnecting is set.
  bool LogOnAndCheck(bool Disconnecting);
  // Set while an error report is being made (LogExceptionToCloud).
  bool FReportingError = false;
  int32_t FSecurityLevel = 0;
  bool FSecurityValid = false;
  TZQBStoredProc* FStoredProc = nullptr;
  int32_t FSystemCompanyID = 0;
  std::u16string FSystemCompanyName;
  int32_t FCharacterSetInt = -1;
  int32_t FLastConnectErrorCode = 0;
  std::u16string FLastConnectError;
  bool TestedForLinks = false;
  int32_t FTimeoutErrors = 0;
  std::u16string FBOsAcceptingLinksList;
  TStringList FTablesList;
  TkvUlmServerEngine* FEngine = nullptr;
  TZQBDatabase* DB = nullptr;
  TkvSession* Sess = nullptr;
  std::unique_ptr<TStringList> FStatementLog;
  bool FUpdateInProgress = false;
  std::unique_ptr<TkvStringStore> FStringStore;
  TkvThreadCaller* FThreadCaller = nullptr;
};

// The time between two moments in seconds ("#,##0.00"), with the slowness
// sentences above 10, 40 and 90 seconds; WithHTML puts them in paragraphs.
std::u16string SQLDurationIntervalMessage(double aStartTime, double aEndTime, bool aWithHTML);

// Waits Ms milliseconds while the application's queue is processed.
void PauseProcessingMessages(int32_t Ms);

TkvDBObject* DBObject();
// The unit's use count: the first start traces "uDB Initialization"; the
// last stop disconnects the database object when connected, then traces
// "uDB Finalization".
void uDBUnitStart();
void uDBUnitStop();
int32_t uDBUnitUseCount();
// Frees the singleton (the application's end; tests between cases).
void ReleaseDBObject();

// "Not connected to database, unable to run query" while not connected;
// ExecScript for a text starting "SCRIPT", else ExecData.
std::u16string RunSQL(const std::u16string& aSQLString);
std::u16string RunSQLFmt(const std::u16string& aSQLString, std::initializer_list<Variant> Args);
TkvQuery* DBExecQ();

// A literal of Text (single quotes doubled) and an identifier of Name
// (double quotes doubled), for SQL texts built from names and values.
std::u16string QuoteLiteral(const std::u16string& Text);
std::u16string QuoteIdent(const std::u16string& Name);
// The statements of a multipart text: the framework's "!" cut
// (kvtext::CutScriptAtSeparators: "!" in literals, identifiers and
// comments does not cut, a CR after a "!" goes with it), without an empty
// last piece.
std::vector<std::u16string> SplitMultipartSQL(const std::u16string& Text);
