// The functions and procedures layout in the main window, offscreen on the
// shared fixture: the lists, a routine's definition and its parameters
// panel (its rows and height), running a routine with typed values (its
// rows in a page of their own), the Create, Alter and Drop commands and
// their scripts; the rules without a window; and the layout's picture
// under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompstoredproc.h"
#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/data/zqbdb.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBDetailsLayoutsLogic.h"
#include "utility/uDBManagementUtility.h"
#include "utility/uDataEntryForm.h"

namespace {

using namespace kvtest;

// Builds the answer a scripted dialog handler returns. Pass mrNone when the handler has already
// clicked a button of the form, so that the button's own result stands.
TModalAnswer RoutineReply(int32_t aResult) {
  TModalAnswer a;
  a.Result = aResult;
  return a;
}

// Rows start at 38 and each takes 32, a memo 30 more; the panel adds 50 to their sum. Integer,
// string and memo give tops 38, 70 and 102 and a height of 3 x 32 + 30 + 50 = 176. A check box
// sits 6 lower in its row (44) without moving the next one, which stays at 70.
TEST(FunctionsRules, TheParameterPanelsRowsAndHeight) {
  struct TCase {
    std::vector<int32_t> Types;
    std::vector<int32_t> Tops;
    int32_t Height;
  };
  const TCase cases[] = {
      {{}, {}, 50},
      {{ftInteger, ftString, ftMemo}, {38, 70, 102}, 176},
      {{ftMemo, ftString}, {38, 100}, 144},
      {{ftBoolean, ftDate, ftFloat}, {44, 70, 102}, 146},
      // A parameter without an editor takes no row, but counts.
      {{ftTime, ftInteger}, {38, 38}, 114},
  };
  for (const TCase& c : cases) {
    const std::vector<TParamRow> rows = ParameterRows(c.Types, 835);
    ASSERT_EQ(rows.size(), c.Tops.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].Top, c.Tops[i]) << i;
    EXPECT_EQ(ParameterPanelHeight(c.Types), c.Height);
  }
  // Edits and memos stretch with the panel, 835 - 260 = 575, while the other editors have fixed
  // widths whatever the panel's width.
  const std::vector<TParamRow> widths = ParameterRows({ftString, ftInteger, ftBoolean, ftCurrency, ftDateTime, ftWideMemo}, 835);
  const std::pair<TParamEditor, int32_t> expected[] = {{TParamEditor::Edit, 575}, {TParamEditor::Spin, 100},
                                                       {TParamEditor::Check, 50}, {TParamEditor::Calc, 100},
                                                       {TParamEditor::Date, 120}, {TParamEditor::Memo, 575}};
  for (size_t i = 0; i < widths.size(); ++i) {
    EXPECT_EQ(widths[i].Editor, expected[i].first) << i;
    EXPECT_EQ(widths[i].Width, expected[i].second) << i;
  }
  EXPECT_EQ(ParamEditorOf(ftBlob), TParamEditor::None);
  EXPECT_EQ(UnsupportedParameter(u"t"), u"Parameter passed which cannot be processed: \"t\"");
}

