// TZQBExprValidater: the semantic checker of parsed SQL. It walks the token
// tree of one compiled expression once, binds every name through the
// expression's hooks, types every operator, function and predicate, rewrites
// what later stages need (Boolean leaves as comparisons with TRUE, numbered
// dynamic parameters, hidden select columns, single-table conditions moved
// onto their tables, partial aggregates) and raises the first error it finds
// as engine error 700 at the first leaf of the offending token.
//
// Calling protocol: Initialize(Expr); set RequiredDataType / SubType (and
// TransformBooleans for filters); Validate. After a failed Validate the
// caller calls Initialize(Expr) and Unlock, which releases every catalogue
// read the validation began; a successful one keeps them until Unlock.
// Initialize remembers the expression that was current before it, so a
// validation started while another runs gives the outer one its expression
// back when it ends. One validater per session, used by its thread only.
// The rules live in one unit per area: zqbvalidate.cpp (frame, dispatch,
// errors, name resolution, release walks), zqbvalidateexpr.cpp (operators,
// predicates and type rules), zqbvalidatequery.cpp (queries),
// zqbvalidatefuncs.cpp (built-in functions) and zqbvalidatestmt.cpp
// (statements and procedural code). See engine/sql/README.md, Validation.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/sql/zqbtoken.h"

class TZQBCompiledExpr;

// A set of (data type, subtype) pairs: data types 0..14, subtypes 0..255.
// A type is in the set when at least one of its subtypes is.
class TZQBTypeSet {
 public:
  TZQBTypeSet() = default;
  // Every valid subtype of each type (0 for the types without subtypes).
  TZQBTypeSet(std::initializer_list<int32_t> DataTypes);

  bool Contains(int32_t DataType, int32_t SubType) const;
  bool HasType(int32_t DataType) const;
  TZQBTypeSet& Add(int32_t DataType);
  TZQBTypeSet& Add(int32_t DataType, std::initializer_list<int32_t> SubTypes);
  TZQBTypeSet& Add(const TZQBTypeSet& Other);
  TZQBTypeSet operator|(const TZQBTypeSet& Other) const;
  const std::bitset<256>& SubTypes(int32_t DataType) const { return FSubTypes[DataType]; }

 private:
  std::array<std::bitset<256>, 15> FSubTypes;
};

// The named classes of the type rules (built once; shared by every thread).
namespace zqbtypes {
const TZQBTypeSet& Null();
const TZQBTypeSet& Text();           // character, CLOB
const TZQBTypeSet& TextOrLob();      // character, CLOB, BLOB
const TZQBTypeSet& BooleanOrInteger();
const TZQBTypeSet& Integer();        // SmallInt, Integer, BigInt
const TZQBTypeSet& Numeric();        // the integer types, Float, Decimal
const TZQBTypeSet& Intervals();      // every year-month and day-time interval
const TZQBTypeSet& SingleFieldIntervals();
const TZQBTypeSet& NumericOrInterval();
const TZQBTypeSet& NumericDateTimeOrInterval();
const TZQBTypeSet& Boolean();
const TZQBTypeSet& Date();
const TZQBTypeSet& Time();
}  // namespace zqbtypes

// "A, B, or C expression" for a set; the year-month subtype 2 is never named.
std::u16string TypeSetText(const TZQBTypeSet& Set);
// "A or B expression" for a list of token kinds (kinds without a name skipped).
std::u16string TokenKindText(std::initializer_list<TZQBTokenType> Kinds);

class TZQBExprValidater : public TZQBBaseObject {
 public:
  using THandler = void (TZQBExprValidater::*)(TZQBExprToken*);

  TZQBExprValidater();
  ~TZQBExprValidater() override;
  TZQBExprValidater(const TZQBExprValidater&) = delete;
  TZQBExprValidater& operator=(const TZQBExprValidater&) = delete;

  // ---- Calling protocol ----------------------------------------------------
  void Initialize(TZQBCompiledExpr* ExprToValidate);
  // Validates the expression's tree; the previous expression is current
  // again afterwards, also when it raises.
  void Validate();
  // Releases what validation of the expression's tree began (nothing when
  // it has no tree); the previous expression is current again afterwards.
  void Unlock();

