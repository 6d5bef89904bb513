// The reverse-engineering dialog offscreen on the shared fixture: its size,
// captions, initial boxes and hints, the two table choices kept opposite,
// Execute and Cancel through the modal answerer, the refusals of a UID
// value and a store count that are not numbers, the shared query left on
// its database, and the round trip: the script of the fixture database run
// into a fresh database, after which COMPARE between the two finds no
// difference. The Screenshot suite shows the dialog under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uSQLStatements.h"
#include "framework/data/uDB.h"
#include "framework/forms/uInputFormsLogic.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"
#include "utility/uReverseEngineerForm.h"

namespace {

using kvtest::U8;

// The helpers below each use a query of their own, so they do not disturb the shared one whose
// state a test checks.
class ReverseEngineerDialog : public kvtest::TFrameworkFixture {
 protected:
  // Customers is not a framework table, so it shows whether the choice of all other tables took
  // effect. The view gives the views section something to write.
  std::vector<std::u16string> MoreTables() override {
    // The framework tables come before the others in the script, so none of
    // them may refer to another table: Phones' key to People goes.
    return {u"CREATE TABLE Customers (" + kvtest::FirstIDOne() + u", Name VARCHAR(60), PRIMARY KEY (ID))",
            u"CREATE VIEW CustomerNames AS SELECT Name FROM Customers",
            u"ALTER TABLE Phones DROP CONSTRAINT PeopleID"};
  }
  // The base goes first, so the database and the dialogs exist before the form is built. TearDown
  // reverses this, so that the form does not outlive them.
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TfrmReverseEngineer>(nullptr);
  }
  void TearDown() override {
    Form.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  // The first column of every row of a query on database aDatabase.
  std::vector<std::u16string> Column(const std::u16string& aDatabase, const std::u16string& aSQL) {
    // Only the first field is read, as text, so callers cast numbers in their SQL. The rows come
    // in the order the database gives them unless the query sorts.
    TkvQuery q(nullptr);
    q.SetDatabaseName(aDatabase);
    q.SQL()->SetText(aSQL);
    q.Open();
    std::vector<std::u16string> out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.Fields(0)->AsString());
    q.CloseUnprepare();
    return out;
  }
  // The names of what differs between Fresh and app, sorted (the
  // comparison's table is read where it ran, on the compared database).
  std::vector<std::u16string> Differences() {
    // COMPARE leaves its result in Information.SchemaDifference of the database it ran on, so the
    // same query, still on Fresh, must run it before reading. Each call compares anew and sees
    // changes made since the last one.
    TkvQuery q(nullptr);
    q.SetDatabaseName(u"Fresh");
    q.SQL()->SetText(u"COMPARE DATABASE \"Fresh\" TO \"app\"");
    q.ExecSQL();
    q.CloseUnprepare();
    // Sorting gives the callers a fixed order to compare with.
    q.SQL()->SetText(u"SELECT Name FROM Information.SchemaDifference ORDER BY Name");
    q.Open();
    std::vector<std::u16string> out;
    for (q.First(); !q.Eof(); q.Next()) out.push_back(q.Fields(0)->AsString());
    q.CloseUnprepare();
    return out;
  }
  // Built without a parent, so this pointer is the sole owner and Qt does not delete the form as
  // well.
  std::unique_ptr<TfrmReverseEngineer> Form;
};

