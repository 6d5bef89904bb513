// Validater, statements and procedural code: the statements and controls
// tables, INSERT, UPDATE and DELETE against their target table, the
// constant-option checks of the other statements (their values are stored
// as written), CREATE and ALTER of every object kind, routines with their
// parameters, declarations and control statements. See zqbvalidate.h.
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/sql/zqbvalidatehelpers.h"
#include "engine/values/zqbdatatype.h"

using namespace zqbvalidate;

namespace {

// Object kinds of CREATE and ALTER (TokenID of the statement).
enum : int32_t {
  // ValidateCreateAlter switches on these values. The number 2 is not listed, so a statement with
  // that TokenID reaches the default branch and none of its options are looked at.
  kDatabase = 1, kFunction = 3, kIndex = 4, kJob = 5, kStore = 6, kMigrator = 7, kProcedure = 8,
  kRole = 9, kTable = 10, kTextFilter = 11, kTextIndex = 12, kTrigger = 13, kUser = 14,
  kView = 15, kWordGenerator = 16, kModule = 17
};

// Inclusive lower bound used by CheckErrorCode: 10000 is accepted, 9999 is refused.
constexpr int32_t kMinimumErrorCode = 10000;

}  // namespace

// Fills the two dispatch tables that map an operator to its member function. Each table is indexed
// by the operator minus the first operator of its range, so an operator listed here has to lie
// inside the range its table covers. An operator that is not listed keeps whatever entry the table
// already had.
void TZQBExprValidater::FillStatementTables() {
  using V = TZQBExprValidater;
  auto statement = [this](std::initializer_list<TZQBTokenOperator> Ops, THandler Handler) {
    for (TZQBTokenOperator op : Ops) FStatementsTable[op - ZQB_FIRST_STATEMENT] = Handler;
  };
  statement({toALTER, toCREATE}, &V::ValidateCreateAlter);
  statement({toBACKUPDB, toSAVEDBUPDATES}, &V::ValidateBackup);
  statement({toCOMPAREDB}, &V::ValidateCompare);
  statement({toDELETE}, &V::ValidateDelete);
  statement({toDISCONNECTSESSION, toREMOVESESSION}, &V::ValidateSession);
  statement({toENABLE}, &V::ValidateEnable);
  statement({toEXPORTTABLE, toIMPORTTABLE}, &V::ValidateImportExport);
  statement({toINSERT}, &V::ValidateInsert);
  statement({toMIGRATEDB}, &V::ValidateMigrate);
  statement({toRESET}, &V::ValidateReset);
  // This statement is entered with NoCheck explicitly, so its table slot holds a handler like the
  // others.
  statement({toSETDYN}, &V::NoCheck);
  statement({toUPDATE}, &V::ValidateUpdate);

  auto control = [this](std::initializer_list<TZQBTokenOperator> Ops, THandler Handler) {
    for (TZQBTokenOperator op : Ops) FControlsTable[op - ZQB_FIRST_CONTROL] = Handler;
  };
  control({toCALL}, &V::ValidateCallControl);
  // IF and CASE share a handler because both arrive as a list of conditions and a list of blocks.
  control({toIF, toCASE}, &V::ValidateIfControl);
  control({toLOOP}, &V::ValidateLoopControl);
  control({toREPEAT}, &V::ValidateRepeatControl);
  control({toWHILE}, &V::ValidateWhileControl);
  // These three have no operand checks of their own and go straight to the label lookup.
  control({toLEAVE, toITERATE, toRETRY}, &V::ResolveLabel);
  control({toRETURN}, &V::ValidateReturnControl);
  control({toRAISE}, &V::ValidateRaiseControl);
  control({toLOGEVENT, toSETLOGMSG, toSETSTATUSMSG}, &V::ValidateMessageControl);
  control({toSETPROGRESS}, &V::ValidateProgressControl);
  control({toSETCACHE}, &V::ValidateCacheControl);
  control({toSTARTTRANS}, &V::ValidateStartTransControl);
  control({toUSEDB}, &V::ValidateUseControl);
  control({toPREPARE}, &V::ValidatePrepareControl);
  control({toEXECUTEIMMEDIATE}, &V::ValidateExecuteImmediateControl);
  control({toEXECUTE, toOPEN}, &V::ValidateExecuteControl);
  control({toCLOSE, toUNPREPARE, toREFRESH, toDELETECURSOR}, &V::ValidateReferenceControl);
  control({toFETCH}, &V::ValidateFetchControl);
  control({toINSERTCURSOR, toUPDATECURSOR}, &V::ValidateCursorChangeControl);
  control({toSET}, &V::ValidateSetControl);
}

// ---- Constant options --------------------------------------------------------------------------

void TZQBExprValidater::CheckSecretText(TZQBExprToken* Token) {
  // The operand sits on FSecretOperands only while CheckConstantText runs, so code reached from
  // that check can tell that this text is secret. Push and pop must stay paired around the call,
  // or a later ordinary operand would be taken together with this one.
  if (Token == nullptr) return;
  FSecretOperands.push_back(Token);
  CheckConstantText(Token);
  FSecretOperands.pop_back();
}

// Checks an optional error code and its optional message, as used by NOT NULL and by constraints.
// The message is checked even when no code was given.
void TZQBExprValidater::CheckErrorCode(TZQBExprToken* Code, TZQBExprToken* Message) {
  if (Code != nullptr) {
    // The integer check comes first because the next line converts the constant's text to a
    // number.
    CheckConstantInteger(Code);
    if (StringToLargeInt(Code->TokenConstant) < kMinimumErrorCode)
      InvalidExpressionError(
          Code, FormatMessageText(u"an invalid error code was specified, the error code must be "
                                  u"greater than or equal to %s",
                                  {IntToString(kMinimumErrorCode)}));
  }
  CheckConstantText(Message);
}

// The two options sit at fixed argument positions; ZQBArg gives null for one that was not written,
// and that null is passed on to the check.
void TZQBExprValidater::ValidateBackup(TZQBExprToken* Token) {
  CheckConstantText(ZQBArg(Token, 4));
  CheckConstantInteger(ZQBArg(Token, 5));
}

