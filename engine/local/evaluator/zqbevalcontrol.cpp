// The procedural language inside the session's evaluator: routine bodies,
// blocks with their declarations, statement lists and jumps, exception
// handling, and the handlers of the control table (toABORT..toWHILE), with
// the cursor, statement and user function calls of expressions. The values
// of declared statements and cursors and of routine calls belong to the
// execution layer (TZQBDeclaredStatementValue, TZQBRoutineCallValue).
// Design: README.md beside this file, Procedural language.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbthread.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbparams.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbvalue.h"

namespace {

// Function code of LOG EVENT ("Logged Event").
constexpr int32_t kLogEventFunctionCode = 500;
// Error code of a failure that is not an engine error inside a dynamic
// statement.
constexpr int32_t kStatementErrorCode = 900;
// The placeholders take the line, the column and the inner error's text, in that order;
// ExecuteExecuteImmediate supplies them when it rewraps a failure.
constexpr std::u16string_view kStatementErrorText =
    u"An error occurred with the statement at line %s and column %s (%s)";

// Loops consume only these two operators. RAISE and RETRY also travel upwards as jump tokens, and
// a loop has to pass them on to the statement lists that handle them.
bool IsJumpOperator(TZQBTokenOperator Operator) {
  return Operator == toLEAVE || Operator == toITERATE;
}

// The cursor declaration a cursor reference names.
TZQBExprToken* CursorDeclaration(TZQBExprToken* CursorRef) {
  // SourceToken is the link from a reference to what it refers to; it can be null, so callers have
  // to cope with a null declaration.
  return CursorRef != nullptr ? CursorRef->SourceToken : nullptr;
}

// Gives the name used in cursor error messages: the declared one when the reference is linked to a
// declaration, otherwise the name on the reference itself. CursorRef must not be null, because the
// fallback reads it.
std::u16string CursorName(TZQBExprToken* CursorRef) {
  TZQBExprToken* declaration = CursorDeclaration(CursorRef);
  return declaration != nullptr ? declaration->Name : CursorRef->Name;
}

// Undoes the value pushes of declarations in reverse order when a block
// ends, also by an exception.
class TDeclarationsScope {
 public:
  TDeclarationsScope(TZQBLocalExprEvaluator& Evaluator, TZQBExprToken* Declarations)
      : FEvaluator(Evaluator), FDeclarations(Declarations) {
    // If this throws, the object was never constructed and its destructor does not run.
    // ExecuteDeclarations therefore has to take back its own partial work before it lets the
    // exception out.
    FEvaluator.ExecuteDeclarations(FDeclarations);
  }
  ~TDeclarationsScope() {
    // Destructors are noexcept by default, so an exception leaving this one would end the process,
    // also while another exception is already unwinding the block.
    ZQBQuietly([&] { FEvaluator.EndDeclarations(FDeclarations); });
  }
  // A copy would pop the same declarations a second time and take values off the stack that belong
  // to an outer block.
  TDeclarationsScope(const TDeclarationsScope&) = delete;
  TDeclarationsScope& operator=(const TDeclarationsScope&) = delete;

 private:
  // Neither member is owned; the evaluator and the token tree have to outlive the block's run.
  TZQBLocalExprEvaluator& FEvaluator;
  TZQBExprToken* FDeclarations;
};

}  // namespace

// ---- The control table -----------------------------------------------------------------

void TZQBLocalExprEvaluator::FillControlHandlers() {
  // The table is indexed from the first control operator, so an operator's slot is its value minus
  // ZQB_FIRST_CONTROL and the first one lands in slot 0. An operator has to lie within the control
  // range before it is registered here.
  auto control = [this](TZQBTokenOperator Operator, TZQBControlEvaluator Handler) {
    FControlTable[Operator - ZQB_FIRST_CONTROL] = Handler;
  };
  using E = TZQBLocalExprEvaluator;
  control(toABORT, &E::ExecuteAbort);
  control(toCALL, &E::ExecuteCall);
  control(toCASE, &E::ExecuteCase);
  control(toCLOSE, &E::ExecuteClose);
  control(toCOMMIT, &E::ExecuteCommit);
  control(toDELETECURSOR, &E::ExecuteDeleteCursor);
  control(toEXECUTE, &E::ExecuteExecute);
  control(toEXECUTEIMMEDIATE, &E::ExecuteExecuteImmediate);
  control(toFETCH, &E::ExecuteFetch);
  control(toFOR, &E::ExecuteFor);
  control(toIF, &E::ExecuteIf);
  control(toINSERTCURSOR, &E::ExecuteInsertCursor);
  // ITERATE, LEAVE, RAISE and RETRY share one handler that does no work of its own: returning the
  // token is the signal, and the enclosing lists, blocks and loops interpret it.
  control(toITERATE, &E::ExecuteJump);
  control(toLEAVE, &E::ExecuteJump);
  control(toLOGEVENT, &E::ExecuteLogEvent);
  control(toLOOP, &E::ExecuteLoop);
  control(toOPEN, &E::ExecuteOpen);
  control(toPREPARE, &E::ExecutePrepare);
  control(toRAISE, &E::ExecuteJump);
  control(toREFRESH, &E::ExecuteRefresh);
  control(toREPEAT, &E::ExecuteRepeat);
  control(toRETRY, &E::ExecuteJump);
  control(toROLLBACK, &E::ExecuteRollback);
  control(toSET, &E::ExecuteSet);
  control(toSETCACHE, &E::ExecuteSetCache);
  control(toSETLOGMSG, &E::ExecuteSetLogMessage);
  control(toSETPROGRESS, &E::ExecuteSetProgress);
  control(toSETSTATUSMSG, &E::ExecuteSetStatusMessage);
  control(toSTARTTRANS, &E::ExecuteStartTransaction);
  control(toUNPREPARE, &E::ExecuteUnprepare);
  control(toUPDATECURSOR, &E::ExecuteUpdateCursor);
  control(toUSEDB, &E::ExecuteUse);
  control(toWHILE, &E::ExecuteWhile);
}

