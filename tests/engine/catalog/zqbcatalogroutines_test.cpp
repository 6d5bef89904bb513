// Tests of procedures and functions: routines made from CREATE PROCEDURE and
// CREATE FUNCTION texts parsed by the real parser (the body compiled by the
// real validater), their CREATE, ALTER and DROP texts, their records in the
// catalogue body, renames, references, external routines called through the
// test module library, lock places in a real database lock file and the six
// routine tables.
#include "engine/catalog/zqbcatalogroutines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqblockmgr.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbmodulesupport.h"
#include "tests/engine/services/zqblocksupport.h"

namespace zqbcatalogroutines_test {

namespace {

using zqbcatalogtest::ErrorCodeOf;
using zqbcatalogtest::FillStream;
using zqbcatalogtest::SavedBytes;
using zqbcatalogtest::TBytes;
using zqbcatalogtest::U8;

std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// One session's configuration (its folder holds the test module
// libraries) with the real parser, validater and builder, and a catalogue.
struct TRoutineWorld {
  // Connects parser, validater and builder before a test creates a routine, because ParseStatement
  // and Compile work through them.
  explicit TRoutineWorld(int32_t CharacterSet = 1) {
    Config.SetCharacterSet(CharacterSet);
    // The folder of the test module library serves as the configuration's path.
    Config.SetPath(zqbmoduletest::FolderOf(zqbmoduletest::RoutinesModule()));
    Config.SetName(u"ZQBConfig");
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
    // Any collation number gets the name ANSI, which is why the expected texts read COLLATE
    // "ANSI".
    Config.OnGetInformationCollationName = [](int32_t) { return std::u16string(u"ANSI"); };
    Catalog.SetVersion(ZQBCurrentConfigVersion);
    // Comes last, so that a test which looks at Modified() starts from an unchanged catalogue.
    Catalog.SetModified(false);
  }

  TZQBSchema* Default() { return Catalog.DefaultSchema(); }

  // The tree of one statement, parsed by the real parser.
  TZQBTokenPtr ParseStatement(const std::u16string& Text) {
    // Holder and statement last only for this call; the tree alone goes back to the caller.
    TZQBConfigObject holder;
    TZQBCatalogStatement statement(&holder);
    statement.SetCatalog(&Catalog);
    statement.SetExpression(Text);
    return statement.Parse();
  }

  // The routine of a CREATE PROCEDURE or CREATE FUNCTION text, made as the
  // statement's execution makes it: the declaration text, compiled, gives the
  // parameters, the result and the module; then the lock slot, and the
  // routine joins its collection. Raises what refuses it; then nothing of
  // it stays.
  TZQBRoutine* Create(const std::string& Text) {
    TZQBTokenPtr tree = ParseStatement(U16(Text));
    // The root token's ID tells the two statements apart: 3 is CREATE FUNCTION, and anything else
    // is treated as a procedure.
    const bool function = tree->TokenID == 3;
    // Both branches are cast to the common base class because the conditional operator needs one
    // type.
    TZQBPrivilegedCatalogObjects* list =
        function ? static_cast<TZQBPrivilegedCatalogObjects*>(Default()->Functions())
                 : static_cast<TZQBPrivilegedCatalogObjects*>(Default()->Procedures());
    // The unique_ptr keeps the routine until the collection has accepted it, so an exception in
    // any step below frees it and the schema stays as it was.
    std::unique_ptr<TZQBRoutine> routine(static_cast<TZQBRoutine*>(list->GetNewObject()));
    routine->SetName(tree->Argument(0)->Name);
    // The root's constant is the declaration without the word CREATE, for example PROCEDURE "p"
    // (IN a INTEGER) BEGIN END.
    routine->Definition()->SetExpression(tree->TokenConstant);
    // Argument 1 is the description and argument 3 the attributes. Either is null when the
    // statement leaves the clause out.
    if (TZQBExprToken* description = tree->Argument(1))
      routine->SetDescription(description->TokenConstant);
    if (TZQBExprToken* attributes = tree->Argument(3))
      routine->SetAttributes(attributes->TokenConstant);
    // Must come before the Build calls: they read the token tree of the compiled definition. A
    // body that does not compile stops here, before a lock slot is sought.
    routine->Compile();
    TZQBExprToken* declaration = routine->Definition()->Tokens();
    routine->BuildParams(declaration);
    routine->BuildResultParam(declaration);
    routine->BuildModule(declaration);
    // Gives the lowest slot that no routine holds. The number is taken just before joining, so a
    // refused declaration does not get this far.
    routine->SetLockSlot(Catalog.GetNewRoutineLockSlot());
    // Add may still refuse the routine, for example for a name already in use. It therefore gets
    // the bare pointer, and release follows only once Add has returned.
    list->Add(routine.get());
    return routine.release();
  }

  TZQBModule* AddModule(const std::u16string& Name, const std::u16string& Path) {
    return zqbmoduletest::AddModule(Config, Name, Path);
  }

  TBytes Body() { return SavedBytes(Catalog); }
  // Reads a saved body into this catalogue. Objects already present are matched by ID and kept, so
  // pointers to them stay usable after a reload.
  void Load(const TBytes& Body) {
    TZQBMemoryStream stream(1);
    FillStream(stream, Body);
    Catalog.Load(stream);
  }

