// The editors beside the basic edit and their data-aware forms: every bound
// kind shows its field and writes the user's change back at Post; values
// set in code and read-only datasets never start an edit; the calculator's
// arithmetic; the popup, button, link, colour and date editors' own rules.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbshell.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbdbeditors.h"
#include "platform/gui/zqbeditors.h"

namespace {

// One row of every field kind the editors bind.
class TEditorRow {
 public:
  // The table is made with Locked still false, because Append and Post need a dataset that may be
  // modified; aReadOnly takes effect only in the last statement. After Post the dataset is
  // browsing on this single row, the state the tests start from.
  explicit TEditorRow(bool aReadOnly = false) : Data(new TLockableMem) {
    Data->FieldDefs()->Add(u"Name", ftWideString, 40);
    Data->FieldDefs()->Add(u"Notes", ftWideString, 200);
    Data->FieldDefs()->Add(u"Done", ftBoolean);
    Data->FieldDefs()->Add(u"Count", ftInteger);
    Data->FieldDefs()->Add(u"Day", ftDateTime);
    Data->FieldDefs()->Add(u"Amount", ftFloat);
    Data->FieldDefs()->Add(u"Colour", ftInteger);
    Data->CreateDataSet();
    Data->Append();
    Data->FieldByName(u"Name")->SetAsString(u"Ada");
    Data->FieldByName(u"Notes")->SetAsString(u"first line");
    Data->FieldByName(u"Done")->SetAsBoolean(false);
    Data->FieldByName(u"Count")->SetAsInteger(7);
    // The whole part counts days and the fraction is the time, so .25 of a day is six hours.
    Data->FieldByName(u"Day")->SetAsDateTime(46095.25);  // 2026-03-14 06:00
    Data->FieldByName(u"Amount")->SetAsFloat(2.5);
    // The low byte is red, so 0x0000FF is pure red; the colour case checks for the same number.
    Data->FieldByName(u"Colour")->SetAsInteger(0x0000FF);
    Data->Post();
    Source.SetDataSet(Data.get());
    // The cast holds because the initialiser above made Data a TLockableMem; Data must not be
    // replaced by another kind of dataset before this line.
    static_cast<TLockableMem*>(Data.get())->Locked = aReadOnly;
  }
  // The source lets go of the dataset before either member is destroyed. Editors declared after
  // the row in a test are gone by then, so nothing bound is left to be told.
  ~TEditorRow() { Source.SetDataSet(nullptr); }
  std::unique_ptr<TMemDataSet> Data;
  TDataSource Source{nullptr};

 private:
  // Filled first, then made read-only.
  class TLockableMem : public TMemDataSet {
   public:
    // Starts unlocked so that the fixture can fill its row.
    TLockableMem() : TMemDataSet(nullptr) {}
    bool Locked = false;

