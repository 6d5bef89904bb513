// The long-text editor, the percentage bar and the toolbar's text controls
// on the shared fixture, offscreen: tags collected from the text, a record
// tag of a business-object table offering to open the record, the read-only
// look, the bar above 100, "Font", "&Open" (a text file loaded, a file with
// NUL bytes refused), "&Save" (its filter and the file written) and a
// comment template at the caret. Every dialog goes through the scripted
// answerer. The Screenshot suite shows the editor with its toolbar.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextCursor>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uLiveQuery.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// ---- the rules ----

TEST(TextTags, EveryBracketWithALaterCloseIsATagInTextOrder) {
  // Positions count from 1: the first bracket has index 4 in the string and is reported as 5. The
  // closing bracket of "[b [c]" also ends the inner "[c]", so tags may overlap. The last "[open"
  // has no close and gives no tag.
  const std::u16string text = u"see [a] and [b [c] d] then [open";
  const std::vector<TkvTextTag> tags = CollectTextTags(text);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].Text, u"[a]");
  EXPECT_EQ(tags[0].Position, 5);
  EXPECT_EQ(tags[1].Text, u"[b [c]");  // to the first "]" after it
  EXPECT_EQ(tags[1].Position, 13);
  EXPECT_EQ(tags[2].Text, u"[c]");
  EXPECT_EQ(tags[2].Position, 16);
  // The tag is 132 characters long with its brackets and is cut to 120, so a cut tag has lost its
  // closing bracket.
  const std::u16string longTag = u"[" + std::u16string(130, u'x') + u"]";
  const std::vector<TkvTextTag> cut = CollectTextTags(longTag);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].Text.size(), 120u);
  // A close before an open does not pair with it, and an open at the very end has nothing after
  // it.
  EXPECT_TRUE(CollectTextTags(u"no tags ] here [").empty());
}

// The parser takes the table check as a callback, so the rule can be tested without a database.
// Brackets are optional, but the selection must be one known table, a space and one whole number.
// "[Customers 12 3]" fails for its extra part and "[Customers ]" for its missing number.
TEST(TextTags, ARecordTagNamesATableAndAWholeNumber) {
  auto isTable = [](const std::u16string& t) { return t == u"Customers" || t == u"Orders"; };
  struct TCase {
    const char16_t* Selection;
    bool Record;
    const char16_t* Table;
    int32_t ID;
  } cases[] = {
      {u"[Customers 12]", true, u"Customers", 12}, {u"Orders 7", true, u"Orders", 7},
      {u"[Customers twelve]", false, u"", 0},      {u"[Nobody 12]", false, u"", 0},
      {u"[Customers]", false, u"", 0},             {u"[Customers 12 3]", false, u"", 0},
      {u"[Customers ]", false, u"", 0},            {u"", false, u"", 0},
  };
  for (const TCase& c : cases) {
    std::u16string table;
    int32_t id = 0;
    EXPECT_EQ(ParseRecordTag(c.Selection, isTable, table, id), c.Record) << U8(c.Selection);
    // The table and ID are compared just for accepted tags; for a refused one the test makes no
    // demand on what the two output values hold.
    if (c.Record) {
      EXPECT_EQ(table, c.Table);
      EXPECT_EQ(id, c.ID);
    }
  }
}

