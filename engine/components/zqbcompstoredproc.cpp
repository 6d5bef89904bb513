// The stored procedure component (see zqbcompstoredproc.h).
#include "engine/components/zqbcompstoredproc.h"

#include "engine/catalog/zqbcursor.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbprocmgr.h"
#include "engine/services/zqbsessionmgr.h"
#include "platform/core/zqbsysutils.h"

// Runs one named database procedure and shows any cursor it yields as the dataset. Both ways in,
// opening through CreateHandle and calling ExecProc, meet in OpenProcCursor, which prepares if
// needed and then executes. Preparing obtains the procedure manager and fills FParams from it;
// executing copies FParams into the manager, runs it and copies the results back. FPrepared and
// FProcedureHandle change together in InternalPrepare, which requires a closed dataset, so
// Disconnect closes before it unprepares.
TZQBStoredProc::TZQBStoredProc(TComponent* AOwner)
    : TZQBDBDataSet(AOwner), FParams(std::make_unique<TParams>()) {}

TZQBStoredProc::~TZQBStoredProc() {
  // The destroying state is set before the disconnect, and errors are swallowed because an
  // exception must not leave a destructor.
  SetComponentState(csDestroying);
  try {
    Disconnect();
  } catch (...) {
  }
}

void TZQBStoredProc::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TZQBStoredProc::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TZQBStoredProc::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}
void TZQBStoredProc::DoBeforePrepare() { if (BeforePrepare) BeforePrepare(this); }
void TZQBStoredProc::DoAfterPrepare() { if (AfterPrepare) AfterPrepare(this); }
void TZQBStoredProc::DoBeforeUnPrepare() { if (BeforeUnPrepare) BeforeUnPrepare(this); }
void TZQBStoredProc::DoAfterUnPrepare() { if (AfterUnPrepare) AfterUnPrepare(this); }

void TZQBStoredProc::SetStoredProcName(const std::u16string& Value) {
  // While properties are being loaded the name is just stored: nothing is disconnected and the
  // parameters stay.
  if (HasState(csReading)) {
    FProcName = Value;
    return;
  }
  // The disconnect comes before the comparison, so assigning the same name again also closes and
  // unprepares, but keeps the parameter values.
  Disconnect();
  if (SameText(Value, FProcName)) return;
  FProcName = Value;
  FParams->Clear();
}

void TZQBStoredProc::SetParams(const TParams* Value) {
  // Matches by name, not position: a parameter of Value with no counterpart here is skipped, and
  // parameters here that Value lacks keep their values.
  for (int32_t i = 0; i < Value->Count(); ++i)
    if (TParam* mine = FParams->FindParam(Value->Items(i)->Name())) mine->Assign(Value->Items(i));
}

void TZQBStoredProc::SetPrepared(bool Value) {
  SetPreparedBy([this](bool Prepare) { InternalPrepare(Prepare); }, Value);
}

void TZQBStoredProc::Prepare() { SetPrepared(true); }

void TZQBStoredProc::UnPrepare() { SetPrepared(false); }

