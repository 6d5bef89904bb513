// Token values of parsed declarations and references: arrays and their
// elements, variables, parameters, trigger rows, column references through
// the current row and through a table reference's row, row values and the
// aggregate value sets.
#include "engine/local/evaluator/zqbtokenvalues.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/values/zqbparams.h"
#include "tests/engine/local/evaluator/zqbevaluatortest.h"
#include "tests/engine/values/zqbtestcolumns.h"

using namespace zqbevaltest;

namespace {

// Two Integer columns a and b and a row of them holding A and B.
struct TTwoColumnRow {
  TTwoColumnRow(int32_t A, int32_t B) {
    Columns.Add(u"a", ZQB_DT_INTEGER);
    Columns.Add(u"b", ZQB_DT_INTEGER);
    Columns.Layout();
    Row = std::make_unique<zqbtest::TTestRowValues>(1, Columns);
    if (Row->Count() == 0) Row->CreateValues();
    Row->Items(0)->SetAsInteger(A);
    Row->Items(1)->SetAsInteger(B);
  }
  zqbtest::TTestColumns Columns{1};
  std::unique_ptr<zqbtest::TTestRowValues> Row;
};

struct TDeclarationCase {
  const char* Text;
  // The value of the script's OUT parameter n after the SETs ran, or "!"
  // and the message of the error they raised.
  std::string Expected;
  // The cardinality of the array a after the SETs (-1: not looked at).
  int32_t Cardinality;
};

const TDeclarationCase kDeclarations[] = {
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; END", "NULL", 0},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; SET a[3] = 5; SET n = a[3]; END",
     "5", 3},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; SET n = a[1]; END", "NULL", 1},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; SET a[4] = 1; END",
     "!An error occurred with the array a (The value 4 is out of the range of permissible index "
     "values)",
     0},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [3]; SET n = a[0]; END",
     "!An error occurred with the array a (The value 0 is out of the range of permissible index "
     "values)",
     0},
    // An array assigned from a smaller one takes its count and its elements.
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER ARRAY [3]; "
     "SET a[5] = 9; SET b[2] = 4; SET a = b; SET n = a[2]; END",
     "4", 2},
    // Elements beyond the smaller count are gone when the count grows again.
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER ARRAY [3]; "
     "DECLARE c INTEGER ARRAY [5]; SET a[5] = 9; SET a = b; SET a = c; SET n = a[5]; END",
     "NULL", 5},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE a INTEGER ARRAY [5]; DECLARE b INTEGER ARRAY [3]; "
     "SET a = b; SET a[4] = 1; END",
     "!An error occurred with the array a (The value 4 is out of the range of permissible index "
     "values)",
     0},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE v INTEGER; SET v = 7; SET n = v + 1; END", "8", -1},
    {"SCRIPT (OUT n VARCHAR(10)) BEGIN DECLARE v VARCHAR(3); SET v = 'abcd'; END",
     "!An error occurred with the variable v (The value abcd would result in truncation)", -1},
    {"SCRIPT (OUT n INTEGER) BEGIN DECLARE v SMALLINT; SET v = 40000; END",
     "!An error occurred with the variable v (The value 40000 is out of the range of permissible "
     "values for the SmallInt type)",
     -1},
    {"SCRIPT (IN x INTEGER, OUT n INTEGER) BEGIN SET n = x; END", "NULL", -1},
};

TEST(TokenValuesTest, ParsedDeclarations) {
  for (const TDeclarationCase& c : kDeclarations) {
    SCOPED_TRACE(c.Text);
    TScriptExpr expr;
    expr.SetExpression(U16(c.Text));
    ASSERT_NO_THROW(expr.Compile()) << U8(expr.LastMessage);
    TZQBLocalExprEvaluator evaluator(1);
    TZQBExprToken* tree = expr.Tokens();
    TZQBExprToken* array = FindNamed(tree, ttARRAY, u"a");
    if (array != nullptr) {
      evaluator.CreateTokenValue(array);
      EXPECT_EQ(static_cast<TZQBArrayValuesValue*>(array->Value.get())->Cardinality(), 0);
    }
    std::string outcome;
    try {
      RunSets(evaluator, tree);
      TZQBExprToken* n = FindNamed(tree, ttPARAM, u"n");
      evaluator.CreateTokenValue(n);
      outcome = TextOf(n->Value.get());
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      outcome = "!" + U8(e.ErrorMsg());
    }
    EXPECT_EQ(outcome, c.Expected);
    if (c.Cardinality >= 0 && array != nullptr) {
      EXPECT_EQ(static_cast<TZQBArrayValuesValue*>(array->Value.get())->Cardinality(),
                c.Cardinality);
    }
    evaluator.Reset(tree);
  }
}