TEST(TextFiles, BytesBecomeTextWithEveryCharacterKept) {
  // The three leading bytes are the UTF-8 byte order mark, which must not turn up in the text.
  // Characters such as "$", "&", braces and the tab pass through unchanged.
  EXPECT_EQ(TextOfFileBytes("\xEF\xBB\xBFna\xC3\xAFve $&{x}\t~"), u"na\u00EFve $&{x}\t~");
  EXPECT_EQ(TextOfFileBytes("caf\xE9"), u"caf\u00E9");  // no UTF-8: Latin-1
  // One four-byte sequence becomes one character outside the basic plane, which takes two units in
  // a UTF-16 string.
  EXPECT_EQ(TextOfFileBytes("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(TextOfFileBytes("\xC0\xAF"), u"\u00C0\u00AF");  // an overlong form is no UTF-8
}

// ---- the controls ----

class TCommentPicker : public TkvWindowService {
 public:
  // The text the next PickComments call hands back; an empty one stands for a user who picked
  // nothing.
  std::u16string Answer;
  std::vector<std::u16string> Asked;
  // Keeps caption and table as one string with a bar between them, so a test can compare both, and
  // the number of calls, in a single check.
  std::u16string PickComments(const std::u16string& Caption, const std::u16string& aLinkTable) override {
    Asked.push_back(Caption + u"|" + aLinkTable);
    return Answer;
  }
  // The remaining services are not needed by these tests and answer with neutral values: type 0,
  // no filter, no edited settings.
  int32_t PickTypeID(const std::u16string&, const std::u16string&, const std::u16string&) override { return 0; }
  void FilterDataset(TDataSet*) override {}
  bool EditIniSettings(const std::u16string&, std::u16string&) override { return false; }
};

class LongText : public kvtest::TFrameworkFixture {
 protected:
  // One row is enough: its text "first text" is the starting point of the editor tests, and its 40
  // feeds the percentage bar.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Notes (" + kvtest::FirstIDOne() + u", Memo CLOB, Done INTEGER, PRIMARY KEY (ID))",
            u"INSERT INTO Notes (Memo, Done) VALUES ('first text', 40)"};
  }
  // The base fixture comes first because the query needs its database. The search actions, the
  // answerer and the window service are registered globally and refer to members of this fixture,
  // so TearDown has to take them out again.
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Hooks.Current[u"Customers"] = 1;
    Query = std::make_unique<TkvLiveQuery>(nullptr, u"Notes");
    Query->SetID(1);
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 520, 300);
    Actions = std::make_unique<TActionList>(nullptr);
    for (const char16_t* c : {u"&Find...", u"Find &Next", u"&Replace..."}) Actions->Add(c);
    // The lambda looks the actions up through this fixture at each call; it must not outlive the
    // action list.
    SetSearchActionsProvider([this] {
      return std::vector<TAction*>{Actions->Actions(0), Actions->Actions(1), Actions->Actions(2)};
    });
    SetModalAnswerer(&Answers);
    SetWindowService(&Picker);
    Folder = QString::fromStdString(Path("texts"));
    QDir().mkpath(Folder);
  }
  // The global registrations go first, while the objects they refer to still exist. The form with
  // its bound editors goes before the query, and the query is closed before it is freed. The check
  // for a null query matters when a derived SetUp skips the test early: googletest still calls
  // TearDown then.
  void TearDown() override {
    SetWindowService(nullptr);
    SetModalAnswerer(nullptr);
    SetSearchActionsProvider(nullptr);
    Form.reset();
    if (Query) Query->CloseUnprepare();
    Query.reset();
    Actions.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  // The form owns the editor and frees it. The dataset is attached before the field is named, so
  // the memo's stored text is there as soon as the editor is returned.
  TkvDBCLOBEditor* MakeEditor() {
    auto* e = new TkvDBCLOBEditor(Form.get());
    e->SetAlign(alClient);
    e->OwnDataSource()->SetDataSet(Query.get());
    e->SetDataField(u"Memo");
    return e;
  }
  // Selects the first occurrence of the part. The first setPosition drops the anchor, and the
  // second moves just the caret and so stretches the selection. Offsets can be used as they are,
  // since both the text and the cursor count UTF-16 units. A missing part fails the test but
  // returns from this helper alone.
  void Select(TMemo* aMemo, const std::u16string& aPart) {
    const size_t at = aMemo->Text().find(aPart);
    ASSERT_NE(at, std::u16string::npos);
    QTextCursor c = aMemo->textCursor();
    c.setPosition(int(at));
    c.setPosition(int(at + aPart.size()), QTextCursor::KeepAnchor);
    aMemo->setTextCursor(c);
  }
  std::vector<std::u16string> Captions(TPopupMenu* aMenu) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < aMenu->Items()->Count(); ++i) out.push_back(aMenu->Items()->Items(i)->Caption());
    return out;
  }
  std::u16string StoredMemo() {
    const std::vector<std::u16string> rows = Rows(u"SELECT Memo FROM Notes WHERE ID = 1");
    return rows.empty() ? u"<none>" : rows[0];
  }
  std::unique_ptr<TkvLiveQuery> Query;
  std::unique_ptr<TForm> Form;
  std::unique_ptr<TActionList> Actions;
  TScriptedAnswerer Answers;
  TCommentPicker Picker;
  QString Folder;
};

