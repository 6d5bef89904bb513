// The data-bound layouts on the shared fixture database, offscreen: the
// default editor of each field type and its read-only look, the fixed
// controls of the framework's field names, the layout of a ledger row (the
// ID label at the top, the bold Name box, the grey bold Amount in the
// currency format, the Notes group), a layout over a read-only query that
// never puts its dataset into edit, the reset of the stored arrangement,
// and the read-only record panel following a master through results of 0,
// 1 and 2 rows. The Screenshot suite runs under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/data/uSystemDB.h"
#include "framework/layouts/uDataLayouts.h"
#include "framework/layouts/uDataLayoutsLogic.h"
#include "framework/layouts/uGrids.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

// ---- The rules -------------------------------------------------------------------------------

TEST(DefaultEditors, ByFieldTypeWithTheirWidthsAndReadOnlyLook) {
  // In these rows the read-only look takes one of two forms: ROText (with Bold) for calculator,
  // date, date-time and text editors, Grey for spin, check box and long text. TabStop is false
  // exactly in the rows where one of the two is set.
  struct TCase {
    TFieldType Type;
    const char16_t* Name;
    // The two flags are separate inputs because the editors treat them differently. The spin and
    // check box rows turn grey for a read-only field but stay plain for a read-only query, while a
    // calculator or a text editor changes its look for either flag.
    bool FieldRO, QueryRO;
    TkvDefaultEditorKind Kind;
    // A width of 0 in the plan does not mean an invisible control: the spin editor planned here
    // with 0 comes out 60 wide in the layout test further down.
    int32_t Width;
    bool Bold, ROText, Grey, TabStop;
  } cases[] = {
      {ftInteger, u"Qty", false, false, lekSpin, 0, false, false, false, true},
      {ftInteger, u"Qty", true, false, lekSpin, 0, false, false, true, false},
      // a writable field of a read-only query keeps the plain look
      {ftSmallint, u"Qty", false, true, lekSpin, 0, false, false, false, true},
      {ftBoolean, u"Paid", false, true, lekCheckBox, 30, false, false, false, true},
      {ftBoolean, u"Paid", true, false, lekCheckBox, 30, false, false, true, false},
      {ftFloat, u"Rate", false, false, lekCalculator, 100, false, false, false, true},
      {ftCurrency, u"Amount", true, false, lekCalculator, 130, true, true, false, false},
      {ftBCD, u"Amount", false, true, lekCalculator, 130, true, true, false, false},
      {ftDate, u"Due", false, false, lekDate, 100, false, false, false, true},
      {ftDate, u"Due", false, true, lekDate, 100, true, true, false, false},
      {ftTimeStamp, u"At", false, false, lekDateTime, 165, false, false, false, true},
      {ftTime, u"At", true, false, lekDateTime, 165, true, true, false, false},
      {ftBlob, u"Photo", false, false, lekImage, 0, false, false, false, true},
      {ftMemo, u"Notes", false, false, lekLongText, 0, false, false, false, true},
      {ftWideMemo, u"Notes", false, true, lekLongText, 0, false, false, true, false},
      {ftString, u"Town", false, false, lekText, 130, false, false, false, true},
      {ftWideString, u"Name", false, false, lekText, 130, true, false, false, true},
      {ftWideString, u"Title", true, false, lekText, 130, true, true, false, false},
      // a type without an editor of its own gets the text editor
      {ftVarBytes, u"Key", false, false, lekText, 130, false, false, false, true},
      {ftGuid, u"Key", false, true, lekText, 130, true, true, false, false},
  };
  for (const TCase& c : cases) {
    // The fifth argument says whether the database is Unicode. It is true for the whole table, so
    // the syntax editor is tested apart from it, below the loop.
    const TkvDefaultEditorPlan p =
        DefaultEditorPlan(c.Type, c.Name, c.FieldRO, c.QueryRO, true, u"#,##0.00", u"#,##0.##");
    // Several rows share a field name, so the failure text adds the type number and the flags,
    // which tell for instance the two read-only variants of "Paid" apart.
    const std::string at = U8(c.Name) + " type " + std::to_string(c.Type) + (c.FieldRO ? " field-ro" : "") +
                           (c.QueryRO ? " query-ro" : "");
    // These are EXPECT checks, so a row with a wrong kind still reports its other differences and
    // the loop goes on to the rows after it.
    EXPECT_EQ(p.Kind, c.Kind) << at;
    EXPECT_EQ(p.Width, c.Width) << at;
    EXPECT_EQ(p.Bold, c.Bold) << at;
    EXPECT_EQ(p.ReadOnlyText, c.ROText) << at;
    EXPECT_EQ(p.ReadOnlyGrey, c.Grey) << at;
    EXPECT_EQ(p.TabStop, c.TabStop) << at;
  }
  EXPECT_EQ(DefaultEditorPlan(ftBlob, u"Photo", false, false, true, u"", u"").Height, 200);
  // The two formats differ on purpose: a currency field must take the first and a float field the
  // second, so swapping the arguments inside the plan fails one of these two lines.
  EXPECT_EQ(DefaultEditorPlan(ftCurrency, u"A", false, false, true, u"#,##0.00", u"0.#").NumberFormat, u"#,##0.00");
  EXPECT_EQ(DefaultEditorPlan(ftFloat, u"A", false, false, true, u"#,##0.00", u"0.#").NumberFormat, u"0.#");
  // "SQLStr" is a syntax editor only in a database that is not Unicode.
  EXPECT_EQ(DefaultEditorPlan(ftMemo, u"SQLStr", false, false, false, u"", u"").Kind, lekSyntaxMemo);
  EXPECT_EQ(DefaultEditorPlan(ftWideMemo, u"SQLStr", false, false, true, u"", u"").Kind, lekLongText);
  // The name is compared with its case: "sqlstr" gets the ordinary long-text editor even with the
  // Unicode flag off, where "SQLStr" gets the syntax editor.
  EXPECT_EQ(DefaultEditorPlan(ftMemo, u"sqlstr", false, false, false, u"", u"").Kind, lekLongText);
}