  // Config holds pointers to the three members above it, and Catalog one to Config. Members are
  // destroyed in reverse order, so each is gone before what it points to; keep this order.
  TZQBExprParser Parser;
  TZQBExprValidater Validater;
  TZQBExprBuilder Builder;
  TZQBConfig Config;
  TZQBCatalog Catalog{&Config};
};

// Shared by several tests whose expected texts spell out this exact name, parameter list and body.
const std::string kAddOne =
    "CREATE PROCEDURE \"AddOne\" (IN A INTEGER, OUT B INTEGER) BEGIN SET B = A + 1; END";

// ---- SQL text ---------------------------------------------------------------------------------

TEST(Routines, CreateAndDropTextsOfParsedDeclarations) {
  // A statement with the texts the routine must give back. The expected text is normalised: names
  // are quoted, the line ends are CR LF and a version line is added.
  struct TCase {
    std::string Text;
    std::u16string Create;
    std::u16string Drop;
  };
  const std::vector<TCase> cases = {
      {kAddOne,
       u"CREATE PROCEDURE \"AddOne\" (IN \"A\" INTEGER, OUT \"B\" INTEGER)\r\n"
       u"BEGIN SET B = A + 1; END\r\nVERSION 1.00",
       u"DROP PROCEDURE \"AddOne\""},
      // No RETURNS line without a result; a lower-case begin is the body's
      // start, a name that holds BEGIN is not.
      {"CREATE PROCEDURE BeginHere (INOUT x VARCHAR(10)) begin SET x = 'BEGIN'; end",
       u"CREATE PROCEDURE \"BeginHere\" (INOUT \"x\" VARCHAR(10) COLLATE \"ANSI\")\r\n"
       u"begin SET x = 'BEGIN'; end\r\nVERSION 1.00",
       u"DROP PROCEDURE \"BeginHere\""},
      // A function's RETURNS line has no name; a CLOB takes COLLATE, a BLOB
      // none; descriptions of parameters and routine, attributes.
      {"CREATE FUNCTION f (IN c CLOB DESCRIPTION 'it''s text', IN b BLOB) RETURNS INTEGER "
       "BEGIN RETURN 1; END DESCRIPTION 'One  ' ATTRIBUTES 'a=1'",
       u"CREATE FUNCTION \"f\" (IN \"c\" CLOB COLLATE \"ANSI\" DESCRIPTION 'it''s text', IN \"b\" "
       u"BLOB)\r\nRETURNS INTEGER\r\nBEGIN RETURN 1; END\r\nDESCRIPTION 'One'\r\nVERSION 1.00\r\n"
       u"ATTRIBUTES 'a=1'",
       u"DROP FUNCTION \"f\""},
      {"CREATE FUNCTION \"My (Fn)\" () RETURNS DECIMAL(10,2) BEGIN RETURN 1.5; END",
       u"CREATE FUNCTION \"My (Fn)\" ()\r\nRETURNS DECIMAL(19,2)\r\nBEGIN RETURN 1.5; END\r\n"
       u"VERSION 1.00",
       u"DROP FUNCTION \"My (Fn)\""},
  };
  // A fresh world for each case, so names and IDs start anew. In the cases above, the trailing
  // blanks of the description 'One  ' are dropped, and DECIMAL(10,2) comes back as DECIMAL(19,2).
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TRoutineWorld w;
    TZQBRoutine* routine = w.Create(c.Text);
    EXPECT_EQ(U8(routine->GetCreateSQL(false, false, false)), U8(c.Create));
    EXPECT_EQ(U8(routine->GetDropSQL(false, false)), U8(c.Drop));
  }
}

// An external routine has an EXTERNAL NAME line where the body would stand. The module is found
// ignoring case, and its name is then written as the configuration has it.
TEST(Routines, ExternalRoutineNamesItsModule) {
  TRoutineWorld w;
  w.AddModule(u"Test Routines", zqbmoduletest::RoutinesModule());
  TZQBRoutine* routine = w.Create(
      "CREATE FUNCTION AddOne (IN A INTEGER) RETURNS INTEGER EXTERNAL NAME \"test routines\"");
  EXPECT_EQ(routine->ImplementationType(), ZQBRoutineExternal);
  EXPECT_EQ(routine->ModuleName(), u"Test Routines");
  EXPECT_EQ(U8(routine->GetCreateSQL(false, false, false)),
            "CREATE FUNCTION \"AddOne\" (IN \"A\" INTEGER)\r\nRETURNS INTEGER\r\n"
            "EXTERNAL NAME \"Test Routines\"\r\nVERSION 1.00");
}

TEST(Routines, ParametersAndResultFromTheDeclaration) {
  TRoutineWorld w;
  TZQBRoutine* p =
      w.Create("CREATE PROCEDURE p (IN a INTEGER, OUT b VARCHAR(20), INOUT c DECIMAL(12,3), "
               "d SMALLINT) BEGIN SET b = 'x'; END");
  ASSERT_EQ(p->Params()->Count(), 4);
  // An INOUT parameter counts on both sides, so four parameters give three inputs and two outputs.
  EXPECT_EQ(p->GetNumInputParams(), 3);   // a, c and d (IN by default)
  EXPECT_EQ(p->GetNumOutputParams(), 2);  // b and c
  // Parameters are numbered from 0 in declaration order, so 1 is b.
  TZQBRoutineParam* b = p->Params()->GetParam(1);
  EXPECT_EQ(b->Name(), u"b");
  EXPECT_EQ(b->ParamType(), ZQB_PARAM_OUTPUT);
  EXPECT_EQ(b->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(b->Length(), 20);
  EXPECT_EQ(b->ModeName(), u"Out");
  // The parameters took their IDs when the procedure joined, after its own.
  EXPECT_GT(b->ID(), p->ID());
  TZQBRoutineParam* c = p->Params()->GetParam(2);
  EXPECT_EQ(c->DataType(), ZQB_DT_DECIMAL);
  EXPECT_EQ(c->Scale(), 3);
  EXPECT_EQ(c->ModeName(), u"InOut");
  // A procedure has a ResultParam object as well; its type 0 says that there is no result. Code
  // that lists parameters has to test the type, not the pointer.
  EXPECT_EQ(p->ResultParam()->ParamType(), 0);
  EXPECT_EQ(p->ResultParam()->Name(), u"");

  TZQBRoutine* f = w.Create("CREATE FUNCTION f () RETURNS VARCHAR(30) BEGIN RETURN 'x'; END");
  EXPECT_EQ(f->Params()->Count(), 0);
  EXPECT_EQ(f->ResultParam()->ParamType(), ZQB_PARAM_RESULT);
  EXPECT_EQ(f->ResultParam()->Name(), u"Result");
  EXPECT_EQ(f->ResultParam()->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(f->ResultParam()->Length(), 30);
  EXPECT_EQ(f->ImplementationType(), ZQBRoutineSQL);
  // Functions come first in the schema's list of routines.
  ASSERT_EQ(w.Default()->Routines()->Count(), 2);
  EXPECT_EQ(w.Default()->Routines()->GetRoutine(0), f);
  EXPECT_EQ(w.Default()->Routines()->GetRoutine(1), p);
}

// The routine p is compared with its counterpart in another catalogue, and the text holds what
// would turn p into that counterpart. Equal routines give an empty text.
TEST(Routines, AlterTextNamesOnlyWhatDiffers) {
  TRoutineWorld w;
  TZQBRoutine* p = w.Create(kAddOne);
  TRoutineWorld target;
  TZQBRoutine* same = target.Create(kAddOne);
  p->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  EXPECT_EQ(p->GetAlterSQL(), u"");
  // The body compares ignoring case.
  TRoutineWorld lower;
  TZQBRoutine* other = lower.Create(
      "CREATE PROCEDURE \"AddOne\" (IN A INTEGER, OUT B INTEGER) begin set b = a + 1; end");
  // Only the letter case of the body differs here, and that counts as equal.
  EXPECT_TRUE(p->Compare(other, false));

  // The user version is stored times 10000: 20000 is written as 2.00 and 10000 as 1.00.
  same->SetUserVersion(20000);
  p->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  // Header and body are repeated although they are equal; of the clauses after them, just the
  // differing VERSION appears.
  EXPECT_EQ(U8(p->GetAlterSQL()),
            "ALTER PROCEDURE \"AddOne\" (IN \"A\" INTEGER, OUT \"B\" INTEGER)\r\n"
            "BEGIN SET B = A + 1; END\r\nVERSION 2.00");
  // Back to p's own version, so the VERSION line has to vanish from the next text.
  same->SetUserVersion(10000);
  same->SetDescription(u"Adds");
  p->SetAttributes(u"x");
  p->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  // p has attributes and the target has none. The clause is written with an empty text, which
  // clears them; leaving it out would say nothing about them.
  EXPECT_EQ(U8(p->GetAlterSQL()),
            "ALTER PROCEDURE \"AddOne\" (IN \"A\" INTEGER, OUT \"B\" INTEGER)\r\n"
            "BEGIN SET B = A + 1; END\r\nDESCRIPTION 'Adds'\r\nATTRIBUTES ''");
  // New and dropped objects have no counterpart, so null is passed. The results are the plain
  // CREATE and DROP texts.
  p->BuildAlterSQL(ZQBDifferenceNew, nullptr, u';');
  EXPECT_EQ(p->GetAlterSQL(), p->GetCreateSQL(true, false, false));
  p->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u';');
  EXPECT_EQ(p->GetAlterSQL(), u"DROP PROCEDURE \"AddOne\"");
}

// ---- Names ------------------------------------------------------------------------------------

TEST(Routines, AProcedureAndAFunctionNeverShareAName) {
  TRoutineWorld w;
  w.Create("CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  w.Create("CREATE PROCEDURE Other () BEGIN END");
  w.Catalog.SetModified(false);
  // The last ID and the saved bytes are taken before the refusals, so the test can show below that
  // these left no trace.
  const int32_t lastID = w.Catalog.LastID();
  const TBytes body = SavedBytes(w.Catalog, true);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { w.Create("CREATE PROCEDURE twice () BEGIN END"); }, &message), 400);
  // The message uses the spelling of the existing function, not that of the refused procedure.
  EXPECT_EQ(message, u"The function Twice already exists in the schema Default");
  EXPECT_EQ(ErrorCodeOf([&] {
              w.Create("CREATE FUNCTION OTHER () RETURNS INTEGER BEGIN RETURN 1; END");
            }),
            400);
  // The same name within one kind is refused as well, even with a different parameter list: there
  // is no overloading by parameters.
  EXPECT_EQ(ErrorCodeOf([&] { w.Create("CREATE PROCEDURE Other (IN a INTEGER) BEGIN END"); }),
            400);
  // Nothing refused joined or took an ID.
  EXPECT_EQ(w.Default()->Procedures()->Count(), 1);
  EXPECT_EQ(w.Default()->Functions()->Count(), 1);
  EXPECT_EQ(w.Default()->Routines()->Count(), 2);
  EXPECT_EQ(w.Catalog.LastID(), lastID);
  // Comparing the whole saved catalogue also catches changes that the counts above would miss.
  EXPECT_EQ(SavedBytes(w.Catalog, true), body);
}

// The limit applies to procedures and functions together: 4096 procedures fill the schema, and the
// first function is refused with 405 although the function list is empty.
TEST(Routines, ASchemaHoldsAtMost4096Routines) {
  TRoutineWorld w;
  TZQBProcedures* procedures = w.Default()->Procedures();
  for (int32_t i = 0; i < 4096; ++i) {
    std::unique_ptr<TZQBRoutine> p(static_cast<TZQBRoutine*>(procedures->GetNewObject()));
    p->SetName(u"p" + IntToString(i));
    procedures->Add(p.release());
  }
  EXPECT_EQ(w.Default()->Routines()->Count(), 4096);
  std::unique_ptr<TZQBRoutine> f(
      static_cast<TZQBRoutine*>(w.Default()->Functions()->GetNewObject()));
  f->SetName(u"f");
  EXPECT_EQ(ErrorCodeOf([&] { w.Default()->Functions()->Add(f.get()); }), 405);
  // The refusal comes before an ID is given out. The routine still belongs to the unique_ptr.
  EXPECT_EQ(f->ID(), 0);
  EXPECT_EQ(w.Default()->Functions()->Count(), 0);
  EXPECT_EQ(w.Default()->Routines()->Count(), 4096);
  // Add does not assign a lock slot; Create does that explicitly. These routines bypassed Create,
  // so slot 1 is still free.
  EXPECT_EQ(w.Catalog.GetNewRoutineLockSlot(), 1);  // none of them took a slot
}

// CreateObjectLike picks the collection by the kind of its model and sets the parent, but does not
// add the object, so the target's count stays 0 and the caller owns the result.
TEST(Routines, AComparisonMakesRoutinesOfTheTargetSchema) {
  TRoutineWorld w;
  TZQBRoutine* f = w.Create("CREATE FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END");
  TZQBRoutine* p = w.Create("CREATE PROCEDURE p () BEGIN END");
  TRoutineWorld target;
  std::unique_ptr<TZQBConfigObject> madeF(target.Default()->SchemaObjects()->CreateObjectLike(f));
  std::unique_ptr<TZQBConfigObject> madeP(target.Default()->SchemaObjects()->CreateObjectLike(p));
  ASSERT_NE(dynamic_cast<TZQBFunction*>(madeF.get()), nullptr);
  EXPECT_EQ(madeF->Parent(), target.Default()->Functions());
  ASSERT_NE(dynamic_cast<TZQBProcedure*>(madeP.get()), nullptr);
  EXPECT_EQ(madeP->Parent(), target.Default()->Procedures());
  EXPECT_EQ(target.Default()->Routines()->Count(), 0);
}

TEST(Routines, ExternalNameOfAnUnknownOrWrongModuleIsRefused) {
  TRoutineWorld w;
  w.AddModule(u"Filter", zqbmoduletest::TextFilterModule());
  // Read after the module was added, so that a change can come only from the refused statements.
  const int32_t lastID = w.Catalog.LastID();
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { w.Create("CREATE PROCEDURE p (IN a INTEGER) EXTERNAL NAME Nowhere"); },
                        &message),
            401);
  EXPECT_EQ(message, u"The module Nowhere does not exist in the configuration ZQBConfig");
  // Filter exists but is a module of another kind, so the error is 202 instead of the 401 for an
  // unknown name.
  EXPECT_EQ(ErrorCodeOf([&] { w.Create("CREATE PROCEDURE p (IN a INTEGER) EXTERNAL NAME Filter"); },
                        &message),
            202);
  EXPECT_NE(message.find(u"External Routines"), std::u16string::npos) << U8(message);
  // Both routines were refused while being built, before they could join a collection or take an
  // ID.
  EXPECT_EQ(w.Default()->Procedures()->Count(), 0);
  EXPECT_EQ(w.Default()->Routines()->Count(), 0);
  EXPECT_EQ(w.Catalog.LastID(), lastID);
}

