// The script component (see zqbcompscript.h).
#include "engine/components/zqbcompscript.h"

#include "engine/catalog/zqbcursor.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbscriptmgr.h"
#include "engine/services/zqbsessionmgr.h"

namespace {

// Prepares a script on the database handle, runs or debugs it, and opens the dataset on the cursor
// that results. Opening and ExecScript both go through OpenScriptCursor, which prepares and then
// calls RunScript; a debug run is started by StartDebugScript, and EndDebugScript later fetches
// its cursor through the same RunScript. FScriptHandle lives from one half of InternalPrepare to
// the other, so a change of the SQL disconnects before the text is used again. Parameter values
// travel into the script before a run and back out after it. The event slots that HookEvents fills
// belong to the session, not to the script.
constexpr char16_t kNoScript[] = u"No SQL script specified";
constexpr char16_t kNotPrepared[] = u"Script has not been prepared";
constexpr char16_t kNotDebugging[] = u"Script is not currently being debugged";

}  // namespace

TZQBScript::TZQBScript(TComponent* AOwner)
    : TZQBDBDataSet(AOwner),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TParams>()) {
  // Edits made straight on the list that SQL() returns reach SQLChanged through this handler, so
  // they drop the prepared script just as SetSQL does.
  FSQL->OnChange = [this](TObject*) { SQLChanged(); };
}

TZQBScript::~TZQBScript() {
  SetComponentState(csDestroying);
  try {
    // An exception that left the destructor would end the program, so a failed disconnect is
    // swallowed.
    Disconnect();
  } catch (...) {
  }
  FSQL->OnChange = nullptr;
}

void TZQBScript::DoProgress(int32_t PercentDone, bool& Continue) {
  if (OnProgress) OnProgress(this, PercentDone, Continue);
}
void TZQBScript::DoStatusMessage(const std::u16string& StatusMessage) {
  if (OnStatusMessage) OnStatusMessage(this, StatusMessage);
}
void TZQBScript::DoLogMessage(const std::u16string& LogMessage) {
  if (OnLogMessage) OnLogMessage(this, LogMessage);
}
void TZQBScript::DoBeforePrepare() { if (BeforePrepare) BeforePrepare(this); }
void TZQBScript::DoAfterPrepare() { if (AfterPrepare) AfterPrepare(this); }
void TZQBScript::DoBeforeUnPrepare() { if (BeforeUnPrepare) BeforeUnPrepare(this); }
void TZQBScript::DoAfterUnPrepare() { if (AfterUnPrepare) AfterUnPrepare(this); }
void TZQBScript::DoDebugStart() { if (OnDebugStart) OnDebugStart(this); }

void TZQBScript::DoDebugNotification(int32_t SourceLine, const std::exception* E) {
  // A stop without an exception counts as a pause; one caused by an exception does so only with
  // PauseOnExceptions on. The flag is set before the handler is called, so the handler reads the
  // right Paused.
  FPaused = E == nullptr || FPauseOnExceptions;
  if (!OnDebugNotification) return;
  if (E == nullptr) {
    OnDebugNotification(this, SourceLine, nullptr);
    return;
  }
  EZQBError error(*E);
  OnDebugNotification(this, SourceLine, &error);
}

void TZQBScript::DoDebugCompletion(bool WasStopped) {
  // The flags settle before the event fires: a handler already sees Debugging false and Stopped
  // telling how the run ended.
  FDebugging = false;
  FPaused = false;
  FStopped = WasStopped;
  if (OnDebugCompletion) OnDebugCompletion(this);
}

// ---- Script text