TEST(RecordPanelRule, LayoutBelowTwoRowsGridAboveOne) {
  // The columns are the row count, then 1 where the layout and where the grid is expected. The
  // switch lies between 1 and 2 rows, and an empty result counts as a case for the layout.
  const int32_t rows[][3] = {{0, 1, 0}, {1, 1, 0}, {2, 0, 1}, {40, 0, 1}};
  for (const auto& r : rows) {
    EXPECT_EQ(RecordPanelShowsLayout(r[0]), r[1] == 1) << r[0];
    EXPECT_EQ(RecordPanelShowsGrid(r[0]), r[2] == 1) << r[0];
  }
  // The space is dropped and "Layout" appended. The record panel's inner layout relies on the same
  // rule, so "Ledger Panel" becomes "LedgerPanelLayout" there.
  EXPECT_EQ(RecordPanelLayoutName(u"Order Lines"), u"OrderLinesLayout");
}

// ---- The layouts on the fixture ----------------------------------------------------------------

class DataLayouts : public kvtest::TFrameworkFixture {
 protected:
  // The order of the INSERT statements is part of the test data. IDs count from 1, so Ada Smith is
  // ledger row 1 and Bob O'Neil row 2, and the tests expect "ID: 1", "ID: 2" and WHERE ID = 1 to
  // match them. New ledger rows belong after the present ones, and a new row in batch 2 or 3
  // changes the counts the panel test expects.
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"CREATE TABLE Ledger (" + id +
            u", Name VARCHAR(60), Amount DECIMAL(12,2), Notes CLOB, Batch INTEGER, Qty INTEGER, Paid BOOLEAN, "
            u"PRIMARY KEY (ID))",
        u"INSERT INTO Ledger (Name, Amount, Notes, Batch, Qty, Paid) VALUES ('Ada Smith', 1234.5, 'Deliver before "
        u"noon.', 2, 3, TRUE)",
        u"INSERT INTO Ledger (Name, Amount, Notes, Batch, Qty, Paid) VALUES ('Bob O''Neil', 20, 'Call first.', 3, "
        u"1, FALSE)",
        u"INSERT INTO Ledger (Name, Amount, Notes, Batch, Qty, Paid) VALUES ('Cy Young', 7.25, '', 3, 2, TRUE)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Dee Forty', 'dee pw', 40)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES ('Eve Fortyone', 'eve pw', 41)",
        u"CREATE TABLE Batches (" + id + u", Batch INTEGER, PRIMARY KEY (ID))",
        // the master's rows: 2 ledger rows, none, 1, an empty field
        u"INSERT INTO Batches (Batch) VALUES (3)",
        u"INSERT INTO Batches (Batch) VALUES (9)",
        u"INSERT INTO Batches (Batch) VALUES (2)",
        u"INSERT INTO Batches (Batch) VALUES (NULL)",
        u"CREATE TABLE Stamps (" + id +
            u", OID INTEGER, FMID INTEGER, AuthorID INTEGER, DateCreated DATE, DateEdited TIMESTAMP, PercentUsed "
            u"INTEGER, DayOfWeek INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Stamps (OID, FMID, AuthorID, DateCreated, PercentUsed, DayOfWeek) VALUES (7, 8, 2, DATE "
        u"'2026-12-01', 40, 3)",
    };
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // The format is pinned after the base set-up, so the expected texts are fixed: 1234.5 shows as
    // "1,234.50" and 20 as "20.00".
    SystemSettings()->GUICurrencyFormat = u"#,##0.00";
  }
  // The ledger rows through a writable framework query (Amount read-only).
  TkvQuery* Ledger() {
    auto* q = new TkvQuery(&Owner);
    q->SetRequestSensitive(true);
    q->SQL()->SetText(u"SELECT ID, Name, Amount, Notes FROM Ledger");
    q->Open();
    // The fields can be looked up once the query is open, and the flag has to be set before a
    // layout is built over the query, because the look of the Amount editor is chosen from it.
    q->FieldByName(u"Amount")->SetReadOnly(true);
    return q;
  }
  // It owns the queries and most of the layouts the tests create with new, which is why those are
  // not deleted by hand. It lives as long as the fixture object, so they outlast the test body.
  TComponent Owner{nullptr};
};

