// The script data module on the shared fixture: a script walks its dataset
// Q and runs one statement per row, asks and hears No, reads DM.ID, runs an
// engine script block; compile errors come back as text, in the message box
// and at an attached editor's caret; an empty script raises and an endless
// one stops at the step limit; a rapid-entry window's "&Post" and a "Pascal
// Script Action" resource run their scripts through the module.
#include "framework/views/uScriptDataModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/business/uResources.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uBusinessObjectViews.h"
#include "platform/data/zqbdataset.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/gui/zqbdialogs.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uScriptDataModule_test {

namespace {

using namespace kvtest;

// One Products row per row of Q, named after the row.
const char16_t* const kWalkScript =
    u"begin\r"
    u"  First;\r"
    u"  while not Q.Eof do\r"
    u"  begin\r"
    u"    RunSQL('INSERT INTO Products (Name) VALUES (' + QuotedStr('row ' + Q.FieldByName('Name').AsString) + ')');\r"
    u"    Next;\r"
    u"  end;\r"
    u"end.";

// The scripts under test write to the Products table, so the names found there, in order, show
// which statements ran. The same walking script is used on a bare module and behind a rapid-entry
// window.
class ScriptDataModule : public TBusinessWorld {
 protected:
  // The type row comes first because the "Mark orders" resource below names it as its component.
  std::vector<std::u16string> MoreResources() override {
    return {u"INSERT INTO Types (Name) VALUES ('Pascal Script Action')",
            Resource(u"Order entry", u"Entity", u"Rapid Entry Grid", 0, u"Orders",
                     u"SELECT ID, Name FROM Orders ORDER BY ID", u"", u"Orders"),
            Resource(u"Mark orders", u"Entity", u"Pascal Script Action", 0, u"", u"SELECT 1", u"", u"Orders")};
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallBusinessObjectViews();
    // Windows and views are registered before the objects are built. The order added after that
    // joins the two already in the base data, which gives the walk its three rows: first, closed,
    // third.
    BuildObjects();
    Exec(u"INSERT INTO Orders (Name) VALUES ('third')");
  }
  // Undoes SetUp backwards: the objects go before the views they were built with, and the database
  // last.
  void TearDown() override {
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  // Leaves out 'widget', which is not written by the scripts, and sorts by ID so that the list
  // follows the order of the inserts.
  std::vector<std::u16string> ProductNames() { return Rows(u"SELECT Name FROM Products WHERE Name <> 'widget' ORDER BY ID"); }
  TScriptedAnswerer Answers;
};

TEST_F(ScriptDataModule, AScriptWalksQAndRunsAStatementPerRow) {
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT ID, Name FROM Orders ORDER BY ID");
  // Starts at the end on purpose: without the script's own First, the walk would write only the
  // last row.
  q.Last();
  TDM dm(nullptr);
  dm.SetQ(&q);
  dm.SetScriptContent(kWalkScript);
  EXPECT_EQ(dm.TestScript(), kScriptCompiledOK);
  dm.Execute();
  EXPECT_TRUE(dm.Compiled());
  EXPECT_FALSE(dm.Running());
  // One statement ran for each row of Q, in Q's order.
  EXPECT_EQ(ProductNames(), (std::vector<std::u16string>{u"row first", u"row closed", u"row third"}));
  // DM's ID is Q's current row's; its record count Q's.
  q.First();
  // The script reads DM.ID at the moment it runs. With Q on its first row, and three rows in all,
  // it writes "1/3".
  dm.SetScriptContent(u"begin RunSQL('INSERT INTO Products (Name) VALUES (''' + IntToStr(DM.ID) + '/' + "
                      u"IntToStr(DM.RecordCount) + ''')') end");
  dm.Execute();
  EXPECT_EQ(ProductNames().back(), u"1/3");
  // Without an "ID" field DM.ID is -1.
  TkvQuery names(nullptr);
  names.RefreshData(u"SELECT Name FROM Orders");
  dm.SetQ(&names);
  EXPECT_EQ(dm.ID(), -1);
  // The script is still the one set above; only the dataset has changed, and the count of 3 now
  // comes from the new one.
  dm.Execute();
  EXPECT_EQ(ProductNames().back(), u"-1/3");
}

TEST_F(ScriptDataModule, ConfirmAndRunScriptReachTheUserAndTheDatabase) {
  TDM dm(nullptr);
  // The queued answer is No. As the script inserts only when Confirm is false, the row 'declined'
  // proves that the answer reached it.
  Dialogs.Questions.push_back({u"Add the row?", false});
  dm.SetScriptContent(u"begin if not Confirm('Add the row?') then RunSQL('INSERT INTO Products (Name) VALUES "
                      u"(''declined'')') end");
  dm.Execute();
  EXPECT_EQ(Dialogs.AskedQuestions, std::vector<std::u16string>{u"Add the row?"});
  // RunScript's text runs inside an engine script block, then the notice.
  dm.SetScriptContent(u"begin RunScript('EXECUTE IMMEDIATE ''INSERT INTO Products (Name) VALUES (''''scripted'''')'';') end");
  Dialogs.TimedMessages.clear();
  // Each level of quoting halves the quotes: the four around "scripted" become two in the script's
  // string and one in the statement that the engine finally executes.
  dm.Execute();
  EXPECT_EQ(ProductNames(), (std::vector<std::u16string>{u"declined", u"scripted"}));
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Script run"});
  // A failing block raises the engine's error to the caller.
  dm.SetScriptContent(u"begin RunScript('EXECUTE IMMEDIATE ''INSERT INTO NoSuchTable (Name) VALUES (1)'';') end");
  EXPECT_THROW(dm.Execute(), Exception);
  // The error must not leave the module marked as running, or it could not be told from one that
  // is still busy.
  EXPECT_FALSE(dm.Running());
}

TEST_F(ScriptDataModule, FieldsAreFoundByNameWhenTheirDatasetIsMadeAgain) {
  TMemDataSet ds(nullptr);
  // Builds the dataset anew with the given fields and three rows. Qty holds 10, 20 and 30, and the
  // text fields hold their own name and the row number. Closing and clearing come first, since the
  // old definitions would otherwise remain.
  auto make = [&](const std::vector<std::u16string>& names) {
    ds.Close();
    ds.FieldDefs()->Clear();
    for (const std::u16string& n : names) {
      if (n == u"Qty") ds.FieldDefs()->Add(n, ftInteger);
      else ds.FieldDefs()->Add(n, ftString, 20);
    }
    ds.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
      ds.Append();
      for (const std::u16string& n : names) {
        if (n == u"Qty") ds.FieldByName(n)->SetAsInteger(i * 10);
        else ds.FieldByName(n)->SetAsString(n + U16(std::to_string(i)));
      }
      ds.Post();
    }
  };
  TDM dm(nullptr);
  dm.SetQ(&ds);
  // Names as the script writes them, in any case; each run reads the
  // fields of the dataset as it is now.
  dm.SetScriptContent(
      u"var n: Integer; s: String;\r"
      u"begin\r"
      u"  First;\r"
      u"  while not Q.Eof do begin\r"
      u"    n := n + Q.FieldByName('qty').AsInteger;\r"
      u"    s := s + Q.FieldByName('NAME').AsString;\r"
      u"    if Q.FindField('Other') <> nil then s := s + Q.FindField('other').AsString;\r"
      u"    Next;\r"
      u"  end;\r"
      u"  RunSQL('INSERT INTO Products (Name) VALUES (' + QuotedStr(s + '/' + IntToStr(n)) + ')');\r"
      u"end.");
  struct TCase {
    std::vector<std::u16string> Fields;
    const char16_t* Row;
  };
  // Qty adds up to 60 in each case. In the second, Other exists and is appended after Name for
  // each row; in the third it is gone again and the remaining fields have changed places, so a
  // field remembered by position or from an earlier run would give a wrong text.
  const TCase cases[] = {
      {{u"Name", u"Qty"}, u"Name1Name2Name3/60"},
      {{u"Other", u"Qty", u"Name"}, u"Name1Other1Name2Other2Name3Other3/60"},
      {{u"Qty", u"Name"}, u"Name1Name2Name3/60"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Row));
    make(c.Fields);
    // The script is not set again between the cases, so the same content has to cope with each new
    // layout.
    dm.Execute();
    EXPECT_EQ(ProductNames().back(), c.Row);
  }
  // A name the dataset lacks: FieldByName raises the dataset's error.
  make({u"Name"});
  // With Qty missing, FieldByName raises, whereas FindField in the same script just gives nil for
  // a missing field.
  try {
    dm.Execute();
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"Field 'qty' not found"), std::u16string::npos) << U8(e.Message());
  }
  EXPECT_FALSE(dm.Running());
}

