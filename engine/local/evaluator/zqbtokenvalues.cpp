// Token values (see zqbtokenvalues.h and README.md, Token values).
#include "engine/local/evaluator/zqbtokenvalues.h"

#include <algorithm>
#include <typeinfo>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbrowlist.h"

namespace {

constexpr std::u16string_view kTokenErrorTemplate = u"An error occurred with the %s %s (%s)";
constexpr std::u16string_view kIndexErrorText =
    u"The value %s is out of the range of permissible index values";
constexpr std::u16string_view kRowReferenceText =
    u"The row value cannot be referenced in an %s operation";
// The growth step of an aggregate value set.
constexpr int32_t kAggregateGrowth = 256;

// The template's placeholders are filled in order with kind, name and detail, so a missing column
// A reads "An error occurred with the column A (The column A is not in the row)". It does not
// return, which lets callers such as RowItem and GetValue use it as a guard and go straight on
// with the checked value.
[[noreturn]] void RaiseTokenError(std::u16string_view Kind, const std::u16string& Name,
                                  const std::u16string& Detail) {
  throw EZQBException(ZQB_VALUE_ERROR, FormatMessageText(kTokenErrorTemplate,
                                                         {std::u16string(Kind), Name, Detail}));
}

// Operators outside the four parameter directions give ZQB_PARAM_UNKNOWN instead of an error, the
// same answer the ParamType methods of the references give when their declaration has no parameter
// value.
int32_t ParamTypeOf(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toINPUT:
      return ZQB_PARAM_INPUT;
    case toINPUTOUTPUT:
      return ZQB_PARAM_INPUT_OUTPUT;
    case toOUTPUT:
      return ZQB_PARAM_OUTPUT;
    case toRESULT:
      return ZQB_PARAM_RESULT;
    default:
      return ZQB_PARAM_UNKNOWN;
  }
}

// Data type, subtype, length, scale and collation of Token (in the order
// that makes the size and code page follow).
void TypeContainedValue(TZQBValue& Value, const TZQBExprToken* Token) {
  Value.SetDataType(Token->DataType());
  Value.SetSubType(Token->SubType());
  Value.SetLength(Token->Length());
  Value.SetScale(Token->Scale());
  Value.SetCollation(Token->Collation);
}

// Shared by the routine and the dynamic parameters, so both kinds get the same name, direction and
// type set-up. The caller owns the result.
std::unique_ptr<TZQBParamValue> CreateParamValue(int32_t CharacterSetToUse, TZQBExprToken* Token) {
  auto value = std::make_unique<TZQBParamValue>(CharacterSetToUse);
  value->SetName(Token->Name);
  value->SetParamType(ParamTypeOf(Token->TokenOperator));
  TypeContainedValue(*value, Token);
  return value;
}

}  // namespace

std::unique_ptr<TZQBParamValue> CreateRoutineParamValue(int32_t CharacterSetToUse,
                                                        TZQBExprToken* Token) {
  return CreateParamValue(CharacterSetToUse, Token);
}

std::unique_ptr<TZQBParamValue> CreateDynamicParamValue(int32_t CharacterSetToUse,
                                                        TZQBExprToken* Token) {
  return CreateParamValue(CharacterSetToUse, Token);
}

// ---- References ------------------------------------------------------------------

TZQBTokenReferenceValue::TZQBTokenReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                 int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBReferenceValue(CharacterSetToUse), FEvaluator(Evaluator), FToken(Token) {}

// Follows SourceToken to the token that declares the name and returns that token's value, creating
// it first if it does not exist yet. References can therefore be built or used before their
// declaration has been given a value. The source token keeps ownership, so the pointer must not be
// deleted by the caller.
TZQBValue* TZQBTokenReferenceValue::DeclaredValue() {
  TZQBExprToken* source = FToken->SourceToken;
  if (source == nullptr)
    throw EZQBPlainException(u"The reference " + FToken->Name + u" has no declaration");
  if (source->Value == nullptr) FEvaluator->CreateTokenValue(source);
  return source->Value.get();
}