   protected:
    // The editors meet a read-only dataset through this answer alone; the stored row is the same
    // in both modes.
    bool GetCanModify() override { return !Locked; }
  };
};

// Selecting everything first makes the first key replace the old text. The keys go through Qt's
// key events, so the editor takes them as the user's typing and not as a value set in code.
void TypeOver(QLineEdit* aEdit, const QString& aText) {
  aEdit->selectAll();
  QTest::keyClicks(aEdit, aText);
}

// One editor kind with its field, the text expected before the change, the change itself and the
// text expected after it. The tests that loop over these cases need no code for a single kind, so
// a new editor is covered by adding one entry to BoundCases.
struct TBoundCase {
  const char* Kind;
  const char16_t* Field;
  // Makes a new, unbound editor at each call, so no state passes from one test or case to the
  // next.
  std::function<std::unique_ptr<TControl>()> Make;
  // What the editor shows of the fixture row.
  std::function<std::u16string(TControl*)> Shown;
  // Compared twice: after binding, and in the read-only test again after the refused change.
  const char16_t* ShownText;
  // The user's change.
  std::function<void(TControl*)> Change;
  // The field's text after Post.
  const char16_t* Written;
};

// Gives null for a control of another class, and the case functions use the result unchecked.
// Make, Shown and Change of one entry must therefore name the same class.
template <class T>
T* As(TControl* c) {
  return dynamic_cast<T*>(c);
}

// Values that are not text are turned into text by each entry so that one comparison serves them
// all: a check becomes "on" or "off", red becomes "red". Written is the field's own text, so the
// colour 0x77CC99 is expected as 119*65536 + 204*256 + 153 = 7851161.
std::vector<TBoundCase> BoundCases() {
  return {
      {"text", u"Name", [] { return std::make_unique<TDBEdit>(nullptr); },
       [](TControl* c) { return As<TDBEdit>(c)->Text(); }, u"Ada",
       [](TControl* c) { TypeOver(As<TDBEdit>(c), "Grace"); }, u"Grace"},
      {"memo", u"Notes", [] { return std::make_unique<TDBMemo>(nullptr); },
       [](TControl* c) { return As<TDBMemo>(c)->Text(); }, u"first line",
       [](TControl* c) {
         auto* m = As<TDBMemo>(c);
         // The typed words must follow the existing text; with the cursor elsewhere they would
         // land inside it and the expected "first line and more" would not come out.
         m->moveCursor(QTextCursor::End);
         QTest::keyClicks(m, " and more");
       },
       u"first line and more"},
      {"check", u"Done", [] { return std::make_unique<TDBCheckBox>(nullptr); },
       [](TControl* c) { return std::u16string(As<TDBCheckBox>(c)->isChecked() ? u"on" : u"off"); }, u"off",
       [](TControl* c) { As<TDBCheckBox>(c)->click(); }, u"True"},
      {"spin", u"Count", [] { return std::make_unique<TDBSpinEdit>(nullptr); },
       [](TControl* c) { return As<TDBSpinEdit>(c)->Text(); }, u"7",
       [](TControl* c) { TypeOver(As<TDBSpinEdit>(c)->findChild<QLineEdit*>(), "42"); }, u"42"},
      {"date", u"Day", [] { return std::make_unique<TDBDateEdit>(nullptr); },
       [](TControl* c) { return As<TDBDateEdit>(c)->Text(); }, u"2026-03-14",
       [](TControl* c) { As<TDBDateEdit>(c)->setDate(QDate(2026, 4, 1)); }, u"2026-04-01"},
      {"navigator", u"Day", [] { return std::make_unique<TDBDateNavigator>(nullptr); },
       [](TControl* c) {
         // The ISO form gives the same year-month-day text as the date edit, without depending on
         // the locale.
         return FromQString(As<TDBDateNavigator>(c)->selectedDate().toString(Qt::ISODate));
       },
       u"2026-03-14", [](TControl* c) { As<TDBDateNavigator>(c)->setSelectedDate(QDate(2026, 5, 2)); },
       u"2026-05-02"},
      {"calc", u"Amount", [] { return std::make_unique<TDBCalcEdit>(nullptr); },
       [](TControl* c) { return As<TDBCalcEdit>(c)->Text(); }, u"2.5",
       [](TControl* c) { TypeOver(As<TDBCalcEdit>(c), "-12.75"); }, u"-12.75"},
      {"popup", u"Name", [] { return std::make_unique<TDBPopupEdit>(nullptr); },
       [](TControl* c) { return As<TDBPopupEdit>(c)->Text(); }, u"Ada",
       [](TControl* c) { TypeOver(As<TDBPopupEdit>(c), "Lin"); }, u"Lin"},
      {"button", u"Notes", [] { return std::make_unique<TDBButtonEdit>(nullptr); },
       [](TControl* c) { return As<TDBButtonEdit>(c)->Text(); }, u"first line",
       [](TControl* c) { TypeOver(As<TDBButtonEdit>(c), "/tmp/a b.txt"); }, u"/tmp/a b.txt"},
      {"link", u"Name", [] { return std::make_unique<TDBHyperlinkEdit>(nullptr); },
       [](TControl* c) { return As<TDBHyperlinkEdit>(c)->Text(); }, u"Ada",
       [](TControl* c) { TypeOver(As<TDBHyperlinkEdit>(c), "example.org"); }, u"example.org"},
      {"colour", u"Colour", [] { return std::make_unique<TDBColorEdit>(nullptr); },
       [](TControl* c) { return std::u16string(As<TDBColorEdit>(c)->ColorValue() == 0x0000FF ? u"red" : u"?"); },
       u"red", [](TControl* c) { As<TDBColorEdit>(c)->SetColorAsUser(0x77CC99); }, u"7851161"},
  };
}

// Casts across from the control to its binding side, which every bound editor here has besides
// TControl. The function returns void because ASSERT_NE needs that; a failed assertion leaves Bind
// only, not the test that called it.
void Bind(TControl* c, TDataSource* aSource, const std::u16string& aField) {
  auto* b = dynamic_cast<TDBBinding*>(c);
  ASSERT_NE(b, nullptr);
  b->SetDataSource(aSource);
  b->SetDataField(aField);
}

TEST(DBEditors, EveryKindShowsItsFieldAndWritesTheUsersChangeAtPost) {
  for (const TBoundCase& k : BoundCases()) {
    // Adds the kind to each failure message, since all kinds run through the same lines.
    SCOPED_TRACE(k.Kind);
    TEditorRow row;
    std::unique_ptr<TControl> editor = k.Make();
    Bind(editor.get(), &row.Source, k.Field);
    EXPECT_EQ(k.Shown(editor.get()), k.ShownText);
    // Showing the field must not count as a change by the user.
    EXPECT_EQ(row.Data->State(), dsBrowse);
    k.Change(editor.get());
    // The change alone puts the dataset into edit; the test never calls Edit itself.
    EXPECT_EQ(row.Data->State(), dsEdit);
    // Post is what makes the editor hand its value to the field, so the field is read only after
    // it.
    row.Data->Post();
    TField* f = row.Data->FieldByName(k.Field);
    std::u16string written = f->AsString();
    // Date fields are compared by day only: QDateOfDate drops the time and the ISO text matches
    // the form used in Written.
    if (f->DataType() == ftDateTime) written = FromQString(QDateOfDate(f->AsDateTime()).toString(Qt::ISODate));
    EXPECT_EQ(written, k.Written);
  }
}

// Runs the same user changes against a locked dataset. Typing "Grace" over "Ada", for example,
// must leave the dataset browsing and the editor showing "Ada" again.
TEST(DBEditors, AReadOnlyDatasetIsNeverPutIntoEdit) {
  for (const TBoundCase& k : BoundCases()) {
    SCOPED_TRACE(k.Kind);
    TEditorRow row(true);
    std::unique_ptr<TControl> editor = k.Make();
    Bind(editor.get(), &row.Source, k.Field);
    k.Change(editor.get());
    EXPECT_EQ(row.Data->State(), dsBrowse);
    // The field is shown again, unchanged.
    EXPECT_EQ(k.Shown(editor.get()), k.ShownText);
  }
}

TEST(DBEditors, MovingToAnotherRecordShowsItAndForgetsNothingPosted) {
  TEditorRow row;
  row.Data->Append();
  row.Data->FieldByName(u"Name")->SetAsString(u"Bea");
  // The appended record stays current after Post, so the editor bound next starts with "Bea" and
  // not with the first row.
  row.Data->Post();
  TDBEdit edit(nullptr);
  Bind(&edit, &row.Source, u"Name");
  EXPECT_EQ(edit.Text(), u"Bea");
  row.Data->First();
  EXPECT_EQ(edit.Text(), u"Ada");
  // A value set in code is not the user's: no edit starts.
  edit.SetText(u"code");
  // The text "code" now differs from the field, yet the dataset is still browsing; only typing may
  // start the edit.
  EXPECT_EQ(row.Data->State(), dsBrowse);
  TypeOver(&edit, "Ann");
  row.Data->Next();  // posts the edit
  EXPECT_EQ(edit.Text(), u"Bea");
  row.Data->First();
  EXPECT_EQ(edit.Text(), u"Ann");
  // An emptied editor writes null.
  TypeOver(&edit, "x");
  // Taking back the single "x" leaves an empty text that the user made, so it counts as a change
  // and Post stores null rather than an empty string.
  QTest::keyClick(&edit, Qt::Key_Backspace);
  row.Data->Post();
  EXPECT_TRUE(row.Data->FieldByName(u"Name")->IsNull());
}

// Six editors share one source, so an edit wrongly started by any of them would show in the one
// state checked below. Each value set in code differs from the row's, for example 99 against 7, so
// no call passes merely because nothing changed.
TEST(DBEditors, ValuesSetInCodeNeverStartAnEdit) {
  TEditorRow row;
  TDBMemo memo(nullptr);
  Bind(&memo, &row.Source, u"Notes");
  TDBSpinEdit spin(nullptr);
  Bind(&spin, &row.Source, u"Count");
  TDBDateEdit date(nullptr);
  Bind(&date, &row.Source, u"Day");
  TDBDateNavigator nav(nullptr);
  Bind(&nav, &row.Source, u"Day");
  TDBCalcEdit calc(nullptr);
  Bind(&calc, &row.Source, u"Amount");
  TDBColorEdit colour(nullptr);
  Bind(&colour, &row.Source, u"Colour");
  memo.SetText(u"set in code");
  spin.SetValue(99);
  date.SetDate(46000);
  nav.SetDate(46001);
  calc.SetValue(1.5);
  colour.SetColorValue(0x123456);
  EXPECT_EQ(row.Data->State(), dsBrowse);
  // Typing into the memo is the user's.
  memo.moveCursor(QTextCursor::End);
  // Shows that the editors are still able to start an edit, which the check above alone would not
  // prove.
  QTest::keyClicks(&memo, "!");
  EXPECT_EQ(row.Data->State(), dsEdit);
}

TEST(DBEditors, ANullDateShowsAnEmptyEditAndAnEmptiedEditWritesNull) {
  TEditorRow row;
  // A field can be cleared only while the record is being edited, so the null is made by Edit,
  // Clear and Post before the editor is bound.
  row.Data->Edit();
  row.Data->FieldByName(u"Day")->Clear();
  row.Data->Post();
  TDBDateEdit edit(nullptr);
  Bind(&edit, &row.Source, u"Day");
  EXPECT_TRUE(edit.IsNull());
  EXPECT_EQ(edit.Text(), u"");
  // Stands for the user's choice of a day: unlike SetDate it starts an edit, and its result tells
  // whether the change was taken.
  ASSERT_TRUE(edit.SetDateAsUser(46100));
  row.Data->Post();
  EXPECT_EQ(row.Data->FieldByName(u"Day")->AsDateTime(), 46100);
  // A time edit keeps the field's day and changes its time.
  TDBDateEdit time(nullptr);
  // The kind is set before binding, so the field is shown as a time from the start.
  time.SetKind(dekTime);
  Bind(&time, &row.Source, u"Day");
  // The field holds 46100 with no fraction, which is midnight.
  EXPECT_EQ(time.Text(), u"00:00:00");
  ASSERT_TRUE(time.SetDateAsUser(0.5));
  row.Data->Post();
  // The time edit was given 0.5, noon, and the field's day was kept: 46100 + 0.5 = 46100.5.
  // Writing the bare 0.5 would have lost the day.
  EXPECT_DOUBLE_EQ(row.Data->FieldByName(u"Day")->AsDateTime(), 46100.5);
}

TEST(DBEditors, ThePictureOfABlobFieldIsShownAndBytesThatAreNoPictureShowNone) {
  TMemDataSet d(nullptr);
  d.FieldDefs()->Add(u"Photo", ftBlob);
  d.CreateDataSet();
  // Small and of one colour, so size and a single pixel are enough to recognise it. PNG is
  // lossless, which lets the pixel be compared exactly.
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  d.Append();
  // The size is passed along because PNG data holds zero bytes; a string made from the pointer
  // alone would end at the first of them.
  d.FieldByName(u"Photo")->SetAsVariant(Variant::FromAnsiString(std::string(png.constData(), size_t(png.size()))));
  d.Post();
  d.Append();
  d.FieldByName(u"Photo")->SetAsVariant(Variant::FromAnsiString("not a picture"));
  d.Post();
  TDataSource source(nullptr);
  source.SetDataSet(&d);
  TDBImageEdit edit(nullptr);
  edit.SetDataSource(&source);
  edit.SetDataField(u"Photo");
  // The second record is current after the last Post, and its bytes decode to no picture, so the
  // editor is empty rather than failing.
  EXPECT_TRUE(edit.Empty());
  // Moving to the first record makes the editor load the picture that record holds.
  d.First();
  ASSERT_FALSE(edit.Empty());
  EXPECT_EQ(edit.Image().size(), QSize(8, 6));
  EXPECT_EQ(edit.Image().pixelColor(2, 2), QColor(10, 200, 30));
  source.SetDataSet(nullptr);
}

// ---- The editors' own rules ----

TEST(Calculator, KeysAreWorkedOutAsAPocketCalculatorDoes) {
  // Some cases show special keys: '<' takes back the 9, so 9<3 gives 3; 200+10% shows 20, a tenth
  // of 200, before any '='; C drops the 12, leaving 3+4. A second point in 1..5 and a second plus
  // in 3++4 change nothing.
  struct TCase {
    const char16_t* Keys;
    const char16_t* Display;
  } cases[] = {
      {u"12+30=", u"42"},     {u"7*6-2=", u"40"},   {u"1.5*4=", u"6"},       {u"10/4=", u"2.5"},
      {u"9<3=", u"3"},        {u"5/0=", u"0"},      {u"200+10%", u"20"},     {u"12C3+4=", u"7"},
      {u"1..5=", u"1.5"},     {u"3++4=", u"7"},
  };
  for (const TCase& c : cases) {
    TCalculator calc;
    for (const char16_t* k = c.Keys; *k != 0; ++k) calc.Key(*k);
    EXPECT_EQ(calc.Display(), c.Display) << QString::fromStdU16String(c.Keys).toStdString();
  }
  // Division by zero shows 0, which a real result could show too, so the error flag is checked on
  // its own.
  TCalculator div;
  for (char16_t k : std::u16string(u"5/0=")) div.Key(k);
  EXPECT_TRUE(div.Error());
}

TEST(CalcEdit, ShowsPrecisionAndSeparatorsAndTheCalculatorWritesItsResult) {
  TCalcEdit edit(nullptr);
  edit.SetUseThousandSeparator(true);
  edit.SetValue(1234567.25);
  EXPECT_EQ(edit.Text(), u"1,234,567.25");
  // The separators are display only; the value is read back without loss.
  EXPECT_DOUBLE_EQ(edit.Value(), 1234567.25);
  edit.SetValue(-1000);
  EXPECT_EQ(edit.Text(), u"-1,000");
  edit.SetUseThousandSeparator(false);
  // Precision counts significant digits, not decimals: with 3, the number 3.14159 becomes 3.14.
  edit.SetPrecision(3);
  edit.SetValue(3.14159);
  EXPECT_EQ(edit.Text(), u"3.14");
  // Back to 15 digits, so the short precision does not touch the results that follow.
  edit.SetPrecision(15);
  int edits = 0;
  edit.OnEdited = [&](TObject*) { ++edits; };
  edit.SetValue(8);
  EXPECT_EQ(edits, 0);
  edit.DropDown();
  ASSERT_TRUE(edit.DroppedDown());
  // Each key button is found by its object name. The calculator starts from the edit's 8, so the
  // keys give 8*5 = 40; '=' writes that to the edit, closes the drop-down and reports one edit.
  for (const char* k : {"CalcKey_*", "CalcKey_5", "CalcKey_="}) {
    auto* b = edit.PopupWindow()->findChild<QAbstractButton*>(k);
    ASSERT_NE(b, nullptr) << k;
    b->click();
  }
  EXPECT_FALSE(edit.DroppedDown());
  EXPECT_EQ(edit.Text(), u"40");
  EXPECT_EQ(edits, 1);
  // Escape-like close keeps the text.
  edit.DropDown();
  // The 9 reaches only the calculator; closing with false throws its display away.
  edit.Calculator().Key(u'9');
  edit.CloseUp(false);
  EXPECT_EQ(edit.Text(), u"40");
  // A read-only editor opens no calculator.
  edit.SetReadOnly(true);
  edit.DropDown();
  EXPECT_FALSE(edit.DroppedDown());
}

TEST(PopupEdit, TheDropDownShowsItsControlAndTellsEachStepOnce) {
  TPopupEdit edit(nullptr);
  // The drop-down takes the edit's width, which is checked as 150 below.
  edit.resize(150, 22);
  edit.show();
  TListBox list(nullptr);
  list.Add(u"one");
  edit.SetPopupControl(&list);
  std::vector<std::string> steps;
  edit.OnInitPopup = [&](TObject*) { steps.push_back("init"); };
  edit.OnPopup = [&](TObject*) { steps.push_back("popup"); };
  edit.OnCloseUp = [&](TObject*) { steps.push_back("closeup"); };
  edit.DropDown();
  ASSERT_TRUE(edit.DroppedDown());
  EXPECT_TRUE(list.isVisible());
  EXPECT_EQ(list.Parent(), edit.PopupWindow());
  EXPECT_EQ(edit.PopupWindow()->width(), 150);
  // A second DropDown must not repeat the init and popup steps; the list of steps below would show
  // it.
  edit.DropDown();  // already down: nothing
  edit.CloseUp();
  EXPECT_FALSE(edit.DroppedDown());
  edit.CloseUp();  // already closed: nothing
  // OnInitPopup comes before OnPopup, which leaves it room to prepare the control before it is
  // seen.
  EXPECT_EQ(steps, (std::vector<std::string>{"init", "popup", "closeup"}));
  // The keyboard opens it too.
  QTest::keyClick(&edit, Qt::Key_F4);
  EXPECT_TRUE(edit.DroppedDown());
  edit.CloseUp();
  // Handing over null takes the list out of the popup window, so this local object no longer has a
  // parent.
  edit.SetPopupControl(nullptr);
  EXPECT_EQ(list.Parent(), nullptr);
}

TEST(ButtonEdit, ButtonsClickByIndexAndDisabledOnesDoNothing) {
  TButtonEdit edit(nullptr);
  edit.resize(200, 22);
  EXPECT_EQ(edit.AddButton(u"View", -1, 48), 0);
  EXPECT_EQ(edit.AddButton(u"Pick", -1, 48), 1);
  std::vector<int32_t> clicks;
  edit.OnButtonClick = [&](TObject*, int32_t i) { clicks.push_back(i); };
  // A click on the button itself and ClickButton both end in OnButtonClick with the button's
  // index.
  edit.Button(1)->click();
  edit.ClickButton(0);
  edit.SetButtonEnabled(0, false);
  edit.ClickButton(0);
  // There is no button 5, and such an index is ignored.
  edit.ClickButton(5);
  EXPECT_EQ(clicks, (std::vector<int32_t>{1, 0}));
  // The buttons sit at the right end, the last one outermost.
  EXPECT_EQ(edit.Button(1)->geometry().right(), 198);
  EXPECT_EQ(edit.Button(0)->geometry().right() + 1, edit.Button(1)->geometry().left());
}

// Takes the place of the shell's opener, so the test sees which addresses are passed on and no
// browser starts.
class TOpenRecorder : public TShellOpener {
 public:
  std::vector<std::u16string> Opened;