TEST(TokenValuesTest, ArrayOfScalarAndReferenceCardinality) {
  TScriptExpr expr;
  expr.SetExpression(u"SCRIPT BEGIN DECLARE a INTEGER ARRAY [3]; SET a[2] = 1; END");
  expr.Compile();
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken* array = FindNamed(expr.Tokens(), ttARRAY, u"a");
  evaluator.CreateTokenValue(array);
  auto* value = static_cast<TZQBArrayValuesValue*>(array->Value.get());
  EXPECT_EQ(value->MaximumCardinality(), 3);
  TZQBContainedValue seven(1);
  seven.SetDataType(ZQB_DT_INTEGER);
  seven.SetAsInteger(7);
  value->Assign(&seven);
  EXPECT_EQ(value->Cardinality(), 3);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(value->GetValue(i)->AsInteger(), 7);
  // Elements are typed like the declaration and named after it.
  EXPECT_EQ(value->GetValue(1)->DataType(), ZQB_DT_INTEGER);
  evaluator.Reset(expr.Tokens());
}

// The trigger's OLD and NEW rows: columns read the row the runner set; a row
// the operation does not have raises 1011 naming the operation.
TEST(TokenValuesTest, TriggerRows) {
  struct TCase {
    TZQBTableOperation Operation;
    const char* Operation_;
  };
  const TCase cases[] = {{toInsertRow, "INSERT"}, {toUpdateRow, "UPDATE"},
                         {toDeleteRow, "DELETE"}, {toLoadRow, "All"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Operation_);
    TScriptExpr expr(true);
    expr.SetExpression(
        u"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN DECLARE v INTEGER; SET v = OldRow.a; END");
    ASSERT_NO_THROW(expr.Compile()) << U8(expr.LastMessage);
    TZQBLocalExprEvaluator evaluator(1);
    TZQBEvaluatorContext context;
    context.OperationType = c.Operation;
    TZQBEvaluatorContext* previous = evaluator.PushContext(&context);
    std::string message;
    try {
      RunSets(evaluator, expr.Tokens());
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      message = U8(e.ErrorMsg());
    }
    EXPECT_EQ(message, std::string("An error occurred with the row OldRow (The row value cannot be "
                                   "referenced in an ") +
                           c.Operation_ + " operation)");
    evaluator.PopContext(previous);
    evaluator.Reset(expr.Tokens());
  }
}

TEST(TokenValuesTest, TriggerRowColumnReadsTheRunnersRow) {
  TScriptExpr expr(true);
  expr.SetExpression(
      u"CREATE TRIGGER tr BEFORE UPDATE ON t BEGIN DECLARE v INTEGER; SET v = NewRow.a + 1; END");
  ASSERT_NO_THROW(expr.Compile()) << U8(expr.LastMessage);
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken* newRow = FindToken(expr.Tokens(), [](TZQBExprToken* T) {
    return T->TokenType == ttROWVARIABLE && T->TokenID == 1;
  });
  ASSERT_NE(newRow, nullptr);
  evaluator.CreateTokenValue(newRow);
  TTwoColumnRow row(41, 0);
  static_cast<TZQBRowVariableValue*>(newRow->Value.get())->SetRowValues(row.Row.get());
  RunSets(evaluator, expr.Tokens());
  EXPECT_EQ(TextOf(FindNamed(expr.Tokens(), ttVARIABLE, u"v")->Value.get()), "42");
  evaluator.Reset(expr.Tokens());
}

// A table reference's value: its cursor's current row.
class TTestTableValue : public TZQBTableReferenceValue {
 public:
  TTestTableValue() : TZQBTableReferenceValue(1) {}
  TZQBValues* GetActiveRowValues() override { return Open ? &Row : nullptr; }
  TZQBValue* GetReferencedValue() override { return Row.Items(0); }
  TZQBValues Row{1};
  bool Open = true;
};

