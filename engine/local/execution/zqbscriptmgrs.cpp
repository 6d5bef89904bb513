// The local script manager and its debugger (see zqbscriptmgrs.h).
#include "engine/local/execution/zqbscriptmgrs.h"

#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/execution/zqbnamedresult.h"
#include "engine/local/execution/zqbroutinevalues.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/tables/zqbcatalogmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"

namespace {

// Compiles a script into a token tree and runs it, either on the caller's thread or on a debug
// thread that can be held between statements. Both ways go through RunScript, which pushes the
// manager's context on the session's evaluator for the length of the run. The tree is the shared
// state: breakpoints are flags on its tokens, and variables are read from the values on its
// declaration tokens. Under the root, argument 0 holds the parameters, 3 is what the returned
// cursor is taken from and 5 is the body block. Prepare must come first, and an earlier debug run
// is ended before a new one starts or the script is reset.
TZQBExprToken* Arg(const TZQBExprToken* Token, int32_t Index) {
  return Token != nullptr && Index >= 0 && Index < Token->NumArguments() ? Token->Argument(Index)
                                                                         : nullptr;
}

// Pushes a context on the evaluator for the scope.
class TScriptContextScope {
 public:
  TScriptContextScope(TZQBLocalExprEvaluator& Evaluator, const TZQBEvaluatorContext* Context)
      : FEvaluator(Evaluator), FPrevious(Evaluator.PushContext(Context)) {}
  // Runs during exception unwinding too, so a failed script cannot leave its context on the
  // session's evaluator.
  ~TScriptContextScope() { FEvaluator.PopContext(FPrevious); }
  TScriptContextScope(const TScriptContextScope&) = delete;
  TScriptContextScope& operator=(const TScriptContextScope&) = delete;

 private:
  TZQBLocalExprEvaluator& FEvaluator;
  TZQBEvaluatorContext* FPrevious;
};

// A missing value object and an SQL null give the same text, so a string variable that holds the
// word NULL cannot be told apart from them.
std::u16string ValueText(TZQBValue* Value) {
  if (Value == nullptr || Value->GetNull()) return u"NULL";
  return Value->AsString();
}

const char16_t* Flag(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

}  // namespace

// ---- Script text ---------------------------------------------------------------------------

TZQBDatabaseScript::TZQBDatabaseScript(TZQBCatalog* CatalogToUse, TZQBUser* EffectiveUserToUse)
    : TZQBScriptRoutine(nullptr) {
  SetCatalog(CatalogToUse);
  SetEffectiveUser(EffectiveUserToUse);
}

// Clear is called while the object is still a TZQBDatabaseScript; once this body ends, virtual
// calls from the base destructor no longer reach the overrides of this class.
TZQBDatabaseScript::~TZQBDatabaseScript() { Clear(); }

// Gives a null tree when there is no parser. Initialize ties the parser to this script's text, so
// it has to precede the parse.
TZQBTokenPtr TZQBDatabaseScript::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseScriptRoutine(TZQBParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier,
                                                     poAllowTableQualifier, poAllowCursorReturn,
                                                     poCheckEndRoutine});
}

// Only marks the tree as out of date; parsing waits for the Compile call that Prepare makes after
// setting the text.
void TZQBDatabaseScript::ExpressionChanged() { SetCompiled(false); }

// ---- Debug thread --------------------------------------------------------------------------

TZQBScriptDebugThread::TZQBScriptDebugThread(TZQBLocalScriptManager* ScriptManagerToUse)
    : TZQBThread(tpLower), FScriptManager(ScriptManagerToUse) {}

// Waits for the thread to end before the members go, because the script thread still uses the
// flags and the event until then.
TZQBScriptDebugThread::~TZQBScriptDebugThread() {
  FStopped.store(true);
  FPaused.store(true);
  FEvent.Signal();
  TerminateAndWait();
}

void TZQBScriptDebugThread::Stop() {
  // The flag is stored before the signal, so that a script thread woken by it already finds itself
  // stopped.
  FStopped.store(true);
  FPaused.store(true);
  FEvent.Signal();
}

