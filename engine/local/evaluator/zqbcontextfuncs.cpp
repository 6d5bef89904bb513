// Aggregates and context functions of the session's evaluator: the steps of
// COUNT, MAX, MIN, SUM, SUMSQUARE and LIST that the query manager runs once
// per source row of a group, and the functions that report the session,
// database, transaction, trigger and exception state, and the word search
// of CONTAINS through a column's text index (zqblocalevaluator.h;
// README.md beside this file, Aggregates and context functions).
//
// An aggregate token's value is a TZQBAggregateFunctionReferenceValue: it
// reads and writes the aggregate's cell in the result row being built, so a
// step reads the cell, adds the row's value and writes it back. A NULL
// argument is never aggregated; a DISTINCT aggregate uses a value only when
// it is the first of its kind in the group (the group's value set says so).
// Integer sums are checked: a sum that leaves its type raises 1011 (range).
#include <cmath>
#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/evaluator/zqbtokenvalues.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// CURRENT_VERSION: 2.36 in ten-thousandths.
constexpr int64_t kCurrentVersion = 23600;

// Answers nil for a nil token, a negative index or an index past the last argument, so the callers
// below can treat an optional argument as simply absent.
TZQBExprToken* ArgumentOrNil(const TZQBExprToken* Token, int32_t Index) {
  if (Token == nullptr || Index < 0 || Index >= Token->NumArguments()) return nullptr;
  return Token->Argument(Index);
}

// The digits of std::to_string are plain ASCII, so widening them one by one gives correct UTF-16.
std::u16string NumberText(int64_t Value) {
  const std::string digits = std::to_string(Value);
  return std::u16string(digits.begin(), digits.end());
}

