// The parameter, procedure and properties windows on the shared fixture
// database, offscreen, every modal answered by the scripted answerer: the
// editor of each type, the window's height, the values written back by OK
// only, the ALTER statement with the quotes of a value doubled, and a
// fixture procedure run with the arguments typed in the procedure window,
// reached through the data layer's procedure-parameter call.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uDBProperties.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkFormsLogic.h"
#include "framework/layouts/uLayoutControllers.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqblistboxes.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

// Callbacks given to Answers.Expect return a TModalAnswer; only the result matters to these tests,
// so the other fields stay as default-constructed.
TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// Calls the rules as plain functions, without the fixture, so neither a database nor a window is
// needed.
TEST(LayoutFormRules, EditorsHeightsAndTheAlterStatement) {
  // ftFloat and ftBlob stand for the types that get no editor. A new editor kind needs its field
  // types added here.
  const std::vector<std::pair<TFieldType, TkvParamEditorKind>> kinds = {
      {ftString, TkvParamEditorKind::Text},      {ftWideString, TkvParamEditorKind::Text},
      {ftInteger, TkvParamEditorKind::Integer},  {ftLargeint, TkvParamEditorKind::Integer},
      {ftBoolean, TkvParamEditorKind::Boolean},  {ftDate, TkvParamEditorKind::Date},
      {ftDateTime, TkvParamEditorKind::Date},    {ftMemo, TkvParamEditorKind::Memo},
      {ftWideMemo, TkvParamEditorKind::Memo},    {ftFloat, TkvParamEditorKind::None},
      {ftBlob, TkvParamEditorKind::None},
  };
  for (const auto& [type, kind] : kinds) EXPECT_EQ(ParamEditorKind(type), kind) << int(type);
  // The arguments are the number of editors and how many of them are memos: 28 for each editor, 30
  // more for a memo and 28 fixed. So 2 and 1 give 56 + 30 + 28 = 114, no editors leave the fixed
  // 28, and 3 without a memo give 84 + 28 = 112.
  EXPECT_EQ(LayoutFormHeight(2, 1), 114);
  EXPECT_EQ(LayoutFormHeight(0, 0), 28);
  EXPECT_EQ(LayoutFormHeight(3, 0), 112);
  // The parts of the statement are parted by a lone CR, while the property lines keep their CR LF.
  // Only quotes inside the value are doubled; the double quotes around the procedure's name pass
  // through as given.
  EXPECT_EQ(DBPropertiesAlterStatement(u"PROCEDURE \"P\"", u"Owner=O'Neil\r\nLevel=3\r\n"),
            u" ALTER PROCEDURE \"P\"\r DESCRIPTION \r '[Properties] \rOwner=O''Neil\r\nLevel=3\r\n'");
  // A value that tries to end the string stays inside it.
  EXPECT_EQ(DBPropertiesAlterStatement(u"X", u"A='; DROP TABLE T; --\r\n"),
            u" ALTER X\r DESCRIPTION \r '[Properties] \rA=''; DROP TABLE T; --\r\n'");
  EXPECT_EQ(UnableToEncodeMessage(u"bad"),
            u"Unable to encode parameters, they may have been entered incorrectly.\r\rERROR UserMessage: \rbad");
}

// Adds a procedure and a scripted answerer for modal forms to the base fixture, whose Dialogs
// takes the questions and messages. A test queues its answers before the call that opens the
// window, because that call returns only after the window has been answered.
class LayoutForms : public TFrameworkFixture {
 protected:
  // Greet copies both inputs into its output, so the outcome text alone shows whether each
  // argument arrived.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE PROCEDURE Greet (IN aName VARCHAR(40), IN aCount INTEGER, OUT UserMessage VARCHAR(80)) BEGIN "
            u"SET UserMessage = aName + ' x' + CAST(aCount AS VARCHAR(10)); END"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // A modal that no test has queued fails the test and names itself in the failure.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
  }
  void TearDown() override {
    // Released while the base fixture is still up, so the forms layer goes before what it was used
    // with.
    ReleaseLayoutForms();
    TFrameworkFixture::TearDown();
  }
  TScriptedAnswerer Answers;
};

