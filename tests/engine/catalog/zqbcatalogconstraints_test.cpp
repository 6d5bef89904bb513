// Constraints: CREATE TABLE texts parsed by the real parser become
// constraints with their enforcing indexes and foreign-key links; the
// definition, CREATE, DROP and ALTER texts; validation limits (nothing
// refused joins the table or changes the catalogue's Modified flag); the
// record form with its 2.04 gate; the repair of source constraints; check
// conditions bound through the catalogue and renamed with their columns.
#include <gtest/gtest.h>

#include "engine/foundation/zqbstream.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbtableworld.h"

namespace {

using namespace zqbtabletest;
using zqbcatalogtest::FillStream;
using zqbcatalogtest::SavedBytes;
using zqbcatalogtest::StreamBytes;
using zqbcatalogtest::TBytes;
using zqbcatalogtest::TRecord;

// The child's foreign key refers to id here, so this text has to be run before kChild. It gives
// the parent two keys: pk_parent, which the foreign key links to, and uq_code, which nothing
// refers to and whose list of source constraints therefore stays empty.
constexpr const char* kParent =
    "CREATE TABLE parent (id INTEGER, code VARCHAR(10), note CLOB, "
    "CONSTRAINT pk_parent PRIMARY KEY (id), CONSTRAINT uq_code UNIQUE (code))";
// One key, one foreign key and one check, so the child covers the kinds the parent lacks. The
// condition is written without quotes or stored parentheses and the message holds a doubled
// apostrophe, because later tests compare how both are written back.
constexpr const char* kChild =
    "CREATE TABLE child (id INTEGER, pid INTEGER, amount DECIMAL(19,2), "
    "CONSTRAINT pk_child PRIMARY KEY (id), "
    "CONSTRAINT fk_parent FOREIGN KEY (pid) REFERENCES parent (id) "
    "ON UPDATE RESTRICT ON DELETE NO ACTION, "
    "CONSTRAINT chk_amount CHECK (amount > 0) ERROR CODE 10001 MESSAGE 'Amount isn''t positive')";

// The parent is created first because the child's foreign key must find it. The Modified flag is
// cleared last: creating tables may set it, and tests that read the flag need to see their own
// changes alone.
struct TTwoTables : TTableWorld {
  TTwoTables() {
    Parent = CreateTable(kParent);
    Child = CreateTable(kChild);
    Catalog.SetModified(false);
  }
  // The cast is unchecked, so this is only for names the test knows to be in the table's own
  // constraint list.
  TZQBConstraint* Constraint(TZQBBaseTable* Table, const char16_t* Name) {
    return static_cast<TZQBConstraint*>(Table->Constraints()->FindByName(Name, true));
  }
  TZQBBaseTable* Parent = nullptr;
  TZQBBaseTable* Child = nullptr;
};

}  // namespace

TEST(ConstraintTest, ParsedCreateTableTextBecomesConstraints) {
  TTwoTables w;
  TZQBConstraint* pk = w.Constraint(w.Parent, u"pk_parent");
  TZQBConstraint* uq = w.Constraint(w.Parent, u"uq_code");
  TZQBConstraint* fk = w.Constraint(w.Child, u"fk_parent");
  TZQBConstraint* check = w.Constraint(w.Child, u"chk_amount");

  EXPECT_EQ(pk->ConstraintType(), ZQBConstraintPrimaryKey);
  EXPECT_EQ(U8(pk->ConstraintTypeName()), "primary key constraint");
  // An assertion that stops the test, because the next line reads entry 0 and would run past an
  // empty list.
  ASSERT_EQ(pk->ConstraintColumns()->Count(), 1);
  EXPECT_EQ(U8(pk->ConstraintColumns()->GetConstraintColumn(0)->GetName()), "id");
  EXPECT_EQ(pk->GetEnforcingIndex()->IndexType(), ZQBIndexPrimaryKey);
  // The link runs both ways: the constraint finds its index, and the index carries the ID of the
  // constraint that owns it. An index without that ID could not be told from one created on its
  // own.
  EXPECT_EQ(pk->GetEnforcingIndex()->OwnerConstraintID(), pk->ID());
  EXPECT_EQ(uq->ConstraintType(), ZQBConstraintUnique);
  // A table with a primary key of its own gets no hidden one.
  EXPECT_EQ(w.Parent->Constraints()->FindByName(ZQBSystemPrimaryKeyName, false), nullptr);

  EXPECT_EQ(fk->ConstraintType(), ZQBConstraintForeignKey);
  EXPECT_EQ(fk->GetTargetTable(), w.Parent);
  EXPECT_EQ(fk->GetTargetTableConstraint(), pk);
  // Target columns pair with the constraint's own columns by position, so entry 0 here is the id
  // that pid refers to.
  EXPECT_EQ(U8(fk->TargetTableColumns()->GetTargetTableColumn(0)->GetName()), "id");
  EXPECT_EQ(U8(TZQBConstraint::GetCreateActionName(fk->UpdateAction())), "Restrict");
  EXPECT_EQ(U8(TZQBConstraint::GetCreateActionName(fk->DeleteAction())), "No Action");
  // The key lists the foreign key that refers to it.
  ASSERT_EQ(pk->SourceConstraints()->Count(), 1);
  // The entry has to lead back to both the child table and the very foreign key object, since
  // validation and removal work from these entries.
  EXPECT_EQ(pk->SourceConstraints()->GetSourceConstraint(0)->GetSourceTable(), w.Child);
  EXPECT_EQ(pk->SourceConstraints()->GetSourceConstraint(0)->GetSourceTableConstraint(), fk);

  EXPECT_EQ(check->ConstraintType(), ZQBConstraintCheck);
  // Stored as the builder writes the compiled condition.
  EXPECT_EQ(U8(check->CheckExpr()->Expression()), "(\"amount\" > 0)");
  EXPECT_EQ(check->ErrorCode(), 10001);
  // The condition binds to the table's column.
  ASSERT_EQ(check->ReferencedCheckColumns()->Count(), 1);
  EXPECT_EQ(U8(check->ReferencedCheckColumns()->GetColumn(0)->Name()), "amount");
}

