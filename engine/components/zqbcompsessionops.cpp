// The session component's operations beyond connecting: temporary database
// components, name lists, SQL on the Configuration database, the remote
// server's facts, store files and the CRC of a stream (see zqbcompsession.h).
#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompscript.h"
#include "engine/components/zqbcompsession.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbsessionmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "platform/core/zqbstrings.h"

namespace {

constexpr char16_t kClosedSession[] = u"Cannot perform this operation on a closed session";
// GetDatabases, Execute and ExecuteScript all run against this database, so none of them takes a
// database name from the caller.
constexpr char16_t kConfiguration[] = u"Configuration";

// Holds a critical section for the length of a scope, so that every way out of the scope, an
// exception included, leaves the section. Copying is disabled because a second copy would call
// Leave again for a single Enter.
class TSectionLock {
 public:
  explicit TSectionLock(TZQBCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TSectionLock() { FSection.Leave(); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

 private:
  TZQBCriticalSection& FSection;
};

// Builds the collecting list for the name queries. Duplicates are dropped by the sorted insert, so
// Sorted and dupIgnore belong together, and all three settings are made while the list is still
// empty. Case is ignored: after "Orders", adding "ORDERS" changes nothing.
std::unique_ptr<TStringList> SortedNames() {
  auto list = std::make_unique<TStringList>();
  list->SetSorted(true);
  list->SetDuplicates(dupIgnore);
  list->SetCaseSensitive(false);
  return list;
}

// The first column of every row of SQL on Database into Names.
void AddFirstColumn(TZQBDatabaseManager* Database, const std::u16string& SQL, TStringList& Names) {
  // Stays nil until PrepareStatement returns, so the handler below can tell a failed prepare, with
  // nothing to free, from a later failure.
  TZQBStatementManager* statement = nullptr;
  try {
    statement = Database->PrepareStatement(SQL);
    statement->SetWantLiveResult(true);
    // The cursor and the row are owned inside the try block, so both are gone, the row first,
    // before the statement they came from is freed on either path.
    std::unique_ptr<TZQBCursor> cursor(statement->Execute());
    if (cursor) {
      std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
      // The row's values start with the hidden row ID; the Name column follows.
      const int32_t name = cursor->CursorColumns()->GetCursorColumn(0)->SourceColumn()->Position();
      cursor->First();
      while (!cursor->EoF()) {
        cursor->GetCurrentRow(row.get(), false);
        // Declared inside the loop so that each row starts with an empty text and cannot inherit
        // the previous row's name.
        std::u16string text;
        row->Values()->Items(name)->GetString(text);
        Names.Add(text);
        cursor->Next();
      }
    }
  } catch (...) {
    if (statement != nullptr) Database->FreeStatementManager(statement);
    throw;
  }
  Database->FreeStatementManager(statement);
}

}  // namespace

// Operations that must not connect by themselves call this first. Handle() would connect a closed
// session, so without this check a call such as GetRemoteServerName would start a login instead of
// raising an error.
void TZQBSession::CheckConnected() const {
  if (!Connected()) throw EDatabaseError(kClosedSession);
}

TZQBDatabase* TZQBSession::OpenDatabase(const std::u16string& DatabaseName) {
  SetConnected(true);
  TZQBDatabase* database = FindDatabase(DatabaseName);
  bool created = false;
  if (database == nullptr) {
    database = new TZQBDatabase(this);
    // Records that the component was made by this call. Only then may a failed Open delete it; a
    // component found in the registry may be in use elsewhere and has to survive the failure.
    created = true;
    try {
      database->SetTemporary(true);
      database->SetDatabaseName(DatabaseName);
      database->SetDatabase(DatabaseName);
      // The temporary component takes over the session's setting as it is now. CloseDatabase later
      // reads the component's own copy, so changing the session's KeepConnections does not reach
      // components that already exist.
      database->SetKeepConnection(FKeepConnections);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    if (created) delete database;
    throw;
  }
  // Counted only after Open has succeeded, so a failed call leaves the count as it was and needs
  // no matching CloseDatabase.
  ++database->FRefCount;
  return database;
}

// Counterpart of OpenDatabase. After two OpenDatabase calls for one name the count is 2: the first
// close takes it to 1 and does nothing more, the second takes it to 0 and, without KeepConnection,
// ends the connection. A nil database is accepted, which the name-list methods rely on when their
// open failed.
void TZQBSession::CloseDatabase(TZQBDatabase* Database) {
  if (Database == nullptr) return;
  // The count stops at zero, so a surplus close cannot make it negative and upset later opens.
  if (Database->FRefCount > 0) --Database->FRefCount;
  if (Database->FRefCount == 0 && !Database->KeepConnection()) {
    if (!Database->Temporary())
      Database->Close();
    else if (!Database->HasState(csDestroying))
      delete Database;
  }
}

void TZQBSession::DropConnections() {
  TSectionLock lock(*FDatabaseSection);
  // Walks backwards because deleting a component can shrink the registry, and the entries still to
  // be visited then keep their indexes.
  for (int32_t i = int32_t(FDatabases.size()) - 1; i >= 0; --i) {
    // One deletion may remove more than one entry, so the index is checked against the current
    // size before it is used.
    if (size_t(i) >= FDatabases.size()) continue;
    TZQBDatabase* database = FDatabases[size_t(i)];
    if (database->Temporary() && database->FRefCount == 0) delete database;
  }
}

void TZQBSession::GetDatabaseNames(TStrings* List) {
  auto names = SortedNames();
  {
    TSectionLock lock(*FDatabaseSection);
    for (TZQBDatabase* database : FDatabases) names->Add(database->DatabaseName());
  }
  List->Assign(names.get());
}

void TZQBSession::GetDatabases(TStrings* List) {
  List->Clear();
  // Connecting is inside the try block too, so a failed login also ends in an empty list. The
  // names reach List only after the whole query has worked; a failure halfway never shows a
  // partial result.
  try {
    SetConnected(true);
    auto names = SortedNames();
    // Opens the database straight on the session manager rather than through a database component,
    // so nothing is added to the registry and the handle must be closed here on both paths.
    TZQBDatabaseManager* database = Handle()->OpenDatabase(kConfiguration, ltShared);
    try {
      AddFirstColumn(database, u"SELECT * FROM Databases", *names);
    } catch (...) {
      Handle()->CloseDatabase(database);
      throw;
    }
    Handle()->CloseDatabase(database);
    List->Assign(names.get());
  } catch (...) {
    List->Clear();
  }
}

void TZQBSession::GetTableNames(const std::u16string& DatabaseName, TStrings* List) {
  List->Clear();
  // Remains nil when OpenDatabase throws, and the CloseDatabase call at the end then does nothing.
  TZQBDatabase* database = nullptr;
  try {
    database = OpenDatabase(DatabaseName);
    auto names = SortedNames();
    AddFirstColumn(database->Handle(), u"SELECT * FROM Information.Tables", *names);
    // Views go into the same list as the tables, so the caller gets one sorted sequence without a
    // mark of which is which.
    AddFirstColumn(database->Handle(), u"SELECT * FROM Information.Views", *names);
    List->Assign(names.get());
  } catch (...) {
    List->Clear();
  }
  try {
    // Gives back the reference taken above. When KeepConnections is on, a temporary component
    // created here stays open with a count of zero, ready for the next call, until DropConnections
    // frees it. Errors while closing are swallowed so that the names already collected are still
    // returned.
    CloseDatabase(database);
  } catch (...) {
  }
}

void TZQBSession::GetStoredProcNames(const std::u16string& DatabaseName, TStrings* List) {
  List->Clear();
  TZQBDatabase* database = nullptr;
  try {
    database = OpenDatabase(DatabaseName);
    // Procedures and functions share this list, so a name used by both appears once.
    auto names = SortedNames();
    AddFirstColumn(database->Handle(), u"SELECT * FROM Information.Procedures", *names);
    AddFirstColumn(database->Handle(), u"SELECT * FROM Information.Functions", *names);
    List->Assign(names.get());
  } catch (...) {
    List->Clear();
  }
  try {
    CloseDatabase(database);
  } catch (...) {
  }
}

int32_t TZQBSession::Execute(const std::u16string& SQL, TParams* Params, TZQBQuery* Query) {
  SetConnected(true);
  std::unique_ptr<TZQBQuery> own;
  if (Query == nullptr) {
    own = std::make_unique<TZQBQuery>(nullptr);
    Query = own.get();
    // Only a query made here is wired to the session's events; a caller's query keeps the handlers
    // it came with.
    Query->OnProgress = [this](TObject*, int32_t P, bool& C) { DoProgress(P, C); };
    Query->OnStatusMessage = [this](TObject*, const std::u16string& M) { DoStatusMessage(M); };
    Query->OnLogMessage = [this](TObject*, const std::u16string& M) { DoLogMessage(M); };
  }
  // A caller's query may still be open from earlier use, so it is closed before its session,
  // database and SQL are replaced. Those new settings stay on it after the call.
  Query->Close();
  Query->SetSessionName(FSessionName);
  Query->SetDatabaseName(kConfiguration);
  Query->SQL()->SetText(SQL);
  Query->SetRequestSensitive(true);
  // Assigned after the SQL text, so that the caller's values are the ones in place when the
  // statement runs.
  if (Params != nullptr) Query->Params()->Assign(Params);
  Query->ExecSQL();
  const int32_t rows = Query->RowsAffected();
  // Reached only when ExecSQL succeeded; after an exception the caller's Params still hold what
  // was passed in.
  if (Params != nullptr) Params->Assign(Query->Params());
  return rows;
}

void TZQBSession::ExecuteScript(const std::u16string& SQL, TParams* Params, TZQBScript* Script) {
  SetConnected(true);
  std::unique_ptr<TZQBScript> own;
  if (Script == nullptr) {
    own = std::make_unique<TZQBScript>(nullptr);
    Script = own.get();
    Script->OnProgress = [this](TObject*, int32_t P, bool& C) { DoProgress(P, C); };
    Script->OnStatusMessage = [this](TObject*, const std::u16string& M) { DoStatusMessage(M); };
    Script->OnLogMessage = [this](TObject*, const std::u16string& M) { DoLogMessage(M); };
  }
  // Follows the same order as Execute: close, bind to this session by name, set the text, then the
  // parameters. A script yields no row count, so results come back only through Params.
  Script->Close();
  Script->SetSessionName(FSessionName);
  Script->SetDatabaseName(kConfiguration);
  Script->SQL()->SetText(SQL);
  if (Params != nullptr) Script->Params()->Assign(Params);
  Script->ExecScript();
  if (Params != nullptr) Params->Assign(Script->Params());
}

namespace {

// The session's remote manager; nil for a local session.
TZQBRemoteSessionManager* RemoteManagerOf(TZQBSessionManager* Handle) {
  // The cast gives nil both for a nil handle and for a manager of another kind, so callers need a
  // single test.
  return dynamic_cast<TZQBRemoteSessionManager*>(Handle);
}

}  // namespace

std::u16string TZQBSession::GetRemoteServerVersion() {
  CheckConnected();
  TZQBRemoteSessionManager* remote = RemoteManagerOf(Handle());
  if (remote == nullptr) return u"";
  // Has the same form as EngineVersion: version 2.36 with build 1 reads "2.36 Build 1".
  return FormatMessageText(u"%s Build %s",
                           {PadDecimals(CurrencyToText(remote->ServerEngineVersion(), 0), 2, u'.'),
                            IntToString(remote->ServerEngineBuild())});
}

std::u16string TZQBSession::GetRemoteServerName() {
  CheckConnected();
  TZQBRemoteSessionManager* remote = RemoteManagerOf(Handle());
  std::u16string name;
  if (remote != nullptr)
    ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { name = remote->GetRemoteServerName(); });
  return name;
}

std::u16string TZQBSession::GetRemoteServerDescription() {
  CheckConnected();
  TZQBRemoteSessionManager* remote = RemoteManagerOf(Handle());
  std::u16string description;
  if (remote != nullptr)
    ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { description = remote->GetRemoteServerDescription(); });
  return description;
}

double TZQBSession::GetRemoteDateTime() {
  CheckConnected();
  TZQBRemoteSessionManager* remote = RemoteManagerOf(Handle());
  // Zero is what a local session returns, since the remote call is then skipped.
  double at = 0;
  if (remote != nullptr) ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { at = remote->GetRemoteDateTime(); });
  return at;
}