void TZQBScriptDebugThread::Execute() {
  bool stopped = false;
  try {
    stopped = !FScriptManager->RunScript(this);
  } catch (const EZQBBaseException& E) {
    stopped = true;
    // Only an EZQBException carries an error line; other engine errors end the run without this
    // message. When debug exceptions are wanted, reporting is left to ScriptDebugNotify and
    // nothing is sent here.
    const auto* engine = dynamic_cast<const EZQBException*>(&E);
    if (!FScriptManager->WantDebugExceptions() && engine != nullptr)
      ZQBQuietly([&] {
        FScriptManager->Session().DebugNotification(engine->ErrorLine(), engine, false);
      });
  } catch (...) {
    stopped = true;
  }
  // Reached on every path, since all exceptions are caught above. The debugging flag is therefore
  // cleared and the completion sent for failed runs as well.
  FScriptManager->DebugFinished(stopped);
}

void TZQBScriptDebugThread::ScriptDebugNotify(TZQBExprToken* Token,
                                              const std::exception* Exception) {
  // Once stopped, the hook never waits again. EndDebugging relies on this: it waits for the
  // thread, which must not block at another statement.
  if (FStopped.load()) return;
  TZQBLocalDatabaseSession& session = FScriptManager->Session();
  // With no listener nobody would learn of the pause and resume the script, so breakpoints are
  // passed over.
  if (!session.HasDebugNotification()) return;
  const bool reported = Exception != nullptr && FScriptManager->WantDebugExceptions();
  // Carries on unless one of three reasons to stop holds: the thread is paused, the token has a
  // breakpoint, or a wanted exception is reported. The token may be null, hence the test before
  // its flag is read.
  if (!FPaused.load() && !(Token != nullptr && Token->Breakpoint) && !reported) return;
  FPaused.store(true);
  session.DebugNotification(Token != nullptr ? Token->Line : 0, Exception, true);
  while (!FStopped.load() && FEvent.WaitFor(ZQBInfiniteWait) == 0) {
  }
}

// ---- Script manager ------------------------------------------------------------------------

TZQBLocalScriptManager::TZQBLocalScriptManager(TZQBLocalDatabaseManager* DatabaseManagerToUse)
    : FDatabaseManager(DatabaseManagerToUse) {
  ZQBRegisterCursorValues();
  ZQBRegisterNamedResultRunner();
  ZQBRegisterRoutineValues();
  FScript = std::make_unique<TZQBDatabaseScript>(FDatabaseManager->Catalog(), Session().CurrentUser());
  FContext = ZQBCreateSessionContext(FDatabaseManager);
}

TZQBLocalScriptManager::~TZQBLocalScriptManager() {
  try {
    // Comes first because it ends the debug thread and needs both the tree and the context, which
    // are released after it.
    ResetScript();
    FScript.reset();
    FContext.reset();
  } catch (const std::exception& E) {
    ZQBQuietly([&] { Session().LogException(E, ZQBFreeScriptFunctionCode); });
  }
}

TZQBLocalDatabaseSession& TZQBLocalScriptManager::Session() const {
  return *FDatabaseManager->SessionManager();
}

TZQBLocalExprEvaluator& TZQBLocalScriptManager::LocalEvaluator() const {
  // The cast is unchecked: the session's evaluator must be a TZQBLocalExprEvaluator.
  return static_cast<TZQBLocalExprEvaluator&>(Session().Evaluator());
}

TZQBExprToken* TZQBLocalScriptManager::ScriptToken() const {
  return FScript != nullptr ? FScript->Tokens() : nullptr;
}

TZQBParamValuesOwner TZQBLocalScriptManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBReferencedParamValues(FDatabaseManager->CharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}

void TZQBLocalScriptManager::Prepare(const std::u16string& ScriptToPrepare) {
  FScript->SetExpression(ScriptToPrepare);
  TZQBCatalogManager& catalog = *FDatabaseManager->CatalogManager();
  catalog.BeginRead();
  // Two levels of cleanup: the inner one unlocks the script, the outer one ends the catalogue
  // read, in the reverse order of their start. The cleanup calls are quiet so that the first error
  // is the one the caller receives.
  try {
    try {
      FScript->Compile();
      TScriptContextScope scope(LocalEvaluator(), FContext.get());
      CollectParams();
      LocalEvaluator().Initialize(ScriptToken());
      // A USE run while the tokens were initialised does not keep its
      // database open past the preparation.
      LocalEvaluator().Context()->ResetCurrentDatabase();
    } catch (...) {
      ZQBQuietly([&] { FScript->Unlock(); });
      throw;
    }
    FScript->Unlock();
  } catch (...) {
    ZQBQuietly([&] { catalog.EndRead(); });
    throw;
  }
  catalog.EndRead();
}