// The scripts are compared character by character, so a changed space, carriage return or letter
// case fails here. That includes the drop statements, which write FUNCTION in capitals but
// Procedure in mixed case.
TEST(FunctionsRules, TheScripts) {
  EXPECT_EQ(kResultDataTypes, std::u16string(u"BOOLEAN, CLOB, DATE, \"DECIMAL(19, 4)\", \"FLOAT(7,2)\", INTEGER, TIME, "
                                             u"TIMESTAMP, VARCHAR(20), VARCHAR(100), VARCHAR(500), "));
  EXPECT_EQ(CreateFunctionScript(u"Area", u"INTEGER"),
            u"-- Create Function auto-generated script\rCREATE FUNCTION \"Area\"(<ParamDefinitions>) \r  RETURNS "
            u"INTEGER; \rBEGIN\r  DECLARE Result INTEGER; \r--TODO: Add body of function code here: \r--SET Result = ; "
            u"\rRETURN Result; \rEND ");
  EXPECT_EQ(CreateProcedureScript(u"Load"),
            u"CREATE PROCEDURE \"Load\"(<ParamDefinitions>) \rBEGIN\r--TODO: Add body of function code here: \rEND ");
  // The stored definition lacks its verb, so ALTER is put in front and the description is added
  // behind it. The description becomes a string literal, which is why Ann's turns into 'Ann''s'.
  EXPECT_EQ(AlterRoutineScript(u"FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END", u"Ann's"),
            u" ALTER FUNCTION \"F\" () RETURNS INTEGER BEGIN RETURN 1; END\r DESCRIPTION 'Ann''s' ");
  // A routine's name is a quoted identifier here, so a double quote inside it is doubled: F"1
  // becomes "F""1". Where the name is a string value, as in the definition query below, the single
  // quote is doubled instead.
  EXPECT_EQ(DropRoutineSQL(u"Functions", u"F\"1"), u"DROP FUNCTION \"F\"\"1\" ");
  EXPECT_EQ(DropRoutineSQL(u"Procedures", u"P"), u"DROP Procedure \"P\" ");
  EXPECT_EQ(RoutineKind(u"Functions"), u"Function");
  EXPECT_EQ(RoutineKind(u"Procedures"), u"Procedure");
  EXPECT_EQ(ExecuteRoutineQuestion(3),
            u"Function / Procedure Prepared. \r(3 parameters)\rAre you sure you want to continue?");
  EXPECT_EQ(RoutineFailed(u"Procedures", u"P", u"boom"), u"Sorry Procedures \"P\" failed ...\rERROR: \rboom");
  EXPECT_EQ(ResultTabCaption(u"P"), u"Stored Procedure: \"P\"");
  EXPECT_NE(RoutineDefinitionSQL(u"Functions", u"it's").find(u"FROM Information.\"Functions\" WHERE Name = 'it''s' "),
            std::u16string::npos);
}

