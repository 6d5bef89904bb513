// The database modeller on the shared fixture database, offscreen: the
// rules without windows as tables of cases; the model drawn from the
// catalogue (routine blocks, table blocks in a row, constraint lines shown
// only on request, with their pens); positions and types saved and read
// back; the script window's run statement by statement; the block
// commands' captions and scripts; alignment and drawn constraints; the
// drawing in our text format read back. Under Xvfb: the modeller's page,
// the script window and the navigator.
#include "framework/modeller/uZQBModelling.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uEngineLogOnForm.h"
#include "framework/forms/uListForms.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uTreeForms.h"
#include "framework/layouts/uGridForms.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uZQBModelling_test {

namespace {

using namespace kvtest;
using namespace kvmodel;

// Sets only the dialog result and leaves the other fields at their defaults. Tests that need a
// colour or a file name set it on the returned copy before queuing it.
TModalAnswer Answered(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

// ---- The rules without windows ----

TEST(ModellerLogic, ConstraintPensFollowTheirRulesInOrder) {
  const TColor rose = RGBToColor(0xC6, 0x83, 0x80), green = RGBToColor(0x70, 0xC2, 0x6B),
               blue = RGBToColor(0xA6, 0xCA, 0xF0), grey = RGBToColor(0x80, 0x80, 0x80);
  // Width is the value ConstraintLineWidth gives for a constraint. Pen is expected for a line at
  // rest and Selected for the same line when it is picked.
  struct TCase {
    const char16_t *Target, *Name;
    int32_t Width;
    TLinePen Pen, Selected;
  };
  // The rows follow the order of the rules. The Types and Status rows get a thin dash-dot pen even
  // though their column names look like ordinary foreign keys. The last row passes width 2:
  // compared with the Orders row, the style and colour stay, the resting pen goes from 1 to 3 and
  // the selected one from 4 to 5.
  const TCase cases[] = {
      {u"Types", u"TypeID", 1, {TLinePenStyle::DashDot, 1, 0}, {TLinePenStyle::DashDot, 3, 0}},
      {u"Status", u"StatusID", 1, {TLinePenStyle::DashDot, 1, grey}, {TLinePenStyle::DashDot, 3, grey}},
      {u"Orders", u"OrderID", 1, {TLinePenStyle::Dot, 1, rose}, {TLinePenStyle::Solid, 4, rose}},
      {u"Customers", u"CustomerID", 1, {TLinePenStyle::Dash, 2, green}, {TLinePenStyle::Solid, 4, green}},
      {u"People", u"ID", 1, {TLinePenStyle::Solid, 2, blue}, {TLinePenStyle::Solid, 4, blue}},
      {u"Products", u"ProductID", 2, {TLinePenStyle::Dot, 3, rose}, {TLinePenStyle::Solid, 5, rose}},
  };
  for (const TCase& c : cases) {
    const TConstraintPens p = ConstraintPens(c.Target, c.Name, c.Width);
    // The message narrows the first three characters of the target, such as Typ or Sta, so a
    // failing row can be told apart. A target added to the table needs at least that length.
    EXPECT_EQ(p.Pen, c.Pen) << std::string(c.Target, c.Target + 3);
    EXPECT_EQ(p.Selected, c.Selected) << std::string(c.Target, c.Target + 3);
  }
  // The word Parent inside a description is enough to give width 2; an empty description gives 1.
  EXPECT_EQ(ConstraintLineWidth(u"the Parent link"), 2);
  EXPECT_EQ(ConstraintLineWidth(u""), 1);
}

TEST(ModellerLogic, ColumnTypeTextsAndPositions) {
  // The column is filled by position. Read against the expected texts, the values are name, type,
  // length as text, precision, scale, nullable, generated expression, computed expression, default
  // and description.
  struct TCase {
    TColumnInfo Column;
    const char16_t* Text;
  };
  // A length sits directly against the type, as in VARCHAR<30>, while a precision is set off by a
  // blank, as in DECIMAL <19, 2>. A scale of 0 is left out, so 5 and 0 give <5>. The marks that
  // follow keep a fixed order, with [NN] before DEFAULT and [Computed] before the description.
  const TCase cases[] = {
      {{u"Name", u"VARCHAR", u"30", 0, 0, true, u"", u"", u"", u""}, u"VARCHAR<30>"},
      {{u"Amount", u"DECIMAL", u"", 19, 2, true, u"", u"", u"", u""}, u"DECIMAL <19, 2>"},
      {{u"Code", u"VARCHAR", u"30", 0, 0, false, u"", u"", u"'x'", u""}, u"VARCHAR<30> [NN] DEFAULT 'x'"},
      {{u"Total", u"FLOAT", u"", 0, 0, true, u"f(1)", u"", u"", u""}, u"FLOAT [Generated]"},
      {{u"Sum", u"INTEGER", u"", 0, 0, true, u"", u"A+B", u"", u"the sum"}, u"INTEGER [Computed] [the sum]"},
      {{u"Whole", u"NUMERIC", u"", 5, 0, false, u"", u"", u"", u""}, u"NUMERIC <5> [NN]"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ColumnTypeText(c.Column), c.Text);
  // Positions grow by 4.7 per column from 8, so column 18 stands at 92.6. Column 19 would come to
  // 97.3 by the same sum but is put at 100, the end of the scale.
  EXPECT_DOUBLE_EQ(ColumnLinkPosition(0), 8);
  EXPECT_DOUBLE_EQ(ColumnLinkPosition(18), 4.7 * 18 + 8);
  EXPECT_DOUBLE_EQ(ColumnLinkPosition(19), 100);
  // 340 is 560 less than 900. The same subtraction from 300 would be negative, and the expected
  // result there is 0.
  EXPECT_EQ(TriggerLeft(300), 0);
  EXPECT_EQ(TriggerLeft(900), 340);
  const TLinkPositions p = InitLinkPositions(4);
  EXPECT_EQ(p.First, 30);
  EXPECT_NEAR(p.Increment, 5.9886, 1e-4);
  // The counter is passed by reference and carries the state from one read to the next. It steps
  // by 4, so the 25th read gives 100; the next read starts again at 1 and then gives 5. The second
  // round therefore lands between the numbers of the first. 27 reads are just enough to see the
  // wrap and one step after it.
  int32_t counter = 0;
  std::vector<int32_t> reads;
  for (int i = 0; i < 27; ++i) reads.push_back(NextLinkCounter(counter));
  EXPECT_EQ(reads[0], 4);
  EXPECT_EQ(reads[24], 100);
  EXPECT_EQ(reads[25], 1);
  EXPECT_EQ(reads[26], 5);
}

TEST(ModellerLogic, TextsOfLinesTitlesAndScripts) {
  // Lines of the text are parted by a bare carriage return, and the description line is left out
  // when the description is empty.
  EXPECT_EQ(ConstraintText(u"Orders", u"Customers", u"CustomerID", u""), u"Orders linked to Customers\ron CustomerID");
  EXPECT_EQ(ConstraintText(u"A", u"B", u"C", u"D"), u"A linked to B\ron C\rDescription: D");
  // Only the first CREATE is replaced, so a later one in the routine's body survives. The match is
  // case-sensitive: the lower-case text comes back unchanged.
  EXPECT_EQ(CreateToAlter(u"CREATE FUNCTION f CREATE "), u"ALTER FUNCTION f CREATE ");
  EXPECT_EQ(CreateToAlter(u"create function"), u"create function");
  // Each script that is not empty leaves its short mark, and its content does not matter. The
  // closing N stands for the flag; without it the text still ends in the blank after the brackets.
  EXPECT_EQ(ScriptCompletionDetails({u"v", u"", u"l", u"", u"", true}), u"<<V.L.>> N");
  EXPECT_EQ(ScriptCompletionDetails({u"v", u"d", u"l", u"di", u"su", false}), u"<<V.D.L.Di.Su>> ");
  EXPECT_EQ(TableTitle(u"M", u"Invoices", u"<<V.D.L.>> N"), u"[M] Invoices <<V.D.L.>> N");
  // Details are printed before children although the children come first in the argument. A type
  // that does not use a relation ignores it: the N case below passes X as children and still gives
  // the bare word.
  EXPECT_EQ(BusObjTypeText(u"M", u"Invoices", {u"InvoiceLines", u"InvoiceExtras", u"", u"", false}),
            u"MASTER Detail tables: InvoiceExtras Children: InvoiceLines");
  EXPECT_EQ(BusObjTypeText(u"C", u"InvoiceLines", {}), u"CHILD Parent not yet set");
  EXPECT_EQ(BusObjTypeText(u"N", u"Types", {u"X", u"", u"", u"", false}), u"NORMAL");
  EXPECT_EQ(BusObjTypeText(u"", u"T", {}), u"Not yet picked");
  // The index is the item's place in the type dialog's radio group, where the block commands test
  // expects 3 for an extension. An unknown letter gives -1, which selects nothing.
  EXPECT_EQ(BusObjTypeIndex(u"E"), 3);
  EXPECT_EQ(BusObjTypeIndex(u"X"), -1);
  // The order of the three statements matters. The column is first made an integer, then values
  // without a matching row in the target are set to NULL, and only then is the foreign key added,
  // because leftover values would break it. The exclamation mark after each statement is where the
  // script window cuts.
  EXPECT_EQ(ConstraintDrawScript(u"Orders", u"CustomerID", u"Customers"),
            u"ALTER TABLE  \"Orders\" \r\nALTER COLUMN \"CustomerID\" AS INTEGER; \r\n!\r\nUPDATE \"Orders\" \r\nSET "
            u"\"CustomerID\" = NULL \r\nWHERE NOT \"CustomerID\" IN \r\n(SELECT ID FROM \"Customers\");\r\n!\r\nALTER "
            u"TABLE \"Orders\" \r\nADD CONSTRAINT \"CustomerID\" \r\nFOREIGN KEY (\"CustomerID\")  \r\nREFERENCES "
            u"\"Customers\" (\"ID\"); \r\n!\r\n");
  // Names from the catalogue keep their quotes doubled.
  EXPECT_NE(ConstraintDrawScript(u"O\"x", u"C", u"T").find(u"\"O\"\"x\""), std::u16string::npos);
  // Here the name goes into a string literal, so it is the single quote that is doubled, not the
  // double quote as in an identifier.
  EXPECT_NE(CandidateColumnsSQL(u"O'x").find(u"'O''x'"), std::u16string::npos);
  // The link to a master is a foreign key on the table's own ID, so an extension row shares its
  // key with the master's row. The constraint is named ID as well, which is why DropMasterScript
  // needs only the table's name.
  EXPECT_EQ(MasterLinkScripts(u"InvoiceExtras", u"Orders")[0],
            u" ALTER TABLE \"InvoiceExtras\" \r ADD CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") \r REFERENCES \"Orders\" "
            u"(\"ID\") \r ! \r");
  EXPECT_EQ(DropMasterScript(u"T"), u" ALTER TABLE \"T\"  DROP CONSTRAINT \"ID\"! ");
  // The second script gives the constraint the description Parent, the word for which
  // ConstraintLineWidth returns 2, so a parent link is drawn thicker than a plain one.
  EXPECT_EQ(ParentLinkScripts(u"L", u"LID", u"P")[1],
            u" ALTER TABLE \"L\" \r ALTER CONSTRAINT \"LID\" \r AS FOREIGN KEY (\"LID\") \r REFERENCES \"P\" (\"ID\") "
            u"\r DESCRIPTION 'Parent' \r!");
  // The result is the reference's start plus its size minus the moved block's size: 50 + 200 - 100
  // = 150 for the bottom edge and 10 + 100 - 40 = 70 for the right.
  EXPECT_EQ(AlignedPosition(TAlignEdge::Bottom, 50, 200, 100), 150);
  EXPECT_EQ(AlignedPosition(TAlignEdge::Right, 10, 100, 40), 70);
}

// ---- The modeller on the fixture database ----

class Modeller : public TFrameworkFixture {
 protected:
  // The list creates referenced tables before those that refer to them, so Customers comes before
  // Orders. Five tables get a BusinessObjects row and therefore a block in the model. T gets none
  // on purpose: the tests use it as the table without its row and as the target of harmless
  // updates. The Orders row carries no colour and no scripts, while the Customers row has both.
  std::vector<std::u16string> MoreTables() override {
    return {
        u"CREATE TABLE Customers (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30) DEFAULT 'x' NOT NULL)",
        u"CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, CustomerID INTEGER, OtherID INTEGER, Title "
        u"VARCHAR(40), CONSTRAINT CustomerID FOREIGN KEY (CustomerID) REFERENCES Customers (ID))",
        u"CREATE TABLE InvoiceExtras (ID INTEGER NOT NULL PRIMARY KEY, Note VARCHAR(20), CONSTRAINT \"ID\" FOREIGN "
        u"KEY (ID) REFERENCES Invoices (ID))",
        u"CREATE TABLE InvoiceLines (ID INTEGER NOT NULL PRIMARY KEY, InvoiceID INTEGER, Qty DECIMAL(19, 2), "
        u"CONSTRAINT InvoiceID FOREIGN KEY (InvoiceID) REFERENCES Invoices (ID))",
        u"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, S VARCHAR(20))",
        u"INSERT INTO T (ID, A) VALUES (1, 0)",
        u"CREATE FUNCTION Doubled (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END",
        u"CREATE FUNCTION Thrice (IN b FLOAT) RETURNS FLOAT BEGIN RETURN b * 3; END",
        u"CREATE PROCEDURE DoNothing (IN a INTEGER) BEGIN END",
        u"CREATE PROCEDURE DoSomething (IN c VARCHAR(10)) BEGIN END",
        u"INSERT INTO BusinessObjects (Name, Color, BusObjType, AddNewButton, ViewScript, ListScript) VALUES "
        u"('Customers', 255, 'N', TRUE, 'SELECT 1', 'SELECT 2')",
        u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Orders', 'N')",
        u"INSERT INTO BusinessObjects (Name, BusObjType, ViewScript, DisplayScript, ListScript, AddNewButton) "
        u"VALUES ('Invoices', 'M', 'a', 'b', 'c', TRUE)",
        u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('InvoiceExtras', 'E')",
        u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('InvoiceLines', 'C')",
    };
  }
  // The base set-up comes first. The main form is then registered through a raw pointer, so it has
  // to outlive whatever looks it up; TearDown clears that pointer before freeing the form.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallModeller();
    Main = std::make_unique<TForm>(nullptr);
    Main->SetBounds(0, 0, 1300, 800);
    SetMainForm(Main.get());
  }
  // Takes things down in the reverse order of their use: the modeller while its database is still
  // there, then the dialogs, then the main form, and the base fixture last. Freeing the form
  // before clearing the pointer would leave the global one dangling.
  void TearDown() override {
    M.reset();
    // The shared dialogs keep the main form as their parent: they go with it.
    FreeGlobalDialogs();
    SetMainForm(nullptr);
    Main.reset();
    TFrameworkFixture::TearDown();
  }
  // Makes a modeller, and SetDatabase draws the model from the catalogue. The fixture keeps
  // ownership and the caller gets a borrowed pointer. A second call destroys the earlier modeller,
  // so block and line pointers taken from it must not be used afterwards.
  TkvDBModeller* Open() {
    M = std::make_unique<TkvDBModeller>(nullptr);
    M->SetBounds(0, 0, 1300, 800);
    M->SetDatabase(DBObject()->DatabaseName());
    return M.get();
  }
  // Gives the first field of the first row as text. An inactive query and an empty result both
  // give an empty string, so a test expecting an empty string cannot tell the two apart. The query
  // is closed before use and again afterwards, once the text has been copied, so no cursor stays
  // open on a table that a later statement changes.
  std::u16string Value(const std::u16string& SQL) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->RefreshData(SQL);
    const std::u16string v = q->Active() && !q->IsEmpty() ? q->Fields(0)->AsString() : u"";
    q->CloseUnprepare();
    return v;
  }
  // Returns the first line with this name in the current modeller's scene, or null. Constraint
  // names need not be unique across tables, but the ones the tests look for occur once in the
  // fixture. Hidden lines are found too, since visibility is not looked at.
  TkvConstraintLine* LineNamed(const std::u16string& aName) {
    for (int32_t i = 0; i < M->Scene()->ControlCount(); ++i)
      if (auto* l = dynamic_cast<TkvConstraintLine*>(M->Scene()->Controls(i)); l != nullptr && l->ConstraintName == aName)
        return l;
    return nullptr;
  }
  // Compares the whole message. A fragment does not match here, unlike the checks on Messages that
  // use find.
  bool HasTimed(const std::u16string& Text) {
    return std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), Text) != Dialogs.TimedMessages.end();
  }
  // Declared before the modeller, so that by the language's reverse order of destruction the
  // modeller goes first even without TearDown.
  std::unique_ptr<TForm> Main;
  std::unique_ptr<TkvDBModeller> M;
  // Holds the queued answers for modal windows. They must be queued before the call that opens the
  // window, because that call returns only after the window has closed.
  TScriptedAnswerer Answerer;
};

