// The query component (see zqbcompquery.h).
#include "engine/components/zqbcompquery.h"

#include "engine/catalog/zqbcursor.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbsessionmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "platform/data/zqbprovider.h"

// ---- The master link ------------------------------------------------------------

TDataSet* TZQBQueryDataLink::DetailDataSet() { return FQuery; }

void TZQBQueryDataLink::ActiveChanged() {
  // A closed query is not opened by its master. RefreshParams in turn does nothing when the master
  // has just closed, so the last detail rows stay.
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TZQBQueryDataLink::RecordChanged(TField* Field) {
  // A null Field stands for a change of the whole record. Changes to a single field are passed
  // over, so editing the master does not run the detail statement again for each field.
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TZQBQueryDataLink::CheckBrowseMode() {
  // A pending edit in the detail rows has to be settled before the master leaves the record they
  // belong to.
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- The query ------------------------------------------------------------------

TZQBQuery::TZQBQuery(TComponent* AOwner)
    : TZQBDBDataSet(AOwner),
      FPlan(std::make_unique<TStringList>()),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TParams>()),
      FDataLink(std::make_unique<TZQBQueryDataLink>(this)) {
  // Changes made directly to the list take the same path as SetSQL. The handler captures this, so
  // the destructor has to remove it.
  FSQL->OnChange = [this](TObject*) { SQLChanged(); };
}

TZQBQuery::~TZQBQuery() {
  SetComponentState(csDestroying);
  // Disconnect can raise, and an exception leaving a destructor would end the program, so it is
  // dropped here.
  try {
    Disconnect();
  } catch (...) {
  }
  FSQL->OnChange = nullptr;
  // The master must stop notifying this query before its members are destroyed.
  FDataLink->SetDataSource(nullptr);
}

// Continue is passed by reference, so the answer of the handler goes back to the engine. Without a
// handler it keeps its value.
void TZQBQuery::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TZQBQuery::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TZQBQuery::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}
void TZQBQuery::DoBeforePrepare() { if (BeforePrepare) BeforePrepare(this); }
void TZQBQuery::DoAfterPrepare() { if (AfterPrepare) AfterPrepare(this); }
void TZQBQuery::DoBeforeUnPrepare() { if (BeforeUnPrepare) BeforeUnPrepare(this); }
void TZQBQuery::DoAfterUnPrepare() { if (AfterUnPrepare) AfterUnPrepare(this); }

// ---- SQL text and parameters

void TZQBQuery::SetSQL(const TStrings* Value) {
  // Text that differs only in outer blanks counts as equal, so the query then stays open and
  // prepared and keeps its old text.
  if (TrimBlanks(FSQL->Text()) == TrimBlanks(Value->Text())) return;
  Disconnect();
  // The update bracket joins the changes made by Assign into one notification, so SQLChanged
  // parses the finished text and not a half-filled list.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TZQBQuery::SQLChanged() {
  const std::u16string text = FSQL->Text();
  // FOldSQL remembers the last text handled, so a notification without a real change does not
  // close the query or rebuild its parameters.
  if (TrimBlanks(text) == TrimBlanks(FOldSQL)) return;
  FOldSQL = text;
  // While the component is being loaded only FText is refreshed. The parameter list is left alone,
  // because it may hold loaded values.
  if (HasState(csReading)) {
    ParseSQL(false);
    return;
  }
  Disconnect();
  ParseSQL(FParamCheck || HasState(csDesigning));
  DataEvent(dePropertyChange, 0);
}

// FText receives the text as returned by ScanSQL and is what gets prepared, while FSQL keeps the
// text as the user wrote it. Without CreateParams the scan has no callback and FParams is
// untouched.
void TZQBQuery::ParseSQL(bool CreateParams) {
  FText = FSQL->Text();
  int32_t position = 1;
  if (!CreateParams) {
    FText = ScanSQL(FText, position, nullptr, nullptr, false, u';', false, false, false);
    return;
  }
  // The new list is built beside the old one, because the old values are still needed. Going from
  // parameters A and B to B and C, B keeps its type and value, A disappears and C starts fresh.
  TParams list;
  FText = ScanSQL(
      FText, position,
      [this](const std::u16string& Name, int32_t ParamType, void* Params) {
        AddParam(Name, ParamType, static_cast<TParams*>(Params));
      },
      &list, false, u';', false, false, false);
  // Values of equally named parameters carry over.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (TParam* old = FParams->FindParam(list.Items(i)->Name())) {
      list.Items(i)->SetDataType(old->DataType());
      // Only bound values are carried over. An unbound parameter has to stay unbound so that
      // SetParamsFromDataSource still fills it from the master.
      if (old->Bound()) list.Items(i)->SetValue(old->Value());
    }
  FParams->Clear();
  FParams->Assign(&list);
}