  TZQBCompiledExpr* Expr() const { return FExpr; }
  int32_t RequiredDataType() const { return FRequiredDataType; }
  void SetRequiredDataType(int32_t Value) { FRequiredDataType = Value; }
  int32_t RequiredSubType() const { return FRequiredSubType; }
  void SetRequiredSubType(int32_t Value) { FRequiredSubType = Value; }
  bool TransformBooleans() const { return FTransformBooleans; }
  void SetTransformBooleans(bool Value) { FTransformBooleans = Value; }
  TZQBTokenOperator ParamOperator() const { return FParamOperator; }
  void SetParamOperator(TZQBTokenOperator Value) { FParamOperator = Value; }
  int32_t ParamNum() const { return FParamNum; }

  // Forwards to the current expression's hook.
  virtual bool IsTextIndexedColumn(TZQBExprToken* Token);

  // ---- Type rules (no state; public for the callers that type values) -----
  static int32_t BinaryResultType(TZQBTokenOperator Operator, int32_t LeftType,
                                  int32_t LeftSubType, int32_t RightType, int32_t RightSubType);
  static int32_t BinaryResultSubType(TZQBTokenOperator Operator, int32_t LeftType,
                                     int32_t LeftSubType, int32_t RightType,
                                     int32_t RightSubType);
  static int32_t BinaryResultCollation(TZQBTokenOperator Operator, int32_t LeftType,
                                       int32_t LeftSubType, int32_t LeftCollation);
  static int32_t UnaryResultType(TZQBTokenOperator Operator, int32_t OperandType);
  static int32_t UnaryResultSubType(TZQBTokenOperator Operator, int32_t OperandType,
                                    int32_t OperandSubType);
  // What a value may be to be assigned to (DataType, SubType). ValueIsLob
  // widens character and bytes targets to CLOB and BLOB values. The set is
  // the thread's, valid until the thread's next call.
  static const TZQBTypeSet& AssignableTypeSet(bool ValueIsLob, int32_t DataType, int32_t SubType);
  static TZQBTypeSet BuildAssignableTypeSet(bool ValueIsLob, int32_t DataType, int32_t SubType);
  // What a CAST to (DataType, SubType) accepts.
  static TZQBTypeSet CastTypeSet(int32_t DataType, int32_t SubType);

 private:
  // ---- Dispatch (zqbvalidate.cpp) ------------------------------------------
  void ValidateStatement(TZQBExprToken* Token);
  void ValidateControl(TZQBExprToken* Token);
  void NoCheck(TZQBExprToken* Token);

  // ---- Errors (zqbvalidate.cpp); none returns -------------------------------
  std::u16string TokenText(TZQBExprToken* Token);
  [[noreturn]] void RaiseAt(TZQBExprToken* Token, const std::u16string& Message);
  [[noreturn]] void TypeSetError(TZQBExprToken* Token, const TZQBTypeSet& Set);
  [[noreturn]] void ExpectedError(TZQBExprToken* Token, const std::u16string& What);
  [[noreturn]] void TokenKindError(TZQBExprToken* Token, std::initializer_list<TZQBTokenType> Kinds);
  [[noreturn]] void InvalidExpressionError(TZQBExprToken* Token, const std::u16string& Reason);

  // ---- Shared checks (zqbvalidate.cpp) --------------------------------------
  void CheckTypeSet(TZQBExprToken* Token, const TZQBTypeSet& Set);
  void CheckTokenKind(TZQBExprToken* Token, std::initializer_list<TZQBTokenType> Kinds);
  void CheckArgumentKinds(TZQBExprToken* Token, std::initializer_list<TZQBTokenType> Kinds);
  void CheckNoRowValue(TZQBExprToken* Token);
  void CheckNoArrayRef(TZQBExprToken* Token);
  void CheckNoBlob(TZQBExprToken* Token);
  void CheckNotNullConstant(TZQBExprToken* Token);
  void CheckText(TZQBExprToken* Token) { CheckTypeSet(Token, zqbtypes::Text()); }
  void CheckInteger(TZQBExprToken* Token) { CheckTypeSet(Token, zqbtypes::Integer()); }
  void CheckNumeric(TZQBExprToken* Token) { CheckTypeSet(Token, zqbtypes::Numeric()); }
  static bool IsRowValue(const TZQBExprToken* Token);
  static int32_t RowValueCount(const TZQBExprToken* Token);
  static TZQBExprToken* RowValueMember(TZQBExprToken* Token, int32_t Index);
  template <typename TEach>
  void ForEachMemberPair(TZQBExprToken* A, TZQBExprToken* B, TZQBExprToken* CountAt, TEach&& Each);
  void CopySourceType(TZQBExprToken* Token);