// ---- Routine bodies, blocks and statement lists ---------------------------------------

void TZQBLocalExprEvaluator::ExecuteRoutineBody(TZQBExprToken* RoutineToken) {
  // Runs the body held in argument 5 of the routine token. The flags of the context are reset
  // first, so an abort or retry left by an earlier run does not leak into this one. A routine
  // without a body returns at once, before the depth counter or the current database is touched.
  TZQBEvaluatorContext* context = FContext;
  if (context == nullptr) throw EZQBPlainException(u"A routine body runs only inside a context");
  context->EvaluationState = esRun;
  context->RetryAfterException = false;
  context->Aborted = false;
  TZQBExprToken* body = ZQBArg(RoutineToken, 5);
  if (body == nullptr) return;
  // A routine or trigger that calls itself without end stops here.
  TZQBNestingLevel level(kStatementErrorCode);
  // Only the outermost routine clears the stop request. If a nested call did so too, a request
  // made while the outer routine was running would be lost.
  if (FRoutineDepth == 0) FStopRequest.store(false, std::memory_order_relaxed);
  ++FRoutineDepth;
  try {
    // Jumps returned by the body are dropped here: no label outside the routine can be their
    // target.
    ExecuteBlock(body);
  } catch (...) {
    // The counter has to come down on this path as well; otherwise the next outermost call would
    // see a depth above 0 and never clear an old stop request.
    --FRoutineDepth;
    // A database that a USE opened is closed also when the body fails, so
    // that it is not held open (and locked) until the session closes.
    ZQBQuietly([&] { FContext->ResetCurrentDatabase(); });
    // The cleanup above runs quietly so that a failure while closing the database cannot replace
    // the error that ended the body.
    throw;
  }
  --FRoutineDepth;
  // A stop request of the session ends the run as the debugger's would.
  if (FStopRequest.load(std::memory_order_relaxed)) FContext->EvaluationState = esStop;
  FContext->ResetCurrentDatabase();
}

// Runs the statements in order until one yields a jump or a stop is requested. A null result means
// the list is finished, including by a jump aimed at its own owner; any other result is a jump the
// caller has to deal with. ReRaise reports a RAISE without a code made while an exception is
// current, and leaves the throwing to the caller.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteStatementList(TZQBExprToken* ListToken,
                                                            bool& ReRaise) {
  ReRaise = false;
  TZQBExprToken* jump = nullptr;
  if (ListToken == nullptr) return nullptr;
  // A jump names its target in SourceToken, so comparing that with the token above this list tells
  // whether the jump ends here or has to travel further out.
  TZQBExprToken* owner = ListToken->UpperToken;
  for (int32_t i = 0; i < ListToken->NumArguments(); ++i) {
    TZQBExprToken* statement = ListToken->Argument(i);
    if (statement == nullptr) continue;
    jump = statement->TokenType == ttBLOCK ? ExecuteBlock(statement)
                                           : ExecuteControlStatement(statement);
    // A stop leaves before the jump handling below, so a RAISE returned by the last statement is
    // not thrown once the run is stopping.
    if (StopRequested()) return jump;
    if (jump == nullptr) continue;
    // The null test on the owner keeps a jump without a target, whose SourceToken is null, from
    // matching a list that has no owner.
    if (jump->SourceToken == owner && owner != nullptr) {
      if (jump->TokenOperator == toRETRY) FContext->RetryAfterException = true;
      jump = nullptr;
    }
    // Both kinds of jump skip the rest of the list. One aimed at the owner has been cleared by
    // now, so the caller sees a normal end; the others stay pending.
    break;
  }
  if (jump != nullptr && jump->TokenOperator == toRAISE) {
    // With a code, RAISE creates a new error located at the RAISE statement. A null code becomes
    // 0, and a missing or null message becomes an empty text.
    TZQBExprToken* code = ZQBArg(jump, 0);
    if (code != nullptr) {
      Evaluate(code);
      TZQBExprToken* message = ZQBArg(jump, 1);
      std::u16string text;
      if (message != nullptr) {
        Evaluate(message);
        if (!message->Value->GetNull()) text = message->Value->AsString();
      }
      const int32_t errorCode = code->Value->GetNull() ? 0 : code->Value->AsInteger();
      throw EZQBException(errorCode, text, jump->Line, jump->Col);
    }
    // Without a code, RAISE repeats the current exception. The throw is left to the caller because
    // an exception clause can rethrow the original object with a plain throw, while ordinary
    // statements need ReRaiseCurrentException. With no current exception the token is simply
    // returned as a jump.
    if (FContext->CurException) ReRaise = true;
  }
  return jump;
}