// Tests call Open for a connected window with the functions layout in front, then Pick to choose a
// routine. Questions, messages and log-ons go through the queues in Dialogs, while modal forms are
// answered by Answers; both have to be filled before the click that needs them.
class FunctionsLayoutWindow : public TFrameworkFixture {
 protected:
  // Each routine covers one case: P leaves a cursor open and so returns rows, Doubling has an
  // output parameter, Odd a type without an editor, Tick no parameters, and Fails inserts a key
  // that Nums already holds. The tests compare full lists, order and panel heights, so a routine
  // added or changed here alters their expected values.
  std::vector<std::u16string> MoreTables() override {
    return {
        u"CREATE TABLE Nums (N INTEGER, PRIMARY KEY (N))",
        u"INSERT INTO Nums VALUES (1), (2), (3), (4), (5), (6), (7)",
        u"CREATE PROCEDURE P (IN a INTEGER, IN b VARCHAR(20), IN c CLOB) BEGIN DECLARE cur CURSOR WITH RETURN FOR s; "
        u"PREPARE s FROM 'SELECT N FROM Nums WHERE N <= ? ORDER BY N'; OPEN cur USING a; END",
        u"CREATE PROCEDURE Doubling (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X * 2; END",
        u"CREATE PROCEDURE Odd (IN t TIME, IN n INTEGER) BEGIN END",
        u"CREATE PROCEDURE Tick () BEGIN END",
        u"CREATE PROCEDURE Fails (IN n INTEGER) BEGIN EXECUTE IMMEDIATE 'INSERT INTO Nums VALUES (1)'; END",
        u"CREATE FUNCTION Treble (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 3; END",
        u"CREATE FUNCTION Answer () RETURNS INTEGER BEGIN RETURN 42; END DESCRIPTION 'The one''s answer'",
    };
  }
  // The session Alpha has to be in the registry before Open makes the window, since Open selects
  // it by name. A modal form that no test announced is reported as a failure.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
    Answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  }
  // The main form is cleared first so that it does not point to a destroyed window. The base
  // fixture goes last, after all that was opened on it.
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    // The shared dialogs (the string input's window) go with the window.
    FreeGlobalDialogs();
    TFrameworkFixture::TearDown();
  }
  // The log-on is queued before the connect click because the click itself asks for it. The tree
  // node is found by its caption, and the change handler is called by hand after the selection is
  // set. The layout returned belongs to Window, so it must not be used after Window is reset.
  TFunctionsLayout* Open() {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->SetBounds(0, 0, 1600, 900);
    Window->Show();
    Window->cmbSessionsList->SetText(u"Alpha");
    Window->cmbSessionsListChange();
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
    EXPECT_TRUE(DBConnected);
    for (TTreeNode* n : Window->DBTree->AllNodes())
      if (n->Caption() == u"Functions/Procedures") {
        Window->DBTree->SetSelected(n);
        Window->DBTreeChange();
        break;
      }
    return Window->FunctionsLayout;
  }
  static std::vector<std::u16string> Items(TListBox* aList) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < aList->Count(); ++i) out.push_back(aList->Strings(i));
    return out;
  }
  // Setting the index alone is not relied on to load the routine, so the list's click handler is
  // called as well. An unknown name is reported as a failure but does not stop the test, and the
  // earlier selection stays.
  static void Pick(TFunctionsLayout* aLayout, TListBox* aList, const std::u16string& aName) {
    for (int32_t i = 0; i < aList->Count(); ++i)
      if (aList->Strings(i) == aName) {
        aList->SetItemIndex(i);
        aLayout->RoutineListClick(aList);
        return;
      }
    ADD_FAILURE() << "no routine " << U8(aName);
  }
  std::u16string EditorText() { return sqleditor::Text(Window->SQLEdit); }

  TScriptedAnswerer Answers;
  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(FunctionsLayoutWindow, TheListsTheDefinitionAndTheFirstFunctionSelected) {
  TFunctionsLayout* f = Open();
  ASSERT_TRUE(f->isVisible());
  // Both lists are sorted by name. TypeID, Twice and UID are not among the routines created in
  // MoreTables above, but they belong to the expected lists all the same.
  EXPECT_EQ(Items(f->lbFunctions), (std::vector<std::u16string>{u"Answer", u"Treble", u"TypeID"}));
  EXPECT_EQ(Items(f->lbProcedures), (std::vector<std::u16string>{u"Doubling", u"Fails", u"Odd", u"P", u"Tick", u"Twice", u"UID"}));
  EXPECT_EQ(f->SelectedList, u"Functions");
  EXPECT_EQ(f->SelectedProcedure, u"Answer");
  EXPECT_NE(f->SQLDefinition().find(u"RETURN 42"), std::u16string::npos) << U8(f->SQLDefinition());
  // The definition shows the description as it is stored, with one quote. The doubling is left to
  // the Alter script, where the text becomes SQL.
  EXPECT_NE(f->SQLDefinition().find(u"\r\rDESCRIPTION\r'The one's answer'"), std::u16string::npos)
      << U8(f->SQLDefinition());
  EXPECT_EQ(f->btnExecute->Caption(), u"Execute Function");
  // A function's result is its one parameter here: read only, silver.
  EXPECT_EQ(f->pnlParameters->Height(), 32 + 50);
  ASSERT_NE(f->ParameterEditor(1), nullptr);
  EXPECT_EQ(f->ParameterEditor(1)->Color(), TColor(12632256));
  // The menu is never really opened here, so its popup handler is called directly to bring the
  // Enabled states up to date before they are read.
  f->pmFunctions->OnPopup(f->pmFunctions);
  EXPECT_FALSE(f->pmFunctions->ItemByCaption(u"Execute Function")->Enabled);
  // Run, its result shows in its editor.
  Dialogs.Questions.push_back({u"(1 parameters)", true});
  f->ExecuteRoutineClick();
  EXPECT_EQ(TFunctionsLayout::ParameterValueText(f->ParameterEditor(1)), u"42");
  // A procedure without parameters: no header, 50 high, the menu's
  // Execute enabled.
  Pick(f, f->lbProcedures, u"Tick");
  EXPECT_EQ(f->pnlParameters->Height(), 50);
  EXPECT_EQ(f->ParameterEditor(1), nullptr);
  f->pmProcedures->OnPopup(f->pmProcedures);
  EXPECT_TRUE(f->pmProcedures->ItemByCaption(u"Execute Procedure")->Enabled);
}