// The text of a count of ten-thousandths, for a range error.
std::u16string ScaledText(int64_t Value, int64_t Addend) {
  // Callers come here after the 64-bit addition has overflowed. Two int64 values always fit in 128
  // bits, so the sum is formed again exactly.
  const __int128 total = static_cast<__int128>(Value) + Addend;
  const bool negative = total < 0;
  // The magnitude is taken in unsigned arithmetic, where negation is defined for every value; the
  // sign is kept apart in negative.
  unsigned __int128 u =
      negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  std::u16string digits;
  // A do loop, so that a total of 0 still yields one digit.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  while (digits.size() < 5) digits.insert(digits.begin(), u'0');
  // The padding to five digits guarantees one digit before the point: a total of 5 becomes 00005
  // and then 0.0005, and 17500 becomes 1.7500.
  digits.insert(digits.end() - 4, u'.');
  // The sign goes on last; put in earlier, it would count as a digit in the padding and end up
  // behind the zeros.
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

// Text of an integer sum for a range error, exact even where the sum itself has overflowed.
// 2147483647 + 1 still fits 64 bits and takes the short way; 9223372036854775807 + 1 does not and
// is spelled out digit by digit as 9223372036854775808.
std::u16string SumText(int64_t Value, int64_t Addend) {
  const __int128 total = static_cast<__int128>(Value) + Addend;
  if (total >= INT64_MIN && total <= INT64_MAX) return NumberText(static_cast<int64_t>(total));
  // Beyond 64 bits only in its sign and magnitude class: the text is exact.
  const bool negative = total < 0;
  unsigned __int128 u =
      negative ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

// The value a reference of an integer type stands for, where that value
// has the type itself: reading and writing it is what the reference's
// forwarded slots do, without their look-up at each one. Otherwise Value.
TZQBValue* IntegerTarget(TZQBValue* Value) {
  const int32_t type = Value->DataType();
  if (type != ZQB_DT_SMALLINT && type != ZQB_DT_INTEGER && type != ZQB_DT_BIGINT) return Value;
  // A nil answer means there is nothing to forward to. A forwarded value of another type is not
  // used either, since going past the reference would then skip whatever conversion its own slots
  // do.
  TZQBValue* forwarded = Value->ForwardedValue();
  return forwarded != nullptr && forwarded->DataType() == type ? forwarded : Value;
}

// MIN (Greater false) or MAX of an integer type kept in that type, on the
// values the argument and the aggregate's cell stand for: a reference
// forwards every slot to its value, so one look-up each serves the
// comparison and the copy, which read and write the same slots as the
// general ones do. False (nothing done) where the types differ anywhere on
// the way: the general comparison and assignment then.
bool KeepIntegerExtreme(TZQBValue* Value, TZQBValue* Cell, bool Greater) {
  const int32_t type = Value->DataType();
  if (type != Cell->DataType() ||
      (type != ZQB_DT_SMALLINT && type != ZQB_DT_INTEGER && type != ZQB_DT_BIGINT))
    return false;
  // One look-up for each side; nil means the value stands for itself. The types are tested again
  // afterwards, because a reference and the value behind it may differ in type.
  TZQBValue* from = Value->ForwardedValue();
  TZQBValue* to = Cell->ForwardedValue();
  if (from == nullptr) from = Value;
  if (to == nullptr) to = Cell;
  if (from->DataType() != type || to->DataType() != type) return false;
  // Each type is read through its own getter and widened to 64 bits, so one comparison serves all
  // three without loss.
  auto read = [type](TZQBValue* V) -> int64_t {
    if (type == ZQB_DT_BIGINT) return V->GetLargeInt();
    if (type == ZQB_DT_INTEGER) return V->GetInteger();
    return V->GetSmallInt();
  };
  // A NULL cell is a group without a value yet: the first value is copied without comparing. The
  // argument needs no such test, as AggregateArgument never hands on a NULL.
  if (!to->GetNull()) {
    const int64_t candidate = read(from);
    const int64_t current = read(to);
    // True means handled, not replaced: the cell already holds the extreme, and the caller must
    // not go on to the general comparison. Equal values leave the cell alone.
    if (Greater ? candidate <= current : candidate >= current) return true;
  }
  to->Assign(from);
  return true;
}

}  // namespace

// ---- Aggregates ----------------------------------------------------------------------

TZQBAggregateFunctionReferenceValue* TZQBLocalExprEvaluator::AggregateValue(TZQBExprToken* Token) {
  // The value is made on first use. The cast then decides whether the token really has a cell in a
  // result row; a token with any other kind of value raises instead of aggregating into nothing.
  if (Token->Value == nullptr) CreateTokenValue(Token);
  auto* value = dynamic_cast<TZQBAggregateFunctionReferenceValue*>(Token->Value.get());
  if (value == nullptr)
    throw EZQBPlainException(u"The aggregate function is not part of a query's select columns");
  return value;
}

// Nil means that this row adds nothing: there is no argument, it is NULL, or it is a repeat under
// DISTINCT. Callers need no further NULL test, and after a non-nil answer they may use
// Token->Argument(0) freely.
TZQBValue* TZQBLocalExprEvaluator::AggregateArgument(TZQBExprToken* Token,
                                                     TZQBAggregateFunctionReferenceValue* Cell,
                                                     bool Distinct) {
  TZQBExprToken* argument = ArgumentOrNil(Token, 0);
  if (argument == nullptr) return nullptr;
  EvaluateToken(argument);
  TZQBValue* value = argument->Value.get();
  if (value == nullptr || value->Null()) return nullptr;
  // This comes after the NULL test, so NULLs never enter the group's value set. AddValue records
  // the value as well as testing it, so it must run just once per row.
  if (Distinct && !Cell->AddValue(value, true)) return nullptr;
  return value;
}

// For a group of NULL, 5, 5, 7 the cell goes 0, 1, 2, 3; with DISTINCT it goes 0, 1, 1, 2, because
// the second 5 is refused by the value set.
void TZQBLocalExprEvaluator::EvaluateCount(TZQBExprToken* Token) {
  TZQBAggregateFunctionReferenceValue* cell = AggregateValue(Token);
  TZQBExprToken* argument = ArgumentOrNil(Token, 0);
  // COUNT(*) is recognised by its argument, a column reference named *. It counts rows, so the
  // argument is neither evaluated nor tested for NULL.
  const bool star =
      argument != nullptr && argument->TokenType == ttCOLUMNREF && argument->Name == u"*";
  // The star test has to stand first: it keeps the * from being evaluated as a column. A TokenID
  // other than 0 marks the DISTINCT form.
  if (!star && AggregateArgument(Token, cell, Token->TokenID != 0) == nullptr) {
    // Nothing counted: a group of NULLs counts 0, never NULL.
    if (cell->Null()) cell->SetAsInteger(0);
    return;
  }
  TZQBValue* counted = IntegerTarget(cell);
  const int32_t count = counted->Null() ? 0 : counted->AsInteger();
  // Tested before the addition, since count + 1 would overflow a signed 32-bit integer. SumText
  // works in wider arithmetic and can still name the result, 2147483648.
  if (count == INT32_MAX) cell->RaiseRangeError(SumText(count, 1), true);
  counted->SetAsInteger(count + 1);
}

void TZQBLocalExprEvaluator::EvaluateMax(TZQBExprToken* Token) {
  TZQBAggregateFunctionReferenceValue* cell = AggregateValue(Token);
  TZQBValue* value = AggregateArgument(Token, cell, Token->TokenID != 0);
  // The integer path settles the row when it answers true, whether or not it changed the cell.
  // Everything else falls through to the general comparison.
  if (value == nullptr || KeepIntegerExtreme(value, cell, true)) return;
  // An empty cell takes the first value. After that only a strictly greater one replaces it, so
  // among values equal under the argument's collation the first one met stays.
  if (cell->Null() || value->Compare(cell, 0, false, Token->Argument(0)->Collation) > 0)
    cell->Assign(value);
}

void TZQBLocalExprEvaluator::EvaluateMin(TZQBExprToken* Token) {
  TZQBAggregateFunctionReferenceValue* cell = AggregateValue(Token);
  TZQBValue* value = AggregateArgument(Token, cell, Token->TokenID != 0);
  if (value == nullptr || KeepIntegerExtreme(value, cell, false)) return;
  // The mirror of EvaluateMax: only a strictly smaller value replaces the cell, and the comparison
  // again uses the argument's collation.
  if (cell->Null() || value->Compare(cell, 0, false, Token->Argument(0)->Collation) < 0)
    cell->Assign(value);
}

void TZQBLocalExprEvaluator::EvaluateSum(TZQBExprToken* Token) {
  TZQBAggregateFunctionReferenceValue* cell = AggregateValue(Token);
  TZQBValue* value = AggregateArgument(Token, cell, Token->TokenID != 0);
  if (value == nullptr) return;
  // Read once before the cell is written. A group with only NULL arguments returns above and
  // leaves the cell NULL, unlike COUNT, which writes 0.
  const bool empty = cell->Null();
  // The type of the result, not that of the argument, decides in which arithmetic the sum is kept.
  switch (Token->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER: {
      TZQBValue* sum = IntegerTarget(cell);
      const int32_t x = empty ? 0 : sum->AsInteger();
      const int32_t y = IntegerTarget(value)->AsInteger();
      int32_t total = 0;
      // The builtin reports overflow instead of running into undefined behaviour. The error text
      // is computed from x and y again, because total holds only the wrapped result.
      if (__builtin_add_overflow(x, y, &total)) cell->RaiseRangeError(SumText(x, y), true);
      sum->SetAsInteger(total);
      return;
    }
    case ZQB_DT_BIGINT: {
      const int32_t type = Token->Argument(0)->DataType();
      if (type != ZQB_DT_INTEGER && type != ZQB_DT_BIGINT) return;
      TZQBValue* sum = IntegerTarget(cell);
      const int64_t x = empty ? 0 : sum->AsLargeInt();
      const int64_t y = IntegerTarget(value)->AsLargeInt();
      int64_t total = 0;
      if (__builtin_add_overflow(x, y, &total)) cell->RaiseRangeError(SumText(x, y), true);
      sum->SetAsLargeInt(total);
      return;
    }
    case ZQB_DT_FLOAT:
      cell->SetAsDouble((empty ? 0.0 : cell->AsDouble()) + value->AsDouble());
      return;
    // A decimal is added as its whole count of ten-thousandths, so no rounding enters: 1.5 + 0.25
    // is 15000 + 2500 = 17500. That is also why the error text comes from ScaledText, which puts
    // the point back.
    case ZQB_DT_DECIMAL: {
      const int64_t x = empty ? 0 : cell->AsCurrency();
      const int64_t y = value->AsCurrency();
      int64_t total = 0;
      if (__builtin_add_overflow(x, y, &total)) cell->RaiseRangeError(ScaledText(x, y), true);
      cell->SetAsCurrency(total);
      return;
    }
    // Kept and checked in 32 bits, while the day-time interval below uses 64; a range error shows
    // the plain count of either.
    case ZQB_DT_YEARMONTH_INTERVAL: {
      const int32_t x = empty ? 0 : cell->AsYearMonthInterval();
      const int32_t y = value->AsYearMonthInterval();
      int32_t total = 0;
      if (__builtin_add_overflow(x, y, &total)) cell->RaiseRangeError(SumText(x, y), true);
      cell->SetAsYearMonthInterval(total);
      return;
    }
    case ZQB_DT_DAYTIME_INTERVAL: {
      const int64_t x = empty ? 0 : cell->AsDayTimeInterval();
      const int64_t y = value->AsDayTimeInterval();
      int64_t total = 0;
      if (__builtin_add_overflow(x, y, &total)) cell->RaiseRangeError(SumText(x, y), true);
      cell->SetAsDayTimeInterval(total);
      return;
    }
    default:
      return;  // other result types add nothing
  }
}

// The sum is kept as a double whatever the argument's type, so here the argument's type selects
// only how the value is read.
void TZQBLocalExprEvaluator::EvaluateSumSquare(TZQBExprToken* Token) {
  TZQBAggregateFunctionReferenceValue* cell = AggregateValue(Token);
  TZQBValue* value = AggregateArgument(Token, cell, Token->TokenID != 0);
  if (value == nullptr) return;
  double x = 0;
  switch (Token->Argument(0)->DataType()) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      // Converted before it is squared, so the multiplication happens in floating point and cannot
      // overflow an integer.
      x = static_cast<double>(value->AsLargeInt());
      break;
    case ZQB_DT_FLOAT:
      x = value->AsDouble();
      break;
    case ZQB_DT_DECIMAL:
      // AsCurrency counts ten-thousandths, so the scale must go before squaring: 1.5 arrives as
      // 15000, becomes 1.5 and adds 2.25.
      x = static_cast<double>(value->AsCurrency()) / 10000.0;
      break;
    default:
      return;
  }
  cell->SetAsDouble((cell->Null() ? 0.0 : cell->AsDouble()) + x * x);
}