void TZQBLocalScriptManager::CollectParams() {
  TZQBParamValues* params = ParamValues();
  params->DeleteAll();
  TZQBExprToken* declarations = Arg(ScriptToken(), 0);
  for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
    TZQBExprToken* declaration = declarations->Argument(i);
    if (declaration == nullptr) continue;
    // The declaration is evaluated before its value is taken for the list. Parameters are added in
    // declaration order, so for (A, B) A comes before B.
    LocalEvaluator().Evaluate(declaration);
    params->Add(declaration->Value.get());
  }
}

// The result of RunScript is not needed here: a stopped run leaves the cursor null, and a failure
// arrives as an exception.
TZQBCursor* TZQBLocalScriptManager::Execute() {
  RunScript();
  return FResultCursor;
}

bool TZQBLocalScriptManager::RunScript(TZQBScriptDebugThread* DebugThread) {
  TZQBLocalDatabaseSession& session = Session();
  // Cleared first, so that a failed or stopped run does not show the time and cursor of the run
  // before it.
  FElapsedTime = 0;
  FResultCursor = nullptr;
  const std::u16string typeName = u"script";
  session.ReportStatementStatus(0, typeName, false, 0, false, 0);
  session.StartProgress();
  bool stopped = false;
  // A transaction the script starts and does not end is rolled back when
  // the script fails or is stopped: the session's later statements must not
  // run inside it, acknowledged and then lost when the session closes.
  const bool transactionBefore = FDatabaseManager->InTransaction();
  auto rollbackOwnTransaction = [&] {
    // A transaction that was open before the script belongs to the caller and is left alone, even
    // if the script fails. A run that completes does not come here, so a transaction it leaves
    // open stays open.
    if (!transactionBefore && FDatabaseManager->InTransaction()) FDatabaseManager->Rollback();
  };
  try {
    {
      TScriptContextScope scope(LocalEvaluator(), FContext.get());
      // Taken after the push, so the debug hook is set on the context current for this run. On the
      // caller's thread no hook is set and breakpoints have no effect.
      TZQBEvaluatorContext* context = LocalEvaluator().Context();
      // The thread is named by its own run: it may start before Debug has
      // stored it.
      if (TZQBScriptDebugThread* thread = DebugThread) {
        context->OnNotification = [thread](TZQBExprToken* Token, const std::exception* E) {
          thread->ScriptDebugNotify(Token, E);
        };
        context->NotifyExceptions = true;
      }
      LocalEvaluator().ExecuteRoutineBody(ScriptToken());
      // Read inside the scope, because the context is popped when the scope ends.
      stopped = context->EvaluationState == esStop;
      if (!stopped) {
        FResultCursor = ZQBTakeReturnCursor(&LocalEvaluator(), Arg(ScriptToken(), 3), true);
      } else {
        // Passing false gives up a cursor the stopped script may have opened; FResultCursor stays
        // null.
        ZQBTakeReturnCursor(&LocalEvaluator(), Arg(ScriptToken(), 3), false);
        // A stopped script leaves nothing half done behind it.
        rollbackOwnTransaction();
      }
    }
    session.EndProgress();
    FElapsedTime = session.TotalProgressTime();
    // The phases are 0 at the start, 2 for a completed run and 1 for one that was stopped or
    // failed.
    session.ReportStatementStatus(stopped ? 1 : 2, typeName, true, FElapsedTime, false, 0);
  } catch (const EZQBBaseException& E) {
    ZQBQuietly(rollbackOwnTransaction);
    ZQBQuietly([&] {
      session.EndProgress();
      FElapsedTime = session.TotalProgressTime();
      session.ReportStatementStatus(1, typeName, true, FElapsedTime, false, 0);
    });
    session.LogException(E, ZQBExecuteScriptFunctionCode);
    throw;
  } catch (...) {
    // Other exceptions get the rollback and the end of progress, but no status report or log entry
    // here.
    ZQBQuietly(rollbackOwnTransaction);
    ZQBQuietly([&] { session.EndProgress(); });
    throw;
  }
  return !stopped;
}