// Picking a routine may change the panel's height but must not build the layout again. The build
// counter is read before the picks and compared after them.
TEST_F(FunctionsLayoutWindow, AnotherRoutineResizesThePanelInPlace) {
  TFunctionsLayout* f = Open();
  QApplication::processEvents();
  const int32_t builds = f->BuildCount();
  // The panel and the grid have different parents, so their tops are compared only after being
  // mapped to the layout's own coordinates.
  auto topOf = [f](QWidget* w) { return w->mapTo(f, QPoint(0, 0)).y(); };
  // Heights of a fixed number of parameter rows, never of the layout
  // built again: the panel stays in its item, what lies below follows it.
  const struct {
    TListBox* List;
    std::u16string Routine;
    int32_t Height;
  } cases[] = {
      {f->lbProcedures, u"P", 176},
      {f->lbProcedures, u"Tick", 50},
      {f->lbProcedures, u"Doubling", 2 * 32 + 50},
      {f->lbFunctions, u"Answer", 32 + 50},
  };
  // The gap from the panel's foot to the grid's top, as built.
  const int32_t gap = topOf(f->FuncDependenciesGrid) - topOf(f->pnlParameters) - f->pnlParameters->height();
  ASSERT_GT(gap, 0);
  for (const auto& c : cases) {
    Pick(f, c.List, c.Routine);
    SCOPED_TRACE(U8(c.Routine));
    EXPECT_EQ(f->pnlParameters->height(), c.Height);
    EXPECT_TRUE(f->pnlParameters->isVisible());
    EXPECT_EQ(f->pnlParameters->parentWidget(), f->ParametersItem->Widget());
    // Once the layouts have settled (a few event rounds).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return topOf(f->FuncDependenciesGrid) == topOf(f->pnlParameters) + c.Height + gap; }, 2000))
        << topOf(f->FuncDependenciesGrid) << " " << topOf(f->pnlParameters);
  }
  EXPECT_EQ(f->BuildCount(), builds);
  // A build of the layout (its arrangement loaded again) keeps the height.
  f->LoadSettings();
  QApplication::processEvents();
  EXPECT_GT(f->BuildCount(), builds);
  // Answer was the last routine picked in the loop and is also the first function, so the rebuilt
  // panel must again be 32 + 50 = 82 high.
  EXPECT_EQ(f->pnlParameters->height(), 32 + 50);
  EXPECT_TRUE(f->pnlParameters->isVisible());
}

TEST_F(FunctionsLayoutWindow, AHiddenLayoutsPanelTakesItsHeightAtOnceAndItsEditorsWhenItShows) {
  Open();
  // A second layout on a form not shown, as a layout filled off screen.
  TForm form(nullptr);
  form.SetBounds(0, 0, 1600, 900);
  auto* f = new TFunctionsLayout(&form, &form);
  // The second layout works on the connection that Open made. With the session and database names
  // set, it fills its lists and selects the first function without being shown.
  f->SetSessionName(DBObject()->SessionName());
  f->SetDatabaseName(DBObject()->DatabaseName());
  // Children with a Tag of 1 or more are the parameter editors. They are counted directly because
  // asking the layout for an editor would create the missing ones and spoil the check.
  auto editorsMade = [f] {
    int32_t n = 0;
    for (QObject* child : f->pnlParameters->children())
      if (auto* c = dynamic_cast<TControl*>(child))
        if (c->Tag >= 1) ++n;
    return n;
  };
  ASSERT_EQ(f->SelectedProcedure, u"Answer");
  EXPECT_EQ(f->pnlParameters->Height(), 32 + 50);
  EXPECT_EQ(editorsMade(), 0);
  // The Dependencies grid's text waits too; read, it gives the query's rows.
  TkvDataGrid* deps = f->FuncDependenciesGrid;
  EXPECT_TRUE(deps->OpenPending());
  EXPECT_EQ(deps->SQLStr(), RoutineDependenciesSQL(u"Answer", u"Function"));
  ASSERT_NE(deps->DataSet(), nullptr);
  EXPECT_TRUE(deps->DataSet()->Active());
  EXPECT_EQ(size_t(deps->DataSet()->RecordCount()), Rows(deps->SQLStr()).size());
  EXPECT_FALSE(deps->OpenPending());
  // Another routine: the height follows, the unsupported type is named at
  // once, still nothing is made.
  Dialogs.Messages.clear();
  Pick(f, f->lbProcedures, u"Odd");
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"Parameter passed which cannot be processed: \"t\""});
  // Both parameters count towards the height although only n can have an editor, so the panel is 2
  // x 32 + 50 = 114 high.
  EXPECT_EQ(f->pnlParameters->Height(), 2 * 32 + 50);
  EXPECT_EQ(editorsMade(), 0);
  // P's three editors come with the form.
  Pick(f, f->lbProcedures, u"P");
  EXPECT_EQ(f->pnlParameters->Height(), 176);
  EXPECT_EQ(editorsMade(), 0);
  EXPECT_TRUE(deps->OpenPending());
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(f->pnlParameters->isVisible());
  // Shown, the grid has run P's text.
  EXPECT_FALSE(deps->OpenPending());
  EXPECT_EQ(deps->SQLStr(), RoutineDependenciesSQL(u"P", u"Procedure"));
  EXPECT_TRUE(deps->Q()->Active());
  EXPECT_EQ(editorsMade(), 3);
  auto* a = dynamic_cast<TSpinEdit*>(f->ParameterEditor(1));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->isVisible());
  EXPECT_EQ(a->Top(), 38);
  EXPECT_NE(dynamic_cast<TEdit*>(f->ParameterEditor(2)), nullptr);
  ASSERT_NE(dynamic_cast<TMemo*>(f->ParameterEditor(3)), nullptr);
  EXPECT_EQ(f->ParameterEditor(3)->Top(), 102);
  // Shown, another routine makes its editors at once.
  Pick(f, f->lbProcedures, u"Doubling");
  EXPECT_EQ(editorsMade(), 2);
  // Hidden again, an editor asked for is made on the spot (a run reads
  // the values typed).
  form.Hide();
  Pick(f, f->lbFunctions, u"Treble");
  EXPECT_EQ(editorsMade(), 0);
  // Asking for one editor makes the whole set: the count goes from 0 to 2, one for the argument
  // and one for the result.
  ASSERT_NE(dynamic_cast<TSpinEdit*>(f->ParameterEditor(2)), nullptr);
  EXPECT_EQ(editorsMade(), 2);
}