// Matching goes by name and the list never grows or shrinks here, since the SQL text decides which
// parameters exist. Names it does not use are ignored.
void TZQBQuery::SetParams(const TParams* Value) {
  for (int32_t i = 0; i < Value->Count(); ++i)
    if (TParam* mine = FParams->FindParam(Value->Items(i)->Name())) mine->Assign(Value->Items(i));
}

TZQBSQLStatementType SQLStatementTypeOf(const std::u16string& SQL) {
  return TZQBSQLStatementType(GetSQLStatementType(SQL));
}

TZQBSQLStatementType TZQBQuery::StatementType() const { return SQLStatementTypeOf(FSQL->Text()); }

// The flag is read when the statement is executed, so changing it on an open query would have no
// effect on the current result. CheckInactive refuses that, but setting the same value again is
// allowed.
void TZQBQuery::SetRequestSensitive(bool Value) {
  if (Value == FRequestSensitive) return;
  CheckInactive();
  FRequestSensitive = Value;
}

void TZQBQuery::SetRequestPlan(bool Value) {
  if (Value == FRequestPlan) return;
  CheckInactive();
  FRequestPlan = Value;
}

void TZQBQuery::SetDataSource(TDataSource* Value) {
  // A query that is its own master, directly or through others, would have its refreshes trigger
  // one another. Null passes the test and detaches the query.
  if (Value != nullptr && IsLinkedTo(Value))
    throw EDatabaseError(u"Circular datalinks are not allowed");
  FDataLink->SetDataSource(Value);
}

// FRequestSensitive is only the wish. This is what the engine granted, and it is false while there
// is no statement.
bool TZQBQuery::Sensitive() { return FStatementHandle != nullptr && FStatementHandle->LiveResult(); }

void TZQBQuery::SetPrepared(bool Value) {
  SetPreparedBy([this](bool Prepare) { InternalPrepare(Prepare); }, Value);
}

// ---- Preparing

void TZQBQuery::Prepare() { SetPrepared(true); }

// The query's progress handler answers the session's progress reports and
// also the abort checks of work nested in the statement (a filter's
// evaluation, a sub-query in it), so that a stop reaches every part.
void TZQBQuery::InstallProgressHandler(TZQBSessionManager* Manager) {
  if (Manager == nullptr) return;
  // Without a handler both events are cleared, so one left by an earlier user of the session is
  // not called for this statement.
  if (!OnProgress) {
    Manager->SetOnProgress(TZQBProgressEvent());
    Manager->SetOnAbortCheck(nullptr);
    return;
  }
  Manager->SetOnProgress([this](int32_t P, bool& C) { DoProgress(P, C); });
  // An abort check has no percentage of its own, so the last one reported is repeated to give the
  // handler another chance to stop.
  Manager->SetOnAbortCheck(
      [this, Manager](bool& C) { DoProgress(Manager->Progress().ProgressInfo().PercentDone(), C); });
}

// The installed events capture the query, so they must be removed before it can be destroyed. A
// null manager means that nothing was installed.
void TZQBQuery::RemoveProgressHandler(TZQBSessionManager* Manager) {
  if (Manager == nullptr) return;
  Manager->SetOnProgress(nullptr);
  Manager->SetOnAbortCheck(nullptr);
}

void TZQBQuery::UnPrepare() { SetPrepared(false); }