// The routine's own name stands in its header and in its recursive call, and a rename has to
// change both.
TEST(Routines, AFunctionThatCallsItselfFollowsItsRename) {
  TRoutineWorld w;
  TZQBRoutine* f = w.Create(
      "CREATE FUNCTION Fact (IN n INTEGER) RETURNS INTEGER BEGIN IF n <= 1 THEN RETURN 1; "
      "END IF; RETURN n * Fact(n - 1); END");
  EXPECT_EQ(f->ReferencedFunctions()->Count(), 0);  // itself is no reference
  w.Catalog.SetModified(false);
  // The session's rename: the dependents (the routine itself among them)
  // while the routine still has its old name, then the name.
  f->AlterDependencies(u"Factorial");
  // The name is set after AlterDependencies, which still needs the old name to find the places to
  // change.
  f->SetName(u"Factorial");
  EXPECT_TRUE(w.Catalog.Modified());
  // The header always takes the quoted name; a call keeps its own form.
  EXPECT_EQ(U8(f->Definition()->Expression()),
            "FUNCTION \"Factorial\"  (IN n INTEGER) RETURNS INTEGER BEGIN IF n <= 1 THEN "
            "RETURN 1; END IF; RETURN n * Factorial(n - 1); END");
  // The renamed text compiles again and keeps its recursion.
  f->Compile();
  // After the rename the recursive call must again resolve to the routine itself, which is not
  // listed as a reference.
  EXPECT_EQ(f->ReferencedFunctions()->Count(), 0);
}