// Runs a block: argument 0 holds the declarations, 1 the statements, 2 the RETURN and 3 the
// handler. The inner try gives FINALLY its turn on both the normal and the failing path, and the
// outer one feeds engine errors to EXCEPTION. The result is a jump still looking for its target,
// or null.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteBlock(TZQBExprToken* BlockToken) {
  TZQBExprToken* handler = ZQBArg(BlockToken, 3);
  // One handler token serves both clauses and its TokenID tells them apart, 0 for FINALLY and 1
  // for EXCEPTION, so a single block has at most one of them.
  const bool finallyClause = handler != nullptr && handler->TokenID == 0;
  const bool exceptionClause = handler != nullptr && handler->TokenID == 1;
  // The scope stands outside both try blocks. An error in a declaration therefore bypasses this
  // block's own handler and goes to the enclosing block, while the handler's statements still see
  // the declared values, which are popped only when the function is left.
  TDeclarationsScope declarations(*this, ZQBArg(BlockToken, 0));
  TZQBExprToken* jump = nullptr;
  try {
    try {
      bool reRaise = false;
      jump = ExecuteStatementList(ZQBArg(BlockToken, 1), reRaise);
      // Thrown inside the inner try, so the repeated error passes through this block's own FINALLY
      // or EXCEPTION clause like any other failure of its statements.
      if (reRaise) ReRaiseCurrentException();
      TZQBExprToken* returned = ZQBArg(BlockToken, 2);
      // RETURN is evaluated only after the statements ended without a pending jump and without a
      // stop. Its value goes into the routine's result token, the first child of the routine's
      // argument 2.
      if (jump == nullptr && returned != nullptr && !StopRequested()) {
        TZQBExprToken* expression = ZQBArg(returned, 0);
        TZQBExprToken* routine = BlockToken->FindRoutineToken();
        TZQBExprToken* result = ZQBArg(ZQBArg(routine, 2), 0);
        Evaluate(expression);
        if (result != nullptr && expression != nullptr) {
          // The result token may not have been given a value yet; evaluating it first makes sure
          // there is one to assign to.
          if (result->Value == nullptr) Evaluate(result);
          result->Value->Assign(expression->Value.get());
        }
      }
    } catch (...) {
      // This catch takes every C++ exception, so FINALLY also runs for failures that are not
      // engine errors. Its jumps and its ReRaise flag are ignored because the original exception
      // goes on, but an error thrown by the clause itself takes the original's place.
      if (finallyClause) {
        bool ignored = false;
        ExecuteStatementList(handler, ignored);
      }
      throw;
    }
    if (finallyClause) {
      bool ignored = false;
      // A jump out of the statements (LEAVE, ITERATE) survives a FINALLY
      // clause that ends without one of its own.
      if (TZQBExprToken* finallyJump = ExecuteStatementList(handler, ignored))
        jump = finallyJump;
    }
  } catch (const EZQBException& E) {
    // Recorded before the test for a clause, so even a block without EXCEPTION leaves the error as
    // the current one while it passes through. Only EZQBException is caught here; other exception
    // types leave the block without its handler being run.
    FContext->CurException = &E;
    if (!exceptionClause) throw;
    bool reRaise = false;
    jump = ExecuteStatementList(handler, reRaise);
    // A plain throw sends on the caught object itself, unlike ReRaiseCurrentException, which
    // builds a new exception from its parts.
    if (reRaise) throw;
  }
  return jump;
}

// Throws a new exception with the code, message, line and column of the current one, so the error
// still points at the place where it first arose and not at the RAISE. Without a context or a
// current exception it returns and the caller simply continues.
void TZQBLocalExprEvaluator::ReRaiseCurrentException() {
  if (FContext == nullptr || !FContext->CurException) return;
  const EZQBException* caught = FContext->CurException.get();
  throw EZQBException(caught->ErrorCode(), caught->ErrorMsg(), caught->ErrorLine(),
                      caught->ErrorColumn());
}

// ---- Declarations -------------------------------------------------------------------------

namespace {

// The first name decides the kind for the whole declaration. An empty list gives ttNONE, which
// ExecuteDeclarations passes over.
TZQBTokenType DeclarationKind(const TZQBExprToken* Declaration) {
  const TZQBExprToken* first = ZQBArg(ZQBArg(Declaration, 0), 0);
  return first != nullptr ? first->TokenType : ttNONE;
}

}  // namespace

// Gives each declared name a fresh value on top of any value it already had, which is what lets a
// block run again inside itself through recursion. EndDeclarations is the counterpart and has to
// find the same tokens pushed.
void TZQBLocalExprEvaluator::ExecuteDeclarations(TZQBExprToken* DeclarationsToken) {
  if (DeclarationsToken == nullptr) return;
  // What was pushed so far, undone when a later declaration fails.
  std::vector<TZQBExprToken*> pushed;
  try {
    for (int32_t d = 0; d < DeclarationsToken->NumArguments(); ++d) {
      TZQBExprToken* declaration = DeclarationsToken->Argument(d);
      TZQBExprToken* names = ZQBArg(declaration, 0);
      if (names == nullptr) continue;
      switch (DeclarationKind(declaration)) {
        case ttVARIABLE:
        case ttARRAY: {
          const bool array = DeclarationKind(declaration) == ttARRAY;
          TZQBExprToken* cardinality = ZQBArg(declaration, 2);
          // The cardinality is evaluated before the names are, so that its value is ready when the
          // array's own value is set up.
          if (array && cardinality != nullptr) Evaluate(cardinality);
          TZQBExprToken* initial = ZQBArg(declaration, 3);
          // The default is evaluated once, before any name of this declaration is pushed, and then
          // assigned to each of them: two names with one default start from the same result even
          // if evaluating it twice would differ.
          if (initial != nullptr) Evaluate(initial);
          for (int32_t i = 0; i < names->NumArguments(); ++i) {
            TZQBExprToken* name = names->Argument(i);
            if (name == nullptr) continue;
            PushTokenValue(name);
            // Noted directly after the push, so that a failure in the evaluation or assignment
            // below still takes this value off again.
            pushed.push_back(name);
            Evaluate(name);
            if (initial != nullptr)
              name->Value->Assign(initial->Value.get());
            else if (!array)
              name->Value->SetNull(true);
          }
          break;
        }
        case ttSTATEMENT:
          for (int32_t i = 0; i < names->NumArguments(); ++i) {
            TZQBExprToken* name = names->Argument(i);
            if (name == nullptr) continue;
            PushTokenValue(name);
            pushed.push_back(name);
            Evaluate(name);
          }
          break;
        case ttCURSOR: {
          // For a cursor the pushed value belongs to its statement, argument 1 of the cursor
          // token. The cursor token gets none, and StatementValueOf takes the same route from a
          // reference to that statement.
          TZQBExprToken* cursor = names->Argument(0);
          TZQBExprToken* statement = ZQBArg(cursor, 1);
          if (statement == nullptr) break;
          PushTokenValue(statement);
          pushed.push_back(statement);
          TZQBDeclaredStatementValue* value = StatementValueOf(statement);
          // INSENSITIVE (2) asks for a result that is not live.
          value->SetWantLiveResult(cursor->TokenID != 2);
          break;
        }
        default:
          break;
      }
    }
  } catch (...) {
    // Popped in reverse order of the pushes, so that a token pushed twice gets its values back in
    // the right sequence.
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) PopTokenValue(*it);
    throw;
  }
}