TEST_F(ReverseEngineerDialog, ItsBoxesLabelsAndButtons) {
  TfrmReverseEngineer* f = Form.get();
  EXPECT_EQ(f->Caption(), u"Reverse Engineer Database");
  EXPECT_EQ(f->ClientWidth(), 410);
  EXPECT_EQ(f->ClientHeight(), 404);
  // Ties each box to the separate label that carries its text, so a caption attached to the wrong
  // box shows up as a mismatch.
  struct TBox {
    TCheckBox* Box;
    TLabel* Label;
    const char16_t* Shown;
    bool Ticked;
  } boxes[] = {
      {f->cbIFT, f->lbIFT, u"Framework Tables", true},
      {f->cbFTR, f->lbFTR, u"Add Data Rows", true},
      {f->cbMBO, f->lbMBO, u"Minimal \"Other Tables\"", true},
      {f->cbBOT, f->lbBOT, u"All Other Tables", false},
      {f->cbIF, f->lbIF, u"Functions & Procedures", true},
      {f->cbSJ, f->lbSJ, u"Stores & Jobs", false},
      {f->cbV, f->lbV, u"Views", false},
      {f->cbSystemDBCreate, f->lbSystemDBCreate, u"SystemDB  Create Script", false},
      {f->cbUID, f->lbUID, u"Set a Starting Value for UID Function", true},
      {f->chSRS, f->lbSRS, u"Create Server Replication Stores", false},
  };
  for (const TBox& b : boxes) {
    EXPECT_EQ(b.Box->Checked(), b.Ticked) << U8(b.Shown);
    EXPECT_TRUE(b.Box->Widget()->isEnabled()) << U8(b.Shown);
    // Reads the text from the Qt label itself. Converting it to std::u16string makes the
    // comparison one of contents and not of pointers.
    EXPECT_EQ(b.Label->text().toStdU16String(), b.Shown);
  }
  EXPECT_EQ(f->edtUIDValue->Text(), u"10000");
  EXPECT_EQ(f->edtReplicationStores->Text(), u"1");
  EXPECT_EQ(f->edtReplicationStores->Hint(), u"Enter the number of user-download-stores to create");
  EXPECT_EQ(f->edtUIDValue->Hint(), u"Enter a starting value for the first UID to be used on this computer");
  EXPECT_EQ(f->lbBOT->Hint(),
            u"Create scripts for all \"non framework\" tables. Select this OR \"Minimal Business Objects\" not both");
  EXPECT_EQ(f->cbMBO->Hint(),
            u"Create scripts for all \"minimal\" tables to run an App. Select this OR \"All other Tables ...\" not both");
  EXPECT_EQ(f->btnExecute->Caption(), u"Execute");
  EXPECT_EQ(f->btnCancel->Caption(), u"Cancel");
  EXPECT_EQ(f->lbNote->Caption(),
            u"Tick the boxes to select which parts of the App database you want to use in the resulting "
            u"reverse-engineered script.");
}

TEST_F(ReverseEngineerDialog, TheTwoTableChoicesStayOpposite) {
  Form->Show();
  // The clicks and the focus below need a window that is really on show, so the test stops here if
  // it never appears.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  // Without a position QTest clicks the centre of the widget; this point lies near its left edge.
  QTest::mouseClick(Form->cbBOT, Qt::LeftButton, Qt::NoModifier, QPoint(6, 10));
  EXPECT_TRUE(Form->IncludeAllOtherTables());
  EXPECT_FALSE(Form->IncludeMinimalTables());
  QTest::mouseClick(Form->cbMBO, Qt::LeftButton, Qt::NoModifier, QPoint(6, 10));
  EXPECT_TRUE(Form->IncludeMinimalTables());
  EXPECT_FALSE(Form->IncludeAllOtherTables());
  // The space bar toggles and its release sets the other box.
  Form->cbMBO->setFocus();
  // cbMBO is ticked at this point, so the key unticks it. That covers the other direction:
  // clearing one box must tick its opposite, just as ticking one clears it.
  QTest::keyClick(Form->cbMBO, Qt::Key_Space);
  EXPECT_FALSE(Form->IncludeMinimalTables());
  EXPECT_TRUE(Form->IncludeAllOtherTables());
}

TEST_F(ReverseEngineerDialog, ExecuteAndCancelCloseAndSayWhich) {
  // Takes the place of a user: each ShowModal uses up one expectation, whose function presses a
  // button and returns the answer. It has to stay alive for both calls.
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::Form, u"Reverse Engineer Database", [](TModalRequest& r) {
    auto* f = static_cast<TfrmReverseEngineer*>(r.Form);
    f->btnExecute->Click();
    TModalAnswer a;
    // The result is read back from the form after the click and not written in by hand, so the
    // test checks what the button really sets.
    a.Result = f->ModalResult();
    return a;
  });
  EXPECT_EQ(Form->ShowModal(), mrOk);
  EXPECT_TRUE(Form->ExecuteClicked);
  answers.Expect(TModalKind::Form, u"Reverse Engineer Database", [](TModalRequest& r) {
    auto* f = static_cast<TfrmReverseEngineer*>(r.Form);
    f->btnCancel->Click();
    TModalAnswer a;
    a.Result = f->ModalResult();
    return a;
  });
  EXPECT_EQ(Form->ShowModal(), mrCancel);
  // The same form is shown a second time with the flag still true from the first run, so this also
  // proves that it does not stay set.
  EXPECT_FALSE(Form->ExecuteClicked);
  EXPECT_EQ(answers.Pending(), 0u);
}