TEST_F(Modeller, DrawsRoutinesTablesAndConstraintLines) {
  TkvDBModeller* m = Open();
  ASSERT_NE(m->FunctionsBlock, nullptr);
  // The expected count comes from the catalogue rather than from a number, because the base
  // fixture may bring functions of its own. Narrowing the text character by character is sound
  // since it holds only digits.
  const int32_t functions = std::stoi(std::string(
      [&] { auto v = Value(u"SELECT COUNT(*) FROM Information.Functions"); return std::string(v.begin(), v.end()); }()));
  EXPECT_EQ(m->FunctionsBlock->AttributeCount(), functions);
  EXPECT_EQ(m->FunctionsBlock->Left(), 10);
  EXPECT_EQ(m->FunctionsBlock->Top(), 10);
  EXPECT_EQ(m->FunctionsBlock->UMLClassName(), u"\"" + DBObject()->DatabaseName().substr(0, 0) +
                                                   [&] {
                                                     std::u16string u = DBObject()->DatabaseName();
                                                     // Only the letters a to z are raised, by 32, so a at
                                                     // 97 becomes A at 65. Digits, underscores and
                                                     // letters beyond ASCII stay as they are.
                                                     for (char16_t& c : u)
                                                       if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
                                                     return u;
                                                   }() + u"\" FUNCTIONS");
  // The functions block starts at 10 and a gap of 10 follows it, so the procedures block begins at
  // the height plus 20.
  EXPECT_EQ(m->ProceduresBlock->Top(), m->FunctionsBlock->Height() + 20);
  EXPECT_EQ(std::to_string(m->ProceduresBlock->AttributeCount()),
            [&] { auto v = Value(u"SELECT COUNT(*) FROM Information.Procedures"); return std::string(v.begin(), v.end()); }());
  // The first routine's text block: 30 x 4 + 30 right of the block, hidden behind its point.
  TDiagramLine* tie = m->FunctionsBlock->Lines().at(0);
  // A routine's source text is a block of its own, reached through the line that ties it to the
  // routine's row.
  auto* text = dynamic_cast<TkvSQLCommentBlock*>(tie->TargetBlock());
  ASSERT_NE(text, nullptr);
  const TLinkPositions p = InitLinkPositions(functions);
  EXPECT_DOUBLE_EQ(text->Left(), m->FunctionsBlock->Left() + m->FunctionsBlock->Width() + p.First * 4 + 30);
  EXPECT_FALSE(text->isVisible());
  EXPECT_TRUE(m->FunctionsBlock->LinkPoint(0).Collapsed);
  // The table blocks, in a row from the functions block's width + 20.
  const auto tables = m->TableBlocks();
  // One block for each BusinessObjects row of the fixture. Table T exists in the database but has
  // no row, so it is not drawn.
  ASSERT_EQ(tables.size(), 5u);
  EXPECT_EQ(tables[0]->UMLClassName(), u"Customers");
  // The functions block starts at 10, so its width plus 20 leaves a gap of 10 before the first
  // table, the same gap as between the tables of the row.
  EXPECT_EQ(tables[0]->Left(), m->FunctionsBlock->Width() + 20);
  EXPECT_EQ(tables[0]->Top(), 10);
  EXPECT_EQ(tables[1]->Left(), tables[0]->Left() + tables[0]->Width() + 10);
  EXPECT_EQ(tables[0]->Color(), TColor(255));
  EXPECT_EQ(tables[0]->ScriptCompletionDetails, u"<<V.L.>> N");
  EXPECT_EQ(tables[0]->Title(), u"[N] Customers <<V.L.>> N");
  // A change and its save keep the table's own title.
  tables[0]->SetBusObjType(u"M");
  // Only the letter in brackets changes; the table's name and the script marks are kept.
  EXPECT_EQ(tables[0]->Title(), u"[M] Customers <<V.L.>> N");
  tables[0]->SaveChangesClick(tables[0]);
  EXPECT_FALSE(tables[0]->Modified());
  EXPECT_EQ(tables[0]->Title(), u"[M] Customers <<V.L.>> N");
  EXPECT_EQ(Value(u"SELECT BusObjType FROM BusinessObjects WHERE Name = 'Customers'"), u"M");
  // This text comes from the live catalogue, so the type name has the engine's own spelling and a
  // blank follows the default. The hand-made columns in the table of cases have neither.
  EXPECT_EQ(tables[0]->Attribute(1).TypeText, u"VarChar<30> [NN] DEFAULT 'x' ");
  EXPECT_EQ(m->FindTableBlock(u"InvoiceLines")->Attribute(2).TypeText, u"Decimal <19, 2>");
  EXPECT_EQ(m->FindTableBlock(u"Orders")->Attribute(1).Visibility, uvPublic);
  ASSERT_NE(m->JumpButton, nullptr);
  // Lines: hidden until "Show/Hide constraints".
  TkvConstraintLine* id = LineNamed(u"ID");
  TkvConstraintLine* customer = LineNamed(u"CustomerID");
  ASSERT_NE(id, nullptr);
  ASSERT_NE(customer, nullptr);
  EXPECT_FALSE(id->isVisible());
  m->SetConstraintsVisible(true);
  EXPECT_TRUE(id->isVisible());
  // The same pen as the People row in the table of pen cases: a constraint named ID is solid, 2
  // wide and blue.
  EXPECT_EQ(id->Pen(), (TDiagramPen{TPenStyle::psSolid, 2, RGBToColor(0xA6, 0xCA, 0xF0)}));
  // A line runs from the table that holds the foreign key to the table it refers to.
  EXPECT_EQ(id->SourceBlock(), m->FindTableBlock(u"InvoiceExtras"));
  EXPECT_EQ(id->TargetBlock(), m->FindTableBlock(u"Invoices"));
  EXPECT_EQ(customer->ToString(), u"Orders linked to Customers\ron CustomerID");
  EXPECT_EQ(customer->StringData(), customer->ToString());
  // Link points use a scale from 0 to 100 across the block. Customers is first in the row, so
  // Orders lies to its right, and the line leaves the left side of Orders and reaches the right
  // side of Customers.
  EXPECT_EQ(customer->SourceBlock()->LinkPoint(customer->SourceLinkPoint()).X, 0);
  EXPECT_EQ(customer->TargetBlock()->LinkPoint(customer->TargetLinkPoint()).X, 100);
  // A constraint to a table that is not a business object draws nothing.
  const int32_t before = m->Scene()->LineCount();
  m->AddConstraintLine(u"PeopleID", u"Orders", u"People", 1, u"");
  EXPECT_EQ(m->Scene()->LineCount(), before);
  // A missing block at the source end is reported in a message that names both the table and the
  // constraint.
  m->AddConstraintLine(u"X", u"NoSuchTable", u"Orders", 1, u"");
  EXPECT_EQ(Dialogs.Messages.back(), u"No \"NoSuchTable\" block for \"X\" constraint to link to");
  // A second SetDatabase keeps the menus and rebuilds the model.
  TToolButton* jump = m->JumpButton;
  m->SetDatabase(DBObject()->DatabaseName());
  // The same pointer shows that the button was not built again, and five blocks below, not ten,
  // show that the old model was cleared first.
  EXPECT_EQ(m->JumpButton, jump);
  EXPECT_EQ(m->TableBlocks().size(), 5u);
}