void TZQBScript::SetSQL(const TStrings* Value) {
  // Texts that differ only in surrounding blanks count as equal, which keeps the prepared script
  // and an open cursor.
  if (TrimBlanks(FSQL->Text()) == TrimBlanks(Value->Text())) return;
  Disconnect();
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    // The update bracket must be closed on the failing path too, or the list would stay in its
    // updating state.
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TZQBScript::SQLChanged() {
  const std::u16string text = FSQL->Text();
  if (TrimBlanks(text) == TrimBlanks(FOldSQL)) return;
  FOldSQL = text;
  // While the component is being read, the new text is only remembered; the parameters read along
  // with it must not be cleared.
  if (HasState(csReading)) return;
  Disconnect();
  // The parameters belonged to the old text. The next prepare fills the list again from the
  // script's own.
  FParams->Clear();
}

void TZQBScript::SetParams(const TParams* Value) {
  // Values are matched by name: a parameter this script does not have is skipped, and none is
  // added.
  for (int32_t i = 0; i < Value->Count(); ++i)
    if (TParam* mine = FParams->FindParam(Value->Items(i)->Name())) mine->Assign(Value->Items(i));
}

void TZQBScript::ConvertSQL(int32_t IndentWidth) {
  FSQL->BeginUpdate();
  try {
    // The text is copied out first, because the same list is cleared and refilled with the result.
    // With IndentWidth 2, "DELETE FROM a; DELETE FROM b" becomes five lines: SCRIPT (), BEGIN, two
    // EXECUTE IMMEDIATE lines indented by two blanks, each with its statement quoted, and END.
    const std::u16string old = FSQL->Text();
    FSQL->Clear();
    FSQL->Add(u"SCRIPT ()");
    FSQL->Add(u"BEGIN");
    int32_t position = 1;
    for (;;) {
      const std::u16string statement = GetNextSQLStatement(old, position, u';');
      // An empty result ends the loop, while a piece made of blanks is merely skipped, so a line
      // break after the last ";" adds no empty EXECUTE IMMEDIATE.
      if (statement.empty()) break;
      const std::u16string trimmed = TrimBlanks(statement);
      if (trimmed.empty()) continue;
      // A negative width counts as 0; cast to size_t unclamped, -1 would ask for a gigantic
      // string.
      FSQL->Add(std::u16string(size_t(std::max(IndentWidth, 0)), u' ') + u"EXECUTE IMMEDIATE " +
                QuoteSQLString(trimmed) + u";");
    }
    FSQL->Add(u"END");
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TZQBScript::SetPrepared(bool Value) {
  SetPreparedBy([this](bool Prepare) { InternalPrepare(Prepare); }, Value);
}

// ---- Preparing and running

void TZQBScript::Prepare() { SetPrepared(true); }

void TZQBScript::UnPrepare() { SetPrepared(false); }

void TZQBScript::InternalPrepare(bool Value) {
  // Preparing and unpreparing both need a closed dataset, even when the state would not change. A
  // repeated call then returns before any of the events fire.
  CheckInactive();
  if (Value == FPrepared) return;
  if (Value) {
    if (FSQL->Text().empty()) DatabaseError(kNoScript, this);
    DoBeforePrepare();
    ZQBHandle(TZQBErrorWay::Convert, [&] { FScriptHandle = DBHandle()->PrepareScript(FSQL->Text()); });
    UpdateParamsFromValues(FParams.get(), FScriptHandle->ParamValues());
    // Set once the handle and the parameters are in place, so an AfterPrepare handler finds the
    // script ready to run.
    FPrepared = true;
    DoAfterPrepare();
  } else {
    // A debug run still going is stopped before its script goes.
    if (FDebugging && FScriptHandle != nullptr) {
      try {
        // A failure to stop is ignored, since the script manager is given up next in any case.
        FScriptHandle->Stop();
      } catch (...) {
      }
    }
    DoBeforeUnPrepare();
    // The manager is freed through the database handle; when that is already gone, the pointer is
    // just dropped.
    if (DBHandle() != nullptr && FScriptHandle != nullptr) DBHandle()->FreeScriptManager(FScriptHandle);
    FScriptHandle = nullptr;
    FPrepared = false;
    DoAfterUnPrepare();
  }
}

bool TZQBScript::SetDBFlag(TZQBDatabaseFlag Flag, bool Value) {
  // True when Flag is held and is the last one. With dbfOpened and dbfPrepared both held, clearing
  // dbfOpened keeps the script prepared; with dbfOpened alone, clearing it unprepares first, while
  // the flag still stands.
  if (!Value && (DatabaseFlags() & Flag) != 0 && (DatabaseFlags() & ~uint32_t(Flag)) == 0)
    ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { InternalPrepare(false); });
  return TZQBDBDataSet::SetDBFlag(Flag, Value);
}

void TZQBScript::Disconnect() {
  // Close has to come first, because InternalPrepare refuses to work on an open dataset.
  Close();
  UnPrepare();
}

void TZQBScript::HookEvents(bool Debug) {
  TZQBSessionManager* manager = Database()->Session()->Handle();
  // The slots are shared by whatever runs on this session, so each one is written even without a
  // handler: an empty function replaces what another component left there. A handler assigned
  // during a run is picked up when HookEvents is called again, as StepOver and Resume do.
  FScriptHandle->SetWantProgress(bool(OnProgress));
  manager->SetOnProgress(OnProgress ? TZQBProgressEvent([this](int32_t P, bool& C) { DoProgress(P, C); })
                                    : TZQBProgressEvent());
  FScriptHandle->SetWantStatusMessages(bool(OnStatusMessage));
  manager->SetOnStatusMessage(OnStatusMessage ? TZQBStatusMessageEvent([this](const std::u16string& M) {
    DoStatusMessage(M);
  })
                                              : TZQBStatusMessageEvent());
  FScriptHandle->SetWantLogMessages(bool(OnLogMessage));
  manager->SetOnLogMessage(OnLogMessage ? TZQBLogMessageEvent([this](const std::u16string& M) {
    DoLogMessage(M);
  })
                                        : TZQBLogMessageEvent());
  if (!Debug) return;
  FScriptHandle->SetWantDebug(true);
  FScriptHandle->SetWantDebugExceptions(FPauseOnExceptions);
  manager->SetOnDebugNotification(
      OnDebugNotification
          ? TZQBDebugNotificationEvent([this](int32_t Line, const std::exception* E, bool) {
              DoDebugNotification(Line, E);
            })
          : TZQBDebugNotificationEvent());
  manager->SetOnDebugCompletion(OnDebugCompletion
                                    ? TZQBDebugCompletionEvent([this](bool S) { DoDebugCompletion(S); })
                                    : TZQBDebugCompletionEvent());
}

void TZQBScript::UnhookEvents(bool Debug) {
  if (Database() == nullptr) return;
  TZQBSessionManager* manager = Database()->Session()->Handle();
  manager->SetOnProgress(nullptr);
  manager->SetOnStatusMessage(nullptr);
  manager->SetOnLogMessage(nullptr);
  if (Debug) manager->SetOnDebugNotification(nullptr);
}

TZQBCursor* TZQBScript::RunScript(bool Debug) {
  TZQBCursor* cursor = nullptr;
  try {
    if (!Debug) {
      HookEvents(false);
      // Parameter values have to be in place before Execute. In a debug run StartDebugScript has
      // already done this and the script has run, so the other branch only collects the cursor.
      AssignParamValuesFromParams(FParams.get(), FScriptHandle->ParamValues());
      cursor = FScriptHandle->Execute();
    } else {
      cursor = FScriptHandle->GetDebugCursor();
    }
    try {
      AssignParamsFromParamValues(FParams.get(), FScriptHandle->ParamValues());
      // Thousandths become units: an elapsed time of 1500 is stored as 1.5.
      FExecutionTime = double(FScriptHandle->ElapsedTime()) / 1000.0;
    } catch (...) {
      // No dataset owns the cursor yet, so it would leak if copying the results back failed.
      delete cursor;
      throw;
    }
  } catch (...) {
    UnhookEvents(Debug);
    throw;
  }
  UnhookEvents(Debug);
  return cursor;
}

TZQBCursor* TZQBScript::CreateHandle() {
  // A cursor that was already supplied is returned as it is, so that opening does not run the
  // script again.
  if (UseExistingHandle()) return Handle();
  return OpenScriptCursor();
}

TZQBCursor* TZQBScript::OpenScriptCursor() {
  if (FSQL->Text().empty()) DatabaseError(kNoScript, this);
  TZQBCursor* cursor = nullptr;
  ZQBHandle(TZQBErrorWay::Convert, [&] {
    InternalPrepare(true);
    cursor = RunScript(false);
  });
  return cursor;
}

void TZQBScript::ExecScript() {
  CheckInactive();
  // The flag must be held before the script is prepared, as preparing works through the database
  // handle. Clearing it on failure also unprepares a script that was prepared just for this run,
  // by way of SetDBFlag.
  SetDBFlag(dbfOpened, true);
  try {
    OpenWithHandle(OpenScriptCursor());
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
}

void TZQBScript::CopyParams(TParams* Value) {
  // An unprepared script without parameters is prepared just long enough to learn them. FParams
  // survives the unprepare, so later calls on the same text copy it directly once it has entries.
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

// ---- The debugger

void TZQBScript::CheckDebugging() const {
  if (!FDebugging) throw EDatabaseError(kNotDebugging);
}

void TZQBScript::CheckPrepared() const {
  if (!FPrepared) throw EDatabaseError(kNotPrepared);
}

void TZQBScript::StartDebugScript() {
  CheckInactive();
  if (FSQL->Text().empty()) DatabaseError(kNoScript, this);
  // A script that is not prepared is prepared here and held by dbfPrepared,
  // so that the breakpoints of its manager live as long as the run.
  if (!FPrepared) Prepare();
  // The flags are set before Debug starts the run: notifications come in on another thread, and a
  // later reset here could wipe out the pause of the first breakpoint.
  FPaused = false;
  FStopped = false;
  FDebugging = true;
  DoDebugStart();
  try {
    HookEvents(true);
    AssignParamValuesFromParams(FParams.get(), FScriptHandle->ParamValues());
    FScriptHandle->Debug();
  } catch (const std::exception&) {
    UnhookEvents(false);
    ZQBConvertCurrent(TZQBErrorWay::Convert);
  }
}

bool TZQBScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  // A stopped run has no result to show, so the dataset stays closed and the caller gets false.
  if (FStopped) return false;
  SetDBFlag(dbfOpened, true);
  try {
    TZQBCursor* cursor = nullptr;
    ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { cursor = RunScript(true); });
    OpenWithHandle(cursor);
  } catch (...) {
    SetDBFlag(dbfOpened, false);
    throw;
  }
  return true;
}

bool TZQBScript::SetBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  // Preset so that a call which ends without assigning it reports false.
  bool result = false;
  ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { result = FScriptHandle->SetBreakpoint(LineNumber); });
  return result;
}

