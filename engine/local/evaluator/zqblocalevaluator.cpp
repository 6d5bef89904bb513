// The session's evaluator (see zqblocalevaluator.h and README.md).
#include "engine/local/evaluator/zqblocalevaluator.h"

#include <array>
#include <atomic>

#include "engine/catalog/zqbcatalog.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

// ---- The context's database ---------------------------------------------------------

void TZQBEvaluatorContext::ResetCurrentDatabase() {
  // The pointer is read before the next assignment overwrites it, because the Close below still
  // needs the manager that was current.
  TZQBLocalDatabaseManager* current = FCurrentDatabaseManager;
  // The context's own database is current again whatever closing does.
  FCurrentDatabaseManager = FDatabaseManager;
  // The context's own manager is not closed here. A second call finds the two pointers equal and
  // closes nothing, so a repeated reset does no harm. If Close raises, the field has already been
  // restored.
  if (current != nullptr && current != FDatabaseManager) current->Close(false);
}

// ---- Construction ----------------------------------------------------------------------

TZQBLocalExprEvaluator::TZQBLocalExprEvaluator(int32_t CharacterSetToUse)
    : TZQBExprEvaluator(CharacterSetToUse),
      FValueStack(std::make_unique<TZQBValues>(CharacterSetToUse)) {
  // PopContext keeps a context only while fewer than kSpareContexts are held, so its push_back
  // stays within this room and cannot fail for lack of memory.
  FSpareContexts.reserve(kSpareContexts);
  // This is a starting size and not a limit: PushLentContext has no bound, so a fifth nested lent
  // context makes the list grow.
  FLentContexts.reserve(kSpareContexts);
  // This must run first, because it clears the control, statement and DDL tables. Run after the
  // other fill methods, it would wipe out the entries they had made.
  FillHandlerTables();
  FillTableDDLHandlers();
  FillObjectDDLHandlers();
  // Administrative statements (zqbevaladmin.cpp).
  FillAdminHandlers();
  // Procedural language (zqbevalcontrol.cpp).
  FillControlHandlers();
}

// Defined here because the header only forward-declares TZQBValues, and the unique_ptr needs the
// complete type to delete the stack. FContext is a raw pointer, so a context still in force is not
// freed; every push must have been popped before.
TZQBLocalExprEvaluator::~TZQBLocalExprEvaluator() = default;

void TZQBLocalExprEvaluator::FillHandlerTables() {
  // Entries nobody fills stay nil, and CallHandler turns a nil entry into an error when its
  // statement runs.
  FControlTable.fill(nullptr);
  FStatementsTable.fill(nullptr);
  for (TZQBDDLStatementsTable* table :
       {&FCreateStatementsTable, &FAlterStatementsTable, &FDropStatementsTable,
        &FRenameStatementsTable, &FEnableStatementsTable, &FDisableStatementsTable,
        &FResetStatementsTable, &FSetStatementsTable})
    table->fill(nullptr);
  // The offset is not range checked here, so use it only with operators from ZQB_FIRST_STATEMENT
  // to ZQB_LAST_STATEMENT; the table's 37 entries cover offsets 0 to 36.
  auto statement = [this](TZQBTokenOperator Operator, TZQBStatementEvaluator Handler) {
    FStatementsTable[Operator - ZQB_FIRST_STATEMENT] = Handler;
  };
  // The DDL verbs forward to the table of their object kinds.
  statement(toALTER, &TZQBLocalExprEvaluator::ExecuteAlter);
  statement(toCREATE, &TZQBLocalExprEvaluator::ExecuteCreate);
  statement(toDISABLE, &TZQBLocalExprEvaluator::ExecuteDisable);
  statement(toDROP, &TZQBLocalExprEvaluator::ExecuteDrop);
  statement(toENABLE, &TZQBLocalExprEvaluator::ExecuteEnable);
  statement(toRENAME, &TZQBLocalExprEvaluator::ExecuteRename);
  statement(toRESET, &TZQBLocalExprEvaluator::ExecuteReset);
  statement(toSETDYN, &TZQBLocalExprEvaluator::ExecuteSetDyn);
  // Database comparison (zqbevalcompare.cpp).
  statement(toCOMPAREDB, &TZQBLocalExprEvaluator::ExecuteCompareDatabase);
  statement(toMIGRATEDB, &TZQBLocalExprEvaluator::ExecuteMigrateDatabase);
  // ---- Import and export of tables (zqbevalimpexp.cpp) ----
  statement(toEXPORTTABLE, &TZQBLocalExprEvaluator::ExecuteExportTable);
  statement(toIMPORTTABLE, &TZQBLocalExprEvaluator::ExecuteImportTable);
}