void TZQBExprValidater::ValidateCompare(TZQBExprToken* Token) {
  TZQBExprToken* term = ZQBArg(Token, 2);
  // Leaving the terminator out is allowed, but writing it as an empty string is an error.
  if (term == nullptr) return;
  CheckConstantText(term);
  if (term->TokenConstant.empty())
    InvalidExpressionError(term, u"the statement termination character cannot be empty");
}

void TZQBExprValidater::ValidateMigrate(TZQBExprToken* Token) {
  // Each pair must have a literal on its right side. Only the token kind is tested, so a constant
  // of whatever type passes, and a pair without a right side is skipped.
  const TZQBExprToken* pairs = ZQBArg(Token, 1);
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    const TZQBExprToken* pair = pairs->Argument(i);
    if (pair != nullptr && pair->RightToken() != nullptr)
      CheckTokenKind(pair->RightToken(), {ttCONST});
  }
}

// Import and export use the same argument positions, so one handler serves both. The options are
// optional; the single-character ones must also be non-empty once they are written.
void TZQBExprValidater::ValidateImportExport(TZQBExprToken* Token) {
  auto character = [this](TZQBExprToken* Text, const char16_t* Empty) {
    if (Text == nullptr) return;
    CheckConstantText(Text);
    if (Text->TokenConstant.empty()) InvalidExpressionError(Text, Empty);
  };
  character(ZQBArg(Token, 5), u"the delimiter character cannot be empty");
  character(ZQBArg(Token, 6), u"the quote character cannot be empty");
  CheckConstantText(ZQBArg(Token, 7));
  // This token is a text constant itself and also carries two further text constants as its
  // arguments, so all three are checked.
  if (TZQBExprToken* time = ZQBArg(Token, 8)) {
    CheckConstantText(time);
    CheckConstantText(ZQBArg(time, 0));
    CheckConstantText(ZQBArg(time, 1));
  }
  character(ZQBArg(Token, 9), u"the decimal character cannot be empty");
  if (TZQBExprToken* booleans = ZQBArg(Token, 10)) {
    CheckConstantText(ZQBArg(booleans, 0));
    CheckConstantText(ZQBArg(booleans, 1));
  }
  if (TZQBExprToken* rows = ZQBArg(Token, 12)) {
    // A unary token is allowed next to a plain constant so that a signed number can be written.
    // The unary form goes through ValidateExpression before CheckInteger looks at its type, while
    // a bare constant is checked as it stands.
    CheckTokenKind(rows, {ttCONST, ttUNARY});
    if (rows->TokenType == ttUNARY) ValidateExpression(rows);
    CheckInteger(rows);
  }
}

void TZQBExprValidater::ValidateEnable(TZQBExprToken* Token) {
  // Only the form with TokenID 25 has its two arguments checked as integers; the other forms
  // return at once.
  if (Token->TokenID != 25) return;
  CheckConstantInteger(ZQBArg(Token, 0));
  CheckConstantInteger(ZQBArg(Token, 1));
}

void TZQBExprValidater::ValidateReset(TZQBExprToken* Token) {
  if (Token->TokenID == 18) CheckConstantInteger(ZQBArg(Token, 0));
}

void TZQBExprValidater::ValidateSession(TZQBExprToken* Token) {
  TZQBExprToken* id = ZQBArg(Token, 0);
  // The session number is required here, unlike most options in this group. With no operand to
  // point at, the error is placed on the statement token.
  if (id == nullptr) ExpectedError(Token, u"expression");
  CheckConstantInteger(id);
}

// ---- CREATE and ALTER -------------------------------------------------------------------------