  // ---- Name resolution (zqbvalidate.cpp) ------------------------------------
  void ResolveSourceColumn(TZQBExprToken* Token);
  void ResolveColumnName(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag);
  void ResolveDynamicParameter(TZQBExprToken* Token);
  bool ResolveParameter(TZQBExprToken* Token, bool RaiseError);
  bool ResolveVariable(TZQBExprToken* Token, bool RaiseError);
  void ResolveCursor(TZQBExprToken* Token);
  void ResolveStatement(TZQBExprToken* Token);
  void ResolveLabel(TZQBExprToken* Token);
  void CheckCollations(TZQBExprToken* Token);
  void TransformBoolean(TZQBExprToken* Token);

  // ---- Release walks (zqbvalidate.cpp) --------------------------------------
  void ReleaseStatement(TZQBExprToken* Token);
  void ReleaseRoutine(TZQBExprToken* Token);
  void ReleaseBlock(TZQBExprToken* Token);
  void ReleaseControl(TZQBExprToken* Token);
  void ReleaseExpression(TZQBExprToken* Token);
  void ReleaseQuery(TZQBExprToken* Token);

  // ---- Expressions (zqbvalidateexpr.cpp) ------------------------------------
  void ValidateExpression(TZQBExprToken* Token);
  // ValidateExpression, CheckNoRowValue and CheckNoArrayRef.
  void ValidateOperand(TZQBExprToken* Token);
  void ValidateColumnRef(TZQBExprToken* Token);
  void ValidateVariableRef(TZQBExprToken* Token);
  void ValidateConstant(TZQBExprToken* Token);
  void ValidateBinary(TZQBExprToken* Token);
  void ValidateUnary(TZQBExprToken* Token);
  void ValidatePredicate(TZQBExprToken* Token);
  void ValidateSubQuery(TZQBExprToken* Token);
  void CheckOperands(TZQBTokenOperator Operator, int32_t DataType, int32_t SubType,
                     TZQBExprToken* Left, TZQBExprToken* Right);
  void CheckRowIdentifier(TZQBExprToken* Token);
  void ApplyCollateClause(TZQBExprToken* Token);
  void InferFromDynamicParameter(TZQBExprToken* Left, TZQBExprToken* Right);
  void TypeDynamicParameter(TZQBExprToken* Token, int32_t DataType, int32_t SubType = 0);
  void TypeDynamicParameterAs(TZQBExprToken* Token, const TZQBExprToken* Model);
  void InferResultType(int32_t FirstIndex, TZQBExprToken* Token);
  static void WidenResultType(TZQBExprToken* Token, const TZQBExprToken* Other);
  void CheckAssignable(TZQBExprToken* Value, TZQBExprToken* Target);
  void CheckCastTypes(TZQBExprToken* Value, TZQBExprToken* Token);
  void ValidateDataTypeToken(TZQBExprToken* Token);
  void CheckConstantText(TZQBExprToken* Token);
  void CheckConstantInteger(TZQBExprToken* Token);
  void CheckConstantNumber(TZQBExprToken* Token);