// ---- Context ------------------------------------------------------------------------------

TZQBEvaluatorContext* TZQBLocalExprEvaluator::PushContext(
    const TZQBEvaluatorContext* ContextToAssign) {
  // A spare saves an allocation per statement execution; every field is
  // assigned (from a new context when there is none to copy).
  std::unique_ptr<TZQBEvaluatorContext> context;
  // Remembered before the pop below, which may empty the list. With a single spare, testing
  // empty() afterwards would take the reused context for a new one and skip its reset.
  const bool fresh = FSpareContexts.empty();
  if (!fresh) {
    context = std::move(FSpareContexts.back());
    FSpareContexts.pop_back();
  } else {
    context = std::make_unique<TZQBEvaluatorContext>();
  }
  // The local unique_ptr still owns the context during the copy, so if Assign raises, the context
  // is freed and FContext is unchanged. Without a source, a reused spare is overwritten with an
  // empty context, as it still holds fields of its last use; a new one is empty already.
  if (ContextToAssign != nullptr)
    context->Assign(*ContextToAssign);
  else if (!fresh)
    *context = TZQBEvaluatorContext();
  TZQBEvaluatorContext* previous = FContext;
  FContext = context.release();
  // The evaluator keeps no list of the owned contexts in force, so this answer is the caller's
  // only way back to the outer one. It must be handed to the matching PopContext.
  return previous;
}

TZQBEvaluatorContext* TZQBLocalExprEvaluator::PushLentContext(TZQBEvaluatorContext* Context) {
  // Recorded before FContext changes: if the list has to grow and fails, the former context is
  // still in force.
  FLentContexts.push_back(Context);
  TZQBEvaluatorContext* previous = FContext;
  FContext = Context;
  return previous;
}

void TZQBLocalExprEvaluator::PopContext(TZQBEvaluatorContext* PreviousContext) {
  // A context counts as lent when it is both in force and last in the lent list. Suppose a context
  // is lent and a copy is then pushed on top: the first pop sees the copy in force, which differs
  // from the list's last entry, and takes the owning path below; the second pop sees the lent one
  // and gives it back.
  if (!FLentContexts.empty() && FLentContexts.back() == FContext) {
    TZQBEvaluatorContext* lent = FContext;
    FLentContexts.pop_back();
    FContext = PreviousContext;
    // Cleared after FContext has been restored, so whatever the exception's release does already
    // runs under the previous context. The test is needed because PushLentContext accepts nil.
    if (lent != nullptr) lent->CurException = nullptr;
    return;
  }
  // Taking ownership here means that an early return below frees the context, which is what
  // happens when four spares are already held.
  std::unique_ptr<TZQBEvaluatorContext> pushed(FContext);
  FContext = PreviousContext;
  if (pushed == nullptr || FSpareContexts.size() >= kSpareContexts) return;
  // Its caught exception goes now, as freeing it would let it go; its
  // other fields (copies of the handlers and pointers of the context it
  // copied, never called from a spare) are all replaced by the next push.
  pushed->CurException = nullptr;
  FSpareContexts.push_back(std::move(pushed));
}

// ---- Value stack --------------------------------------------------------------------------

void TZQBLocalExprEvaluator::PushTokenValue(TZQBExprToken* Token) {
  // Added before the token lets go: if Add raises, the token still owns its value. After the
  // release the token has none, so the next CreateTokenValue makes a new one for the inner run.
  FValueStack->Add(Token->Value.get());
  static_cast<void>(Token->Value.release());
}