TEST(Routines, ARenamedRoutineIsRenamedInTheBodiesThatCallIt) {
  TRoutineWorld w;
  TZQBRoutine* inner = w.Create("CREATE PROCEDURE Inner (IN a INTEGER) BEGIN END");
  TZQBRoutine* twice =
      w.Create("CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  // Inner is called twice, once in lower case, yet it must be listed as a single reference.
  TZQBRoutine* outer = w.Create(
      "CREATE PROCEDURE Outer (IN a INTEGER) BEGIN CALL Inner(Twice(a)); CALL inner(1); END");
  ASSERT_EQ(outer->ReferencedProcedures()->Count(), 1);
  EXPECT_EQ(outer->ReferencedProcedures()->GetProcedure(0), inner);
  ASSERT_EQ(outer->ReferencedFunctions()->Count(), 1);
  EXPECT_EQ(outer->ReferencedFunctions()->GetFunction(0), twice);

  // Dependants: what calls a routine depends on it.
  inner->UpdateDependencies();
  twice->UpdateDependencies();
  ASSERT_EQ(inner->GetDependencies()->Count(), 1);
  EXPECT_EQ(inner->GetDependencies()->Object(0), outer);
  EXPECT_EQ(twice->GetDependencies()->Count(), 1);

  // In-ner needs quotes because of the hyphen, while Double can stand bare. The expected body
  // below shows both forms, and both calls of Inner changed.
  inner->AlterDependencies(u"In-ner");
  inner->SetName(u"In-ner");
  twice->AlterDependencies(u"Double");
  twice->SetName(u"Double");
  EXPECT_EQ(U8(outer->Definition()->Expression()),
            "PROCEDURE \"Outer\" (IN a INTEGER) BEGIN CALL \"In-ner\"(Double(a)); CALL "
            "\"In-ner\"(1); END");
  // Compiling the rewritten text must lead back to the same object, now under its new name.
  outer->Compile();
  EXPECT_EQ(outer->ReferencedProcedures()->GetProcedure(0), inner);
}

TEST(Routines, AFunctionRenamedToAQuotedNameIsStillCalled) {
  TRoutineWorld w;
  TZQBRoutine* twice =
      w.Create("CREATE FUNCTION Twice (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END");
  TZQBRoutine* outer =
      w.Create("CREATE PROCEDURE Outer (IN a INTEGER, OUT b INTEGER) BEGIN SET b = Twice(a); END");
  // Collects the callers first, so that the rename below has Outer to work on.
  twice->UpdateDependencies();
  twice->AlterDependencies(u"Dou ble");
  twice->SetName(u"Dou ble");
  // The call was written without quotes and gets them now, since a name with a blank could not be
  // read otherwise.
  EXPECT_EQ(U8(outer->Definition()->Expression()),
            "PROCEDURE \"Outer\" (IN a INTEGER, OUT b INTEGER) BEGIN SET b = \"Dou ble\"(a); END");
  outer->Compile();
  ASSERT_EQ(outer->ReferencedFunctions()->Count(), 1);
  EXPECT_EQ(outer->ReferencedFunctions()->GetFunction(0), twice);
}

// While a body is validated, the catalogue supplies the parameters of the routines it calls.
// Compiling Outer exercises this, and the direct lookups below test it piece by piece.
TEST(Routines, TheRootBindsCallsToTheDeclaredParametersAndResult) {
  TRoutineWorld w;
  w.Create("CREATE PROCEDURE Inner (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END");
  w.Create("CREATE FUNCTION Label (IN a INTEGER) RETURNS VARCHAR(20) BEGIN RETURN 'x'; END");
  TZQBRoutine* outer = w.Create(
      "CREATE PROCEDURE Outer (IN a INTEGER, OUT s VARCHAR(20)) BEGIN DECLARE n INTEGER; "
      "CALL Inner(a, n); SET s = Label(n); END");
  EXPECT_EQ(outer->ReferencedProcedures()->Count(), 1);
  EXPECT_EQ(outer->ReferencedFunctions()->Count(), 1);

  // Numbered from 0, so 1 is the OUT parameter b. The routine is found although its name is given
  // in lower case.
  TZQBTokenPtr param = w.Catalog.GetRoutineParam(u"inner", 1);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->TokenOperator, toOUTPUT);
  EXPECT_EQ(param->DataType(), ZQB_DT_INTEGER);
  // Inner has the parameters 0 and 1, so 2 is past the end and gives null instead of an error. An
  // unknown function, tested below, gives null as well.
  EXPECT_EQ(w.Catalog.GetRoutineParam(u"Inner", 2), nullptr);
  EXPECT_EQ(w.Catalog.GetFunctionParam(u"Label", 0)->DataType(), ZQB_DT_INTEGER);
  EXPECT_EQ(w.Catalog.GetFunctionParam(u"Nothing", 0), nullptr);

  // Too many arguments, or a result of a type the target cannot take.
  struct TCase {
    std::string Text;
    std::u16string Message;
  };
  const std::vector<TCase> cases = {
      {"CREATE PROCEDURE p1 () BEGIN CALL Inner(1, 2, 3); END",
       u"invalid number of parameters specified"},
      {"CREATE PROCEDURE p2 (OUT d DATE) BEGIN SET d = Label(1); END", u""},
  };
  for (const TCase& c : cases) {
    std::u16string message;
    // Both statements are refused with the validation error 700: Inner declares two parameters and
    // is given three, and a VARCHAR result does not fit a DATE target.
    EXPECT_EQ(ErrorCodeOf([&] { w.Create(c.Text); }, &message), 700) << c.Text;
    EXPECT_NE(message.find(c.Message), std::u16string::npos) << U8(message);
  }
}

