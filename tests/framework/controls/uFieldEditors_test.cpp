// The record window's editors on the shared fixture, offscreen, each bound
// to a live query of one table: every kind shows its field and writes the
// edited value back on post; the emphasis menu and its settings section;
// a read-only dataset never goes into edit; the date editor's keys; the
// file-name editor's refusals; the colour editor's own colours; the image
// with splitter; the conditional formats over numbers, dates and bad text.
// The Screenshot suite shows an edit panel of every kind under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uLiveQuery.h"
#include "platform/core/zqbshell.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// Stands in for the desktop's way of opening files, so no test starts an outside program. A target
// is recorded only if it gets as far as DoOpen: in the file-name test the runnable script produces
// a message and leaves Opened empty.
class TOpenRecorder : public TShellOpener {
 public:
  std::vector<std::u16string> Opened;

 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  // Printing always reports failure here and records nothing, so a test that needs printing must
  // extend this class.
  bool DoPrint(const std::u16string&, std::u16string&) override { return false; }
};

// Shared set-up for the editor tests: one live query on the Kinds row with ID 1, a data source
// over it and a form that owns most of the editors. Editors made with the form as owner need no
// delete in a test, because TearDown destroys the form first.
class FieldEditors : public kvtest::TFrameworkFixture {
 protected:
  // The single Kinds row supplies the starting values that the tests compare against, such as
  // 'Ada', 14 March 2026 and 255. SetUp and Stored both address it as ID 1, so it must stay the
  // first row inserted. Images starts empty, and the picture test adds its own record.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Kinds (" + kvtest::FirstIDOne() +
                u", Name VARCHAR(60), Due TIMESTAMP, Qty INTEGER, Amount FLOAT, Done BOOLEAN, WebSite VARCHAR(200), "
                u"FileName VARCHAR(250), Colour INTEGER, PRIMARY KEY (ID))",
            u"INSERT INTO Kinds (Name, Due, Qty, Amount, Done, WebSite, FileName, Colour) VALUES ('Ada', "
            u"TIMESTAMP '2026-03-14 00:00:00', 7, 2.5, FALSE, 'example.org', '', 255)",
            u"CREATE TABLE Images (" + kvtest::FirstIDOne() + u", LinkID INTEGER, Photo BLOB, PRIMARY KEY (ID))"};
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Query = std::make_unique<TkvLiveQuery>(nullptr, u"Kinds");
    // Choosing the ID also opens the query: the tests find it in dsBrowse with no separate Open
    // call.
    Query->SetID(1);
    Source = std::make_unique<TDataSource>(nullptr);
    Source->SetDataSet(Query.get());
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 420, 420);
    // The opener and the answerer are handed over as plain pointers to fixture members, so
    // TearDown has to take them back before the fixture goes away.
    SetShellOpener(&Opener);
    SetModalAnswerer(&Answers);
  }
  // Takes things down in the reverse order of use: the editors on the form refer to the source,
  // and the source refers to the query, so each goes before what it points at. The query is closed
  // before the base fixture ends.
  void TearDown() override {
    SetModalAnswerer(nullptr);
    SetShellOpener(nullptr);
    // Several tests install callbacks that capture their own locals by reference. Those locals are
    // gone once the test body returns, so the callbacks are dropped here before anything else is
    // destroyed.
    SetEditorDialogs({});
    Form.reset();
    Source.reset();
    // The query can be null: when SetUp skips, as the screenshot suite does when offscreen,
    // GoogleTest still runs TearDown.
    if (Query) Query->CloseUnprepare();
    Query.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  std::u16string Stored(const std::u16string& aColumn) {
    const std::vector<std::u16string> rows = Rows(u"SELECT " + aColumn + u" FROM Kinds WHERE ID = 1");
    return rows.empty() ? u"<none>" : rows[0];
  }
  std::unique_ptr<TkvLiveQuery> Query;
  std::unique_ptr<TDataSource> Source;
  std::unique_ptr<TForm> Form;
  TOpenRecorder Opener;
  TScriptedAnswerer Answers;
};