TEST_F(ScriptDataModule, CompileErrorsAreShownReturnedAndPlacedInTheEditor) {
  struct TCase {
    const char16_t* Script;
    const char16_t* Error;
    int32_t Line, Col;  // the caret's, from 0
  };
  // The carets can be counted from the text. In the first case the name stands after two blanks on
  // the third line: 2, 2. The missing "end" is reported at the end of the text, on the empty line
  // after the last break: 3, 0. The wrong argument count points at the call's name. In the last, "
  // if Confirm('x') " is 18 characters long, so RunSQL starts at column 18.
  const TCase cases[] = {
      {u"begin\r\n  First;\r\n  RunSql2('x');\r\nend.", u"Undeclared identifier: 'RunSql2'", 2, 2},
      {u"begin\r\n  First;\r\n  Next;\r\n", u"'end' expected", 3, 0},
      {u"begin\r\n  RunSQL('a', 'b');\r\nend.", u"Wrong number of arguments for 'RunSQL': 1 expected, 2 given", 1,
       2},
      {u"begin\r\n  if Confirm('x') RunSQL('y');\r\nend.", u"'then' expected", 1, 18},
  };
  TSyntaxEditor editor(nullptr);
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Script));
    TDM dm(nullptr);
    dm.SynEdit = &editor;
    // The editor must hold the same text as the module, because the error's position is applied to
    // it. The caret goes back to 0 so that a place left by the case before cannot pass for the new
    // one.
    editor.SetText(c.Script);
    editor.SetSelStart(0);
    dm.SetScriptContent(c.Script);
    Dialogs.Messages.clear();
    EXPECT_EQ(dm.TestScript(), c.Error);
    EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"SCRIPT DID NOT COMPILE\r" + std::u16string(c.Error)});
    EXPECT_EQ(editor.CaretLine(), c.Line);
    EXPECT_EQ(editor.CaretColumn(), c.Col);
    // Execute shows the error and runs nothing.
    Dialogs.Messages.clear();
    dm.Execute();
    EXPECT_FALSE(dm.Compiled());
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
  }
}