  // ---- Queries (zqbvalidatequery.cpp) ---------------------------------------
  void ValidateQuery(TZQBExprToken* Query, bool IncludeTemporary);
  void ValidateFromClause(TZQBExprToken* Query, bool IncludeTemporary);
  void ValidateCondition(TZQBExprToken* Holder, int32_t Index);
  void ValidateSelectList(TZQBExprToken* Query);
  void ValidateSelectColumn(TZQBExprToken* Query, TZQBExprToken* Column);
  void NameSelectColumn(TZQBExprToken* Query, TZQBExprToken* Column);
  void CheckAggregateUse(TZQBExprToken* Query);
  void ValidateInto(TZQBExprToken* Query);
  void ValidateGroupBy(TZQBExprToken* Query);
  void ValidateOrderBy(TZQBExprToken* Query);
  void ValidateNextQuery(TZQBExprToken* Query);
  void AddImplicitOrderBy(TZQBExprToken* Query);
  void ValidateExtraClauses(TZQBExprToken* Query);
  void CheckDuplicateTableNames(TZQBExprToken* Query);
  void ArrangeJoins(TZQBExprToken* Query);
  bool IsScalarSubquery(const TZQBExprToken* Query) const;
  void BindToSelectColumn(TZQBExprToken* Query, TZQBExprToken* Expression, bool ByName,
                          bool NoBlobCheck, bool KeepMatches);
  TZQBExprToken* FindAliasColumn(TZQBExprToken* Query, const TZQBExprToken* Expression);
  void AddSetOrderColumn(TZQBExprToken* Query, const TZQBExprToken* Expression);
  void MakeSelectColumnRef(TZQBExprToken* Expression, TZQBExprToken* Column, bool NoBlobCheck);
  static bool IsColumnPosition(const TZQBExprToken* Expression);
  static bool IsDigits(const std::u16string& Text);
  void BindToColumnPosition(TZQBExprToken* Query, TZQBExprToken* Expression);
  TZQBExprToken* AddHiddenSelectColumn(TZQBExprToken* Query, const TZQBExprToken* Expression);
  void BindAggregates(TZQBExprToken* Query, TZQBExprToken* Expression, bool BindColumns,
                      bool BindQueries);
  void CheckNoOuterReferences(TZQBExprToken* Query, TZQBExprToken* Having);
  void AddPartialAggregates(TZQBExprToken* Query, TZQBExprToken* Aggregate);
  TZQBExprToken* AttachTable(TZQBExprToken* Query, TZQBExprToken* Condition);
  bool AttachCondition(TZQBExprToken* Query, TZQBExprToken* Condition, TZQBExprToken* Join);
  void DistributeWhereConditions(TZQBExprToken* Query);
  bool MoveWhereCondition(TZQBExprToken* Query, TZQBExprToken*& Condition);
  void DistributeJoinConditions(TZQBExprToken* Query);
  bool MoveJoinCondition(TZQBExprToken* Query, TZQBExprToken* Join,
                         TZQBExprToken*& Condition, bool InsideOr);
  void CombineConditionLists(TZQBExprToken* Query);

  // ---- Built-in functions (zqbvalidatefuncs.cpp) ----------------------------
  void FillFunctionsTable();
  void ValidateFunction(TZQBExprToken* Token);
  void ValidateArguments(TZQBExprToken* Token);
  void ValidateSumFunction(TZQBExprToken* Token);
  void ValidateSumSquareFunction(TZQBExprToken* Token);
  void ValidateMinMaxFunction(TZQBExprToken* Token);
  void ValidateAvgFunction(TZQBExprToken* Token);
  void ValidateStdDevFunction(TZQBExprToken* Token);
  void ValidateCountFunction(TZQBExprToken* Token);
  void ValidateListFunction(TZQBExprToken* Token);
  void ValidateCaseFunction(TZQBExprToken* Token);
  void ValidateCaseOptions(TZQBExprToken* Token);
  void ValidateCaseResults(TZQBExprToken* Token);
  void ValidateCastFunction(TZQBExprToken* Token);
  void ValidateUpperLowerFunction(TZQBExprToken* Token);
  bool ValidateTextAndCount(TZQBExprToken* Token, TZQBExprToken*& Text, TZQBExprToken*& Count);
  void ValidateLeftRightFunction(TZQBExprToken* Token);
  void ValidateRepeatFunction(TZQBExprToken* Token);
  void ValidateSubstringFunction(TZQBExprToken* Token);
  void ValidateConcatFunction(TZQBExprToken* Token);
  void ValidateTrimFunction(TZQBExprToken* Token);
  void ValidateReplaceFunction(TZQBExprToken* Token);
  void ValidatePosFunction(TZQBExprToken* Token);
  void ValidateLengthFunction(TZQBExprToken* Token);
  void ValidateQuotedStrFunction(TZQBExprToken* Token);
  void ValidateAbsFunction(TZQBExprToken* Token);
  void ValidateRoundFunction(TZQBExprToken* Token);
  void ValidateOneNumberFunction(TZQBExprToken* Token, int32_t ResultType);
  void ValidateFloatFunction(TZQBExprToken* Token);
  void ValidateIntegerFunction(TZQBExprToken* Token);
  void ValidateTwoFloatFunction(TZQBExprToken* Token);
  void ValidatePiFunction(TZQBExprToken* Token);
  void ValidateRandFunction(TZQBExprToken* Token);
  void ValidateExtractFunction(TZQBExprToken* Token);
  void ValidateIfFunction(TZQBExprToken* Token);
  void ValidateIfNullFunction(TZQBExprToken* Token);
  void ValidateNullIfFunction(TZQBExprToken* Token);
  void ValidateCoalesceFunction(TZQBExprToken* Token);
  void ValidateExistsFunction(TZQBExprToken* Token);
  void ValidateTruthFunction(TZQBExprToken* Token);
  void ValidateInTransFunction(TZQBExprToken* Token);
  void ValidateCursorFunction(TZQBExprToken* Token);
  void ValidateColumnNameFunction(TZQBExprToken* Token);
  void ValidateStatementFunction(TZQBExprToken* Token);
  void ValidateCardinalityFunction(TZQBExprToken* Token);
  void ValidateUDF(TZQBExprToken* Token);

