// Catalogue object bases and the catalogue expression: IDs and the Modified
// flag come from the catalogue, IDs never wrap onto live ones, and stored
// SQL compiles through the real validater, binds through the catalogue and
// renders back normalised; binding failures are 700 at the token.
#include <gtest/gtest.h>

#include "tests/engine/catalog/zqbcatalogdouble.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbcatalogtest {
namespace {

// Checks what catalogue objects draw from their catalogue and how stored SQL passes through it.
// Expressions, statements and routines hold their text from SetExpression; Compile parses and
// validates it, calling back into TCatalogDouble to bind names to real columns, and Build renders
// the resulting tokens. A catalogue must therefore be set before Compile. Several tests clear the
// Modified flag just before the step under test, because the setup itself may have raised it.
TEST(CatalogObject, TakesIDsVersionAndModifiedFromItsCatalog) {
  TCatalogWorld w;
  TZQBColumns& columns = w.T->Columns;
  auto* column = static_cast<TZQBColumn*>(columns.GetNewObject());
  column->SetName(u"n");
  column->SetDataType(ZQB_DT_INTEGER);
  // Read after GetNewObject, so the check below shows that the ID is given out by Add and not when
  // the object is created.
  const int32_t last = w.Catalog.LastID();
  w.Catalog.SetModified(false);
  columns.Add(column);
  EXPECT_EQ(column->ID(), last + 1);
  EXPECT_TRUE(w.Catalog.Modified());
  EXPECT_EQ(column->ConfigVersion(), ZQBCurrentConfigVersion);
  EXPECT_EQ(columns.CatalogCharacterSet(), 1);

  // System and temporary members never mark the catalogue.
  w.Catalog.SetModified(false);
  column->SetSystemObject(true);
  // Each SetRequired call in this part really flips the value, so an unmarked catalogue is due to
  // the system or temporary flag and not to an unchanged property.
  column->SetRequired(true);
  EXPECT_FALSE(w.Catalog.Modified());
  column->SetSystemObject(false);
  column->SetTemporary(true);
  column->SetRequired(false);
  EXPECT_FALSE(w.Catalog.Modified());
  column->SetTemporary(false);
  column->SetRequired(true);
  EXPECT_TRUE(w.Catalog.Modified());
}

// With neither a configuration nor a catalogue to ask, the list answers from the values set on it.
TEST(CatalogObject, ListWithoutCatalogCarriesItsOwnVersionAndCharacterSet) {
  TZQBColumns columns(nullptr, nullptr);
  columns.SetCatalogVersion(20300);
  columns.SetCatalogCharacterSet(0);
  EXPECT_EQ(columns.CatalogVersion(), 20300);
  EXPECT_EQ(columns.GetConfigCharacterSet(), 0);
  EXPECT_FALSE(columns.Modified());
}

// After 2147483647, the largest 32-bit value, counting starts again at 1. There 1, 2 and 3 are
// live, which gives 4; then 5 is live, which gives 6.
TEST(CatalogObject, IDsAfterTheWrapSkipLiveOnes) {
  TZQBConfig config;
  TCatalogDouble catalog(&config);
  catalog.SetLastID(2147483646);
  catalog.Live = {1, 2, 3, 5};
  EXPECT_EQ(catalog.GetNextID(), 2147483647);
  EXPECT_EQ(catalog.GetNextID(), 4);
  EXPECT_EQ(catalog.GetNextID(), 6);
  EXPECT_TRUE(catalog.Modified());
}

// Only the first SetCatalog fixes the original; later calls change just the current catalogue.
// RestoreCatalog can therefore lead back from a temporary switch.
TEST(CatalogExpr, FirstCatalogIsTheOriginalOne) {
  TCatalogWorld w;
  TZQBConfig other;
  TCatalogDouble second(&other);
  TZQBCatalogExpr expr(nullptr);
  expr.SetCatalog(&w.Catalog);
  expr.SetCatalog(&second);
  EXPECT_EQ(expr.Catalog(), &second);
  EXPECT_EQ(expr.OriginalCatalog(), &w.Catalog);
  expr.RestoreCatalog();
  EXPECT_EQ(expr.Catalog(), &w.Catalog);
  EXPECT_EQ(expr.TypeName(), u"expression");
}

// An expression that belongs to the table t, as a check condition does.
class TTableExpr : public TZQBCatalogExpr {
 public:
  TTableExpr(TCatalogWorld& W) : TZQBCatalogExpr(W.T->Columns.GetColumn(0)), FTable(W.T) {
    SetCatalog(&W.Catalog);
  }
  // Lets a column without a table prefix resolve: for an empty source name
  // TCatalogDouble::Referenced returns this table directly, without a search by name.
  TZQBConfigObject* GetParentTable() override { return FTable; }
  std::u16string GetDefaultTableName(TZQBExprToken*) override { return FTable->Name(); }