// Types as a user would, through key events, so the editor's own change handling runs. A line edit
// is fully selected first, so "Grace" replaces "Ada" instead of being added to it; any other
// widget gets the keys with no selection made here.
void TypeOver(QWidget* aEdit, const QString& aText) {
  if (auto* line = qobject_cast<QLineEdit*>(aEdit)) line->selectAll();
  QTest::keyClicks(aEdit, aText);
}

// ---- every kind ----

TEST_F(FieldEditors, EveryKindShowsItsFieldAndWritesTheEditedValueBackOnPost) {
  // One row of the table per kind of editor: how to make it, how to read what it shows, how to
  // change it as a user, and the text expected before the edit and in the database after it.
  struct TKind {
    const char* Kind;
    const char16_t* Column;
    std::function<TControl*()> Make;
    std::function<std::u16string(TControl*)> Shown;
    const char16_t* ShownText;
    // Has to go through a path that counts as a user's change, such as keys, a click or
    // SetColorAsUser, because the loop expects it alone to move the dataset to dsEdit.
    std::function<void(TControl*)> Edit;
    // The database's text form of the value, which can differ from what the editor shows: the date
    // editor shows "2026-03-14" alone, while the stored timestamp also carries " 00:00:00".
    const char16_t* Stored;
  };
  TDataSource* src = Source.get();
  TForm* form = Form.get();
  const std::vector<TKind> kinds = {
      {"text", u"Name",
       [&] {
         auto* e = new TkvDBTextEdit(form);
         e->SetDataSource(src);
         e->SetDataField(u"Name");
         return e;
       },
       [](TControl* c) { return dynamic_cast<TkvDBTextEdit*>(c)->Text(); }, u"Ada",
       [](TControl* c) { TypeOver(c->Widget(), "Grace"); }, u"Grace"},
      {"date", u"Due", [&] { return new TkvDBDateEdit(form, src, u"Due"); },
       [](TControl* c) { return dynamic_cast<TkvDBDateEdit*>(c)->Text(); }, u"2026-03-14",
       [](TControl* c) { dynamic_cast<TkvDBDateEdit*>(c)->setDate(QDate(2026, 4, 2)); }, u"2026-04-02 00:00:00"},
      {"spin", u"Qty", [&] { return new TkvDBSpinEdit(form, src, u"Qty"); },
       [](TControl* c) { return dynamic_cast<TkvDBSpinEdit*>(c)->Text(); }, u"7",
       [](TControl* c) { TypeOver(c->Widget()->findChild<QLineEdit*>(), "12"); }, u"12"},
      {"calculator", u"Amount",
       [&] {
         auto* e = new TkvDBCalculatorEdit(form);
         e->SetDataSource(src);
         e->SetDataField(u"Amount");
         return e;
       },
       [](TControl* c) { return dynamic_cast<TkvDBCalculatorEdit*>(c)->Text(); }, u"2.5",
       [](TControl* c) { TypeOver(c->Widget(), "1250.5"); }, u"1250.5"},
      {"check", u"Done", [&] { return new TkvDBCheckBox(form, src, u"Done"); },
       [](TControl* c) { return std::u16string(dynamic_cast<TkvDBCheckBox*>(c)->isChecked() ? u"on" : u"off"); },
       u"off", [](TControl* c) { dynamic_cast<TkvDBCheckBox*>(c)->click(); }, u"True"},
      {"link", u"WebSite", [&] { return new TkvDBURLCombo(form, src, u"WebSite"); },
       [](TControl* c) { return dynamic_cast<TkvDBURLCombo*>(c)->Text(); }, u"example.org",
       [](TControl* c) { TypeOver(c->Widget(), "https://example.com"); }, u"https://example.com"},
      {"file name", u"FileName", [&] { return new TkvDBFileNameEdit(form, src, u"FileName"); },
       [](TControl* c) { return dynamic_cast<TkvDBFileNameEdit*>(c)->Text(); }, u"",
       [](TControl* c) { TypeOver(c->Widget(), "/tmp/notes.txt"); }, u"/tmp/notes.txt"},
      {"colour", u"Colour",
       [&] {
         auto* e = new TkvColourEdit(form);
         e->SetDataSource(src);
         e->SetDataField(u"Colour");
         return e;
       },
       [](TControl* c) { return std::u16string(dynamic_cast<TkvColourEdit*>(c)->ColorValue() == 255 ? u"red" : u"?"); },
       u"red", [](TControl* c) { dynamic_cast<TkvColourEdit*>(c)->SetColorAsUser(kEmphasisGreen); }, u"7851161"},
  };
  // All kinds share one query and one row, one after the other. Each pass edits a different
  // column, and its Post brings the dataset back to dsBrowse for the next.
  for (const TKind& k : kinds) {
    SCOPED_TRACE(k.Kind);
    TControl* editor = k.Make();
    EXPECT_EQ(k.Shown(editor), k.ShownText);
    // Creating an editor and filling it from the field must not count as an edit; only the step
    // after this may change the state.
    ASSERT_EQ(Query->State(), dsBrowse);
    k.Edit(editor);
    EXPECT_EQ(Query->State(), dsEdit);
    Query->Post();
    EXPECT_EQ(Stored(k.Column), k.Stored);
    // Deleted at once so that the editors of earlier passes are no longer bound to the source
    // while later ones edit and post.
    delete editor;
  }
}