// Walks declarations and names backwards, mirroring ExecuteDeclarations. It expects a complete run
// of that method; a failed one has already undone itself and must not come through here.
void TZQBLocalExprEvaluator::EndDeclarations(TZQBExprToken* DeclarationsToken) {
  if (DeclarationsToken == nullptr) return;
  for (int32_t d = DeclarationsToken->NumArguments() - 1; d >= 0; --d) {
    TZQBExprToken* declaration = DeclarationsToken->Argument(d);
    TZQBExprToken* names = ZQBArg(declaration, 0);
    if (names == nullptr) continue;
    if (DeclarationKind(declaration) == ttCURSOR) {
      TZQBExprToken* cursor = names->Argument(0);
      TZQBExprToken* statement = ZQBArg(cursor, 1);
      if (statement == nullptr) continue;
      // Without WITH RETURN the cursor's statement value ends with the block, and the value from
      // before the declaration comes back.
      if (ZQBArg(cursor, 0) == nullptr) {
        PopTokenValue(statement);
        continue;
      }
      // WITH RETURN: the current value stays for the routine's caller; the
      // value the declaration saved is taken off the stack and freed.
      std::unique_ptr<TZQBValue> current = std::move(statement->Value);
      PopTokenValue(statement);
      statement->Value = std::move(current);
      continue;
    }
    for (int32_t i = names->NumArguments() - 1; i >= 0; --i)
      if (TZQBExprToken* name = names->Argument(i)) PopTokenValue(name);
  }
}

// Turns a cursor reference, a statement reference or a statement token into the one value that
// carries the prepared statement and its cursor. Thanks to this OPEN, FETCH, CLOSE and the cursor
// functions all work on the same object. A token that leads to no statement raises an error.
TZQBDeclaredStatementValue* TZQBLocalExprEvaluator::StatementValueOf(TZQBExprToken* Token) {
  TZQBExprToken* statement = Token;
  if (statement != nullptr && statement->TokenType == ttCURSORREF)
    statement = ZQBArg(CursorDeclaration(statement), 1);
  else if (statement != nullptr && statement->TokenType == ttSTATEMENTREF)
    statement = statement->SourceToken;
  if (statement == nullptr || statement->TokenType != ttSTATEMENT)
    throw EZQBPlainException(u"Invalid expression token");
  // Created on first use, so a statement that was never evaluated still has a value to work with.
  if (statement->Value == nullptr) CreateTokenValue(statement);
  auto* value = dynamic_cast<TZQBDeclaredStatementValue*>(statement->Value.get());
  if (value == nullptr) ZQBRaiseNotBuilt("statement values");
  return value;
}

// ---- Shared pieces of the handlers --------------------------------------------------------

TZQBLocalDatabaseManager* TZQBLocalExprEvaluator::ControlDatabaseManager() const {
  // Asks for the current database and not the context's own one, so that the statements after a
  // USE run in the database it opened.
  TZQBLocalDatabaseManager* database =
      FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
  if (database == nullptr) throw EZQBPlainException(u"The statement has no database to run in");
  return database;
}

// Reads a value that the caller has already evaluated. Null counts as not true: a null condition
// skips an IF branch and ends a WHILE, but keeps a REPEAT going.
bool TZQBLocalExprEvaluator::ConditionTrue(TZQBExprToken* Token) {
  TZQBValue* value = Token != nullptr ? Token->Value.get() : nullptr;
  return value != nullptr && !value->GetNull() && value->AsBoolean();
}

// Finds where an item of FETCH or INSERT lives in the cursor row. A written column name decides;
// without one the item's place in the list does, counted from 0.
int32_t TZQBLocalExprEvaluator::CursorItemPosition(TZQBDeclaredStatementValue* Value,
                                                   TZQBExprToken* CursorRef,
                                                   TZQBExprToken* ColumnToken, int32_t Index,
                                                   const std::u16string& What,
                                                   TZQBExprToken* Statement) {
  TZQBCursorColumns* columns = Value->ResultCursor()->CursorColumns();
  TZQBCursorColumn* column = nullptr;
  if (ColumnToken != nullptr) {
    Evaluate(ColumnToken);
    column = columns->FindColumn(ColumnToken->Value->AsString(), true);
  } else if (Index < columns->Count()) {
    column = columns->GetCursorColumn(Index);
  } else {
    // More items than the cursor has columns.
    Value->RaiseColumnCountError(CursorName(CursorRef), What, Statement->Line, Statement->Col);
  }
  // The row is laid out by source columns, not by the order of the cursor's columns. If the
  // cursor's column 0 comes from the source column at position 4, its value is item 4 of the row.
  return column->SourceColumn()->Position();
}