TEST_F(ScriptDataModule, AnEmptyScriptRaisesAndAnEndlessOneStops) {
  TDM dm(nullptr);
  try {
    // No script was set, which is an error of its own and not a compile error, so it is raised
    // instead of shown.
    dm.Execute();
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"No Script Content set for the Scripting Module, cannot continue.");
  }
  EXPECT_FALSE(dm.Running());
  // Set on this module's own interpreter, so the endless loop ends after 2000 steps and other
  // modules keep their limit.
  dm.fsScript->StepLimit = 2000;
  dm.SetScriptContent(u"var i: Integer; begin while True do i := i + 1 end");
  EXPECT_THROW(dm.Execute(), EScriptError);
  EXPECT_FALSE(dm.Running());
}

TEST_F(ScriptDataModule, ScriptOffsetsFollowEachLineBreak) {
  EXPECT_EQ(ScriptErrorOffset(u"ab\r\ncd\ref\ngh", 1, 2), 1);
  EXPECT_EQ(ScriptErrorOffset(u"ab\r\ncd\ref\ngh", 2, 1), 4);
  EXPECT_EQ(ScriptErrorOffset(u"ab\r\ncd\ref\ngh", 3, 2), 8);
  EXPECT_EQ(ScriptErrorOffset(u"ab\r\ncd\ref\ngh", 4, 9), 12);  // clamped to the line's end
  // A line beyond the text gives the offset of its end, here 2, so the caret always has a valid
  // place.
  EXPECT_EQ(ScriptErrorOffset(u"ab", 7, 1), 2);
}