// Parameters take their IDs from the same counter as the routines, so a search for a free ID has
// to look at them too.
TEST(Routines, IDsAfterTheWrapSkipRoutineParameters) {
  TRoutineWorld w;
  TZQBRoutine* routine =
      w.Create("CREATE PROCEDURE p (IN a INTEGER, IN b INTEGER, IN c INTEGER) BEGIN END");
  // Four IDs are in use here: that of the routine and those of its three parameters.
  std::vector<int32_t> held = {routine->ID()};
  for (int32_t i = 0; i < routine->Params()->Count(); ++i)
    held.push_back(routine->Params()->GetParam(i)->ID());
  // This is the largest int32_t, so the next ID cannot simply be one higher and the counter has to
  // start over. Eight draws are then checked against the four held IDs.
  w.Catalog.SetLastID(2147483647);
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t id = w.Catalog.GetNextID();
    EXPECT_EQ(std::count(held.begin(), held.end(), id), 0) << id;
  }
}

// A call to an unknown procedure is found when the body is compiled, at creation and not first at
// execution, and the schema stays empty.
TEST(Routines, ABodyCallingAMissingRoutineDoesNotCompile) {
  TRoutineWorld w;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { w.Create("CREATE PROCEDURE p () BEGIN CALL Nothing(); END"); },
                        &message),
            700);
  EXPECT_NE(message.find(u"The procedure Nothing does not exist"), std::u16string::npos)
      << U8(message);
  EXPECT_EQ(w.Default()->Procedures()->Count(), 0);
}

// ---- Record form --------------------------------------------------------------------------------

TEST(Routines, StoredInTheSchemaAndMergedByID) {
  TRoutineWorld w;
  w.AddModule(u"M", zqbmoduletest::RoutinesModule());
  TZQBRoutine* p = w.Create(kAddOne);
  TZQBRoutine* f =
      w.Create("CREATE FUNCTION Ext (IN a INTEGER) RETURNS INTEGER EXTERNAL NAME M");
  // Values other than the defaults, so that losing one on the way through the record would show.
  p->SetUserVersion(30000);
  p->SetDescription(u"Adds one");
  const TBytes body = w.Body();

  TRoutineWorld other;
  other.AddModule(u"M", zqbmoduletest::RoutinesModule());
  // The second catalogue is filled from the bytes alone; the comparisons with p and f then cover
  // what the record carries.
  other.Load(body);
  ASSERT_EQ(other.Default()->Procedures()->Count(), 1);
  ASSERT_EQ(other.Default()->Functions()->Count(), 1);
  ASSERT_EQ(other.Default()->Routines()->Count(), 2);
  TZQBRoutine* loaded = other.Default()->Procedures()->GetProcedure(0);
  EXPECT_TRUE(loaded->Compare(p, true));
  EXPECT_EQ(loaded->LockSlot(), p->LockSlot());
  EXPECT_EQ(loaded->RoutineVersion(), p->RoutineVersion());
  EXPECT_EQ(loaded->GetCreateSQL(false, false, false), p->GetCreateSQL(false, false, false));
  TZQBRoutine* loadedFunction = other.Default()->Functions()->GetFunction(0);
  EXPECT_TRUE(loadedFunction->Compare(f, true));
  EXPECT_EQ(loadedFunction->ModuleName(), u"M");
  EXPECT_EQ(loadedFunction->ResultParam()->ParamType(), ZQB_PARAM_RESULT);
  // Saving what was loaded must give the same bytes again, which also covers fields that have no
  // check of their own here.
  EXPECT_EQ(other.Body(), body);

  // A reload into the same catalogue keeps the objects.
  w.Load(body);
  // Compared by address: the reload updates the existing objects instead of replacing them.
  EXPECT_EQ(w.Default()->Procedures()->GetProcedure(0), p);
  EXPECT_EQ(w.Default()->Functions()->GetFunction(0), f);
}

