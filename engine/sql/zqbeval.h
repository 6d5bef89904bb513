// Expression evaluator: TZQBExprEvaluator computes the value of a typed token
// tree (parsed by zqbparser, typed by the validater) by a depth-first walk in
// which every handler evaluates its own operands, so AND, OR, CASE, IF,
// IFNULL and COALESCE skip what they do not need. Each node that yields a
// value owns one value object (Token->Value), created at its first
// evaluation and overwritten by later ones; Reset frees them.
//
// Dispatch: three tables of handlers indexed by operator ordinal minus the
// first ordinal of its range (operators 1..16, functions 17..110, predicates
// 111..122; see engine/sql/README.md, Token tree). Entries that are virtual
// operations are pointers to virtual members, so a derived evaluator's
// override is what the table reaches. The base class needs no engine state:
// subqueries, cursors, aggregate steps, routines and session facts are
// virtual operations that do nothing here (the session's evaluator fills
// them in).
//
// Results are written through the typed setters of the node's value, which
// convert to the node's own type and raise the value errors (1011). A
// handler that has no rule for its operand types raises 1011 (conversion)
// instead of leaving the previous row's result in place. One evaluator per
// session thread; no locks.
//
// Hot path (nothing allocated on it per row once a tree's values exist): operands
// bound in place to a row slot are read from the slot; ADD, SUB, MUL and the
// comparisons of two Integer operands (bound slots or plain contained
// values) are computed without the accessors; results whose type is the
// computation's own are stored through the raw slot; an operator node with
// its value goes from EvaluateToken straight to its table entry; UTF-16 text
// operands of LIKE bound in place are matched in their slot
// (TZQBValue::InPlaceUnits), other text where the value lends its units,
// and a pattern of a literal prefix and '%' is one comparison of the prefix
// (under collation 0 unit by unit). Each gives what the general accessors,
// setters and matcher give.
//
// Kept state (Token->EvalState, freed by ResetToken): a comparison of two
// Integer operands built of ADD, SUB and MUL over constants and references
// keeps a plan of those nodes after its first evaluation, and a LIKE with a
// constant pattern keeps the prepared pattern. Every use checks the kept
// nodes from the top down (that each parent still holds the same child,
// with the same value object, kind, operator and data type; for a pattern,
// the same constant contents) before it reads one, so a tree changed in
// any way between evaluations is evaluated as it now stands; NULLs,
// overflows and values of other classes go to the handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

class TZQBIntegerPlan;

// Result holder of a CAST to a type with a length: a string result is held
// to the target length.
class TZQBCastContainedValue : public TZQBContainedValue {
 public:
  explicit TZQBCastContainedValue(int32_t CharacterSetToUse)
      : TZQBContainedValue(CharacterSetToUse, true) {}

 protected:
  bool GetDefaultUseDefinedLength() const override { return true; }
};

// A value list of references (it frees none of its values).
class TZQBInValues : public TZQBValues {
 public:
  explicit TZQBInValues(int32_t CharacterSetToUse) : TZQBValues(CharacterSetToUse, false) {}
  bool GetDefaultOwnsValues() const override { return false; }
};

// Result holder of an IN predicate whose list holds only constants and
// dynamic parameter references: the non-NULL list values are collected and
// sorted once (first evaluation after creation) and then searched by
// bisection until the value is freed.
class TZQBInContainedValue : public TZQBContainedValue {
 public:
  TZQBInContainedValue(int32_t CharacterSetToUse, TZQBExprToken* Token);
  ~TZQBInContainedValue() override;

  TZQBExprToken* Token() const { return FToken; }
  int32_t NumValues() const { return FValues->Count(); }
  void AddValue(TZQBValue* ValueToAdd);
  // Sorts with the collation of the IN token's first argument.
  void SortValues();
  // True when a value equal to Value is in the list (that collation, no
  // partial length, case-sensitive flag off).
  bool FindValue(TZQBValue* Value);

 private:
  TZQBExprToken* FToken;  // reference: the IN token
  std::unique_ptr<TZQBInValues> FValues;
};

class TZQBExprEvaluator : public TZQBBaseObject {
 public:
  using TZQBEvaluateHandler = void (TZQBExprEvaluator::*)(TZQBExprToken*);