void TZQBExprValidater::ValidateCreateAlter(TZQBExprToken* Token) {
  // The meaning of an argument position depends on the object kind, so each case lists its own
  // positions. Whether the statement is CREATE or ALTER matters only for tables, text filters and
  // users, which have parts that are handled differently on creation.
  const bool create = Token->TokenOperator == toCREATE;
  auto text = [this, Token](std::initializer_list<int32_t> Positions) {
    for (int32_t p : Positions) CheckConstantText(ZQBArg(Token, p));
  };
  switch (Token->TokenID) {
    case kDatabase:
      text({1, 3, 4});
      break;
    case kFunction:
    case kProcedure:
      // Functions and procedures share a layout: argument 0 holds the routine itself, and the
      // remaining positions are constant options of the statement.
      if (TZQBExprToken* routine = ZQBArg(Token, 0)) ValidateRoutine(routine);
      text({1});
      CheckConstantNumber(ZQBArg(Token, 2));
      text({3});
      break;
    case kIndex:
      text({3});
      break;
    case kJob: {
      if (TZQBExprToken* routine = ZQBArg(Token, 0)) ValidateRoutine(routine);
      // Both dates must be literals of a date type; an expression that yields a date is refused by
      // the token kind check.
      for (int32_t p : {2, 3}) {
        if (TZQBExprToken* date = ZQBArg(Token, p)) {
          CheckTokenKind(date, {ttCONST});
          CheckTypeSet(date, zqbtypes::Date());
        }
      }
      const TZQBExprToken* schedule = ZQBArg(Token, 4);
      // A missing schedule gives 0, which matches none of the codes tested below, so no interval
      // is checked then.
      const int32_t code = schedule != nullptr ? schedule->TokenID : 0;
      // The schedule code decides which argument holds the number: code 3 uses argument 7, while
      // 4, 5, 7 and 8 use argument 5. For code 6, as an example, neither is checked.
      if (code == 3) CheckConstantInteger(ZQBArg(Token, 7));
      if (code == 4 || code == 5 || code == 7 || code == 8) CheckConstantInteger(ZQBArg(Token, 5));
      for (int32_t p : {10, 11}) {
        // The times follow the same rule as the dates above: a literal, and of a time type.
        if (TZQBExprToken* time = ZQBArg(Token, p)) {
          CheckTokenKind(time, {ttCONST});
          CheckTypeSet(time, zqbtypes::Time());
        }
      }
      text({12, 13});
      CheckConstantNumber(ZQBArg(Token, 14));
      text({15});
      break;
    }
    case kStore:
      text({1, 2, 3, 5});
      // Arguments 7 and 11 go through the secret check, and the rest of the store's options
      // through the plain one.
      CheckSecretText(ZQBArg(Token, 7));
      text({9});
      CheckSecretText(ZQBArg(Token, 11));
      text({15, 16});
      break;
    case kMigrator:
    case kWordGenerator:
      text({2});
      break;
    case kRole:
      text({1, 2});
      break;
    case kTable:
      // A table created from a query takes its columns from that query, so this branch leaves the
      // case before the element and option checks further down.
      if (create && ZQBArg(Token, 1) != nullptr) {
        TZQBExprToken* query = ZQBArg(ZQBArg(Token, 1), 0);
        if (query == nullptr || query->TokenType != ttQUERY) break;
        ValidateQuery(query, true);
        const TZQBExprToken* names = ZQBArg(Token, 3);
        // The list of column names is optional. If it is there, its length must equal the number
        // of values in a query row: three names over a query with two columns are refused. The
        // count is taken after ValidateQuery, which works on the query's columns.
        if (names != nullptr && names->NumArguments() > 0 &&
            names->NumArguments() != RowValueCount(query)) {
          // The error points at the first query column when there is one, and otherwise at the
          // query as a whole.
          TZQBExprToken* first = ZQBArg(RowValueMember(query, 0), 0);
          InvalidExpressionError(first != nullptr ? first : query,
                                 u"the number of query columns does not match the number of "
                                 u"defined columns for the table");
        }
        break;
      }
      ValidateTableElements(Token);
      ValidateTableOptions(Token);
      break;
    case kTextFilter:
      if (create) {
        // A new text filter must have argument 1, whereas ALTER skips both the test for it and its
        // text check. Argument 3 is checked for both statements.
        if (ZQBArg(Token, 1) == nullptr) ExpectedError(Token, u"expression");
        text({1});
      }
      text({3});
      break;
    case kTextIndex:
      text({3});
      CheckConstantInteger(ZQBArg(Token, 4));
      break;
    case kTrigger:
      // The trigger condition sits one level down, inside argument 4. It is read from its parent
      // again after ValidateExpression, because validation may put another token in its place and
      // the type has to be taken from the current one.
      if (TZQBExprToken* when = ZQBArg(ZQBArg(Token, 4), 0)) {
        ValidateExpression(when);
        CheckTypeSet(ZQBArg(ZQBArg(Token, 4), 0), zqbtypes::BooleanOrInteger());
      }
      if (TZQBExprToken* routine = ZQBArg(Token, 0)) ValidateRoutine(routine);
      text({5});
      break;
    case kUser:
      // Argument 1 is required when a user is created and may be absent when one is altered. If
      // present it is checked as a secret.
      if (create && ZQBArg(Token, 1) == nullptr) ExpectedError(Token, u"expression");
      CheckSecretText(ZQBArg(Token, 1));
      text({2, 3});
      break;
    case kView:
      if (TZQBExprToken* query = ZQBArg(Token, 1)) {
        // The query is validated with false as its second argument, while CREATE TABLE and INSERT
        // pass true.
        if (query->TokenType == ttQUERY) ValidateQuery(query, false);
      }
      text({3});
      CheckConstantNumber(ZQBArg(Token, 4));
      text({5});
      break;
    case kModule:
      text({1, 2});
      break;
    default:
      break;
  }
}

// Goes through the list of changes, each of which wraps one column or constraint. New tables and
// altered ones use the same list, so the operator of the change tells what has to be checked.
void TZQBExprValidater::ValidateTableElements(TZQBExprToken* Token) {
  const TZQBExprToken* elements = ZQBArg(Token, 3);
  for (int32_t i = 0; elements != nullptr && i < elements->NumArguments(); ++i) {
    const TZQBExprToken* change = elements->Argument(i);
    TZQBExprToken* item = ZQBArg(change, 0);
    if (item == nullptr) continue;
    const bool add = change->TokenOperator == toADD;
    // Changes other than ADD and ALTER carry no definition that needs checking here.
    if (!add && change->TokenOperator != toALTER) continue;
    if (item->TokenType == ttCOLUMN) {
      // The operator of the column says which part is being set. With toNONE a full definition
      // follows; the other cases carry a single value, found at its own argument position, and
      // only that one is checked.
      switch (item->TokenOperator) {
        case toNONE:
          ValidateColumnDefinition(item);
          break;
        case toMOVECOLUMN:
          CheckConstantInteger(ZQBArg(item, 6));
          break;
        case toRESTARTIDENTITY:
          CheckConstantInteger(ZQBArg(item, 7));
          break;
        case toSETDESC:
          CheckConstantText(ZQBArg(item, 5));
          break;
        default:
          break;
      }
    } else if (item->TokenType == ttCONSTRAINT) {
      if (item->TokenOperator == toSETDESC) {
        // The new description stands last.
        CheckConstantText(ZQBArg(item, item->NumArguments() - 1));
        // The rest of the constraint's arguments are left alone, since only the description is
        // being set.
        continue;
      }
      // An altered constraint with no operator and no arguments has no content to check.
      if (!add && item->TokenOperator == toNONE && item->NumArguments() == 0) continue;
      ValidateConstraintDefinition(item);
    }
  }
}

void TZQBExprValidater::ValidateColumnDefinition(TZQBExprToken* Column) {
  TZQBExprToken* type = ZQBArg(Column, 0);
  // The data type is validated first and then copied to the column token, so the column itself
  // carries the type from here on.
  if (type != nullptr && type->TokenType == ttDATATYPE) {
    ValidateDataTypeToken(type);
    Column->AssignType(type);
  }
  if (TZQBExprToken* compression = ZQBArg(Column, 1)) CheckConstantInteger(ZQBArg(compression, 0));
  if (TZQBExprToken* value = ZQBArg(Column, 2)) {
    // Both identity forms need a column of an integer type, and each of their arguments must be an
    // integer constant.
    if (value->TokenOperator == toIDENTITY || value->TokenOperator == toDEFAULTIDENTITY) {
      if (type != nullptr) CheckInteger(type);
      for (int32_t k = 0; k < value->NumArguments(); ++k) CheckConstantInteger(value->Argument(k));
    }
  }
  // NOT NULL may bring its own error code and message, which follow the same rules as those of a
  // constraint.
  if (TZQBExprToken* notNull = ZQBArg(Column, 3))
    CheckErrorCode(ZQBArg(notNull, 0), ZQBArg(notNull, 1));
  // Constraints written inside a column definition use the same argument layout as those written
  // at table level, so they share the check.
  if (TZQBExprToken* constraints = ZQBArg(Column, 4)) {
    for (int32_t k = 0; k < constraints->NumArguments(); ++k)
      if (TZQBExprToken* c = constraints->Argument(k)) ValidateConstraintDefinition(c);
  }
  CheckConstantText(ZQBArg(Column, 5));
  CheckConstantInteger(ZQBArg(Column, 6));
}