// Builds the expected record by hand and compares it byte for byte. A failure here means that the
// stored format has changed and that existing catalogues are affected.
TEST(Routines, RecordFormOfARoutine) {
  TRoutineWorld w;
  TZQBRoutine* p = w.Create("CREATE PROCEDURE p (IN a INTEGER) BEGIN END");
  const TBytes record = SavedBytes(*p);
  // The privileged schema object's record, then the routine's own items.
  TZQBMemoryStream head(1);
  // The qualified call runs the base class's Save on p and so gives just the leading part of the
  // record.
  p->TZQBPrivilegedSchemaObject::Save(head, false);
  const TBytes prefix = zqbcatalogtest::StreamBytes(head);
  TZQBMemoryStream params(1);
  // Parameters and result are saved by themselves and put in as blocks; the layout of one
  // parameter is checked at the end of the test.
  p->Params()->Save(params, false);
  TZQBMemoryStream result(1);
  p->ResultParam()->Save(result, false);
  zqbcatalogtest::TRecord expected;
  expected.I32(0).I32(0).Str(u"PROCEDURE \"p\" (IN a INTEGER) BEGIN END").Str(u"");
  TBytes bytes = prefix;
  const TBytes own = expected.Bytes();
  bytes.insert(bytes.end(), own.begin(), own.end());
  const TBytes paramBytes = zqbcatalogtest::StreamBytes(params);
  bytes.insert(bytes.end(), paramBytes.begin(), paramBytes.end());
  const TBytes resultBytes = zqbcatalogtest::StreamBytes(result);
  bytes.insert(bytes.end(), resultBytes.begin(), resultBytes.end());
  // The record ends with the routine version as eight bytes and the lock slot as four. The slot is
  // 1 because p is the first routine.
  const TBytes tail = zqbcatalogtest::TRecord().I64(20500).I32(1).Bytes();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  EXPECT_EQ(record, bytes);

  // A parameter: the base record, then seven integers.
  TZQBRoutineParam* a = p->Params()->GetParam(0);
  const TBytes paramRecord = SavedBytes(*a);
  // Seven integers of four bytes make the 28 bytes at the end; what stands before them is the base
  // record.
  ASSERT_GE(paramRecord.size(), size_t(28));
  const TBytes ints(paramRecord.end() - 28, paramRecord.end());
  EXPECT_EQ(ints, zqbcatalogtest::TRecord()
                      .I32(ZQB_PARAM_INPUT)
                      .I32(ZQB_DT_INTEGER)
                      .I32(a->SubType())
                      .I32(0)
                      .I32(a->Size())
                      .I32(0)
                      .I32(0)
                      .Bytes());
}

TEST(Routines, AnOlderRecordHasNoRoutineVersion) {
  TRoutineWorld w;
  TZQBRoutine* p = w.Create("CREATE PROCEDURE p () BEGIN END");
  // A slot other than the one Create gave, so reading it from the wrong place would show.
  p->SetLockSlot(7);
  // The 2.03 form of the record: without Attributes (after the base
  // record), UserVersion (after the privileges) and RoutineVersion (before
  // LockSlot).
  TBytes record = SavedBytes(*p);
  TZQBMemoryStream privileged(1);
  p->TZQBPrivilegedCatalogObject::Save(privileged, false);
  const size_t privilegedSize = size_t(privileged.Size());
  // With the name "p" this is 4 + 6 + 4 + 2 = 16 bytes. The name takes four bytes for its length
  // and two for its one character.
  const size_t baseSize = 4 + (4 + 2 * 1) + 4 + 2;  // ID, "p", '', Hidden, ReadOnly
  // The fields are cut out from back to front, so the offsets of those further ahead stay right.
  // This first cut takes the eight bytes of RoutineVersion and leaves the last four, the LockSlot.
  record.erase(record.end() - 12, record.end() - 4);
  record.erase(record.begin() + long(privilegedSize), record.begin() + long(privilegedSize) + 8);
  // Makes sure that the cut is at the right place: the four bytes to go must be the zero length of
  // the empty Attributes.
  ASSERT_EQ(TBytes(record.begin() + long(baseSize), record.begin() + long(baseSize) + 4),
            TBytes(4, 0));
  record.erase(record.begin() + long(baseSize), record.begin() + long(baseSize) + 4);

  TRoutineWorld old;
  // Set before the routine is made, because a new routine takes its version from the catalogue, as
  // the check below shows.
  old.Catalog.SetVersion(20300);
  std::unique_ptr<TZQBRoutine> loaded(
      static_cast<TZQBRoutine*>(old.Default()->Procedures()->GetNewObject()));
  EXPECT_EQ(loaded->RoutineVersion(), 20300);
  TZQBMemoryStream stream(1);
  FillStream(stream, record);
  loaded->Load(stream);
  // The reader must use up the record exactly. Reading a field that the old form lacks, or
  // skipping one that it has, would end elsewhere.
  EXPECT_EQ(stream.Position(), int64_t(record.size()));
  EXPECT_EQ(loaded->Name(), u"p");
  EXPECT_EQ(loaded->LockSlot(), 7);
  EXPECT_EQ(loaded->RoutineVersion(), 20300);
  EXPECT_EQ(loaded->Definition()->Expression(), u"PROCEDURE \"p\" () BEGIN END");
}

// ---- External routines ---------------------------------------------------------------------------

TEST(Routines, ExternalRoutinesAreCalledThroughTheirModule) {
  // The same module routine is called once as a procedure with an OUT parameter and once as a
  // function whose result takes the place of B.
  for (bool function : {false, true}) {
    SCOPED_TRACE(function);
    TRoutineWorld w;
    TZQBModule* module = w.AddModule(u"M", zqbmoduletest::RoutinesModule());
    TZQBRoutine* routine =
        w.Create(function ? "CREATE FUNCTION AddOne (IN A INTEGER) RETURNS INTEGER EXTERNAL NAME M"
                          : "CREATE PROCEDURE AddOne (IN A INTEGER, OUT B INTEGER) EXTERNAL NAME M");
    routine->OpenModule();
    ASSERT_NE(routine->ModuleHandle(), 0u);
    // The module counts its open uses. One OpenModule makes it 1, and CloseModule at the end
    // brings it back to 0.
    EXPECT_EQ(module->ModuleInstanceCount(), 1);
    routine->OpenModule();  // already open: no second use
    EXPECT_EQ(module->ModuleInstanceCount(), 1);

    // The declared parameters in order, a function's result after them.
    TZQBParamValues values(1);
    std::vector<TZQBRoutineParam*> declared;
    for (int32_t i = 0; i < routine->Params()->Count(); ++i)
      declared.push_back(routine->Params()->GetParam(i));
    // Type 0 marks a procedure, which has no result to add. Both kinds thus end up with two
    // values: A, then B or Result.
    if (routine->ResultParam()->ParamType() != 0) declared.push_back(routine->ResultParam());
    for (TZQBRoutineParam* param : declared)
      zqbmoduletest::AddParam(values, param->Name(), param->ParamType(), param->DataType());
    ASSERT_EQ(values.Count(), 2);
    values.Params(0)->SetAsInteger(41);
    routine->CallExternalRoutine(values);
    // 41 goes in and 42 comes back in the second value, while the input value below must be left
    // as it was.
    EXPECT_EQ(values.Params(1)->AsInteger(), 42);
    EXPECT_EQ(values.Params(0)->AsInteger(), 41);

    routine->CloseModule();
    EXPECT_EQ(routine->ModuleHandle(), 0u);
    EXPECT_EQ(module->ModuleInstanceCount(), 0);
  }
}