// Asking for the current state changes nothing, so OpenResultCursor can call this each time. The
// query must be closed in either case, as CheckInactive comes first.
void TZQBQuery::InternalPrepare(bool Value) {
  CheckInactive();
  if (Value == FPrepared) return;
  if (Value) {
    if (FText.empty() || TrimBlanks(FText).empty()) DatabaseError(u"No SQL statement specified", this);
    DoBeforePrepare();
    PrepareStatementHandle(FText);
    // The flag is set only after the statement exists. If preparing raises, the query still counts
    // as unprepared and can be tried again.
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    // The database handle frees the statement. Once that handle is gone there is nothing to free
    // through, and only the pointer is cleared.
    if (DBHandle() != nullptr) DBHandle()->FreeStatementManager(FStatementHandle);
    FStatementHandle = nullptr;
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

void TZQBQuery::PrepareStatementHandle(const std::u16string& SQLText) {
  if (DBHandle() == nullptr) DatabaseError(u"Database is not open", this);
  // Preparing may run a view's query: its progress reaches this query's
  // handler as an execution's does, and a stop there fails the prepare.
  TZQBSessionManager* manager = OnProgress ? Database()->Session()->Handle() : nullptr;
  InstallProgressHandler(manager);
  // The destructor removes the handler on both ways out, the normal one and the exception from
  // PrepareStatement.
  struct TClearProgress {
    TZQBSessionManager* Manager;
    ~TClearProgress() { RemoveProgressHandler(Manager); }
  } clear{manager};
  // Under Convert this either completes or throws, so FStatementHandle can be used directly below
  // without looking at the result.
  ZQBHandle(TZQBErrorWay::Convert, [&] { FStatementHandle = DBHandle()->PrepareStatement(SQLText); });
  TZQBParamValues* values = FStatementHandle->ParamValues();
  // Parameters are paired with the engine's by position. The kind is always taken from the engine,
  // but a type that is already set stays.
  for (int32_t i = 0; values != nullptr && i < values->Count() && i < FParams->Count(); ++i) {
    TParam* param = FParams->Items(i);
    TZQBParamValue* value = values->Params(i);
    param->SetParamType(ParamTypeFromEngine(value->ParamType()));
    if (param->DataType() == ftUnknown) AssignParamDataType(param, value);
  }
}

bool TZQBQuery::SetDBFlag(TZQBDatabaseFlag Flag, bool Value) {
  // The test finds out whether Flag is the last one set. With dbfOpened and dbfProvider both set,
  // clearing dbfOpened leaves the statement prepared. With dbfOpened alone, it is unprepared
  // before the base class drops the flag.
  if (!Value && (DatabaseFlags() & Flag) != 0 && (DatabaseFlags() & ~uint32_t(Flag)) == 0)
    ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { InternalPrepare(false); });
  return TZQBDBDataSet::SetDBFlag(Flag, Value);
}

void TZQBQuery::Disconnect() {
  // Closing has to come first, since InternalPrepare refuses to work on an active query.
  Close();
  UnPrepare();
}

void TZQBQuery::UnprepareForChange() { UnPrepare(); }

// ---- Executing

TZQBCursor* TZQBQuery::CreateHandle() {
  // A cursor that is already there is used as it is, so the statement does not run a second time.
  if (UseExistingHandle()) return Handle();
  return OpenResultCursor();
}

TZQBCursor* TZQBQuery::OpenResultCursor() {
  if (FSQL->Count() == 0) DatabaseError(u"No SQL statement specified", this);
  TZQBCursor* cursor = nullptr;
  // Preparing comes first because it settles the kinds of the parameters, then the master supplies
  // the unbound values, and only then does the statement run. A failure in any step leaves as an
  // EZQBError or EAbort.
  ZQBHandle(TZQBErrorWay::Convert, [&] {
    InternalPrepare(true);
    if (DataSource() != nullptr) SetParamsFromDataSource();
    cursor = ExecuteStatementHandle();
  });
  return cursor;
}

TZQBCursor* TZQBQuery::ExecuteStatementHandle() {
  TZQBStatementManager* statement = FStatementHandle;
  statement->SetWantLiveResult(FRequestSensitive);
  statement->SetWantConstrained(FConstrained);
  statement->SetWantExecutionPlan(FRequestPlan);
  statement->SetWantReadOnly(TZQBDataSet::ReadOnly());
  // Opening reads the result from its first row, RemoteReadSize rows at a time.
  statement->SetResultRowsToRead(RemoteReadSize());
  TZQBSessionManager* manager = Database()->Session()->Handle();
  // The engine is asked for reports only when somebody listens. The session events are still set
  // either way, to an empty one if there is no handler, which displaces any earlier one.
  statement->SetWantProgress(bool(OnProgress));
  InstallProgressHandler(manager);
  statement->SetWantStatusMessages(bool(OnStatusMessage));
  manager->SetOnStatusMessage(OnStatusMessage ? TZQBStatusMessageEvent([this](const std::u16string& M) {
    DoStatusMessage(M);
  })
                                              : TZQBStatusMessageEvent());
  statement->SetWantLogMessages(bool(OnLogMessage));
  manager->SetOnLogMessage(OnLogMessage ? TZQBLogMessageEvent([this](const std::u16string& M) {
    DoLogMessage(M);
  })
                                        : TZQBLogMessageEvent());
  TZQBCursor* cursor = nullptr;
  try {
    AssignParamValuesFromParams(FParams.get(), statement->ParamValues());
    cursor = statement->Execute();
    // The cursor is a raw pointer owned here until it is returned, so it must be deleted if
    // reading the results fails.
    try {
      AssignParamsFromParamValues(FParams.get(), statement->ParamValues());
      FPlan->SetText(statement->ExecutionPlan());
      FRowsAffected = statement->AffectedRowCount();
      // The elapsed time is divided by 1000.0 to keep the fraction: 1500 gives 1.5.
      FExecutionTime = double(statement->ElapsedTime()) / 1000.0;
      FExecutionResult = statement->StmtResult();
    } catch (...) {
      delete cursor;
      throw;
    }
  } catch (...) {
    // The events belong to the session manager but capture this query, so both the failing and the
    // normal path have to clear them.
    RemoveProgressHandler(manager);
    manager->SetOnStatusMessage(nullptr);
    manager->SetOnLogMessage(nullptr);
    throw;
  }
  RemoveProgressHandler(manager);
  manager->SetOnStatusMessage(nullptr);
  manager->SetOnLogMessage(nullptr);
  return cursor;
}

void TZQBQuery::ExecSQL() {
  CheckInactive();
  // The flag is set before the statement runs and taken back on failure. If it was the last one,
  // SetDBFlag also unprepares the query.
  SetDBFlag(dbfOpened, true);
  try {
    OpenWithHandle(OpenResultCursor());
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

// ---- Master-detail

void TZQBQuery::SetParamsFromDataSource() {
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  TDataSet* master = source->DataSet();
  master->FieldDefs()->Update();
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    TParam* param = FParams->Items(i);
    // A bound parameter was given its value explicitly and takes precedence over the master field
    // of the same name.
    if (param->Bound()) continue;
    TField* field = master->FieldByName(param->Name());
    param->SetDataType(field->DataType());
    param->SetValue(field->GetAsVariant());
    // Setting a value marks the parameter as bound. Without this reset the values of the first
    // master record would stick, and later records would be ignored.
    param->SetBound(false);
  }
}

void TZQBQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSource* source = DataSource();
    TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
    // A master in dsSetKey state holds search values instead of a record, so its fields must not
    // drive the detail. When the conditions hold, closing and opening runs the statement again and
    // fetches the new master values on the way.
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TZQBQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                    std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    // FindField gives null for an unknown name instead of raising, so parameters that match no
    // master field are passed over.
    TField* master = source->DataSet()->FindField(FParams->Items(i)->Name());
    if (master == nullptr) continue;
    MasterFields.push_back(master);
    if (TField* detail = FindField(FParams->Items(i)->Name())) DetailFields.push_back(detail);
  }
}