TEST_F(DataLayouts, TheLedgerRowGetsItsDefaultEditors) {
  TkvQuery* q = Ledger();
  // The title loses its space to become the name under which settings are stored. The reset test
  // finds the same name in the section "DataLayoutLedgerRow".
  auto* l = new TkvDBLayout(&Owner, q, u"Ledger Row");
  EXPECT_EQ(l->IniName, u"LedgerRow");
  l->LoadSettings();
  ASSERT_TRUE(l->DefaultLayoutItemsCreated);
  // The ID label first, at the top across the layout, its caption hidden.
  ASSERT_GE(l->Root()->Count(), 4);
  // The four items at the least are the ID label, Name, Amount and the Notes group. The Notes
  // editor sits inside its group and so does not count at the root.
  EXPECT_EQ(l->Root()->Items(0)->Name(), u"ItemID");
  TLayoutItem* id = l->FindItemByFieldName(u"ID");
  ASSERT_NE(id, nullptr);
  EXPECT_FALSE(id->ShowCaption());
  EXPECT_EQ(id->AlignHorz(), ahClient);
  EXPECT_EQ(id->AlignVert(), avTop);
  // The cast gives null for a control of another class as well as for a missing one, so the
  // following ASSERT checks both before the pointer is used.
  auto* idLabel = dynamic_cast<TkvIDLabel*>(id->Control());
  ASSERT_NE(idLabel, nullptr);
  EXPECT_EQ(idLabel->Caption(), u"ID: 1");
  // Name: a bold text box 130 wide, its item's tag the field's index.
  auto* name = dynamic_cast<TkvDBTextEdit*>(l->FindControlByFieldName(u"Name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Name(), u"Name");
  EXPECT_EQ(name->Width(), 130);
  EXPECT_TRUE(name->Font().Style & fsBold);
  EXPECT_EQ(name->Text(), u"Ada Smith");
  // This is the text colour of the read-only look. Name is bold because of its field name, so its
  // colour, not its weight, shows that it is editable.
  EXPECT_NE(name->Font().Color, TColor(0x5A7692));
  EXPECT_FALSE(name->isReadOnly());
  // The fields count from 0 in the order of the SELECT: ID is 0, Name 1, Amount 2. Reordering the
  // columns of the ledger query changes this tag.
  EXPECT_EQ(l->FindItemByFieldName(u"Name")->Tag, 1);
  EXPECT_EQ(l->FindItemByFieldName(u"Name")->Caption(), u"Name");
  // Amount: the read-only calculator, bold grey text, 130 wide, currency.
  auto* amount = dynamic_cast<TkvDBCalculatorEdit*>(l->FindControlByFieldName(u"Amount"));
  ASSERT_NE(amount, nullptr);
  EXPECT_EQ(amount->Width(), 130);
  EXPECT_TRUE(amount->Font().Style & fsBold);
  EXPECT_EQ(amount->Font().Color, TColor(0x5A7692));
  EXPECT_EQ(amount->Text(), u"1,234.50");
  // The Tab key passes over a read-only editor, but a mouse click can still focus it. This is the
  // plan's TabStop of false as it reaches the Qt widget.
  EXPECT_EQ(amount->Widget()->focusPolicy(), Qt::ClickFocus);
  // Notes: a long-text editor alone in the group "GroupNotes".
  TLayoutItemBase* group = l->FindItem(u"GroupNotes");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Kind(), likGroup);
  TLayoutItem* notes = l->FindItemByFieldName(u"Notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->Parent(), group);
  auto* memo = dynamic_cast<TkvDBCLOBEditor*>(notes->Control());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Text(), u"Deliver before noon.");
  // The record moves: every editor follows, the amount in its format.
  q->Next();
  EXPECT_EQ(name->Text(), u"Bob O'Neil");
  EXPECT_EQ(amount->Text(), u"20.00");
  EXPECT_EQ(idLabel->Caption(), u"ID: 2");
  // Built once: a second call adds nothing.
  const size_t items = l->AbsoluteItems().size();
  l->CreateDefaultLayoutItems();
  EXPECT_EQ(l->AbsoluteItems().size(), items);
  // The first editable control (tag 1) takes the focus.
  QWidget window;
  // A widget can hold the keyboard focus only inside an active window, so the layout is put into a
  // plain Qt window first.
  l->SetParent(nullptr);
  l->Widget()->setParent(&window);
  window.show();
  window.activateWindow();
  l->FocusFirstControl();
  // Not every platform activates the window, and then no widget of the application has the focus.
  // The check accepts that and fails when some other widget has taken the focus.
  EXPECT_TRUE(name->Widget()->hasFocus() || QApplication::focusWidget() == nullptr);
}

TEST_F(DataLayouts, TheFrameworkFieldNamesGetTheirFixedControls) {
  auto* q = new TkvQuery(&Owner);
  q->SQL()->SetText(u"SELECT ID, OID, FMID, AuthorID, DateCreated, DateEdited, PercentUsed, DayOfWeek FROM Stamps");
  q->Open();
  auto* l = new TkvDBLayout(&Owner, q, u"Stamps");
  l->LoadSettings();
  struct TCase {
    const char16_t* Field;
    // An item's name is "Item" plus its control's name. For most fields that is the field name;
    // for PercentUsed the control is PercentBarPercentUsed, which makes the item
    // ItemPercentBarPercentUsed.
    const char16_t* Item;     // the item that holds its control
    const char16_t* Control;  // the control's name
    const char16_t* Class;
    bool CaptionShown;
  } cases[] = {
      {u"ID", u"ItemID", u"ID", u"TkvIDLabel", false},
      {u"OID", u"ItemOID", u"OID", u"TkvIDLabel", false},
      {u"FMID", u"ItemFMID", u"FMID", u"TkvIDLabel", false},
      {u"AuthorID", u"ItemAuthorID", u"AuthorID", u"TkvROLULabel", true},
      {u"DateCreated", u"ItemDateCreated", u"DateCreated", u"TkvDBDateEdit", true},
      {u"DateEdited", u"ItemDateEdited", u"DateEdited", u"TkvDBDateEdit", true},
      {u"PercentUsed", u"ItemPercentBarPercentUsed", u"PercentBarPercentUsed", u"TkvDBProgressBar", true},
      {u"DayOfWeek", u"ItemDOWComboDayOfWeek", u"DOWComboDayOfWeek", u"TkvDOWCombo", true},
  };
  for (const TCase& c : cases) {
    // The lookup goes by the item's name because a lookup by field name does not find the progress
    // bar and the day combo.
    TLayoutItemBase* base = l->FindItem(c.Item);
    ASSERT_NE(base, nullptr) << U8(c.Field);
    // Groups share the base class of the items, so the kind has to be confirmed before the
    // static_cast below, which checks nothing itself.
    ASSERT_EQ(base->Kind(), likItem) << U8(c.Field);
    TControl* control = static_cast<TLayoutItem*>(base)->Control();
    ASSERT_NE(control, nullptr) << U8(c.Field);
    EXPECT_EQ(control->Name(), c.Control) << U8(c.Field);
    // The field name wins over the type here. DateEdited is a TIMESTAMP yet gets the plain date
    // editor, and DayOfWeek is an INTEGER yet gets a combo instead of a spin editor.
    EXPECT_EQ(std::u16string(control->ClassName()), c.Class) << U8(c.Field);
    EXPECT_EQ(base->ShowCaption(), c.CaptionShown) << U8(c.Field);
  }
  // The bar's and the combo's items carry the control's name, so the field
  // name does not find them; no field got a second editor.
  EXPECT_EQ(l->FindItemByFieldName(u"PercentUsed"), nullptr);
  EXPECT_EQ(l->FindItemByFieldName(u"DayOfWeek"), nullptr);
  // The query selects eight fields and each has one item at the root. A type-based editor added
  // beside a fixed control would make it nine.
  EXPECT_EQ(l->Root()->Count(), 8);
  // The stamp dates stay read-only in an editable query; the values show.
  auto* created = dynamic_cast<TkvDBDateEdit*>(l->FindControlByFieldName(u"DateCreated"));
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->isReadOnly());
  EXPECT_EQ(created->Width(), 100);
  EXPECT_EQ(created->Font().Color, TColor(0x5A7692));
  EXPECT_EQ(dynamic_cast<TkvDBProgressBar*>(l->FindItem(u"ItemPercentBarPercentUsed") == nullptr
                                                 ? nullptr
                                                 : static_cast<TLayoutItem*>(l->FindItem(u"ItemPercentBarPercentUsed"))
                                                       ->Control())
                ->Percent(),
            40);
  // The stored AuthorID is 2; the label shows the person's name in place of the number.
  EXPECT_EQ(dynamic_cast<TkvROLULabel*>(l->FindControlByFieldName(u"AuthorID"))->Text(), u"Ada Smith");
  EXPECT_EQ(dynamic_cast<TkvIDLabel*>(l->FindControlByFieldName(u"OID"))->Caption(), u"OID: 7");
}