// The referenced value raises with its own kind and name; one that answers
// nothing (or the reference itself) leaves the plain value's error.
void TZQBTokenReferenceValue::RaiseTruncationError(const std::u16string& ValueText,
                                                   bool IncludeValue) {
  TZQBValue* target = GetReferencedValue();
  // The comparison with this matters: a reference that resolves to itself would call this same
  // method again without end. The base class call below is reached only when the target is absent,
  // is this object, or returns without throwing.
  if (target != nullptr && target != this) target->RaiseTruncationError(ValueText, IncludeValue);
  TZQBReferenceValue::RaiseTruncationError(ValueText, IncludeValue);
}

void TZQBTokenReferenceValue::RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) {
  TZQBValue* target = GetReferencedValue();
  if (target != nullptr && target != this) target->RaiseRangeError(ValueText, IncludeValue);
  TZQBReferenceValue::RaiseRangeError(ValueText, IncludeValue);
}

void TZQBTokenReferenceValue::RaiseConversionError(const std::u16string& ValueText,
                                                   bool IncludeValue) {
  TZQBValue* target = GetReferencedValue();
  if (target != nullptr && target != this) target->RaiseConversionError(ValueText, IncludeValue);
  TZQBReferenceValue::RaiseConversionError(ValueText, IncludeValue);
}

// Takes the type from the declaration but the collation from the reference's own token, so one use
// of a name can carry another collation than its declaration. The length is not taken over.
// TypeFromToken differs in that it uses the source's collation as well.
void TZQBTokenReferenceValue::TypeFromDeclaration(TZQBValue* Source) {
  SetDataType(Source->DataType());
  SetSubType(Source->SubType());
  SetScale(Source->Scale());
  SetCollation(FToken->Collation);
}

void TZQBTokenReferenceValue::TypeFromDeclaration(TZQBExprToken* Source) {
  SetDataType(Source->DataType());
  SetSubType(Source->SubType());
  SetScale(Source->Scale());
  SetCollation(FToken->Collation);
}

void TZQBTokenReferenceValue::TypeFromToken(TZQBExprToken* Source) {
  SetDataType(Source->DataType());
  SetSubType(Source->SubType());
  SetScale(Source->Scale());
  SetCollation(Source->Collation);
}

TZQBRoutineParamReferenceValue::TZQBRoutineParamReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                               int32_t CharacterSetToUse,
                                                               TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  // Typing from the declared value forces that value into existence while the reference is being
  // constructed. Variable references type themselves from the source token instead and leave its
  // value to be created on first use.
  TypeFromDeclaration(DeclaredValue());
}

int32_t TZQBRoutineParamReferenceValue::ParamType() {
  auto* param = dynamic_cast<TZQBParamValue*>(DeclaredValue());
  return param != nullptr ? param->ParamType() : ZQB_PARAM_UNKNOWN;
}

TZQBDynamicParamReferenceValue::TZQBDynamicParamReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                               int32_t CharacterSetToUse,
                                                               TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  TypeFromDeclaration(DeclaredValue());
}

int32_t TZQBDynamicParamReferenceValue::ParamType() {
  auto* param = dynamic_cast<TZQBParamValue*>(DeclaredValue());
  return param != nullptr ? param->ParamType() : ZQB_PARAM_UNKNOWN;
}

// Brings the reference back in line when the parameter's type has changed since construction,
// where the type was copied just once. Nothing is set when data type, subtype and scale already
// agree. The collation stays as it is, because it comes from the reference's token and not from
// the parameter.
void TZQBDynamicParamReferenceValue::UpdateTypeInformation() {
  TZQBValue* param = DeclaredValue();
  if (param->DataType() == DataType() && param->SubType() == SubType() &&
      param->Scale() == Scale())
    return;
  SetDataType(param->DataType());
  SetSubType(param->SubType());
  SetScale(param->Scale());
}