// ---- Provider members

void TZQBQuery::PSSetParams(TParams* AParams) {
  // A null or empty list leaves the parameters as they are, but the query is closed in either
  // case, so the next opening executes again.
  if (AParams != nullptr && AParams->Count() > 0) FParams->Assign(AParams);
  Close();
}

void TZQBQuery::PSSetCommandText(const std::u16string& Text) {
  // Setting the text triggers SQLChanged, which disconnects the query and rebuilds its parameters.
  // Empty text means keep the current statement.
  if (!Text.empty()) FSQL->SetText(Text);
}

std::u16string TZQBQuery::PSGetTableName() { return GetTableNameFromSQL(FSQL->Text()); }

std::unique_ptr<TIndexDef> TZQBQuery::PSGetDefaultOrder() {
  std::unique_ptr<TIndexDef> order = TZQBDBDataSet::PSGetDefaultOrder();
  // The ORDER BY of the statement is consulted only when the base class knows no default order.
  if (order == nullptr) order = GetIndexForOrderBy(FSQL->Text(), this);
  return order;
}

int32_t TZQBDBDataSet::PSExecuteStatement(const std::u16string& ASQL, TParams* AParams) {
  std::unique_ptr<TDataSet> none;
  return PSExecuteStatement(ASQL, AParams, none);
}

int32_t TZQBDBDataSet::PSExecuteStatement(const std::u16string& ASQL, TParams* AParams,
                                          std::unique_ptr<TDataSet>& ResultSet) {
  // The previous state of the flag is restored at the end instead of being cleared, so a call made
  // while the flag is already set does not remove it for the outer user.
  const bool prev = SetDBFlag(dbfProvider, true);
  int32_t result = 0;
  try {
    std::unique_ptr<TZQBQuery> own;
    TZQBQuery* query = nullptr;
    // ResultSet is input as well as output: a non-null pointer asks for the rows, and the data set
    // it held is destroyed and replaced. With null, a local query is used and disappears with its
    // result.
    if (ResultSet != nullptr) {
      auto* made = new TZQBQuery(nullptr);
      ResultSet.reset(made);
      query = made;
    } else {
      own = std::make_unique<TZQBQuery>(nullptr);
      query = own.get();
    }
    query->SetSessionName(SessionName());
    query->SetDatabaseName(DatabaseName());
    query->SQL()->SetText(ASQL);
    // The parameters are assigned after the text, because setting the text rebuilds the list.
    // DefaultParamTypesToInput changes the caller's own list.
    if (AParams != nullptr && AParams->Count() > 0) {
      DefaultParamTypesToInput(AParams);
      query->Params()->Assign(AParams);
    }
    query->ExecSQL();
    result = query->RowsAffected();
  } catch (...) {
    SetDBFlag(dbfProvider, prev);
    throw;
  }
  SetDBFlag(dbfProvider, prev);
  return result;
}