TEST_F(DataLayouts, FieldTypesWithoutEditorsGetTheTextEditor) {
  TMemDataSet mem(&Owner);
  mem.FieldDefs()->Add(u"Key", ftVarBytes, 8);
  mem.FieldDefs()->Add(u"Code", ftGuid, 38);
  mem.FieldDefs()->Add(u"Qty", ftInteger);
  mem.FieldDefs()->Add(u"Paid", ftBoolean);
  mem.FieldDefs()->Add(u"Due", ftDate);
  mem.FieldDefs()->Add(u"At", ftDateTime);
  // The definitions have to be complete before the dataset is created from them. No record is
  // added, so the editors are built from the fields alone.
  mem.CreateDataSet();
  auto* l = new TkvDBLayout(&Owner, &mem, u"Mixed");
  l->LoadSettings();
  struct TCase {
    const char16_t* Field;
    const char16_t* Class;
    // This is the width of the finished control, so a spin editor is 60 here although its plan
    // says 0.
    int32_t Width;
  } cases[] = {{u"Key", u"TkvDBTextEdit", 130},  {u"Code", u"TkvDBTextEdit", 130},
               {u"Qty", u"TkvDBSpinEdit", 60},   {u"Paid", u"TkvDBCheckBox", 30},
               {u"Due", u"TkvDBDateEdit", 100},  {u"At", u"TkvDateTimePicker", 165}};
  for (const TCase& c : cases) {
    TControl* control = l->FindControlByFieldName(c.Field);
    ASSERT_NE(control, nullptr) << U8(c.Field);
    EXPECT_EQ(std::u16string(control->ClassName()), c.Class) << U8(c.Field);
    EXPECT_EQ(control->Width(), c.Width) << U8(c.Field);
  }
}