// Three shows over one set of parameters: the first writes values, and these are then the baseline
// that the cancelled shows must leave alone.
TEST_F(LayoutForms, ParamsWindowHeightEditorsAndOK) {
  TParams params;
  // Returns the parameter so that a value can be chained on. Notes and Result get none, which lets
  // the null check on Result further down mean something.
  auto add = [&](const std::u16string& aName, TFieldType aType, TParamType aKind) {
    TParam* p = params.AddParam();
    p->SetName(aName);
    p->SetDataType(aType);
    p->SetParamType(aKind);
    return p;
  };
  add(u"Title", ftString, ptInput)->SetValue(Variant(std::u16string(u"Old")));
  add(u"Notes", ftMemo, ptInput);
  add(u"Result", ftInteger, ptOutput);

  // Runs inside Execute while the window is up. The checks are EXPECT with an early return because
  // ASSERT expands to a bare return, which does not compile in a lambda that returns a value.
  Answers.Expect(TModalKind::Form, u"Params", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvParamsForm*>(r.Form);
    EXPECT_NE(f, nullptr);
    // EXPECT does not stop the callback, so the null pointer has to be caught here before the
    // lines below use it.
    if (f == nullptr) return Answered(mrCancel);
    // Two input parameters, one of them a memo: 2 x 28 + 30 + 28, then the
    // message's 70. The output parameter has no editor.
    EXPECT_EQ(f->ClientHeight(), 114 + 70);
    EXPECT_EQ(f->Editors.size(), 2u);
    // The editors stand in the order of the parameters, so index 0 is Title and index 1 is Notes.
    EXPECT_EQ(f->Editors[0]->Name(), u"Title");
    EXPECT_EQ(f->Layout->FindControlByFieldName(u"Result"), nullptr);
    auto* title = dynamic_cast<TEdit*>(f->Editors[0]);
    auto* notes = dynamic_cast<TMemo*>(f->Editors[1]);
    EXPECT_NE(title, nullptr);
    EXPECT_NE(notes, nullptr);
    if (title == nullptr || notes == nullptr) return Answered(mrCancel);
    EXPECT_EQ(title->Text(), u"Old");
    EXPECT_EQ(notes->Height(), 50);
    title->SetText(u"New");
    notes->SetText(u"line one");
    // Taken from the editors while the window is still open, one Name=value line for each, before
    // anything has gone back to the parameters.
    EXPECT_EQ(f->ControlsToString(), u"Title=New\r\nNotes=line one\r\n");
    // The button's handler is called directly, as a click would do, and the answer then carries
    // the matching modal result.
    f->tbCloseClick(nullptr);
    return Answered(mrOk);
  });
  EXPECT_TRUE(TkvParamsForm::Execute(&params, u"Params", u"Type the values"));
  EXPECT_EQ(params.Items(0)->Value().AsString(), u"New");
  EXPECT_EQ(params.Items(1)->Value().AsString(), u"line one");
  EXPECT_TRUE(params.Items(2)->IsNull());

  // Cancel after an earlier OK: False, nothing written.
  Answers.Expect(TModalKind::Form, u"Params", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvParamsForm*>(r.Form);
    if (f == nullptr) return Answered(mrCancel);
    // The text is changed before cancelling so that a write-back would show: Title would then read
    // "Ignored" instead of "New".
    dynamic_cast<TEdit*>(f->Editors[0])->SetText(u"Ignored");
    f->CancelClick(nullptr);
    return Answered(mrCancel);
  });
  EXPECT_FALSE(TkvParamsForm::Execute(&params, u"Params", u""));
  EXPECT_EQ(params.Items(0)->Value().AsString(), u"New");
  // The empty title gives the default caption.
  Answers.Expect(TModalKind::Form, u"Automated Procedure Parameters Form", mrCancel);
  EXPECT_FALSE(TkvParamsForm::Execute(&params, u"", u""));
}

