// Token values: the value objects the local evaluator binds to the tokens of
// the procedural language and of query evaluation (parameters, arrays and
// their elements, variables, references to them, trigger row variables,
// row-value constructors, column and select-column references, aggregate
// value sets). Design: README.md beside this file, Token values.
//
// Two shapes: a contained value owns its data (one per declared name); a
// reference value owns nothing and forwards every accessor to the value its
// GetReferencedValue answers, found through the token's SourceToken, which
// the validater links to the declaring token. A declared value that does not
// exist yet is created (through the evaluator's factory) when a reference
// first reaches it. Values belong to their token; the token frees them.
//
// Errors: 1011 "An error occurred with the %s %s (%s)" for an array index
// out of range, a trigger row that the operation does not have, and the
// conversions of a variable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/values/zqbparams.h"
#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"

class TZQBExprToken;
class TZQBLocalExprEvaluator;
class TZQBRowValues;
class TZQBSparseBitmap;

// A value cast to one of its classes or interfaces, asked for every row of a
// statement for mostly the same object: the cast (a search of the class
// tree) is kept, per thread and per target class, for the last object and
// its dynamic type, on which alone it depends.
template <class T>
T* KeptValueCast(TZQBValue* Value, const std::type_info& Type) {
  struct TLast {
    const TZQBValue* Value = nullptr;
    const std::type_info* Type = nullptr;
    T* Result = nullptr;
  };
  thread_local TLast last;
  if (Value != last.Value || last.Type == nullptr || Type != *last.Type) {
    last.Result = dynamic_cast<T*>(Value);
    last.Value = Value;
    last.Type = &Type;
  }
  return last.Result;
}

// The value of a routine's parameter declaration (ttPARAM) or a dynamic
// statement's parameter (ttDYNPARAM): a parameter value named after the
// token, with the direction of its operator (toINPUT 1, toOUTPUT 2,
// toINPUTOUTPUT 3, toRESULT 4, else 0) and the token's type.
std::unique_ptr<TZQBParamValue> CreateRoutineParamValue(int32_t CharacterSetToUse,
                                                        TZQBExprToken* Token);
std::unique_ptr<TZQBParamValue> CreateDynamicParamValue(int32_t CharacterSetToUse,
                                                        TZQBExprToken* Token);

// The base of the references: the evaluator, the token, and the declared
// value behind the token's source token (created when missing).
class TZQBTokenReferenceValue : public TZQBReferenceValue {
 public:
  TZQBTokenReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                          TZQBExprToken* Token);
  TZQBLocalExprEvaluator* Evaluator() const { return FEvaluator; }
  TZQBExprToken* Token() const { return FToken; }

  // A value written or read through the reference fails as the referenced
  // value does (a variable's error names the variable).
  [[noreturn]] void RaiseTruncationError(const std::u16string& ValueText,
                                         bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(const std::u16string& ValueText,
                                         bool IncludeValue) override;

 protected:
  // The source token's value; an internal error when the token is unlinked.
  TZQBValue* DeclaredValue();
  // Data type, subtype and scale of Source, collation of the token.
  void TypeFromDeclaration(TZQBValue* Source);
  void TypeFromDeclaration(TZQBExprToken* Source);
  // All four from Source.
  void TypeFromToken(TZQBExprToken* Source);

  TZQBLocalExprEvaluator* FEvaluator;
  TZQBExprToken* FToken;
};

class TZQBRoutineParamReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBRoutineParamReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                                 TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override { return DeclaredValue(); }
  // The ParamType of the referenced parameter.
  int32_t ParamType();
};

class TZQBDynamicParamReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBDynamicParamReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                                 TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override { return DeclaredValue(); }
  int32_t ParamType();
  // Data type, subtype and scale again from the parameter (its type may
  // change between executions).
  void UpdateTypeInformation();
};

// A declared variable, and each element of an array: strings are held to
// the declared length; conversion errors name the variable.
class TZQBVariableValue : public TZQBContainedValue {
 public:
  TZQBVariableValue(int32_t CharacterSetToUse, TZQBExprToken* Token);
  TZQBExprToken* Token() const { return FToken; }

  [[noreturn]] void RaiseTruncationError(const std::u16string& ValueText,
                                         bool IncludeValue) override;
  [[noreturn]] void RaiseRangeError(const std::u16string& ValueText, bool IncludeValue) override;
  [[noreturn]] void RaiseConversionError(const std::u16string& ValueText,
                                         bool IncludeValue) override;