void TZQBStoredProc::InternalPrepare(bool Value) {
  CheckInactive();
  // A repeated prepare ends here, which lets OpenProcCursor call this before each execution
  // without resetting parameter values the caller has entered.
  if (Value == FPrepared) return;
  if (Value) {
    if (FProcName.empty()) DatabaseError(u"No procedure name specified", this);
    DoBeforePrepare();
    ZQBHandle(TZQBErrorWay::Convert,
              [&] { FProcedureHandle = DBHandle()->PrepareProcedure(FProcName); });
    UpdateParamsFromValues(FParams.get(), FProcedureHandle->ParamValues());
    FPrepared = true;
    DoAfterPrepare();
  } else {
    DoBeforeUnPrepare();
    // The database handle may already be gone; then the manager is not freed through it and the
    // pointer is just dropped.
    if (DBHandle() != nullptr) DBHandle()->FreeProcedureManager(FProcedureHandle);
    FProcedureHandle = nullptr;
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

bool TZQBStoredProc::SetDBFlag(TZQBDatabaseFlag Flag, bool Value) {
  // True when Flag is the last one set. With flags 6 and Flag 4, 6 & ~4 leaves 2 and the procedure
  // stays prepared; with flags 4 nothing is left, so it is unprepared before the base class clears
  // the flag.
  if (!Value && (DatabaseFlags() & Flag) != 0 && (DatabaseFlags() & ~uint32_t(Flag)) == 0)
    ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { InternalPrepare(false); });
  return TZQBDBDataSet::SetDBFlag(Flag, Value);
}

void TZQBStoredProc::Disconnect() {
  Close();
  UnPrepare();
}

TZQBCursor* TZQBStoredProc::CreateHandle() {
  if (UseExistingHandle()) return Handle();
  return OpenProcCursor();
}

TZQBCursor* TZQBStoredProc::OpenProcCursor() {
  if (FProcName.empty()) DatabaseError(u"No procedure name specified", this);
  TZQBCursor* cursor = nullptr;
  ZQBHandle(TZQBErrorWay::Convert, [&] {
    InternalPrepare(true);
    cursor = ExecuteProcHandle();
  });
  return cursor;
}

TZQBCursor* TZQBStoredProc::ExecuteProcHandle() {
  TZQBProcedureManager* procedure = FProcedureHandle;
  TZQBSessionManager* manager = Database()->Session()->Handle();
  // The manager is told which notifications are wanted, and a handler is installed on the session
  // only where an event is assigned.
  procedure->SetWantProgress(bool(OnProgress));
  manager->SetOnProgress(OnProgress ? TZQBProgressEvent([this](int32_t P, bool& C) { DoProgress(P, C); })
                                    : TZQBProgressEvent());
  procedure->SetWantStatusMessages(bool(OnStatusMessage));
  manager->SetOnStatusMessage(OnStatusMessage ? TZQBStatusMessageEvent([this](const std::u16string& M) {
    DoStatusMessage(M);
  })
                                              : TZQBStatusMessageEvent());
  procedure->SetWantLogMessages(bool(OnLogMessage));
  manager->SetOnLogMessage(OnLogMessage ? TZQBLogMessageEvent([this](const std::u16string& M) {
    DoLogMessage(M);
  })
                                        : TZQBLogMessageEvent());
  // The handlers capture this component, so they are removed from the session manager on success
  // and on failure alike.
  auto clear = [&] {
    manager->SetOnProgress(nullptr);
    manager->SetOnStatusMessage(nullptr);
    manager->SetOnLogMessage(nullptr);
  };
  TZQBCursor* cursor = nullptr;
  try {
    AssignParamValuesFromParams(FParams.get(), procedure->ParamValues());
    cursor = procedure->Execute();
    try {
      AssignParamsFromParamValues(FParams.get(), procedure->ParamValues());
      FExecutionTime = double(procedure->ElapsedTime()) / 1000.0;
    } catch (...) {
      // Until it is returned the cursor belongs to this method, so a failure while copying the
      // outputs back must delete it.
      delete cursor;
      throw;
    }
  } catch (...) {
    clear();
    throw;
  }
  clear();
  return cursor;
}

void TZQBStoredProc::ExecProc() {
  CheckInactive();
  // The flag is held from before the cursor is opened, and taken back only if opening fails.
  SetDBFlag(dbfOpened, true);
  try {
    OpenWithHandle(OpenProcCursor());
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

void TZQBStoredProc::CopyParams(TParams* Value) {
  // With nothing known yet, the procedure is prepared just long enough to learn its parameters.
  // Unpreparing leaves FParams filled, so a later call can copy them directly.
  if (!FPrepared && FParams->Count() == 0) {
    Prepare();
    try {
      Value->Assign(FParams.get());
    } catch (...) {
      UnPrepare();
      throw;
    }
    UnPrepare();
    return;
  }
  Value->Assign(FParams.get());
}

void TZQBStoredProc::PSSetParams(TParams* AParams) {
  // An empty or null list keeps the current parameters; the dataset is closed in either case.
  if (AParams != nullptr && AParams->Count() > 0) FParams->Assign(AParams);
  Close();
}

void TZQBStoredProc::PSSetCommandText(const std::u16string& Text) {
  if (!Text.empty()) SetStoredProcName(Text);
}