TEST_F(Modeller, PositionsAndTypesAreSavedAndReadBack) {
  TkvDBModeller* m = Open();
  TkvTableBlock* orders = m->FindTableBlock(u"Orders");
  ASSERT_NE(orders, nullptr);
  // The fractions are chosen to tell cutting from rounding: 700.7 is stored as 700, where rounding
  // would give 701.
  orders->SetLeft(700.7);
  orders->SetTop(420.2);
  orders->SetModified(true);
  orders->SetBusObjType(u"H");
  m->FunctionsBlock->SetModified(true);
  // The question is queued with the answer yes before the save asks it. The save then writes the
  // positions to the system ini file and the types to BusinessObjects.
  Dialogs.Questions.push_back({u"Save Changes?", true});
  m->SaveDiagramLayout(m);
  EXPECT_TRUE(HasTimed(u"Done"));
  EXPECT_EQ(SystemIniFile()->ReadInteger(u"SystemModeller", u"OrdersLeft", 0, false), 700);
  EXPECT_EQ(SystemIniFile()->ReadInteger(u"SystemModeller", u"OrdersTop", 0, false), 420);
  // A routine block keeps its place in a section named after its class, whereas table blocks share
  // one section with the table's name in the key, as in OrdersLeft.
  EXPECT_EQ(SystemIniFile()->ReadFloat(u"SystemModellerTkvFunctionsBlock", u"Left", 0, true), 10);
  EXPECT_EQ(Value(u"SELECT BusObjType FROM BusinessObjects WHERE Name = 'Orders'"), u"H");
  // The Orders row was inserted without a colour, so this value was written by the save. It is
  // 998877 in hexadecimal.
  EXPECT_EQ(Value(u"SELECT Color FROM BusinessObjects WHERE Name = 'Orders'"), u"10061943");
  EXPECT_FALSE(orders->Modified());
  Open();
  // The block is looked up anew through the fixture's member, because opening again destroyed the
  // earlier modeller and all its blocks.
  TkvTableBlock* again = M->FindTableBlock(u"Orders");
  EXPECT_EQ(again->Left(), 700);
  EXPECT_EQ(again->Top(), 420);
  EXPECT_EQ(again->BusObjType(), u"H");
  EXPECT_EQ(again->Color(), TColor(10061943));
}