TEST_F(FieldEditors, AReadOnlyDatasetIsNeverPutIntoEdit) {
  // The query is closed before the read-only flag is set, and SetID then opens it again on the
  // same record with the flag in force.
  Query->CloseUnprepare();
  Query->SetReadOnly(true);
  Query->SetID(1);
  auto* text = new TkvDBTextEdit(Form.get());
  text->SetDataSource(Source.get());
  text->SetDataField(u"Name");
  auto* date = new TkvDBDateEdit(Form.get(), Source.get(), u"Due");
  auto* check = new TkvDBCheckBox(Form.get(), Source.get(), u"Done");
  auto* file = new TkvDBFileNameEdit(Form.get(), Source.get(), u"FileName");
  EXPECT_TRUE(text->ReadOnly());
  // Four ways to change a value are tried in turn: typed keys, a date set from code, a click and a
  // picked file. Each must leave both the dataset's state and the editor's displayed value alone,
  // so an editor may not keep a change that the dataset refused.
  TypeOver(text, "Grace");
  date->setDate(QDate(2027, 1, 1));
  check->click();
  SetEditorDialogs({.GetFileName = [](const std::u16string&) { return std::u16string(u"/tmp/x.txt"); }});
  file->LinkFile();
  EXPECT_EQ(Query->State(), dsBrowse);
  EXPECT_EQ(text->Text(), u"Ada");
  EXPECT_EQ(date->Text(), u"2026-03-14");
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(file->Text(), u"");
}

// ---- emphasis ----

TEST_F(FieldEditors, PinkTwiceReturnsToWhiteAndTheNextSaveWritesItsSection) {
  auto* edit = new TkvDBTextEdit(Form.get());
  edit->SetDataSource(Source.get());
  edit->SetDataField(u"Name");
  TkvPopupMenu* menu = edit->Emphasis.Menu();
  // The emphasis menu must be the very object the control pops up, otherwise the clicks below
  // would test a menu that no user can reach.
  ASSERT_EQ(edit->PopupMenu, menu);
  std::vector<std::u16string> captions;
  for (int32_t i = 0; i < menu->Items()->Count(); ++i) captions.push_back(menu->Items()->Items(i)->Caption());
  EXPECT_EQ(captions, (std::vector<std::u16string>{u"Set Font Bold", u"-", u"Set Emphasis Colour Pink",
                                                   u"Set Emphasis Colour Green"}));
  // Untouched: nothing is written.
  edit->SaveSettings();
  EXPECT_EQ(edit->GetIni()->AsString(), u"");
  menu->ItemByCaption(u"Set Emphasis Colour Pink")->Click();
  EXPECT_EQ(edit->Color(), kEmphasisPink);
  menu->ItemByCaption(u"Set Emphasis Colour Green")->Click();
  EXPECT_EQ(edit->Color(), kEmphasisGreen);
  menu->ItemByCaption(u"Set Emphasis Colour Pink")->Click();
  menu->ItemByCaption(u"Set Emphasis Colour Pink")->Click();
  EXPECT_EQ(edit->Color(), kEmphasisWhite);
  edit->SaveSettings();
  // The section name is the table name followed by the field name, Kinds and Name. White is
  // written out as 16777215 (hex FFFFFF) and not left out, because the user did change the colour
  // on the way, unlike the untouched save above.
  EXPECT_EQ(edit->GetIni()->ReadString(u"KindsName", u"Color", u""), u"16777215");
  EXPECT_EQ(edit->GetIni()->ReadString(u"KindsName", u"FontBold", u""), u"0");
  menu->ItemByCaption(u"Set Font Bold")->Click();
  EXPECT_TRUE(edit->Font().Style & fsBold);
  edit->SaveSettings();
  EXPECT_EQ(edit->GetIni()->ReadString(u"KindsName", u"FontBold", u""), u"1");
  menu->ItemByCaption(u"Set Font Bold")->Click();
  EXPECT_FALSE(edit->Font().Style & fsBold);
}