// ---- Jumps and flags -------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteJump(TZQBExprToken* Token) { return Token; }

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteAbort(TZQBExprToken*) {
  // Only sets the flag and returns no jump.
  FContext->Aborted = true;
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteFor(TZQBExprToken*) { return nullptr; }

// ---- Branches and loops --------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteBranches(TZQBExprToken* Token) {
  TZQBExprToken* conditions = ZQBArg(Token, 0);
  TZQBExprToken* blocks = ZQBArg(Token, 1);
  if (conditions == nullptr || blocks == nullptr) return nullptr;
  for (int32_t i = 0; i < conditions->NumArguments() && i < blocks->NumArguments(); ++i) {
    TZQBExprToken* condition = conditions->Argument(i);
    // A null condition marks a branch that is always taken. With the conditions false and null,
    // the first is skipped and block 1 runs, as an ELSE does.
    if (condition != nullptr) {
      EvaluateWithNotification(condition);
      if (StopRequested()) return nullptr;
      if (!ConditionTrue(condition)) continue;
    }
    TZQBExprToken* block = blocks->Argument(i);
    return block != nullptr ? ExecuteBlock(block) : nullptr;
  }
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteIf(TZQBExprToken* Token) {
  return ExecuteBranches(Token);
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteCase(TZQBExprToken* Token) {
  return ExecuteBranches(Token);
}

// Repeats the body until a LEAVE aimed at this loop, a jump aimed elsewhere, a stop or an
// exception ends it.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteLoop(TZQBExprToken* Token) {
  TZQBExprToken* body = ZQBArg(Token, 0);
  if (body == nullptr) return nullptr;
  for (;;) {
    TZQBExprToken* jump = ExecuteBlock(body);
    if (StopRequested()) return jump;
    if (jump == nullptr) continue;
    // A jump that is not this loop's own LEAVE or ITERATE goes up unchanged, so a LEAVE naming an
    // outer loop ends this one as well.
    if (jump->SourceToken != Token || !IsJumpOperator(jump->TokenOperator)) return jump;
    // LEAVE is used up here and the statement after the loop follows. ITERATE falls through into
    // the next pass.
    if (jump->TokenOperator == toLEAVE) return nullptr;
  }
}

// The condition is tested before each pass, so the body may not run at all. With no body the
// condition alone is evaluated until it no longer holds.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteWhile(TZQBExprToken* Token) {
  TZQBExprToken* condition = ZQBArg(Token, 0);
  TZQBExprToken* body = ZQBArg(Token, 1);
  for (;;) {
    // An ITERATE aimed at the loop tests the condition again too, so a loop
    // whose exit depends on its condition always ends.
    EvaluateWithNotification(condition);
    if (StopRequested() || !ConditionTrue(condition)) return nullptr;
    TZQBExprToken* jump = body != nullptr ? ExecuteBlock(body) : nullptr;
    if (StopRequested()) return jump;
    if (jump == nullptr) continue;
    if (jump->SourceToken != Token || !IsJumpOperator(jump->TokenOperator)) return jump;
    if (jump->TokenOperator == toLEAVE) return nullptr;
  }
}

// The body runs before the first test, so it runs at least once. A true condition ends the loop,
// the reverse of WHILE.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteRepeat(TZQBExprToken* Token) {
  TZQBExprToken* body = ZQBArg(Token, 0);
  TZQBExprToken* condition = ZQBArg(Token, 1);
  for (;;) {
    TZQBExprToken* jump = body != nullptr ? ExecuteBlock(body) : nullptr;
    if (StopRequested()) return jump;
    if (jump != nullptr) {
      if (jump->SourceToken != Token || !IsJumpOperator(jump->TokenOperator)) return jump;
      if (jump->TokenOperator == toLEAVE) return nullptr;
      // ITERATE: the UNTIL condition is evaluated as after a plain pass.
    }
    EvaluateWithNotification(condition);
    if (StopRequested() || ConditionTrue(condition)) return nullptr;
  }
}