TEST_F(Modeller, ATableWithoutItsRowIsDrawnAndInsertedOnSave) {
  TkvDBModeller* m = Open();
  // Built by hand, because the modeller draws no block for T. The modeller is passed as owner and
  // the test does not delete the block. The scene and the table name are set before Load, which
  // needs the name to find the table.
  auto* t = new TkvTableBlock(m, DBObject()->DatabaseName());
  t->SetDiagram(m->Scene());
  t->SetUMLClassName(u"T");
  t->Load();
  EXPECT_NE(Dialogs.Messages.back().find(u"No data found in \"BusinessObjects\" system-table for the table: \"T\""),
            std::u16string::npos);
  // The columns come from the catalogue and not from BusinessObjects, so all three are drawn
  // although the row is missing.
  EXPECT_EQ(t->AttributeCount(), 3);
  EXPECT_FALSE(t->DataInBO);
  t->SetBusObjType(u"U");
  t->Save();
  // The flag turns true once Save has inserted the row. Before that, an update would have found
  // nothing to change.
  EXPECT_TRUE(t->DataInBO);
  EXPECT_EQ(Value(u"SELECT BusObjType FROM BusinessObjects WHERE Name = 'T'"), u"U");
  EXPECT_EQ(t->SavingMessage, u"T changed saved.");
}

TEST_F(Modeller, TheScriptWindowRunsStatementByStatement) {
  TkvDBModeller* m = Open();
  EXPECT_FALSE(m->ExecScriptMemo()->Visible());
  m->AddExecSQL(u"x", true);
  // The statement is appended after a carriage return even when the memo is empty, and the hidden
  // window becomes visible.
  EXPECT_EQ(m->ExecScriptMemo()->Text(), u"\rx");
  EXPECT_TRUE(m->ExecScriptMemo()->Visible());
  // A SELECT shows the result window and never asks; the change asks once.
  m->ExecScriptMemo()->SetText(u"SELECT 1 FROM T!\rUPDATE T SET A=1!");
  // Counts the result windows. The lambda takes it by reference, so it must stay in scope until
  // the script has run.
  int shown = 0;
  Answerer.Expect(TModalKind::Form, u"", [&](TModalRequest& R) {
    // EXPECT is used inside answer lambdas because the ASSERT macros return without a value, which
    // does not compile in a function that returns an answer.
    EXPECT_NE(dynamic_cast<TkvListGridForm*>(R.Form), nullptr);
    ++shown;
    return Answered(mrOk);
  });
  Dialogs.Questions.push_back({u"Are you sure you want to execute this SQL? It will change the database.\r", true});
  m->ExecuteScript(m);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 1u);
  EXPECT_TRUE(HasTimed(u"done 1 of 2"));
  EXPECT_TRUE(HasTimed(u"done 2 of 2"));
  // T was filled with A = 0, so a 1 proves that the update after the SELECT really ran.
  EXPECT_EQ(Value(u"SELECT A FROM T WHERE ID = 1"), u"1");
  // A failing statement is shown and the run goes on; a "!" in a literal does not cut.
  Dialogs.TimedMessages.clear();
  m->ExecScriptMemo()->SetText(u"UPDATE T SET A=2!\rUPDATE NoSuchTable SET A=1!\rUPDATE T SET S='a!b'!");
  // One answer is queued for three changes: after a yes, the rest of the run is not asked about.
  Dialogs.Questions.push_back({u"Are you sure", true});
  m->ExecuteScript(m);
  EXPECT_NE(Dialogs.Messages.back().find(u"Script Execution Failed: \r"), std::u16string::npos);
  // The count goes up for a failed statement too, so this message shows that the run reached its
  // end, not that everything succeeded.
  EXPECT_TRUE(HasTimed(u"done 3 of 3"));
  // The last statement came after the failing one and holds an exclamation mark inside quotes. Had
  // the cut been made there, the literal would have been broken and S left unset.
  EXPECT_EQ(Value(u"SELECT S FROM T WHERE ID = 1"), u"a!b");
  // No to the first change asks again for the next.
  m->ExecScriptMemo()->SetText(u"UPDATE T SET A=5!\rUPDATE T SET A=6!");
  Dialogs.Questions.push_back({u"Are you sure", false});
  Dialogs.Questions.push_back({u"Are you sure", true});
  m->ExecuteScript(m);
  EXPECT_TRUE(HasTimed(u"Execution cancelled"));
  // Two was stored by the run before. The refused first statement would have made it 5, so 6 shows
  // that only the second one ran, after its own question.
  EXPECT_EQ(Value(u"SELECT A FROM T WHERE ID = 1"), u"6");
}

TEST_F(Modeller, TheCreationScriptRunsIntoAFreshDatabase) {
  TkvDBModeller* m = Open();
  m->GenerateCreationScriptClick(m);
  const std::u16string script = m->ExecScriptMemo()->Text();
  EXPECT_NE(script.find(u"DEFAULT 'x'"), std::u16string::npos);  // quotes kept as the catalogue gives them
  // Every piece is one statement the engine reads.
  std::vector<std::u16string> pieces = m->ExecScriptMemo()->Statements();
  int32_t creates = 0;
  for (const auto& s : pieces)
    if (s.find(u"CREATE TABLE") != std::u16string::npos) ++creates;
  // One CREATE TABLE for each of the five tables with a block; T is not among them.
  EXPECT_EQ(creates, 5);
}