TEST(ConstraintTest, DefinitionAndCreateTexts) {
  TTwoTables w;
  TZQBConstraint* fk = w.Constraint(w.Child, u"fk_parent");
  TZQBConstraint* check = w.Constraint(w.Child, u"chk_amount");
  TZQBConstraint* uq = w.Constraint(w.Parent, u"uq_code");

  // With all three flags off, a unique constraint gives the bare clause that stands inside a
  // CREATE TABLE text.
  EXPECT_EQ(U8(uq->GetCreateSQL(false, false, false)), "CONSTRAINT \"uq_code\" UNIQUE (\"code\")");
  EXPECT_EQ(U8(fk->GetConstraintDefinitionSQL(false)),
            "FOREIGN KEY (\"pid\") REFERENCES \"parent\" (\"id\")\r\n"
            "   ON UPDATE RESTRICT ON DELETE NO ACTION");
  // The stored condition already carries its parentheses, so the builder puts CHECK in front and
  // adds no second pair. The apostrophe is single in memory and doubled again on output, which
  // lets the text be parsed once more.
  EXPECT_EQ(U8(check->GetConstraintDefinitionSQL(false)),
            "CHECK (\"amount\" > 0)\r\nERROR CODE 10001 MESSAGE 'Amount isn''t positive'");

  // A foreign key belongs to the table's text only with its dependent
  // objects; alone it is an ADD CONSTRAINT clause, and the others are empty.
  EXPECT_EQ(U8(fk->GetCreateSQL(false, false, false)), "");
  // A search with rfind from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this prefix. The rest of the clause was compared in full above.
  EXPECT_EQ(U8(fk->GetCreateSQL(true, false, false)).rfind("CONSTRAINT \"fk_parent\" FOREIGN", 0),
            0u);
  EXPECT_EQ(U8(fk->GetCreateSQL(true, true, false)).rfind("ADD CONSTRAINT \"fk_parent\" ", 0), 0u);
  // The second flag asks for the clause that adds a foreign key by itself. A check constraint
  // answers with an empty text there, having been written with the table already.
  EXPECT_EQ(U8(check->GetCreateSQL(true, true, false)), "");
  EXPECT_EQ(U8(fk->GetDropSQL(false, false)), "");
  // Dropping mirrors creating: the foreign key answers only when dependent objects are asked for,
  // while the check constraint answers without them.
  EXPECT_EQ(U8(fk->GetDropSQL(true, false)), "DROP CONSTRAINT \"fk_parent\"");
  EXPECT_EQ(U8(check->GetDropSQL(false, false)), "DROP CONSTRAINT \"chk_amount\"");

  // The list joins its visible members; the hidden primary key never shows.
  TZQBBaseTable* plain = w.CreateTable("CREATE TABLE plain (a INTEGER, CONSTRAINT u UNIQUE (a))");
  // The table declares no primary key, so it receives the hidden one. Finding it first shows that
  // the text below leaves it out although it is in the list.
  EXPECT_NE(plain->Constraints()->FindByName(ZQBSystemPrimaryKeyName, false), nullptr);
  EXPECT_EQ(U8(plain->Constraints()->GetCreateSQL(false, false, false)),
            "CONSTRAINT \"u\" UNIQUE (\"a\")");

  // The trailing line break is cut from the description but the two spaces before it are kept, so
  // the expected literal ends in two spaces. Passing true to the definition call is what brings
  // the description in.
  uq->SetDescription(u"Codes  \r\n");
  EXPECT_EQ(U8(uq->GetConstraintDefinitionSQL(true)),
            "UNIQUE (\"code\")\r\nDESCRIPTION 'Codes  '");
}