void TZQBExprValidater::ValidateConstraintDefinition(TZQBExprToken* Constraint) {
  // The error clause holds the code at 0 and the message at 1; the constraint's description is a
  // separate argument.
  if (TZQBExprToken* error = ZQBArg(Constraint, 5))
    CheckErrorCode(ZQBArg(error, 0), ZQBArg(error, 1));
  CheckConstantText(ZQBArg(Constraint, 6));
}

void TZQBExprValidater::ValidateTableOptions(TZQBExprToken* Token) {
  CheckConstantText(ZQBArg(Token, 4));
  CheckConstantNumber(ZQBArg(Token, 5));
  // Arguments 8 to 15 are eight integer options in a row, which is why a loop replaces eight
  // separate calls.
  for (int32_t p = 8; p <= 15; ++p) CheckConstantInteger(ZQBArg(Token, p));
  CheckConstantText(ZQBArg(Token, 16));
}

// ---- INSERT, UPDATE, DELETE -------------------------------------------------------------------

void TZQBExprValidater::ValidateTargetTable(TZQBExprToken* Clause) {
  // Prepares the table that INSERT, UPDATE or DELETE works on. The three handlers call this before
  // they validate columns, values or conditions, so that the target is already resolved when those
  // are reached.
  TZQBExprToken* params = ZQBArg(Clause, 0);
  // Only a negative position is raised to 0, so one that was already assigned is kept. The
  // target's own position is set to 0 unconditionally.
  if (params != nullptr && params->Position < 0) params->Position = 0;
  TZQBExprToken* target = ZQBArg(ZQBArg(Clause, ZQB_QUERY_FROM_ARG), 0);
  if (target == nullptr) return;
  target->Position = 0;
  // The order matters: the database of the token is opened, the table name is resolved, and only
  // then is the table reported as found.
  FExpr->OpenTokenDatabase(target);
  ResolveColumnName(target, ttTABLEREF, true);
  FExpr->TableFound(target);
}

void TZQBExprValidater::ValidateDmlWhere(TZQBExprToken* Clause) {
  if (TZQBExprToken* where = ZQBArg(Clause, 7)) {
    {
      // The flag holds only while the conditions are validated. The inner braces end the scope, so
      // the earlier value is back before DistributeWhereConditions runs.
      TValueScope<bool> transform(FTransformBooleans, true);
      for (int32_t i = 0; i < where->NumArguments(); ++i) ValidateCondition(where, i);
    }
    DistributeWhereConditions(Clause);
  }
  // Runs even without a WHERE clause, after the conditions, if there are some, have been
  // distributed.
  CombineConditionLists(Clause);
}

void TZQBExprValidater::ValidateInsert(TZQBExprToken* Token) {
  TZQBExprToken* clause = ZQBArg(Token, 0);
  if (clause == nullptr) return;
  ValidateTargetTable(clause);
  TZQBExprToken* target = ZQBArg(ZQBArg(clause, ZQB_QUERY_FROM_ARG), 0);
  TZQBExprToken* columns = ZQBArg(clause, 2);
  if (columns == nullptr) return;
  // A column list that is present but empty stands for the whole table, and ExpandTableColumns
  // fills it in. The count below must therefore be read afterwards: for a table of three columns
  // it is 3 by then, whereas before the expansion it would be 0 and a row of three values would be
  // refused.
  if (columns->NumArguments() == 0) {
    if (target != nullptr) FExpr->ExpandTableColumns(target, columns);
  } else {
    for (int32_t i = 0; i < columns->NumArguments(); ++i) ValidateExpression(columns->Argument(i));
  }
  const int32_t count = columns->NumArguments();
  if (TZQBExprToken* query = ZQBArg(clause, 4)) {
    ValidateQuery(query, true);
    // The number of values has to match before the pairs are compared, because the loop below
    // walks both lists with the same index. The error points at the query's argument 2 if it has
    // one.
    if (RowValueCount(query) != count)
      InvalidExpressionError(ZQBArg(query, 2) != nullptr ? ZQBArg(query, 2) : query,
                             u"the number of INSERT values does not match the number of columns");
    for (int32_t i = 0; i < count; ++i) {
      TZQBExprToken* column = RowValueMember(query, i);
      if (column != nullptr && columns->Argument(i) != nullptr)
        CheckAssignable(column, columns->Argument(i));
    }
    // The values come from the query, so the row list is not consulted.
    return;
  }
  TZQBExprToken* rows = ZQBArg(clause, 3);
  if (rows == nullptr) return;
  // While the value rows are validated, FParamOperator is toINPUTOUTPUT; the scope object restores
  // it when the function returns. The query branch above has already left by then and runs with
  // the outer value.
  TValueScope<TZQBTokenOperator> inOut(FParamOperator, toINPUTOUTPUT);
  for (int32_t r = 0; r < rows->NumArguments(); ++r) {
    TZQBExprToken* row = rows->Argument(r);
    if (row == nullptr) continue;
    CheckTokenKind(row, {ttROWVALUE});
    // Each row is validated on its own and must have as many members as there are columns, so a
    // wrong count is reported at the row that has it.
    ValidateExpression(row);
    if (row->NumArguments() != count)
      InvalidExpressionError(row, u"the number of INSERT values does not match the number of columns");
    for (int32_t i = 0; i < count; ++i)
      if (row->Argument(i) != nullptr && columns->Argument(i) != nullptr)
        CheckAssignable(row->Argument(i), columns->Argument(i));
  }
}