TEST(TokenValuesTest, ColumnReferencesReadTheCurrentRowOrTheTablesRow) {
  TZQBExprToken table;
  table.TokenType = ttTABLEREF;
  table.Name = u"t";
  auto* tableValue = new TTestTableValue();
  table.Value.reset(tableValue);
  for (int32_t i = 0; i < 2; ++i) {
    auto* v = new TZQBContainedValue(1);
    v->SetDataType(ZQB_DT_INTEGER);
    v->SetAsInteger(10 + i);
    tableValue->Row.Add(v);
  }
  TZQBExprToken column;
  column.TokenType = ttCOLUMNREF;
  column.Name = u"b";
  column.Position = 1;
  column.SetDataType(ZQB_DT_INTEGER);
  column.SourceToken = &table;
  TZQBLocalExprEvaluator evaluator(1);
  evaluator.CreateTokenValue(&column);
  // No current row: the table reference's cursor row.
  EXPECT_EQ(column.Value->AsInteger(), 11);
  // A current row (filters, constraints, computed columns) comes first.
  TTwoColumnRow current(20, 21);
  TZQBEvaluatorContext context;
  context.CurrentRowValues = current.Row.get();
  TZQBEvaluatorContext* previous = evaluator.PushContext(&context);
  EXPECT_EQ(column.Value->AsInteger(), 21);
  evaluator.PopContext(previous);
  // A linked column always reads the table's row; a closed table is an error.
  column.TokenType = ttLINKEDCOLUMNREF;
  EXPECT_EQ(column.Value->AsInteger(), 11);
  tableValue->Open = false;
  try {
    column.Value->AsInteger();
    ADD_FAILURE() << "a closed table gave a value";
  } catch (const EZQBException& E) {
    // The engine's error with its code, naming the column.
    EXPECT_NE(E.ErrorCode(), 0);
    EXPECT_NE(std::u16string(E.Message()).find(u"column b"), std::u16string::npos);
  }
  // A position the row does not have is the engine's error too.
  column.TokenType = ttCOLUMNREF;
  column.Position = 7;
  context.CurrentRowValues = current.Row.get();
  previous = evaluator.PushContext(&context);
  EXPECT_THROW(column.Value->AsInteger(), EZQBException);
  evaluator.PopContext(previous);
}

TZQBContainedValue* IntegerValue(int32_t Value) {
  auto* v = new TZQBContainedValue(1);
  v->SetDataType(ZQB_DT_INTEGER);
  v->SetAsInteger(Value);
  return v;
}

TEST(TokenValuesTest, AggregateSetsKeepOrderAndDistinct) {
  TZQBAggregateValues set(1);
  std::unique_ptr<TZQBContainedValue> values[] = {
      std::unique_ptr<TZQBContainedValue>(IntegerValue(5)),
      std::unique_ptr<TZQBContainedValue>(IntegerValue(1)),
      std::unique_ptr<TZQBContainedValue>(IntegerValue(5)),
      std::unique_ptr<TZQBContainedValue>(IntegerValue(3))};
  EXPECT_TRUE(set.AddValue(values[0].get(), true));
  EXPECT_TRUE(set.AddValue(values[1].get(), true));
  EXPECT_FALSE(set.AddValue(values[2].get(), true));  // a duplicate: nothing stored
  EXPECT_TRUE(set.AddValue(values[3].get(), true));
  EXPECT_EQ(set.NumValues(), 3);
  EXPECT_EQ(set.GetValuesAsString(u","), u"1,3,5");
  // Without DISTINCT every copy stays, equal values next to each other.
  EXPECT_FALSE(set.AddValue(values[2].get(), false));
  EXPECT_EQ(set.GetValuesAsString(u";"), u"1;3;5;5");
  // The stored values are copies.
  values[0]->SetAsInteger(9);
  EXPECT_EQ(set.GetValuesAsString(u","), u"1,3,5,5");
  set.FreeValues();
  EXPECT_EQ(set.NumValues(), 0);
  EXPECT_EQ(set.GetValuesAsString(u","), u"");
  // Past the first growth step.
  for (int32_t i = 600; i > 0; --i) {
    std::unique_ptr<TZQBContainedValue> v(IntegerValue(i));
    set.AddValue(v.get(), true);
  }
  EXPECT_EQ(set.NumValues(), 600);
  EXPECT_EQ(set.Values(0)->AsInteger(), 1);
  EXPECT_EQ(set.Values(599)->AsInteger(), 600);
}