TEST(ConstraintTest, AlterTextsRenameAPrimaryKeyAndPairKeysByName) {
  // Two separate worlds stand for the two sides of a comparison, each with its own catalogue. The
  // tables differ in the case of their name and in the names of their constraints, not in their
  // columns.
  TTableWorld a;
  TTableWorld b;
  TZQBBaseTable* ta = a.CreateTable("CREATE TABLE t (id INTEGER, c INTEGER, "
                                    "CONSTRAINT pk_old PRIMARY KEY (id), CONSTRAINT u1 UNIQUE (c))");
  TZQBBaseTable* tb = b.CreateTable("CREATE TABLE T (id INTEGER, c INTEGER, "
                                    "CONSTRAINT pk_new PRIMARY KEY (id), CONSTRAINT u2 UNIQUE (c))");
  auto* pkA = static_cast<TZQBConstraint*>(ta->Constraints()->FindByName(u"pk_old", true));
  auto* pkB = static_cast<TZQBConstraint*>(tb->Constraints()->FindByName(u"pk_new", true));
  auto* uA = static_cast<TZQBConstraint*>(ta->Constraints()->FindByName(u"u1", true));
  auto* uB = static_cast<TZQBConstraint*>(tb->Constraints()->FindByName(u"u2", true));

  // Primary keys always pair, whatever their names; unique ones by name.
  EXPECT_TRUE(pkA->Same(pkB));
  EXPECT_FALSE(uA->Same(uB));
  // The rename must come before the alteration, because the second clause already addresses the
  // key by its new name, pk_new.
  pkA->BuildAlterSQL(ZQBDifferenceAltered, pkB, u';');
  EXPECT_EQ(U8(pkA->GetAlterSQL()),
            "RENAME CONSTRAINT \"pk_old\" TO \"pk_new\",\r\n"
            "ALTER CONSTRAINT \"pk_new\" AS PRIMARY KEY (\"id\")");
  // An altered unique constraint is altered under its own name, with the
  // new description when it differs.
  auto* uA2 = static_cast<TZQBConstraint*>(ta->Constraints()->GetNewObject());
  // The copy starts equal to u1 and then changes in its description alone, so the expected text
  // differs from the plain definition by just that line.
  uA2->Assign(uA, false);
  uA2->SetDescription(u"new");
  uA->BuildAlterSQL(ZQBDifferenceAltered, uA2, u';');
  EXPECT_EQ(U8(uA->GetAlterSQL()),
            "ALTER CONSTRAINT \"u1\" AS UNIQUE (\"c\")\r\nDESCRIPTION 'new'");
  // The object came from GetNewObject but was never added to the list, so the test has to free it.
  delete uA2;
  // Equal without IDs: no text.
  pkA->BuildAlterSQL(ZQBDifferenceAltered, pkA, u';');
  EXPECT_EQ(U8(pkA->GetAlterSQL()), "");
  // A new or dropped constraint has no counterpart to compare with, so null is passed and the text
  // comes from the constraint itself.
  uA->BuildAlterSQL(ZQBDifferenceNew, nullptr, u';');
  EXPECT_EQ(U8(uA->GetAlterSQL()), "ADD CONSTRAINT \"u1\" UNIQUE (\"c\")");
  uA->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u';');
  EXPECT_EQ(U8(uA->GetAlterSQL()), "DROP CONSTRAINT \"u1\"");
}

// ---- Limits: each refusal leaves the table and the Modified flag as they were ----

namespace {

// One row of the table of limits. For an accepted row the message is empty and is not compared.
// The constraint text is a std::string because two rows are put together at run time from
// generated names.
struct TRefusal {
  std::string Constraint;  // a table constraint over (a INTEGER, b CLOB, c INTEGER)
  int32_t Code;            // 0: accepted
  const char* Message;     // the message, or its beginning
};

}  // namespace

