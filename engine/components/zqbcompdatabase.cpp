// The database component (see zqbcompdatabase.h).
#include "engine/components/zqbcompdatabase.h"

#include <memory>

#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompscript.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/services/zqbsessionmgr.h"

namespace {
// Ties one engine database to a session: the component registers with the session, opens the
// database through the session's engine handle and keeps the result in FHandle, which is null
// while the database is closed. BindSession turns the session name into FSession and runs again
// when a closed database connects. Outside loading, the names and the path can change only while
// it is closed. Transactions and statements need the open handle, and disconnecting closes the
// datasets before the handle and resets the reference count and the transaction flag.
constexpr char16_t kOpenDatabase[] = u"Cannot perform this operation on an open database";
constexpr char16_t kClosedDatabase[] = u"Cannot perform this operation on a closed database";
}  // namespace

TZQBDatabase::TZQBDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  // An auto-named session of the same owner takes the new component (the
  // insertion notification reaches the session before this class exists).
  if (FSession == nullptr && AOwner != nullptr) {
    // The loop runs to the end, so with several auto-named sessions under one owner the last one
    // in component order wins.
    for (int32_t i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* session = dynamic_cast<TZQBSession*>(AOwner->Components(i));
      if (session != nullptr && session->AutoSessionName()) FSession = session;
    }
  }
  if (FSession == nullptr) {
    auto* session = dynamic_cast<TZQBSession*>(AOwner);
    FSession = session != nullptr ? session : GetDefaultSession();
  }
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
  FSession->FreeNotification(this);
}

TZQBDatabase::~TZQBDatabase() {
  // Marks the component first, so a bind started while it closes lets go of the session instead of
  // joining one. Close has to run here, while DoDisconnect of this class can still be reached by a
  // virtual call.
  SetComponentState(csDestroying);
  try {
    Close();
  } catch (...) {
  }
  if (FSession != nullptr) {
    FSession->RemoveDatabase(this);
    FSession->RemoveFreeNotification(this);
    FSession = nullptr;
  }
}

// The old session loses both the registration and the notification before the new one is taken.
// Session must not be null unless FSession is null too, since its name is read.
void TZQBDatabase::SetSessionDuringCreation(TZQBSession* Session) {
  if (FSession == Session) return;
  if (FSession != nullptr) {
    FSession->RemoveDatabase(this);
    FSession->RemoveFreeNotification(this);
  }
  FSession = Session;
  FSessionName = Session->SessionName();
  // The constructor registers a session it found itself.
  if (FDatabaseName.empty() && !HasState(csDestroying)) {
    Session->AddDatabase(this);
    Session->FreeNotification(this);
  }
}

void TZQBDatabase::CheckOpen() const {
  if (FHandle == nullptr) throw EDatabaseError(kClosedDatabase);
}

void TZQBDatabase::CheckClosed() const {
  if (FHandle != nullptr) throw EDatabaseError(kOpenDatabase);
}

void TZQBDatabase::SetDatabaseName(const std::u16string& Value) {
  if (HasState(csReading)) {
    FDatabaseName = Value;
    return;
  }
  // A value that differs only in letter case counts as equal and is dropped: with "Orders" stored,
  // "ORDERS" leaves the name as it is.
  if (EqualsIgnoreCase(FDatabaseName, Value) && FDatabaseName.size() == Value.size()) return;
  CheckClosed();
  ValidateName(Value);
  FDatabaseName = Value;
}

void TZQBDatabase::SetDatabase(const std::u16string& Value) {
  if (EqualsIgnoreCase(FDatabase, Value) && FDatabase.size() == Value.size()) return;
  CheckClosed();
  FDatabase = Value;
}

void TZQBDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  if (!Value && FRefCount == 0) Close();
}

void TZQBDatabase::SetSessionName(const std::u16string& Value) {
  if (HasState(csReading)) {
    FSessionName = Value;
    return;
  }
  if (Value == FSessionName) return;
  CheckClosed();
  FSessionName = Value;
  // The new session need not exist yet: FSession may become null here, and DoConnect binds again
  // with Required set.
  BindSession(false);
}