// ---- Assignment, messages and progress ---------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteSet(TZQBExprToken* Token) {
  for (int32_t i = 0; i < Token->NumArguments(); ++i) {
    TZQBExprToken* pair = Token->Argument(i);
    // Incomplete pairs are passed over without an error.
    if (pair == nullptr || pair->LeftToken() == nullptr || pair->RightToken() == nullptr) continue;
    TZQBExprToken* target = pair->LeftToken();
    TZQBExprToken* expression = pair->RightToken();
    Evaluate(target);
    Evaluate(expression);
    // Each pair is assigned before the next one is evaluated, so the order of the pairs matters: a
    // later expression that reads an earlier target finds the new value.
    target->Value->Assign(expression->Value.get());
  }
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteSetCache(TZQBExprToken* Token) {
  TZQBExprToken* size = ZQBArg(Token, 0);
  if (size == nullptr) return nullptr;
  Evaluate(size);
  TZQBLocalDatabaseSession* session = ControlDatabaseManager()->SessionManager();
  // A null size is passed on as 0.
  const int32_t value = size->Value->GetNull() ? 0 : size->Value->AsInteger();
  // Both cache statements share this handler; TokenID 8 selects the procedure cache and any other
  // value the statement cache.
  if (Token->TokenID == 8)
    session->SetProcedureCacheSize(value);
  else
    session->SetStatementCacheSize(value);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteSetLogMessage(TZQBExprToken* Token) {
  TZQBExprToken* text = ZQBArg(Token, 0);
  Evaluate(text);
  // The text is evaluated even when nobody listens, so errors in the expression show up either
  // way.
  if (FContext->OnLogMessage) FContext->OnLogMessage(text->Value->AsString());
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteSetStatusMessage(TZQBExprToken* Token) {
  TZQBExprToken* text = ZQBArg(Token, 0);
  Evaluate(text);
  if (FContext->OnStatusMessage) FContext->OnStatusMessage(text->Value->AsString(), true);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteSetProgress(TZQBExprToken* Token) {
  TZQBExprToken* progress = ZQBArg(Token, 0);
  Evaluate(progress);
  if (FContext->OnProgress) {
    bool proceed = true;
    FContext->OnProgress(progress->Value->GetNull() ? 0 : progress->Value->AsInteger(), proceed);
    FContext->Aborted = !proceed;
  }
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteLogEvent(TZQBExprToken* Token) {
  // Fetched outside the try because the catch below needs the session to log the failure.
  TZQBLocalDatabaseSession* session = ControlDatabaseManager()->SessionManager();
  try {
    TZQBExprToken* text = ZQBArg(Token, 0);
    Evaluate(text);
    // Information is the default; TokenID 1 makes the entry a warning and 2 an error.
    int32_t category = lcInformation;
    if (Token->TokenID == 1) category = lcWarning;
    if (Token->TokenID == 2) category = lcError;
    session->LogEvent(category, kLogEventFunctionCode, 0,
                      text->Value->GetNull() ? std::u16string() : text->Value->AsString());
  } catch (const std::exception& E) {
    // Logging the failure must not hide it, so a second error from the log itself is swallowed and
    // the first one is thrown on.
    ZQBQuietly([&] { session->LogException(E, kLogEventFunctionCode); });
    throw;
  }
  return nullptr;
}

// ---- Transactions and databases ----------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteStartTransaction(TZQBExprToken* Token) {
  TZQBStringsArray tables;
  if (TZQBExprToken* names = ZQBArg(Token, 0)) {
    for (int32_t i = 0; i < names->NumArguments(); ++i) {
      TZQBExprToken* name = names->Argument(i);
      if (name == nullptr) continue;
      Evaluate(name);
      tables.push_back(name->Value->AsString());
    }
  }
  // The value -1 stands for no timeout given. A timeout expression that evaluates to null leaves
  // it in place too.
  int32_t timeout = -1;
  if (TZQBExprToken* limit = ZQBArg(Token, 1)) {
    Evaluate(limit);
    if (!limit->Value->GetNull()) timeout = limit->Value->AsInteger();
  }
  ControlDatabaseManager()->StartTransaction(tables, timeout);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteCommit(TZQBExprToken* Token) {
  // The first argument is true when the statement carries no option in argument 0.
  ControlDatabaseManager()->Commit(ZQBArg(Token, 0) == nullptr, false);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteRollback(TZQBExprToken*) {
  ControlDatabaseManager()->Rollback();
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteUse(TZQBExprToken* Token) {
  // While a tree is initialised outside any database there is nothing to
  // switch.
  if (FContext == nullptr || FContext->DatabaseManager() == nullptr) return nullptr;
  // The reset comes first, so a USE without a name just returns to the context's own database. It
  // also means that after a failed open the context is back on its own database and not on the one
  // used before.
  FContext->ResetCurrentDatabase();
  TZQBExprToken* name = ZQBArg(Token, 0);
  if (name == nullptr) return nullptr;
  TZQBLocalDatabaseManager* own = FContext->DatabaseManager();
  // Naming the own database needs no second open. Case and trailing blanks do not count, so "Sales
  // " matches "SALES".
  if (EqualsIgnoreCase(TrimTrailingChar(name->Name, u' '), TrimTrailingChar(own->DatabaseName(), u' '))) return nullptr;
  FContext->SetCurrentDatabaseManager(own->SessionManager()->OpenDatabase(name->Name, ltShared));
  return nullptr;
}

// ---- Routine calls and dynamic statements ------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteCall(TZQBExprToken* Token) {
  TZQBExprToken* call = ZQBArg(Token, 0);
  if (call == nullptr) return nullptr;
  EvaluateArguments(call);
  if (call->Value == nullptr) CreateTokenValue(call);
  auto* routine = dynamic_cast<TZQBRoutineCallValue*>(call->Value.get());
  if (routine == nullptr) ZQBRaiseNotBuilt("routine values");
  routine->Execute(call);
  return nullptr;
}

// The form for calls inside expressions. Unlike ExecuteCall it does not create the token's value,
// so that has to exist before it is called.
void TZQBLocalExprEvaluator::EvaluateRoutine(TZQBExprToken* Token) {
  EvaluateArguments(Token);
  auto* routine = dynamic_cast<TZQBRoutineCallValue*>(Token->Value.get());
  if (routine == nullptr) ZQBRaiseNotBuilt("routine values");
  routine->Execute(Token);
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecutePrepare(TZQBExprToken* Token) {
  TZQBExprToken* text = ZQBArg(Token, 1);
  Evaluate(text);
  // The position of the text's first token is passed along, so the statement is located where its
  // text begins and not at an operator in the middle of a concatenation.
  TZQBExprToken* first = text->GetFirstToken();
  StatementValueOf(ZQBArg(Token, 0))
      ->Prepare(text->Value->GetNull() ? std::u16string() : text->Value->AsString(),
                first != nullptr ? first->Line : text->Line,
                first != nullptr ? first->Col : text->Col);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteUnprepare(TZQBExprToken* Token) {
  StatementValueOf(ZQBArg(Token, 0))->UnPrepare();
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteExecute(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  TZQBExprToken* params = ZQBArg(Token, 1);
  // Parameters have to be evaluated before Execute, which is handed the tokens themselves.
  if (params != nullptr) EvaluateArguments(params);
  StatementValueOf(reference)->Execute(params, reference->Line, reference->Col);
  return nullptr;
}

// OPEN of a cursor runs the cursor's statement with its parameters, as
// EXECUTE does.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteOpen(TZQBExprToken* Token) {
  return ExecuteExecute(Token);
}

// Prepares, runs and frees a statement in one go. Parameter values are copied in before the run
// and back out after it, and a failure is reported at the position of the statement text in the
// calling routine.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteExecuteImmediate(TZQBExprToken* Token) {
  TZQBExprToken* text = ZQBArg(Token, 0);
  TZQBExprToken* params = ZQBArg(Token, 1);
  TZQBExprToken* first = text->GetFirstToken();
  const int32_t line = first != nullptr ? first->Line : text->Line;
  const int32_t column = first != nullptr ? first->Col : text->Col;
  Evaluate(text);
  if (params != nullptr) EvaluateArguments(params);
  TZQBLocalDatabaseManager* database = ControlDatabaseManager();
  const std::u16string statementText =
      text->Value->GetNull() ? std::u16string() : text->Value->AsString();
  TZQBNestingLevel level(kStatementErrorCode);
  try {
    TZQBStatementManager* manager = database->PrepareStatement(statementText, line, column);
    try {
      AssignInputParams(params, manager->ParamValues());
      // The result cursor is destroyed when the inner try block is left, normally or by an
      // exception. That puts its end before both calls that free the manager it came from.
      std::unique_ptr<TZQBCursor> result(manager->Execute());
      AssignOutputParams(params, manager->ParamValues());
    } catch (...) {
      ZQBQuietly([&] { database->FreeStatementManager(manager); });
      throw;
    }
    // Placed after the inner try, so that an error raised while freeing does not lead to freeing
    // the same manager again.
    database->FreeStatementManager(manager);
  } catch (const EZQBException& E) {
    // An error that has a code keeps it, so a handler further out can still tell what happened.
    // The other engine exceptions below get the general statement code 900.
    throw EZQBException(E.ErrorCode(),
                        ZQBNestedErrorText(kStatementErrorText,
                                           {IntToString(line), IntToString(column)}, E.ErrorMsg()),
                        line, column);
  } catch (const EZQBBaseException& E) {
    throw EZQBException(kStatementErrorCode,
                        ZQBNestedErrorText(kStatementErrorText,
                                           {IntToString(line), IntToString(column)}, E.Message()),
                        line, column);
  }
  return nullptr;
}

// ---- Cursors ------------------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteClose(TZQBExprToken* Token) {
  StatementValueOf(ZQBArg(Token, 0))->FreeResult(true);
  return nullptr;
}

// CheckOpen comes before the use of ResultCursor, here and in the other cursor statements, so that
// a closed cursor is reported by name and position.
TZQBExprToken* TZQBLocalExprEvaluator::ExecuteRefresh(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  value->CheckOpen(CursorName(reference), Token->Line, Token->Col);
  value->ResultCursor()->Refresh();
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteFetch(TZQBExprToken* Token) {
  TZQBExprToken* direction = ZQBArg(Token, 0);
  TZQBExprToken* reference = ZQBArg(Token, 1);
  TZQBExprToken* items = ZQBArg(Token, 2);
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  const std::u16string name = CursorName(reference);
  value->CheckOpen(name, Token->Line, Token->Col);
  TZQBCursor* cursor = value->ResultCursor();
  TZQBCursorRow* row = value->ResultCursorRow();
  auto count = [&](TZQBExprToken* Offset) -> int64_t {
    if (Offset == nullptr) return 0;
    Evaluate(Offset);
    return Offset->Value->GetNull() ? 0 : Offset->Value->AsLargeInt();
  };
  // The direction moves the cursor first and the row is read afterwards. Without a direction, or
  // with an unknown one, the cursor stays put and its current row is read again.
  switch (direction != nullptr ? direction->TokenID : 0) {
    case 1:
      cursor->Next();
      break;
    case 2:
      cursor->Prior();
      break;
    case 3:
      cursor->First();
      break;
    case 4:
      cursor->Last();
      break;
    case 5: {
      const int64_t n = count(ZQBArg(direction, 0));
      constexpr int64_t low = std::numeric_limits<int32_t>::min();
      constexpr int64_t high = std::numeric_limits<int32_t>::max();
      // The sequence number is a 32-bit value, so a larger offset is clamped and not cut off:
      // 3000000000 becomes 2147483647 where a plain cast would turn negative.
      cursor->SetToSequenceNumber(int32_t(n < low ? low : n > high ? high : n));
      break;
    }
    case 6: {
      int64_t n = count(ZQBArg(direction, 0));
      // At most one of the two loops runs: a positive offset steps forwards, a negative one
      // backwards, and 0 does not move. With an offset of 5 and only two steps left before the
      // end, the first loop stops at EOF.
      for (; n > 0 && !cursor->IsEOF(); --n) cursor->Next();
      for (; n < 0 && !cursor->IsBOF(); ++n) cursor->Prior();
      break;
    }
    default:
      break;
  }
  // Reading without items is allowed: the cursor has still moved and the row is loaded, but
  // nothing is assigned.
  cursor->GetCurrentRow(row, false);
  for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
    TZQBExprToken* item = items->Argument(i);
    if (item == nullptr) continue;
    TZQBExprToken* target = item->RightToken();
    if (target == nullptr) value->RaiseColumnCountError(name, u"FETCH", Token->Line, Token->Col);
    Evaluate(target);
    const int32_t position =
        CursorItemPosition(value, reference, item->LeftToken(), i, u"FETCH", Token);
    target->Value->Assign(row->Values()->Items(position));
  }
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteInsertCursor(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  TZQBExprToken* items = ZQBArg(Token, 1);
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  const std::u16string name = CursorName(reference);
  value->CheckOpen(name, Token->Line, Token->Col);
  TZQBCursorRow* row = value->ResultCursorRow();
  // The row is the one that FETCH fills too, so it is initialised before the assignments. Columns
  // without an item go into the insert as Initialize leaves them.
  row->Initialize();
  for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
    TZQBExprToken* item = items->Argument(i);
    if (item == nullptr) continue;
    TZQBExprToken* expression = item->RightToken();
    // A missing expression means that there are more columns than values, which is an error here,
    // whereas a null item is merely skipped.
    if (expression == nullptr) value->RaiseColumnCountError(name, u"INSERT", Token->Line, Token->Col);
    Evaluate(expression);
    const int32_t position =
        CursorItemPosition(value, reference, item->LeftToken(), i, u"INSERT", Token);
    row->Values()->Items(position)->Assign(expression->Value.get());
  }
  value->ResultCursor()->Insert(row);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteUpdateCursor(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  TZQBExprToken* items = ZQBArg(Token, 1);
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  const std::u16string name = CursorName(reference);
  value->CheckOpen(name, Token->Line, Token->Col);
  // An update needs a row to work on, so a cursor that is open but not on a row is refused before
  // anything is read.
  value->CheckActiveRow(name, Token->Line, Token->Col);
  TZQBCursor* cursor = value->ResultCursor();
  TZQBCursorRow* row = value->ResultCursorRow();
  // This passes true where FETCH and DELETE pass false. From here on every failure has to go
  // through the Cancel below.
  cursor->GetCurrentRow(row, true);
  try {
    TZQBCursorColumns* columns = cursor->CursorColumns();
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i);
      if (item == nullptr || item->LeftToken() == nullptr || item->RightToken() == nullptr) continue;
      Evaluate(item->RightToken());
      Evaluate(item->LeftToken());
      // Columns are found by name only; there is no fallback to the item's place in the list as in
      // FETCH and INSERT.
      TZQBCursorColumn* column = columns->FindColumn(item->LeftToken()->Value->AsString(), true);
      row->Values()->Items(column->SourceColumn()->Position())->Assign(item->RightToken()->Value.get());
    }
    cursor->Update(row);
  } catch (...) {
    // Cancel runs quietly so that the error thrown on is the one that stopped the update.
    ZQBQuietly([&] { cursor->Cancel(row); });
    throw;
  }
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ExecuteDeleteCursor(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  const std::u16string name = CursorName(reference);
  value->CheckOpen(name, Token->Line, Token->Col);
  value->CheckActiveRow(name, Token->Line, Token->Col);
  TZQBCursor* cursor = value->ResultCursor();
  TZQBCursorRow* row = value->ResultCursorRow();
  cursor->GetCurrentRow(row, false);
  cursor->Delete(row);
  // After the delete the cursor's current position is read again, so the row does not go on
  // holding the deleted record's values.
  cursor->GetCurrentRow(row, false);
  return nullptr;
}

// ---- Cursor and statement functions --------------------------------------------------------

void TZQBLocalExprEvaluator::EvaluateCursorFunction(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  if (reference == nullptr) return;
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  value->CheckOpen(CursorName(reference), Token->Line, Token->Col);
  TZQBCursor* cursor = value->ResultCursor();
  TZQBValue* result = Token->Value.get();
  switch (Token->TokenOperator) {
    case toBOF:
      result->SetAsBoolean(cursor->IsBOF());
      break;
    case toEOF:
      result->SetAsBoolean(cursor->IsEOF());
      break;
    case toCOLCOUNT:
      result->SetAsInteger(cursor->CursorColumns()->Count());
      break;
    case toCOLNAME: {
      TZQBExprToken* number = ZQBArg(Token, 1);
      std::u16string columnName;
      if (number != nullptr) {
        Evaluate(number);
        const int64_t n = number->Value->GetNull() ? 0 : number->Value->AsLargeInt();
        TZQBCursorColumns* columns = cursor->CursorColumns();
        // Column numbers count from 1 in SQL and from 0 in the list, so 3 reads entry 2. The range
        // is tested as 64-bit before the cast; a null number counts as 0 and, like any number out
        // of range, gives an empty name.
        if (n >= 1 && n <= columns->Count()) columnName = columns->GetCursorColumn(int32_t(n - 1))->Name();
      }
      result->SetAsString(columnName);
      break;
    }
    case toROWCOUNT:
      result->SetAsInteger(cursor->GetRowCount());
      break;
    case toSENSITIVE:
      // A cursor can be open without a statement manager, and then it counts as not sensitive.
      result->SetAsBoolean(value->StatementManager() != nullptr &&
                           value->StatementManager()->LiveResult());
      break;
    default:
      break;
  }
}

void TZQBLocalExprEvaluator::EvaluateStatementFunction(TZQBExprToken* Token) {
  TZQBExprToken* reference = ZQBArg(Token, 0);
  if (reference == nullptr) return;
  TZQBDeclaredStatementValue* value = StatementValueOf(reference);
  // These functions need a prepared statement, not an open cursor, because they read the manager's
  // outcome of the last run.
  value->CheckPrepared(Token->Line, Token->Col);
  TZQBStatementManager* manager = value->StatementManager();
  // Any operator other than ROWSAFFECTED is answered with the statement's boolean result.
  if (Token->TokenOperator == toROWSAFFECTED)
    Token->Value->SetAsInteger(manager->AffectedRowCount());
  else
    Token->Value->SetAsBoolean(manager->StmtResult());
}