// Two editors on the same table show that the section is picked by field: KindsQty is applied to
// the Qty editor, while KindsName has no effect on the Due editor.
TEST_F(FieldEditors, LoadSettingsTakesColourAndBoldOfItsSectionOnly) {
  auto* spin = new TkvDBSpinEdit(Form.get(), Source.get(), u"Qty");
  auto* ini = new TkvMemIni;
  ini->SetAsString(u"[KindsQty]\r\nColor=" + U16(std::to_string(kEmphasisPink)) + u"\r\nFontBold=1\r\n\r\n");
  spin->SetIni(ini);
  spin->LoadSettings();
  EXPECT_EQ(spin->Color(), kEmphasisPink);
  EXPECT_TRUE(spin->Font().Style & fsBold);
  // Without its section: white, the font as it was.
  auto* date = new TkvDBDateEdit(Form.get(), Source.get(), u"Due");
  auto* other = new TkvMemIni;
  other->SetAsString(u"[KindsName]\r\nColor=255\r\nFontBold=1\r\n\r\n");
  date->SetIni(other);
  date->LoadSettings();
  EXPECT_EQ(date->Color(), kEmphasisWhite);
  EXPECT_FALSE(date->Font().Style & fsBold);
}

// Settings sections are named after a live query's table. A plain query is not one, so the editor
// must ignore a section that would otherwise match, and must leave the ini text as it was even
// after a colour is chosen by hand.
TEST_F(FieldEditors, AnEditorOverAnotherDatasetNeitherReadsNorWritesSettings) {
  TkvQuery plain(nullptr);
  plain.SQL()->SetText(u"SELECT ID, Name FROM Kinds");
  plain.Open();
  TDataSource source(nullptr);
  source.SetDataSet(&plain);
  auto* calc = new TkvDBCalculatorEdit(Form.get());
  calc->SetDataSource(&source);
  calc->SetDataField(u"Name");
  auto* ini = new TkvMemIni;
  ini->SetAsString(u"[KindsName]\r\nColor=255\r\n\r\n");
  calc->SetIni(ini);
  calc->LoadSettings();
  EXPECT_NE(calc->Color(), 255);
  calc->Emphasis.Menu()->ItemByCaption(u"Set Emphasis Colour Green")->Click();
  calc->SaveSettings();
  EXPECT_EQ(calc->GetIni()->AsString(), u"[KindsName]\r\nColor=255\r\n\r\n");
  // The form owns this editor and outlives the local source and query, so it is deleted here,
  // while both still exist.
  delete calc;
  plain.CloseUnprepare();
}

// ---- keys and buttons ----