void TZQBExprValidater::ValidateUpdate(TZQBExprToken* Token) {
  TZQBExprToken* clause = ZQBArg(Token, 0);
  if (clause == nullptr) return;
  ValidateTargetTable(clause);
  // Targets and values are parallel lists: value i is assigned to target i. All targets are
  // validated in a first loop, so that CheckAssignable in the second one compares against targets
  // that are already resolved.
  TZQBExprToken* targets = ZQBArg(clause, 2);
  TZQBExprToken* values = ZQBArg(clause, 3);
  for (int32_t i = 0; targets != nullptr && i < targets->NumArguments(); ++i) {
    TZQBExprToken* target = targets->Argument(i);
    if (target == nullptr) continue;
    ValidateExpression(target);
    // Read again because validation may have replaced the token in the list; the kind check must
    // see the one that is there now.
    target = targets->Argument(i);
    // A target may be a row of columns, in which case each member must be a column reference. A
    // single target must be one itself.
    if (target->TokenType == ttROWVALUE)
      CheckArgumentKinds(target, {ttCOLUMNREF});
    else
      CheckTokenKind(target, {ttCOLUMNREF});
  }
  for (int32_t i = 0; values != nullptr && i < values->NumArguments(); ++i) {
    TZQBExprToken* value = values->Argument(i);
    if (value == nullptr) continue;
    ValidateExpression(value);
    // The value is taken from the list again for the same reason as the target. A value with no
    // target at its index is validated but not compared.
    if (TZQBExprToken* target = ZQBArg(targets, i)) CheckAssignable(values->Argument(i), target);
  }
  ValidateDmlWhere(clause);
}

void TZQBExprValidater::ValidateDelete(TZQBExprToken* Token) {
  TZQBExprToken* clause = ZQBArg(Token, 0);
  if (clause == nullptr) return;
  ValidateTargetTable(clause);
  ValidateDmlWhere(clause);
}

// ---- Routines and blocks -----------------------------------------------------------------------------

void TZQBExprValidater::ValidateRoutine(TZQBExprToken* Token) {
  // Works through a routine from the outside in: parameters, then the result type, then the body.
  // Parameters and result have their types by the time the body is validated, which lets the final
  // check compare the returned value with the result.
  TZQBExprToken* parameters = ZQBArg(Token, 0);
  for (int32_t i = 0; parameters != nullptr && i < parameters->NumArguments(); ++i) {
    TZQBExprToken* parameter = parameters->Argument(i);
    if (parameter == nullptr) continue;
    if (TZQBExprToken* type = ZQBArg(parameter, 0)) {
      ValidateDataTypeToken(type);
      parameter->AssignType(type);
    }
    // Each parameter is compared with the ones before it, ignoring case. With Total first and
    // TOTAL second, the second is the one reported.
    for (int32_t k = 0; k < i; ++k) {
      const TZQBExprToken* before = parameters->Argument(k);
      if (before != nullptr && EqualsIgnoreCase(before->Name, parameter->Name))
        InvalidExpressionError(parameter, FormatMessageText(u"duplicate variable declaration %s found",
                                                            {parameter->Name}));
    }
  }
  TZQBExprToken* result = ZQBArg(ZQBArg(Token, 2), 0);
  if (result != nullptr) {
    // The result comes in two shapes. Either it holds its data type as argument 0, which is then
    // copied onto it, or it is the data type token itself.
    TZQBExprToken* type = ZQBArg(result, 0);
    if (type != nullptr && type->TokenType == ttDATATYPE) {
      ValidateDataTypeToken(type);
      result->AssignType(type);
    } else if (result->TokenType == ttDATATYPE) {
      ValidateDataTypeToken(result);
    }
  }
  // A routine that has argument 4 set is finished here; its body argument is not walked.
  if (ZQBArg(Token, 4) != nullptr) return;
  TZQBExprToken* body = ZQBArg(Token, 5);
  if (body == nullptr) return;
  ValidateBlock(body);
  // Argument 2 of the block is its closing statement, whose first argument is the returned value.
  // It is fetched after ValidateBlock, so it is the validated token that gets compared with the
  // result type.
  TZQBExprToken* returned = ZQBArg(ZQBArg(body, 2), 0);
  if (result != nullptr && returned != nullptr) CheckAssignable(returned, result);
}

void TZQBExprValidater::ValidateBlock(TZQBExprToken* Block) {
  // Declarations come first, so the statements that follow meet variables that already have their
  // types. Nested blocks come back through this method and handle their own declarations the same
  // way.
  ValidateDeclarations(Block);
  // Nested blocks recurse and controls go to their handlers; a token of another type is passed
  // over.
  auto validate = [this](TZQBExprToken* Statement) {
    if (Statement == nullptr) return;
    if (Statement->TokenType == ttBLOCK)
      ValidateBlock(Statement);
    else if (Statement->TokenType == ttCONTROL)
      ValidateControl(Statement);
  };
  if (TZQBExprToken* statements = ZQBArg(Block, 1))
    for (int32_t i = 0; i < statements->NumArguments(); ++i) validate(statements->Argument(i));
  // The closing statement is validated between the ordinary statements and the final list, through
  // the same dispatch.
  validate(ZQBArg(Block, 2));
  if (TZQBExprToken* finally = ZQBArg(Block, 3))
    for (int32_t i = 0; i < finally->NumArguments(); ++i) validate(finally->Argument(i));
}