  // ---- Statements and procedural code (zqbvalidatestmt.cpp) -----------------
  void FillStatementTables();
  void ValidateRoutine(TZQBExprToken* Token);
  void ValidateCreateAlter(TZQBExprToken* Token);
  void ValidateInsert(TZQBExprToken* Token);
  void ValidateUpdate(TZQBExprToken* Token);
  void ValidateDelete(TZQBExprToken* Token);
  void ValidateTargetTable(TZQBExprToken* Clause);
  void ValidateDmlWhere(TZQBExprToken* Clause);
  void ValidateBackup(TZQBExprToken* Token);
  void ValidateCompare(TZQBExprToken* Token);
  void ValidateMigrate(TZQBExprToken* Token);
  void ValidateImportExport(TZQBExprToken* Token);
  void ValidateEnable(TZQBExprToken* Token);
  void ValidateReset(TZQBExprToken* Token);
  void ValidateSession(TZQBExprToken* Token);
  void ValidateTableElements(TZQBExprToken* Token);
  void ValidateColumnDefinition(TZQBExprToken* Column);
  void ValidateConstraintDefinition(TZQBExprToken* Constraint);
  void ValidateTableOptions(TZQBExprToken* Token);
  void CheckErrorCode(TZQBExprToken* Code, TZQBExprToken* Message);
  void CheckSecretText(TZQBExprToken* Token);
  void ValidateBlock(TZQBExprToken* Block);
  void ValidateDeclarations(TZQBExprToken* Block);
  void ValidateConditionValue(TZQBExprToken* Holder, int32_t Index);
  void CheckAssignTarget(TZQBExprToken* Target, TZQBExprToken* Value);
  void ValidateSetControl(TZQBExprToken* Token);
  void ValidateIfControl(TZQBExprToken* Token);
  void ValidateLoopControl(TZQBExprToken* Token);
  void ValidateRepeatControl(TZQBExprToken* Token);
  void ValidateWhileControl(TZQBExprToken* Token);
  void ValidateReturnControl(TZQBExprToken* Token);
  void ValidateRaiseControl(TZQBExprToken* Token);
  void ValidateMessageControl(TZQBExprToken* Token);
  void ValidateProgressControl(TZQBExprToken* Token);
  void ValidateCacheControl(TZQBExprToken* Token);
  void ValidateStartTransControl(TZQBExprToken* Token);
  void ValidateUseControl(TZQBExprToken* Token);
  void ValidatePrepareControl(TZQBExprToken* Token);
  void ValidateExecuteImmediateControl(TZQBExprToken* Token);
  void ValidateExecuteControl(TZQBExprToken* Token);
  void ValidateReferenceControl(TZQBExprToken* Token);
  void ValidateFetchControl(TZQBExprToken* Token);
  void ValidateCursorChangeControl(TZQBExprToken* Token);
  void ValidateCallControl(TZQBExprToken* Token);

  // ---- State -----------------------------------------------------------------
  TZQBCompiledExpr* FLastExpr = nullptr;  // reference
  TZQBCompiledExpr* FExpr = nullptr;      // reference
  std::array<THandler, ZQB_LAST_FUNCTION - ZQB_FIRST_FUNCTION + 1> FFunctionsTable{};
  std::array<THandler, ZQB_LAST_STATEMENT - ZQB_FIRST_STATEMENT + 1> FStatementsTable{};
  std::array<THandler, ZQB_LAST_CONTROL - ZQB_FIRST_CONTROL + 1> FControlsTable{};
  int32_t FRequiredDataType = 0;
  int32_t FRequiredSubType = 0;
  bool FTransformBooleans = false;
  TZQBTokenOperator FParamOperator = toINPUT;
  int32_t FParamNum = 1;
  // Operands of PASSWORD clauses being checked: messages about a token
  // inside one write '<Password>' instead of its text.
  std::vector<const TZQBExprToken*> FSecretOperands;
};

// Limits of a query's GROUP BY and ORDER BY lists.
constexpr int32_t ZQB_MAX_GROUP_BY_COLUMNS = 256;
constexpr int32_t ZQB_MAX_ORDER_BY_COLUMNS = 256;