TEST(Routines, ARoutineDependsOnItsModuleAndFollowsItsRename) {
  TRoutineWorld w;
  TZQBModule* module = w.AddModule(u"M", zqbmoduletest::RoutinesModule());
  // The module is named in lower case here, and the reference must still find M.
  TZQBRoutine* routine = w.Create("CREATE PROCEDURE AddOne (IN A INTEGER, OUT B INTEGER) EXTERNAL NAME m");
  // Asks the routine whether it refers to the module; if so, it enters itself in the module's list
  // of dependants.
  routine->CollectDependency(module);
  ASSERT_EQ(module->GetDependencies()->Count(), 1);
  EXPECT_EQ(module->GetDependencies()->Object(0), routine);
  w.Catalog.SetModified(false);
  // The routine stores the module's name, so a rename has to be passed on to it. It marks the
  // catalogue as modified because the stored name changes with it.
  routine->ReferenceRenamed(module, u"Mod");
  EXPECT_EQ(routine->ModuleName(), u"Mod");
  EXPECT_TRUE(w.Catalog.Modified());
}

// ---- Locks ---------------------------------------------------------------------------------------

class TDatabaseLockManager : public zqblocktest::TTestLockManager {
 public:
  using TTestLockManager::TTestLockManager;
  // Takes the number of lock places from the database's lock map, which the lock indexes of
  // routines refer to.
  int32_t GetReadWriteLockCount() override { return ZQBLockMap::DatabaseReadWriteLockCount; }
};

// Whether another open file description sees a lock on the byte at Offset.
bool ByteLocked(const std::string& Path, int64_t Offset) {
  // Opens the file anew, since locks of this kind belong to the open file description. The probe
  // therefore sees a lock held by the same process through another handle.
  const int fd = open(Path.c_str(), O_RDWR);
  // A file that cannot be opened counts as not locked, so a wrong path makes the checks for a held
  // lock fail.
  if (fd < 0) return false;
  // The braces clear the whole structure; Linux requires l_pid to be 0 for the F_OFD commands.
  struct flock probe {};
  // A write lock conflicts with shared and exclusive locks alike, so the probe finds both.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = Offset;
  probe.l_len = 1;
  // F_OFD_GETLK places no lock. It sets l_type to F_UNLCK when the lock could be had, and
  // otherwise describes the one in the way.
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

TEST(Routines, LockPlacesInTheDatabaseLockFile) {
  TRoutineWorld w;
  TZQBRoutine* first = w.Create("CREATE PROCEDURE p1 () BEGIN END");
  TZQBRoutine* second = w.Create("CREATE FUNCTION f1 () RETURNS INTEGER BEGIN RETURN 1; END");
  EXPECT_EQ(first->LockSlot(), 1);
  EXPECT_EQ(second->LockSlot(), 2);
  for (int32_t slot : {1, 2, 4096}) {
    SCOPED_TRACE(slot);
    first->SetLockSlot(slot);
    for (TZQBLockType type : {ltShared, ltExclusive}) {
      // Each slot has 4096 bytes of its own, so neighbours do not overlap: slot 1 starts at
      // 33570817 and slot 2 at 33574913, right behind it.
      EXPECT_EQ(first->GetLockSpaceOffset(type), 33566721 + 4096 * slot);
      EXPECT_EQ(first->GetLockSpaceRange(type), 4096);
      // Slot 1 has index 12291 and slot 4096 has 16386.
      EXPECT_EQ(first->GetLockIndex(type), slot + 12290);
      EXPECT_EQ(first->GetLockTimeout(type), 1000);
    }
    // Routines are locked just shared or exclusively. The other types have no place in the file,
    // shown by offset and range 0 and index -1.
    for (TZQBLockType type : {ltNone, ltRead, ltWrite, ltTransaction}) {
      EXPECT_EQ(first->GetLockSpaceOffset(type), 0);
      EXPECT_EQ(first->GetLockSpaceRange(type), 0);
      EXPECT_EQ(first->GetLockIndex(type), -1);
    }
  }
  // The loop left slot 4096 in place; the locking below counts on first holding slot 1.
  first->SetLockSlot(1);
  // The lowest slot no routine holds.
  second->SetLockSlot(3);
  // With slots 1 and 3 taken the gap at 2 is returned, not the number after the highest.
  EXPECT_EQ(w.Catalog.GetNewRoutineLockSlot(), 2);
  second->SetLockSlot(2);

  zqblocktest::TScratchFolder folder;
  zqblocktest::TSharedOSFileManager files;
  TDatabaseLockManager locks(&w.Catalog, &files, folder.Path());
  locks.SetFileName(u"ZQBDatabase.ZQBLck");
  locks.Open();
  const std::string path = folder.NativePath("ZQBDatabase.ZQBLck");
  ASSERT_TRUE(locks.LockObject(second, ltExclusive));
  // For slot 2 this is 33574913. The first and last byte of the range must be locked, while the
  // byte on either side belongs to slots 1 and 3 and must be free.
  const int64_t start = 33566721 + 4096 * 2;
  for (int64_t offset : {start, start + 4095}) EXPECT_TRUE(ByteLocked(path, offset)) << offset;
  for (int64_t offset : {start - 1, start + 4096}) EXPECT_FALSE(ByteLocked(path, offset)) << offset;

  // Another session of the same file waits its time-out, then 300.
  zqblocktest::TSharedOSFileManager otherFiles;
  TDatabaseLockManager other(&w.Catalog, &otherFiles, folder.Path());
  other.SetFileName(u"ZQBDatabase.ZQBLck");
  other.Open();
  std::u16string message;
  // The time-out passed here replaces the 1000 that GetLockTimeout returns, which keeps the wait
  // short.
  EXPECT_EQ(ErrorCodeOf([&] { other.LockObject(second, ltShared, 100); }, &message), 300);
  // Slot 1 can be had while slot 2 is locked exclusively: the lock covers one routine, not the
  // file.
  EXPECT_TRUE(other.LockObject(first, ltShared));
  other.UnlockObject(first, ltShared);
  locks.UnlockObject(second, ltExclusive);
  EXPECT_FALSE(ByteLocked(path, start));
  EXPECT_TRUE(other.LockObject(second, ltShared));
  other.UnlockObject(second, ltShared);
}

// ---- System tables --------------------------------------------------------------------------------

std::string Layout(TZQBConfigObjects& Collection, int32_t CharacterSet = 1) {
  // Describes the table that Collection builds as one line: each visible column with name, SQL
  // type and "/IC" if it ignores case, then the visible indexes in brackets, as in
  // "Name:VARCHAR(40)/IC [Name]".
  TZQBConfig config;
  config.SetCharacterSet(CharacterSet);
  TZQBBaseTable table(&config, nullptr);
  Collection.BuildTable(nullptr, &table);
  std::string text;
  TZQBColumns* columns = table.Columns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TZQBColumn* c = columns->GetColumn(i);
    // Hidden columns, and hidden indexes further down, are left out, so the expected texts list
    // just what a query on the table shows.
    if (c->Hidden()) continue;
    text += U8(c->Name()) + ":" + U8(GetDataTypeSQL(c->DataType(), c->SubType(), c->Length(), c->Scale()));
    if (c->IgnoreCase()) text += "/IC";
    text += " ";
  }
  TZQBIndexes* indexes = table.Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TZQBIndex* index = indexes->GetIndex(i);
    if (index->Hidden()) continue;
    text += "[" + U8(index->Name()) + "]";
  }
  // The block size depends on the character set, 128 for set 1 and 64 for set 0. This and the
  // buffer sizes are checked for each table that passes through here.
  EXPECT_EQ(table.BlobBlockSize(), CharacterSet == 1 ? 128 : 64);
  EXPECT_EQ(table.MaxRowBufferSize(), 4096);
  EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
  EXPECT_EQ(table.MaxBlobBufferSize(), 4096);
  return text;
}