bool TZQBScript::BreakpointSet(int32_t LineNumber) {
  CheckPrepared();
  bool result = false;
  ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { result = FScriptHandle->BreakpointSet(LineNumber); });
  return result;
}

bool TZQBScript::RemoveBreakpoint(int32_t LineNumber) {
  CheckPrepared();
  bool result = false;
  ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] { result = FScriptHandle->RemoveBreakpoint(LineNumber); });
  return result;
}

void TZQBScript::Pause() {
  CheckDebugging();
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] {
    FScriptHandle->Pause();
    FPaused = true;
  });
}

void TZQBScript::StepOver() {
  CheckDebugging();
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] {
    // The session's slots may have been rewritten or cleared by another run during the pause, so
    // they are filled again before the script moves on.
    HookEvents(true);
    FScriptHandle->StepOver();
  });
}

void TZQBScript::Resume() {
  CheckDebugging();
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] {
    HookEvents(true);
    // Cleared before the script continues; afterwards it could overwrite the pause of a breakpoint
    // hit at once.
    FPaused = false;
    FScriptHandle->Resume();
  });
}

void TZQBScript::Stop() {
  CheckDebugging();
  // This only passes on the request. Debugging, Paused and Stopped change when DoDebugCompletion
  // runs.
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] { FScriptHandle->Stop(); });
}