// ---- Variables -------------------------------------------------------------------

TZQBVariableValue::TZQBVariableValue(int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBContainedValue(CharacterSetToUse, true), FToken(Token) {
  TypeContainedValue(*this, Token);
}

void TZQBVariableValue::RaiseTruncationError(const std::u16string& ValueText, bool IncludeValue) {
  // Names the declaring token. Array elements are variable values built on the array's token, so
  // an error in an element is reported as a variable with the array's name.
  RaiseValueError(u"variable", FToken->Name, TruncationErrorDetail(ValueText, IncludeValue));
}

void TZQBVariableValue::RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(u"variable", FToken->Name, RangeErrorDetail(ValueText, IncludeValue));
}

void TZQBVariableValue::RaiseConversionError(const std::u16string& ValueText, bool IncludeValue) {
  RaiseValueError(u"variable", FToken->Name, ConversionErrorDetail(ValueText, IncludeValue));
}

TZQBVariableReferenceValue::TZQBVariableReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                       int32_t CharacterSetToUse,
                                                       TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  // Reads the type from the declaring token and not from its value, so constructing the reference
  // does not create the variable's value.
  if (Token->SourceToken != nullptr) TypeFromDeclaration(Token->SourceToken);
}

TZQBCursorReferenceValue::TZQBCursorReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                   int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  if (Token->SourceToken != nullptr) TypeFromToken(Token->SourceToken);
}

TZQBStatementReferenceValue::TZQBStatementReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                         int32_t CharacterSetToUse,
                                                         TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  if (Token->SourceToken != nullptr) TypeFromToken(Token->SourceToken);
}

// ---- Arrays ----------------------------------------------------------------------

TZQBArrayValues::TZQBArrayValues(int32_t CharacterSetToUse, TZQBExprToken* Token,
                                 int32_t MaximumCardinality)
    : TZQBValues(CharacterSetToUse, true), FToken(Token) {
  // A missing or null bound arrives here as 0 and a negative one is raised to 0. Such an array has
  // no valid index until an assignment from another array gives it a count.
  SetCount(std::max(MaximumCardinality, 0));
}

// The position plays no part, since the elements share the type of the array's token. The caller
// must put the new object into a slot, from where SetCount deletes it when the array shrinks.
TZQBValue* TZQBArrayValues::CreateValue(int32_t) {
  return new TZQBVariableValue(FCharacterSet, FToken);
}

void TZQBArrayValues::SetCount(int32_t Value) {
  // Elements beyond a smaller count are gone: a later larger count starts
  // those positions empty.
  for (int32_t i = Value; i < FCount; ++i) {
    // Shrinking from 5 to 3 deletes slots 3 and 4, which are positions 4 and 5. When the count
    // grows the loop does not run. Each slot is cleared after its delete, so no dangling pointer
    // is left to be read or deleted a second time.
    delete FItems[static_cast<size_t>(i)];
    FItems[static_cast<size_t>(i)] = nullptr;
  }
  SetCapacity(Value);
  TZQBValues::SetCount(Value);
}

namespace {

// ARRAY [n] of the DECLARE statement that declares Token: the third
// argument of the statement (the token's upper token is the list of names).
int32_t DeclaredCardinality(const TZQBExprToken* Token) {
  // Climbs two levels, from the name to the list of names and on to the statement, then takes
  // argument 2. Any gap on the way, or a null bound, gives 0. The bound is read without being
  // evaluated here, so its value must already be set when the array value is constructed.
  const TZQBExprToken* names = Token->UpperToken;
  const TZQBExprToken* declare = names != nullptr ? names->UpperToken : nullptr;
  if (declare == nullptr || declare->NumArguments() < 3) return 0;
  const TZQBExprToken* bound = declare->Argument(2);
  if (bound == nullptr || bound->Value == nullptr || bound->Value->Null()) return 0;
  return bound->Value->AsInteger();
}

}  // namespace