// Does its own argument reading instead of calling AggregateArgument, because the ORDERED forms
// put values into the group's set with a different distinct flag.
void TZQBLocalExprEvaluator::EvaluateList(TZQBExprToken* Token) {
  TZQBAggregateFunctionReferenceValue* cell = AggregateValue(Token);
  TZQBExprToken* argument = ArgumentOrNil(Token, 0);
  if (argument == nullptr) return;
  EvaluateToken(argument);
  TZQBValue* value = argument->Value.get();
  if (value == nullptr || value->Null()) return;
  // The comma holds only where no separator was given. A separator that evaluates to NULL joins
  // the values with nothing between them.
  std::u16string separator = u",";
  if (TZQBExprToken* given = ArgumentOrNil(Token, 1)) {
    EvaluateToken(given);
    separator = given->Value != nullptr && !given->Value->Null() ? given->Value->AsString() : u"";
  }
  // 0 plain, 1 DISTINCT, 2 ORDERED, 3 DISTINCT ORDERED.
  const int32_t form = Token->TokenID;
  // A new value may belong anywhere in the order, so the ORDERED forms rebuild the whole text from
  // the value set instead of appending to it.
  if (form == 2 || form == 3) {
    // AddValue stands on the left so that it runs for both forms. Form 3 skips the rebuild when
    // the value is a repeat; form 2 always rebuilds, as a repeat lengthens the list.
    if (cell->AddValue(value, form == 3) || form == 2)
      cell->SetAsString(cell->GetValuesAsString(separator));
    return;
  }
  // Here the set serves only as a filter and the text keeps the order of arrival: b, a, b gives
  // b,a under DISTINCT and b,a,b in the plain form.
  if (form == 1 && !cell->AddValue(value, true)) return;
  // A NULL cell marks the first value of the group, which gets no separator in front.
  if (cell->Null())
    cell->SetAsString(value->AsString());
  else
    cell->SetAsString(cell->AsString() + separator + value->AsString());
}