TEST_F(FieldEditors, F2PutsTheDialogsDateInAndEnterDropsTheCalendarDown) {
  // The form is shown because the test sends keys to the date editor and drops its calendar down,
  // which needs a visible widget.
  Form->Show();
  auto* date = new TkvDBDateEdit(Form.get(), Source.get(), u"Due");
  date->SetParent(Form.get());
  date->SetBounds(10, 10, 160, 24);
  date->show();
  double asked = 0;
  SetEditorDialogs({.GetDate = [&](double aDate) {
    asked = aDate;
    return 46200.0;  // 2026-06-27
  }});
  QTest::keyClick(date, Qt::Key_F2);
  // Dates travel as day counts: 1 March 2026 is 46082, so the field's 14 March is 46095. The
  // callback must receive the field's current date as its starting point.
  EXPECT_EQ(asked, 46095);
  // F2 is answered by the dialog alone; only Enter, further down, may open the drop-down calendar.
  EXPECT_FALSE(date->DroppedDown());
  EXPECT_EQ(date->Text(), u"2026-06-27");
  EXPECT_EQ(Query->State(), dsEdit);
  QTest::keyClick(date, Qt::Key_Return);
  EXPECT_TRUE(date->DroppedDown());
  // Closes the calendar's popup window so that it does not stay open over the post and the
  // teardown.
  date->calendarWidget()->window()->hide();
  Query->Post();
  EXPECT_EQ(Stored(u"Due"), u"2026-06-27 00:00:00");
}

// Walks one editor through blank, cancelled, runnable, plain and absent files. Picking or typing a
// path is never refused here; the refusals come when the file is to be shown.
TEST_F(FieldEditors, TheFileNameEditorRefusesBlankMissingAndRunnableFiles) {
  auto* file = new TkvDBFileNameEdit(Form.get(), Source.get(), u"FileName");
  EXPECT_EQ(file->ButtonCount(), 2);
  EXPECT_EQ(file->Button(0)->width(), 48);
  file->ShowFile();
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"File \"\" does not exist or file-name field is blank");
  const QString dir = QString::fromStdString(Path("files"));
  // Real files are made on disk because showing a file depends on whether it exists and whether it
  // can be run.
  QDir().mkpath(dir);
  const QString text = dir + "/notes.txt", script = dir + "/run.sh";
  for (const QString& name : {text, script}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(name == script ? "#!/bin/sh\necho hi\n" : "plain notes\n");
  }
  // The execute permission is added to the script only, so the two files differ in mode as well as
  // in name and content.
  QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
  // A cancelled pick leaves the field as it was.
  SetEditorDialogs({.GetFileName = [](const std::u16string&) { return std::u16string(); }});
  file->LinkFile();
  EXPECT_EQ(Query->State(), dsBrowse);
  // The callback captures this variable by reference, so assigning to it later changes what the
  // next pick returns without installing a new callback.
  std::u16string next = FromQString(script);
  SetEditorDialogs({.GetFileName = [&](const std::u16string&) { return next; }});
  // F3 picks a file and F2 shows it, matching the two buttons used below. Both are sent as key
  // releases, unlike the date editor's F2, which is sent as a full click.
  QTest::keyRelease(file, Qt::Key_F3);
  EXPECT_EQ(file->Text(), FromQString(script));
  const size_t before = Dialogs.Messages.size();
  QTest::keyRelease(file, Qt::Key_F2);
  EXPECT_EQ(Dialogs.Messages.size(), before + 1);  // the opener's refusal
  EXPECT_TRUE(Opener.Opened.empty());
  next = FromQString(text);
  file->ClickButton(file->LinkFileButton);
  file->ClickButton(file->ShowFileButton);
  // Exactly one entry: the plain file was opened once, and the earlier attempt on the script left
  // nothing behind.
  EXPECT_EQ(Opener.Opened, (std::vector<std::u16string>{FromQString(text)}));
  file->SetTextAsUser(FromQString(dir + "/gone.txt"));
  file->ShowFile();
  EXPECT_EQ(Dialogs.Messages.back(), MissingFileMessage(FromQString(dir + "/gone.txt")));
  // A path to a file that does not exist is still a valid field value and is posted as typed; only
  // showing it fails.
  Query->Post();
  EXPECT_EQ(Stored(u"FileName"), FromQString(dir + "/gone.txt"));
}