TEST_F(FunctionsLayoutWindow, ARefreshRebuildsOnlyWhatTheCatalogueChanged) {
  TFunctionsLayout* f = Open();
  Pick(f, f->lbProcedures, u"Doubling");
  // Filling the lists selects the first function again, so the selection moves from Doubling back
  // to Answer.
  f->FillLists();
  // Unchanged: the same entries and editors, the editors emptied.
  ASSERT_EQ(f->SelectedProcedure, u"Answer");
  // The list emptied and filled again would reset its entries.
  int refills = 0;
  // Qt emits this signal when a model is about to be reset, so the counter catches a list that was
  // emptied and refilled with the same entries, which comparing the entries would miss. The
  // connection is removed before the catalogue is really changed.
  const QMetaObject::Connection refill = QObject::connect(
      f->lbProcedures->model(), &QAbstractItemModel::modelAboutToBeReset, [&refills] { ++refills; });
  TControl* result = f->ParameterEditor(1);
  ASSERT_NE(result, nullptr);
  Dialogs.Questions.push_back({u"(1 parameters)", true});
  f->ExecuteRoutineClick();
  EXPECT_EQ(TFunctionsLayout::ParameterValueText(result), u"42");
  f->FillLists();
  EXPECT_EQ(refills, 0);
  QObject::disconnect(refill);
  // The same pointer proves that the editor was kept, and the value falling from 42 to 0 proves
  // that it was emptied.
  EXPECT_EQ(f->ParameterEditor(1), result);
  EXPECT_EQ(TFunctionsLayout::ParameterValueText(result), u"0");
  EXPECT_EQ(f->pnlParameters->Height(), 32 + 50);
  EXPECT_EQ(f->lbProcedures->IDs(0), -1);
  // A new routine joins its list; the first function with other
  // parameters gets new editors of its kinds.
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u"CREATE PROCEDURE Again () BEGIN END");
  q->ExecSQL();
  q->CloseUnprepare();
  // (The prepared routine is held by the layout until it is unprepared.)
  f->StoredProc->UnPrepare();
  q->SQL()->SetText(u"ALTER FUNCTION Answer (IN a VARCHAR(20), IN b INTEGER) RETURNS INTEGER BEGIN RETURN 42; END");
  q->ExecSQL();
  q->CloseUnprepare();
  f->FillLists();
  EXPECT_EQ(Items(f->lbProcedures),
            (std::vector<std::u16string>{u"Again", u"Doubling", u"Fails", u"Odd", u"P", u"Tick", u"Twice", u"UID"}));
  // The two new arguments and the result make three rows, 3 x 32 + 50 = 146. The editor kinds
  // follow the new types, an edit for VARCHAR and a spin edit for INTEGER.
  EXPECT_EQ(f->pnlParameters->Height(), 3 * 32 + 50);
  EXPECT_NE(dynamic_cast<TEdit*>(f->ParameterEditor(1)), nullptr);
  EXPECT_NE(dynamic_cast<TSpinEdit*>(f->ParameterEditor(2)), nullptr);
  // Not connected: both lists empty.
  f->SetDatabaseName(u"");
  f->FillLists();
  EXPECT_EQ(f->lbFunctions->Count(), 0);
  EXPECT_EQ(f->lbProcedures->Count(), 0);
}

