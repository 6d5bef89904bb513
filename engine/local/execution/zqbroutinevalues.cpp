// Statement and routine values of the procedural language (see
// zqbroutinevalues.h).
#include "engine/local/execution/zqbroutinevalues.h"

#include <exception>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbthread.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbparams.h"

namespace {

constexpr std::u16string_view kCursorErrorText =
    u"An error occurred with the cursor %s at line %s and column %s (%s)";
constexpr std::u16string_view kStatementErrorText =
    u"An error occurred with the statement at line %s and column %s (%s)";
constexpr std::u16string_view kRoutineErrorText =
    u"An error occurred with the %s routine at line %s and column %s (%s)";

// Never returns null: an evaluator without a context and a context without a current database both
// end in the same exception, so the Prepare methods use the result unchecked.
TZQBLocalDatabaseManager* CurrentDatabase(TZQBLocalExprEvaluator* Evaluator) {
  TZQBEvaluatorContext* context = Evaluator->Context();
  TZQBLocalDatabaseManager* database =
      context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr) throw EZQBPlainException(u"The statement has no database to run in");
  return database;
}

[[noreturn]] void RaiseCursorError(const std::u16string& CursorName, int32_t Line, int32_t Column,
                                   const std::u16string& Detail) {
  throw EZQBException(ZQBCursorErrorCode,
                      FormatMessageText(kCursorErrorText, {CursorName, IntToString(Line),
                                                           IntToString(Column), Detail}));
}

// A failure inside an executed statement or routine, wrapped in the frame
// that names it: an engine error keeps its code, any other becomes Code.
template <typename TWork>
void RunWrapped(int32_t Code, const std::u16string& Frame, int32_t Line, int32_t Column,
                const std::u16string& Name, bool Routine, TWork&& Work) {
  // The argument list has to match the frame's placeholders. The routine frame takes a name before
  // the position, the statement frame only the position, so Name is ignored when Routine is false
  // and the statement caller passes it empty.
  auto text = [&](const std::u16string& Message) {
    if (Routine)
      return ZQBNestedErrorText(Frame, {Name, IntToString(Line), IntToString(Column)}, Message);
    return ZQBNestedErrorText(Frame, {IntToString(Line), IntToString(Column)}, Message);
  };
  // Only the two engine exception types gain a frame. Anything else thrown by Work, such as
  // std::bad_alloc, passes through unchanged.
  try {
    Work();
  } catch (const EZQBException& E) {
    throw EZQBException(E.ErrorCode(), text(E.ErrorMsg()), Line, Column);
  } catch (const EZQBBaseException& E) {
    throw EZQBException(Code, text(E.Message()), Line, Column);
  }
}

}  // namespace

// ---- Statement value -------------------------------------------------------------------

TZQBStatementValue::TZQBStatementValue(TZQBLocalExprEvaluator* EvaluatorToUse,
                                       int32_t CharacterSetToUse, TZQBExprToken* TokensToUse)
    : TZQBReferenceValue(CharacterSetToUse),
      FEvaluator(EvaluatorToUse),
      FTokens(TokensToUse),
      FNullValue(std::make_unique<TZQBContainedValue>(CharacterSetToUse)) {
  FNullValue->SetNull(true);
}

// The database and statement manager are raw pointers, so destroying the members would not hand
// them back; UnPrepare has to run here.
TZQBStatementValue::~TZQBStatementValue() {
  ZQBQuietly([&] { UnPrepare(); });
}

// An earlier preparation is given up before anything else is tried, so when this call throws the
// old statement is gone too.
void TZQBStatementValue::Prepare(const std::u16string& StatementToPrepare, int32_t StartLine,
                                 int32_t StartColumn) {
  UnPrepare();
  TZQBLocalDatabaseManager* database = CurrentDatabase(FEvaluator);
  // Open comes before the field is set: if it throws, FDatabaseManager stays null and UnPrepare
  // does not close a database that was never opened.
  database->Open(ltNone);
  // Balanced by the Close of UnPrepare, also after a failed preparation.
  FDatabaseManager = database;
  // If this throws, FStatementManager stays null while the database is already recorded.
  // CheckPrepared then reports the statement as unprepared, and the next UnPrepare still reaches
  // Close.
  FStatementManager = database->PrepareStatement(StatementToPrepare, StartLine, StartColumn);
}

