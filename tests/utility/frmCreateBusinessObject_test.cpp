// The new business-object form offscreen on the shared fixture: its two
// tabs and initial boxes, the name enabling the groups (a click on a
// disabled group asks for a name first), the boxes' reactions, the master
// table's type deciding the master update, the diary question, an empty
// name, an edited script kept or overwritten after the question, and the
// generated script run on the engine into a database of its own, where the
// table and its BusinessObjects row then exist. The Screenshot suite shows
// the form's two tabs under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTabBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/business/uSQLStatements.h"
#include "framework/controls/uEditControls.h"
#include "framework/data/uDB.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "utility/frmCreateBusinessObject.h"

namespace {

using kvtest::U8;
using Names = std::vector<std::u16string>;

// The items are read in list order, so comparing the result with a literal list checks the combo's
// sorting as well as its content.
Names Entries(TComboBox* aBox) {
  Names out;
  for (int32_t i = 0; i < aBox->Items().Count(); ++i) out.push_back(aBox->Items().Strings(i));
  return out;
}

class NewBusinessObjectForm : public kvtest::TFrameworkFixture {
 protected:
  // Three objects for the combos and the master lookup, inserted out of alphabetical order so that
  // a sorted list can be told from an unsorted one. Only Masters already carries the type 'M'; the
  // other two are 'N', which the master update test depends on.
  std::vector<std::u16string> MoreTables() override {
    return {u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Projects', 'N')",
            u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Masters', 'M')",
            u"INSERT INTO BusinessObjects (Name, BusObjType) VALUES ('Customers', 'N')"};
  }
  // The base fixture goes first because the database must be up before the form exists: the first
  // test finds the combos filled without ever showing the form. The form gets no owner, so the
  // unique_ptr alone destroys it.
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TCreateBusinessObjectForm>(nullptr);
  }
  // Reverse order of SetUp: the form goes while the fixture's database is still there. gtest also
  // calls TearDown after a skipped SetUp, and then the pointer is empty and the reset does
  // nothing.
  void TearDown() override {
    Form.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  // The change handler is called by hand after the text is set, so the groups react without any
  // keystroke and without a visible window.
  void Name(const std::u16string& aName) {
    Form->edtName->SetText(aName);
    if (Form->edtName->OnChange) Form->edtName->OnChange(Form->edtName);
  }
  // Clicks a check box as the user does.
  void Tick(TCheckBox* aBox) { QTest::mouseClick(aBox, Qt::LeftButton, Qt::NoModifier, QPoint(6, aBox->height() / 2)); }
  std::unique_ptr<TCreateBusinessObjectForm> Form;
};

TEST_F(NewBusinessObjectForm, StartsWithTwoTabsAndTheStandardBoxes) {
  TCreateBusinessObjectForm* f = Form.get();
  EXPECT_EQ(f->Caption(), u"New Table Object");
  // An ASSERT, because the next lines index the pages and must not run with fewer than two.
  ASSERT_EQ(f->PageControl->PageCount(), 2);
  EXPECT_EQ(f->PageControl->Pages(0)->Caption(), u"Field Creation");
  EXPECT_EQ(f->PageControl->Pages(1)->Caption(), u"Script");
  EXPECT_EQ(f->lbName->Caption(), u"New Object / Table Name:");
  EXPECT_EQ(f->btnShowScript->Caption(), u"Generate Script");
  EXPECT_EQ(f->btnCreateObject->Caption(), u"Return to App");
  EXPECT_NE(f->edtName->Hint().find(u"use plurals where sensible i.e. \"Organisations\", \"Contracts\""),
            std::u16string::npos);
  EXPECT_TRUE(f->cbUID->Checked());
  EXPECT_TRUE(f->cbDateCreated->Checked());
  for (TCheckBox* c : {f->cbExtension, f->cbChild, f->cbAuthorID, f->cbStaffID, f->cbName, f->cbTypes, f->cbValue})
    EXPECT_FALSE(c->Checked()) << U8(c->Name());
  for (TControl* g : std::initializer_list<TControl*>{f->gbParenting, f->gbLinksToPeople, f->gbTickBox, f->gbDates,
                                                      f->gbOther, f->gbNumbers})
    EXPECT_FALSE(g->Enabled()) << U8(g->Name()) << " before a name";
  // Qt's isEnabled() gives the effective state: a control also counts as disabled when one of its
  // parents is.
  for (TControl* c : std::initializer_list<TControl*>{f->cmMasterTable, f->cmParentTable, f->edtParentField,
                                                      f->lbMasterField, f->cbStaffIDCurrentUser, f->edtTypeID,
                                                      f->lbTypeID})
    EXPECT_FALSE(c->Widget()->isEnabled()) << U8(c->Name());
  EXPECT_EQ(f->edtTypeID->Text(), u"TypeID");
  EXPECT_EQ(f->edtParentField->Text(), u"");
  // Both combos hold every business object by name.
  EXPECT_EQ(Entries(f->cmMasterTable), (Names{u"Customers", u"Masters", u"Projects"}));
  EXPECT_EQ(Entries(f->cmParentTable), (Names{u"Customers", u"Masters", u"Projects"}));
  // The editor is an editable SQL editor with the form's templates.
  EXPECT_FALSE(f->SyntaxMemo->ReadOnly());
  ASSERT_NE(f->SyntaxMemo->TemplatesList, nullptr);
  // The count is asserted before the first and the last entry, 0 and 6, are read by index.
  ASSERT_EQ(f->SyntaxMemo->TemplatesList->Count(), 7);
  EXPECT_EQ(f->SyntaxMemo->TemplatesList->GetItems(0), u" ? VARCHAR(100), ");
  EXPECT_EQ(f->SyntaxMemo->TemplatesList->GetItems(6), u"CONSTRAINT \"?\" FOREIGN KEY (\"\") REFERENCES \"\" (\"ID\"), \r\n");
}

TEST_F(NewBusinessObjectForm, TheNameEnablesTheGroupsAndADisabledOneAsksForIt) {
  // Simulated mouse clicks need a window that is really on the screen, so the form is shown and
  // waited for first.
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  // QWidget::event() drops mouse presses on a disabled widget, so the form has to notice this
  // click outside that default handling. The point lies near the group's top edge, on the box
  // itself and not on a control inside it.
  QTest::mouseClick(Form->gbOther, Qt::LeftButton, Qt::NoModifier, QPoint(200, 8));
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Please enter a \"Name\" for the object before continuing");
  Name(u"Contracts");
  for (TControl* g : std::initializer_list<TControl*>{Form->gbParenting, Form->gbLinksToPeople, Form->gbTickBox,
                                                      Form->gbDates, Form->gbOther, Form->gbNumbers})
    EXPECT_TRUE(g->Enabled()) << U8(g->Name());
  // The number of messages is compared, not the last text: the earlier request for a name is still
  // in the list, so back() would look the same with or without a new message.
  const size_t messages = Dialogs.Messages.size();
  QTest::mouseClick(Form->gbOther, Qt::LeftButton, Qt::NoModifier, QPoint(200, 8));
  EXPECT_EQ(Dialogs.Messages.size(), messages);
  // Emptying the name again takes the groups back to disabled; one of them stands for the rest.
  Name(u"");
  EXPECT_FALSE(Form->gbNumbers->Enabled());
}

