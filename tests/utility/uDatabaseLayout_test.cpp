// The database layout ("System Management") in the main window, offscreen
// on the shared fixture with stores, files and a job of its own: the local
// and remote stores, a store's details and files, the file, job and store
// commands run on the engine (a name with a path refused before it gets
// there), the scripts of new jobs and stores; the rules without a window;
// and the layout's picture under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uToolbars.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "framework/data/uDB.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbmenus.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/support/zqbchildprocess.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBDetailsLayouts.h"
#include "utility/uDBDetailsLayoutsLogic.h"
#include "utility/uDBManagementUtility.h"
#include "utility/uDataEntryForm.h"

namespace {

using namespace kvtest;

// Builds the answer to a scripted modal: the result, and for an input box the text entered.
// Callbacks that click a button of the dialog themselves pass mrNone, so that the click decides.
TModalAnswer StoreReply(int32_t aResult, const std::u16string& aText = u"") {
  TModalAnswer a;
  a.Result = aResult;
  a.Text = aText;
  return a;
}

TEST(DatabaseLayoutRules, StatementsNamesAndTemplates) {
  // The blanks around the statements belong to the expected text, and they differ from one
  // statement to the next.
  EXPECT_EQ(DeleteFileSQL(u"a.txt", u"Work"), u" DELETE FILE \"a.txt\" FROM STORE \"Work\" ");
  EXPECT_EQ(CopyFileSQL(u"a.txt", u"Work", u"Spare"),
            u" COPY FILE \"a.txt\" IN STORE \"Work\" TO \"a.txt\" IN STORE \"Spare\"");
  // Store, file and job names are identifiers in double quotes. A double quote inside a name is
  // doubled, so b"c.txt becomes "b""c.txt" and cannot end the identifier early.
  EXPECT_EQ(RenameFileSQL(u"a.txt", u"Work", u"b\"c.txt"),
            u" RENAME FILE \"a.txt\" IN STORE \"Work\" TO \"b\"\"c.txt\" ");
  EXPECT_EQ(DropJobSQL(u"Nightly"), u" DROP JOB \"Nightly\" ");
  EXPECT_EQ(DropStoreSQL(u"Work"), u"DROP STORE \"Work\" ");
  EXPECT_EQ(SetFilesStoreSQL(u"Work"), u" SET Files Store TO \"Work\" ");
  EXPECT_EQ(LocalStoreScript(u"New"), u"CREATE STORE \"New\" AS\rLOCAL PATH 'Stores\\New' ");
  // The scripts break their lines with a single carriage return. The category "-1" is what the
  // data-entry dialog gives for an empty entry, and it goes into the script unaltered.
  // <IntervalDefinition> is left for the user to replace before the script can run.
  EXPECT_EQ(CreateJobScript(u"J", u"System", u"2026-01-02", u"2027-01-02", u"-1"),
            u"-- Create Job auto-generated script, replace \"<IntervalDefinition>\" with code as described in Help "
            u"documentation.\rCREATE JOB \"J\" \rRUN AS \"System\" \rFROM DATE '2026-01-02' TO DATE '2027-01-02' "
            u"\r<IntervalDefinition> \r[CATEGORY '-1'] \rBEGIN \r --Add SQL definition here \r --USE \"Data\"; \rEND ");
  // The two ways of quoting meet here: names stand in double quotes, while the address and the
  // password are strings in single quotes, so the apostrophe in p'w is doubled. The port goes in
  // bare.
  const std::u16string remote = RemoteStoreScript(u"Far", u"10.0.0.9", u"12010", u"System", u"p'w", u"Shared");
  EXPECT_EQ(remote,
            u"-- Create Store auto-generated script\rCREATE STORE \"Far\" AS \rREMOTE ADDRESS '10.0.0.9' \rPORT 12010 "
            u"\rUSER \"System\" \rPASSWORD 'p''w' \rSTORE \"Shared\" \rSIGNATURE '<signature>' ");
  // ".OLD" anywhere, letter case counting.
  EXPECT_EQ(OldFiles({u"a.OLD", u"b.OLD.txt", u"c.old", u"OLD", u"x.OLDER"}),
            (std::vector<std::u16string>{u"a.OLD", u"b.OLD.txt", u"x.OLDER"}));
  // Local with a null timeout, remote with one above 0.
  EXPECT_EQ(StoreKindOf(true, 0), TStoreKind::Local);
  EXPECT_EQ(StoreKindOf(false, 180), TStoreKind::Remote);
  EXPECT_EQ(StoreKindOf(false, 0), TStoreKind::Neither);
  // StoreNameError gives an empty text for a usable name. Either kind of slash is refused, and so
  // are two dots in a row even inside a name, as in "x..y". A single dot passes, at the front too.
  for (const char16_t* bad : {u"../x", u"a/b", u"a\\b", u"..", u"x..y"})
    EXPECT_FALSE(StoreNameError(bad).empty()) << U8(bad);
  for (const char16_t* good : {u"a.OLD", u"Spare", u"name with blanks.txt", u".hidden"})
    EXPECT_TRUE(StoreNameError(good).empty()) << U8(good);
}

// The window tests run on four things made in SetUp: two local stores on folders of the test, a
// remote store that cannot be reached, and one job. Open() then takes the main window through its
// logon to the layout.
class DatabaseLayoutWindow : public TFrameworkFixture {
 protected:
  // The base class goes first, because the paths and the statements below work on what it sets up.
  // The session has to be in the registry before Open() picks it by name.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    InstallImageResources();
    InstallDockedDataGrid();
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
    std::filesystem::create_directories(Path("work"));
    std::filesystem::create_directories(Path("spare"));
    // Each file holds its own name as content. "c.old" is the counterexample for the "OLD"
    // command, which counts letter case.
    for (const char* f : {"a.OLD", "b.OLD.txt", "c.old"}) std::ofstream(Path("work") + "/" + f) << f;
    Exec(u"CREATE STORE \"Work\" AS LOCAL PATH '" + U16(Path("work")) + u"'");
    Exec(u"CREATE STORE \"Spare\" AS LOCAL PATH '" + U16(Path("spare")) + u"'");
    // A free port is one on which nothing listens, so a connection to this store fails without
    // leaving the machine.
    Exec(u"CREATE STORE \"Far\" AS REMOTE ADDRESS '127.0.0.1' PORT " + U16(std::to_string(zqbremotetest::FreePort())) +
         u" USER \"u\" PASSWORD 'p' STORE \"x\"");
    // The job's body is empty, so it would change nothing if it came due during a test.
    Exec(u"CREATE JOB \"Nightly\" RUN AS \"Administrator\" FROM DATE '2025-01-01' TO DATE '2030-12-31' EVERY 15 "
         u"MINUTES BETWEEN TIME '00:00:00' AND TIME '23:59:59' BEGIN END");
    // A modal that no test has scripted counts as a failure, with its description in the message.
    Answers.OnUnexpected = [](const std::u16string& D) { ADD_FAILURE() << "unexpected modal " << U8(D); };
  }
  // The main form is unset before the window is destroyed, so that nothing can reach a dead window
  // through it. The base class comes last because the window still works on its database.
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    // The shared dialogs (the string input's window) go with the window.
    FreeGlobalDialogs();
    TFrameworkFixture::TearDown();
  }
  // Shows the main window, picks the session, logs on and selects the tree's first node, which
  // brings up the layout. The change handlers are called by hand after the selections. The layout
  // belongs to Window, so the pointer is good until TearDown.
  TDatabaseLayout* Open() {
    Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
    SetMainForm(Window.get());
    Window->SetBounds(0, 0, 1700, 950);
    Window->Show();
    Window->cmbSessionsList->SetText(u"Alpha");
    Window->cmbSessionsListChange();
    // The logon has to be queued before the click, because connecting asks for it at once.
    Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
    Window->btnConnectClick();
    EXPECT_TRUE(DBConnected);
    Window->DBTree->SetSelected(Window->DBTree->AllNodes().front());
    Window->DBTreeChange();
    return Window->DatabaseLayout;
  }
  // Keeps the order of the list box, so the comparisons check the sorting as well as the contents.
  static std::vector<std::u16string> Items(TListBox* aList) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < aList->Count(); ++i) out.push_back(aList->Strings(i));
    return out;
  }
  // Selects a store as a user does with the right button: the index, then the click that shows the
  // store's details and files, then the mouse-up whose true stands for the right button. The last
  // step matters because the store commands work on the list chosen that way.
  static void PickStore(TDatabaseLayout* aLayout, TListBox* aList, const std::u16string& aName) {
    for (int32_t i = 0; i < aList->Count(); ++i)
      if (aList->Strings(i) == aName) {
        aList->SetItemIndex(i);
        aLayout->StoreListClick(aList);
        aLayout->StoreListMouseUp(aList, true);
        return;
      }
    ADD_FAILURE() << "no store " << U8(aName);
  }
  // Reads the names by walking the grid's own dataset, which moves its current record to the end.
  // A file command that follows therefore needs GoToFile first. A missing or closed dataset counts
  // as no files.
  static std::vector<std::u16string> Files(TDatabaseLayout* aLayout) {
    std::vector<std::u16string> out;
    TDataSet* data = aLayout->FilesGrid->DataSet();
    if (data == nullptr || !data->Active()) return out;
    for (data->First(); !data->Eof(); data->Next()) out.push_back(data->FieldByName(u"Name")->AsString());
    return out;
  }
  // Leaves the dataset on the record found, and that record is the file on which the file commands
  // act. If the name is missing, the test fails and the dataset stands at its end.
  static void GoToFile(TDatabaseLayout* aLayout, const std::u16string& aName) {
    TDataSet* data = aLayout->FilesGrid->DataSet();
    ASSERT_NE(data, nullptr);
    for (data->First(); !data->Eof(); data->Next())
      if (data->FieldByName(u"Name")->AsString() == aName) return;
    ADD_FAILURE() << "no file " << U8(aName);
  }
  // The create commands put their scripts into this editor of the main window and do not run them.
  std::u16string EditorText() { return sqleditor::Text(Window->SQLEdit); }

  // Declared before Window and so destroyed after it: a modal raised while the window goes down
  // still finds its answerer.
  TScriptedAnswerer Answers;
  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(DatabaseLayoutWindow, StoresByKindTheirDetailsAndFiles) {
  TDatabaseLayout* d = Open();
  ASSERT_TRUE(d->isVisible());
  // "files" stands before "Spare", so the order ignores letter case. By character code the
  // lower-case name would come last.
  EXPECT_EQ(Items(d->lbLocalStores), (std::vector<std::u16string>{u"BackUp", u"files", u"Spare", u"Work"}));
  EXPECT_EQ(Items(d->lbRemoteStores), std::vector<std::u16string>{u"Far"});
  // The tags tell the two lists apart, 0 for local and 1 for remote.
  EXPECT_EQ(d->lbLocalStores->Tag, 0);
  EXPECT_EQ(d->lbRemoteStores->Tag, 1);
  PickStore(d, d->lbLocalStores, u"Work");
  EXPECT_EQ(d->SelectedStore, u"Work");
  EXPECT_EQ(d->SelectedList, d->lbLocalStores);
  // The first 20 characters are the fixed part, "Source: Local Path: " with its last blank. The
  // folder differs from run to run and is looked for separately.
  EXPECT_EQ(d->SQLDefinition().substr(0, 20), u"Source: Local Path: ");
  EXPECT_NE(d->SQLDefinition().find(U16(Path("work"))), std::u16string::npos);
  EXPECT_EQ(Files(d), (std::vector<std::u16string>{u"a.OLD", u"b.OLD.txt", u"c.old"}));
  // The notice about connecting belongs to remote stores, so picking a local one must not have
  // shown it.
  for (const std::u16string& m : Dialogs.TimedMessages)
    EXPECT_EQ(m.find(u"Connecting to remote store"), std::u16string::npos);
  // The jobs and the selected job's definition.
  TDataSet* jobs = d->JobsGrid->DataSet();
  ASSERT_NE(jobs, nullptr);
  ASSERT_TRUE(jobs->Active());
  EXPECT_EQ(d->CurrentJob(), u"Nightly");
  // Jobs and stores share one definition box. Moving to a job replaces the store's text there with
  // the job's CREATE statement.
  d->JobsAfterScroll();
  EXPECT_EQ(d->SQLDefinition().substr(0, 20), u"CREATE JOB \"Nightly\"");
  EXPECT_NE(jobs->FindField(u"Details"), nullptr);
  // The remote store: its address and port, and the notice.
  Dialogs.TimedMessages.clear();
  PickStore(d, d->lbRemoteStores, u"Far");
  EXPECT_EQ(d->SQLDefinition().substr(0, 24), u"Source: 127.0.0.1 Port: ") << U8(d->SQLDefinition());
  EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(),
                      u"Connecting to remote store ... please be patient"),
            Dialogs.TimedMessages.end());
  // Nobody listens there: the engine's words, no files.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.back().find(u"cannot be established"), std::u16string::npos) << U8(Dialogs.Messages.back());
  // The files of Work, shown before, must be gone: a store that fails to open may not leave
  // another store's files on display.
  EXPECT_TRUE(Files(d).empty());
}