TEST(ConstraintTest, LimitsAndRefusalsLeaveTheCatalogueAsItWas) {
  // These two names sit on either side of the length limit: 40 characters are accepted, 41 are
  // refused with code 406.
  const std::string name40(40, 'n');
  const std::string name41(41, 'n');
  // Each action has a row of its own, so one that became allowed by mistake shows up by name. A
  // second primary key is refused under the name of the existing one: the pk2 row expects a
  // message about pk.
  const std::vector<TRefusal> cases = {
      {"CONSTRAINT f FOREIGN KEY (c) REFERENCES t (a) ON UPDATE RESTRICT ON DELETE NO ACTION", 0,
       ""},
      {"CONSTRAINT f FOREIGN KEY (c) REFERENCES t (a) ON DELETE CASCADE", 100,
       "The constraint update or delete action is invalid or not supported"},
      {"CONSTRAINT f FOREIGN KEY (c) REFERENCES t (a) ON UPDATE CASCADE", 100,
       "The constraint update or delete action is invalid or not supported"},
      {"CONSTRAINT f FOREIGN KEY (c) REFERENCES t (a) ON UPDATE SET NULL", 100,
       "The constraint update or delete action is invalid or not supported"},
      {"CONSTRAINT f FOREIGN KEY (c) REFERENCES t (a) ON DELETE SET DEFAULT", 100,
       "The constraint update or delete action is invalid or not supported"},
      {"CONSTRAINT f FOREIGN KEY (c) REFERENCES t (a) ON DELETE RESTRICT", 0, ""},
      {"CONSTRAINT " + name40 + " UNIQUE (c)", 0, ""},
      {"CONSTRAINT " + name41 + " UNIQUE (c)", 406, "Invalid constraint identifier"},
      {"CONSTRAINT pk UNIQUE (c)", 400, "The constraint pk already exists"},
      {"CONSTRAINT pk2 PRIMARY KEY (c)", 400, "The constraint pk already exists"},
      {"CONSTRAINT ub UNIQUE (b)", 100, "The BLOB column b cannot be used in a constraint"},
  };
  for (const TRefusal& test : cases) {
    SCOPED_TRACE(test.Constraint);
    // A fresh world for each row keeps an accepted constraint from colliding with the next row,
    // since several rows use the name f.
    TTableWorld w;
    TZQBBaseTable* t = w.CreateTable(
        "CREATE TABLE t (a INTEGER, b CLOB, c INTEGER, CONSTRAINT pk PRIMARY KEY (a))");
    // The constraint is parsed inside a throwaway table x that is never created; only its token is
    // used, and it is built against t. The tree must stay alive as long as the token, which is a
    // plain pointer into it.
    TZQBTokenPtr tree = w.ParseStatement(
        U16(std::string("CREATE TABLE x (z INTEGER, ") + test.Constraint + ")"));
    // Argument 3 holds the list of definitions. Column z is entry 0, so the constraint is entry 1,
    // and the next line checks that the token found there really is one.
    TZQBExprToken* token = tree->Argument(3)->Argument(1)->Argument(0);
    ASSERT_EQ(token->TokenType, ttCONSTRAINT);
    // A refused constraint is tried with the flag off and on. With one value alone, a refusal that
    // set the flag, or one that cleared it, would go unnoticed.
    for (bool modified : {false, true}) {
      const int32_t constraints = t->Constraints()->Count();
      const int32_t indexes = t->Indexes()->Count();
      std::u16string message;
      // Building the constraint may refuse it already (a BLOB column);
      // adding it to the table refuses the rest.
      TZQBConstraint* made = nullptr;
      // If building is refused, made stays null and the code is not 0, so the join below is
      // skipped.
      int32_t code = ErrorCodeOf([&] { made = w.MakeConstraint(t, token, nullptr); }, &message);
      if (code == 0) {
        // Set after building and just before the join, so the comparison that follows measures the
        // join alone.
        w.Catalog.SetModified(modified);
        code = ErrorCodeOf([&] { w.JoinConstraint(t, made); }, &message);
        if (code != 0) {
          EXPECT_EQ(w.Catalog.GetModified(), modified);
        }
      }
      EXPECT_EQ(code, test.Code) << U8(message);
      if (test.Code == 0) {
        EXPECT_EQ(t->Constraints()->Count(), constraints + 1);
        // The constraint is now part of t, so a second round would be refused for its name and not
        // for what the row is testing.
        break;
      }
      EXPECT_NE(U8(message).find(test.Message), std::string::npos) << U8(message);
      EXPECT_EQ(t->Constraints()->Count(), constraints);
      // A key constraint brings an enforcing index with it, so an index left behind by a refused
      // one would show here even with the constraint count unchanged.
      EXPECT_EQ(t->Indexes()->Count(), indexes);
    }
  }
}