// The menu is built anew at each popup from the selection and the text, so the test calls
// PopupMenuPopup after every change. The order is fixed: search items, the open item if the
// selection names a record, then the tags under their heading.
TEST_F(LongText, ARecordTagOffersToOpenItsRecordAndAWordOffersNothing) {
  TkvDBCLOBEditor* e = MakeEditor();
  e->SetTagSearching(true);
  e->SetText(u"Call about [Customers 12] and [Customers twelve] today");
  Select(e, u"[Customers 12]");
  e->PopupMenuPopup(e->Menu);
  EXPECT_EQ(Captions(e->Menu),
            (std::vector<std::u16string>{u"&Find...", u"Find &Next", u"&Replace...", u"-",
                                         u"Open Selected: \"Customers\" record", u"-", u"TAGS PRESENT IN THIS DATA",
                                         u"-", u"[Customers 12]", u"[Customers twelve]"}));
  ASSERT_NE(e->miOpenLink, nullptr);
  // Both bracketed parts are listed as tags, although just the first can be opened: being a tag
  // and naming a record are separate rules.
  EXPECT_EQ(e->TagsList->Count(), 2);
  EXPECT_FALSE(e->Menu->ItemByCaption(u"TAGS PRESENT IN THIS DATA")->Enabled);
  e->miOpenLink->Click();
  EXPECT_EQ(Hooks.Calls.back(), u"OpenRecord Customers 12");
  Select(e, u"[Customers twelve]");
  e->PopupMenuPopup(e->Menu);
  // The second popup must also clear the pointer left by the first, or it would still refer to an
  // item of the old menu.
  EXPECT_EQ(e->miOpenLink, nullptr);
  EXPECT_EQ(e->Menu->ItemByCaption(u"Open Selected: \"Customers\" record"), nullptr);
  // A tag item selects its tag.
  e->Menu->ItemByCaption(u"[Customers twelve]")->Click();
  EXPECT_EQ(FromQString(e->textCursor().selectedText()), u"[Customers twelve]");
  // No tags: the search items only.
  e->SetText(u"plain");
  e->PopupMenuPopup(e->Menu);
  // Without tags the heading and the separators go too, which leaves the three search items.
  EXPECT_EQ(Captions(e->Menu).size(), 3u);
}

// Checks that the read-only look can be undone, then feeds the bar from the Done field and by
// hand. 100 is still normal; 101 changes the colours and turns the text bold.
TEST_F(LongText, ReadOnlyLookAndTheBarAbove100) {
  TkvDBCLOBEditor* e = MakeEditor();
  e->SetReadOnly(true);
  EXPECT_TRUE(e->isReadOnly());
  EXPECT_EQ(e->Color(), 0x00DDDDDD);
  e->SetReadOnly(false);
  EXPECT_FALSE(e->isReadOnly());
  EXPECT_EQ(e->Color(), 0x00FFFFFF);
  TkvDBProgressBar bar(nullptr);
  TDataSource source(nullptr);
  source.SetDataSet(Query.get());
  bar.SetDataSource(&source);
  bar.SetDataField(u"Done");
  EXPECT_EQ(bar.Percent(), 40);
  struct TCase {
    uint16_t Percent;
    TColor Bar, Text;
    bool Bold;
  } cases[] = {{100, RGBToColor(192, 220, 192), clBlack, false}, {101, RGBToColor(128, 0, 0), clWhite, true}};
  for (const TCase& c : cases) {
    bar.SetPercent(c.Percent);
    EXPECT_EQ(bar.BarColor(), c.Bar);
    EXPECT_EQ(bar.TextColor(), c.Text);
    EXPECT_EQ(bar.TextBold(), c.Bold);
    // The filled part stops at 100 even for 101 percent; the excess shows in the colours and the
    // weight of the text.
    EXPECT_EQ(bar.Position(), 100);
  }
  // The bar is declared before the source and so is destroyed after it. Detaching here keeps it
  // from holding a source that is already gone.
  bar.SetDataSource(nullptr);
  TkvTopLabel label(nullptr);
  EXPECT_TRUE(label.Font().Style & fsBold);
  EXPECT_FALSE(label.AutoSize());
}