// The steps build on one another. The copy made first is what "Empty Store" deletes at the end,
// and the file renamed in the middle is the one later copied to the clipboard and deleted. A step
// that is moved or removed changes what the next ones find.
TEST_F(DatabaseLayoutWindow, OldFilesCopiesRenamesAndDeletesRunOnTheEngine) {
  TDatabaseLayout* d = Open();
  PickStore(d, d->lbLocalStores, u"Work");
  // Copy c.old into Spare.
  GoToFile(d, u"c.old");
  // Questions and answers are queued before the command because the command runs through its
  // dialogs without returning to the test. The confirmation comes first and the store name after
  // it.
  Dialogs.Questions.push_back({u"COPY FILE \"c.old\" in store: \"Work\". Are You Sure?", true});
  Answers.Expect(TModalKind::Input, u"Enter Store-name", StoreReply(mrOk, u"Spare"));
  d->pmFiles->ItemByCaption(u"Copy Selected File to a new store")->Click();
  EXPECT_TRUE(std::filesystem::exists(Path("spare") + "/c.old"));
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  // A store name holding a path is refused before the engine.
  GoToFile(d, u"c.old");
  // The opening words of the question are enough for a match, so the full wording is checked once,
  // in the step before.
  Dialogs.Questions.push_back({u"COPY FILE \"c.old\"", true});
  Answers.Expect(TModalKind::Input, u"Enter Store-name", StoreReply(mrOk, u"../elsewhere"));
  d->CopyFileClick();
  EXPECT_NE(Dialogs.Messages.back().find(u"\"../elsewhere\""), std::u16string::npos) << U8(Dialogs.Messages.back());
  // Rename cancelled: nothing changes.
  GoToFile(d, u"c.old");
  Dialogs.Questions.push_back({u"RENAME FILE \"c.old\" in store: \"Work\". Are You Sure?", true});
  Answers.Expect(TModalKind::Input, u"Enter new File name", StoreReply(mrCancel));
  d->pmFiles->ItemByCaption(u"Rename selected File")->Click();
  // Cancelling the input stops the command although the question was answered with Yes.
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Cancelled, no new-store name selected");
  // Rename to a path: refused, the file stays.
  GoToFile(d, u"c.old");
  Dialogs.Questions.push_back({u"RENAME FILE \"c.old\"", true});
  Answers.Expect(TModalKind::Input, u"Enter new File name", StoreReply(mrOk, u"../../c.old"));
  d->RenameFileClick();
  EXPECT_TRUE(std::filesystem::exists(Path("work") + "/c.old"));
  // Rename for real, the name proposed being the file's own.
  GoToFile(d, u"c.old");
  std::u16string proposed;
  Dialogs.Questions.push_back({u"RENAME FILE \"c.old\"", true});
  // The callback notes the text that the input box offered before it answers with another, so the
  // proposal can be checked after the command has finished.
  Answers.Expect(TModalKind::Input, u"Enter new File name", [&](TModalRequest& R) {
    proposed = R.Value;
    return StoreReply(mrOk, u"c.older");
  });
  d->RenameFileClick();
  EXPECT_EQ(proposed, u"c.old");
  // No store is picked again here, so the command itself must have refreshed the grid after
  // renaming.
  EXPECT_EQ(Files(d), (std::vector<std::u16string>{u"a.OLD", u"b.OLD.txt", u"c.older"}));
  // "OLD" files: a.OLD and b.OLD.txt go, c.older (lower case) stays.
  Dialogs.Questions.push_back({u"Delete all files with the \".OLD\" extension in the store: \"Work\"", true});
  d->pmStoreList->ItemByCaption(u"Delete \"OLD\" files in store")->Click();
  EXPECT_EQ(Files(d), std::vector<std::u16string>{u"c.older"});
  // The folder is checked as well as the grid, so files that had merely left the listing would be
  // noticed.
  EXPECT_FALSE(std::filesystem::exists(Path("work") + "/a.OLD"));
  EXPECT_FALSE(std::filesystem::exists(Path("work") + "/b.OLD.txt"));
  // The name to the clipboard; then the file deleted.
  GoToFile(d, u"c.older");
  d->pmFiles->ItemByCaption(u"Copy Name of File to Clipboard")->Click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdU16String(), u"c.older");
  Dialogs.Questions.push_back({u"DELETE FILE \"c.older\". Are You Sure?", true});
  d->pmFiles->ItemByCaption(u"Delete Selected File")->Click();
  EXPECT_TRUE(Files(d).empty());
  EXPECT_FALSE(std::filesystem::exists(Path("work") + "/c.older"));
  // "Empty Store" on Spare.
  PickStore(d, d->lbLocalStores, u"Spare");
  // Makes sure that the copy from the first step is there. Without a file in Spare, the check for
  // an empty store below would prove nothing.
  ASSERT_EQ(Files(d), std::vector<std::u16string>{u"c.old"});
  Dialogs.Questions.push_back({u"Delete all files in the store: \"Spare\"", true});
  d->EmptyStoreClick();
  EXPECT_TRUE(Files(d).empty());
}