TEST_F(DataLayouts, ALayoutOverAReadOnlyQueryNeverEntersEdit) {
  // The same typing over a writable query edits the record: the check below
  // sees an edit when there is one.
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    auto* q = new TkvQuery(&Owner);
    q->SetRequestSensitive(true);
    q->SetReadOnly(readOnly);
    q->SQL()->SetText(u"SELECT ID, Name, Amount, Notes, Qty, Paid FROM Ledger WHERE ID = 1");
    q->Open();
    auto* l = new TkvDBLayout(&Owner, q, u"Ledger View");
    l->LoadSettings();
    auto* name = dynamic_cast<TkvDBTextEdit*>(l->FindControlByFieldName(u"Name"));
    auto* qty = dynamic_cast<TkvDBSpinEdit*>(l->FindControlByFieldName(u"Qty"));
    auto* paid = dynamic_cast<TkvDBCheckBox*>(l->FindControlByFieldName(u"Paid"));
    auto* notes = dynamic_cast<TkvDBCLOBEditor*>(l->FindControlByFieldName(u"Notes"));
    // One check covers the four pointers and leaves the test before a missing or differently typed
    // editor is used.
    ASSERT_TRUE(name && qty && paid && notes);
    // Read-only looks on text and long text; none on the spin and check
    // box of writable fields.
    EXPECT_EQ(name->Font().Color == TColor(0x5A7692), readOnly);
    // The comparison result must equal the loop's flag, so one line serves both passes: the grey
    // background must be there over the read-only query and must be absent over the writable one.
    EXPECT_EQ(notes->Color() == TColor(0xC0C0C0), readOnly);
    EXPECT_NE(qty->Color(), TColor(0xC0C0C0));
    EXPECT_NE(paid->Color(), TColor(0xC0C0C0));
    QWidget window;
    l->SetParent(nullptr);
    l->Widget()->setParent(&window);
    window.show();
    if (readOnly) {
      // The user types, spins, clicks: the record stays as it was.
      QTest::keyClicks(name->Widget(), "Zed");
      QTest::keyClick(qty->Widget(), Qt::Key_Up);
      // The click is aimed at the left end, 8 pixels in and halfway down, where the box itself is
      // drawn.
      QTest::mouseClick(paid->Widget(), Qt::LeftButton, {}, QPoint(8, paid->Widget()->height() / 2));
      QTest::keyClicks(notes->viewport(), "more");
      // The state is checked before the values: an edit begun and not yet posted would show here
      // even if the fields still looked right. If the Up key had worked, Qty would be 4 instead of
      // 3.
      EXPECT_EQ(q->State(), dsBrowse);
      EXPECT_EQ(name->Text(), u"Ada Smith");
      EXPECT_EQ(q->FieldByName(u"Qty")->AsInteger(), 3);
      EXPECT_TRUE(q->FieldByName(u"Paid")->AsBoolean());
    } else {
      name->Widget()->setFocus();
      QTest::keyClicks(name->Widget(), "Zed");
      EXPECT_EQ(q->State(), dsEdit);
      // The typed text is dropped again, so the check of the stored row after the branch can
      // expect the same values in both passes.
      q->Cancel();
    }
    l->SetParent(nullptr);
    // The layout is deleted within the pass, while its query still exists and before the next pass
    // builds another one under the same name.
    delete l;
    // The row is read again from the table, not from the editors, so it shows what was really
    // stored. The values come joined by "|".
    EXPECT_EQ(Rows(u"SELECT Name, Qty, Paid FROM Ledger WHERE ID = 1"),
              std::vector<std::u16string>{u"Ada Smith|3|True"});
  }
}