  static constexpr int32_t ZQB_OPERATORS_TABLE_SIZE = 16;
  static constexpr int32_t ZQB_EXT_OPERATORS_TABLE_SIZE = 12;
  static constexpr int32_t ZQB_FUNCTIONS_TABLE_SIZE = 94;

  explicit TZQBExprEvaluator(int32_t CharacterSetToUse);
  ~TZQBExprEvaluator() override;
  TZQBExprEvaluator(const TZQBExprEvaluator&) = delete;
  TZQBExprEvaluator& operator=(const TZQBExprEvaluator&) = delete;

  int32_t CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) { FCharacterSet = Value; }

  // InitializeTokens / EvaluateToken / ResetTokens when Token is not nil.
  void Initialize(TZQBExprToken* Token);
  virtual void Evaluate(TZQBExprToken* Token);
  void Reset(TZQBExprToken* Token);

  // One node: creates its value when needed and dispatches by token type.
  // Constants, column and parameter references need no work: once they have
  // their value, nothing is called for them.
  [[gnu::always_inline]] void EvaluateToken(TZQBExprToken* Token) {
    if (Token->Value != nullptr) {
      // An operator node with its value goes straight to its table entry.
      const TZQBTokenOperator op = Token->TokenOperator;
      if (Token->TokenType == ttBINARY && op >= toADD && op <= ZQB_LAST_OPERATOR) {
        (this->*FOperatorsTable[op - toADD])(Token);
        return;
      }
      if (!HasHandler(Token->TokenType)) return;
    }
    DispatchToken(Token);
  }

  // The table entry of an operator code (nullptr when there is none).
  TZQBEvaluateHandler OperatorHandler(TZQBTokenOperator Operator) const;

  // ---- Virtual operations, in slot order ---------------------------------
  // A new value for the token, owned by the caller (CreateTokenValue hands it
  // to the token): a CAST to a type with a length, an IN over constants and
  // parameters, or a plain contained value; truncation errors off.
  virtual std::unique_ptr<TZQBValue> CreateContainedValue(TZQBExprToken* Token);
  // Gives the token its value; nothing when it has one. EvaluateToken calls
  // it only for a token without a value, so an override does its work there
  // (once per value, not per evaluation).
  virtual void CreateTokenValue(TZQBExprToken* Token);
  virtual void EvaluateRowValue(TZQBExprToken* Token);
  virtual void EvaluateQuery(TZQBExprToken* Token);
  virtual void EvaluateCursor(TZQBExprToken* Token);
  virtual void EvaluateRoutine(TZQBExprToken* Token);
  virtual void EvaluateCount(TZQBExprToken* Token);
  virtual void EvaluateList(TZQBExprToken* Token);
  virtual void EvaluateMax(TZQBExprToken* Token);
  virtual void EvaluateMin(TZQBExprToken* Token);
  virtual void EvaluateSum(TZQBExprToken* Token);
  virtual void EvaluateSumSquare(TZQBExprToken* Token);
  virtual void EvaluateInQuery(TZQBExprToken* LeftToken, int32_t PartialLength,
                               TZQBExprToken* QueryToken, TZQBExprToken* ResultToken);
  virtual void EvaluateExists(TZQBExprToken* QueryToken, TZQBExprToken* ResultToken);
  virtual void EvaluateContains(TZQBExprToken* ColumnToken, TZQBExprToken* SearchToken,
                                TZQBExprToken* ResultToken);
  virtual void EvaluateContainsAny(TZQBExprToken* ColumnToken, TZQBExprToken* SearchToken,
                                   TZQBExprToken* ResultToken);
  virtual void EvaluateErrorFunction(TZQBExprToken* Token);
  virtual void EvaluateAborted(TZQBExprToken* Token);
  virtual void EvaluateCursorFunction(TZQBExprToken* Token);
  virtual void EvaluateStatementFunction(TZQBExprToken* Token);
  virtual void EvaluateCardinality(TZQBExprToken* Token);
  virtual void EvaluateCurrentComputer(TZQBExprToken* Token);
  virtual void EvaluateCurrentDatabase(TZQBExprToken* Token);
  virtual void EvaluateCurrentSessionID(TZQBExprToken* Token);
  virtual void EvaluateCurrentUser(TZQBExprToken* Token);
  virtual void EvaluateCurrentVersion(TZQBExprToken* Token);
  virtual void EvaluateInTransaction(TZQBExprToken* Token);
  virtual void EvaluateLastIdentity(TZQBExprToken* Token);
  virtual void EvaluateLoadingUpdates(TZQBExprToken* Token);
  virtual void EvaluateOperation(TZQBExprToken* Token);
  // Calls EvaluateStatementFunction.
  virtual void EvaluateStmtResult(TZQBExprToken* Token);
  virtual void InitializeToken(TZQBExprToken* Token);
  // Post-order walks: left operand, right operand, arguments, the node.
  virtual void InitializeTokens(TZQBExprToken* Token);
  virtual void ResetTokens(TZQBExprToken* Token);
  // Frees the token's value.
  virtual void ResetToken(TZQBExprToken* Token);

 protected:
  // Raises 1011 (conversion) on the token's value for an operand type pair
  // or source type that no rule covers.
  [[noreturn]] void RaiseUnwritten(TZQBExprToken* Token, TZQBExprToken* Operand);

 private:
  void FillTables();
  // The kinds whose evaluation calls a handler.
  static bool HasHandler(TZQBTokenType Type) {
    constexpr uint64_t kMask = (uint64_t{1} << ttBINARY) | (uint64_t{1} << ttUNARY) |
                               (uint64_t{1} << ttEXTBINARY) | (uint64_t{1} << ttFUNCREF) |
                               (uint64_t{1} << ttQUERY) | (uint64_t{1} << ttROWVALUE) |
                               (uint64_t{1} << ttTABLEREF);
    static_assert(ZQB_TOKEN_TYPE_COUNT <= 64);
    return ((kMask >> Type) & 1) != 0;
  }
  // EvaluateToken's step: the value, then the handler of the token's kind.
  void DispatchToken(TZQBExprToken* Token);
  // Truth of a condition whose value is written as EvaluateToken writes it:
  // kUnknown (NULL), kFalse or kTrue. Comparisons and LIKE answer from their
  // handler's own result instead of reading it back from the value.
  static constexpr int32_t kUnknown = -1;
  static constexpr int32_t kFalse = 0;
  static constexpr int32_t kTrue = 1;
  int32_t EvaluateTruth(TZQBExprToken* Token);
  // EvaluateTruth of every other condition, and of one without its value.
  [[gnu::noinline]] int32_t ConditionTruth(TZQBExprToken* Token);
  int32_t CompareTruth(TZQBExprToken* Token);
  // CompareTruth through the operators' handlers; a comparison without its
  // state then gets its Integer plan, or the mark that it has none.
  [[gnu::noinline]] int32_t CompareHandlers(TZQBExprToken* Token);
  void PlanIntegerComparison(TZQBExprToken* Token);
  // Appends Node and its operands to Plan and gives Node's number (an
  // operator node's counted from kOperatorNumber); -1 for a node that is
  // not an Integer ADD, SUB or MUL or an Integer operand that holds its
  // value.
  static constexpr int32_t kOperatorNumber = 64;
  int32_t PlanIntegerOperand(TZQBIntegerPlan& Plan, TZQBExprToken* Node);
  // CompareTruth when the left operand is an ADD, SUB or MUL with its value
  // (read without reading its value back), and for every other one.
  [[gnu::noinline]] int32_t CompareArithmetic(TZQBExprToken* Token);
  [[gnu::noinline]] int32_t CompareOther(TZQBExprToken* Token);
  int32_t CompareIntegers(TZQBExprToken* Token, uint64_t X, uint64_t Y);
  // Operands of ADD, SUB, MUL and the comparisons, and those three
  // operators (answers in zqbeval.cpp).
  uint64_t IntegerOperand(TZQBExprToken* Token);
  template <TZQBTokenOperator Operator>
  uint64_t IntegerArithmetic(TZQBExprToken* Token);
  // The rest of CompareTruth and of ADD, SUB and MUL once the operands are
  // evaluated and are not two Integers read in place (kept out of line, so
  // that the Integer path stays short).
  [[gnu::noinline]] int32_t CompareOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                            TZQBExprToken* Right);
  [[gnu::noinline]] void EvaluateAddOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                             TZQBExprToken* Right);
  [[gnu::noinline]] void EvaluateSubOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                             TZQBExprToken* Right);
  [[gnu::noinline]] void EvaluateMulOperands(TZQBExprToken* Token, TZQBExprToken* Left,
                                             TZQBExprToken* Right);
  int32_t LikeTruth(TZQBExprToken* Token);
  // The rest of LikeTruth once Subject (its first argument) is evaluated.
  [[gnu::noinline]] int32_t LikeSubject(TZQBExprToken* Token, TZQBExprToken* Subject);

  // ---- Operators -------------------------------------------------------
  void EvaluateAdd(TZQBExprToken* Token);
  void EvaluateSub(TZQBExprToken* Token);
  void EvaluateSubInterval(TZQBExprToken* Token);
  void EvaluateMul(TZQBExprToken* Token);
  void EvaluateDiv(TZQBExprToken* Token);
  void EvaluateMod(TZQBExprToken* Token);
  void EvaluateNegate(TZQBExprToken* Token);
  void EvaluateAnd(TZQBExprToken* Token);
  void EvaluateOr(TZQBExprToken* Token);
  void EvaluateNot(TZQBExprToken* Token);
  void EvaluateCompare(TZQBExprToken* Token);
  // ADD, SUB and MUL over two numbers (the shared matrix).
  void EvaluateNumbers(TZQBExprToken* Token, TZQBTokenOperator Operator, TZQBExprToken* Left,
                       TZQBExprToken* Right);

  // ---- Predicates ------------------------------------------------------
  void EvaluateBetween(TZQBExprToken* Token);
  void EvaluateContainsPredicate(TZQBExprToken* Token);
  void EvaluateIn(TZQBExprToken* Token);
  void EvaluateNotIn(TZQBExprToken* Token);
  void EvaluateIsNull(TZQBExprToken* Token);
  void EvaluateIsNotNull(TZQBExprToken* Token);
  void EvaluateLike(TZQBExprToken* Token);

  // ---- Functions -------------------------------------------------------
  void EvaluateMathFunction(TZQBExprToken* Token);
  void EvaluateAbs(TZQBExprToken* Token);
  void EvaluateSign(TZQBExprToken* Token);
  void EvaluateCeilingFloor(TZQBExprToken* Token);
  void EvaluateRoundTruncate(TZQBExprToken* Token);
  void EvaluateTwoArgumentMath(TZQBExprToken* Token);
  void EvaluatePi(TZQBExprToken* Token);
  void EvaluateRand(TZQBExprToken* Token);
  void EvaluateConcat(TZQBExprToken* Token);
  void EvaluateLength(TZQBExprToken* Token);
  void EvaluateCase(TZQBExprToken* Token);
  void EvaluateLeftRight(TZQBExprToken* Token);
  void EvaluateSubstring(TZQBExprToken* Token);
  void EvaluatePosOccurs(TZQBExprToken* Token);
  void EvaluateReplace(TZQBExprToken* Token);
  void EvaluateRepeat(TZQBExprToken* Token);
  void EvaluateQuotedStr(TZQBExprToken* Token);
  void EvaluateTrim(TZQBExprToken* Token);
  void EvaluateCurrentDateTime(TZQBExprToken* Token);
  void EvaluateCurrentGUID(TZQBExprToken* Token);
  void EvaluateExtract(TZQBExprToken* Token);
  void EvaluateICase(TZQBExprToken* Token);
  void EvaluateIIf(TZQBExprToken* Token);
  void EvaluateIfNull(TZQBExprToken* Token);
  void EvaluateCoalesce(TZQBExprToken* Token);
  void EvaluateNullIf(TZQBExprToken* Token);
  void EvaluateCast(TZQBExprToken* Token);
  void EvaluateAvg(TZQBExprToken* Token);
  void EvaluateStdDev(TZQBExprToken* Token);
  void EvaluateRunSum(TZQBExprToken* Token);
  void EvaluateExistsFunction(TZQBExprToken* Token);

  int32_t FCharacterSet;
  TZQBEvaluateHandler FOperatorsTable[ZQB_OPERATORS_TABLE_SIZE] = {};
  TZQBEvaluateHandler FExtOperatorsTable[ZQB_EXT_OPERATORS_TABLE_SIZE] = {};
  TZQBEvaluateHandler FFunctionsTable[ZQB_FUNCTIONS_TABLE_SIZE] = {};
  // RAND's generator (xorshift64*), seeded from the kernel's random source
  // at first use; 0 = not seeded yet.
  uint64_t FRandomState = 0;
  uint64_t NextRandom();
  // Text of LIKE operands that cannot lend their units in place (reused, so
  // a row allocates nothing once they have grown).
  std::u16string FTextScratch;
  std::u16string FPatternScratch;
};