TEST(ConstraintTest, TypeOutsideOneToFourIsInvalid) {
  TTableWorld w;
  TZQBBaseTable* t = w.CreateTable("CREATE TABLE t (a INTEGER)");
  // The values just below and just above the valid range of 1 to 4.
  for (int32_t type : {0, 5}) {
    SCOPED_TRACE(type);
    auto* c = static_cast<TZQBConstraint*>(t->Constraints()->GetNewObject());
    c->SetName(u"odd");
    c->SetConstraintType(type);
    std::u16string message;
    // Setting an odd type is not refused in itself; the list checks it when the constraint is
    // added. The type name of such a constraint is empty and raises no error.
    EXPECT_EQ(ErrorCodeOf([&] { t->Constraints()->Add(c); }, &message), 100);
    EXPECT_NE(U8(message).find("The constraint type is invalid"), std::string::npos) << U8(message);
    EXPECT_EQ(U8(c->ConstraintTypeName()), "");
    // The refused object never entered the list, so it is still the test's to free.
    delete c;
  }
  // Here the table text has no column before the constraint, so it is entry 0 of the definitions.
  // The parsed tree is a temporary that lives until the end of this statement, long enough for the
  // token to be read.
  auto* c = w.AddConstraint(t, w.ParseStatement(u"CREATE TABLE x (CONSTRAINT k UNIQUE (a))")
                                   ->Argument(3)
                                   ->Argument(0)
                                   ->Argument(0),
                            nullptr);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { c->CheckConstraintTypeAlter(ZQBConstraintCheck); }, &message), 100);
  EXPECT_NE(U8(message).find("You cannot alter the constraint type"), std::string::npos);
  // Altering to the type the constraint already has passes; only a different type is refused.
  EXPECT_EQ(ErrorCodeOf([&] { c->CheckConstraintTypeAlter(ZQBConstraintUnique); }), 0);
  // RemoveSourceConstraint of a foreign key the key does not list: 401.
  EXPECT_EQ(ErrorCodeOf([&] { c->RemoveSourceConstraint(c); }), 401);
}

TEST(ConstraintTest, TemporaryTablesLinkOnlyToTemporaryTablesUnlessMaintained) {
  TTableWorld w;
  w.CreateTable("CREATE TABLE stored (id INTEGER, CONSTRAINT pk PRIMARY KEY (id))");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf(
                [&] {
                  w.CreateTable(
                      "CREATE TEMPORARY TABLE tmp (id INTEGER, "
                      "CONSTRAINT fk FOREIGN KEY (id) REFERENCES stored (id))");
                },
                &message),
            100);
  EXPECT_NE(U8(message).find("Foreign keys cannot be established between temporary tables and "
                             "non-temporary tables"),
            std::string::npos);
  // The refusal comes from a constraint within the text, and the half-built table must not remain
  // in the list.
  EXPECT_EQ(w.Default()->TemporaryTables()->Count(), 0);

  // A maintenance copy is a temporary table that may keep the link.
  auto* copy = static_cast<TZQBBaseTable*>(w.Default()->TemporaryTables()->GetNewObject());
  copy->SetName(u"copy");
  copy->SetTemporaryForSession(true);
  // This flag is what separates the copy from the tmp table above, which was refused the same link
  // to a stored table.
  copy->SetMaintenance(true);
  copy->CreateSystemColumns();
  w.Default()->TemporaryTables()->Add(copy);
  auto* fk = static_cast<TZQBConstraint*>(copy->Constraints()->GetNewObject());
  // The type is set first, so the target is given to a constraint already known to be a foreign
  // key. It is never added to the copy, hence the delete below.
  fk->SetConstraintType(ZQBConstraintForeignKey);
  EXPECT_EQ(ErrorCodeOf([&] { fk->SetTargetTable(w.Table(u"stored")); }), 0);
  delete fk;
}

// ---- Record form -----------------------------------------------------------------------------