TEST_F(LayoutForms, PropertiesWindowDoublesQuotesInTheAlterStatement) {
  TkvDBProperties props;
  props.EncodeProcedure(u"Greet", u"[Properties]\r\nSecurityLevel=10\r\n", u"PROCEDURE Greet");
  // Without a property the window would have no editor to type in, and the search below would find
  // nothing.
  ASSERT_GT(props.Count(), 0);
  // The window asks once whether it offers the change script.
  Dialogs.Questions.push_back({u"Change Script", false});
  Answers.Expect(TModalKind::Form, u"Greet", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvDBPropertiesForm*>(r.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return Answered(mrCancel);
    // The first text property gets O'Neil typed; the quote is warned about
    // and still entered.
    TEdit* text = nullptr;
    // The editors are of several control types, so the loop stops at the first that is a TEdit;
    // text stays null when there is none.
    for (TControl* c : f->Editors)
      if ((text = dynamic_cast<TEdit*>(c)) != nullptr) break;
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return Answered(mrCancel);
    text->setFocus();
    // Emptied first so that the keys below give exactly O'Neil and not an addition to the
    // property's old value.
    text->SetText(u"");
    // Sent as single key events, so the quote reaches the editor as a user's keystroke would. One
    // quote typed matches the one warning counted at the end.
    QTest::keyClicks(text, "O'Neil");
    EXPECT_EQ(text->Text(), u"O'Neil");
    EXPECT_TRUE(f->ChangesMade);
    const std::u16string alter = f->ALTERStatement();
    // rfind with position 0 can match only at the start, so this is a "starts with" check that
    // does not search the rest of the text.
    EXPECT_EQ(alter.rfind(u" ALTER PROCEDURE Greet\r DESCRIPTION \r '[Properties] \r", 0), 0u) << ZQBToUtf8(alter);
    EXPECT_NE(alter.find(text->Name() + u"=O''Neil\r\n"), std::u16string::npos) << ZQBToUtf8(alter);
    // The last character is the quote that closes the description, so the doubled one in O''Neil
    // has not ended the string early.
    EXPECT_EQ(alter.back(), u'\'');
    // Queued before the handler runs, because closing with changes made raises this second
    // question at once.
    Dialogs.Questions.push_back({u"generate a change script", false});
    f->tbCloseClick(nullptr);
    return Answered(mrOk);
  });
  EXPECT_TRUE(TkvDBPropertiesForm::Execute(&props, u""));
  EXPECT_EQ(std::count(Dialogs.Messages.begin(), Dialogs.Messages.end(),
                       std::u16string(u"Please do not use single-quotation in DB Properties")),
            1);
  // The typed value is the property's text now.
  bool found = false;
  // The property holds the single quote as typed; doubling belongs to the statement text only. All
  // items are searched because the test does not fix which property came first as a text box.
  for (int32_t i = 0; i < props.Count(); ++i) found = found || props.GetItem(i)->AsString() == u"O'Neil";
  EXPECT_TRUE(found);
}

// The data layer's procedure call, answered by the forms layer's service.
class TFormsProcedureDialogs : public TScriptedDialogs {
 public:
  // Only the parameter window goes to the real forms service; every other dialog stays with the
  // scripted base class.
  bool ShowProcedureParams(TZQBStoredProc* Proc, const std::u16string& Title, const std::u16string& Message) override {
    return Forms.ShowProcedureParams(Proc, Title, Message);
  }
  TkvFormsDialogService Forms;
};