TEST_F(DataLayouts, ResetEmptiesTheStoredArrangementAfterTheQuestion) {
  TkvQuery* q = Ledger();
  auto* l = new TkvDBLayout(&Owner, q, u"Ledger Row");
  // The reset item comes last, after a separator; Ada (level 3) may not.
  auto* items = l->Popup()->Items();
  // The guard makes the index Count() - 2, used for the separator, valid.
  ASSERT_GE(items->Count(), 2);
  TMenuItem* reset = items->Items(items->Count() - 1);
  EXPECT_EQ(reset, l->miResetConfig);
  EXPECT_EQ(reset->Caption(), u"Reset configuration-settings for this Edit Window");
  EXPECT_EQ(reset->ImageIndex, 103);
  EXPECT_FALSE(reset->Enabled);
  EXPECT_EQ(items->Items(items->Count() - 2)->Caption(), u"-");
  EXPECT_EQ(items->Items(0)->Caption(), u"Customize and arrange fields");
  EXPECT_EQ(l->Width(), 300);
  // A text is stored first, so that the answer No has something to leave alone and the answer Yes
  // something to empty.
  SystemIniFile()->WriteString(u"DataLayoutLedgerRow", u"LayoutSettings", u"[ItemName]\r\nVisible=0", false);
  // No: nothing changes.
  Dialogs.Questions.push_back({u"Reset Configuration Settings for the layout of this window", false});
  l->ResetLayoutSettings(nullptr);
  EXPECT_EQ(SystemIniFile()->ReadString(u"DataLayoutLedgerRow", u"LayoutSettings", u"", false),
            u"[ItemName]\r\nVisible=0");
  EXPECT_TRUE(Dialogs.Messages.empty());
  // Yes: the stored text is emptied, the layout on the screen stays.
  Dialogs.Questions.push_back({u"Are you sure?", true});
  l->ResetLayoutSettings(nullptr);
  // The default "x" tells an emptied value from a missing one: a removed key would return "x",
  // while the expected empty text means the key is still there.
  EXPECT_EQ(SystemIniFile()->ReadString(u"DataLayoutLedgerRow", u"LayoutSettings", u"x", false), u"");
  // The list was empty after the first question, so this one message comes from the confirmed
  // reset.
  EXPECT_EQ(Dialogs.Messages,
            std::vector<std::u16string>{u"Done, Fields should restore to default settings the next time the system "
                                        u"is opened"});
}

// The two people stand on either side of the limit: level 40 is still refused and 41 is the first
// level allowed.
TEST_F(DataLayouts, TheResetItemIsEnabledAboveLevelForty) {
  struct TCase {
    const char16_t* Person;
    const char16_t* Password;
    bool Enabled;
  } cases[] = {{u"Dee Forty", u"dee pw", false}, {u"Eve Fortyone", u"eve pw", true}};
  for (const TCase& c : cases) {
    // The fixture is already logged on as somebody else, so the session is ended and opened again
    // for each person before LogOn takes the queued name and password.
    DBObject()->LogOffButKeepDB();
    ConnectLocal();
    Dialogs.LogOns.push_back({c.Person, c.Password});
    ASSERT_TRUE(DBObject()->LogOn()) << U8(c.Person);
    // The layout is built after the log-on because the item's state is read right after
    // construction. As a local it is gone before the next person logs on.
    TkvBaseDBLayout l(&Owner, u"Ledger Row");
    EXPECT_EQ(l.miResetConfig->Enabled, c.Enabled) << U8(c.Person);
  }
}