// ---- Text search --------------------------------------------------------------------------

bool TZQBLocalExprEvaluator::ContainsWords(TZQBExprToken* ColumnToken, TZQBExprToken* SearchToken,
                                           bool Any) {
  // Every missing piece on the way, from the column to its text index, answers false instead of
  // raising.
  TZQBVirtualTable* table = FindColumnTable(ColumnToken);
  TZQBColumn* column = table != nullptr ? table->Columns()->FindColumn(ColumnToken->Name, false)
                                        : nullptr;
  if (column == nullptr || column->Columns() == nullptr) return false;
  // Only a stored table has text indexes.
  auto* owner = dynamic_cast<TZQBBaseTable*>(column->Columns()->Parent());
  if (owner == nullptr || owner->Indexes() == nullptr) return false;
  const int32_t number = owner->Indexes()->GetTextIndexNumberForToken(ColumnToken);
  // Without a text index on the column the answer is false; there is no fallback to searching the
  // plain text.
  if (number == -1) return false;
  TZQBIndex* index = owner->Indexes()->GetIndex(number);

  // The search token is read as it stands, while the column token is evaluated further down: the
  // search value must already be there when this method is called.
  TZQBValue* search = SearchToken->Value.get();
  if (search == nullptr || search->Null()) return false;
  const std::unique_ptr<TZQBWordList> searchWords = index->BuildWordList(search->AsString(), true);
  // Needed for the search of all words: with an empty list the loop below would not run and the
  // final return would answer true.
  if (searchWords == nullptr || searchWords->NumWords() == 0) return false;
  EvaluateToken(ColumnToken);
  TZQBValue* text = ColumnToken->Value.get();
  if (text == nullptr || text->Null()) return false;
  // Both texts are split by the same index, the search text with true and the column's text with
  // false, so their words can be compared.
  const std::unique_ptr<TZQBWordList> columnWords = index->BuildWordList(text->AsString(), false);
  const uint32_t collation = static_cast<uint32_t>(index->IndexColumns()->GetIndexColumn(0)->Collation());
  // Decided once for the whole search: a single wildcard word sends all search words through
  // pattern matching against the column's words, one by one. Without any, each word is looked up
  // with Search.
  const bool patterns = searchWords->ContainsWildcardWords();
  for (int32_t w = 0; w < searchWords->NumWords(); ++w) {
    const std::u16string& word = searchWords->Words()[static_cast<size_t>(w)]->Value();
    bool matched = false;
    if (patterns) {
      for (int32_t c = 0; c < columnWords->NumWords() && !matched; ++c)
        matched = MatchLikePattern(collation, columnWords->Words()[static_cast<size_t>(c)]->Value(),
                                   word, 0, 0, u'*');
    } else {
      // A copy, because the extraction works on the string it is given and the word list is const.
      std::u16string prefix = word;
      const int32_t length = ExtractLikePrefix(prefix, u'*', 0);
      matched = columnWords->Search(prefix, length);
    }
    // Either search stops at the first word that settles it. For the words red and blue against a
    // text holding only red, Any answers true at red, while the search of all words passes red and
    // answers false at blue.
    if (Any && matched) return true;
    if (!Any && !matched) return false;
  }
  // Reaching the end means no word settled the matter: with Any none matched, otherwise all did.
  return !Any;
}