// ---- Breakpoints -------------------------------------------------------------------------

bool TZQBLocalScriptManager::ApplyBreakpoint(TZQBExprToken* Token, int32_t LineNumber,
                                             int32_t Action, bool& Set) {
  // Matches the line on which the token itself is recorded, not a range of lines.
  if (Token == nullptr || Token->Line != LineNumber) return false;
  if (Action == 0) Token->Breakpoint = true;
  if (Action == 1) Token->Breakpoint = false;
  // Action 2 passes both tests above and changes nothing, so Set returns the flag as it was; after
  // 0 or 1 it returns the new state.
  Set = Token->Breakpoint;
  return true;
}

bool TZQBLocalScriptManager::ApplyBreakpointInBlock(TZQBExprToken* Block, int32_t LineNumber,
                                                    int32_t Action, bool& Set) {
  auto search = [&](TZQBExprToken* List) {
    for (int32_t i = 0; List != nullptr && i < List->NumArguments(); ++i) {
      TZQBExprToken* statement = List->Argument(i);
      if (statement == nullptr) continue;
      // A nested block takes no breakpoint itself; the search goes on among its statements.
      const bool found = statement->TokenType == ttBLOCK
                             ? ApplyBreakpointInBlock(statement, LineNumber, Action, Set)
                             : ApplyBreakpointInStatement(statement, LineNumber, Action, Set);
      if (found) return true;
    }
    return false;
  };
  if (search(Arg(Block, 1))) return true;
  return search(Arg(Block, 3));
}

// For compound statements the breakpoint goes on a condition or on a statement inside, not on the
// compound token. Simple statements take it themselves.
bool TZQBLocalScriptManager::ApplyBreakpointInStatement(TZQBExprToken* Statement,
                                                        int32_t LineNumber, int32_t Action,
                                                        bool& Set) {
  switch (Statement->TokenOperator) {
    case toIF:
    case toCASE: {
      TZQBExprToken* conditions = Arg(Statement, 0);
      TZQBExprToken* blocks = Arg(Statement, 1);
      // Counts blocks, not conditions, because there may be one block more, as with an ELSE. With
      // 1 condition and 2 blocks, Arg gives null at i = 1, the condition is skipped and the second
      // block is still searched.
      for (int32_t i = 0; blocks != nullptr && i < blocks->NumArguments(); ++i) {
        if (ApplyBreakpoint(Arg(conditions, i), LineNumber, Action, Set)) return true;
        if (ApplyBreakpointInBlock(blocks->Argument(i), LineNumber, Action, Set)) return true;
      }
      return false;
    }
    case toFOR:
      return false;
    case toLOOP:
      return ApplyBreakpointInBlock(Arg(Statement, 0), LineNumber, Action, Set);
    // The body is searched before the condition, the reverse of WHILE. The order decides which
    // token wins when both are on the same line.
    case toREPEAT:
      return ApplyBreakpointInBlock(Arg(Statement, 0), LineNumber, Action, Set) ||
             ApplyBreakpoint(Arg(Statement, 1), LineNumber, Action, Set);
    case toWHILE:
      return ApplyBreakpoint(Arg(Statement, 0), LineNumber, Action, Set) ||
             ApplyBreakpointInBlock(Arg(Statement, 1), LineNumber, Action, Set);
    default:
      return ApplyBreakpoint(Statement, LineNumber, Action, Set);
  }
}

// False when no token that can take a breakpoint is on the line, or when no script is compiled.
bool TZQBLocalScriptManager::SetBreakpoint(int32_t LineNumber) {
  bool set = false;
  return ApplyBreakpointInBlock(Arg(ScriptToken(), 5), LineNumber, 0, set);
}

bool TZQBLocalScriptManager::RemoveBreakpoint(int32_t LineNumber) {
  bool set = false;
  return ApplyBreakpointInBlock(Arg(ScriptToken(), 5), LineNumber, 1, set);
}

