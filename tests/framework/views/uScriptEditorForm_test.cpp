// The script editor window on the shared fixture, with the script data
// module as its tester: a resource's script is loaded, edited, tested and
// saved to the resource; a save without a resource raises; closing with
// unsaved edits asks; the rapid-entry window's script editing goes through
// it. Under Xvfb its picture shows the mark of a compile error's line.
#include "framework/forms/uScriptEditorForm.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/business/uResources.h"
#include "framework/controls/uEditControls.h"
#include "framework/layouts/uGridForms.h"
#include "framework/views/uBusinessObjectViews.h"
#include "framework/views/uScriptDataModule.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace uScriptEditorForm_test {

namespace {

using namespace kvtest;

// Fixture for the editor tests: it adds one resource with a stored script to the base world and
// builds the business objects, so that a test can compare the editor, the resource object and the
// database row after a save.
class ScriptEditorForm : public TBusinessWorld {
 protected:
  // The script is put in by a second statement that finds the resource by name, so it has to
  // follow the one that creates it. Its text is what the first test expects after loading.
  std::vector<std::u16string> MoreResources() override {
    return {Resource(u"Order entry", u"Entity", u"Rapid Entry Grid", 0, u"Orders",
                     u"SELECT ID, Name FROM Orders ORDER BY ID", u"", u"Orders"),
            u"UPDATE Resources SET ObjectProperties = 'begin First; end.' WHERE Name = 'Order entry'"};
  }
  // The objects are built last, once the recording windows and the views are registered. TearDown
  // goes the other way: objects, views, then the base world.
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    InstallBusinessObjectViews();
    BuildObjects();
  }
  void TearDown() override {
    ReleaseBusinessObjects();
    UninstallBusinessObjectViews();
    TBusinessWorld::TearDown();
  }
  // Reads the row itself and not the resource object, so a save that changed only the object in
  // memory would show up.
  std::u16string StoredScript(int32_t aID) {
    return Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " + U16(std::to_string(aID))).at(0);
  }
  TScriptedAnswerer Answers;
};

TEST_F(ScriptEditorForm, TestsAndSavesTheScriptToItsResource) {
  TkvResource* res = ResourceByName(u"Order entry");
  TkvScriptEditorForm editor(nullptr);
  EXPECT_EQ(editor.Caption(), u"Ulmex Fast Script Editor");
  EXPECT_EQ(editor.ScriptEdit->Text(), u"begin\r\n  \r\nend.");
  EXPECT_EQ(editor.ScriptEdit->Name(), u"ScriptEdit");
  EXPECT_EQ(editor.btnTest->geometry(), QRect(885, 7, 90, 50));
  EXPECT_EQ(editor.btnSave->geometry(), QRect(885, 65, 90, 50));
  EXPECT_EQ(editor.btnClose->geometry(), QRect(885, 122, 90, 50));
  // Setting the ID replaces the skeleton script with the stored one, and this load does not count
  // as an edit: Save stays disabled.
  editor.SetResourceID(res->ID);
  EXPECT_EQ(editor.ScriptEdit->Text(), u"begin First; end.");
  EXPECT_FALSE(editor.btnSave->Enabled());
  TDM dm(nullptr);
  editor.DM = &dm;
  editor.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  // Typing enables "&Save".
  editor.ScriptEdit->setFocus();
  // The caret goes to the end first so that the keys append. The typed text is a script comment,
  // so the script still compiles.
  editor.ScriptEdit->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor.ScriptEdit, " // posted");
  EXPECT_TRUE(editor.btnSave->Enabled());
  // Emptied because the check below compares the whole list, not just its last entry.
  Dialogs.Messages.clear();
  editor.btnTestClick(nullptr);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{kScriptCompiledOK});
  Dialogs.TimedMessages.clear();
  editor.btnSaveClick(nullptr);
  // A save has to reach both the database row and the resource object already in memory.
  EXPECT_EQ(StoredScript(res->ID), u"begin First; end. // posted");
  EXPECT_EQ(res->ObjectProperties, u"begin First; end. // posted");
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Script saved"});
  EXPECT_FALSE(editor.btnSave->Enabled());
  // Closing right after the save asks nothing (an unexpected question fails).
  editor.btnCloseClick(nullptr);
  EXPECT_FALSE(editor.isVisible());
  EXPECT_TRUE(Dialogs.AskedQuestions.empty());
}