void TZQBLocalExprEvaluator::EvaluateContains(TZQBExprToken* ColumnToken,
                                              TZQBExprToken* SearchToken,
                                              TZQBExprToken* ResultToken) {
  // False is stored first, so the result is a definite Boolean even when the column or the search
  // text is NULL.
  ResultToken->Value->SetAsBoolean(false);
  if (ContainsWords(ColumnToken, SearchToken, false)) ResultToken->Value->SetAsBoolean(true);
}

void TZQBLocalExprEvaluator::EvaluateContainsAny(TZQBExprToken* ColumnToken,
                                                 TZQBExprToken* SearchToken,
                                                 TZQBExprToken* ResultToken) {
  ResultToken->Value->SetAsBoolean(false);
  if (ContainsWords(ColumnToken, SearchToken, true)) ResultToken->Value->SetAsBoolean(true);
}

// ---- Context and state functions ---------------------------------------------------------

void TZQBLocalExprEvaluator::EvaluateCurrentVersion(TZQBExprToken* Token) {
  Token->Value->SetAsCurrency(kCurrentVersion);
}

void TZQBLocalExprEvaluator::EvaluateErrorFunction(TZQBExprToken* Token) {
  TZQBEvaluatorContext* context = Context();
  // Without a context or a current exception the code is 0 and the message empty, so both
  // functions can be called outside an exception block.
  const EZQBException* caught = context != nullptr ? context->CurException.get() : nullptr;
  if (Token->TokenOperator == toERRORCODE)
    Token->Value->SetAsInteger(caught != nullptr ? caught->ErrorCode() : 0);
  else
    Token->Value->SetAsString(caught != nullptr ? caught->ErrorMsg() : std::u16string());
}