TZQBArrayValuesValue::TZQBArrayValuesValue(int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBContainedValue(CharacterSetToUse, true),
      FToken(Token),
      FArrayValues(
          std::make_unique<TZQBArrayValues>(CharacterSetToUse, Token, DeclaredCardinality(Token))) {
  TypeContainedValue(*this, Token);
}

TZQBArrayValuesValue::~TZQBArrayValuesValue() = default;

// Scans down from the end for the highest filled slot, so gaps below it count: with only positions
// 1 and 4 filled, the result is 4. This is not the permitted maximum, which is
// FArrayValues->Count().
int32_t TZQBArrayValuesValue::Cardinality() const {
  for (int32_t i = FArrayValues->Count(); i > 0; --i)
    if (FArrayValues->Slot(i - 1) != nullptr) return i;
  return 0;
}

// Positions start at 1 and slots at 0, so position 3 is slot 2. An element is created on its first
// access and kept in its slot, which means later calls return the same object and Cardinality
// counts it from then on.
TZQBValue* TZQBArrayValuesValue::GetValue(int32_t Index) {
  if (Index < 1 || Index > FArrayValues->Count()) RaiseIndexError(Index);
  TZQBValue* element = FArrayValues->Slot(Index - 1);
  if (element == nullptr) {
    element = FArrayValues->CreateValue(Index - 1);
    FArrayValues->SetSlot(Index - 1, element);
  }
  return element;
}

void TZQBArrayValuesValue::RaiseIndexError(int32_t Index) {
  RaiseTokenError(u"array", FToken->Name,
                  FormatMessageText(kIndexErrorText, {IntToString(Index)}));
}

void TZQBArrayValuesValue::Assign(TZQBValue* FromValue) {
  // A reference is replaced by the array it stands for first; otherwise the next cast would fail
  // and the reference would be treated as a single value to spread over the elements.
  if (auto* reference = dynamic_cast<TZQBArrayValuesReferenceValue*>(FromValue))
    FromValue = reference->ArrayValue();
  if (auto* source = dynamic_cast<TZQBArrayValuesValue*>(FromValue)) {
    // Assigning an array to itself, directly or through a reference, changes nothing.
    if (source == this) return;
    const int32_t count = source->FArrayValues->Count();
    // The target takes over the source's count, also as the upper limit for later index checks.
    // Setting it before the loop is required, since GetValue raises for a position beyond the
    // count. Assigning an array of 3 to one of 5 drops positions 4 and 5.
    FArrayValues->SetCount(count);
    for (int32_t i = 1; i <= count; ++i)
      if (TZQBValue* element = source->FArrayValues->Slot(i - 1)) GetValue(i)->Assign(element);
    return;
  }
  // A value that is no array goes into every position up to the count, creating the elements that
  // do not exist yet. Cardinality then equals the count.
  for (int32_t i = 1; i <= FArrayValues->Count(); ++i) GetValue(i)->Assign(FromValue);
}

TZQBArrayValuesReferenceValue::TZQBArrayValuesReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                             int32_t CharacterSetToUse,
                                                             TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  if (Token->SourceToken != nullptr) TypeFromDeclaration(Token->SourceToken);
}

TZQBArrayValuesValue* TZQBArrayValuesReferenceValue::ArrayValue() {
  auto* array = dynamic_cast<TZQBArrayValuesValue*>(DeclaredValue());
  if (array == nullptr) throw EZQBPlainException(u"The reference " + FToken->Name + u" is no array");
  return array;
}

void TZQBArrayValuesReferenceValue::Assign(TZQBValue* FromValue) { ArrayValue()->Assign(FromValue); }

TZQBArrayElementReferenceValue::TZQBArrayElementReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                               int32_t CharacterSetToUse,
                                                               TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  if (Token->SourceToken != nullptr) TypeFromDeclaration(Token->SourceToken);
  TZQBExprToken* first = Token->NumArguments() > 0 ? Token->Argument(0) : nullptr;
  // The index expression lies two levels down, as the first argument of the reference's first
  // argument. Without it FIndexToken is null and the lookup uses index 0.
  FIndexToken = first != nullptr && first->NumArguments() > 0 ? first->Argument(0) : nullptr;
}