TEST(ConstraintTest, RecordFormAndTheErrorCodeGate) {
  TTwoTables w;
  TZQBConstraint* uq = w.Constraint(w.Parent, u"uq_code");
  TZQBConstraint* fk = w.Constraint(w.Child, u"fk_parent");
  // Unique: base record, type, columns (count, ID, Hidden, ReadOnly, ColumnID),
  // the enforcing index, the source constraints, code and message.
  const int32_t columnID = uq->ConstraintColumns()->GetConstraintColumn(0)->ColumnID();
  TRecord expected;
  // The 3 is the type number of a unique constraint; the empty string before the two flags is its
  // description.
  expected.I32(uq->ID()).Str(u"uq_code").Str(u"").Bool(false).Bool(false).I32(3);
  expected.I32(1).I32(uq->ConstraintColumns()->Object(0)->ID()).Bool(false).Bool(false).I32(
      columnID);
  // The first 0 is the number of source constraints: the child refers to id, so nothing points to
  // uq_code. The second 0 and the empty string are the error code and message.
  expected.I32(uq->EnforcingIndexID()).I32(0).I32(0).Str(u"");
  EXPECT_EQ(SavedBytes(*uq), expected.Bytes());

  // Every kind reads back what it wrote.
  for (TZQBConstraint* original : {uq, fk, w.Constraint(w.Child, u"chk_amount")}) {
    SCOPED_TRACE(U8(original->Name()));
    TZQBMemoryStream stream(1);
    original->Save(stream, false);
    stream.Position(0);
    // The copy is made by the original's own table, so its column IDs mean the same there. It
    // never joins the list and is freed by the unique_ptr.
    TZQBBaseTable* table = original->Table();
    std::unique_ptr<TZQBConstraint> copy(
        static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject()));
    copy->Load(stream);
    // Nothing left over means that loading read as many bytes as saving wrote; a field missing on
    // one side would shift everything behind it.
    EXPECT_EQ(stream.Available(), 0);
    EXPECT_TRUE(copy->Compare(original, true));
    EXPECT_EQ(copy->ErrorCode(), original->ErrorCode());
  }

  // A 2.03 catalogue has no code and message after a constraint.
  TBytes old = SavedBytes(*fk);
  // Eight bytes are the 4-byte code and the 4 bytes an empty message takes. The cut fits only a
  // constraint without a message, which is why the foreign key is used and not chk_amount.
  old.resize(old.size() - 8);
  // Lowered after the bytes were saved, so the record is written in the current form and shortened
  // by hand. 20300 stands for 2.03, below the 2.04 gate, and loading must then stop before the
  // code.
  w.Catalog.SetVersion(20300);
  TZQBMemoryStream stream(1);
  FillStream(stream, old);
  std::unique_ptr<TZQBConstraint> loaded(
      static_cast<TZQBConstraint*>(w.Child->Constraints()->GetNewObject()));
  loaded->SetErrorCode(5);
  loaded->Load(stream);
  EXPECT_EQ(stream.Available(), 0);
  EXPECT_EQ(loaded->ConstraintType(), ZQBConstraintForeignKey);
  EXPECT_EQ(loaded->TargetTableID(), w.Parent->ID());
  EXPECT_EQ(loaded->UpdateAction(), ZQBActionRestrict);
}

// ---- Source constraints -------------------------------------------------------------------------

TEST(ConstraintTest, StaleSourceConstraintIsRepairedKeepingTheModifiedFlag) {
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified);
    TTwoTables w;
    TZQBConstraint* pk = w.Constraint(w.Parent, u"pk_parent");
    TZQBConstraint* fk = w.Constraint(w.Child, u"fk_parent");
    ASSERT_EQ(pk->SourceConstraints()->Count(), 1);
    // The foreign key goes without telling the key it referred to.
    w.Child->Constraints()->Delete(fk->Position());
    // Delete on the list only takes the object out, so it has to be freed separately. The entry in
    // pk_parent now names a foreign key that no longer exists.
    delete fk;
    w.Catalog.SetModified(modified);
    // Validation drops the dead entry but puts the flag back as it found it, so merely checking a
    // catalogue does not mark it as changed.
    pk->Validate();
    EXPECT_EQ(pk->SourceConstraints()->Count(), 0);
    EXPECT_EQ(w.Catalog.GetModified(), modified);
  }
  // An entry whose table went (dropped with its foreign keys) goes too.
  {
    TTwoTables w;
    TZQBConstraint* pk = w.Constraint(w.Parent, u"pk_parent");
    w.Default()->Tables()->Delete(w.Child->Position());
    delete w.Child;
    // The entry may still hold pointers resolved while the table existed. Clearing them makes
    // validation look the table up again and not follow a pointer to freed memory.
    pk->SourceConstraints()->GetSourceConstraint(0)->ResetReferences();
    pk->Validate();
    EXPECT_EQ(pk->SourceConstraints()->Count(), 0);
  }
  // A live entry stays.
  TTwoTables w;
  TZQBConstraint* pk = w.Constraint(w.Parent, u"pk_parent");
  pk->Validate();
  EXPECT_EQ(pk->SourceConstraints()->Count(), 1);
  // RemoveSourceConstraint takes the entry of a listed foreign key.
  pk->RemoveSourceConstraint(w.Constraint(w.Child, u"fk_parent"));
  EXPECT_EQ(pk->SourceConstraints()->Count(), 0);
}