void TZQBLocalExprEvaluator::EvaluateAborted(TZQBExprToken* Token) {
  // Without a context there is nothing to abort, and the answer is false, not NULL.
  Token->Value->SetAsBoolean(Context() != nullptr && Context()->Aborted);
}

void TZQBLocalExprEvaluator::EvaluateCardinality(TZQBExprToken* Token) {
  TZQBExprToken* argument = ArgumentOrNil(Token, 0);
  if (argument == nullptr) return;
  EvaluateToken(argument);
  TZQBValue* value = argument->Value.get();
  // An array may arrive as a reference or as the array value itself, and both are accepted. A nil
  // value fails both casts and ends in the conversion error with an empty text.
  if (auto* reference = dynamic_cast<TZQBArrayValuesReferenceValue*>(value)) {
    Token->Value->SetAsInteger(reference->Cardinality());
  } else if (auto* array = dynamic_cast<TZQBArrayValuesValue*>(value)) {
    Token->Value->SetAsInteger(array->Cardinality());
  } else {
    Token->Value->RaiseConversionError(value != nullptr ? value->AsString() : u"", false);
  }
}

void TZQBLocalExprEvaluator::EvaluateCurrentComputer(TZQBExprToken* Token) {
  Token->Value->SetAsString(TZQBEnvironment::ComputerName());
}

namespace {

// Raises instead of answering nil, so the functions below can use the result directly.
TZQBLocalDatabaseManager* CurrentDatabase(TZQBEvaluatorContext* Context) {
  TZQBLocalDatabaseManager* database =
      Context != nullptr ? Context->CurrentDatabaseManager() : nullptr;
  if (database == nullptr) throw EZQBPlainException(u"There is no current database");
  return database;
}

}  // namespace