TEST_F(ScriptDataModule, TheRapidEntryPostRunsItsScriptOverTheGridsRows) {
  TkvResource* entry = ResourceByName(u"Order entry");
  // The window's "&Post" takes its script from the resource's ObjectProperties, so this must be
  // set before the window is made.
  entry->ObjectProperties = kWalkScript;
  auto* form = dynamic_cast<TkvRapidEntryGridForm*>(entry->Execute(nullptr));
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(form->Grid->CDS->Active());
  Dialogs.TimedMessages.clear();
  form->tbPostClick(nullptr);
  EXPECT_EQ(ProductNames(), (std::vector<std::u16string>{u"row first", u"row closed", u"row third"}));
  // After a post that succeeded the button is off, which keeps a second click from inserting the
  // rows again.
  EXPECT_FALSE(form->tbPost->Enabled());
  ASSERT_FALSE(Dialogs.TimedMessages.empty());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"action complete for \"" + form->Caption() + u"\"");
  EXPECT_EQ(form->Caption(), U16(std::to_string(entry->ID)) + u", Order entry");
}

TEST_F(ScriptDataModule, ABrokenOrEndlessPostScriptPostsNothing) {
  TkvResource* entry = ResourceByName(u"Order entry");
  struct TCase {
    const char16_t* Script;
    const char16_t* Shown;  // the message box's text part ("" none)
  };
  // Both scripts begin with a valid insert. It must not run either, because the whole script is
  // compiled before its first statement is executed.
  const TCase cases[] = {
      {u"begin RunSQL('INSERT INTO Products (Name) VALUES (''x'')'); Nope; end", u"SCRIPT DID NOT COMPILE"},
      {u"begin RunSQL('INSERT INTO Products (Name) VALUES (''x'')') ", u"SCRIPT DID NOT COMPILE"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Script));
    entry->ObjectProperties = c.Script;
    // Made anew for each case, after the script is set, and destroyed at the end of the round.
    TkvRapidEntryGridForm window(nullptr, entry->ID);
    TkvRapidEntryGridForm* form = &window;
    form->Grid->CDS->Next();
    Dialogs.Messages.clear();
    Dialogs.TimedMessages.clear();
    // EAbort is the quiet exception: it stops the post, while the one message box has already told
    // the user why.
    EXPECT_THROW(form->tbPostClick(nullptr), EAbort);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].find(c.Shown), 0u);
    // Nothing was posted, so the button stays usable for another try.
    EXPECT_TRUE(form->tbPost->Enabled());
    EXPECT_TRUE(Dialogs.TimedMessages.empty());
  }
  // An endless script stops at the step limit with its message, before
  // the window posts.
  TDM::DefaultStepLimit = 5000;
  entry->ObjectProperties = u"var n: Integer; begin while True do n := n + 1 end";
  {
    TkvRapidEntryGridForm form(nullptr, entry->ID);
    Dialogs.TimedMessages.clear();
    try {
      form.tbPostClick(nullptr);
      ADD_FAILURE() << "no error raised";
    } catch (const EScriptError& e) {
      EXPECT_EQ(e.ScriptMessage(), u"Script stopped: it ran more than 5000 steps");
    }
    EXPECT_TRUE(Dialogs.TimedMessages.empty());
  }
  TDM::DefaultStepLimit = 10'000'000;
  // Covers all three scripts above: neither the broken ones nor the endless one left a row.
  EXPECT_TRUE(ProductNames().empty());
}

TEST_F(ScriptDataModule, APascalScriptActionRunsOverItsTargetTablesDataset) {
  TkvResource* action = ResourceByName(u"Mark orders");
  // The doubled quotes end up as two SQL strings joined by the engine's own "+", as in 'action ' +
  // '0'. The count comes from the dataset that the action gives the module, and the test expects 0
  // for it.
  action->ObjectProperties = (u"begin RunSQL('INSERT INTO Products (Name) VALUES (''action '' + ''' + "
                            u"IntToStr(DM.RecordCount) + ''')') end");
  ASSERT_EQ(action->Component, u"Pascal Script Action");
  action->Execute(nullptr);
  EXPECT_EQ(ProductNames(), std::vector<std::u16string>{u"action 0"});
}

}  // namespace

}  // namespace uScriptDataModule_test
