// The database component: one engine database within one session. It
// opens the database named by Database through its session's manager
// (shared lock), closes its datasets when it closes, and runs transactions
// over a list of tables. DatabaseName is the component's own name for the
// database, unique within its session ignoring case. See README.md,
// Databases.
//
// States: closed (Handle nil) --connect step--> open --disconnect step,
//         Close, destruction, session disconnect--> closed.
//         InTransaction: False --StartTransaction--> True --Commit,
//         Rollback or disconnect--> False.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/components/zqbcompsession.h"
#include "engine/foundation/zqbtype.h"
#include "platform/data/zqbdb.h"

class TParams;
class TZQBDatabaseManager;
class TZQBQuery;
class TZQBScript;

class TZQBDatabase : public TCustomConnection {
  ZQB_CLASS(TZQBDatabase, TCustomConnection)
 public:
  // Its session: AOwner when that is a session, else one given during
  // creation (an auto-named session of the same owner), else the default
  // session.
  explicit TZQBDatabase(TComponent* AOwner);
  ~TZQBDatabase() override;

  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  TZQBDatabaseManager* Handle() const { return FHandle; }
  bool InTransaction() const { return FInTransaction; }
  TZQBSession* Session() const { return FSession; }
  // Set by a session that creates this component for its own use.
  void SetSessionDuringCreation(TZQBSession* Session);

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::u16string& Value);
  const std::u16string& Database() const { return FDatabase; }
  void SetDatabase(const std::u16string& Value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::u16string& Value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  int32_t RefCount() const { return FRefCount; }

  virtual void StartTransaction(const TZQBStringsArray& Tables, int32_t Timeout);
  // Every element must be text ("Invalid table name passed to
  // StartTransaction in position %s" otherwise).
  virtual void StartTransaction(std::initializer_list<Variant> Tables, int32_t Timeout);
  virtual void Commit(bool ForceFlush);
  virtual void Rollback();
  bool TableInTransaction(const std::u16string& TableName);
  // Runs one statement on this database (opened first) through Query, or
  // through a query made for the call when Query is nil; the rows it
  // affected. With Params, the query takes their values and Params take
  // the query's back after the run (output values included).
  int32_t Execute(const std::u16string& SQL, TParams* Params, TZQBQuery* Query);
  // The same for a script through Script, or a script made for the call.
  void ExecuteScript(const std::u16string& SQL, TParams* Params, TZQBScript* Script);
  // Tells every registered dataset to disconnect, the last first.
  void CloseDataSets();
  // "Database name '%s' already exists" unless Name is free in the session
  // (a temporary unused component of that name is freed).
  void ValidateName(const std::u16string& Name);

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // What a registered dataset does when the database closes (the dataset
  // components set it when they register).
  using TDisconnectHook = std::function<void(TObject* DataSet)>;
  void SetDataSetDisconnectHook(TDisconnectHook Hook) { FDisconnectDataSet = std::move(Hook); }

  TZQBProgressNotifyEvent OnProgress;
  TZQBStatusMessageNotifyEvent OnStatusMessage;
  TZQBLogMessageNotifyEvent OnLogMessage;

 protected:
  bool GetConnected() override { return FHandle != nullptr; }
  void DoConnect() override;
  void DoDisconnect() override;

 private:
  friend class TZQBSession;  // counts the references of OpenDatabase
  void BindSession(bool Required);
  void CheckOpen() const;
  void CheckClosed() const;

  bool FKeepConnection = true;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  TZQBDatabaseManager* FHandle = nullptr;  // the session manager's
  bool FInTransaction = false;
  TZQBStringsArray FTransactionTables;
  TZQBSession* FSession = nullptr;
  std::u16string FSessionName;
  std::u16string FDatabaseName;
  std::u16string FDatabase;
  TDisconnectHook FDisconnectDataSet;
};