// An empty name or a missing session passes unchecked; BindSession repeats the check after it has
// looked up the session. A clash with a temporary component that has no references is solved by
// deleting that component, whose destructor takes it out of the session, so pointers to it are
// dead afterwards.
void TZQBDatabase::ValidateName(const std::u16string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TZQBDatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  if (!other->FTemporary || other->FRefCount > 0)
    throw EDatabaseError(u"Database name '" + Name + u"' already exists");
  delete other;
}

void TZQBDatabase::BindSession(bool Required) {
  if (HasState(csDestroying)) {
    FSession = nullptr;
    return;
  }
  TZQBEngineInstance& engine = *ZQBEngineInstance();
  TZQBSession* found =
      Required ? engine.GetSessionByName(FSessionName) : engine.FindSession(FSessionName);
  // Registration and free notification move together: leave the old session, then join the new
  // one. When the session is the same nothing moves, so the component is not added twice.
  if (found != FSession) {
    if (FSession != nullptr) {
      FSession->RemoveDatabase(this);
      FSession->RemoveFreeNotification(this);
    }
    FSession = found;
    if (FSession != nullptr) {
      FSession->FreeNotification(this);
      FSession->AddDatabase(this);
    }
  }
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // The component is in its new session by now, so a name already taken there is cleared rather
    // than left to clash. A new name must be set before connecting, as DoConnect refuses an empty
    // one.
    FDatabaseName.clear();
    throw;
  }
  if (Required) FSession->SetConnected(true);
}

void TZQBDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty()) throw EDatabaseError(u"Database name is missing");
  BindSession(true);
  FSession->SetConnected(true);
  // FHandle is assigned only when OpenDatabase returns, so a failed open leaves the component
  // closed.
  ZQBHandle(TZQBErrorWay::Convert,
            [&] { FHandle = FSession->Handle()->OpenDatabase(FDatabase, ltShared); });
}

void TZQBDatabase::CloseDataSets() {
  while (DataSetCount() > 0) {
    TObject* last = DataSets(DataSetCount() - 1);
    if (FDisconnectDataSet) FDisconnectDataSet(last);
    // A dataset that stays registered is let go, so the loop ends.
    if (DataSetCount() > 0 && DataSets(DataSetCount() - 1) == last) UnRegisterClient(last);
  }
}

void TZQBDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  try {
    // Datasets go first, while FHandle is still set, since their cursors work on this database. An
    // ignored abort falls through to the resets below; any other failure does the same resets and
    // is rethrown.
    ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] {
      CloseDataSets();
      TZQBDatabaseManager* handle = FHandle;
      FHandle = nullptr;  // cleared also when the engine's close fails
      FSession->Handle()->CloseDatabase(handle);
    });
  } catch (...) {
    FRefCount = 0;
    FInTransaction = false;
    throw;
  }
  FRefCount = 0;
  FInTransaction = false;
}

void TZQBDatabase::Loaded() {
  // Read before the inherited call, which may connect and by that bind the session itself; without
  // a streamed connect the binding is done here.
  const bool connect = StreamedConnected();
  TCustomConnection::Loaded();
  if (!connect) BindSession(false);
}

void TZQBDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSession && FSession != nullptr) {
    TZQBSession* session = FSession;
    if (session != GetDefaultSession()) {
      try {
        // Close needs FSession to hand the engine handle back, so it runs before the pointer is
        // cleared. Failures are dropped because the session's removal goes on regardless.
        Close();
      } catch (...) {
      }
      session->RemoveDatabase(this);
      FSession = nullptr;
      FSessionName.clear();
      if (!HasState(csDestroying)) BindSession(false);
    }
  }
}

void TZQBDatabase::StartTransaction(const TZQBStringsArray& Tables, int32_t Timeout) {
  CheckOpen();
  if (FInTransaction)
    throw EDatabaseError(u"Database '" + FDatabaseName + u"' already has an active transaction");
  ZQBHandle(TZQBErrorWay::Convert, [&] { FHandle->StartTransaction(Tables, Timeout); });
  FTransactionTables = Tables;
  // Set after the engine call, so a start that fails or is aborted leaves the component without a
  // transaction.
  FInTransaction = true;
}