TEST_F(FunctionsLayoutWindow, AProcedureOfThreeParametersRunsAndOpensItsRowsPage) {
  TFunctionsLayout* f = Open();
  Pick(f, f->lbProcedures, u"P");
  EXPECT_EQ(f->SelectedList, u"Procedures");
  EXPECT_EQ(f->btnExecute->Caption(), u"Execute Procedure");
  // 3 x 32 + 30 for the memo + 50.
  EXPECT_EQ(f->pnlParameters->Height(), 176);
  TControl* a = f->ParameterEditor(1);
  TControl* b = f->ParameterEditor(2);
  TControl* c = f->ParameterEditor(3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(dynamic_cast<TSpinEdit*>(a), nullptr);
  EXPECT_NE(dynamic_cast<TEdit*>(b), nullptr);
  EXPECT_NE(dynamic_cast<TMemo*>(c), nullptr);
  EXPECT_EQ(a->Top(), 38);
  EXPECT_EQ(b->Top(), 70);
  EXPECT_EQ(c->Top(), 102);
  EXPECT_EQ(c->Height(), 50);
  EXPECT_EQ(a->Left(), 200);
  EXPECT_EQ(b->Width(), f->pnlParameters->Width() - 260);
  // No at the question runs nothing.
  dynamic_cast<TSpinEdit*>(a)->SetValue(5);
  Dialogs.Questions.push_back({u"Function / Procedure Prepared. \r(3 parameters)", false});
  f->btnExecute->Click();
  // The completion message is the sign of a run, so after No none of the timed messages may
  // contain it.
  for (const std::u16string& m : Dialogs.TimedMessages) EXPECT_EQ(m.find(u"Completed in"), std::u16string::npos);
  // Yes: the rows up to 5 in a page of their own.
  Dialogs.Questions.push_back({u"Function / Procedure Prepared. \r(3 parameters)", true});
  f->btnExecute->Click();
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  // Only the 13 fixed characters are compared, because the elapsed time that follows differs from
  // run to run.
  EXPECT_EQ(Dialogs.TimedMessages.back().substr(0, 13), u"Completed in ");
  TTabSheet* page = Window->PageControl->ActivePage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Caption(), u"Stored Procedure: \"P\"");
  ASSERT_NE(f->ResultsGrid, nullptr);
  TDataSet* rows = f->ResultsGrid->DataSet();
  ASSERT_NE(rows, nullptr);
  int32_t n = 0;
  // Nums holds 1 to 7 and P selects the values up to its first argument, so 5 must give five rows.
  for (rows->First(); !rows->Eof(); rows->Next()) ++n;
  EXPECT_EQ(n, 5);
  EXPECT_FALSE(f->btnExecute->Enabled()) << "disabled after rows until another routine is picked";
  Pick(f, f->lbProcedures, u"Doubling");
  EXPECT_TRUE(f->btnExecute->Enabled());
}