// ---- Check conditions -----------------------------------------------------------------------------

TEST(ConstraintTest, RenamingAColumnRewritesOnlyTheConditionsThatUseIt) {
  TTwoTables w;
  TZQBConstraint* check = w.Constraint(w.Child, u"chk_amount");
  TZQBColumn* amount = w.Child->Columns()->FindColumn(u"amount", true);
  TZQBColumn* pid = w.Child->Columns()->FindColumn(u"pid", true);
  // Taken as a copy, so the comparison below is against the old text even if the expression is
  // rewritten in place.
  const std::u16string before = check->CheckExpr()->Expression();

  w.Catalog.SetModified(false);
  // The constraint is told of the rename directly; the column itself keeps its name. The condition
  // reads amount and not pid, so neither its text nor the flag may change.
  check->ReferenceRenamed(pid, u"parent_id");
  EXPECT_EQ(check->CheckExpr()->Expression(), before);
  EXPECT_FALSE(w.Catalog.GetModified());

  check->ReferenceRenamed(amount, u"total");
  EXPECT_NE(U8(check->CheckExpr()->Expression()).find("total"), std::string::npos)
      << U8(check->CheckExpr()->Expression());
  // The old name has to be gone as well, or the condition would refer to a column that no longer
  // exists under it.
  EXPECT_EQ(U8(check->CheckExpr()->Expression()).find("amount"), std::string::npos);
  EXPECT_TRUE(w.Catalog.GetModified());
}

TEST(ConstraintTest, DependenciesAndAlterStates) {
  TTwoTables w;
  TZQBConstraint* pk = w.Constraint(w.Parent, u"pk_parent");
  TZQBConstraint* fk = w.Constraint(w.Child, u"fk_parent");
  TZQBConstraint* check = w.Constraint(w.Child, u"chk_amount");
  // The foreign key depends on the table and key it refers to; the check
  // condition on the column it reads.
  w.Parent->ResetReferences();
  // Each call asks one question: whether this constraint depends on the given object. If so, the
  // constraint is entered in that object's list of dependencies.
  fk->CollectDependency(w.Parent);
  EXPECT_GE(w.Parent->GetDependencies()->Count(), 1);
  TZQBColumn* amount = w.Child->Columns()->FindColumn(u"amount", true);
  check->CollectDependency(amount);
  EXPECT_EQ(amount->GetDependencies()->Count(), 1);
  EXPECT_EQ(amount->GetDependencies()->Object(0), check);
  pk->CollectDependency(pk->GetEnforcingIndex());
  EXPECT_EQ(pk->GetEnforcingIndex()->GetDependencies()->Object(0), pk);

  // Alter states: always asConstraintsAltered; the key's columns rebuild.
  auto* changed = static_cast<TZQBConstraint*>(w.Child->Constraints()->GetNewObject());
  changed->Assign(fk, true);
  EXPECT_TRUE(changed->Compare(fk, true));
  // The copy is still equal to the foreign key, yet one state is reported and Altered is true.
  // Callers cannot read these as proof of a difference.
  TZQBAlterStates same = changed->GetAlterState(fk);
  EXPECT_TRUE(changed->Altered());
  EXPECT_EQ(same, (TZQBAlterStates{asConstraintsAltered}));
  // The child was created with NO ACTION, so this changes the action alone: the key counts as
  // altered, but no rebuild is asked for.
  changed->SetDeleteAction(ZQBActionRestrict);
  EXPECT_EQ(changed->GetAlterState(fk),
            (TZQBAlterStates{asConstraintsAltered, asKeyConstraintAltered}));
  // Moving the key from pid to id changes what its index holds, so the table and its indexes must
  // be rebuilt. The changed action from above is still in place.
  changed->ConstraintColumns()->GetConstraintColumn(0)->SetColumn(
      w.Child->Columns()->FindColumn(u"id", true));
  EXPECT_EQ(changed->GetAlterState(fk), (TZQBAlterStates{asConstraintsAltered, asRebuild,
                                                         asRebuildIndexes, asKeyConstraintAltered}));
  delete changed;
}