TEST_F(NewBusinessObjectForm, TheBoxesEnableWhatBelongsToThem) {
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Name(u"Contracts");
  // Unticking the UID makes the table an extension with a master to pick.
  Tick(Form->cbUID);
  EXPECT_FALSE(Form->cbUID->Checked());
  EXPECT_TRUE(Form->cbExtension->Checked());
  EXPECT_TRUE(Form->cmMasterTable->isEnabled());
  // A master is chosen first so that ticking the UID again has something to clear.
  Form->cmMasterTable->SetText(u"Projects");
  Tick(Form->cbUID);
  EXPECT_FALSE(Form->cbExtension->Checked());
  EXPECT_FALSE(Form->cmMasterTable->isEnabled());
  EXPECT_EQ(Form->cmMasterTable->Text(), u"") << "the master is cleared";
  // A child with a parent chosen gets its linking field.
  Form->cmParentTable->SetText(u"Customers");
  Tick(Form->cbChild);
  EXPECT_TRUE(Form->cmParentTable->isEnabled());
  EXPECT_TRUE(Form->edtParentField->isEnabled());
  // The field is named from the parent that was already in the combo when the box was ticked:
  // "Customers" + "ID" gives "CustomersID". That is why the parent is set before the tick.
  EXPECT_EQ(Form->edtParentField->Text(), u"CustomersID");
  Tick(Form->cbChild);
  EXPECT_FALSE(Form->edtParentField->isEnabled());
  // Each staff link enables its own current-user box.
  Tick(Form->cbStaffNotifyingID);
  EXPECT_TRUE(Form->cbStaffNotifyingIDCurrentUser->isEnabled());
  EXPECT_FALSE(Form->cbStaffIDCurrentUser->isEnabled());
  EXPECT_FALSE(Form->cbStaffResponsibleIDCurrentUser->isEnabled());
  // The type list takes the name.
  Tick(Form->cbTypes);
  EXPECT_TRUE(Form->edtTypeID->isEnabled());
  // The preset "TypeID" gets the object's name in front: "Contracts" + "TypeID".
  EXPECT_EQ(Form->edtTypeID->Text(), u"ContractsTypeID");
}