TEST_F(ScriptEditorForm, ASaveWithoutAResourceRaisesAndUnsavedEditsAsk) {
  TkvScriptEditorForm editor(nullptr);
  // Content set this way brings no resource ID, which is the case the save must refuse. The
  // handler is called directly, so the button's state plays no part.
  editor.SetScriptContent(u"begin end.");
  try {
    editor.btnSaveClick(nullptr);
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unable to save Script, no ResourceID provided");
  }
  editor.Show();
  // Closing asks when Save is enabled. It is switched on by hand here, without typing; in the
  // first test it is off after the save and no question comes.
  editor.btnSave->SetEnabled(true);
  // The first answer, false, keeps the window open; the second, true, lets it close. The second
  // entry gives only the start of the question's text.
  Dialogs.Questions.push_back({u"Script has been changed, are you sure you want to exit?", false});
  editor.btnCloseClick(nullptr);
  EXPECT_TRUE(editor.isVisible());
  Dialogs.Questions.push_back({u"Script has been changed", true});
  editor.btnCloseClick(nullptr);
  EXPECT_FALSE(editor.isVisible());
}

TEST_F(ScriptEditorForm, TheRapidEntryWindowEditsItsPostScriptInIt) {
  TkvResource* res = ResourceByName(u"Order entry");
  TkvRapidEntryGridForm form(nullptr, res->ID);
  std::u16string tested;
  // The callback runs inside EditScriptClick, while the editor is open. It returns mrCancel, yet
  // the new script is kept: the Save click stores it, not the window's result.
  Answers.Expect(TModalKind::Form, u"Ulmex Fast Script Editor", [&](TModalRequest& r) {
    auto* editor = dynamic_cast<TkvScriptEditorForm*>(r.Form);
    TModalAnswer a;
    a.Result = mrCancel;
    // With another kind of form nothing is edited, and the checks after the call fail instead of a
    // null pointer being used.
    if (editor == nullptr) return a;
    editor->ScriptEdit->SetText(u"begin\r\n  Next;\r\nend.");
    editor->btnTestClick(nullptr);
    editor->btnSaveClick(nullptr);
    return a;
  });
  form.EditScriptClick(nullptr);
  // Zero pending answers shows that the editor was really opened and the callback used.
  EXPECT_EQ(Answers.Pending(), 0u);
  EXPECT_EQ(form.Resource().ObjectProperties, u"begin\r\n  Next;\r\nend.");
  EXPECT_EQ(StoredScript(res->ID), u"begin\r\n  Next;\r\nend.");
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{kScriptCompiledOK});
}

// Under Xvfb: the editor after a failed test, the error's line marked.
class ScreenshotScriptEditor : public ScriptEditorForm {
 protected:
  void SetUp() override {
    // The skip returns before the base setup, and GoogleTest then leaves out the test body but
    // still calls TearDown.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    ScriptEditorForm::SetUp();
  }
};

TEST_F(ScreenshotScriptEditor, TheErrorLineIsMarked) {
  TkvScriptEditorForm editor(nullptr);
  TDM dm(nullptr);
  editor.DM = &dm;
  editor.SetScriptContent(u"begin\r\n  First;\r\n  Frobnicate('x');\r\n  Next;\r\nend.");
  editor.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  editor.btnTestClick(nullptr);
  QTest::qWait(50);
  // Lines count from zero: begin is 0, First is 1 and the unknown Frobnicate is 2, so the failed
  // test has moved the caret there.
  EXPECT_EQ(editor.ScriptEdit->CaretLine(), 2);
  const QImage image = editor.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/script-editor.png");
  // The error's line carries the mark across the editor; the lines above
  // and below do not.
  const TRect caret = editor.ScriptEdit->CaretRect();
  const QPoint origin = editor.ScriptEdit->viewport()->mapTo(&editor, QPoint(0, 0));
  // The caret rectangle is relative to the viewport, so the viewport's origin in the window is
  // added. Half the height gives the middle of the line: with Top 40 and Height 16 the offset is
  // 48, and one height up or down (32 or 64) lands in the neighbouring lines.
  const int y = origin.y() + caret.Top + caret.Height / 2;
  // Far to the right of these short lines, so the pixel shows background and not a letter.
  const int x = origin.x() + 600;
  EXPECT_EQ(image.pixelColor(x, y), QColor(0xFF, 0xC8, 0xC8));
  EXPECT_NE(image.pixelColor(x, y - caret.Height), QColor(0xFF, 0xC8, 0xC8));
  EXPECT_NE(image.pixelColor(x, y + caret.Height), QColor(0xFF, 0xC8, 0xC8));
  // The buttons stand right of the editor.
  EXPECT_GT(editor.btnTest->geometry().left(), editor.ScriptEdit->geometry().right());
  editor.Hide();
}

}  // namespace

}  // namespace uScriptEditorForm_test