double TZQBSession::GetRemoteUTCDateTime() {
  CheckConnected();
  TZQBRemoteSessionManager* remote = RemoteManagerOf(Handle());
  double at = 0;
  if (remote != nullptr)
    ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { at = remote->GetRemoteUTCDateTime(); });
  return at;
}

void TZQBSession::CallRemoteProcedure(const std::u16string& NameOfProcedure) {
  CheckConnected();
  TZQBRemoteSessionManager* remote = RemoteManagerOf(Handle());
  if (remote == nullptr) throw EDatabaseError(u"This method requires a remote session");
  // The manager's handlers capture this session, so they are installed for this one call and
  // removed again afterwards.
  remote->SetOnProgress([this](int32_t P, bool& C) { DoProgress(P, C); });
  remote->SetOnStatusMessage([this](const std::u16string& M) { DoStatusMessage(M); });
  remote->SetOnLogMessage([this](const std::u16string& M) { DoLogMessage(M); });
  // Clears the three handlers when the scope ends, whether the call returns or throws, so that
  // later work on the manager does not report through them.
  struct TUnhook {
    TZQBRemoteSessionManager* Manager;
    ~TUnhook() {
      Manager->SetOnProgress(nullptr);
      Manager->SetOnStatusMessage(nullptr);
      Manager->SetOnLogMessage(nullptr);
    }
  } unhook{remote};
  // FRemoteParams carries values both ways: they are copied to the manager before the call and
  // overwritten from it afterwards. If the call throws, the copy back is skipped and the values
  // sent remain.
  CreateParamValuesFromParams(FRemoteParams.get(), &remote->ParamValues());
  remote->CallServerProcedure(NameOfProcedure);
  AssignParamsFromParamValues(FRemoteParams.get(), &remote->ParamValues());
}