void TZQBLocalExprEvaluator::EvaluateCurrentDatabase(TZQBExprToken* Token) {
  Token->Value->SetAsString(CurrentDatabase(Context())->DatabaseName());
}

void TZQBLocalExprEvaluator::EvaluateCurrentSessionID(TZQBExprToken* Token) {
  Token->Value->SetAsInteger(CurrentDatabase(Context())->SessionHandle());
}

void TZQBLocalExprEvaluator::EvaluateCurrentUser(TZQBExprToken* Token) {
  // The logged-in user, also while the session works as the System user.
  Token->Value->SetAsString(CurrentDatabase(Context())->SessionManager()->GetCurrentUserName());
}

// Evaluates the token to get the table's name, a NULL name becoming an empty one. The search runs
// under the session's working user, not the logged-in one that EvaluateCurrentUser reports. Both
// callers use the result without a nil test and so count on FindTable to raise for an unknown
// name.
TZQBBaseTable* TZQBLocalExprEvaluator::NamedTable(TZQBExprToken* NameToken) {
  EvaluateToken(NameToken);
  const std::u16string name =
      NameToken->Value != nullptr && !NameToken->Value->Null() ? NameToken->Value->AsString() : u"";
  TZQBLocalDatabaseManager* database = CurrentDatabase(Context());
  TZQBSchema* schema = database->GetSchema(u"");
  return database->Catalog()->FindTable(schema, name, database->SessionManager()->CurrentUser(),
                                        true, false);
}

void TZQBLocalExprEvaluator::EvaluateInTransaction(TZQBExprToken* Token) {
  TZQBExprToken* argument = ArgumentOrNil(Token, 0);
  // Without an argument the question is about the whole current database; with one, only about the
  // named table, answered from its object state.
  if (argument == nullptr) {
    Token->Value->SetAsBoolean(CurrentDatabase(Context())->InTransaction());
    return;
  }
  Token->Value->SetAsBoolean(NamedTable(argument)->ObjectState().Contains(osInTransaction));
}

void TZQBLocalExprEvaluator::EvaluateLastIdentity(TZQBExprToken* Token) {
  TZQBExprToken* tableToken = ArgumentOrNil(Token, 0);
  TZQBExprToken* columnToken = ArgumentOrNil(Token, 1);
  // Both names are needed; with either missing the token's value stays as it was.
  if (tableToken == nullptr || columnToken == nullptr) return;
  TZQBBaseTable* table = NamedTable(tableToken);
  EvaluateToken(columnToken);
  const std::u16string name = columnToken->Value != nullptr && !columnToken->Value->Null()
                                  ? columnToken->Value->AsString()
                                  : u"";
  // The column is looked up with true and used at once, whereas ContainsWords passes false and
  // tests for nil.
  Token->Value->SetAsInteger(table->Columns()->FindColumn(name, true)->LastValue());
}

void TZQBLocalExprEvaluator::EvaluateLoadingUpdates(TZQBExprToken* Token) {
  Token->Value->SetAsBoolean(Context() != nullptr && Context()->LoadingUpdates);
}

void TZQBLocalExprEvaluator::EvaluateOperation(TZQBExprToken* Token) {
  // Without a context the value is left untouched, just as for an operation other than the three
  // row operations below.
  if (Context() == nullptr) return;
  switch (Context()->OperationType) {
    case toInsertRow:
      Token->Value->SetAsString(u"Insert");
      return;
    case toUpdateRow:
      Token->Value->SetAsString(u"Update");
      return;
    case toDeleteRow:
      Token->Value->SetAsString(u"Delete");
      return;
    default:
      return;  // any other operation leaves the value as it is
  }
}

// ---- Group value sets ------------------------------------------------------------------

void TZQBAggregateFunctionReferenceValue::FreeGroupValues() { FRowValues->ClearBits(); }