// The same call gives different buttons depending on the memo. The long-text editor gets tag
// searching switched on and "Find/Replace/Tags", which drops down the editor's own menu; a plain
// memo gets "Find/Replace" with the search actions.
TEST_F(LongText, TheTextControlsOverTheLongTextEditorAndOverAnotherMemo) {
  TkvDBCLOBEditor* e = MakeEditor();
  auto* bar = new TkvToolbar(Form.get());
  bar->AddTextControls(e);
  EXPECT_TRUE(e->TagSearching());
  for (const char16_t* c : {u"Font", u"&Open", u"&Save", u"Find/Replace/Tags"})
    EXPECT_TRUE(bar->ButtonByCaptionExists(c)) << U8(c);
  EXPECT_FALSE(bar->ButtonByCaptionExists(u"Find/Replace"));
  auto* open = dynamic_cast<TToolButton*>(bar->ControlByCaption(u"&Open"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Hint(), u"Open a file on disk for editing");
  EXPECT_EQ(dynamic_cast<TToolButton*>(bar->ControlByCaption(u"&Save"))->Hint(),
            u"Save text you have written to a file on disk");
  auto* tags = dynamic_cast<TToolButton*>(bar->ControlByCaption(u"Find/Replace/Tags"));
  EXPECT_EQ(tags->Hint(), u"Search, find and replace text ... ");
  EXPECT_EQ(tags->DropDownMenu(), e->Menu);
  EXPECT_EQ(bar->FileType, u"TXT files (*.txt|*.txt|All files (*.*)|*.*)");
  // Another memo: the system search actions, in its own menu too.
  TDBMemo other(nullptr);
  auto* bar2 = new TkvToolbar(Form.get());
  bar2->AddTextControls(&other);
  auto* find = dynamic_cast<TToolButton*>(bar2->ControlByCaption(u"Find/Replace"));
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(Captions(find->DropDownMenu()), (std::vector<std::u16string>{u"&Find...", u"Find &Next", u"&Replace..."}));
  // The plain memo started without a popup menu, so the toolbar has to create one and put the
  // three search actions in it.
  ASSERT_NE(other.PopupMenu, nullptr);
  EXPECT_EQ(Captions(other.PopupMenu).size(), 3u);
  // "Font" picks the memo's font.
  TModalAnswer font;
  // The answer is queued before the click, since the dialog is answered while the click is still
  // running. No answer left pending afterwards shows that the font dialog was really asked for.
  font.Result = mrOk;
  font.Font.Name = u"Courier";
  font.Font.Size = 13;
  Answers.Expect(TModalKind::Font, u"", font);
  bar->FontMenu->ItemByCaption(u"Choose a font for this window")->Click();
  EXPECT_EQ(e->Font().Size, 13);
  EXPECT_EQ(Answers.Pending(), 0u);
}

// Runs three dialogs in turn: a refused file, an accepted one and a cancelled one. The refused
// file comes first, while the text is still the stored one, so any trace of it would be seen.
TEST_F(LongText, OpenLoadsATextFileAndRefusesOneWithNulBytes) {
  TkvDBCLOBEditor* e = MakeEditor();
  auto* bar = new TkvToolbar(Form.get());
  bar->AddTextControls(e);
  const QString good = Folder + "/letter.txt", bad = Folder + "/picture.bin";
  {
    // The inner block closes the second stream, so its bytes are on disk before the editor reads
    // the file. Binary mode keeps the line ends as written.
    std::ofstream(good.toStdString(), std::ios::binary) << "Dear Ada,\r\nna\xC3\xAFve & {kept}\r\n";
    std::ofstream out(bad.toStdString(), std::ios::binary);
    // The length is given because the data holds NUL bytes, and the stream operator would stop at
    // the first. Three letters, two NULs and one more byte make 6.
    out.write("GIF\0\0\x01", 6);
  }
  std::u16string filter;
  // The answer is a function here so that it can note the filter of the request before it picks
  // the file.
  Answers.Expect(TModalKind::OpenFile, u"", [&](TModalRequest& r) {
    filter = r.Filter;
    TModalAnswer a;
    a.Result = mrOk;
    a.Text = FromQString(bad);
    return a;
  });
  bar->ControlByCaption(u"&Open")->Click();
  EXPECT_EQ(filter, u"TXT files (*.txt|*.txt|All files (*.*)|*.*)");
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_NE(Dialogs.Messages.back().find(u"is not a text file"), std::u16string::npos);
  // A refused file must leave no mark: the old text stays, and the record is not even put into
  // edit.
  EXPECT_EQ(e->Text(), u"first text");
  EXPECT_EQ(Query->State(), dsBrowse);
  TModalAnswer a;
  a.Result = mrOk;
  a.Text = FromQString(good);
  Answers.Expect(TModalKind::OpenFile, u"", a);
  bar->ControlByCaption(u"&Open")->Click();
  // The file's CR LF pairs arrive as single line feeds, while the accented letter, the ampersand
  // and the braces are kept.
  EXPECT_EQ(e->Text(), u"Dear Ada,\nna\u00EFve & {kept}\n");
  EXPECT_EQ(Query->State(), dsEdit);
  Query->Post();
  // Compares just the first 9 characters, "Dear Ada,", so the check does not depend on how line
  // ends are stored.
  EXPECT_EQ(StoredMemo().substr(0, 9), u"Dear Ada,");
  // A cancelled dialog changes nothing.
  Answers.Expect(TModalKind::OpenFile, u"", mrCancel);
  bar->ControlByCaption(u"&Open")->Click();
  EXPECT_EQ(Query->State(), dsBrowse);
}

// The dialog supplies the name, and the file is then read back in binary mode, so a byte order
// mark or an added line end would make the comparison fail.
TEST_F(LongText, SaveWritesTheTextWithTheTextFilter) {
  TkvDBCLOBEditor* e = MakeEditor();
  auto* bar = new TkvToolbar(Form.get());
  bar->AddTextControls(e);
  const QString name = Folder + "/saved.txt";
  std::u16string filter;
  Answers.Expect(TModalKind::SaveFile, u"", [&](TModalRequest& r) {
    filter = r.Filter;
    TModalAnswer a;
    a.Result = mrOk;
    a.Text = FromQString(name);
    return a;
  });
  bar->ControlByCaption(u"&Save")->Click();
  EXPECT_EQ(filter, u"TXT files (*.txt|*.txt|All files (*.*)|*.*)");
  std::ifstream in(name.toStdString(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "first text");
}

// Position 6 lies between "first " and "text", so a template added at the start or the end would
// give a different text.
TEST_F(LongText, ACommentTemplateGoesInAtTheCaretAndPutsTheRecordIntoEdit) {
  TkvDBCLOBEditor* e = MakeEditor();
  auto* bar = new TkvToolbar(Form.get());
  bar->AddTextControls(e);
  QTextCursor c = e->textCursor();
  c.setPosition(6);  // after "first "
  e->setTextCursor(c);
  Picker.Answer = u"[Customers 12] ";
  bar->tbAddTextClick(nullptr);
  // The table name in the question comes from the query behind the editor; the caption and the
  // table argument both carry it.
  EXPECT_EQ(Picker.Asked, (std::vector<std::u16string>{u"Select a \"Comment\" for the \"Notes\" table|Notes"}));
  EXPECT_EQ(e->Text(), u"first [Customers 12] text");
  // Inserting from code must start an edit just as typing does, or the Post that follows would
  // have nothing to store.
  EXPECT_EQ(Query->State(), dsEdit);
  Query->Post();
  EXPECT_EQ(StoredMemo(), u"first [Customers 12] text");
  // Nothing picked: nothing changes.
  Picker.Answer.clear();
  bar->tbAddTextClick(nullptr);
  // The Post above returned the record to browse, so this state shows that an empty answer did not
  // start a new edit.
  EXPECT_EQ(Query->State(), dsBrowse);
  // A memo whose dataset has no table name.
  TDBMemo plain(nullptr);
  auto* bar2 = new TkvToolbar(Form.get());
  bar2->AddTextControls(&plain);
  // This memo has no dataset, so there is no table to choose comments for; the user gets a short
  // message.
  bar2->tbAddTextClick(nullptr);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No Tablename, cannot add from template");
}

// ---- pictures ----

class ScreenshotLongText : public LongText {
 protected:
  void SetUp() override {
    // The skip returns before the shared set-up, so no form or query is made. The test body does
    // not run, but TearDown does and must cope with empty members.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    LongText::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
};

TEST_F(ScreenshotLongText, TheEditorWithItsToolbarsTextButtons) {
  TImageList images(nullptr, 16, 16);
  images.AddPlaceholders(100);
  auto* bar = new TkvToolbar(Form.get(), &images);
  TkvDBCLOBEditor* e = MakeEditor();
  bar->AddTextControls(e);
  TFont f = e->Font();
  f.Size = 11;
  e->SetFont(f);
  e->SetText(u"Met [Customers 12] on Monday.\nFollow up with [Orders 7].");
  Form->Show();
  // The grab needs a window that has been shown and laid out; the short wait after it gives
  // pending paint events time to run.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  QTest::qWait(50);
  const QImage image = Form->grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/long-text-editor.png");
  // The four text buttons left to right on the bar above the editor.
  int32_t last = -1;
  for (const char16_t* c : {u"Font", u"&Open", u"&Save", u"Find/Replace/Tags"}) {
    TControl* b = bar->ControlByCaption(c);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Widget()->isVisible()) << U8(c);
    EXPECT_GT(b->Left(), last) << U8(c);
    last = b->Left();
  }
  // The editor fills the client area left by the toolbar, so it must begin at or below the bar's
  // lower edge.
  EXPECT_GE(e->Top(), bar->Height());
  // The editor's white ground below its two lines.
  const QPoint low = e->mapTo(Form.get(), QPoint(e->width() / 3, e->height() - 10));
  EXPECT_EQ(image.pixelColor(low), QColor(255, 255, 255));
}

}  // namespace