 protected:
  // Answers true, so OpenLink reports success for each address that gets this far.
  bool DoOpen(const std::u16string& Target, TShellTarget, std::u16string&) override {
    Opened.push_back(Target);
    return true;
  }
  bool DoPrint(const std::u16string&, std::u16string&) override { return false; }
};

TEST(HyperlinkEdit, OnlyWebAddressesAreOpened) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Link;
  } cases[] = {{u"example.org", u"http://example.org"},
               {u" https://example.org/a?b=1 ", u"https://example.org/a?b=1"},
               {u"", u""},
               {u"file:///etc/passwd", u"file:///etc/passwd"}};
  for (const TCase& c : cases) EXPECT_EQ(THyperlinkEdit::LinkOf(c.Text), c.Link);
  TOpenRecorder recorder;
  // The opener is shared by the program and the recorder is a local object, so it has to be taken
  // out again before the test ends.
  SetShellOpener(&recorder);
  THyperlinkEdit edit(nullptr);
  std::u16string error;
  edit.SetText(u"example.org");
  EXPECT_TRUE(edit.OpenLink(error));
  edit.SetText(u"file:///etc/passwd");
  EXPECT_FALSE(edit.OpenLink(error));
  EXPECT_FALSE(error.empty());
  edit.SetText(u"   ");
  EXPECT_FALSE(edit.OpenLink(error));
  SetShellOpener(nullptr);
  // The file address and the blank text were turned down before the opener was asked.
  EXPECT_EQ(recorder.Opened, (std::vector<std::u16string>{u"http://example.org"}));
}