void TZQBExprValidater::ValidateDeclarations(TZQBExprToken* Block) {
  TZQBExprToken* declarations = ZQBArg(Block, 0);
  if (declarations == nullptr) return;
  const int32_t n = declarations->NumArguments();
  // The first item stands for the kind of the whole declaration. A declaration without items gives
  // ttNONE, which matches none of the branches below.
  auto kindOf = [](const TZQBExprToken* Declaration) {
    const TZQBExprToken* first = ZQBArg(ZQBArg(Declaration, 0), 0);
    return first != nullptr ? first->TokenType : ttNONE;
  };
  // Types and defaults of variables and arrays.
  for (int32_t d = 0; d < n; ++d) {
    TZQBExprToken* declaration = declarations->Argument(d);
    const TZQBTokenType kind = kindOf(declaration);
    // Cursors and statements have neither a type nor a default, so this first pass leaves them to
    // the second.
    if (kind != ttVARIABLE && kind != ttARRAY) continue;
    TZQBExprToken* type = ZQBArg(declaration, 1);
    if (type != nullptr) ValidateDataTypeToken(type);
    if (kind == ttARRAY) {
      // The size of an array must be an integer literal. CheckAssignTarget later reads the
      // constant from this same argument to compare two arrays.
      if (TZQBExprToken* cardinality = ZQBArg(declaration, 2)) {
        CheckTokenKind(cardinality, {ttCONST});
        CheckInteger(cardinality);
      }
    }
    TZQBExprToken* value = ZQBArg(declaration, 3);
    // The default is validated once and then checked against every name in the declaration. For
    // two variables declared together with one default, that means one validation and two
    // assignment checks.
    if (value != nullptr) ValidateExpression(value);
    TZQBExprToken* items = ZQBArg(declaration, 0);
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i);
      if (item == nullptr) continue;
      if (type != nullptr) item->AssignType(type);
      if (value != nullptr) CheckAssignable(ZQBArg(declaration, 3), item);
    }
  }
  // Duplicates, in declaration order.
  std::vector<TZQBExprToken*> variables;
  // Names are collected per kind, so a cursor and a variable may share a name, while arrays and
  // variables count as one kind. The lists belong to this call, so a nested block does not compare
  // its names with those of the block around it.
  std::vector<TZQBExprToken*> cursors;
  std::vector<TZQBExprToken*> statements;
  auto duplicate = [this](TZQBExprToken* Item, const char16_t* Template) {
    InvalidExpressionError(Item, FormatMessageText(Template, {Item->Name}));
  };
  // Used for declared statements and for the statement attached to a cursor, so a clash between
  // the two is found as well.
  auto checkStatement = [&](TZQBExprToken* Statement) {
    if (Statement == nullptr) return;
    for (const TZQBExprToken* s : statements)
      if (EqualsIgnoreCase(s->Name, Statement->Name))
        duplicate(Statement, u"duplicate statement declaration %s found");
    statements.push_back(Statement);
  };
  TZQBExprToken* routine = Block->FindRoutineToken();
  // When the block is itself the function or procedure, it is used as the routine in place of
  // whatever the search returned.
  if (Block->TokenType == ttFUNCTION || Block->TokenType == ttPROCEDURE) routine = Block;
  for (int32_t d = 0; d < n; ++d) {
    TZQBExprToken* declaration = declarations->Argument(d);
    const TZQBTokenType kind = kindOf(declaration);
    TZQBExprToken* items = ZQBArg(declaration, 0);
    for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i);
      if (item == nullptr) continue;
      if (kind == ttVARIABLE || kind == ttARRAY) {
        for (const TZQBExprToken* v : variables)
          if (EqualsIgnoreCase(v->Name, item->Name))
            duplicate(item, u"duplicate variable declaration %s found");
        // Variables must also differ from the routine's parameters. This is tested in whichever
        // block declares them, not just in the outermost one.
        const TZQBExprToken* parameters = ZQBArg(routine, 0);
        for (int32_t k = 0; parameters != nullptr && k < parameters->NumArguments(); ++k)
          if (parameters->Argument(k) != nullptr &&
              EqualsIgnoreCase(parameters->Argument(k)->Name, item->Name))
            duplicate(item, u"duplicate variable declaration %s found");
        variables.push_back(item);
      } else if (kind == ttCURSOR) {
        // A cursor with argument 0 set is a result cursor. A block may declare only one of them,
        // even under different names.
        const bool withReturn = ZQBArg(item, 0) != nullptr;
        for (const TZQBExprToken* c : cursors) {
          if (EqualsIgnoreCase(c->Name, item->Name))
            duplicate(item, u"duplicate cursor declaration %s found");
          if (withReturn && ZQBArg(c, 0) != nullptr)
            duplicate(item, u"duplicate result cursor declaration %s found");
        }
        cursors.push_back(item);
        checkStatement(ZQBArg(item, 1));
        // The result cursor is recorded in argument 3 of the routine, provided the routine has
        // that position. A position that is already filled means a result cursor was recorded
        // before, possibly by another block, so it is reported as a duplicate.
        if (withReturn && routine != nullptr && routine->NumArguments() > 3) {
          if (ZQBArg(routine, 3) != nullptr)
            duplicate(item, u"duplicate result cursor declaration %s found");
          // The recorded token is a reference to the cursor's statement: it links to that
          // statement, takes over its name if there is one, and uses the cursor's position in the
          // text.
          TZQBExprToken* reference = new TZQBExprToken();
          reference->TokenType = ttSTATEMENTREF;
          reference->SourceToken = ZQBArg(item, 1);
          if (ZQBArg(item, 1) != nullptr) reference->Name = ZQBArg(item, 1)->Name;
          reference->AssignPos(item);
          routine->SetArgument(3, reference);
        }
      } else if (kind == ttSTATEMENT) {
        checkStatement(item);
      }
    }
  }
}

// ---- Controls ------------------------------------------------------------------------------------------

void TZQBExprValidater::ValidateConditionValue(TZQBExprToken* Holder, int32_t Index) {
  // Takes the holder and an index instead of the condition itself, so that the type check can read
  // the argument again after validation may have replaced it. Boolean and integer conditions are
  // both accepted.
  TZQBExprToken* condition = ZQBArg(Holder, Index);
  if (condition == nullptr) return;
  ValidateExpression(condition);
  CheckTypeSet(Holder->Argument(Index), zqbtypes::BooleanOrInteger());
}

void TZQBExprValidater::ValidateSetControl(TZQBExprToken* Token) {
  for (int32_t i = 0; i < Token->NumArguments(); ++i) {
    TZQBExprToken* pair = Token->Argument(i);
    // Pairs that lack either side are skipped, since both are needed for the checks below.
    if (pair == nullptr || pair->LeftToken() == nullptr || pair->RightToken() == nullptr) continue;
    ValidateExpression(pair->LeftToken());
    ValidateExpression(pair->RightToken());
    // Two separate questions are asked: whether the value's type fits the target, and whether the
    // target may be written to at all.
    CheckAssignable(pair->RightToken(), pair->LeftToken());
    CheckAssignTarget(pair->LeftToken(), pair->RightToken());
  }
}

void TZQBExprValidater::ValidateIfControl(TZQBExprToken* Token) {
  TZQBExprToken* conditions = ZQBArg(Token, 0);
  // The two lists are walked independently, so there may be more blocks than conditions, as with a
  // final ELSE.
  for (int32_t i = 0; conditions != nullptr && i < conditions->NumArguments(); ++i)
    ValidateConditionValue(conditions, i);
  TZQBExprToken* blocks = ZQBArg(Token, 1);
  for (int32_t i = 0; blocks != nullptr && i < blocks->NumArguments(); ++i)
    if (TZQBExprToken* block = blocks->Argument(i)) ValidateBlock(block);
}