 private:
  TTableDouble* FTable;
};

// Shared by the expression and the trigger tests. A Code of 0 means that the text must compile,
// and a Column of 0 that no position is checked; the trigger test does not read Column.
struct TCompileCase {
  const char* Text;
  const char* Built;    // the builder's text, or the inner message of the error
  int32_t Code;
  int32_t Column;       // of the error
};

// Rendering comes from the tokens and not from the source text, so spacing is evened out, names
// are quoted, the function name is put in capitals and quotes inside strings are doubled again. In
// "a + zz" the unknown name starts at the fifth character, hence column 5.
TEST(CatalogExpr, CompilesThroughTheValidaterAndRendersNormalised) {
  const TCompileCase cases[] = {
      {"a*2 >   d", "\"a\" * 2 > \"d\"", 0, 0},
      {"upper(c) = 'O''Brien'", "UPPER(\"c\") = 'O''Brien'", 0, 0},
      {"a + zz", "The column zz does not exist", 700, 5},
      {"a +", "", 700, 0},
  };
  for (const TCompileCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCatalogWorld w;
    TTableExpr expr(w);
    expr.SetExpression(U16(c.Text));
    std::u16string message;
    const int32_t code = ErrorCodeOf([&] { expr.Compile(); }, &message);
    EXPECT_EQ(code, c.Code) << U8(message);
    if (c.Code == 0) {
      EXPECT_TRUE(expr.Compiled());
      EXPECT_EQ(U8(expr.Build(nullptr, false, false, false)), c.Built);
    } else {
      EXPECT_FALSE(expr.Compiled());
      EXPECT_NE(U8(message).find("An error was found in the expression at line 1"),
                std::string::npos)
          << U8(message);
      if (c.Column != 0) {
        // The blank and bracket after the number make it match as a whole, so 5 does not pass for
        // 51.
        EXPECT_NE(U8(message).find("column " + std::to_string(c.Column) + " ("), std::string::npos)
            << U8(message);
      }
      EXPECT_NE(U8(message).find(c.Built), std::string::npos) << U8(message);
    }
  }
}

// New text makes the compiled tokens stale, so the expression must be compiled again before it is
// relied on.
TEST(CatalogExpr, ChangingTheTextMarksTheOwnerAndTheCatalog) {
  TCatalogWorld w;
  TTableExpr expr(w);
  expr.SetExpression(u"a = 1");
  expr.Compile();
  w.Catalog.SetModified(false);
  expr.SetExpression(u"a = 2");
  EXPECT_FALSE(expr.Compiled());
  EXPECT_TRUE(w.Catalog.Modified());
}

TEST(CatalogExpr, WithoutABuilderTheTextIsEmpty) {
  TCatalogWorld w;
  // Detached before compiling: Compile gets by with the parser and the validater, and only Build
  // needs the builder.
  w.Config.SetBuilder(nullptr);
  TTableExpr expr(w);
  expr.SetExpression(u"a = 1");
  expr.Compile();
  EXPECT_EQ(expr.Build(nullptr, false, false, false), u"");
}

// An INSERT trigger has only NewRow, a DELETE trigger only OldRow, and an UPDATE trigger has both.
// NewRow.q passes that rule and fails later, when Referenced maps NewRow to the trigger's table
// and FindColumn does not find q there.
TEST(CatalogStatement, TriggerRowsFollowTheTriggersAction) {
  const TCompileCase cases[] = {
      {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET NewRow.a = 1; END", "", 0, 0},
      {"CREATE TRIGGER tr BEFORE UPDATE ON t BEGIN SET NewRow.c = OldRow.c; END", "", 0, 0},
      {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET OldRow.a = 1; END",
       "the column reference must be prefaced with a row identifier", 700, 0},
      {"CREATE TRIGGER tr BEFORE DELETE ON t BEGIN SET NewRow.a = 1; END",
       "the column reference must be prefaced with a row identifier", 700, 0},
      {"CREATE TRIGGER tr BEFORE INSERT ON t BEGIN SET NewRow.q = 1; END",
       "The column q does not exist", 700, 0},
  };
  for (const TCompileCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCatalogWorld w;
    TZQBCatalogStatement statement(nullptr);
    statement.SetCatalog(&w.Catalog);
    statement.SetExpression(U16(c.Text));
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { statement.Compile(); }, &message), c.Code) << U8(message);
    EXPECT_NE(U8(message).find(c.Built), std::string::npos) << U8(message);
    if (c.Code == 0) {
      // The statement has no parent object here, so the table name comes from the ON clause of the
      // trigger text.
      EXPECT_EQ(statement.GetDefaultTableName(nullptr), u"t");
    }
  }
  TZQBCatalogStatement statement(nullptr);
  EXPECT_EQ(statement.TypeName(), u"statement");
}