TEST_F(DatabaseLayoutWindow, JobsAndStoresAreCreatedAsScriptsAndDropped) {
  TDatabaseLayout* d = Open();
  // A new job: the data-entry dialog; an empty category is "-1".
  const QDate today = QDate::currentDate();
  // A form of another class ends the dialog with mrCancel, so the test fails with a message and
  // does not crash on a null pointer.
  Answers.Expect(TModalKind::Form, u"Data Entry Form", [&](TModalRequest& R) {
    auto* form = dynamic_cast<TkvDataEntryForm*>(R.Form);
    EXPECT_NE(form, nullptr);
    if (form == nullptr) return StoreReply(mrCancel);
    // The job name alone is filled in. The rest of the expected script comes from the dialog's
    // defaults: System, today, today plus 365 days, and an empty category that reads as "-1".
    dynamic_cast<TEdit*>(form->Item(u"JobName")->CustomEdit())->SetText(u"Weekly");
    form->btnOK->Click();
    return StoreReply(mrNone);
  });
  d->pmJobs->ItemByCaption(u"Create New Job")->Click();
  EXPECT_EQ(EditorText(), CreateJobScript(u"Weekly", u"System", today.toString("yyyy-MM-dd").toStdU16String(),
                                          today.addDays(365).toString("yyyy-MM-dd").toStdU16String(), u"-1"));
  // The job dropped on the engine.
  ASSERT_EQ(d->CurrentJob(), u"Nightly");
  Dialogs.Questions.push_back({u"DROP JOB \"Nightly\". Are You Sure?", true});
  d->pmJobs->ItemByCaption(u"Drop Selected Job")->Click();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Done");
  EXPECT_TRUE(Rows(u"SELECT Name FROM Configuration.Jobs").empty());
  // Store commands need a list chosen by the right button.
  Dialogs.Questions.push_back({u"A CREATE script for a new STORE will be added", true});
  // With no list chosen, the command ends after its question: it opens no dialog for a name, which
  // would count as an unexpected modal.
  d->CreateStoreClick();
  Dialogs.TimedMessages.clear();
  // No question is queued for this one, and the missing message shows that the command gave up
  // without doing anything.
  d->DropStoreClick();
  EXPECT_TRUE(Dialogs.TimedMessages.empty());
  // A local store's script.
  PickStore(d, d->lbLocalStores, u"Spare");
  Dialogs.Questions.push_back({u"A CREATE script for a new STORE will be added", true});
  // The editor still holds the job's script, so the command asks before replacing it. The new job
  // above found the editor without a text and asked nothing.
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", true});
  // This callback enters the name and clicks no button, so it has to return mrOk itself. The
  // data-entry callbacks return mrNone after their click.
  Answers.Expect(TModalKind::Form, u"Please enter the name of the store", [&](TModalRequest& R) {
    if (auto* input = dynamic_cast<TkvStringInputForm*>(R.Form)) input->memEnteredText->SetText(u"Archive");
    return StoreReply(mrOk);
  });
  d->pmStoreList->ItemByCaption(u"Create Store")->Click();
  EXPECT_EQ(EditorText(), u"CREATE STORE \"Archive\" AS\rLOCAL PATH 'Stores\\Archive' ");
  // A remote store's script: the signature left for the user to fill.
  PickStore(d, d->lbRemoteStores, u"Far");
  // The list picked last decides which script is made: after Far, in the remote list, the same
  // command opens the data-entry dialog and not the plain name input.
  Dialogs.Questions.push_back({u"A CREATE script for a new STORE will be added", true});
  Dialogs.Questions.push_back({u"Overwrite SQL in the SQL-Edit Window?", true});
  Answers.Expect(TModalKind::Form, u"Data Entry Form", [&](TModalRequest& R) {
    auto* form = dynamic_cast<TkvDataEntryForm*>(R.Form);
    if (form == nullptr) return StoreReply(mrCancel);
    EXPECT_EQ(form->ItemValue(u"Port"), u"12010");
    dynamic_cast<TEdit*>(form->Item(u"StoreName")->CustomEdit())->SetText(u"Branch");
    dynamic_cast<TEdit*>(form->Item(u"RemoteAddress")->CustomEdit())->SetText(u"10.0.0.9");
    dynamic_cast<TComboBox*>(form->Item(u"User")->CustomEdit())->SetText(u"System");
    form->btnOK->Click();
    return StoreReply(mrNone);
  });
  d->CreateStoreClick();
  // The password and the far store's name are left empty in the dialog, so both stand in the
  // script as "-1", and the user has to replace them along with the signature.
  EXPECT_EQ(EditorText(), RemoteStoreScript(u"Branch", u"10.0.0.9", u"12010", u"System", u"-1", u"-1"));
  EXPECT_NE(EditorText().find(u"SIGNATURE '<signature>'"), std::u16string::npos);
  // Drop a store: gone from the engine and the list.
  PickStore(d, d->lbLocalStores, u"Spare");
  Dialogs.Questions.push_back({u"DROP Store \"Spare\", deleting all the files it contains. Are You Sure?", true});
  d->pmStoreList->ItemByCaption(u"Drop Store")->Click();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Operation complete");
  EXPECT_EQ(Items(d->lbLocalStores), (std::vector<std::u16string>{u"BackUp", u"files", u"Work"}));
  EXPECT_TRUE(Rows(u"SELECT Name FROM Configuration.Stores WHERE Name = 'Spare'").empty());
  // A refused drop keeps the entry and shows the engine's words.
  Exec(u"DROP STORE \"Work\"");
  // Work was just dropped by a direct statement, of which the layout knows nothing. Its list still
  // shows the store, so it can be picked and its drop refused by the engine.
  PickStore(d, d->lbLocalStores, u"Work");
  // Cleared after the pick, because showing a store that is gone may bring a message of its own.
  // What is found below then comes from the drop.
  Dialogs.Messages.clear();
  Dialogs.Questions.push_back({u"DROP Store \"Work\"", true});
  d->DropStoreClick();
  EXPECT_EQ(Items(d->lbLocalStores), (std::vector<std::u16string>{u"BackUp", u"files", u"Work"}));
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.back().find(u"Work"), std::u16string::npos) << U8(Dialogs.Messages.back());
  // Refresh shows what the engine holds.
  d->pmStoreList->ItemByCaption(u"Refresh Stores Lists")->Click();
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Lists refreshed");
  // Work, kept in the list after the refused drop, disappears here because the refresh reads the
  // stores from the engine again.
  EXPECT_EQ(Items(d->lbLocalStores), (std::vector<std::u16string>{u"BackUp", u"files"}));
}