TEST(TokenValuesTest, RowValuesCompareAssignAndNulls) {
  auto makeRow = [](TZQBExprToken& Row, std::initializer_list<const char16_t*> Items) {
    Row.TokenType = ttROWVALUE;
    for (const char16_t* item : Items) {
      auto* element = new TZQBExprToken();
      element->TokenType = item != nullptr ? ttCONST : ttVARIABLE;
      element->Name = u"x";
      if (item != nullptr) element->TokenConstant = item;
      element->SetDataType(ZQB_DT_INTEGER);
      Row.AddArgument(element);
    }
  };
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken a, b, c;
  makeRow(a, {u"1", u"2"});
  makeRow(b, {u"1", u"3"});
  makeRow(c, {u"1", nullptr});
  for (TZQBExprToken* row : {&a, &b, &c}) evaluator.Evaluate(row);
  EXPECT_LT(a.Value->Compare(b.Value.get(), 0, false, 0), 0);
  EXPECT_GT(b.Value->Compare(a.Value.get(), 0, false, 0), 0);
  EXPECT_EQ(a.Value->Compare(a.Value.get(), 0, false, 0), 0);
  // Against a value that is no row value: -1.
  std::unique_ptr<TZQBContainedValue> plain(IntegerValue(1));
  EXPECT_EQ(a.Value->Compare(plain.get(), 0, false, 0), -1);
  EXPECT_FALSE(a.Value->AnyNull());
  EXPECT_TRUE(c.Value->AnyNull());
  // Assigning a row value fills the elements; Clear spares the constants.
  c.Value->Assign(b.Value.get());
  EXPECT_EQ(c.Argument(1)->Value->AsInteger(), 3);
  EXPECT_FALSE(c.Value->AnyNull());
  c.Value->Clear();
  EXPECT_TRUE(c.Argument(1)->Value->Null());
  EXPECT_FALSE(c.Argument(0)->Value->Null());
  for (TZQBExprToken* row : {&a, &b, &c}) {
    evaluator.Reset(row);
    for (int32_t i = 0; i < row->NumArguments(); ++i) {
      TZQBExprToken* element = row->Argument(i);
      FreeTokenTree(element);
    }
    row->SetNumArguments(0);
  }
}

TEST(TokenValuesTest, SelectColumnsAndAggregatesReadTheResultRow) {
  TZQBLocalExprEvaluator evaluator(1);
  TZQBExprToken selectColumn;
  selectColumn.TokenType = ttSELECTCOLUMN;
  selectColumn.Position = 0;
  selectColumn.SetDataType(ZQB_DT_INTEGER);
  TZQBExprToken reference;
  reference.TokenType = ttSELECTCOLUMNREF;
  reference.SourceToken = &selectColumn;
  evaluator.CreateTokenValue(&reference);
  TZQBExprToken cell;
  cell.TokenType = ttSELECTCOLUMN;
  cell.Position = 0;
  auto* count = new TZQBExprToken();
  count->TokenType = ttFUNCREF;
  count->TokenOperator = toLIST;
  count->SetDataType(ZQB_DT_INTEGER);
  cell.AddArgument(count);
  evaluator.CreateTokenValue(count);
  auto* aggregate = static_cast<TZQBAggregateFunctionReferenceValue*>(count->Value.get());

  TTwoColumnRow result(0, 7);  // item 0 the row identifier, item 1 the cell
  TZQBEvaluatorContext context;
  context.ResultRowValues = result.Row.get();
  TZQBEvaluatorContext* previous = evaluator.PushContext(&context);
  EXPECT_EQ(reference.Value->AsInteger(), 7);
  std::unique_ptr<TZQBContainedValue> two(IntegerValue(2));
  EXPECT_TRUE(aggregate->AddValue(two.get(), true));
  EXPECT_FALSE(aggregate->AddValue(two.get(), true));
  EXPECT_EQ(aggregate->GetValuesAsString(u","), u"2");
  // A NULL cell empties what an earlier use of the group left.
  result.Row->Items(1)->SetNull(true);
  std::unique_ptr<TZQBContainedValue> three(IntegerValue(3));
  EXPECT_TRUE(aggregate->AddValue(three.get(), true));
  EXPECT_EQ(aggregate->GetValuesAsString(u","), u"3");
  evaluator.PopContext(previous);
  evaluator.Reset(&cell);
  FreeTokenTree(count);
  cell.SetNumArguments(0);
}

}  // namespace