// A star expands table by table in FROM order, and its columns are prefixed with the alias where
// there is one. The hidden column h is left out.
TEST(CatalogStatement, StarsExpandToTheVisibleColumnsOfTheirTables) {
  struct TCase {
    const char* Text;
    const char* Built;
  };
  const TCase cases[] = {
      {"SELECT * FROM t",
       "SELECT ALL \"t\".\"a\" AS \"a\", \"t\".\"c\" AS \"c\", \"t\".\"d\" AS \"d\" FROM \"t\""},
      {"SELECT x.*, 1 FROM t x",
       "SELECT ALL \"x\".\"a\" AS \"a\", \"x\".\"c\" AS \"c\", \"x\".\"d\" AS \"d\", "
       "1 AS \"Expression\" FROM \"t\" AS \"x\""},
      {"SELECT * FROM t, u",
       "SELECT ALL \"t\".\"a\" AS \"a\", \"t\".\"c\" AS \"c\", \"t\".\"d\" AS \"d\", "
       "\"u\".\"k\" AS \"k\" FROM \"t\", \"u\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCatalogWorld w;
    w.T->Add(u"h", ZQB_DT_INTEGER)->SetHidden(true);
    w.Catalog.AddTable(u"u")->Add(u"k", ZQB_DT_INTEGER);
    TZQBCatalogStatement statement(nullptr);
    statement.SetCatalog(&w.Catalog);
    statement.SetExpression(U16(c.Text));
    std::u16string message;
    // Has to stop the test on failure, since the lines below use the compiled tokens.
    ASSERT_EQ(ErrorCodeOf([&] { statement.Compile(); }, &message), 0) << U8(message);
    EXPECT_EQ(U8(statement.Build(nullptr, false, false, false)), c.Built);
    // Argument 2 is the select list. Expansion has to renumber it: in the second case the literal
    // 1 is written as the second item but ends up at position 3, behind a, c and d.
    TZQBExprToken* list = statement.Tokens()->Argument(2);
    for (int32_t i = 0; i < list->NumArguments(); ++i) EXPECT_EQ(list->Argument(i)->Position, i);
  }
}

// Rename works on the text before any Compile and replaces just the name. The expected texts show
// two blanks after it: the new name is followed by one, and the blank behind the old name stays.
TEST(CatalogRoutine, RenameWritesTheNewNameQuoted) {
  struct TCase {
    const char* Text;
    const char16_t* NewName;
    const char* Renamed;
  };
  const TCase cases[] = {
      {"PROCEDURE \"p\" (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END", u"My Proc",
       "PROCEDURE \"My Proc\"  (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END"},
      {"PROCEDURE p BEGIN END", u"a\"b", "PROCEDURE \"a\"\"b\"  BEGIN END"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCatalogWorld w;
    TZQBCatalogRoutine routine(w.T->Columns.GetColumn(0));
    routine.SetCatalog(&w.Catalog);
    routine.SetExpression(U16(c.Text));
    w.Catalog.SetModified(false);
    routine.Rename(c.NewName);
    EXPECT_EQ(U8(routine.Expression()), c.Renamed);
    EXPECT_TRUE(w.Catalog.Modified());
    // The renamed text reads back as one routine of the new name.
    routine.Compile();
    ASSERT_NE(routine.Tokens(), nullptr);
    // Quoting is undone on reading, so the token holds a"b with a single quote mark, exactly as
    // passed to Rename.
    EXPECT_EQ(routine.Tokens()->Name, c.NewName);
  }
}

}  // namespace
}  // namespace zqbcatalogtest