TEST_F(FieldEditors, TheColourEditorsNonStandardColours) {
  auto* colour = new TkvColourEdit(Form.get());
  colour->SetDataSource(Source.get());
  colour->SetDataField(u"Colour");
  ASSERT_NE(colour->ColourMenu->ItemByCaption(u"Non-standard colours"), nullptr);
  EXPECT_EQ(colour->Hint(), u"Right click for non-standard colours");
  // Starts at -1, a value the field does not hold, so the check for 255 proves that the dialog was
  // called with the field's colour.
  TColor offered = -1;
  SetEditorDialogs({.GetColour = [&](TColor c) {
    offered = c;
    return TColor(0x00123456);
  }});
  colour->ColourMenu->ItemByCaption(u"Non-standard colours")->Click();
  EXPECT_EQ(offered, 255);
  Query->Post();
  // The chosen colour is stored as its plain decimal number: hex 123456 becomes 1193046.
  EXPECT_EQ(Stored(u"Colour"), U16(std::to_string(0x00123456)));
  colour->SetReadOnly(true);
  colour->ColourMenu->ItemByCaption(u"Non-standard colours")->Click();
  // With the editor itself read-only, the same menu item answers with a timed message.
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Data is read-only");
}

// Checks that the picture control remembers which record it last read. Asking for 5 twice runs one
// query. The record exists but its Photo is null, so the control counts as empty and its holder is
// hidden.
TEST_F(FieldEditors, TheImageWithSplitterReadsEachRecordOnce) {
  Exec(u"INSERT INTO Images (LinkID) VALUES (5)");
  TPanel host(nullptr);
  host.SetBounds(0, 0, 200, 200);
  auto* pic = new TkvDBImageWithSplitter(&host, u"Photo", alTop, true);
  ASSERT_NE(pic->Splitter, nullptr);
  EXPECT_EQ(pic->Splitter->Align(), alTop);
  pic->Execute(5);
  pic->Execute(5);
  EXPECT_EQ(pic->QueriesRun, 1);
  EXPECT_TRUE(pic->Empty());
  EXPECT_FALSE(pic->HolderPanel->Visible());
  EXPECT_EQ(pic->HolderPanel->Caption(), u"no image");
  pic->DataField.clear();
  // The beep counter is compared with its value just before the call, so beeps from earlier steps
  // do not matter.
  const int32_t beeps = BeepCount();
  // A new ID would normally need a new query; with no data field named, the control beeps and runs
  // none, so the count stays at 1.
  pic->Execute(6);
  EXPECT_EQ(BeepCount(), beeps + 1);
  EXPECT_EQ(pic->QueriesRun, 1);
}

// ---- conditional formats ----

TEST(EditorTexts, NumbersAndDatesInTheApplicationsFormatOnly) {
  struct TNumber {
    const char16_t* Text;
    bool Converts;
    double Value;
  } numbers[] = {{u"15", true, 15},     {u" -0.01 ", true, -0.01}, {u"+5", true, 5},     {u".5", true, 0.5},
                 {u"5.", true, 5},      {u"2e1", true, 20},        {u"1,234", false, 0}, {u"--1", false, 0},
                 {u"", false, 0},       {u"1.2.3", false, 0},      {u"e5", false, 0},    {u"12abc", false, 0},
                 {u"1e", false, 0}};
  for (const TNumber& n : numbers) {
    // A value that no case expects, so a conversion that reports success without setting the
    // result would fail.
    double v = -99;
    EXPECT_EQ(TryEditorNumber(n.Text, v), n.Converts) << U8(n.Text);
    if (n.Converts) EXPECT_DOUBLE_EQ(v, n.Value) << U8(n.Text);
  }
  struct TDate {
    const char16_t* Text;
    bool Converts;
    // Days since 30 December 1899, which is 0, with the time of day as the fraction: 12:00 adds
    // 0.5 and 06:00 adds 0.25. Months and days need two digits, and 29 February is accepted in
    // 2024 but not in 2026.
    double Value;
  } dates[] = {{u"2026-03-01", true, 46082},         {u"1899-12-30", true, 0},
               {u"2024-02-29", true, 45351},         {u"2026-03-01 12:00", true, 46082.5},
               {u"2026-03-01 06:00:00", true, 46082.25}, {u"2026-02-29", false, 0},
               {u"2026-13-01", false, 0},            {u"01/03/2026", false, 0},
               {u"2026-03-01 25:00", false, 0},      {u"2026-3-1", false, 0},
               {u"", false, 0}};
  for (const TDate& d : dates) {
    double v = -99;
    EXPECT_EQ(TryEditorDate(d.Text, v), d.Converts) << U8(d.Text);
    if (d.Converts) EXPECT_DOUBLE_EQ(v, d.Value) << U8(d.Text);
  }
}