TEST_F(DataLayouts, ADoubleClickedMemoOfANewRecordAsksForThePostFirst) {
  TMemDataSet mem(&Owner);
  mem.FieldDefs()->Add(u"Name", ftWideString, 40);
  mem.FieldDefs()->Add(u"Notes", ftWideMemo);
  mem.CreateDataSet();
  // A posted record has to exist first: Cancel on the new record returns to it, and the later Edit
  // works on it.
  mem.Append();
  mem.FieldByName(u"Name")->SetAsString(u"Ada");
  mem.FieldByName(u"Notes")->SetAsString(u"Deliver before noon.");
  mem.Post();
  TMemDataSet* q = &mem;
  auto* l = new TkvDBLayout(&Owner, q, u"Ledger Row");
  l->LoadSettings();
  std::vector<std::u16string> opened;
  // The opener is replaced by one that notes the field name and the editable flag, so no window
  // opens. It holds a reference to the local list.
  SetLayoutMemoOpener([&](TDataSet*, TField* f, bool editable) {
    opened.push_back(f->FieldName() + (editable ? u" editable" : u" read-only"));
  });
  auto* notes = l->FindControlByFieldName(u"Notes");
  q->Append();
  // The dataset is in the middle of an insert here. The click must give the message and leave the
  // opener uncalled, which the empty list confirms.
  l->MemoClick(notes);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Please post record before editing memo field");
  EXPECT_TRUE(opened.empty());
  q->Cancel();
  // An edit in progress is posted before the window opens.
  q->Edit();
  q->FieldByName(u"Notes")->SetAsString(u"Deliver at ten.");
  l->MemoClick(notes);
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(q->FieldByName(u"Notes")->AsString(), u"Deliver at ten.");
  EXPECT_EQ(opened, std::vector<std::u16string>{u"Notes editable"});
  // The opener is set outside the layout and would outlive this test with a reference to a dead
  // list. An ASSERT placed between setting and clearing it could leave the test early and skip
  // this line.
  SetLayoutMemoOpener(nullptr);
}