TEST(Routines, LayoutsOfTheSixRoutineTables) {
  TZQBConfig config;
  // The columns shared by the procedure and function tables. Functions have those of their result
  // type between head and tail, since a function has one result and a procedure none.
  const std::string head =
      "Name:VARCHAR(40)/IC Description:CLOB Attributes:CLOB Version:DECIMAL(19,2) "
      "Implementation:VARCHAR(15)/IC Definition:CLOB ModuleName:VARCHAR(60)/IC NumParams:INTEGER ";
  const std::string tail = "CreateSQL:CLOB/IC DropSQL:CLOB/IC [Name]";
  TZQBProcedures procedures(&config, nullptr);
  EXPECT_EQ(procedures.GetTableName(), u"Procedures");
  EXPECT_EQ(Layout(procedures), head + tail);
  // Character set 0 changes the BLOB block size, checked inside Layout, but not the columns.
  EXPECT_EQ(Layout(procedures, 0), head + tail);
  TZQBFunctions functions(&config, nullptr);
  EXPECT_EQ(functions.GetTableName(), u"Functions");
  EXPECT_EQ(Layout(functions), head +
                                   "Type:VARCHAR(30)/IC Collation:VARCHAR(40)/IC Length:INTEGER "
                                   "Precision:INTEGER Scale:INTEGER " +
                                   tail);
  // Both parameter tables have these columns after a first one that names the routine; that column
  // also has an index.
  const std::string params =
      "Name:VARCHAR(40)/IC Description:CLOB Mode:VARCHAR(15)/IC Type:VARCHAR(30)/IC "
      "Collation:VARCHAR(40)/IC Length:INTEGER Precision:INTEGER Scale:INTEGER "
      "OrdinalPos:INTEGER ";
  TZQBProcedureParams procedureParams(&config, nullptr);
  EXPECT_EQ(procedureParams.GetTableName(), u"ProcedureParams");
  EXPECT_EQ(Layout(procedureParams),
            "ProcedureName:VARCHAR(40)/IC " + params + "[ProcedureName][Name]");
  TZQBFunctionParams functionParams(&config, nullptr);
  EXPECT_EQ(functionParams.GetTableName(), u"FunctionParams");
  EXPECT_EQ(Layout(functionParams), "FunctionName:VARCHAR(40)/IC " + params + "[FunctionName][Name]");
  const std::string privileges =
      "Name:VARCHAR(40)/IC Privilege:VARCHAR(15)/IC GrantedTo:VARCHAR(40)/IC "
      "GrantedBy:VARCHAR(40)/IC [Name][GrantedTo]";
  TZQBProcedurePrivileges procedurePrivileges(&config);
  EXPECT_EQ(procedurePrivileges.GetTableName(), u"ProcedurePrivileges");
  EXPECT_EQ(Layout(procedurePrivileges), privileges);
  TZQBFunctionPrivileges functionPrivileges(&config);
  EXPECT_EQ(functionPrivileges.GetTableName(), u"FunctionPrivileges");
  EXPECT_EQ(Layout(functionPrivileges), privileges);
}

// Full and restricted grants come to the same for a routine: one entry, for execution.
TEST(Routines, ExecuteIsTheOnlyPrivilegeGranted) {
  TRoutineWorld w;
  TZQBRoutine* p = w.Create("CREATE PROCEDURE p () BEGIN END");
  TZQBUser* system = w.Config.SystemUser();
  ASSERT_NE(system, nullptr);
  p->GrantAllPrivileges(system, system);
  ASSERT_EQ(p->Privileges()->Count(), 1);
  EXPECT_EQ(p->Privileges()->GetPrivilege(0)->Number(), ZQBPrivilegeExecute);
  // Emptied so that the count below shows the second grant alone.
  p->Privileges()->Clear();
  p->GrantRestrictedPrivileges(system, system);
  ASSERT_EQ(p->Privileges()->Count(), 1);
  EXPECT_EQ(p->Privileges()->GetPrivilege(0)->Number(), ZQBPrivilegeExecute);
}

}  // namespace

}  // namespace zqbcatalogroutines_test