// Fixes what each rule type means, which the names alone do not tell. With limits 20 and 10,
// cftBetween emphasises values below 10 or above 20, and cftOutside those strictly between them.
// The limits themselves are never emphasised: "2e1" reads as 20 and stays plain. Text that is no
// number is plain too; "1,234" taken as 1234 would have been emphasised.
TEST_F(FieldEditors, NumberRulesEmphasiseByOneMeaning) {
  struct TCase {
    TConditionalFormatType Type;
    const char16_t* Text;
    bool Emphasised;
  } cases[] = {
      {cftBetween, u"5", true},    {cftBetween, u"25", true},   {cftBetween, u"10", false},
      {cftBetween, u"15", false},  {cftBetween, u"20", false},  {cftOutside, u"15", true},
      {cftOutside, u"10", false},  {cftOutside, u"20", false},  {cftOutside, u"5", false},
      {cftOutside, u"25", false},  {cftAbove, u"20.5", true},   {cftAbove, u"20", false},
      {cftBelow, u"9.99", true},   {cftBelow, u"10", false},    {cftBetween, u"", false},
      {cftBetween, u"abc", false}, {cftBetween, u"1,234", false}, {cftBetween, u"2e1", false},
      {cftBetween, u"-", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    TCalcEdit edit(nullptr);
    TFont f = edit.Font();
    // Italic is set before the rule is attached, so the test can tell a restored original font
    // from a merely plain one.
    f.Style = fsItalic;
    edit.SetFont(f);
    new TkvcxConditionalFormat(&edit, kEmphasisPink, kEmphasisWhite, 20, 10, c.Type);
    // Emptying is a change only from a value.
    if (c.Text[0] == 0) edit.SetText(u"25");
    edit.SetText(c.Text);
    EXPECT_EQ(edit.Color(), c.Emphasised ? kEmphasisPink : kEmphasisWhite);
    // Emphasis replaces the style with bold alone instead of adding bold to italic, and the
    // original italic comes back when it ends.
    EXPECT_EQ(edit.Font().Style, c.Emphasised ? uint32_t(fsBold) : uint32_t(fsItalic));
  }
}

// With no further arguments the rule marks values below zero in red and bold. Attaching it leaves
// the grey background alone; from the first change on, plain values give white and not the earlier
// grey.
TEST_F(FieldEditors, RedBelowZeroAndNothingBeforeTheFirstChange) {
  TCalcEdit edit(nullptr);
  edit.SetColor(0x00C0C0C0);
  auto* rule = new TkvcxConditionalFormat(&edit);
  EXPECT_EQ(rule->EmphasisColor, 0x000000FF);
  EXPECT_EQ(edit.Color(), 0x00C0C0C0);  // nothing evaluated yet
  struct TCase {
    const char16_t* Text;
    bool Red;
  } cases[] = {{u"-0.01", true}, {u"0", false}, {u"5", false}, {u"-3", true}, {u"", false}};
  for (const TCase& c : cases) {
    edit.SetText(c.Text);
    EXPECT_EQ(edit.Color(), c.Red ? 0x000000FF : 0x00FFFFFF) << U8(c.Text);
    EXPECT_EQ((edit.Font().Style & fsBold) != 0, c.Red) << U8(c.Text);
  }
}

// The same meaning as for numbers, on day counts: cftBetween marks days before 1 March or after 31
// March, cftOutside the days between, and neither marks the two limits.
TEST_F(FieldEditors, DateRulesMeanWhatNumberRulesMean) {
  // 1 March and 31 March 2026.
  const double low = 46082, high = 46112;
  struct TCase {
    TConditionalFormatType Type;
    QDate Day;
    bool Emphasised;
  } cases[] = {
      {cftBetween, QDate(2026, 3, 15), false}, {cftBetween, QDate(2026, 3, 1), false},
      {cftBetween, QDate(2026, 4, 1), true},   {cftBetween, QDate(2026, 2, 27), true},
      {cftOutside, QDate(2026, 3, 15), true},  {cftOutside, QDate(2026, 3, 1), false},
      {cftOutside, QDate(2026, 3, 31), false}, {cftOutside, QDate(2026, 4, 1), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Day.toString(Qt::ISODate).toStdString());
    auto* date = new TkvDBDateEdit(Form.get(), Source.get(), u"Due");
    new TkvcxConditionalFormat(date, kEmphasisGreen, kEmphasisWhite, high, low, c.Type);
    date->setDate(c.Day);
    EXPECT_EQ(date->Color(), c.Emphasised ? kEmphasisGreen : kEmphasisWhite);
    // An empty date is no value, so the emphasis must go even where the rule had just applied.
    date->Clear();
    EXPECT_EQ(date->Color(), kEmphasisWhite);
    delete date;
    // Setting and clearing the date put the dataset into edit. Cancelling restores 14 March, so
    // the next case starts from the stored date and its setDate is a real change; the editor is
    // deleted first and does not follow the reset.
    Query->Cancel();
  }
}

// ---- pictures ----

class ScreenshotFieldEditors : public FieldEditors {
 protected:
  void SetUp() override {
    // Skips before the base set-up, so the query, source and form stay null and TearDown has to
    // cope with that.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    FieldEditors::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotFieldEditors, AnEditPanelOfEveryKind) {
  std::vector<TControl*> editors;
  // Puts a control on the next row, 34 pixels below the last, with its number beside it. The row
  // comes from the count of editors so far, so the push must stay last: the first lands at 10 and
  // the eighth at 10 + 7 * 34 = 248, well inside the 420-pixel form.
  auto place = [&](TControl* c, int h = 24) {
    c->SetParent(Form.get());
    c->SetBounds(110, 10 + int(editors.size()) * 34, 280, h);
    auto* label = new TLabel(Form.get());
    label->SetParent(Form.get());
    label->SetCaption(U16(std::to_string(editors.size() + 1)));
    label->SetBounds(10, 14 + int(editors.size()) * 34, 90, 18);
    editors.push_back(c);
  };
  auto* name = new TkvDBTextEdit(Form.get());
  name->SetDataSource(Source.get());
  name->SetDataField(u"Name");
  place(name);
  place(new TkvDBDateEdit(Form.get(), Source.get(), u"Due"));
  place(new TkvDBSpinEdit(Form.get(), Source.get(), u"Qty"));
  auto* amount = new TkvDBCalculatorEdit(Form.get());
  amount->SetDataSource(Source.get());
  amount->SetDataField(u"Amount");
  place(amount);
  place(new TkvDBCheckBox(Form.get(), Source.get(), u"Done"));
  place(new TkvDBURLCombo(Form.get(), Source.get(), u"WebSite"));
  place(new TkvDBFileNameEdit(Form.get(), Source.get(), u"FileName"));
  auto* colour = new TkvColourEdit(Form.get());
  colour->SetDataSource(Source.get());
  colour->SetDataField(u"Colour");
  place(colour);
  name->Emphasis.Menu()->ItemByCaption(u"Set Emphasis Colour Pink")->Click();
  amount->Emphasis.Menu()->ItemByCaption(u"Set Emphasis Colour Green")->Click();
  Form->Show();
  // Grabbing is left until the window is exposed and events have run a little longer, so that the
  // emphasis colours have been painted.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::qWait(50);
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/field-editors.png");
  // Inside the pink text editor, right of its text.
  const QRect r = name->geometry();
  // The editor's geometry is relative to the form, as is the grabbed image, so the coordinates
  // match when one image pixel is one widget pixel. The editor spans 110 to 389, which puts this
  // sample at 359, far from the short text "Ada".
  EXPECT_EQ(image.pixelColor(r.right() - 30, r.center().y()), QColor(255, 170, 204));
  const QRect g = amount->geometry();
  EXPECT_EQ(image.pixelColor(g.left() + 12, g.center().y()), QColor(153, 204, 119));
  // Every editor is on the panel, one below the other.
  for (size_t i = 1; i < editors.size(); ++i) EXPECT_GT(editors[i]->Top(), editors[i - 1]->Top());
}

}  // namespace