TEST_F(FunctionsLayoutWindow, OutputParametersShowTheirValuesAndOddTypesAreNamed) {
  TFunctionsLayout* f = Open();
  Pick(f, f->lbProcedures, u"Doubling");
  auto* x = dynamic_cast<TSpinEdit*>(f->ParameterEditor(1));
  auto* y = dynamic_cast<TSpinEdit*>(f->ParameterEditor(2));
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_TRUE(y->isReadOnly());
  EXPECT_EQ(y->Color(), TColor(12632256));
  // Doubling sets Y to X * 2, so 21 must come back as 42 in the read-only editor of the output
  // parameter.
  x->SetValue(21);
  Dialogs.Questions.push_back({u"(2 parameters)", true});
  f->ExecuteRoutineClick();
  EXPECT_EQ(y->Value(), 42);
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), u"System Information") << "no rows, no page";
  // A TIME parameter has no editor: its message, and the other's row.
  Dialogs.Messages.clear();
  Pick(f, f->lbProcedures, u"Odd");
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"Parameter passed which cannot be processed: \"t\""});
  // ParameterEditor takes the parameter's position, not the editor's: t keeps number 1 with no
  // editor, and n stays number 2 although its editor stands in the first row.
  EXPECT_EQ(f->ParameterEditor(1), nullptr);
  ASSERT_NE(f->ParameterEditor(2), nullptr);
  EXPECT_EQ(f->ParameterEditor(2)->Top(), 38);
  EXPECT_EQ(f->pnlParameters->Height(), 2 * 32 + 50);
  // A failing run says so with the engine's words.
  Pick(f, f->lbProcedures, u"Fails");
  Dialogs.Messages.clear();
  Dialogs.Questions.push_back({u"(1 parameters)", true});
  f->ExecuteRoutineClick();
  ASSERT_FALSE(Dialogs.Messages.empty());
  // The comparison stops after 53 characters, at the start of the engine's own text, so the
  // wording of its error may change without failing the test.
  EXPECT_EQ(Dialogs.Messages.back().substr(0, 53), u"Sorry Procedures \"Fails\" failed ...\rERROR: \rZorbricDB")
      << U8(Dialogs.Messages.back());
  EXPECT_EQ(Screen()->Cursor(), crDefault) << "the cursor comes back";
}