void TZQBSession::FreeCachedSQLStmts(const std::u16string& DatabaseName) {
  CheckConnected();
  Handle()->FreeCachedStatementManagers(DatabaseName);
}

void TZQBSession::FreeCachedFuncProcs(const std::u16string& DatabaseName) {
  CheckConnected();
  Handle()->FreeCachedProcedureManagers(DatabaseName);
}

namespace {

// The store-file transfer with the session's progress and status handlers.
template <typename TStep>
void WithSessionEvents(TZQBSessionManager* Manager, TZQBSession* Session, bool Progress,
                       bool Status, const std::function<void(int32_t, bool&)>& OnProgress,
                       const std::function<void(const std::u16string&)>& OnStatus, TStep&& Step) {
  (void)Session;
  Manager->SetWantProgress(Progress);
  // A handler is installed only when the component has the matching event; otherwise an empty one
  // replaces whatever was there. Log messages are switched off for the transfer.
  Manager->SetOnProgress(Progress ? TZQBProgressEvent(OnProgress) : TZQBProgressEvent());
  Manager->SetWantStatusMessages(Status);
  Manager->SetOnStatusMessage(Status ? TZQBStatusMessageEvent(OnStatus) : TZQBStatusMessageEvent());
  Manager->SetWantLogMessages(false);
  try {
    ZQBHandle(TZQBErrorWay::Convert, Step);
  } catch (...) {
    // The handlers refer to the session component, so they are cleared on the failing path as well
    // as on the normal one before the error goes on.
    Manager->SetOnProgress(nullptr);
    Manager->SetOnStatusMessage(nullptr);
    throw;
  }
  Manager->SetOnProgress(nullptr);
  Manager->SetOnStatusMessage(nullptr);
}

}  // namespace