// Empty on purpose: the pictures get a suite name apart from the tests that run offscreen.
class ScreenshotDatabaseLayout : public DatabaseLayoutWindow {};

TEST_F(ScreenshotDatabaseLayout, TheStoresFilesAndJobs) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TDatabaseLayout* d = Open();
  PickStore(d, d->lbLocalStores, u"Work");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  QTest::qWait(150);
  const QImage image = Window->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/database-layout.png");
  // The widgets have different parents, so their own positions cannot be compared. Each one is
  // mapped to the window's coordinates first.
  auto rectOf = [this](QWidget* w) { return QRect(w->mapTo(Window.get(), QPoint(0, 0)), w->size()); };
  const QRect stores = rectOf(d->lbLocalStores);
  const QRect files = rectOf(d->FilesGrid);
  const QRect def = rectOf(d->SQLDefMemo);
  const QRect jobs = rectOf(d->JobsGrid);
  EXPECT_TRUE(d->lbLocalStores->isVisible());
  EXPECT_TRUE(d->JobsGrid->isVisible());
  // The band: the stores, the files, the definition, left to right; the
  // jobs under them, as wide as the band.
  EXPECT_LT(stores.right(), files.left());
  EXPECT_LT(files.right(), def.left());
  EXPECT_GT(jobs.top(), stores.bottom());
  EXPECT_GT(jobs.top(), files.bottom());
  // The widths may differ by 40 pixels either way, 290 to 370 for the stores and 455 to 535 for
  // the files, which leaves room for borders and splitters.
  EXPECT_LE(std::abs(stores.width() - 330), 40) << stores.width();
  EXPECT_LE(std::abs(files.width() - 495), 40) << files.width();
  // The stores and the files together take about 330 + 495 = 825 pixels. A width above 1200
  // therefore shows that the jobs reach on under the definition.
  EXPECT_GT(jobs.width(), 1200);
  // A grid or list squeezed to a strip would still pass the checks of position, so both need a
  // real height.
  EXPECT_GT(stores.height(), 100);
  EXPECT_GT(jobs.height(), 100);
}

}  // namespace