void TZQBExprValidater::ValidateLoopControl(TZQBExprToken* Token) {
  if (TZQBExprToken* block = ZQBArg(Token, 0)) ValidateBlock(block);
}

void TZQBExprValidater::ValidateRepeatControl(TZQBExprToken* Token) {
  if (TZQBExprToken* block = ZQBArg(Token, 0)) ValidateBlock(block);
  // The condition is checked after the body, in the order in which REPEAT evaluates them; WHILE
  // does it the other way round.
  ValidateConditionValue(Token, 1);
}

void TZQBExprValidater::ValidateWhileControl(TZQBExprToken* Token) {
  ValidateConditionValue(Token, 0);
  if (TZQBExprToken* block = ZQBArg(Token, 1)) ValidateBlock(block);
}

void TZQBExprValidater::ValidateReturnControl(TZQBExprToken* Token) {
  // Only the expression is validated here. The comparison with the routine's result type is made
  // by ValidateRoutine for the closing statement of the body.
  ValidateExpression(ZQBArg(Token, 0));
}

void TZQBExprValidater::ValidateRaiseControl(TZQBExprToken* Token) {
  TZQBExprToken* code = ZQBArg(Token, 0);
  // Without a code there is nothing to check, and a message is not looked at either.
  if (code == nullptr) return;
  ValidateExpression(code);
  ValidateExpression(ZQBArg(Token, 1));
  // The code may be an expression, so only its type is checked and no lower bound is applied as in
  // CheckErrorCode. Both operands are read from the control again after validation.
  CheckInteger(Token->Argument(0));
  if (ZQBArg(Token, 1) != nullptr) CheckText(Token->Argument(1));
}

void TZQBExprValidater::ValidateMessageControl(TZQBExprToken* Token) {
  if (ZQBArg(Token, 0) == nullptr) return;
  ValidateExpression(ZQBArg(Token, 0));
  CheckTypeSet(Token->Argument(0), zqbtypes::TextOrLob());
}

void TZQBExprValidater::ValidateProgressControl(TZQBExprToken* Token) {
  if (ZQBArg(Token, 0) == nullptr) return;
  ValidateExpression(ZQBArg(Token, 0));
  CheckNumeric(Token->Argument(0));
}

void TZQBExprValidater::ValidateCacheControl(TZQBExprToken* Token) {
  TZQBExprToken* size = ZQBArg(Token, 0);
  if (size == nullptr) return;
  ValidateExpression(size);
  // The kind is tested after validation, on the token then in place, so it is the validated
  // operand that has to be a constant.
  CheckTokenKind(Token->Argument(0), {ttCONST});
  CheckInteger(Token->Argument(0));
}

void TZQBExprValidater::ValidateStartTransControl(TZQBExprToken* Token) {
  TZQBExprToken* tables = ZQBArg(Token, 0);
  for (int32_t i = 0; tables != nullptr && i < tables->NumArguments(); ++i) {
    if (tables->Argument(i) == nullptr) continue;
    // Table names are given as expressions, and each must be of a text type.
    ValidateExpression(tables->Argument(i));
    CheckText(tables->Argument(i));
  }
}

void TZQBExprValidater::ValidateUseControl(TZQBExprToken* Token) {
  // The operand names a database, so it is handed to the expression object and not validated as a
  // value.
  if (TZQBExprToken* database = ZQBArg(Token, 0)) FExpr->BeginUseDatabase(database);
}

void TZQBExprValidater::ValidatePrepareControl(TZQBExprToken* Token) {
  ValidateExpression(ZQBArg(Token, 0));
  if (ZQBArg(Token, 1) == nullptr) return;
  ValidateExpression(ZQBArg(Token, 1));
  CheckText(Token->Argument(1));
}

void TZQBExprValidater::ValidateExecuteImmediateControl(TZQBExprToken* Token) {
  if (ZQBArg(Token, 0) != nullptr) {
    ValidateExpression(ZQBArg(Token, 0));
    CheckText(Token->Argument(0));
  }
  TZQBExprToken* values = ZQBArg(Token, 1);
  // The values are validated as expressions only; they are not compared with the statement's
  // parameters here.
  for (int32_t i = 0; values != nullptr && i < values->NumArguments(); ++i)
    ValidateExpression(values->Argument(i));
}

void TZQBExprValidater::ValidateExecuteControl(TZQBExprToken* Token) {
  ValidateExpression(ZQBArg(Token, 0));
  TZQBExprToken* values = ZQBArg(Token, 1);
  for (int32_t i = 0; values != nullptr && i < values->NumArguments(); ++i)
    ValidateExpression(values->Argument(i));
}

void TZQBExprValidater::ValidateReferenceControl(TZQBExprToken* Token) {
  ValidateExpression(ZQBArg(Token, 0));
}

void TZQBExprValidater::ValidateFetchControl(TZQBExprToken* Token) {
  TZQBExprToken* direction = ZQBArg(Token, 0);
  // Only directions 5 and 6 have their offset checked, and it must be an integer. The offset may
  // be absent.
  if (direction != nullptr && (direction->TokenID == 5 || direction->TokenID == 6)) {
    if (TZQBExprToken* offset = ZQBArg(direction, 0)) {
      ValidateExpression(offset);
      CheckInteger(direction->Argument(0));
    }
  }
  ValidateExpression(ZQBArg(Token, 1));
  // Each pair has an optional column name on the left, given as text, and the variable that
  // receives the value on the right.
  TZQBExprToken* pairs = ZQBArg(Token, 2);
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    TZQBExprToken* pair = pairs->Argument(i);
    if (pair == nullptr) continue;
    if (TZQBExprToken* column = pair->LeftToken()) {
      ValidateExpression(column);
      CheckText(pair->LeftToken());
    }
    // A column without a variable is an error, placed on the column name if there is one. The
    // lines below use the right side without testing it again, so they depend on this check.
    if (pair->RightToken() == nullptr)
      InvalidExpressionError(
          pair->LeftToken() != nullptr ? pair->LeftToken() : pair,
          u"the number of FETCH target variables does not match the number of columns");
    ValidateExpression(pair->RightToken());
    // The column name is passed along as the value. If none was written, the value is null and
    // CheckAssignTarget stops after testing the target itself.
    CheckAssignTarget(pair->RightToken(), pair->LeftToken());
  }
}