TEST_F(FunctionsLayoutWindow, CreateAlterAndDropScripts) {
  TFunctionsLayout* f = Open();
  // Create Function: the data-entry dialog, an empty name as "-1".
  Answers.Expect(TModalKind::Form, u"Data Entry Form", [&](TModalRequest& R) {
    auto* form = dynamic_cast<TkvDataEntryForm*>(R.Form);
    EXPECT_NE(form, nullptr);
    if (form == nullptr) return RoutineReply(mrCancel);
    auto* types = dynamic_cast<TComboBox*>(form->Item(u"ResultDataType")->CustomEdit());
    EXPECT_NE(types, nullptr);
    if (types != nullptr) {
      // In the list of types DECIMAL(19, 4) is wrapped in double quotes because it contains a
      // comma. Finding it here without the quotes shows that it was read as one entry and not
      // split in two.
      EXPECT_GE(types->Items().IndexOf(u"DECIMAL(19, 4)"), 0);
      types->SetText(u"VARCHAR(100)");
    }
    form->btnOK->Click();
    return RoutineReply(mrNone);
  });
  f->pmFunctions->ItemByCaption(u"Create Function")->Click();
  EXPECT_EQ(EditorText(), CreateFunctionScript(u"-1", u"VARCHAR(100)"));
  // Create Procedure: the name asked for.
  Answers.Expect(TModalKind::Form, u"Please enter procedure name", [&](TModalRequest& R) {
    auto* input = dynamic_cast<TkvStringInputForm*>(R.Form);
    EXPECT_NE(input, nullptr);
    if (input != nullptr) input->memEnteredText->SetText(u"Loader");
    return RoutineReply(mrOk);
  });
  // The editor now holds the function script, so writing another one over it has to be confirmed
  // first. The same question comes before the Alter script below.
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", true});
  f->pmProcedures->ItemByCaption(u"Create Procedure")->Click();
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_NE(EditorText().find(u"CREATE PROCEDURE \"Loader\"(<ParamDefinitions>) \rBEGIN"), std::u16string::npos)
      << U8(EditorText());
  // Alter: the definition with its description, quotes doubled.
  Pick(f, f->lbFunctions, u"Answer");
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", true});
  f->AlterFunctionClick();
  EXPECT_EQ(EditorText().substr(0, 7), u" ALTER ");
  EXPECT_NE(EditorText().find(u"\r DESCRIPTION 'The one''s answer' "), std::u16string::npos) << U8(EditorText());
  // With no entry selected, Alter must stop with a message instead of building a script.
  f->lbProcedures->SetItemIndex(-1);
  f->AlterProcedureClick();
  EXPECT_EQ(Dialogs.Messages.back(), u"No procedure has been selected, cannot proceed.");
  // Drop: No keeps it; Yes drops it from the database and the list.
  Pick(f, f->lbFunctions, u"Treble");
  Dialogs.Questions.push_back({u"DROP Function \"Treble\". Are You Sure?", false});
  f->DropFunctionClick();
  // After No the list must be unchanged; after Yes both the list and the catalogue are checked,
  // since the entry could vanish from one and remain in the other.
  EXPECT_EQ(Items(f->lbFunctions), (std::vector<std::u16string>{u"Answer", u"Treble", u"TypeID"}));
  Dialogs.Questions.push_back({u"DROP Function \"Treble\". Are You Sure?", true});
  f->DropFunctionClick();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Operation complete");
  EXPECT_EQ(Items(f->lbFunctions), (std::vector<std::u16string>{u"Answer", u"TypeID"}));
  EXPECT_TRUE(Rows(u"SELECT Name FROM Information.Functions WHERE Name = 'Treble'").empty());
  // A refused drop (already gone elsewhere) keeps the entry and shows why.
  Exec(u"DROP PROCEDURE Odd");
  Pick(f, f->lbProcedures, u"Doubling");
  // Index 2 is Odd, after Doubling and Fails. It is set without the click handler, so the layout
  // does not try to load the missing routine. The question below names Odd, which shows that the
  // drop goes by the list's entry and not by the routine last loaded.
  f->lbProcedures->SetItemIndex(2);
  Dialogs.Messages.clear();
  Dialogs.Questions.push_back({u"DROP Procedure \"Odd\". Are You Sure?", true});
  f->DropProcedureClick();
  EXPECT_EQ(Items(f->lbProcedures), (std::vector<std::u16string>{u"Doubling", u"Fails", u"Odd", u"P", u"Tick", u"Twice", u"UID"}));
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.back().find(u"Odd"), std::u16string::npos) << U8(Dialogs.Messages.back());
}

// The empty class only gives the picture test a suite name of its own, so that a test filter can
// choose it apart from the other window tests.
class ScreenshotFunctionsLayout : public FunctionsLayoutWindow {};

TEST_F(ScreenshotFunctionsLayout, TheLayoutWithAParameterPanel) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TFunctionsLayout* f = Open();
  Pick(f, f->lbProcedures, u"P");
  f->ParametersItem->Widget();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  // An exposed window may still have layout and paint events waiting, so they get a moment to run
  // before the picture is taken and positions are measured.
  QTest::qWait(150);
  const QImage image = Window->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/functions-layout.png");
  EXPECT_EQ(f->pnlParameters->height(), 176);
  EXPECT_TRUE(f->pnlParameters->isVisible());
  // The panel sits under the lists and above the dependencies, left of the
  // definition.
  auto rectOf = [this](QWidget* w) { return QRect(w->mapTo(Window.get(), QPoint(0, 0)), w->size()); };
  const QRect panel = rectOf(f->pnlParameters);
  const QRect lists = rectOf(f->lbProcedures);
  const QRect deps = rectOf(f->FuncDependenciesGrid);
  const QRect def = rectOf(f->SQLDefMemo);
  EXPECT_GT(panel.top(), lists.top());
  EXPECT_LT(panel.bottom(), deps.top());
  EXPECT_LT(panel.right(), def.left());
  EXPECT_GE(panel.width(), 700);
  // The memo row is drawn 50 high at its place.
  TControl* memo = f->ParameterEditor(3);
  ASSERT_NE(memo, nullptr);
  // Two rows of 32 stand above the memo, so it starts at 38 + 64 = 102. The position is taken from
  // the widget itself, to check where it is really placed.
  EXPECT_EQ(memo->Widget()->mapTo(f->pnlParameters, QPoint(0, 0)).y(), 102);
}

}  // namespace