// The index expression is evaluated again on each call, so one reference can reach a different
// element each time, for example when its index is a loop variable. Callers should not keep the
// returned pointer as if it stood for a fixed element.
TZQBValue* TZQBArrayElementReferenceValue::GetReferencedValue() {
  auto* array = dynamic_cast<TZQBArrayValuesValue*>(DeclaredValue());
  if (array == nullptr) throw EZQBPlainException(u"The reference " + FToken->Name + u" is no array");
  // A missing or null index stays 0, which is below the first position, so GetValue raises the
  // index error instead of picking an element.
  int32_t index = 0;
  if (FIndexToken != nullptr) {
    FEvaluator->Evaluate(FIndexToken);
    TZQBValue* value = FIndexToken->Value.get();
    if (value != nullptr && !value->Null()) index = value->AsInteger();
  }
  return array->GetValue(index);
}

// ---- Trigger rows and row values --------------------------------------------------

TZQBRowVariableValue::TZQBRowVariableValue(int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBReferenceValue(CharacterSetToUse), FToken(Token) {}

TZQBRowValueValue::TZQBRowValueValue(int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBContainedValue(CharacterSetToUse), FToken(Token) {
  TypeContainedValue(*this, Token);
}

int32_t TZQBRowValueValue::ElementCount() const { return FToken->NumArguments(); }

// The row value holds no elements of its own: it reads them from the arguments of its token, so a
// change to an argument's value shows up here at once. The result is null for an argument without
// a token or a value.
TZQBValue* TZQBRowValueValue::Element(int32_t Index) const {
  TZQBExprToken* element = FToken->Argument(Index);
  return element != nullptr ? element->Value.get() : nullptr;
}

bool TZQBRowValueValue::GetAnyNull() {
  for (int32_t i = 0; i < ElementCount(); ++i)
    if (TZQBValue* element = Element(i); element != nullptr && element->Null()) return true;
  return false;
}

void TZQBRowValueValue::Clear() {
  for (int32_t i = 0; i < ElementCount(); ++i) {
    TZQBExprToken* token = FToken->Argument(i);
    // Constants are skipped because their value is part of the expression itself; setting them to
    // null would lose the literal for later evaluations.
    if (token == nullptr || token->TokenType == ttCONST || token->Value == nullptr) continue;
    token->Value->SetNull(true);
  }
}

void TZQBRowValueValue::Assign(TZQBValue* FromValue) {
  auto* other = dynamic_cast<TZQBRowValueValue*>(FromValue);
  if (other == nullptr || other == this) return;
  // Elements are paired by position up to the shorter row. With three elements here and two in the
  // source, the third keeps its value. A source that is no row value leaves this one unchanged.
  const int32_t count = std::min(ElementCount(), other->ElementCount());
  for (int32_t i = 0; i < count; ++i) {
    TZQBValue* target = Element(i);
    TZQBValue* source = other->Element(i);
    if (target != nullptr && source != nullptr) target->Assign(source);
  }
}

// Compares element by element from the left, and the first difference decides: (1, 5) against (1,
// 7) is equal on the first pair and takes its result from 5 against 7. A value that is no row, an
// empty row or a missing element gives -1, which means not equal but says nothing about order.
int32_t TZQBRowValueValue::Compare(TZQBValue* ValueToCompare, int32_t, bool CaseInsensitive,
                                   int32_t) {
  auto* other = dynamic_cast<TZQBRowValueValue*>(ValueToCompare);
  if (other == nullptr || ElementCount() == 0) return -1;
  const int32_t count = std::min(ElementCount(), other->ElementCount());
  for (int32_t i = 0; i < count; ++i) {
    TZQBValue* mine = Element(i);
    TZQBValue* theirs = other->Element(i);
    if (mine == nullptr || theirs == nullptr) return -1;
    // The partial length comes from this row's token and the collation from each of its elements;
    // the partial length and collation passed by the caller are ignored. Argument(i) cannot be
    // null here, because Element(i) returned a value.
    const int32_t result = mine->Compare(theirs, FToken->PartialLength, CaseInsensitive,
                                         FToken->Argument(i)->Collation);
    if (result != 0) return result;
  }
  return 0;
}

// ---- Column references ------------------------------------------------------------

TZQBColumnReferenceValue::TZQBColumnReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                   int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  TypeFromToken(Token);
}

namespace {

// A column whose place the row does not have is the engine's error, never a
// bare failure.
[[noreturn]] void RaiseColumnPosition(const TZQBExprToken* Token) {
  RaiseTokenError(u"column", Token->Name, u"The column " + Token->Name + u" is not in the row");
}

TZQBValue* RowItem(TZQBValues* Row, int32_t Index, const TZQBExprToken* Token) {
  // For a row of 3 items the indexes 0 to 2 pass. A null row raises the same error, so callers can
  // hand over a row they have not checked.
  if (Row == nullptr || Index < 0 || Index >= Row->Count()) RaiseColumnPosition(Token);
  return Row->Items(Index);
}

}  // namespace

TZQBValue* TZQBColumnReferenceValue::GetReferencedValue() {
  TZQBEvaluatorContext* context = FEvaluator->Context();
  switch (FToken->TokenType) {
    case ttCOLUMNREF:
      // A current row set in the context takes precedence over the source table. Without one, the
      // reference falls through and reads the table's active row, which is where a linked column
      // reference starts directly.
      if (context != nullptr && context->CurrentRowValues != nullptr)
        return RowItem(context->CurrentRowValues, FToken->Position, FToken);
      [[fallthrough]];
    case ttLINKEDCOLUMNREF: {
      TZQBExprToken* source = FToken->SourceToken;
      TZQBValue* value = source != nullptr ? source->Value.get() : nullptr;
      // Asked for every column of every row: the cast is made again only
      // when the source value is another object or of another type.
      if (value == nullptr) {
        // Forgetting the source value also protects the next comparison: with FSourceValue null,
        // any later value differs from it, so the test stops before it dereferences FSourceType.
        FSourceValue = nullptr;
        FSourceTable = nullptr;
      } else if (const std::type_info& type = typeid(*value);
                 value != FSourceValue || type != *FSourceType) {
        // The type is compared as well as the address because a new object of another type may be
        // placed where the old one was. Keeping the address of the type_info is sound, as such
        // objects live until the program ends.
        FSourceTable = KeptValueCast<TZQBTableReferenceValue>(value, type);
        FSourceValue = value;
        FSourceType = &type;
      }
      TZQBValues* row = FSourceTable != nullptr ? FSourceTable->ActiveRowValues() : nullptr;
      if (row == nullptr)
        RaiseTokenError(u"column", FToken->Name,
                        u"The column " + FToken->Name + u" has no open table");
      return RowItem(row, FToken->Position, FToken);
    }
    case ttROWCOLUMNREF: {
      TZQBExprToken* source = FToken->SourceToken;
      if (source != nullptr && source->Value == nullptr) FEvaluator->CreateTokenValue(source);
      auto* row =
          source != nullptr ? dynamic_cast<TZQBRowVariableValue*>(source->Value.get()) : nullptr;
      // A row variable without row values means that the running operation does not supply that
      // row, so the error names the operation and not the column.
      if (row == nullptr || row->RowValues() == nullptr) RaiseRowReferenceError(FToken->SourceName);
      return RowItem(row->RowValues(), FToken->Position, FToken);
    }
    default:
      return nullptr;
  }
}

void TZQBColumnReferenceValue::RaiseRowReferenceError(const std::u16string& RowName) {
  TZQBEvaluatorContext* context = FEvaluator->Context();
  // Without a context the operation counts as toLoadRow, which like any operation other than
  // insert, update and delete is reported as "All".
  const TZQBTableOperation operation = context != nullptr ? context->OperationType : toLoadRow;
  const char16_t* name = u"All";
  switch (operation) {
    case toInsertRow:
      name = u"INSERT";
      break;
    case toUpdateRow:
      name = u"UPDATE";
      break;
    case toDeleteRow:
      name = u"DELETE";
      break;
    default:
      break;
  }
  RaiseTokenError(u"row", RowName, FormatMessageText(kRowReferenceText, {std::u16string(name)}));
}

TZQBSelectColumnReferenceValue::TZQBSelectColumnReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                                               int32_t CharacterSetToUse,
                                                               TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token) {
  if (Token->SourceToken != nullptr) TypeFromToken(Token->SourceToken);
}

