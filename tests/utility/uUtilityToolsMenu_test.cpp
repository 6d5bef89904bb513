// The main window's "Create Business Object" and "Reverse Engineer
// Database" on the shared fixture, offscreen: each asks first and stops on
// No; the new business-object window's script is added under its marker
// line without a question, and the window keeps its options when shown
// again; the reverse-engineering script goes into the SQL editor after
// Execute, Cancel and an empty script each give their notice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/frmCreateBusinessObject.h"
#include "utility/uDBManagementUtility.h"
#include "utility/uReverseEngineerForm.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// The modal window of that caption answered by aFill (it fills and clicks).
template <class TWindow>
void ExpectWindow(TScriptedAnswerer& aAnswers, const std::u16string& aCaption, std::function<void(TWindow*)> aFill) {
  aAnswers.Expect(TModalKind::Form, aCaption, [aFill](TModalRequest& r) {
    auto* w = dynamic_cast<TWindow*>(r.Form);
    EXPECT_NE(w, nullptr);
    if (w != nullptr) aFill(w);
    TModalAnswer a;
    a.Result = w != nullptr ? w->ModalResult() : mrCancel;
    return a;
  });
}

class UtilityScriptWindows : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Projects', 'N')"};
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    kvtest::WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kvtest::kAdmin);
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->Show();
    Window->cmbSessionsList->SetText(u"Alpha");
    Window->cmbSessionsListChange();
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
    ASSERT_TRUE(DBConnected);
  }
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  std::u16string EditorText() { return sqleditor::Text(Window->SQLEdit); }
  std::unique_ptr<TfrmDBManagementUtility> Window;
};

const std::u16string kOpenDesigner =
    u"Open window to design SQL Script to create a new BusinessObject?\rResulting Script will be added to the main SQL "
    u"Editor window";
const std::u16string kWholeSystem =
    u"Create SQL Generation script for the whole of the existing system?\r\nResulting SQL will be added to the SQL "
    u"window.";

TEST_F(UtilityScriptWindows, CreateBusinessObjectAddsTheScriptUnderItsMarker) {
  TMenuItem* item = Window->ActionItem(u"Create Business Object");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->Enabled);
  // No: nothing is shown.
  Dialogs.Questions.push_back({kOpenDesigner, false});
  TScriptedAnswerer answers;
  item->Click();
  EXPECT_TRUE(answers.Shown().empty());
  sqleditor::SetText(Window->SQLEdit, u"SELECT 1");
  Dialogs.Questions.push_back({kOpenDesigner, true});
  ExpectWindow<TCreateBusinessObjectForm>(answers, u"New Table Object", [](TCreateBusinessObjectForm* f) {
    f->edtName->SetText(u"Contracts");
    f->edtNameChange();
    f->cbName->SetChecked(true);
    f->btnCreateObject->Click();
  });
  item->Click();
  EXPECT_EQ(answers.Pending(), 0u);
  const std::u16string text = EditorText();
  const std::u16string marker = u"SELECT 1\r\r--NEW BUSINESS OBJECT SCRIPT--\r--  Ulmex Create Business Object";
  EXPECT_EQ(text.rfind(marker, 0), 0u) << U8(text.substr(0, 200));
  EXPECT_NE(text.find(u"CREATE TABLE Contracts \r(\r"), std::u16string::npos);
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), u"SQL Editor");
  // Shown again, the window keeps its options.
  Dialogs.Questions.push_back({kOpenDesigner, true});
  std::u16string name;
  ExpectWindow<TCreateBusinessObjectForm>(answers, u"New Table Object", [&](TCreateBusinessObjectForm* f) {
    name = f->ObjectName();
    f->btnCreateObject->Click();
  });
  item->Click();
  EXPECT_EQ(name, u"Contracts");
}

TEST_F(UtilityScriptWindows, ReverseEngineerAddsTheScriptAfterExecute) {
  TMenuItem* item = Window->ActionItem(u"Reverse Engineer Database");
  ASSERT_NE(item, nullptr);
  TScriptedAnswerer answers;
  Dialogs.Questions.push_back({kWholeSystem, false});
  item->Click();
  EXPECT_TRUE(answers.Shown().empty());
  // Cancel.
  Dialogs.Questions.push_back({kWholeSystem, true});
  ExpectWindow<TfrmReverseEngineer>(answers, u"Reverse Engineer Database",
                                    [](TfrmReverseEngineer* f) { f->btnCancel->Click(); });
  Dialogs.TimedMessages.clear();
  item->Click();
  EXPECT_EQ(Dialogs.TimedMessages, (std::vector<std::u16string>{u"Cancelled ..."}));
  // A UID value that is not a number: the window's message, then the
  // notice that there is no script.
  Dialogs.Questions.push_back({kWholeSystem, true});
  ExpectWindow<TfrmReverseEngineer>(answers, u"Reverse Engineer Database", [](TfrmReverseEngineer* f) {
    f->edtUIDValue->SetText(u"many");
    f->btnExecute->Click();
  });
  Dialogs.TimedMessages.clear();
  item->Click();
  EXPECT_EQ(Dialogs.TimedMessages,
            (std::vector<std::u16string>{u"No items selected from reverse engineer form, no script to add."}));
  EXPECT_EQ(EditorText(), u"");
  // Execute: the script lands in the editor.
  Dialogs.Questions.push_back({kWholeSystem, true});
  ExpectWindow<TfrmReverseEngineer>(answers, u"Reverse Engineer Database", [](TfrmReverseEngineer* f) {
    EXPECT_EQ(f->edtUIDValue->Text(), u"many") << "the window keeps its options";
    f->edtUIDValue->SetText(u"999999");
    f->btnExecute->Click();
  });
  item->Click();
  EXPECT_EQ(answers.Pending(), 0u);
  const std::u16string text = EditorText();
  EXPECT_EQ(text.rfind(u"-- MULTI PART DATABASE CREATION SQL SCRIPT --\r", 0), 0u);
  EXPECT_NE(text.find(u" VALUES(999999, 1000000)! "), std::u16string::npos);
  EXPECT_EQ(Window->PageControl->ActivePage()->Caption(), u"SQL Editor");
}

}  // namespace