void TZQBSession::SaveStoreFileToStream(const std::u16string& StoreName,
                                        const std::u16string& FileName, TStream* DestStream) {
  CheckConnected();
  // Lives on this stack frame for the whole transfer, because the step below uses it by reference.
  TZQBStreamWrapper wrapper(DestStream);
  // Whether progress and status are wanted is decided once, here; an event assigned during the
  // transfer is not picked up.
  WithSessionEvents(
      Handle(), this, bool(OnProgress), bool(OnStatusMessage),
      [this](int32_t P, bool& C) { DoProgress(P, C); },
      [this](const std::u16string& M) { DoStatusMessage(M); },
      [&] { Handle()->SaveStoreFileToStream(StoreName, FileName, wrapper); });
}

void TZQBSession::SaveStreamToStoreFile(const std::u16string& StoreName,
                                        const std::u16string& FileName, TStream* SourceStream) {
  CheckConnected();
  TZQBStreamWrapper wrapper(SourceStream);
  // The same path as SaveStoreFileToStream with the data flowing the other way: the caller's
  // stream is the source.
  WithSessionEvents(
      Handle(), this, bool(OnProgress), bool(OnStatusMessage),
      [this](int32_t P, bool& C) { DoProgress(P, C); },
      [this](const std::u16string& M) { DoStatusMessage(M); },
      [&] { Handle()->SaveStreamToStoreFile(StoreName, FileName, wrapper); });
}

uint32_t TZQBSession::CalculateCRC32ForStream(TStream* Stream) {
  CheckConnected();
  TZQBStreamWrapper wrapper(Stream);
  uint32_t crc = 0;
  ZQBHandle(TZQBErrorWay::Convert, [&] {
    // Saved before the calculation moves the stream and put back on success and on failure alike:
    // a stream standing at 100 stands at 100 again afterwards. This is done inside ZQBHandle, so
    // errors from positioning take the same route as errors from reading.
    const int64_t position = Stream->Position();
    try {
      crc = wrapper.CalculateCRC32(0);
    } catch (...) {
      Stream->SetPosition(position);
      throw;
    }
    Stream->SetPosition(position);
  });
  return crc;
}