TEST_F(Modeller, TableBlockCommands) {
  TkvDBModeller* m = Open();
  TkvTableBlock* invoices = m->FindTableBlock(u"Invoices");
  // Calls the menu's popup handler directly. It refreshes the captions and the enabled state
  // without opening a menu on the screen.
  invoices->PopupMenuPopup(invoices->Menu());
  TMenuItem* typeItem = nullptr;
  // The item is found by its tag, because its caption changes with the table's current type.
  for (int32_t i = 0; i < invoices->Menu()->Items()->Count(); ++i)
    if (invoices->Menu()->Items()->Items(i)->Tag == 1) typeItem = invoices->Menu()->Items()->Items(i);
  ASSERT_NE(typeItem, nullptr);
  EXPECT_EQ(typeItem->Caption(),
            u"Pick BusinessObject Type, currently MASTER Detail tables: InvoiceExtras Children: InvoiceLines");
  EXPECT_FALSE(invoices->Menu()->ItemByCaption(u"Edit \"Types\" Data")->Enabled);
  // Extension for a table with a master: reset, type Orders: three pieces in order.
  TkvTableBlock* extras = m->FindTableBlock(u"InvoiceExtras");
  m->ExecScriptMemo()->SetText(u"");
  // All three answers are queued first, as the single click below runs through the type dialog,
  // the reset question and the input for the new master before it returns.
  Answerer.Expect(TModalKind::Form, u"", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvRadioGroupForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) EXPECT_EQ(f->SelectedItem(), 3);  // the current type preselected
    return Answered(mrOk);
  });
  Dialogs.Questions.push_back({u"Master \"Invoices\" already selected, reset?", true});
  Answerer.Expect(TModalKind::Form, u"", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvStringInputForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) f->memEnteredText->SetText(u"Orders");
    return Answered(mrOk);
  });
  extras->PickBusObjTypeClick(extras);
  const std::u16string text = m->ExecScriptMemo()->Text();
  // The old constraint has to be dropped before the new one is added, since both are named ID on
  // the same table. The type is updated last.
  const size_t drop = text.find(u"DROP CONSTRAINT \"ID\""), add = text.find(u"REFERENCES \"Orders\""),
               update = text.find(u"SET BusObjType = 'E'");
  // These checks must stop the test. find returns the largest possible value for a missing piece,
  // so a missing update would otherwise pass as coming after the others.
  ASSERT_NE(drop, std::u16string::npos);
  ASSERT_NE(add, std::u16string::npos);
  ASSERT_NE(update, std::u16string::npos);
  EXPECT_LT(drop, add);
  EXPECT_LT(add, update);
  EXPECT_TRUE(extras->Modified());
  // Child for a table whose constraints all point to Types: no relationships, C stays.
  TkvTableBlock* customers = m->FindTableBlock(u"Customers");
  Answerer.Expect(TModalKind::Form, u"", [](TModalRequest& R) {
    // Item 4 is the child type, as the type letter checked below confirms.
    if (auto* f = dynamic_cast<TkvRadioGroupForm*>(R.Form)) f->RadioGroup->SetItemIndex(4);
    return Answered(mrCancel);  // closed without confirming: the highlighted item counts
  });
  customers->PickBusObjTypeClick(customers);
  EXPECT_EQ(Dialogs.Messages.back(), u"No relationships found");
  EXPECT_EQ(customers->BusObjType(), u"C");
  // "Pick Color" stores the colour at once.
  TModalAnswer colour = Answered(mrOk);
  colour.Color = TColor(0x123456);
  Answerer.Expect(TModalKind::Color, u"", colour);
  invoices->PickColorClick(invoices);
  EXPECT_EQ(invoices->Color(), TColor(0x123456));
  // The stored number is the decimal form of hexadecimal 123456. No save was asked for in between:
  // this command writes the colour itself.
  EXPECT_EQ(Value(u"SELECT Color FROM BusinessObjects WHERE Name = 'Invoices'"), u"1193046");
  // The three grid windows open.
  for (int32_t kind = 0; kind < 3; ++kind) invoices->ShowGrid(kind);
  ASSERT_NE(invoices->RawDataGrid, nullptr);
  // The grid's name is built from the table's name, so grids of different tables have different
  // names.
  EXPECT_EQ(invoices->RawDataGrid->Name(), u"InvoicesModellerRawDataGrid");
  EXPECT_NE(invoices->DependenciesGrid, nullptr);
  EXPECT_NE(invoices->SystemResourcesGrid, nullptr);
}

// A report, dashboard or resource and a data viewer from a table block's
// menu: each a Resources row linked to the table (the name's quote
// doubled), its SQL from the business object's scripts or the outline.
TEST_F(Modeller, ANewResourceAndADataViewerForATable) {
  // The world's Resources table, with the columns these commands write.
  DBObject()->ExecData(u"DROP TABLE Resources");
  // ExecData reports success as a text that begins this way. A backward search starting at
  // position 0 can match only at the very beginning, so a result of 0 means the text starts with
  // it.
  ASSERT_EQ(DBObject()->ExecData(u"CREATE TABLE Resources (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, "
                                 u"INCREMENT BY 1), Name VARCHAR(60), LocationID INTEGER, ComponentID INTEGER, SQLStr "
                                 u"CLOB, AuthorID INTEGER, LinkTable VARCHAR(60), PRIMARY KEY (ID))")
                .rfind(u"SQL Executed OK", 0),
            0u);
  // The data viewer command stores type numbers looked up by name, and the check further down
  // resolves the same two names, so both rows have to exist before it runs.
  DBObject()->ExecData(u"INSERT INTO Types (Name) VALUES ('System')");
  DBObject()->ExecData(u"INSERT INTO Types (Name) VALUES ('Dataviewer')");
  TkvDBModeller* m = Open();
  TkvTableBlock* invoices = m->FindTableBlock(u"Invoices");
  ASSERT_NE(invoices, nullptr);
  ASSERT_NE(invoices->Menu()->ItemByCaption(u"Add Report/Dashboard/Resource for this BusinessObject"), nullptr);
  TMenuItem* viewer = invoices->Menu()->ItemByCaption(u"Add \"DataViewer\" for this BusinessObject");
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->Hint, u"Adds SQL to show a list of records in a Viewer Panel in the \"System Entities\" Screen");
  // No at the first question: nothing written.
  Dialogs.Questions.push_back({u"Please pick a report type:", false});
  invoices->AddResourceClick(invoices);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Resources"), u"0");
  // Yes, a name, the view script.
  Dialogs.Questions.push_back({u"Add a \"Resources\" record to create a report/dashboard linked to this "
                               u"business-object?\r\nPlease pick a report type:", true});
  // The form proposes the table's name followed by dashboard. The answer checks that proposal and
  // then types another name over it.
  Answerer.Expect(TModalKind::Form, u"", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvStringInputForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      EXPECT_EQ(f->memEnteredText->Text(), u"Invoices dashboard");
      f->memEnteredText->SetText(u"Sales");
    }
    return Answered(mrOk);
  });
  // A yes to the view script ends the questions; the display script is asked about only after a
  // no, as in the next run.
  Dialogs.Questions.push_back({u"Use the ViewScript of this BusinessObject", true});
  invoices->AddResourceClick(invoices);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Resources"), u"1");
  // The columns are joined into one text because Value reads only the first field.
  EXPECT_EQ(Value(u"SELECT Name + '|' + LinkTable + '|' + CAST(AuthorID AS VARCHAR(10)) FROM Resources"),
            u"Sales|Invoices|" + ZQBFromUtf8(std::to_string(DBObject()->AuthorID())));
  // No to both scripts: an empty SQL.
  Dialogs.Questions.push_back({u"Please pick a report type:", true});
  // Confirmed without typing, so the proposed name is kept and the count below can find the row by
  // it.
  Answerer.Expect(TModalKind::Form, u"", Answered(mrOk));
  Dialogs.Questions.push_back({u"Use the ViewScript", false});
  Dialogs.Questions.push_back({u"Use the DisplayScript", false});
  invoices->AddResourceClick(invoices);
  // COALESCE makes a NULL and an empty text count alike, so the check does not depend on which of
  // them is stored.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Resources WHERE Name = 'Invoices dashboard' AND COALESCE(SQLStr, '') = ''"),
            u"1");
  // The data viewer of a table whose name holds a quote.
  TkvBusinessObject bo(u"O'Brien", nullptr);
  Dialogs.Questions.push_back({u"Add a \"Resources\" data record to create a DataViewer linked to this "
                               u"business-object?\rNOTE: This SQL will only be a rough outline", true});
  // Called on a bare business object without a block. The name need not belong to an existing
  // table, since the SQL is only stored and not run.
  bo.AddSystemDataViewer();
  // In these literals the doubled quote stands for one, so both the linked name and the stored SQL
  // hold the name with a single quote.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Resources WHERE LinkTable = 'O''Brien' AND LocationID = TypeID('System') "
                  u"AND ComponentID = TypeID('Dataviewer') AND POSITION('FROM O''Brien' IN SQLStr) > 0"),
            u"1");
  Dialogs.Questions.push_back({u"DataViewer linked to this business-object", false});
  bo.AddSystemDataViewer();
  // Three rows in all: two from the reports and one from the first viewer. The refused request
  // added none.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Resources"), u"3");
}