bool TZQBLocalScriptManager::BreakpointSet(int32_t LineNumber) {
  bool set = false;
  // The search must stand on the left: it fills in set, which is read only after a match.
  return ApplyBreakpointInBlock(Arg(ScriptToken(), 5), LineNumber, 2, set) && set;
}

// ---- Debugging -----------------------------------------------------------------------------

void TZQBLocalScriptManager::RaiseDebuggerError(const std::u16string& Message) {
  throw EZQBException(ZQBDebuggerErrorCode,
                      FormatMessageText(u"Debugger error (%s)", {Message}));
}

void TZQBLocalScriptManager::CheckDebugging() {
  if (!FDebugging.load()) RaiseDebuggerError(u"Debugger not active");
}

void TZQBLocalScriptManager::Debug() { StartDebugging(); }

void TZQBLocalScriptManager::StartDebugging() {
  // An earlier run, perhaps paused at a breakpoint, is told to stop and
  // waited for before the new one starts.
  if (FDebugThread != nullptr) {
    StopExecution();
    EndDebugging();
  }
  // Set before the thread exists, because a short script may reach DebugFinished before Create
  // returns. Set afterwards, the flag would stay true with no run behind it.
  FDebugging.store(true);
  try {
    FDebugThread = TZQBThread::Create<TZQBScriptDebugThread>(this);
  } catch (...) {
    FDebugging.store(false);
    throw;
  }
}

void TZQBLocalScriptManager::DebugFinished(bool Stopped) {
  // Cleared before the completion is sent, so a listener that asks finds debugging already over.
  FDebugging.store(false);
  ZQBQuietly([&] { Session().DebugCompletion(Stopped); });
}

// Only asks the evaluator to stop and does not wake a thread held at a breakpoint. The callers
// therefore follow it with EndDebugging; without this request the woken thread would run the rest
// of the script with its hook silent.
void TZQBLocalScriptManager::StopExecution() { LocalEvaluator().RequestStop(); }

// Must not be called on the script thread, which would wait for itself. The object is released
// only after the wait.
void TZQBLocalScriptManager::EndDebugging() {
  if (FDebugThread != nullptr) {
    FDebugThread->Stop();
    FDebugThread->WaitFor();
    FDebugThread.reset();
  }
  FDebugging.store(false);
}

void TZQBLocalScriptManager::Pause() {
  CheckDebugging();
  // Takes effect at the next notification; the statement being run is not interrupted.
  FDebugThread->Pause();
}

void TZQBLocalScriptManager::StepOver() {
  CheckDebugging();
  FDebugThread->StepOver();
}

void TZQBLocalScriptManager::StepInto() { CheckDebugging(); }

void TZQBLocalScriptManager::Resume() {
  CheckDebugging();
  FDebugThread->Continue();
}

void TZQBLocalScriptManager::Stop() {
  CheckDebugging();
  StopExecution();
  EndDebugging();
}

void TZQBLocalScriptManager::ResetScript() {
  // The run has to be over before the reset below, which frees the values the script thread works
  // with.
  if (FDebugThread != nullptr) {
    StopExecution();
    EndDebugging();
  }
  if (FContext != nullptr && ScriptToken() != nullptr) {
    TScriptContextScope scope(LocalEvaluator(), FContext.get());
    LocalEvaluator().Reset(ScriptToken());
  }
}

// Lists the variables declared in the outermost block; the script's parameters are not among them.
// One declaration can hold several items, so DECLARE A, B INTEGER gives two names. Without an
// active run the call raises before the list is touched.
void TZQBLocalScriptManager::GetVariableNames(TZQBStringsList& VariableNames) {
  CheckDebugging();
  VariableNames.Clear();
  TZQBExprToken* declarations = Arg(Arg(ScriptToken(), 5), 0);
  for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
    TZQBExprToken* items = Arg(declarations->Argument(d), 0);
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i);
      if (item == nullptr) continue;
      VariableNames.Add(item->Name);
      // A cursor adds a second name, that of the statement it is declared for, so that both can be
      // looked up.
      if (item->TokenType == ttCURSOR)
        if (TZQBExprToken* statement = Arg(item, 1)) VariableNames.Add(statement->Name);
    }
  }
}

