// The query component: one SQL statement on a database of a session. Named
// parameters in the SQL (":Name") become positional ones ("?") in Text and
// entries of Params; the statement is prepared once through the database
// manager and executed on every Open or ExecSQL. A DataSource makes it the
// detail of a master: unbound parameters take the master's field values and
// the query reopens when the master's record changes. See README.md, Query.
//
// States: unprepared --Prepare--> prepared (dbfPrepared holds the database)
//         --UnPrepare--> unprepared; Open and ExecSQL prepare implicitly for
//         as long as dbfOpened is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/zqbcompdataset.h"
#include "engine/foundation/zqbsqlscan.h"
#include "platform/core/zqbstrings.h"

class TZQBStatementManager;

// The kind of a statement as the engine's scanner tells it from its first
// words: letter case, white space, line breaks and comments do not count.
TZQBSQLStatementType SQLStatementTypeOf(const std::u16string& SQL);

class TZQBQuery;

class TZQBQueryDataLink : public TDetailDataLink {
  ZQB_CLASS(TZQBQueryDataLink, TDetailDataLink)
 public:
  explicit TZQBQueryDataLink(TZQBQuery* Query) : FQuery(Query) {}
  TDataSet* DetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TZQBQuery* FQuery;
};

class TZQBQuery : public TZQBDBDataSet {
  ZQB_CLASS(TZQBQuery, TZQBDBDataSet)
 public:
  explicit TZQBQuery(TComponent* AOwner);
  ~TZQBQuery() override;

  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  void Prepare();
  void UnPrepare();
  void ExecSQL();
  TParam* ParamByName(const std::u16string& Value) const { return FParams->ParamByName(Value); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  void Disconnect() override;
  bool SetDBFlag(TZQBDatabaseFlag Flag, bool Value) override;

  TStrings* SQL() const { return FSQL.get(); }
  void SetSQL(const TStrings* Value);
  TParams* Params() const { return FParams.get(); }
  // Values copied by name.
  void SetParams(const TParams* Value);
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool Constrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  bool RequestSensitive() const { return FRequestSensitive; }
  void SetRequestSensitive(bool Value);
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  bool RequestPlan() const { return FRequestPlan; }
  void SetRequestPlan(bool Value);
  TStrings* Plan() const { return FPlan.get(); }
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  int32_t ParamCount() const { return FParams->Count(); }
  bool Sensitive();
  TZQBStatementManager* StatementHandle() const { return FStatementHandle; }
  const std::u16string& Text() const { return FText; }
  // The kind of the SQL, as SQLStatementTypeOf tells it.
  TZQBSQLStatementType StatementType() const;
  int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  bool ExecutionResult() const { return FExecutionResult; }

  TParams* PSGetParams() override { return FParams.get(); }
  void PSSetParams(TParams* AParams) override;
  void PSExecute() override { ExecSQL(); }
  void PSSetCommandText(const std::u16string& Text) override;
  // The one table the SQL reads, and the order of its ORDER BY.
  std::u16string PSGetTableName() override;
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;

  TZQBProgressNotifyEvent OnProgress;
  TZQBStatusMessageNotifyEvent OnStatusMessage;
  TZQBLogMessageNotifyEvent OnLogMessage;
  TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

  // The master link's refresh (re-open on a new master record).
  void RefreshParams();
  void SetParamsFromDataSource();

 protected:
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

  TZQBCursor* CreateHandle() override;
  void UnprepareForChange() override;

 private:
  void SQLChanged();
  void ParseSQL(bool CreateParams);
  void InternalPrepare(bool Value);
  void PrepareStatementHandle(const std::u16string& SQLText);
  TZQBCursor* OpenResultCursor();
  TZQBCursor* ExecuteStatementHandle();
  void InstallProgressHandler(TZQBSessionManager* Manager);
  static void RemoveProgressHandler(TZQBSessionManager* Manager);

  TZQBStatementManager* FStatementHandle = nullptr;
  std::unique_ptr<TStringList> FPlan;
  std::unique_ptr<TStringList> FSQL;
  std::u16string FOldSQL;
  bool FRequestPlan = false;
  bool FPrepared = false;
  std::unique_ptr<TParams> FParams;
  std::u16string FText;
  std::unique_ptr<TZQBQueryDataLink> FDataLink;
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};