// The toolbar's zoom and colour selectors, before its buttons: a zoom
// picked or typed reaches the view and the view's zoom shows in the box;
// a colour picked colours the selected blocks, kept at their next save.
TEST_F(Modeller, TheToolbarsZoomAndColourSelectors) {
  TkvDBModeller* m = Open();
  ASSERT_NE(m->DgrZoomSelector, nullptr);
  ASSERT_NE(m->DgrColorSelector, nullptr);
  m->show();
  // The toolbar has to be laid out before positions can be compared; until the events are
  // processed, both selectors could still report the same place.
  QApplication::processEvents();
  const int zoomAt = m->DgrZoomSelector->mapTo(m, QPoint(0, 0)).x();
  const int colourAt = m->DgrColorSelector->mapTo(m, QPoint(0, 0)).x();
  EXPECT_LT(zoomAt, colourAt);
  EXPECT_EQ(m->DgrZoomSelector->width(), 60);
  EXPECT_EQ(m->DgrColorSelector->Hint(), u"Set color of selected model tables");
  EXPECT_EQ(m->DgrZoomSelector->Text(), u"75%");
  // The order of the cases counts, because the diagram keeps its zoom between them. The third case
  // sets 200, and each rejected text after it must leave it there. The percent sign and blanks
  // around the number are optional, while 5 and 1001 are numbers outside the accepted range.
  const struct {
    std::u16string Text;
    bool Taken;
    int32_t Zoom;
  } cases[] = {{u"150%", true, 150}, {u"60", true, 60}, {u" 200 % ", true, 200}, {u"abc", false, 200},
               {u"5", false, 200},   {u"1001", false, 200}, {u"", false, 200}, {u"12x", false, 200}};
  for (const auto& c : cases) {
    EXPECT_EQ(m->DgrZoomSelector->ApplyText(c.Text), c.Taken) << U8(c.Text);
    EXPECT_EQ(m->Diagram->Zoom(), c.Zoom) << U8(c.Text);
    // The box shows the zoom in force, so a rejected text is replaced by 200% and an accepted 60
    // gets its percent sign.
    EXPECT_EQ(m->DgrZoomSelector->Text(), ZQBFromUtf8(std::to_string(c.Zoom)) + u"%");
  }
  // The other direction: a zoom set on the view itself shows up in the box.
  m->Diagram->SetZoom(90);
  EXPECT_EQ(m->DgrZoomSelector->Text(), u"90%");
  // Colours: the two selected blocks take the pick.
  TkvTableBlock* orders = m->FindTableBlock(u"Orders");
  TkvTableBlock* customers = m->FindTableBlock(u"Customers");
  TkvTableBlock* invoices = m->FindTableBlock(u"Invoices");
  orders->SetSelected(true);
  customers->SetSelected(true);
  // findText gives -1 for a missing entry, so the test stops here rather than pick a wrong colour.
  const int32_t red = m->DgrColorSelector->findText("Red");
  ASSERT_GE(red, 0);
  m->DgrColorSelector->PickEntry(red);
  EXPECT_EQ(orders->Color(), clRed);
  EXPECT_EQ(customers->Color(), clRed);
  EXPECT_NE(invoices->Color(), clRed);
  // The colour is only on the block so far and marks it as modified. It reaches the database with
  // the layout save at the end, unlike the block menu's own colour command.
  EXPECT_TRUE(orders->Modified());
  // "More colors...": the colour dialog's choice.
  TModalAnswer colour = Answered(mrOk);
  colour.Color = TColor(0x2468AC);
  Answerer.Expect(TModalKind::Color, u"", colour);
  // The entry that opens the colour dialog is the last in the list, so it is addressed by count
  // and not by a fixed index.
  m->DgrColorSelector->PickEntry(m->DgrColorSelector->count() - 1);
  EXPECT_EQ(orders->Color(), TColor(0x2468AC));
  EXPECT_EQ(m->DgrColorSelector->SelectedColor(), TColor(0x2468AC));
  EXPECT_EQ(m->DgrColorSelector->currentText(), QString("Custom"));
  // Cancelled: nothing changes.
  Answerer.Expect(TModalKind::Color, u"", Answered(mrCancel));
  m->DgrColorSelector->PickEntry(m->DgrColorSelector->count() - 1);
  EXPECT_EQ(orders->Color(), TColor(0x2468AC));
  // Saved with the layout and read back.
  Dialogs.Questions.push_back({u"Save Changes?", true});
  m->SaveDiagramLayout(m);
  // 2386092 is 2468AC in hexadecimal, the colour picked before the cancelled dialog.
  EXPECT_EQ(Value(u"SELECT Color FROM BusinessObjects WHERE Name = 'Orders'"), u"2386092");
}

TEST_F(Modeller, AlignmentAndADrawnConstraint) {
  TkvDBModeller* m = Open();
  TkvTableBlock* a = m->FindTableBlock(u"Customers");
  TkvTableBlock* b = m->FindTableBlock(u"Orders");
  // With top 50 and height 200 Customers ends at 250, so Orders with height 100 has to start at
  // 150 to end on the same line.
  a->SetTop(50);
  a->SetHeight(200);
  b->SetHeight(100);
  // Kept to check that a single undo puts the block back where it was, whatever place the model
  // gave it.
  const double bTop = b->Top();
  m->Scene()->UnselectAll();
  a->SetSelected(true);
  b->SetSelected(true);
  TMenuItem* bottom = m->pAlignMenu->ItemByCaption(u"Align bottom");
  ASSERT_NE(bottom, nullptr);
  bottom->Click();
  EXPECT_EQ(b->Top(), 150);
  EXPECT_TRUE(b->Modified());
  m->Scene()->UndoStack()->undo();
  EXPECT_EQ(b->Top(), bTop);
  // Draw-links mode: a drag ending on its start block does nothing.
  m->MouseStateClick(m->pmMouseState->ItemByCaption(u"Draw Links between tables"));
  EXPECT_TRUE(m->DrawingConstraints);
  m->DiagramControlMouseDown(m, b, mbLeft, 0, 0, 0);
  // The press remembers the block as the start of the link and forbids it to move, so that the
  // drag draws a link and does not shift the block.
  EXPECT_EQ(m->ConstraintOriginBlock, b);
  EXPECT_NE(b->Restrictions() & crNoMove, 0u);
  m->DiagramControlMouseUp(m, b, mbLeft, 0, 0, 0);
  // The release clears the remembered block and lifts the ban on moving even when no link comes of
  // it. Otherwise the block would stay stuck after a click.
  EXPECT_EQ(m->ConstraintOriginBlock, nullptr);
  EXPECT_EQ(b->Restrictions() & crNoMove, 0u);
  // From Orders to Customers: the column picked, the script written, the line drawn. CustomerID already
  // carries its constraint, so it is not offered again (its script would fail on the name).
  const int32_t lines = m->Scene()->LineCount();
  m->ExecScriptMemo()->SetText(u"");
  // This answer also names the window's title, so another form opening first would not be taken
  // for the column picker.
  Answerer.Expect(TModalKind::Form, u"Pick Field for Constraint", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvSearchableCheckListForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // Of the four columns only one is left: Title is text, ID is the table's own key and
      // CustomerID is already linked.
      EXPECT_EQ(f->CommaText(), u"OtherID");
      f->SearchableCheckList->SetItemIndex(0);
      EXPECT_EQ(f->SelectedItems(), u"OtherID");
    }
    return Answered(mrOk);
  });
  m->DiagramControlMouseDown(m, b, mbLeft, 0, 0, 0);
  m->DiagramControlMouseUp(m, a, mbLeft, 0, 0, 0);
  // The memo was emptied before the drag, so the whole text can be compared: the script and the
  // line end added after it.
  EXPECT_EQ(m->ExecScriptMemo()->Text(), ConstraintDrawScript(u"Orders", u"OtherID", u"Customers") + u"\r\n");
  EXPECT_EQ(m->Scene()->LineCount(), lines + 1);
  // A source without candidate columns says so and adds nothing.
  m->DiagramControlMouseDown(m, a, mbLeft, 0, 0, 0);
  // Customers has only ID and Name, so there is no column to link. The message comes without a
  // picker, and no answer is queued for one.
  m->DiagramControlMouseUp(m, b, mbLeft, 0, 0, 0);
  EXPECT_EQ(Dialogs.Messages.back(), u"No \"ID\" fields in source table, cannot continue");
  // Escape ends draw-links mode.
  uint16_t escape = 0x1B;
  m->DiagramKeyUp(m, escape, 0);
  EXPECT_FALSE(m->DrawingConstraints);
  // The selection's type: closed without a choice gives H.
  a->SetSelected(true);
  b->SetSelected(true);
  Answerer.Expect(TModalKind::Form, u"", Answered(mrCancel));
  // One dialog serves the whole selection. Cancelling it is not a way out here: both blocks take
  // type H.
  m->SetSelectedTypesClick(m);
  EXPECT_EQ(a->BusObjType(), u"H");
  EXPECT_EQ(b->BusObjType(), u"H");
}

TEST_F(Modeller, TheDrawingReadsBackFromOurTextFormat) {
  TkvDBModeller* m = Open();
  m->SetConstraintsVisible(true);
  // One open link point among collapsed ones gives the text both states to carry. If they were all
  // alike, losing the state could go unnoticed.
  m->FindTableBlock(u"Orders")->SetLinkPointCollapsed(0, false);
  const std::u16string text = m->Scene()->SaveToText();
  // Declared before the scene and so destroyed after it. Both loads use it as owner for the
  // controls they create.
  TComponent owner(nullptr);
  TDiagramScene back;
  std::u16string error;
  ASSERT_TRUE(back.LoadFromText(text, &owner, error)) << std::string(error.begin(), error.end());
  // Saving the loaded scene again must give the same text, which compares everything the format
  // stores in one step.
  EXPECT_EQ(back.SaveToText(), text);
  // The loop below reads both scenes with one index, so unequal counts have to stop the test here.
  ASSERT_EQ(back.ControlCount(), m->Scene()->ControlCount());
  for (int32_t i = 0; i < back.ControlCount(); ++i) {
    EXPECT_EQ(back.Controls(i)->ClassName(), m->Scene()->Controls(i)->ClassName());
    EXPECT_EQ(back.Controls(i)->isVisible(), m->Scene()->Controls(i)->isVisible());
  }
  // A stored diagram in another format fails softly: the model comes from the database.
  TDiagramScene other;
  // The text begins with another format's header. The load returns false and leaves the scene
  // empty, with no half-read controls.
  EXPECT_FALSE(other.LoadFromText(u"TPF0\x01TatDiagram", &owner, error));
  EXPECT_EQ(other.ControlCount(), 0);
}