TEST_F(ReverseEngineerDialog, NumbersThatAreNotNumbersAreRefused) {
  // Drops notices left from the set-up, so that the last check sees only those of this test.
  Dialogs.TimedMessages.clear();
  // The second character is the letter O and not a zero, which makes the text an invalid number.
  Form->edtUIDValue->SetText(u"1O000");
  EXPECT_EQ(Form->CreationScript(), u"");
  // Has to be an ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(),
            u"You have asked to \"Set Starting value for UID function\", but there is no number in the UID-Value "
            u"edit-field.\rPlease amend this and try again");
  // Puts the first value right again, so the next refusal can only come from the store count.
  Form->edtUIDValue->SetText(u"10000");
  Form->SetIncludeServerReplicationStores(true);
  Form->edtReplicationStores->SetText(u"three");
  EXPECT_EQ(Form->CreationScript(), u"");
  EXPECT_EQ(Dialogs.Messages.back(), kReplicationCountNotANumber);
  EXPECT_TRUE(Dialogs.TimedMessages.empty()) << "nothing was generated";
}

TEST_F(ReverseEngineerDialog, TheInitialOptionsReadTheCatalogueAndLeaveTheQueryOnItsDatabase) {
  // Taken before the run, so that the end of the test can tell whether the shared query was put
  // back on its database.
  const std::u16string database = DBExecQ()->DatabaseName();
  const std::u16string script = Form->CreationScript();
  const std::vector<std::u16string>& notices = Dialogs.TimedMessages;
  EXPECT_NE(std::find(notices.begin(), notices.end(), u"Generating CREATE SQL statements ... may take some time"),
            notices.end());
  EXPECT_NE(script.find(u" VALUES(10000, 1000000)! \r\r"), std::u16string::npos);
  // Comes from the real catalogue of the fixture database. On failure only the first 3000
  // characters are printed.
  EXPECT_NE(script.find(u"CREATE PROCEDURE \"UID\""), std::u16string::npos) << U8(script.substr(0, 3000));
  EXPECT_NE(script.find(u"CREATE TABLE \"BusinessObjects\""), std::u16string::npos);
  EXPECT_EQ(script.find(u"CREATE TABLE \"Customers\""), std::u16string::npos) << "minimal tables only";
  EXPECT_NE(script.find(u"-- ULMEX AUTOMATED SQL FOR MINIMAL BUSINESS OBJECTS -- "), std::u16string::npos);
  // The framework rows follow, the minimal tables' clean-up after them.
  const size_t types = script.find(u"INSERT INTO \"Types\" VALUES (");
  EXPECT_NE(types, std::u16string::npos);
  EXPECT_GT(script.find(u"DELETE FROM BusinessObjects WHERE NOT \"Name\" IN"), types);
  EXPECT_FALSE(DBExecQ()->Active());
  EXPECT_EQ(DBExecQ()->DatabaseName(), database);
}

TEST_F(ReverseEngineerDialog, TheScriptRebuildsTheDatabaseSoCompareFindsNoChange) {
  // The comparison is one of structure, so the parts that insert rows are left out. Functions and
  // framework tables stay on by default and, with the other tables and views, make up the schema
  // to compare.
  Form->SetIncludeUIDStartValue(false);
  Form->SetIncludeFTRows(false);
  Form->SetIncludeMinimalTables(false);
  Form->SetIncludeAllOtherTables(true);
  Form->SetIncludeViews(true);
  const std::u16string script = Form->CreationScript();
  Exec(u"CREATE DATABASE \"Fresh\" PATH 'fresh'");
  TkvQuery q(nullptr);
  q.SetDatabaseName(u"Fresh");
  int32_t ran = 0;
  for (const std::u16string& piece : SQLRunStatements(script)) {
    // Pieces of nothing but blanks are skipped. This test must come before the USE check, as
    // compare() throws when given npos as a position.
    const size_t first = piece.find_first_not_of(u" \r\n");
    if (first == std::u16string::npos) continue;
    // The script names the database it came from; it runs into Fresh here.
    if (piece.compare(first, 4, u"USE ") == 0) continue;
    SCOPED_TRACE(U8(piece));
    q.CloseUnprepare();
    q.SQL()->SetText(piece);
    // A failing statement is reported with its text from the trace and the loop goes on, so one
    // run shows every statement that fails.
    EXPECT_NO_THROW(q.ExecSQL());
    ++ran;
  }
  q.CloseUnprepare();
  // Guards against an empty script, for which the loop would run nothing and report no error.
  EXPECT_GT(ran, 10);
  EXPECT_EQ(Column(u"Fresh", u"SELECT Name FROM Information.Tables WHERE Name = 'Customers'"),
            (std::vector<std::u16string>{u"Customers"}));
  const std::vector<std::u16string> changes = Differences();
  // The message is built only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(changes.empty()) << U8(changes.front());
  // The comparison does see differences once there are some.
  for (const char16_t* sql : {u"DROP VIEW CustomerNames", u"DROP TABLE Invoices"}) {
    q.SQL()->SetText(sql);
    q.ExecSQL();
    q.CloseUnprepare();
  }
  // q is still on Fresh, so both objects were dropped there and remain in app. Finding exactly
  // these two shows that the empty result above was not a comparison that sees nothing.
  EXPECT_EQ(Differences(), (std::vector<std::u16string>{u"CustomerNames", u"Invoices"}));
}