// Returns empty data, not an error, when no run is active or the name is unknown. The search does
// not end at a match: a later item of the same name replaces the earlier one.
TZQBVariableData TZQBLocalScriptManager::GetVariableData(const std::u16string& VariableName) {
  TZQBVariableData data;
  if (!FDebugging.load()) return data;
  TZQBExprToken* declarations = Arg(Arg(ScriptToken(), 5), 0);
  auto statementData = [](TZQBVariableData& Data, TZQBExprToken* Statement, bool OneLine) {
    Data.VariableType = 4;
    auto* value = dynamic_cast<TZQBStatementValue*>(Statement->Value.get());
    if (value == nullptr || value->StatementManager() == nullptr) {
      Data.Value = u"Not Prepared";
      return;
    }
    Data.Count = value->StatementManager()->AffectedRowCount();
    std::u16string text = value->StatementText();
    if (OneLine) {
      // Each CR LF pair becomes one space, so "A\r\nB" reads "A B"; a lone line feed stays. The
      // search resumes at the replaced place.
      for (size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at))
        text.replace(at, 2, u" ");
    }
    Data.Value = text;
  };
  for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
    TZQBExprToken* declaration = declarations->Argument(d);
    TZQBExprToken* items = Arg(declaration, 0);
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i);
      if (item == nullptr) continue;
      if (item->TokenType == ttCURSOR) {
        TZQBExprToken* statement = Arg(item, 1);
        if (statement != nullptr && EqualsIgnoreCase(statement->Name, VariableName)) {
          data = TZQBVariableData();
          data.Name = statement->Name;
          data.Line = statement->Line;
          data.Column = statement->Col;
          statementData(data, statement, false);
        }
      }
      if (!EqualsIgnoreCase(item->Name, VariableName)) continue;
      data = TZQBVariableData();
      data.Name = item->Name;
      // The position is that of the whole declaration, so A and B declared together report the
      // same line and column. A cursor's statement, above, reports its own.
      data.Line = declaration->Line;
      data.Column = declaration->Col;
      switch (item->TokenType) {
        case ttVARIABLE:
          data.VariableType = 0;
          data.DataType =
              GetDataTypeSQL(item->DataType(), item->SubType(), item->Length(), item->Scale());
          data.Value = ValueText(item->Value.get());
          break;
        case ttARRAY: {
          data.VariableType = 1;
          data.DataType =
              GetDataTypeSQL(item->DataType(), item->SubType(), item->Length(), item->Scale());
          auto* array = dynamic_cast<TZQBArrayValuesValue*>(item->Value.get());
          // A value that is missing or of another class counts as no elements and shows as "[]".
          data.Count = array != nullptr ? array->Cardinality() : 0;
          std::u16string text = u"[";
          for (int32_t k = 1; k <= data.Count; ++k) {
            if (k > 1) text += u", ";
            // k counts from 1 but slots from 0, so k = 1 reads Slot(0). Elements 1, null and 3
            // give "[1, NULL, 3]".
            TZQBValue* element = array->ArrayValues()->Slot(k - 1);
            text += ValueText(element);
          }
          data.Value = text + u"]";
          break;
        }
        case ttROWVARIABLE:
          data.VariableType = 2;
          break;
        case ttCURSOR: {
          data.VariableType = 3;
          TZQBExprToken* statement = Arg(item, 1);
          auto* value = statement != nullptr
                            ? dynamic_cast<TZQBStatementValue*>(statement->Value.get())
                            : nullptr;
          // A cursor shows one of three stages: no statement manager yet, prepared without a
          // result cursor, or open. Only the open one has a row count and a text such as
          // "Sensitive=FALSE, BOF=TRUE, EOF=FALSE".
          if (value == nullptr || value->StatementManager() == nullptr) {
            data.Value = u"Not Prepared";
          } else if (value->ResultCursor() == nullptr) {
            data.Value = u"Not Open";
          } else {
            TZQBCursor* cursor = value->ResultCursor();
            data.Count = cursor->GetRowCount();
            data.Value = std::u16string(u"Sensitive=") +
                         Flag(value->StatementManager()->LiveResult()) + u", BOF=" +
                         Flag(cursor->IsBOF()) + u", EOF=" + Flag(cursor->IsEOF());
          }
          break;
        }
        case ttSTATEMENT:
          statementData(data, item, true);
          break;
        default:
          break;
      }
    }
  }
  return data;
}