void TZQBExprValidater::ValidateCursorChangeControl(TZQBExprToken* Token) {
  ValidateExpression(ZQBArg(Token, 0));
  TZQBExprToken* pairs = ZQBArg(Token, 1);
  for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
    TZQBExprToken* pair = pairs->Argument(i);
    if (pair == nullptr) continue;
    if (TZQBExprToken* column = pair->LeftToken()) {
      ValidateExpression(column);
      CheckText(pair->LeftToken());
    }
    if (pair->RightToken() == nullptr) {
      // An insert needs a value for each pair, so a missing one is an error. For an update the
      // pair is simply skipped.
      if (Token->TokenOperator == toINSERTCURSOR)
        InvalidExpressionError(pair->LeftToken() != nullptr ? pair->LeftToken() : pair,
                               u"the number of INSERT values does not match the number of columns");
      continue;
    }
    ValidateExpression(pair->RightToken());
  }
}

void TZQBExprValidater::ValidateCallControl(TZQBExprToken* Token) {
  TZQBExprToken* procedure = ZQBArg(Token, 0);
  if (procedure == nullptr) return;
  TZQBExprToken* routine = Token->FindRoutineToken();
  // A routine that calls itself is recognised by name, ignoring case. Its parameters are then read
  // from the tree being validated, with no database lookup, so the call can be checked while the
  // routine is still being created.
  const bool recursive = routine != nullptr && EqualsIgnoreCase(routine->Name, procedure->Name);
  if (!recursive) {
    FExpr->OpenTokenDatabase(procedure);
    ResolveColumnName(procedure, ttPROCREF, false);
  }
  // All arguments are validated before the first is compared, and the second loop then fetches
  // each one again from the procedure token.
  for (int32_t j = 0; j < procedure->NumArguments(); ++j) ValidateExpression(procedure->Argument(j));
  for (int32_t j = 0; j < procedure->NumArguments(); ++j) {
    TZQBExprToken* argument = procedure->Argument(j);
    if (argument == nullptr) continue;
    // Holds the parameter description returned by the lookup, so that the plain pointer taken from
    // it stays valid through the comparison below.
    TZQBTokenPtr described;
    TZQBExprToken* parameter = nullptr;
    if (recursive) {
      parameter = ZQBArg(ZQBArg(routine, 0), j);
    } else {
      described = FExpr->GetRoutineParam(procedure->Name, j);
      parameter = described.get();
    }
    // No parameter at this index means the call passes more arguments than the routine declares:
    // with two parameters, the third argument is the one reported.
    if (parameter == nullptr) InvalidExpressionError(argument, u"invalid number of parameters specified");
    CheckAssignable(argument, parameter);
  }
  FExpr->ProcedureFound(procedure);
}

void TZQBExprValidater::CheckAssignTarget(TZQBExprToken* Target, TZQBExprToken* Value) {
  // Decides whether a target can receive a value; used by SET and FETCH. The kind is checked
  // first, then the rules for parameters, trigger rows and arrays. Type compatibility is not part
  // of it and is left to CheckAssignable.
  CheckTokenKind(Target, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
  if (Target->TokenType == ttPARAMREF) {
    // The direction is stored on the parameter's declaration, which the reference reaches through
    // SourceToken. Only output and input/output parameters may be written.
    const TZQBExprToken* parameter = Target->SourceToken;
    if (parameter != nullptr && parameter->TokenOperator != toINPUTOUTPUT &&
        parameter->TokenOperator != toOUTPUT)
      InvalidExpressionError(Target, u"a value cannot be assigned to an INPUT parameter");
  }
  if (Target->TokenType == ttROWCOLUMNREF) {
    // If the routine search finds nothing, the tree is climbed until a trigger turns up. When
    // neither gives a trigger, no restriction is applied to the column.
    const TZQBExprToken* trigger = Target->FindRoutineToken();
    for (const TZQBExprToken* t = Target->UpperToken; t != nullptr && trigger == nullptr; t = t->UpperToken)
      if (t->TokenType == ttTRIGGER) trigger = t;
    if (trigger != nullptr && trigger->TokenType == ttTRIGGER) {
      const TZQBTokenOperator timing = trigger->TokenOperator;
      const int32_t action = trigger->TokenID;
      // Row columns may be written only in BEFORE and ERROR triggers, and then depending on the
      // action. A reference with TokenID 0 needs action 5; one with TokenID 1 needs action 1, 2, 4
      // or 5. In a BEFORE trigger with action 3, both are refused.
      bool allowed = timing == toBEFORE || timing == toERROR;
      if (allowed && Target->TokenID == 0) allowed = action == 5;
      if (allowed && Target->TokenID == 1)
        allowed = action == 1 || action == 2 || action == 4 || action == 5;
      if (!allowed) InvalidExpressionError(Target, u"a value cannot be assigned to this column reference");
    }
  }
  if (Value == nullptr) return;
  // Whole arrays may only be assigned to whole arrays. An array element is a different token kind
  // and counts as a single value here.
  const bool targetArray = Target->TokenType == ttARRAYREF;
  const bool valueArray = Value->TokenType == ttARRAYREF;
  if (targetArray && !valueArray) InvalidExpressionError(Target, u"invalid array assignment");
  if (valueArray && !targetArray) InvalidExpressionError(Value, u"invalid array assignment");
  if (targetArray) {
    // Finds the declared size by climbing two levels from the array's item, first to the list of
    // items and then to the declaration, whose argument 2 holds it. An array without a size counts
    // as 0.
    auto cardinality = [](const TZQBExprToken* Reference) -> int64_t {
      const TZQBExprToken* item = Reference->SourceToken;
      const TZQBExprToken* declaration = item != nullptr && item->UpperToken != nullptr
                                             ? item->UpperToken->UpperToken
                                             : nullptr;
      const TZQBExprToken* size = ZQBArg(declaration, 2);
      return size != nullptr ? StringToLargeInt(size->TokenConstant) : 0;
    };
    // The target must be at least as large as the source: assigning a 20-element array to one of
    // 10 is refused, while equal sizes pass.
    if (cardinality(Target) < cardinality(Value))
      InvalidExpressionError(Value, u"maximum array cardinality exceeded");
  }
}