void TZQBScript::GetDebugVariableNames(TStrings* List) {
  CheckDebugging();
  List->Clear();
  ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, [&] {
    TZQBStringsList names;
    FScriptHandle->GetVariableNames(names);
    for (int32_t i = 0; i < names.Count(); ++i) List->Add(names.Strings()[size_t(i)]);
  });
}

TZQBDebugVariable TZQBScript::GetDebugVariable(const std::u16string& Name) {
  CheckDebugging();
  TZQBDebugVariable result;
  ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, [&] {
    const TZQBVariableData data = FScriptHandle->GetVariableData(Name);
    result.Name = data.Name;
    // The engine counts kinds from -1, the enum from 0: -1 becomes vtNone, 0 vtSimple and 4
    // vtStatement. A value outside that range leaves the default, vtSimple.
    if (data.VariableType >= -1 && data.VariableType <= 4)
      result.VariableType = TZQBDebugVariableType(data.VariableType + 1);
    result.Line = data.Line;
    result.Column = data.Column;
    result.DataType = data.DataType;
    result.Count = data.Count;
    result.Value = data.Value;
  });
  return result;
}

// ---- Provider members

void TZQBScript::PSSetParams(TParams* AParams) {
  // A null or empty set leaves the current parameters alone, but the dataset is closed either way.
  if (AParams != nullptr && AParams->Count() > 0) FParams->Assign(AParams);
  Close();
}

void TZQBScript::PSSetCommandText(const std::u16string& Text) {
  if (!Text.empty()) FSQL->SetText(Text);
}