void TZQBLocalExprEvaluator::PopTokenValue(TZQBExprToken* Token) {
  // The stack does not record which token a value came from, so pops must come in the reverse
  // order of the pushes. A pop with the wrong token would give it another token's value.
  const int32_t count = FValueStack->Count();
  if (count == 0) return;
  TZQBValue* saved = FValueStack->Items(count - 1);
  // The code relies on Delete removing the entry without freeing the value, since the token takes
  // over that same pointer on the next line. The reset also frees the value the inner run left in
  // the token.
  FValueStack->Delete(count - 1);
  Token->Value.reset(saved);
}

int32_t TZQBLocalExprEvaluator::ValueStackCount() const { return FValueStack->Count(); }

// ---- Token values ------------------------------------------------------------------------

namespace {

// Decides in CreateTokenValue whether a function reference gets an aggregate cell value or the
// base evaluator's value. A new aggregate operator must be added here, or it is treated as an
// ordinary function.
bool IsAggregate(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toAVG:
    case toCOUNT:
    case toLIST:
    case toMAX:
    case toMIN:
    case toSTDDEV:
    case toSUM:
    case toSUMSQUARE:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// Set once by the layers above before they evaluate; read on every value made.
std::array<std::atomic<TZQBTokenValueFactory>, ZQB_TOKEN_TYPE_COUNT> GTokenValueFactories{};

TZQBTokenValueFactory RegisteredFactory(TZQBTokenType TokenType) {
  if (TokenType >= ZQB_TOKEN_TYPE_COUNT) return nullptr;
  // The acquire pairs with the release in ZQBSetTokenValueFactory: a thread that sees the pointer
  // also sees everything written before it was registered.
  return GTokenValueFactories[TokenType].load(std::memory_order_acquire);
}

}  // namespace

void ZQBSetTokenValueFactory(TZQBTokenType TokenType, TZQBTokenValueFactory Factory) {
  // An unknown type is ignored without an error. A factory registered for a type that has its own
  // case in CreateTokenValue is stored but not asked; the exception is ttFUNCREF, whose factory is
  // used for toUDF tokens.
  if (TokenType >= ZQB_TOKEN_TYPE_COUNT) return;
  GTokenValueFactories[TokenType].store(Factory, std::memory_order_release);
}

void TZQBLocalExprEvaluator::CreateTokenValue(TZQBExprToken* Token) {
  // An existing value is kept, so a caller that wants a new one must first move the old one away
  // with PushTokenValue.
  if (Token->Value != nullptr) return;
  const int32_t cs = CharacterSet();
  std::unique_ptr<TZQBValue> value;
  switch (Token->TokenType) {
    case ttARRAY: {
      // The declaration's ARRAY [n] is evaluated before the name.
      const TZQBExprToken* names = Token->UpperToken;
      // The path goes from the array's name to the list of names and on to the declaration, whose
      // argument 2 is the size. The size is evaluated only while it has no value, so further names
      // of the same declaration reuse the first result.
      const TZQBExprToken* declare = names != nullptr ? names->UpperToken : nullptr;
      if (declare != nullptr && declare->NumArguments() > 2 && declare->Argument(2) != nullptr &&
          declare->Argument(2)->Value == nullptr)
        Evaluate(declare->Argument(2));
      value = std::make_unique<TZQBArrayValuesValue>(cs, Token);
      break;
    }
    case ttARRAYREF:
      value = std::make_unique<TZQBArrayValuesReferenceValue>(this, cs, Token);
      break;
    case ttARRAYELEMENTREF:
      value = std::make_unique<TZQBArrayElementReferenceValue>(this, cs, Token);
      break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
      value = std::make_unique<TZQBColumnReferenceValue>(this, cs, Token);
      break;
    case ttCURSORREF:
      value = std::make_unique<TZQBCursorReferenceValue>(this, cs, Token);
      break;
    case ttDYNPARAM:
      value = CreateDynamicParamValue(cs, Token);
      break;
    case ttDYNPARAMREF:
      value = std::make_unique<TZQBDynamicParamReferenceValue>(this, cs, Token);
      break;
    case ttFUNCREF:
      // Procedural language: a user function call is the execution layer's
      // routine value.
      if (Token->TokenOperator == toUDF) {
        if (TZQBTokenValueFactory factory = RegisteredFactory(ttFUNCREF))
          value = factory(this, cs, Token);
        // Nil here means either that no factory is registered or that the factory had nothing for
        // this token; both fall back to the base evaluator. It works on the token itself, so the
        // shared store at the end is skipped.
        if (value == nullptr) {
          TZQBExprEvaluator::CreateTokenValue(Token);
          return;
        }
        break;
      }
      // Aggregates need a value tied to this evaluator; the other functions are left to the base
      // class.
      if (!IsAggregate(Token->TokenOperator)) {
        TZQBExprEvaluator::CreateTokenValue(Token);
        return;
      }
      value = std::make_unique<TZQBAggregateFunctionReferenceValue>(this, cs, Token);
      break;
    case ttPARAM:
      value = CreateRoutineParamValue(cs, Token);
      break;
    case ttPARAMREF:
      value = std::make_unique<TZQBRoutineParamReferenceValue>(this, cs, Token);
      break;
    case ttROWVALUE:
      value = std::make_unique<TZQBRowValueValue>(cs, Token);
      break;
    case ttROWVARIABLE:
      value = std::make_unique<TZQBRowVariableValue>(cs, Token);
      break;
    case ttSELECTCOLUMNREF:
      value = std::make_unique<TZQBSelectColumnReferenceValue>(this, cs, Token);
      break;
    case ttSTATEMENTREF:
      value = std::make_unique<TZQBStatementReferenceValue>(this, cs, Token);
      break;
    case ttVARIABLE:
      value = std::make_unique<TZQBVariableValue>(cs, Token);
      break;
    case ttVARIABLEREF:
      value = std::make_unique<TZQBVariableReferenceValue>(this, cs, Token);
      break;
    default:
      // Table references, queries, statements and routine calls get their
      // values from the cursor and execution layers (see README).
      if (TZQBTokenValueFactory factory = RegisteredFactory(Token->TokenType))
        value = factory(this, cs, Token);
      if (value == nullptr) {
        TZQBExprEvaluator::CreateTokenValue(Token);
        return;
      }
      break;
  }
  // A reference's constructor may have reached this token through its
  // declaration; the first value stays.
  if (Token->Value == nullptr) Token->Value = std::move(value);
}

void TZQBLocalExprEvaluator::InitializeToken(TZQBExprToken* Token) {
  switch (Token->TokenType) {
    case ttCONTROL:
      // Tokens initialised after a USE are prepared in the database it names.
      if (Token->TokenOperator == toUSEDB) CallHandler(ControlHandler(toUSEDB), Token);
      break;
    case ttDYNPARAMREF:
      CreateTokenValue(Token);
      break;
    // Procedural language: a routine call is prepared once, here, when the
    // context names a database; else at its first call.
    case ttFUNCREF:
    case ttPROCREF:
      // Built-in and aggregate functions are left alone here and get their values later. A
      // ttPROCREF passes this test whatever its operator is.
      if (Token->TokenType == ttFUNCREF && Token->TokenOperator != toUDF) break;
      CreateTokenValue(Token);
      if (FContext != nullptr && FContext->CurrentDatabaseManager() != nullptr)
        if (auto* routine = dynamic_cast<TZQBRoutineCallValue*>(Token->Value.get()))
          routine->Prepare(Token->Name);
      break;
    default:
      break;
  }
}

// ---- Dispatch -------------------------------------------------------------------------------

TZQBControlEvaluator TZQBLocalExprEvaluator::ControlHandler(TZQBTokenOperator Operator) const {
  // The range is tested before the subtraction, which would otherwise index outside the table. The
  // nil answer is not an error yet; CallHandler raises it.
  if (Operator < ZQB_FIRST_CONTROL || Operator > ZQB_LAST_CONTROL) return nullptr;
  return FControlTable[Operator - ZQB_FIRST_CONTROL];
}

TZQBStatementEvaluator TZQBLocalExprEvaluator::StatementHandler(TZQBTokenOperator Operator) const {
  if (Operator < ZQB_FIRST_STATEMENT || Operator > ZQB_LAST_STATEMENT) return nullptr;
  return FStatementsTable[Operator - ZQB_FIRST_STATEMENT];
}

TZQBExprToken* TZQBLocalExprEvaluator::CallHandler(TZQBControlEvaluator Handler,
                                                   TZQBExprToken* Token) {
  // An operator outside its range and an entry without a handler both arrive here as nil and end
  // in the same error.
  if (Handler == nullptr) ZQBRaiseNotBuilt("statement handler");
  // The control and statement handler types are aliases of one member pointer type, so this one
  // call serves both kinds of table.
  return (this->*Handler)(Token);
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteControlStatement(TZQBExprToken* Token) {
  const TZQBTokenOperator op = Token->TokenOperator;
  TZQBControlEvaluator handler = ControlHandler(op);
  // Their conditions are announced one by one instead.
  if (op == toCASE || op == toIF || op == toWHILE) return CallHandler(handler, Token);
  DoNotification(Token, nullptr);
  // Tested after the notification, because the hook may itself have asked to stop. The nil answer
  // looks the same as a completed statement, so a caller that must tell them apart has to ask
  // StopRequested again.
  if (StopRequested()) return nullptr;
  try {
    return CallHandler(handler, Token);
  } catch (const std::exception& E) {
    DoNotification(Token, &E);
    // The bare throw passes on the original exception object; throwing E would cut it down to
    // std::exception and lose the engine's code and position. An exception not derived from
    // std::exception passes without a notification.
    throw;
  }
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteStatement(TZQBExprToken* Token) {
  return CallHandler(StatementHandler(Token->TokenOperator), Token);
}

void TZQBLocalExprEvaluator::EvaluateWithNotification(TZQBExprToken* Token) {
  DoNotification(Token, nullptr);
  // On a stop the token has not been evaluated and holds whatever value it had before, so callers
  // must test StopRequested before they read the condition.
  if (StopRequested()) return;
  try {
    Evaluate(Token);
  } catch (const std::exception& E) {
    DoNotification(Token, &E);
    throw;
  }
}

void TZQBLocalExprEvaluator::DoNotification(TZQBExprToken* Token, const std::exception* Exception) {
  // A nil Exception announces the token before it runs; otherwise the token has failed with that
  // exception.
  if (FContext != nullptr && FContext->OnNotification) FContext->OnNotification(Token, Exception);
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteDDLStatement(const TZQBDDLStatementsTable& Table,
                                                           TZQBExprToken* Token) {
  const int32_t kind = Token->TokenID;
  // Checked before the cast to size_t, which would turn a negative index into a huge one. Kinds 1
  // to 25 map to entries 0 to 24; CREATE TABLE, kind 10, uses entry 9 of the create table.
  if (kind < 1 || kind > ZQB_DDL_OBJECT_KINDS)
    throw EZQBPlainException(u"Invalid expression token");
  return CallHandler(Table[static_cast<size_t>(kind - 1)], Token);
}

// Dispatch of a DDL statement takes two steps: FStatementsTable picks one of these eight methods
// by the verb, and the method picks the handler by object kind from that verb's own table.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteAlter(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FAlterStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteCreate(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FCreateStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteDisable(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FDisableStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteDrop(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FDropStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteEnable(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FEnableStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteRename(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FRenameStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteReset(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FResetStatementsTable, Token);
}
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteSetDyn(TZQBExprToken* Token) {
  return ExecuteDDLStatement(FSetStatementsTable, Token);
}

// ---- Shared operations ----------------------------------------------------------------------

void TZQBLocalExprEvaluator::EvaluateArguments(TZQBExprToken* Token) {
  // Clauses sit at fixed argument positions, so one that was not written leaves a nil argument,
  // which is skipped.
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (TZQBExprToken* argument = Token->Argument(i)) Evaluate(argument);
}

void TZQBLocalExprEvaluator::AssignInputParams(TZQBExprToken* ArgumentsToken,
                                               TZQBParamValues* Params) {
  const int32_t count = ArgumentsToken != nullptr ? ArgumentsToken->NumArguments() : 0;
  // The loop follows the parameters, so surplus arguments are ignored. With three parameters and
  // two arguments, parameter 2 becomes NULL, whatever its kind, because the missing argument is
  // tested before the parameter type.
  for (int32_t i = 0; i < Params->Count(); ++i) {
    TZQBParamValue* param = Params->Params(i);
    if (i >= count) {
      param->SetNull(true);
      continue;
    }
    // An OUT or RESULT parameter that has an argument is left as it is here; AssignOutputParams
    // later carries its value the other way.
    if (param->ParamType() != ZQB_PARAM_INPUT && param->ParamType() != ZQB_PARAM_INPUT_OUTPUT)
      continue;
    TZQBExprToken* argument = ArgumentsToken->Argument(i);
    if (argument == nullptr) {
      param->SetNull(true);
      continue;
    }
    // Data type 0 means that the parameter has no type yet. The description must be taken over
    // before Assign, so that the value is stored under it; a parameter that already has a type
    // keeps it.
    if (param->DataType() == 0) {
      param->SetDataType(argument->DataType());
      param->SetSubType(argument->SubType());
      param->SetLength(argument->Length());
      param->SetScale(argument->Scale());
      param->SetCollation(argument->Collation);
    }
    // This creates a missing value but does not evaluate the argument, so EvaluateArguments or its
    // equivalent must have run before.
    if (argument->Value == nullptr) CreateTokenValue(argument);
    param->Assign(argument->Value.get());
  }
}

void TZQBLocalExprEvaluator::AssignOutputParams(TZQBExprToken* ArgumentsToken,
                                                TZQBParamValues* Params) {
  const int32_t count = ArgumentsToken != nullptr ? ArgumentsToken->NumArguments() : 0;
  // Stops at the shorter of the two lists: with three parameters and two arguments, the third
  // parameter's result is dropped.
  for (int32_t i = 0; i < Params->Count() && i < count; ++i) {
    TZQBParamValue* param = Params->Params(i);
    const int32_t type = param->ParamType();
    if (type != ZQB_PARAM_OUTPUT && type != ZQB_PARAM_INPUT_OUTPUT && type != ZQB_PARAM_RESULT)
      continue;
    TZQBExprToken* argument = ArgumentsToken->Argument(i);
    if (argument == nullptr) continue;
    if (argument->Value == nullptr) CreateTokenValue(argument);
    TZQBValue* value = argument->Value.get();
    // The mirror of the rule for input: an untyped target takes the parameter's description first.
    // The length is the parameter's defined length, whereas the input side copies the argument's
    // Length.
    if (value->DataType() == 0) {
      value->SetDataType(param->DataType());
      value->SetSubType(param->SubType());
      value->SetLength(param->DefinedLength());
      value->SetScale(param->Scale());
      value->SetCollation(param->Collation());
    }
    value->Assign(param);
  }
}

TZQBVirtualTable* TZQBLocalExprEvaluator::FindColumnTable(TZQBExprToken* ColumnToken) {
  TZQBExprToken* source = ColumnToken->SourceToken;
  // A column without a source token belongs to the table the context is working on. Without such a
  // table it goes on to the error below, as a nil source has no name to look up.
  if (source == nullptr && FContext != nullptr && FContext->CurrentTable != nullptr)
    return FContext->CurrentTable;
  TZQBLocalDatabaseManager* database =
      FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
  if (source == nullptr || database == nullptr || database->Catalog() == nullptr)
    throw EZQBPlainException(u"The column " + ColumnToken->Name + u" has no table");
  TZQBCatalog* catalog = database->Catalog();
  return catalog->FindVirtualTable(catalog->GetTokenSchema(source, true), source->Name, nullptr,
                                   true, true);
}

void TZQBLocalExprEvaluator::CheckParamsChanged(TZQBExprToken* Token, bool Force) {
  // The answer is dropped on purpose: the caller wants only the side effects, stale bitmaps freed
  // and saved values renewed.
  if (Token != nullptr) ParamsChanged(Token, Force);
}

bool TZQBLocalExprEvaluator::ParamsChanged(TZQBExprToken* Token, bool Force) {
  if (Token == nullptr) return false;
  // Children are visited before their parent, so a change frees the bitmaps on the way up from it.
  // The walk also renews the saved values, so a second call with the same values and no Force
  // reports no change for tokens that have a value.
  bool changed = false;
  switch (Token->TokenType) {
    case ttBINARY: {
      const bool left = ParamsChanged(Token->LeftToken(), Force);
      // A change on the left forces the right side, but not the reverse. In (a = :p) AND (b = 5),
      // a new :p frees the bitmaps of both comparisons and of the AND, although b = 5 itself
      // reports no change. The two calls are kept apart because a short circuit would leave the
      // right side's saved values out of date.
      const bool right = ParamsChanged(Token->RightToken(), Force || left);
      changed = left || right;
      break;
    }
    case ttDYNPARAMREF:
    case ttLINKEDCOLUMNREF: {
      TZQBValue* value = Token->Value.get();
      // There is nothing to compare yet, so the token reports a change on each check until it has
      // a value.
      if (value == nullptr) {
        FreeBitmapValue(Token);
        changed = true;
        break;
      }
      // Dropping the saved copy makes the test below find none, so a forced check always saves the
      // value again and reports a change.
      if (Force) FreeBitmapValue(Token);
      // The bitmaps stay only for the very same value: under the value's own
      // collation 'x' and 'X' may be one, while the bitmap came from a search
      // that told them apart (an index of another collation).
      uint32_t exact = uint32_t(value->Collation());
      ClearCollationFlags(exact);
      // The first check finds no saved copy and therefore counts as a change. The nil test must
      // come first, since Compare is called on that copy.
      if (Token->BitmapValue == nullptr ||
          Token->BitmapValue->Compare(value, 0, false, int32_t(exact)) != 0) {
        SaveBitmapValue(Token);
        changed = true;
      }
      break;
    }
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      // The loop does not end at the first change, because each remaining argument still has to
      // renew its own saved value. Unlike the right side of a binary token, later arguments are
      // not forced by a change in an earlier one.
      for (int32_t i = 0; i < Token->NumArguments(); ++i)
        if (ParamsChanged(Token->Argument(i), Force)) changed = true;
      break;
    case ttUNARY:
      changed = ParamsChanged(Token->LeftToken(), Force);
      break;
    default:
      break;
  }
  // Force frees the bitmap even on a token that reports no change, such as a comparison with a
  // constant. The answer stays limited to real changes, so the parent is not told of one that did
  // not happen.
  if (Force || changed) Token->FreeBitmap();
  return changed;
}

void TZQBLocalExprEvaluator::SaveBitmapValue(TZQBExprToken* Token) {
  TZQBValue* value = Token->Value.get();
  // A join's outer value changes with every outer row: a copy made for a
  // value of the same description takes the new one in place.
  if (TZQBContainedValue* kept = Token->BitmapValue.get();
      kept != nullptr && kept->CharacterSet() == CharacterSet() && value->DataType() != ZQB_DT_BLOB &&
      kept->DataType() == value->DataType() &&
      kept->SubType() == value->SubType() && kept->Length() == value->Length() &&
      kept->Scale() == value->Scale() && kept->Collation() == value->Collation()) {
    // Reached only when character set, type, subtype, length, scale and collation all match, so no
    // part of the description needs updating. BLOB values are kept out and get a new copy each
    // time.
    kept->Assign(value);
    return;
  }
  FreeBitmapValue(Token);
  auto copy = std::make_unique<TZQBContainedValue>(CharacterSet());
  copy->SetDataType(value->DataType());
  copy->SetSubType(value->SubType());
  copy->SetLength(value->Length());
  copy->SetScale(value->Scale());
  copy->SetCollation(value->Collation());
  // Must be set before Assign: the copy only remembers a value for comparison, and a text too long
  // for its described length must not make the check fail.
  copy->SetRaiseTruncationErrors(false);
  copy->Assign(value);
  // Handed over only when complete. If Assign raises, the token is left without a saved copy, and
  // the next ParamsChanged treats it as changed.
  Token->BitmapValue = std::move(copy);
}

// Without the saved copy, the next ParamsChanged on this token reports a change and the bitmaps
// above it are freed. Calling it with no copy saved does nothing.
void TZQBLocalExprEvaluator::FreeBitmapValue(TZQBExprToken* Token) { Token->BitmapValue.reset(); }