// The result goes first because its cursor came from the manager that is handed back below. A
// repeated call finds no database and returns early.
void TZQBStatementValue::UnPrepare() {
  FreeResult(true);
  TZQBLocalDatabaseManager* database = FDatabaseManager;
  if (database == nullptr) return;
  // Both fields are cleared before the calls that may throw, so a later UnPrepare, for instance
  // from the destructor, cannot hand back the manager or close the database a second time.
  FDatabaseManager = nullptr;
  TZQBStatementManager* manager = FStatementManager;
  FStatementManager = nullptr;
  // Close must run even when freeing the manager fails, so errors are held back until both steps
  // are done. If both throw, the caller sees the first one, from FreeStatementManager.
  std::exception_ptr failure;
  try {
    database->FreeStatementManager(manager);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    database->Close(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// With FreeCursor false the cursor is let go without being destroyed, so the caller must already
// hold its pointer, as ZQBTakeReturnCursor does. The row object is destroyed in both cases.
void TZQBStatementValue::FreeResult(bool FreeCursor) {
  // The row was created by the cursor, so it is destroyed while the cursor still exists.
  FResultCursorRow.reset();
  if (FreeCursor)
    FResultCursor.reset();
  else
    static_cast<void>(FResultCursor.release());
}

std::u16string TZQBStatementValue::StatementText() const {
  // The cast gives null for an unprepared statement as well as for a manager of another kind, so
  // both answer an empty text.
  auto* local = dynamic_cast<TZQBLocalStatementManager*>(FStatementManager);
  return local != nullptr && local->Statement() != nullptr ? local->Statement()->Expression()
                                                           : std::u16string();
}

void TZQBStatementValue::Execute(TZQBExprToken* ParamsToken, int32_t StartLine,
                                 int32_t StartColumn) {
  // The previous result is dropped before any check, so an Execute that fails leaves the value
  // closed rather than showing old rows.
  FreeResult(true);
  // Kept outside RunWrapped because this error already carries the statement frame; inside, it
  // would be framed twice.
  CheckPrepared(StartLine, StartColumn);
  TZQBStatementManager* manager = FStatementManager;
  // Passed on at each execution, so a change made through SetWantLiveResult takes effect at the
  // next Execute, without a new Prepare.
  manager->SetWantLiveResult(FWantLiveResult);
  RunWrapped(ZQBStatementErrorCode, std::u16string(kStatementErrorText), StartLine, StartColumn,
             {}, false, [&] {
               try {
                 // Input parameters are assigned before the statement runs and output parameters
                 // read back after it. A throw at any step goes to the handler below, which also
                 // drops a cursor that was already obtained.
                 FEvaluator->AssignInputParams(ParamsToken, manager->ParamValues());
                 // A declared cursor's rows bear the cursor's name.
                 TZQBExprToken* upper = FTokens->UpperToken;
                 if (upper != nullptr && upper->TokenType == ttCURSOR)
                   if (auto* local = dynamic_cast<TZQBLocalStatementManager*>(manager))
                     local->SetResultCursorName(upper->Name);
                 // A statement that answers no cursor leaves FResultCursor null. Execute still
                 // succeeds, but CheckOpen then reports a closed cursor.
                 FResultCursor.reset(manager->Execute());
                 FEvaluator->AssignOutputParams(ParamsToken, manager->ParamValues());
                 if (FResultCursor != nullptr) {
                   FResultCursorRow.reset(FResultCursor->CreateRow(true));
                   FResultCursor->GetCurrentRow(FResultCursorRow.get(), false);
                 }
               } catch (...) {
                 // No cursor is kept without its row object.
                 ZQBQuietly([&] { FreeResult(true); });
                 throw;
               }
             });
}

void TZQBStatementValue::CheckOpen(const std::u16string& CursorName, int32_t Line, int32_t Column) {
  // A cursor is never used without its row object.
  if (FResultCursor == nullptr || FResultCursorRow == nullptr)
    RaiseClosedCursorError(CursorName, Line, Column);
}

void TZQBStatementValue::CheckActiveRow(const std::u16string& CursorName, int32_t Line,
                                        int32_t Column) {
  // Row number 0 means no active row. A closed cursor gets this same message, so a caller that
  // wants the two told apart has to call CheckOpen first.
  if (FResultCursor == nullptr || FResultCursor->GetRowNumber() == 0)
    RaiseNoActiveRowError(CursorName, Line, Column);
}

void TZQBStatementValue::CheckPrepared(int32_t Line, int32_t Column) {
  if (FStatementManager == nullptr) RaiseUnpreparedError(FTokens->Name, Line, Column);
}

void TZQBStatementValue::RaiseClosedCursorError(const std::u16string& CursorName, int32_t Line,
                                                int32_t Column) {
  RaiseCursorError(CursorName, Line, Column, u"An attempt was made to access a closed cursor");
}

void TZQBStatementValue::RaiseNoActiveRowError(const std::u16string& CursorName, int32_t Line,
                                               int32_t Column) {
  RaiseCursorError(CursorName, Line, Column, u"The cursor has no active row");
}

void TZQBStatementValue::RaiseColumnCountError(const std::u16string& CursorName,
                                               const std::u16string& What, int32_t Line,
                                               int32_t Column) {
  // The inner call puts What into the detail text, and RaiseCursorError then places that whole
  // text in the brackets of the cursor frame.
  RaiseCursorError(CursorName, Line, Column,
                   FormatMessageText(u"The number of columns in the cursor does not match the "
                                     u"source or target values for the %s",
                                     {What}));
}

void TZQBStatementValue::RaiseUnpreparedError(const std::u16string& StatementName, int32_t Line,
                                              int32_t Column) {
  throw EZQBException(
      ZQBStatementErrorCode,
      FormatMessageText(kStatementErrorText,
                        {IntToString(Line), IntToString(Column),
                         FormatMessageText(u"An attempt was made to execute the unprepared "
                                           u"statement %s",
                                           {StatementName})}),
      Line, Column);
}

// ---- Routine value ---------------------------------------------------------------------

TZQBRoutineValue::TZQBRoutineValue(TZQBLocalExprEvaluator* EvaluatorToUse,
                                   int32_t CharacterSetToUse, TZQBExprToken* TokensToUse)
    : TZQBContainedValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FTokens(TokensToUse) {
  // The type comes from the call token, so the value is fully typed before the routine has ever
  // run; it stays NULL until Execute assigns a result.
  SetDataType(TokensToUse->DataType());
  SetSubType(TokensToUse->SubType());
  SetLength(TokensToUse->Length());
  SetScale(TokensToUse->Scale());
  SetCollation(TokensToUse->Collation);
  SetNull(true);
}

TZQBRoutineValue::~TZQBRoutineValue() {
  ZQBQuietly([&] { UnPrepare(); });
}

void TZQBRoutineValue::Prepare(const std::u16string& RoutineToPrepare) {
  UnPrepare();
  TZQBLocalDatabaseManager* database = CurrentDatabase(FEvaluator);
  database->Open(ltNone);
  // Recorded as soon as the database is open, so that UnPrepare closes it again even when one of
  // the steps below throws.
  FDatabaseManager = database;
  TZQBProcedureManager* prepared = database->PrepareProcedure(RoutineToPrepare);
  FProcedureManager = dynamic_cast<TZQBLocalProcedureManager*>(prepared);
  // A manager that is not a local one cannot be kept in the field, so it is handed back here
  // before the error is raised; UnPrepare would no longer know of it.
  if (FProcedureManager == nullptr) {
    database->FreeProcedureManager(prepared);
    RaiseUnpreparedError(RoutineToPrepare);
  }
  // Called from inside SQL: no status of its own, no return cursor.
  FProcedureManager->SetInRoutine(true);
  FProcedureManager->SetFreeReturnCursorStatement(true);
}

void TZQBRoutineValue::UnPrepare() {
  TZQBLocalDatabaseManager* database = FDatabaseManager;
  FDatabaseManager = nullptr;
  TZQBProcedureManager* manager = FProcedureManager;
  FProcedureManager = nullptr;
  // Done before the early return, so the value becomes NULL even when nothing was prepared.
  SetNull(true);
  if (database == nullptr) return;
  // As in the statement value, both steps run, and the first failure is the one rethrown.
  std::exception_ptr failure;
  try {
    database->FreeProcedureManager(manager);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    database->Close(false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TZQBRoutineValue::CheckPrepared() {
  if (FProcedureManager == nullptr) RaiseUnpreparedError(FTokens->Name);
}

void TZQBRoutineValue::RaiseUnpreparedError(const std::u16string& RoutineName) {
  // The frame names the call token while the detail names RoutineName, which is whatever Prepare
  // was given and may differ from the token's name.
  throw EZQBException(
      ZQBRoutineErrorCode,
      FormatMessageText(kRoutineErrorText,
                        {FTokens->Name, IntToString(FTokens->Line), IntToString(FTokens->Col),
                         FormatMessageText(u"An attempt was made to execute the unprepared "
                                           u"procedure %s",
                                           {RoutineName})}),
      FTokens->Line, FTokens->Col);
}

void TZQBRoutineValue::Execute(TZQBExprToken* ParamsToken) {
  // Preparation is tried only when there is a database to prepare in. Without one, CheckPrepared
  // below raises the unprepared error instead of the one from CurrentDatabase.
  if (FProcedureManager == nullptr && FEvaluator->Context() != nullptr &&
      FEvaluator->Context()->CurrentDatabaseManager() != nullptr) {
    RunWrapped(ZQBRoutineErrorCode, std::u16string(kRoutineErrorText), FTokens->Line, FTokens->Col,
               FTokens->Name, true, [&] { Prepare(FTokens->Name); });
  }
  CheckPrepared();
  TZQBLocalProcedureManager* manager = FProcedureManager;
  RunWrapped(ZQBRoutineErrorCode, std::u16string(kRoutineErrorText), FTokens->Line, FTokens->Col,
             FTokens->Name, true, [&] {
               // Saved outside the inner try, so the restoring handler runs only after a save that
               // succeeded.
               manager->SaveParamValues(ParamsToken);
               try {
                 FEvaluator->AssignInputParams(ParamsToken, manager->ParamValues());
                 // Held only so that a cursor the routine answers is destroyed at the end of this
                 // block, after the result has been assigned and before the parameters are
                 // restored.
                 std::unique_ptr<TZQBCursor> cursor(manager->Execute());
                 FEvaluator->AssignOutputParams(ParamsToken, manager->ParamValues());
                 // The result is taken before RestoreParamValues runs. A routine without a result
                 // value sets NULL, so nothing remains from an earlier call.
                 if (TZQBValue* result = manager->GetResultValue())
                   Assign(result);
                 else
                   SetNull(true);
               } catch (...) {
                 // A failure while restoring is dropped here so that the routine's own error
                 // reaches the caller.
                 ZQBQuietly([&] { manager->RestoreParamValues(ParamsToken); });
                 throw;
               }
               // Placed after the try so that a failing restore is not attempted again by the
               // handler. On this path its error is reported, with the routine frame around it.
               manager->RestoreParamValues(ParamsToken);
             });
}

// ---- Factories and return cursors ---------------------------------------------------------

namespace {

std::unique_ptr<TZQBValue> CreateStatementValue(TZQBLocalExprEvaluator* Evaluator,
                                                int32_t CharacterSetToUse, TZQBExprToken* Token) {
  return std::make_unique<TZQBStatementValue>(Evaluator, CharacterSetToUse, Token);
}

std::unique_ptr<TZQBValue> CreateRoutineValue(TZQBLocalExprEvaluator* Evaluator,
                                              int32_t CharacterSetToUse, TZQBExprToken* Token) {
  // Function references other than user functions get no value from this factory. The operator is
  // not tested for ttPROCREF tokens, which always get one.
  if (Token->TokenType == ttFUNCREF && Token->TokenOperator != toUDF) return nullptr;
  return std::make_unique<TZQBRoutineValue>(Evaluator, CharacterSetToUse, Token);
}

}  // namespace

void ZQBRegisterRoutineValues() {
  ZQBSetTokenValueFactory(ttSTATEMENT, &CreateStatementValue);
  ZQBSetTokenValueFactory(ttPROCREF, &CreateRoutineValue);
  ZQBSetTokenValueFactory(ttFUNCREF, &CreateRoutineValue);
}

TZQBLocalCursor* ZQBTakeReturnCursor(TZQBLocalExprEvaluator* Evaluator,
                                     TZQBExprToken* ReturnClauseToken, bool Keep) {
  (void)Evaluator;
  if (ReturnClauseToken == nullptr) return nullptr;
  TZQBExprToken* statement = ReturnClauseToken->SourceToken;
  if (statement == nullptr || statement->Value == nullptr) return nullptr;
  // The token gives up its value here, so a second call for the same clause answers nullptr. Until
  // the handover below, the local pointer owns it, and each early return destroys the value with
  // its statement and cursor.
  std::unique_ptr<TZQBValue> value = std::move(statement->Value);
  auto* statementValue = dynamic_cast<TZQBStatementValue*>(value.get());
  auto* cursor = statementValue != nullptr
                     ? dynamic_cast<TZQBLocalCursor*>(statementValue->ResultCursor())
                     : nullptr;
  if (!Keep || cursor == nullptr) return nullptr;  // the value goes with its cursor
  // The value must let go of the cursor before the cursor takes the value. Otherwise each would
  // own the other, and freeing the cursor would destroy the value, which would then free the same
  // cursor again. The prepared statement stays with the value.
  statementValue->FreeResult(false);
  cursor->TakeStatementValue(std::move(value));
  return cursor;
}