TEST_F(ReverseEngineerDialog, StoresComeWithoutTheirPasswords) {
  Exec(u"CREATE STORE \"Remote\" AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER \"u\" PASSWORD 'secret pw' STORE \"x\"");
  Form->SetIncludeStoresJobs(true);
  const std::u16string script = Form->CreationScript();
  // The position of the section heading; the search for the store starts from it, so a mention
  // further up does not count.
  const size_t stores = script.find(u"-- \"app\" DATABASE STORES                  --\r\r");
  ASSERT_NE(stores, std::u16string::npos);
  EXPECT_NE(script.find(u"CREATE STORE \"Remote\"", stores), std::u16string::npos);
  EXPECT_EQ(script.find(u"secret pw"), std::u16string::npos);
  // The log is searched too, since the statement that created the store carried the password as
  // plain text.
  EXPECT_EQ(Log.LogText().find(u"secret pw"), std::u16string::npos);
}

TEST_F(ReverseEngineerDialog, TheMinimalTablesRunWithTheirDeveloperAndCascades) {
  Exec(u"CREATE DATABASE \"Minimal\" PATH 'minimal'");
  TkvQuery q(nullptr);
  q.SetDatabaseName(u"Minimal");
  // Clears the query on both sides of the run: if ExecSQL throws, the last line is skipped, and
  // the first line of the next call cleans up.
  auto run = [&](const std::u16string& aSQL) {
    q.CloseUnprepare();
    q.SQL()->SetText(aSQL);
    q.ExecSQL();
    q.CloseUnprepare();
  };
  const std::u16string id = u"ID INTEGER, PRIMARY KEY (ID)";
  // A small UID() that uses Images as its counter. The first call finds 0 rows, adds one with ID
  // 1000 and returns 1; the second finds 1, adds ID 1001 and returns 2. The SQL is text prepared
  // at run time, so Images need only exist by the first call. LinkID -1 and LinkTable 'UID' keep
  // these rows apart from linked ones.
  run(u"CREATE FUNCTION UID () RETURNS INTEGER BEGIN DECLARE n INTEGER; DECLARE c CURSOR FOR s; PREPARE s FROM "
      u"'SELECT COUNT(*) FROM Images'; OPEN c; FETCH FIRST FROM c INTO n; CLOSE c; "
      u"EXECUTE IMMEDIATE 'INSERT INTO Images (ID, LinkID, LinkTable) VALUES (' + CAST(n + 1000 AS VARCHAR(12)) + "
      u"', -1, ''UID'')'; RETURN n + 1; END");
  for (const char16_t* t : {u"Types", u"Status", u"Regions", u"Countries"})
    run(u"CREATE TABLE " + std::u16string(t) + u" (" + id + u")");
  // LinkID and LinkTable together name the owner of a row, which is what the delete further down
  // has to match.
  for (const char16_t* t : {u"Images", u"Comments", u"Addresses", u"EmailAddresses", u"Phones"})
    run(u"CREATE TABLE " + std::u16string(t) + u" (ID INTEGER, LinkID INTEGER, LinkTable VARCHAR(60))");
  run(u"CREATE TABLE Links (ID INTEGER, StartID INTEGER, StartTable VARCHAR(60), EndID INTEGER, EndTable VARCHAR(60))");
  int32_t ran = 0;
  // The fixture's configuration is a Unicode one.
  ASSERT_EQ(Form->Options().Collation, u"UNI");
  for (const std::u16string& piece : SQLRunStatements(MinimalTablesScript(Form->Options().Collation))) {
    if (piece.find_first_not_of(u" \r\n") == std::u16string::npos) continue;
    SCOPED_TRACE(U8(piece));
    EXPECT_NO_THROW(run(piece));
    ++ran;
  }
  // An exact count, so a statement added to or dropped from the minimal tables has to be reflected
  // here.
  EXPECT_EQ(ran, 6) << "two tables, two triggers, the developer, the late keys";
  // COALESCE turns a missing password into readable text; without it a NULL would make the whole
  // joined value NULL.
  EXPECT_EQ(Column(u"Minimal", u"SELECT FullName + '|' + CAST(SecurityLevelID AS VARCHAR(5)) + '|' + "
                               u"COALESCE(Password, 'no password') FROM People"),
            (std::vector<std::u16string>{u"Default Developer|100|" + LogOnSettings().DefaultPasswordPlaceholder}));
  // The log-on list offers the developer (the first log-on then asks for a
  // password of their own).
  EXPECT_EQ(Column(u"Minimal", kLogOnUserListSQL), (std::vector<std::u16string>{u"Default Developer"}));
  // Deleting an organisation takes its linked rows with it.
  run(u"INSERT INTO Organisations (ID, Name, OrgCode) VALUES (7, 'Acme', 'AC')");
  // FullName is not given in the INSERT; it is derived from Name and OrgCode, "Acme" and "AC"
  // becoming "Acme (AC)".
  EXPECT_EQ(Column(u"Minimal", u"SELECT FullName FROM Organisations"), (std::vector<std::u16string>{u"Acme (AC)"}));
  run(u"INSERT INTO Comments (ID, LinkID, LinkTable) VALUES (1, 7, 'Organisations')");
  // Has the same LinkID of 7 but belongs to People, so it must survive. A cascade that matched the
  // ID alone would delete it too.
  run(u"INSERT INTO Comments (ID, LinkID, LinkTable) VALUES (2, 7, 'People')");
  // The organisation is at the start of this link and a person at its end; losing one end is
  // enough for the link to go.
  run(u"INSERT INTO Links (ID, StartID, StartTable, EndID, EndTable) VALUES (1, 7, 'Organisations', 3, 'People')");
  run(u"DELETE FROM Organisations WHERE ID = 7");
  EXPECT_EQ(Column(u"Minimal", u"SELECT CAST(ID AS VARCHAR(5)) FROM Comments"), (std::vector<std::u16string>{u"2"}));
  EXPECT_TRUE(Column(u"Minimal", u"SELECT CAST(ID AS VARCHAR(5)) FROM Links").empty());
}