 protected:
  bool GetDefaultUseDefinedLength() const override { return true; }

 private:
  TZQBExprToken* FToken;
};

// The elements of one array: MaximumCardinality slots, each empty until
// used; CreateValue makes an element typed like the declaration.
class TZQBArrayValues : public TZQBValues {
 public:
  TZQBArrayValues(int32_t CharacterSetToUse, TZQBExprToken* Token, int32_t MaximumCardinality);
  TZQBValue* CreateValue(int32_t Index) override;
  bool GetDefaultOwnsValues() const override { return true; }
  // Count and capacity; the new slots are empty.
  void SetCount(int32_t Value) override;
  // The slot at Index (0-based) without creating it; nil when empty.
  TZQBValue* Slot(int32_t Index) const { return FItems[Index]; }
  void SetSlot(int32_t Index, TZQBValue* Value) { FItems[Index] = Value; }

 private:
  TZQBExprToken* FToken;
};

// A declared array (ttARRAY).
class TZQBArrayValuesValue : public TZQBContainedValue {
 public:
  // MaximumCardinality is the value of the declaration's ARRAY [n]
  // argument (evaluated before the name; 0 when it has none).
  TZQBArrayValuesValue(int32_t CharacterSetToUse, TZQBExprToken* Token);
  ~TZQBArrayValuesValue() override;

  TZQBExprToken* Token() const { return FToken; }
  TZQBArrayValues* ArrayValues() const { return FArrayValues.get(); }
  int32_t MaximumCardinality() const { return FArrayValues->Count(); }
  // The 1-based position of the last element that exists; 0 for none.
  int32_t Cardinality() const;
  // Element Index (1-based), created on first use; 1011 out of range.
  TZQBValue* GetValue(int32_t Index);
  [[noreturn]] virtual void RaiseIndexError(int32_t Index);
  // From another array: its count, and its existing elements; from any
  // other value: that value into every position.
  void Assign(TZQBValue* FromValue) override;

 protected:
  bool GetDefaultUseDefinedLength() const override { return true; }

 private:
  TZQBExprToken* FToken;
  std::unique_ptr<TZQBArrayValues> FArrayValues;
};

// The array as a whole (ttARRAYREF); assigning it assigns the array.
class TZQBArrayValuesReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBArrayValuesReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                                TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override { return DeclaredValue(); }
  TZQBArrayValuesValue* ArrayValue();
  int32_t Cardinality() { return ArrayValue()->Cardinality(); }
  void Assign(TZQBValue* FromValue) override;
};

// One element (ttARRAYELEMENTREF): the index expression is evaluated at
// each use.
class TZQBArrayElementReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBArrayElementReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                                 TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override;
  TZQBExprToken* IndexToken() const { return FIndexToken; }

 private:
  TZQBExprToken* FIndexToken;
};

class TZQBVariableReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBVariableReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                             TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override { return DeclaredValue(); }
};

class TZQBCursorReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBCursorReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                           TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override { return DeclaredValue(); }
};

class TZQBStatementReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBStatementReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                              TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override { return DeclaredValue(); }
};

// A trigger's OLDROW or NEWROW (ttROWVARIABLE): the trigger runner sets its
// row around each firing; its columns are read through column references.
// As a value on its own it has nothing to answer.
class TZQBRowVariableValue : public TZQBReferenceValue {
 public:
  TZQBRowVariableValue(int32_t CharacterSetToUse, TZQBExprToken* Token);
  TZQBExprToken* Token() const { return FToken; }
  TZQBRowValues* RowValues() const { return FRowValues; }
  void SetRowValues(TZQBRowValues* Value) { FRowValues = Value; }
  TZQBValue* GetReferencedValue() override { return nullptr; }

 private:
  TZQBExprToken* FToken;
  TZQBRowValues* FRowValues = nullptr;
};

// A row-value constructor (a, b, ...): its elements are the values of the
// token's arguments.
class TZQBRowValueValue : public TZQBContainedValue {
 public:
  TZQBRowValueValue(int32_t CharacterSetToUse, TZQBExprToken* Token);
  TZQBExprToken* Token() const { return FToken; }
  int32_t ElementCount() const;
  // Element Index's value (nil when it has none yet).
  TZQBValue* Element(int32_t Index) const;