TEST(ColorEdit, AColourOutsideThePaletteGetsOneEntryOfItsOwn) {
  TColorEdit edit(nullptr);
  const int palette = int(TColorEdit::Palette().size());
  EXPECT_EQ(edit.count(), palette);
  // A colour of the palette selects its own entry and adds none.
  edit.SetColorValue(TColorEdit::Palette()[3]);
  EXPECT_EQ(edit.currentIndex(), 3);
  edit.SetColorValue(0x123456);
  EXPECT_EQ(edit.count(), palette + 1);
  // A second foreign colour replaces the first in the extra entry, so the list does not grow with
  // each new colour.
  edit.SetColorValue(0x654321);
  EXPECT_EQ(edit.count(), palette + 1);
  EXPECT_EQ(edit.ColorValue(), 0x654321);
  // The number keeps red in its low byte while the text runs red, green, blue: 0x654321 has red
  // 21, green 43 and blue 65, hence #214365.
  EXPECT_EQ(edit.currentText(), "#214365");
}

TEST(DateEdit, KindsTextsAndTheDropDown) {
  TDateEdit edit(nullptr);
  edit.resize(140, 22);
  edit.show();
  int changes = 0;
  edit.OnChange = [&](TObject*) { ++changes; };
  edit.SetDateTime(46095.75);
  // The date kind shows the day alone, and Date() gives it without the .75.
  EXPECT_EQ(edit.Text(), u"2026-03-14");
  EXPECT_EQ(edit.Date(), 46095);
  edit.SetKind(dekDateTime);
  edit.SetDateTime(46095.75);
  EXPECT_EQ(edit.Text(), u"2026-03-14 18:00:00");
  EXPECT_DOUBLE_EQ(edit.DateTime(), 46095.75);
  edit.SetKind(dekTime);
  // For a time, the value is only the fraction of a day: 0.25 is six o'clock.
  edit.SetDateTime(0.25);
  EXPECT_EQ(edit.Text(), u"06:00:00");
  EXPECT_DOUBLE_EQ(edit.DateTime(), 0.25);
  edit.Clear();
  EXPECT_TRUE(edit.IsNull());
  EXPECT_EQ(edit.Text(), u"");
  // Covers every call so far, Clear included: values set in code do not raise OnChange.
  EXPECT_EQ(changes, 0);
  edit.SetKind(dekDate);
  edit.SetDate(46095);
  edit.DropDown();
  EXPECT_TRUE(edit.DroppedDown());
  // Closes the drop-down without choosing a day, so the read-only check below starts from a closed
  // one.
  edit.calendarWidget()->window()->hide();
  edit.SetReadOnly(true);
  edit.DropDown();
  EXPECT_FALSE(edit.DroppedDown());
}

TEST(DateNavigator, AReadOnlyNavigatorKeepsItsDate) {
  TDateNavigator nav(nullptr);
  int changes = 0;
  nav.OnChange = [&](TObject*) { ++changes; };
  nav.SetDate(46095);
  EXPECT_EQ(changes, 0);
  // The calendar's own setSelectedDate stands for the user's click and raises OnChange, while
  // SetDate above does not.
  nav.setSelectedDate(QDate(2026, 3, 20));
  EXPECT_EQ(changes, 1);
  nav.SetReadOnly(true);
  nav.setSelectedDate(QDate(2026, 3, 25));
  // The refused day is put back to the 20th, and putting it back is not reported as a change.
  EXPECT_EQ(nav.selectedDate(), QDate(2026, 3, 20));
  EXPECT_EQ(changes, 1);
}

}  // namespace