TEST_F(DataLayouts, TheRecordPanelFollowsItsMasterBetweenLayoutAndGrid) {
  auto* master = new TkvQuery(&Owner);
  // The order by ID fixes the sequence of master values the steps expect: 3, 9, 2 and an empty
  // field.
  master->SQL()->SetText(u"SELECT ID, Batch FROM Batches ORDER BY ID");
  master->Open();
  TDataSource source(&Owner);
  // The host is declared after the source, so it is destroyed first and takes the panel with it
  // while the source is still alive.
  TPanel host(nullptr);
  // The %d in the query receives the value of the master field named last, Batch. For the first
  // master row the query therefore asks for Batch = 3 and finds Bob and Cy.
  auto* panel = new TkvReadOnlyDBLayout(&host, u"Ledger Panel",
                                        u"SELECT ID, Name, Amount FROM Ledger WHERE Batch = %d ORDER BY ID", u"Batch");
  EXPECT_EQ(panel->Layout->IniName, u"LedgerPanelLayout");
  EXPECT_TRUE(panel->Dataset->ReadOnly());
  // The source is still without a dataset when the panel is connected, so the panel has to react
  // to the dataset arriving as well as to the master moving.
  panel->SetMasterDatasource(&source);
  source.SetDataSet(master);  // the first master row: batch 3, two rows
  struct TStep {
    // Batch is the value the panel should report as its ID. The empty master field is read as 0,
    // which matches no ledger row and so gives the layout over an empty result.
    int32_t Batch, Rows;
    // Built starts false because the first result, two rows, goes to the grid. It turns true at
    // the first result shown in the layout and stays true.
    bool Layout, Grid, Built;
  } steps[] = {{3, 2, false, true, false}, {9, 0, true, false, true}, {2, 1, true, false, true},
               {0, 0, true, false, true}};
  for (const TStep& s : steps) {
    EXPECT_EQ(panel->ID(), s.Batch);
    EXPECT_EQ(panel->Dataset->RecordCount(), s.Rows) << s.Batch;
    EXPECT_EQ(panel->Layout->Visible(), s.Layout) << s.Batch;
    EXPECT_EQ(panel->Grid->Visible(), s.Grid) << s.Batch;
    // The layout's editors come from the first result it shows.
    EXPECT_EQ(panel->Layout->DefaultLayoutItemsCreated, s.Built) << s.Batch;
    // The move comes after the checks, so the first step tests the state left by SetDataSet. After
    // the last step Next reaches the end and the master stays on its last row, the empty field.
    master->Next();
  }
  auto* name = dynamic_cast<TkvDBTextEdit*>(panel->Layout->FindControlByFieldName(u"Name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Text(), u"");  // no row for an empty master field
  // Back to batch 3: the grid again, the layout keeps its editors.
  master->First();
  EXPECT_TRUE(panel->Grid->Visible());
  EXPECT_FALSE(panel->Layout->Visible());
  // A record of the panel is never edited through its layout.
  master->MoveBy(2);
  // Two rows on from the first, the master stands on batch 2, whose single ledger row is Ada
  // Smith's.
  ASSERT_EQ(panel->Dataset->RecordCount(), 1);
  // The editor pointer was taken before the panel went to the grid and back. It is still good
  // because the layout keeps its editors while hidden.
  EXPECT_EQ(name->Text(), u"Ada Smith");
  QTest::keyClicks(name->Widget(), "x");
  EXPECT_EQ(panel->Dataset->State(), dsBrowse);
}

// ---- Pictures ---------------------------------------------------------------------------------

bool HasColour(const QImage& Image, const QRect& Area, QColor Colour) {
  // The colour must match exactly, but one pixel is enough, since smoothed text blends many of its
  // edge pixels with the background. QRect's bottom and right are the last row and column inside
  // it, hence the <= in the loops; an empty area gives false.
  for (int y = Area.top(); y <= Area.bottom(); ++y)
    for (int x = Area.left(); x <= Area.right(); ++x)
      if (QColor(Image.pixel(x, y)) == Colour) return true;
  return false;
}

// The class adds nothing to the tables and helpers it inherits; its name gives the picture tests a
// suite of their own that can be run separately.
class ScreenshotDataLayouts : public DataLayouts {};

TEST_F(ScreenshotDataLayouts, TheLedgerRowLayout) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvQuery* q = Ledger();
  TForm form(nullptr);
  form.SetCaption(u"Ledger");
  form.SetBounds(100, 100, 420, 360);
  auto* l = new TkvDBLayout(&form, q, u"Ledger Row");
  l->SetParent(&form);
  l->LoadSettings();
  form.Show();
  // A picture taken before the window is exposed could miss its contents. The events processed
  // next let pending layout and paint work finish.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/data-layout.png");
  TControl* name = l->FindControlByFieldName(u"Name");
  TControl* amount = l->FindControlByFieldName(u"Amount");
  TControl* id = l->FindControlByFieldName(u"ID");
  QWidget* group = l->FindItem(u"GroupNotes")->Widget();
  ASSERT_TRUE(name && amount && id && group);
  // The width is read from the Qt widget this time, so it shows that placing the editors in a real
  // form did not stretch them.
  EXPECT_EQ(name->Widget()->width(), 130);
  EXPECT_EQ(amount->Widget()->width(), 130);
  // The picture shows the whole form, so the editor's rectangle is converted to the form's
  // coordinates before its pixels are searched.
  const QRect amountRect(amount->Widget()->mapTo(&form, QPoint(0, 0)), amount->Widget()->size());
  // This is the read-only text colour 0x5A7692 from the tests above. TColor keeps blue in the high
  // byte and red in the low one: 0x92 is red 146, 0x76 green 118, 0x5A blue 90.
  EXPECT_TRUE(HasColour(image, amountRect, QColor(146, 118, 90)));
  // The ID label on top, then Name, Amount, and the notes group below.
  const int idY = id->Widget()->mapTo(&form, QPoint(0, 0)).y();
  const int nameY = name->Widget()->mapTo(&form, QPoint(0, 0)).y();
  EXPECT_LT(idY, nameY);
  EXPECT_LT(nameY, amountRect.top());
  EXPECT_GT(group->mapTo(&form, QPoint(0, 0)).y(), amountRect.bottom());
}

TEST_F(ScreenshotDataLayouts, TheRecordPanelShowingOneRowThenTwo) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Ledger Panel");
  form.SetBounds(100, 100, 420, 260);
  auto* panel = new TkvReadOnlyDBLayout(&form, u"Ledger Panel",
                                        u"SELECT ID, Name, Amount FROM Ledger WHERE Batch = %d ORDER BY ID", u"Batch");
  panel->SetParent(&form);
  // No master is connected here; the ID is set directly and fills the %d. Batch 2 has one row, so
  // the layout shows, and batch 3 further down has two, so the grid does.
  panel->SetID(2);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  form.grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/record-panel-layout.png");
  // Qt's isVisible also needs the parents to be shown, so this can be asked here, in a shown form.
  // The panel test above has a host that is never shown and asks the controls' own Visible
  // instead.
  EXPECT_TRUE(panel->Layout->Widget()->isVisible());
  EXPECT_FALSE(panel->Grid->Widget()->isVisible());
  panel->SetID(3);
  QApplication::processEvents();
  form.grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/record-panel-grid.png");
  EXPECT_FALSE(panel->Layout->Widget()->isVisible());
  ASSERT_TRUE(panel->Grid->Widget()->isVisible());
  // The form is 260 high, so a grid that fills the panel passes 150 easily, while one left at a
  // small height fails.
  EXPECT_GT(panel->Grid->Widget()->height(), 150);
  // No group-by box; the columns share the grid's width.
  EXPECT_FALSE(panel->Grid->GridView()->GroupBoxVisible());
  QTableView* table = panel->Grid->GridView()->Table();
  int columns = 0;
  // Hidden columns take no room on the screen and are left out of the sum.
  for (int c = 0; c < table->model()->columnCount(); ++c)
    if (!table->isColumnHidden(c)) columns += table->columnWidth(c);
  // The visible columns together must fill the viewport; the 2 pixels allow for rounding when the
  // width is shared out.
  EXPECT_NEAR(columns, table->viewport()->width(), 2);
  // Layout and grid are two views of one dataset, so switching between them needs no second query.
  EXPECT_EQ(panel->Grid->Q(), panel->Dataset);
}

}  // namespace