  bool GetAnyNull() override;
  // Every element except the constants.
  void Clear() override;
  // From another row value, element by element; from anything else nothing.
  void Assign(TZQBValue* FromValue) override;
  // Element by element against another row value (the first difference
  // decides); -1 against anything else and for a row without elements.
  int32_t Compare(TZQBValue* ValueToCompare, int32_t PartialLength, bool CaseInsensitive,
                  int32_t CompareCollation) override;

 private:
  TZQBExprToken* FToken;
};

// The value of a table reference walked through a cursor: column references
// of that table read the cursor's current row. The cursor layer's table
// reference values derive from it.
class TZQBTableReferenceValue : public TZQBReferenceValue {
 public:
  explicit TZQBTableReferenceValue(int32_t CharacterSetToUse)
      : TZQBReferenceValue(CharacterSetToUse) {}
  // The values of the current row (the active row's Values); nil while no
  // cursor is open.
  virtual TZQBValues* GetActiveRowValues() = 0;
  TZQBValues* ActiveRowValues() { return GetActiveRowValues(); }
};

// A column of the current row (filters, constraints, computed columns), of
// a table reference's current row, or of a trigger's OLDROW or NEWROW.
class TZQBColumnReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBColumnReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                           TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override;
  // 1011: the operation has no such row ("row", RowName, "The row value
  // cannot be referenced in an INSERT operation").
  [[noreturn]] virtual void RaiseRowReferenceError(const std::u16string& RowName);

 private:
  // The source token's value as the last reference found it: the object, its
  // dynamic type and the table reference it is (nullptr: none). A value of
  // another object or type is looked at again.
  const TZQBValue* FSourceValue = nullptr;
  const std::type_info* FSourceType = nullptr;
  TZQBTableReferenceValue* FSourceTable = nullptr;
};

// A select column of the result row being built (item Position + 1: item 0
// is the row identifier).
class TZQBSelectColumnReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBSelectColumnReferenceValue(TZQBLocalExprEvaluator* Evaluator, int32_t CharacterSetToUse,
                                 TZQBExprToken* Token);
  TZQBValue* GetReferencedValue() override;
};

// A sorted set of values (DISTINCT aggregates, LIST): ascending by Compare,
// equal values next to each other; grows by 256 entries.
class TZQBAggregateValues : public TZQBBaseObject {
 public:
  explicit TZQBAggregateValues(int32_t CharacterSetToUse);
  ~TZQBAggregateValues() override;
  TZQBAggregateValues(const TZQBAggregateValues&) = delete;
  TZQBAggregateValues& operator=(const TZQBAggregateValues&) = delete;

  int32_t NumValues() const { return FNumValues; }
  TZQBContainedValue* Values(int32_t Index) const { return FValues[Index].get(); }
  // Position of an equal value, else where Value belongs.
  bool Find(TZQBValue* Value, int32_t& Position);
  // False for a duplicate under Distinct (nothing stored); else stores a
  // copy and answers whether the value was new.
  bool AddValue(TZQBValue* ValueToAdd, bool Distinct);
  std::u16string GetValuesAsString(const std::u16string& Delimiter);
  void FreeValues();

 private:
  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TZQBContainedValue>> FValues;  // size = capacity
  int32_t FNumValues = 0;
  int32_t FValuesCapacity = 0;
};

// An aggregate of a query (ttFUNCREF): its cell of the result row, and the
// value set of each group, keyed by the result row's number.
class TZQBAggregateFunctionReferenceValue : public TZQBTokenReferenceValue {
 public:
  TZQBAggregateFunctionReferenceValue(TZQBLocalExprEvaluator* Evaluator,
                                      int32_t CharacterSetToUse, TZQBExprToken* Token);
  ~TZQBAggregateFunctionReferenceValue() override;

  TZQBValue* GetReferencedValue() override;
  // The set of the result row being aggregated.
  TZQBAggregateValues* GetGroupValues();
  bool AddValue(TZQBValue* ValueToAdd, bool Distinct);
  std::u16string GetValuesAsString(const std::u16string& Delimiter);
  // Frees the value set of every group (a new generation of the result
  // starts; defined with the aggregates, zqbcontextfuncs.cpp).
  void FreeGroupValues();

 private:
  std::unique_ptr<TZQBSparseBitmap> FRowValues;
};