TEST(ConstraintTest, SystemTableLayouts) {
  TTableWorld w;
  // Builds the table a kind of object describes and turns it into one line of text, such as
  // Name:1i for a column of type 1 that ignores case, then a bar and the index names. A changed
  // column, type, order or index thus shows up in a single comparison.
  auto layout = [&](TZQBConfigObjects& Kind) {
    TZQBBaseTable table(&w.Config, &w.Catalog);
    table.CreateSystemColumns();
    Kind.BuildTable(&w.Catalog, &table);
    std::string text;
    // Starts at 1 because column 0 is not part of the layout the kind describes; system columns
    // are created before BuildTable runs.
    for (int32_t i = 1; i < table.Columns()->Count(); ++i) {
      TZQBColumn* c = table.Columns()->GetColumn(i);
      text += U8(c->Name()) + ":" + std::to_string(c->DataType()) +
              (c->IgnoreCase() ? "i" : "") + " ";
    }
    text += "|";
    for (int32_t i = 0; i < table.Indexes()->Count(); ++i)
      text += " " + U8(table.Indexes()->GetIndex(i)->Name());
    EXPECT_EQ(table.BlobBlockSize(), 128);
    EXPECT_EQ(table.MaxRowBufferSize(), 4096);
    EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
    EXPECT_EQ(table.MaxBlobBufferSize(), 4096);
    return text;
  };
  // Both lists are empty and belong to no table; they serve only to describe their layouts.
  TZQBConstraints constraints(&w.Config, &w.Catalog);
  TZQBConstraintColumns columns(&w.Config, &w.Catalog);
  EXPECT_EQ(layout(constraints),
            "TableName:1i Name:1i Description:3 Type:1i EnforcingIndex:1i TargetTable:1i "
            "TargetTableConstraint:1i UpdateAction:1i DeleteAction:1i CheckExpr:3 ErrorCode:6 "
            "ErrorMessage:3 CreateSQL:3i DropSQL:3i | TableName Name Type TargetTable");
  EXPECT_EQ(layout(columns),
            "TableName:1i ConstraintName:1i ColumnName:1i OrdinalPos:6 | TableName "
            "ConstraintName ColumnName");
}

TEST(ConstraintTest, AForeignKeyToItsOwnTableTakesTheTablesIDWhenItJoins) {
  TTableWorld w;
  TZQBBaseTable* tree = w.CreateTable(
      "CREATE TABLE tree (id INTEGER, up INTEGER, CONSTRAINT pk PRIMARY KEY (id), "
      "CONSTRAINT fk_up FOREIGN KEY (up) REFERENCES tree (id) ON DELETE RESTRICT)");
  auto* pk = static_cast<TZQBConstraint*>(tree->Constraints()->FindByName(u"pk", true));
  auto* fk = static_cast<TZQBConstraint*>(tree->Constraints()->FindByName(u"fk_up", true));
  // Without this, the comparison below could pass with both IDs still 0, which is the very case
  // the test guards against.
  ASSERT_NE(tree->ID(), 0);
  EXPECT_EQ(fk->TargetTableID(), tree->ID());
  EXPECT_EQ(fk->TargetTableConstraintID(), pk->ID());
  ASSERT_EQ(pk->SourceConstraints()->Count(), 1);
  EXPECT_EQ(pk->SourceConstraints()->GetSourceConstraint(0)->SourceTableID(), tree->ID());
  // Once stored, the IDs stay: a second assignment changes nothing.
  fk->AssignTargetTableID(12345);
  EXPECT_EQ(fk->TargetTableID(), tree->ID());
  // Forgets the resolved pointers, so the next call has to find the table again through its stored
  // ID.
  fk->ResetReferences();
  EXPECT_EQ(fk->GetTargetTable(), tree);
  // The source text gives no update action; it is written out as NO ACTION, so the default becomes
  // explicit in the definition.
  EXPECT_EQ(U8(fk->GetConstraintDefinitionSQL(false)),
            "FOREIGN KEY (\"up\") REFERENCES \"tree\" (\"id\")\r\n"
            "   ON UPDATE NO ACTION ON DELETE RESTRICT");
}