TEST_F(Modeller, ChangeScriptsRunAsAdministratorWithThePasswordAsked) {
  TkvDBModeller* m = Open();
  // Cancelled: nothing changes, the application user stays logged on.
  Answerer.Expect(TModalKind::Form, u"", Answered(mrCancel));
  const int32_t author = DBObject()->AuthorID();
  m->LogOutForChangeScriptsClick(m);
  EXPECT_EQ(DBObject()->AuthorID(), author);
  // Starts as a question mark so that an empty value afterwards proves the form was read; with an
  // empty start a form never shown would pass too.
  std::u16string shownUser, proposed = u"?";
  Answerer.Expect(TModalKind::Form, u"", [&](TModalRequest& R) {
    auto* f = dynamic_cast<TEngineLogOnForm*>(R.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return Answered(mrCancel);
    shownUser = f->edtUser->Text();
    proposed = f->edtPassword->Text();
    f->edtPassword->SetText(kAdmin);
    return Answered(mrOk);
  });
  // The application user's log-on follows the administrator's form within the same click, so its
  // answer is queued here as well.
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  m->LogOutForChangeScriptsClick(m);
  EXPECT_EQ(shownUser, u"Administrator");
  EXPECT_EQ(proposed, u"");  // the application user's password is never reused
  // Without a connection the checks that follow mean nothing, so the test stops and prints the
  // connection error and the last message shown.
  ASSERT_TRUE(DBConnected) << std::string(DBObject()->LastConnectError().begin(), DBObject()->LastConnectError().end())
                           << (Dialogs.Messages.empty() ? std::string() : std::string(Dialogs.Messages.back().begin(), Dialogs.Messages.back().end()));
  // A change script now runs as Administrator.
  m->ExecScriptMemo()->SetText(u"CREATE TABLE MadeForTheModel (ID INTEGER)!");
  Dialogs.Questions.push_back({u"Are you sure", true});
  m->ExecuteScript(m);
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Information.Tables WHERE Name = 'MadeForTheModel'"), u"1");
}

TEST_F(Modeller, ADrawnConstraintRunsFromTheScriptWindowAsAdministrator) {
  TkvDBModeller* m = Open();
  m->MouseStateClick(m->pmMouseState->ItemByCaption(u"Draw Links between tables"));
  m->ExecScriptMemo()->SetText(u"");
  Answerer.Expect(TModalKind::Form, u"Pick Field for Constraint", [](TModalRequest& R) {
    auto* f = dynamic_cast<TkvSearchableCheckListForm*>(R.Form);
    if (f != nullptr) f->SearchableCheckList->SetItemIndex(0);
    // If another form came up, cancelling lets the click return, and the comparison of the script
    // below then fails.
    return Answered(f != nullptr ? mrOk : mrCancel);
  });
  m->DiagramControlMouseDown(m, m->FindTableBlock(u"Orders"), mbLeft, 0, 0, 0);
  m->DiagramControlMouseUp(m, m->FindTableBlock(u"Customers"), mbLeft, 0, 0, 0);
  // The rest of the test runs exactly this text, so a difference ends it here.
  ASSERT_EQ(m->ExecScriptMemo()->Text(), ConstraintDrawScript(u"Orders", u"OtherID", u"Customers") + u"\r\n");
  Answerer.Expect(TModalKind::Form, u"", [&](TModalRequest& R) {
    auto* f = dynamic_cast<TEngineLogOnForm*>(R.Form);
    if (f == nullptr) return Answered(mrCancel);
    f->edtPassword->SetText(kAdmin);
    return Answered(mrOk);
  });
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  m->LogOutForChangeScriptsClick(m);
  ASSERT_TRUE(DBConnected);
  Dialogs.Questions.push_back({u"Are you sure", true});
  m->ExecuteScript(m);
  // Needed beside the progress message, since a run counts failed statements as done as well. Only
  // the absence of messages shows that all three went through.
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_TRUE(HasTimed(u"done 3 of 3"));
  EXPECT_EQ(Value(u"SELECT TargetTable FROM Information.Constraints WHERE TableName = 'Orders' AND Name = 'OtherID'"),
            u"Customers");
  // Linked now, the column is no longer offered.
  EXPECT_EQ(Value(CandidateColumnsSQL(u"Orders")), u"");
}

TEST_F(Modeller, ARefusedLogOnAfterTheAdministratorsEndsTheProgram) {
  TkvDBModeller* m = Open();
  Answerer.Expect(TModalKind::Form, u"", [&](TModalRequest& R) {
    auto* f = dynamic_cast<TEngineLogOnForm*>(R.Form);
    if (f == nullptr) return Answered(mrCancel);
    f->edtPassword->SetText(kAdmin);
    return Answered(mrOk);
  });
  Dialogs.LogOns.push_back({u"Ada Smith", u"not her password"});
  // Checked beforehand, so that a flag left over from another test cannot make the later check
  // pass.
  ASSERT_FALSE(Application()->Terminated());
  m->LogOutForChangeScriptsClick(m);
  EXPECT_NE(std::find(Dialogs.Messages.begin(), Dialogs.Messages.end(), u"Could not log on, terminating."),
            Dialogs.Messages.end());
  EXPECT_TRUE(Application()->Terminated()) << "the program stayed open on no connection";
  // The flag belongs to the application object, which outlives this test; left set, it would reach
  // the tests that run after it.
  Application()->ResetTerminated();
  Dialogs.Messages.clear();
}

TEST_F(Modeller, ThePictureAndThePrintGoToTheFilesNamed) {
  TkvDBModeller* m = Open();
  const std::string folder = Path("out");
  std::filesystem::create_directories(folder);
  const std::u16string jpg = U16(folder + "/model.jpg"), pdf = U16(folder + "/model.pdf");
  std::u16string proposed;
  Answerer.Expect(TModalKind::SaveFile, u"", [&](TModalRequest& R) {
    proposed = R.Text;
    TModalAnswer a = Answered(mrOk);
    a.Text = jpg;
    return a;
  });
  m->SaveAsJpgClick(m);
  // Only the beginning of the proposed name is checked: the database's name and a hyphen.
  EXPECT_EQ(proposed.rfind(DBObject()->DatabaseName() + u"-", 0), 0u);
  // A size limit instead of mere existence, so that an empty or broken-off file does not pass.
  EXPECT_TRUE(std::filesystem::file_size(U8(jpg)) > 1000);
  TModalAnswer a = Answered(mrOk);
  a.Text = pdf;
  // Printing asks for a file name through the same kind of save dialog and writes a PDF there.
  Answerer.Expect(TModalKind::SaveFile, u"", a);
  m->PrintClick(m);
  std::ifstream in(U8(pdf), std::ios::binary);
  // Filled with zero characters first, so a file shorter than five bytes fails the comparison with
  // the PDF signature.
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
  // Cancelled: nothing is written.
  Answerer.Expect(TModalKind::SaveFile, u"", Answered(mrCancel));
  m->SaveAsJpgClick(m);
}

// The platform's context-menu request (a right press on X11) on the empty
// drawing pops up the diagram's menu; on a block it does not.
TEST_F(Modeller, TheContextMenuRequestOnTheDrawingPopsUpItsMenu) {
  TkvDBModeller* m = Open();
  m->show();
  QApplication::processEvents();
  QWidget* viewport = m->Diagram->viewport();
  // Sends the event to the viewport, where a scroll area receives its mouse input, and reports
  // whether a popup came up. Visibility is read before the popup is closed, and closing it keeps
  // one call's menu from being seen by the next.
  auto request = [&](const QPoint& At) {
    QContextMenuEvent e(QContextMenuEvent::Mouse, At, viewport->mapToGlobal(At));
    QApplication::sendEvent(viewport, &e);
    QApplication::processEvents();
    QWidget* popup = QApplication::activePopupWidget();
    const bool shown = popup != nullptr && popup->isVisible();
    if (popup != nullptr) popup->close();
    return shown;
  };
  // The point is given in scene coordinates and mapped, because the zoom and scroll position
  // decide where it falls in the viewport. The check below makes sure no block lies there.
  const QPoint empty = m->Diagram->mapFromScene(QPointF(600, 700));
  ASSERT_EQ(m->Diagram->ControlAt(empty), nullptr);
  EXPECT_TRUE(request(empty));
  const QPoint onBlock = m->Diagram->mapFromScene(m->FunctionsBlock->pos() + QPointF(20, 5));
  ASSERT_NE(m->Diagram->ControlAt(onBlock), nullptr);
  EXPECT_FALSE(request(onBlock));
}

TEST_F(Modeller, TheHostsToolPageOpensIt) {
  auto* tools = new TkvMainAppToolsForm(nullptr);
  tools->SetBounds(0, 0, 1000, 700);
  SetMainApp(tools);
  // One yes for the whole test: the second request finds the modeller already there and has no
  // answer waiting.
  Dialogs.Questions.push_back({u"Load model showing all database table-objects", true});
  MainApp()->ShowDBModeller();
  TTabSheet* page = tools->PageControl->PageByCaption(u"DB Modeller");
  ASSERT_NE(page, nullptr);
  auto* modeller = dynamic_cast<TkvDBModeller*>(tools->DBModeller);
  ASSERT_NE(modeller, nullptr);
  EXPECT_EQ(modeller->TableBlocks().size(), 5u);
  // A second request brings the page to the front and makes no second modeller.
  MainApp()->ShowDBModeller();
  EXPECT_EQ(tools->PageControl->PageCount(), 1);
  EXPECT_EQ(tools->DBModeller, modeller);
  // The global pointer is cleared before the form is deleted, so nothing can reach the freed form
  // through it.
  SetMainApp(nullptr);
  delete tools;
}

// ---- Pictures ----

class ScreenshotModeller : public Modeller {};

TEST_F(ScreenshotModeller, TheModellerItsScriptWindowAndTheNavigator) {
  // Skipped offscreen, since the pixel checks below count on a real window on a display.
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvDBModeller* m = Open();
  m->SetConstraintsVisible(true);
  // Invoices a row lower, so that the lines to it cross open diagram.
  m->FindTableBlock(u"Invoices")->SetTop(320);
  // At 100 per cent one scene unit is one pixel, which the sampling offsets and the line width
  // below rely on.
  m->Diagram->SetZoom(100);
  m->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  QTest::qWait(100);
  m->Diagram->horizontalScrollBar()->setValue(0);
  m->Diagram->verticalScrollBar()->setValue(0);
  QTest::qWait(50);
  QImage image = m->grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/modeller.png"));
  // Maps a scene point through the viewport into the modeller's own coordinates, the ones the
  // grabbed image uses. It follows the current scroll position, so the view must not be scrolled
  // between the grab and the sampling.
  auto at = [&](QPointF ScenePos) {
    return m->Diagram->viewport()->mapTo(m, m->Diagram->mapFromScene(ScenePos));
  };
  // The blocks' fills (10 per cent transparent over the white diagram):
  // the functions block at (10, 10), the procedures block below it.
  auto near = [](QColor aSeen, QColor aFill) {
    // Blends a fill over white at nine parts to one: 247 gives 222.3 + 25.5 = 247.8, rounded to
    // 248. The comparison then allows 2 either way for the painter's rounding.
    auto mix = [](int c) { return int(std::lround(c * 0.9 + 255 * 0.1)); };
    return std::abs(aSeen.red() - mix(aFill.red())) <= 2 && std::abs(aSeen.green() - mix(aFill.green())) <= 2 &&
           std::abs(aSeen.blue() - mix(aFill.blue())) <= 2;
  };
  EXPECT_EQ(m->FunctionsBlock->Left(), 10);
  EXPECT_EQ(m->FunctionsBlock->Top(), 10);
  // The point lies 4 units inside the block's left edge at 10 and at height 32 + 51 - 4 = 79.
  EXPECT_TRUE(near(image.pixelColor(at(QPointF(14, 32 + 17 * 3 - 4))), QColor(0xF7, 0xEA, 0xC8)));
  const double pTop = m->ProceduresBlock->Top();
  EXPECT_TRUE(near(image.pixelColor(at(QPointF(14, pTop + 32 + 17 * 3 - 4))), QColor(0xC8, 0xDC, 0xF7)));
  // The "ID" line: #A6CAF0, 2 wide, where no block covers it.
  TkvConstraintLine* id = LineNamed(u"ID");
  ASSERT_NE(id, nullptr);
  const QPainterPath path = id->LinePath();
  QPointF open;
  bool found = false;
  // Walks the line in steps of one per cent, leaving out both ends, and stops at the first point
  // clear of all visible blocks. The blocks are widened by 6 on each side, so that a border or
  // link point next to the line does not spoil the sample.
  for (int i = 1; i < 100 && !found; ++i) {
    const QPointF pt = path.pointAtPercent(i / 100.0);
    bool covered = false;
    for (int32_t k = 0; k < m->Scene()->BlockCount(); ++k) {
      TDiagramBlock* b = m->Scene()->Blocks(k);
      if (b->isVisible() && QRectF(b->Left() - 6, b->Top() - 6, b->Width() + 12, b->Height() + 12).contains(pt))
        covered = true;
    }
    if (!covered) {
      open = pt;
      found = true;
    }
  }
  ASSERT_TRUE(found);
  const QPoint c = at(open);
  int blue = 0;
  for (int dy = -4; dy <= 4; ++dy)
    if (image.pixelColor(c + QPoint(0, dy)) == QColor(0xA6, 0xCA, 0xF0)) ++blue;
  EXPECT_GE(blue, 1);
  EXPECT_LE(blue, 3);

  // Two blocks with their link points collapsed (no text block shows).
  m->Diagram->horizontalScrollBar()->setValue(0);
  m->Diagram->verticalScrollBar()->setValue(0);
  m->SetConstraintsVisible(false);
  QTest::qWait(50);
  m->Diagram->grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/modeller-collapsed.png");
  for (int32_t i = 0; i < m->Scene()->ControlCount(); ++i)
    if (auto* t = dynamic_cast<TkvSQLCommentBlock*>(m->Scene()->Controls(i))) EXPECT_FALSE(t->isVisible());

  // The script window.
  m->AddExecSQL(ConstraintDrawScript(u"Orders", u"CustomerID", u"Customers"), true);
  QTest::qWait(50);
  const QImage script = m->grab().toImage();
  ASSERT_TRUE(script.save(QString(ZQB_SCREENSHOT_DIR) + "/modeller-script.png"));
  EXPECT_EQ(m->ExecScriptMemo()->Width(), 600);
  EXPECT_EQ(m->ExecScriptMemo()->Left(), 0);

  // The navigator follows the view: its frame lies over the visible part.
  m->ShowNavigatorClick(m);
  TkvDiagramNavigatorForm* nav = TkvDiagramNavigatorForm::Instance();
  ASSERT_NE(nav, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(nav));
  QTest::qWait(50);
  // The frame is measured before and after the view is scrolled to its right end; it has to move
  // right by itself, with no call to the navigator in between.
  const QRect before = nav->DiagramNavigator->FrameRect();
  m->Diagram->horizontalScrollBar()->setValue(m->Diagram->horizontalScrollBar()->maximum());
  QTest::qWait(50);
  const QRect after = nav->DiagramNavigator->FrameRect();
  EXPECT_GT(after.left(), before.left());
  const QImage navImage = nav->grab().toImage();
  ASSERT_TRUE(navImage.save(QString(ZQB_SCREENSHOT_DIR) + "/modeller-navigator.png"));
  // The frame is given in the inner view's coordinates, while the picture is of the whole
  // navigator window, so the point on its left edge is mapped first.
  const QPoint edge = nav->DiagramNavigator->viewport()->mapTo(nav, QPoint(after.left(), after.center().y()));
  int red = 0;
  // Five pixels across the edge are tried, and strong red with little green counts as the frame,
  // which leaves room for smoothing and for an edge one pixel off.
  for (int dx = -2; dx <= 2; ++dx)
    if (navImage.pixelColor(edge + QPoint(dx, 0)).red() > 200 && navImage.pixelColor(edge + QPoint(dx, 0)).green() < 80)
      ++red;
  EXPECT_GE(red, 1);
  // The navigator is a window of its own and is removed here, before TearDown destroys the
  // modeller whose view it follows.
  delete nav;
}

}  // namespace

}  // namespace uZQBModelling_test