// Checks each item and hands the names to the other overload. The position in the error counts
// from 0, so a number given as second item is reported at position 1; no transaction has begun by
// then.
void TZQBDatabase::StartTransaction(std::initializer_list<Variant> Tables, int32_t Timeout) {
  TZQBStringsArray names;
  int32_t position = 0;
  for (const Variant& item : Tables) {
    if (!item.IsText())
      throw EDatabaseError(u"Invalid table name passed to StartTransaction in position " +
                           IntToString(position));
    names.push_back(item.AsString());
    ++position;
  }
  StartTransaction(names, Timeout);
}

void TZQBDatabase::Commit(bool ForceFlush) {
  CheckOpen();
  if (!FInTransaction)
    throw EDatabaseError(u"Database '" + FDatabaseName + u"' has no active transaction");
  // After an ignored abort the transaction is over too; after any other
  // failure it stays open (Rollback can follow).
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { FHandle->Commit(ForceFlush, false); });
  FInTransaction = false;
}

void TZQBDatabase::Rollback() {
  CheckOpen();
  if (!FInTransaction)
    throw EDatabaseError(u"Database '" + FDatabaseName + u"' has no active transaction");
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { FHandle->Rollback(); });
  FInTransaction = false;
}

bool TZQBDatabase::TableInTransaction(const std::u16string& TableName) {
  CheckOpen();
  if (!FInTransaction) return false;
  if (FTransactionTables.empty()) {
    // Every table of the database takes part: is TableName one of them?
    // The name travels as a quoted literal.
    bool found = false;
    TZQBStatementManager* statement = nullptr;
    try {
      statement = FHandle->PrepareStatement(
          u"SELECT * FROM Information.Tables WHERE UPPER(Name) = UPPER(" +
          QuoteSQLString(TableName) + u")");
      statement->SetWantLiveResult(true);
      // The cursor is released at the end of this block, before the statement it came from is
      // freed below. A failed query counts as not found.
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      found = result != nullptr && result->RowCount() > 0;
    } catch (...) {
      found = false;
    }
    ZQBQuietly([&] { FHandle->FreeStatementManager(statement); });
    return found;
  }
  for (const auto& name : FTransactionTables)
    if (EqualsIgnoreCase(name, TableName)) return true;
  return false;
}

int32_t TZQBDatabase::Execute(const std::u16string& SQL, TParams* Params, TZQBQuery* Query) {
  Open();
  std::unique_ptr<TZQBQuery> own;
  if (Query == nullptr) {
    own = std::make_unique<TZQBQuery>(nullptr);
    Query = own.get();
    Query->OnProgress = OnProgress;
    Query->OnStatusMessage = OnStatusMessage;
    Query->OnLogMessage = OnLogMessage;
  }
  Query->Close();
  Query->SetSessionName(FSessionName);
  Query->SetDatabaseName(FDatabaseName);
  Query->SQL()->SetText(SQL);
  Query->SetRequestSensitive(true);
  if (Params != nullptr) Query->Params()->Assign(Params);
  Query->ExecSQL();
  const int32_t rows = Query->RowsAffected();
  if (Params != nullptr) Params->Assign(Query->Params());
  return rows;
}

void TZQBDatabase::ExecuteScript(const std::u16string& SQL, TParams* Params, TZQBScript* Script) {
  Open();
  std::unique_ptr<TZQBScript> own;
  if (Script == nullptr) {
    own = std::make_unique<TZQBScript>(nullptr);
    Script = own.get();
    Script->OnProgress = OnProgress;
    Script->OnStatusMessage = OnStatusMessage;
    Script->OnLogMessage = OnLogMessage;
  }
  Script->Close();
  Script->SetSessionName(FSessionName);
  Script->SetDatabaseName(FDatabaseName);
  Script->SQL()->SetText(SQL);
  if (Params != nullptr) Script->Params()->Assign(Params);
  Script->ExecScript();
  if (Params != nullptr) Params->Assign(Script->Params());
}