TEST_F(LayoutForms, ProcedureWindowRunsTheProcedureWithTheTypedArguments) {
  TFormsProcedureDialogs dialogs;
  // The service is a local object handed over by pointer, so it must be replaced again before this
  // test returns. Nothing between the two calls is an ASSERT, so a failed check cannot skip that.
  SetDialogService(&dialogs);
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvDBProcedureForm*>(r.Form);
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return Answered(mrCancel);
    EXPECT_EQ(f->ProcedureName(), u"Greet");
    EXPECT_NE(f->MainToolbar->ControlByCaption(u"Edit the procedure"), nullptr);
    // Greet has three parameters, but UserMessage is OUT and gets no editor.
    EXPECT_EQ(f->Editors.size(), 2u);
    auto* name = dynamic_cast<TEdit*>(f->Layout->FindControlByFieldName(u"aName"));
    auto* count = dynamic_cast<TSpinEdit*>(f->Layout->FindControlByFieldName(u"aCount"));
    EXPECT_NE(name, nullptr);
    EXPECT_NE(count, nullptr);
    if (name == nullptr || count == nullptr) return Answered(mrCancel);
    // A quote in an argument must reach the procedure as data, neither doubled nor ending a
    // string.
    name->SetText(u"O'Neil");
    count->SetValue(3);
    f->tbCloseClick(nullptr);
    return Answered(mrOk);
  });
  const std::u16string outcome = DBObject()->ExecuteProcByName(u"Greet", u"", false, u"");
  SetDialogService(&Dialogs);
  // aName + ' x' + aCount with O'Neil and 3 gives "O'Neil x3".
  EXPECT_NE(outcome.find(u"O'Neil x3"), std::u16string::npos) << ZQBToUtf8(outcome);
  // Nothing pending means the window did open; otherwise the checks inside the callback would
  // never have run.
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(LayoutForms, ProcedureRecordLabelComesAfterTheEditors) {
  // RecordFullName() gives access to a hook shared by all procedure windows, so it is set here and
  // reset to null at the end. It knows only People and returns an empty name for other tables.
  TkvDBProcedureForm::RecordFullName() = [](const std::u16string& aTable, int32_t aID) {
    return aTable == u"People" ? u"Person " + ZQBFromUtf8(std::to_string(aID)) : std::u16string();
  };
  TZQBStoredProc* proc = DBObject()->GetStoredProc();
  // Cleared here and again at the end, so that ID neither joins older parameters nor stays behind
  // in the procedure object.
  proc->Params()->Clear();
  TParam* id = proc->Params()->AddParam();
  id->SetName(u"ID");
  id->SetDataType(ftInteger);
  id->SetParamType(ptInput);
  struct Case {
    int32_t id;
    std::u16string table;
    bool label;
  };
  // The label needs an ID other than 0, a table name and a name from the hook. ID 7 in People
  // gives "Person 7"; the other rows each lack one of the three.
  for (const Case& c : std::vector<Case>{{0, u"People", false}, {7, u"People", true}, {7, u"", false},
                                         {7, u"Nothing", false}}) {
    id->SetValue(Variant(c.id));
    Answers.Expect(TModalKind::Form, u"Run", [&](TModalRequest& r) {
      auto* f = dynamic_cast<TkvDBProcedureForm*>(r.Form);
      if (f == nullptr) return Answered(mrCancel);
      EXPECT_EQ(f->RecordLabel != nullptr, c.label) << c.id << " " << ZQBToUtf8(c.table);
      if (f->RecordLabel != nullptr) {
        EXPECT_EQ(f->RecordLabel->Caption(), u"Person 7");
        // The label is found under the field name RecordName, beside the ID editor and not in its
        // place.
        EXPECT_EQ(f->Layout->FindControlByFieldName(u"RecordName"), f->RecordLabel);
        EXPECT_NE(f->Layout->FindControlByFieldName(u"ID"), nullptr);
      }
      return Answered(mrCancel);
    });
    EXPECT_FALSE(TkvDBProcedureForm::Execute(proc, u"Run", u"", false, c.table));
  }
  TkvDBProcedureForm::RecordFullName() = nullptr;
  proc->Params()->Clear();
}

class ScreenshotLayoutForms : public LayoutForms {
 protected:
  void SetUp() override {
    // Tested before the base SetUp: the skip returns at once, so no fixture is built and the test
    // body does not run.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    LayoutForms::SetUp();
    // QImage::save does not create missing directories.
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotLayoutForms, ParameterWindow) {
  TParams params;
  for (const auto& [name, type] : std::vector<std::pair<std::u16string, TFieldType>>{
           {u"Customer", ftString}, {u"Count", ftInteger}, {u"Active", ftBoolean}, {u"Notes", ftMemo}}) {
    TParam* p = params.AddParam();
    p->SetName(name);
    p->SetDataType(type);
    p->SetParamType(ptInput);
  }
  params.Items(0)->SetValue(Variant(std::u16string(u"O'Neil")));
  // Built directly and not through Execute, so it can be shown without a modal loop and grabbed
  // while it is open.
  TkvParamsForm form(nullptr, u"ParamsForm");
  form.SetCaption(u"Run Greet");
  form.SetParams(&params);
  form.SetUserMessage(u"Type the values to run the procedure with");
  // Four editors, one of them a memo, and the message: 112 + 30 + 28 + 70 = 240.
  EXPECT_EQ(form.ClientHeight(), 4 * 28 + 30 + 28 + 70);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::qWait(50);
  const QImage picture = form.grab().toImage();
  picture.save(QString(ZQB_SCREENSHOT_DIR) + "/parameter-window.png");
  // The text box shows its value in dark text on a light box.
  TControl* customer = form.Layout->FindControlByFieldName(u"Customer");
  ASSERT_NE(customer, nullptr);
  // The picture's origin is the form's corner, so the box is mapped from its own coordinates to
  // the form's.
  const QRect box(customer->Widget()->mapTo(&form, QPoint(0, 0)), customer->Widget()->size());
  int ink = 0;
  // Two pixels are left out at each edge to keep the border from counting as ink, and only the
  // first 58 columns are read, where the text begins. The comparison adds 1 for each dark pixel.
  for (int y = box.top() + 2; y < box.bottom() - 2; ++y)
    for (int x = box.left() + 2; x < box.left() + 60; ++x) ink += picture.pixelColor(x, y).lightness() < 100;
  EXPECT_GT(ink, 10);
  form.Close();
}

}  // namespace