TEST_F(NewBusinessObjectForm, AnEmptyNameGivesNoScript) {
  // Text is put into the editor beforehand, so the empty editor afterwards shows that the click
  // cleared it and did not merely leave it alone.
  Form->SyntaxMemo->SetText(u"old text");
  Form->btnShowScriptClick();
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"User has not added anything ... no script created");
  EXPECT_EQ(Form->SyntaxMemo->Text(), u"");
  EXPECT_EQ(Form->GeneratedScript(), u"");
}

TEST_F(NewBusinessObjectForm, TheMastersTypeDecidesTheMasterUpdate) {
  Name(u"Contracts");
  // The state is set from code and the click handler called directly, which makes the table an
  // extension without needing a shown window for a mouse click.
  Form->cbUID->SetChecked(false);
  Form->cbUIDClick();
  // Projects exists with type 'N', so the script has to turn it into a master. "masters" finds the
  // row Masters despite the lower case, and that is an 'M' already, so no update. Nowhere has no
  // row at all, so there is nothing to update either.
  struct TCase {
    std::u16string Master;
    bool Update;
  } cases[] = {{u"Projects", true}, {u"masters", false}, {u"Nowhere", false}};
  for (const TCase& c : cases) {
    Form->cmMasterTable->SetText(c.Master);
    const std::u16string script = Form->GeneratedScript();
    // Finding the statement must agree with the expected flag, so one check covers both outcomes.
    // The generated text separates its lines with a carriage return and ends the statement with an
    // exclamation mark.
    EXPECT_EQ(script.find(u" UPDATE BusinessObjects \r SET BusObjType = 'M' \r WHERE UPPER(Name) = UPPER('" + c.Master +
                          u"')! \r\r") != std::u16string::npos,
              c.Update)
        << U8(c.Master);
    // The foreign key to the master is written in all three cases, even for a name without a
    // BusinessObjects row; only the update depends on the lookup.
    EXPECT_NE(script.find(u"REFERENCES \"" + c.Master + u"\" (\"ID\")"), std::u16string::npos);
  }
  EXPECT_FALSE(DBExecQ()->Active()) << "the shared query is closed again";
}

TEST_F(NewBusinessObjectForm, BothDatesAskForTheDiaryScript) {
  Name(u"Events");
  // With a start date alone the diary is not offered, so no answer is queued for this call.
  Form->cbDateStart->SetChecked(true);
  EXPECT_EQ(Form->GeneratedScript().find(u"as Tablename"), std::u16string::npos) << "no question, no diary";
  Form->cbDateEnd->SetChecked(true);
  // Each queued entry pairs a question's text with the answer to give. GeneratedScript asks anew
  // on each call, hence a second entry before the next one.
  Dialogs.Questions.push_back({u"Add default diary script?", true});
  // The quotes around Events are doubled because the diary script is itself a string literal
  // inside the generated SQL.
  EXPECT_NE(Form->GeneratedScript().find(u"CAST(''Events'' AS VARCHAR(40)) as Tablename"), std::u16string::npos);
  Dialogs.Questions.push_back({u"Add default diary script?", false});
  EXPECT_EQ(Form->GeneratedScript().find(u"as Tablename"), std::u16string::npos);
}