// ---- pictures ----

class ScreenshotReverseEngineerDialog : public ReverseEngineerDialog {
 protected:
  void SetUp() override {
    // Returns before the base set-up, so no database or form is made. TearDown still runs after a
    // skip and finds Form null, which reset() accepts.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    ReverseEngineerDialog::SetUp();
    // Creates missing parent folders as well; QImage::save would not create them.
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotReverseEngineerDialog, TheOptions) {
  Form->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  // Gives pending layout and paint events time to run before the picture is taken.
  QTest::qWait(50);
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/reverse-engineer.png");
  // The picture is measured in device pixels, so it equals the client size only at a display scale
  // of 1.
  EXPECT_EQ(image.width(), 410);
  EXPECT_EQ(image.height(), 404);
  // Both buttons and the note fit inside the client area.
  const QRect client(0, 0, 410, 404);
  // geometry() is relative to the parent widget, which is why the client rectangle starts at 0, 0.
  for (TControl* c : std::initializer_list<TControl*>{Form->btnExecute, Form->btnCancel, Form->lbNote,
                                                      Form->edtUIDValue, Form->edtReplicationStores})
    EXPECT_TRUE(client.contains(c->Widget()->geometry())) << U8(c->Name());
  EXPECT_FALSE(Form->btnExecute->geometry().intersects(Form->lbNote->geometry()));
}

}  // namespace