TZQBValue* TZQBSelectColumnReferenceValue::GetReferencedValue() {
  TZQBEvaluatorContext* context = FEvaluator->Context();
  TZQBExprToken* source = FToken->SourceToken;
  if (source == nullptr) RaiseColumnPosition(FToken);
  // Items of the result row run one ahead of the select positions: the column at position 2 is
  // read from item 3. Without a context the null row makes RowItem raise the column error.
  return RowItem(context != nullptr ? context->ResultRowValues : nullptr, source->Position + 1,
                 FToken);
}

// ---- Aggregate value sets ----------------------------------------------------------

TZQBAggregateValues::TZQBAggregateValues(int32_t CharacterSetToUse)
    : FCharacterSet(CharacterSetToUse) {}

TZQBAggregateValues::~TZQBAggregateValues() { FreeValues(); }

// Binary search over the first FNumValues entries, which AddValue keeps sorted. On a miss Position
// is where the value belongs: for 25 in 10, 20, 30 the search passes 20, stops before 30 and gives
// 2. Comparison is case-sensitive and uses the stored value's collation.
bool TZQBAggregateValues::Find(TZQBValue* Value, int32_t& Position) {
  int32_t low = 0;
  int32_t high = FNumValues - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    TZQBContainedValue* stored = FValues[middle].get();
    const int32_t result = stored->Compare(Value, 0, false, stored->Collation());
    if (result == 0) {
      Position = middle;
      return true;
    }
    if (result < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  Position = low;
  return false;
}

bool TZQBAggregateValues::AddValue(TZQBValue* ValueToAdd, bool Distinct) {
  int32_t position = 0;
  const bool found = Find(ValueToAdd, position);
  if (found && Distinct) return false;
  // The set stores a separate value object. Its type, length, scale and collation are set before
  // Assign so that the copy is already typed like the original when it receives the value; Find
  // later relies on the stored collation.
  auto copy = std::make_unique<TZQBContainedValue>(FCharacterSet);
  copy->SetDataType(ValueToAdd->DataType());
  copy->SetSubType(ValueToAdd->SubType());
  copy->SetLength(ValueToAdd->Length());
  copy->SetScale(ValueToAdd->Scale());
  copy->SetCollation(ValueToAdd->Collation());
  copy->Assign(ValueToAdd);
  if (FNumValues + 1 > FValuesCapacity) {
    // Rounds up to the next multiple of 256: the first value gives 256 entries, the 257th gives
    // (257 + 255) / 256 * 256 = 512. The entries past FNumValues are empty pointers.
    FValuesCapacity = (FNumValues + 1 + kAggregateGrowth - 1) / kAggregateGrowth * kAggregateGrowth;
    FValues.resize(static_cast<size_t>(FValuesCapacity));
  }
  // Source and destination overlap by one place, so the values must be moved from the back; moving
  // from the front would overwrite entries not yet moved. For a position at the end the range is
  // empty.
  std::move_backward(FValues.begin() + position, FValues.begin() + FNumValues,
                     FValues.begin() + FNumValues + 1);
  FValues[static_cast<size_t>(position)] = std::move(copy);
  ++FNumValues;
  // True means the value was new to the set, not that it was stored. Adding 5 twice without
  // Distinct stores both but returns true and then false.
  return !found;
}

// The values come out in sorted order, not in the order they were added. The delimiter stands only
// between values, and an empty set gives an empty string.
std::u16string TZQBAggregateValues::GetValuesAsString(const std::u16string& Delimiter) {
  std::u16string text;
  for (int32_t i = 0; i < FNumValues; ++i) {
    if (i > 0) text += Delimiter;
    text += FValues[static_cast<size_t>(i)]->AsString();
  }
  return text;
}

void TZQBAggregateValues::FreeValues() {
  // The vector keeps its size and FValuesCapacity stays valid, so a set that is filled again
  // reuses the room it has.
  for (int32_t i = 0; i < FNumValues; ++i) FValues[static_cast<size_t>(i)].reset();
  FNumValues = 0;
}

TZQBAggregateFunctionReferenceValue::TZQBAggregateFunctionReferenceValue(
    TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse, TZQBExprToken* Token)
    : TZQBTokenReferenceValue(Evaluator, CharacterSetToUse, Token),
      FRowValues(std::make_unique<TZQBSparseBitmap>(true, true, 0)) {
  TypeFromToken(Token);
}

TZQBAggregateFunctionReferenceValue::~TZQBAggregateFunctionReferenceValue() = default;

// The function's result lives in the result row, in the cell of the token directly above the
// function, again one item after that token's position.
TZQBValue* TZQBAggregateFunctionReferenceValue::GetReferencedValue() {
  TZQBEvaluatorContext* context = FEvaluator->Context();
  TZQBExprToken* cell = FToken->UpperToken;
  if (cell == nullptr) RaiseColumnPosition(FToken);
  return RowItem(context != nullptr ? context->ResultRowValues : nullptr, cell->Position + 1,
                 FToken);
}

TZQBAggregateValues* TZQBAggregateFunctionReferenceValue::GetGroupValues() {
  // The key: the result row's number in the result table, or the number the
  // row will get when it is not stored yet.
  int32_t key = 1;
  TZQBEvaluatorContext* context = FEvaluator->Context();
  if (auto* row = context != nullptr ? dynamic_cast<TZQBRowsetRowValues*>(context->ResultRowValues)
                                     : nullptr;
      row != nullptr && row->Row() != nullptr) {
    // A row that is not stored yet has no positive number, so with 4 rows in the result table its
    // key is 5. The set is found again after storing only if the row really receives that number.
    // Without a context or a result row, the key stays 1.
    key = row->Row()->Number() > 0 ? row->Row()->Number()
                                   : row->Row()->RowsetManager()->RowCount() + 1;
  }
  TZQBBaseObject* stored = nullptr;
  if (FRowValues->BitSet(key, stored) && stored != nullptr)
    return static_cast<TZQBAggregateValues*>(stored);
  auto* set = new TZQBAggregateValues(FEvaluator->CharacterSet());
  FRowValues->SetBit(key, set, true);
  return set;
}

bool TZQBAggregateFunctionReferenceValue::AddValue(TZQBValue* ValueToAdd, bool Distinct) {
  TZQBAggregateValues* set = GetGroupValues();
  // A null result cell while the set still holds values is taken as the start of a new
  // accumulation, so the old values are dropped before the new one is added. Callers must
  // therefore add a value before they update the cell, and keep the cell non-null between
  // additions that belong together.
  if (set->NumValues() > 0 && GetReferencedValue()->Null()) set->FreeValues();
  return set->AddValue(ValueToAdd, Distinct);
}

std::u16string TZQBAggregateFunctionReferenceValue::GetValuesAsString(
    const std::u16string& Delimiter) {
  // Asking for a group that has no set yet creates an empty one, so the result is an empty string.
  return GetGroupValues()->GetValuesAsString(Delimiter);
}