TEST_F(NewBusinessObjectForm, AnEditedScriptStaysUnlessTheUserOverwritesIt) {
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Name(u"Contracts");
  Form->btnShowScriptClick();
  EXPECT_EQ(Form->PageControl->ActivePage(), Form->tsScript);
  const std::u16string generated = Form->SyntaxMemo->Text();
  EXPECT_NE(generated.find(u"CREATE TABLE Contracts"), std::u16string::npos);
  // Shown again without an edit: no question.
  Form->btnShowScriptClick();
  // The editor still holds what was generated and nothing was typed, so the second click may
  // replace it silently.
  EXPECT_EQ(Form->SyntaxMemo->Text(), generated);
  Form->SyntaxMemo->setFocus();
  // Ctrl+End puts the caret behind the last character, so the typed comment is appended. Real key
  // events are used because the modified flag has to come from the user's typing.
  QTest::keyClick(Form->SyntaxMemo, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(Form->SyntaxMemo, "-- mine");
  EXPECT_TRUE(Form->SyntaxMemoModified);
  const std::u16string edited = Form->SyntaxMemo->Text();
  Dialogs.Questions.push_back({u"A \"Generated SQL\" script has already been created and edited, overwrite this?", false});
  // Answering No makes GeneratedScript hand back the edited text instead of building a new one,
  // and ResultScript agrees with it.
  EXPECT_EQ(Form->GeneratedScript(), edited);
  EXPECT_EQ(Form->ResultScript(), edited);
  Dialogs.Questions.push_back({u"A \"Generated SQL\" script has already been created and edited, overwrite this?", true});
  Form->btnShowScriptClick();
  // Name and boxes have not changed since the first click, so after a Yes the rebuilt script
  // equals the first one exactly and the typed comment is gone.
  EXPECT_EQ(Form->SyntaxMemo->Text(), generated);
}

TEST_F(NewBusinessObjectForm, TheScriptRunsOnTheEngine) {
  // A database of its own with the framework tables the script fills.
  Exec(u"CREATE DATABASE \"Fresh\" PATH 'fresh'");
  // A query of its own, pointed at Fresh, keeps the generated statements away from the shared
  // fixture's database, which has a BusinessObjects table already.
  TkvQuery q(nullptr);
  q.SetDatabaseName(u"Fresh");
  // The same query object serves statements and SELECTs, so it is closed and unprepared before its
  // SQL is replaced.
  auto run = [&](const std::u16string& aSQL) {
    q.CloseUnprepare();
    q.SQL()->SetText(aSQL);
    q.ExecSQL();
  };
  const std::u16string id = kvtest::FirstIDOne();
  // These must exist before the script runs, since it inserts into the four tables. UID() returns
  // a fixed number here so that the ID of the new row can be checked further down.
  for (const std::u16string& sql : std::vector<std::u16string>{
           u"CREATE FUNCTION UID () RETURNS INTEGER BEGIN RETURN 5001; END",
        u"CREATE TABLE BusinessObjects (" + id +
            u", Name VARCHAR(60), BusObjType VARCHAR(20), AddNewButton BOOLEAN, Color INTEGER, Icon INTEGER, "
            u"LinkToImages BOOLEAN, LinkToComments BOOLEAN, DisplayScript CLOB, ListScript CLOB, ViewScript CLOB, "
            u"DiaryScript CLOB, SummaryScript CLOB, PRIMARY KEY (ID))",
        u"CREATE TABLE Searches (" + id + u", LinkTable VARCHAR(60), Name VARCHAR(60), SQLStr CLOB, PRIMARY KEY (ID))",
        u"CREATE TABLE Types (" + id + u", LinkTable VARCHAR(60), LinkField VARCHAR(60), Name VARCHAR(60), PRIMARY KEY (ID))",
        u"CREATE TABLE Status (" + id +
            u", LinkTable VARCHAR(60), LogicalOrder INTEGER, Name VARCHAR(60), FullName VARCHAR(60), PRIMARY KEY (ID))"})
    run(sql);
  Name(u"Contracts");
  for (TCheckBox* c : {Form->cbName, Form->cbStatus, Form->cbTypes, Form->cbMemo, Form->cbCurrent, Form->cbDateDone})
    c->SetChecked(true);
  Form->edtIDList->SetText(u"Members");
  // Gives the new table the Price column that the INSERT near the end fills.
  Form->edtDecimal->SetText(u"Price");
  const std::u16string script = Form->GeneratedScript();
  int32_t ran = 0;
  // The script is cut into single statements and run one by one. Pieces of nothing but spaces and
  // line ends are passed over, so they don't disturb the count.
  for (const std::u16string& piece : SQLRunStatements(script)) {
    if (piece.find_first_not_of(u" \r\n") == std::u16string::npos) continue;
    SCOPED_TRACE(U8(piece));
    // A failing statement is reported with its text from the trace and the loop goes on, so one
    // run shows every statement that fails. The counter therefore holds the statements tried.
    EXPECT_NO_THROW(run(piece));
    ++ran;
  }
  // 1 table + 3 indexes + 1 object + 3 searches + 1 type + 1 status = 10.
  EXPECT_EQ(ran, 10) << "table, three indexes, the object, three searches, a type and a status";
  q.CloseUnprepare();
  q.SQL()->SetText(u"SELECT BusObjType, Color, ViewScript FROM BusinessObjects WHERE Name = 'Contracts'");
  q.Open();
  ASSERT_FALSE(q.IsEmpty());
  EXPECT_EQ(q.Fields(0)->AsString(), u"N");
  EXPECT_EQ(q.Fields(1)->AsInteger(), 16777215);
  // The ticked status box must show up in the stored view script as a join on StatusID.
  EXPECT_NE(q.Fields(2)->AsString().find(u"  LEFT JOIN Status S ON S.ID = C.StatusID \r"), std::u16string::npos);
  q.CloseUnprepare();
  // The new table takes a row, its ID from UID().
  run(u"INSERT INTO Contracts (Name, Price) VALUES ('first', 2.5)");
  q.CloseUnprepare();
  q.SQL()->SetText(u"SELECT ID, Current FROM Contracts");
  q.Open();
  ASSERT_FALSE(q.IsEmpty());
  // The INSERT named neither ID nor Current, so both values come from the column defaults in the
  // generated CREATE TABLE: 5001 from UID(), and true.
  EXPECT_EQ(q.Fields(0)->AsInteger(), 5001);
  EXPECT_TRUE(q.Fields(1)->AsBoolean());
  q.CloseUnprepare();
  q.SQL()->SetText(u"SELECT COUNT(*) FROM Searches WHERE LinkTable = 'Contracts'");
  q.Open();
  // The same three searches as in the count of statements, now seen as rows linked to the new
  // table.
  EXPECT_EQ(q.Fields(0)->AsInteger(), 3);
  q.CloseUnprepare();
}

// ---- pictures ----

class ScreenshotNewBusinessObjectForm : public NewBusinessObjectForm {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so no database or form is built for a test that won't
    // run.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    NewBusinessObjectForm::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotNewBusinessObjectForm, BothTabs) {
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  Name(u"Contracts");
  Form->cbName->SetChecked(true);
  Form->cbStaffID->SetChecked(true);
  // SetChecked is followed by the staff handler called by hand, so the picture shows the
  // current-user box in the state that belongs to the tick.
  Form->StaffClick();
  // Runs the event loop for a moment so that pending layout and painting are done before the
  // window is grabbed.
  QTest::qWait(50);
  const QImage fields = Form->grab().toImage();
  fields.save(QString(ZQB_SCREENSHOT_DIR) + "/new-business-object-fields.png");
  Form->btnShowScriptClick();
  QTest::qWait(50);
  const QImage script = Form->grab().toImage();
  script.save(QString(ZQB_SCREENSHOT_DIR) + "/new-business-object-script.png");
  // The tab bar holds the two tabs under the name panel; every group fits
  // inside the page beside and below the others.
  auto* bar = Form->PageControl->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->count(), 2);
  // The bar's origin is mapped into the form's coordinates, because its own position is relative
  // to its parent and can't be compared with the panel's height.
  EXPECT_GE(bar->mapTo(Form.get(), QPoint(0, 0)).y(), Form->pnlTop->height());
  // The page's rectangle starts at 0,0 because a widget's geometry is given relative to its
  // parent.
  const QRect page(QPoint(0, 0), Form->tsFieldCreation->size());
  for (TControl* g : std::initializer_list<TControl*>{Form->gbParenting, Form->gbLinksToPeople, Form->gbTickBox,
                                                      Form->gbDates, Form->gbOther, Form->gbNumbers})
    EXPECT_TRUE(page.contains(g->Widget()->geometry())) << U8(g->Name());
  EXPECT_FALSE(Form->gbParenting->geometry().intersects(Form->gbLinksToPeople->geometry()));
  EXPECT_FALSE(Form->gbOther->geometry().intersects(Form->gbNumbers->geometry()));
  // The script tab shows the editor filling the page.
  EXPECT_EQ(Form->SyntaxMemo->Width(), Form->tsScript->Width());
  // QImage gives an invalid colour, equal to QColor(), for a position outside the image, so this
  // fails when the grab came back empty.
  EXPECT_NE(fields.pixelColor(5, 5), QColor());
}

}  // namespace
