// The business objects' record windows on the business-object world,
// offscreen: the window made through the class registry for a business
// object, its record buttons and hints, the child-grid pages, the pages of
// a master's extensions and the refusal of one above the user's level, the
// audit trail and the comments and file notes from their rows, the Links
// menu writing one Links row, the per-table actions through the method
// registry, the link-table window's caption, the shortcut links bar and
// the window's help item (present only with a HelpItems object, opening
// the help window on the table's row).
// The Screenshot suite (the window with its links menu and shortcut bar,
// the link-table window) runs under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/layouts/uDataLayouts.h"
#include "platform/layout/zqblayout.h"
#include "framework/data/uDB.h"
#include "framework/layouts/uBOGrids.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/layouts/uBusObjFormsLogic.h"
#include "framework/forms/uHelpSystem.h"
#include "platform/core/zqbclassregistry.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using kvtest::U8;

// The registry outlives a single test, so the class name is made up and its registrations are
// removed near the end. Each stub pushes its own word into calls, which lets one comparison prove
// both which operations ran and in what order.
TEST(BusObjFormsLogic, TheMethodRegistryListsOwnOperationsAndInvokesByName) {
  std::vector<std::u16string> calls;
  RegisterClassMethod(u"uDB.TWidgetsQ", u"Make_Widgets", [&](TObject*) { calls.push_back(u"make"); });
  RegisterClassMethod(u"uDB.TWidgetsQ", u"AfterOpen", [&](TObject*) { calls.push_back(u"open"); });
  // The trailing false marks the operation as not the class's own. It stays out of
  // ClassOwnMethods, yet ClassHasMethod and InvokeClassMethod still find it, so listing and
  // calling follow different rules.
  RegisterClassMethod(u"uDB.TWidgetsQ", u"Refresh_All", [&](TObject*) { calls.push_back(u"inherited"); }, false);
  // The class name is asked for in lower case on purpose: lookup ignores case for classes, as it
  // does for make_widgets below. The list keeps the order of registration and the spelling used
  // there.
  EXPECT_EQ(ClassOwnMethods(u"udb.twidgetsq"), (std::vector<std::u16string>{u"Make_Widgets", u"AfterOpen"}));
  EXPECT_TRUE(ClassHasMethod(u"uDB.TWidgetsQ", u"Refresh_All"));
  EXPECT_TRUE(InvokeClassMethod(u"uDB.TWidgetsQ", u"make_widgets", nullptr));
  EXPECT_TRUE(InvokeClassMethod(u"uDB.TWidgetsQ", u"Refresh_All", nullptr));
  // An unknown name gives false and runs nothing. That is why calls holds only "make" and
  // "inherited" afterwards; "open" is missing because AfterOpen was listed but not invoked.
  EXPECT_FALSE(InvokeClassMethod(u"uDB.TWidgetsQ", u"Nothing_Here", nullptr));
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"make", u"inherited"}));
  EXPECT_TRUE(ClassExists(u"uDB.TWidgetsQ"));
  // A class counts as existing once an operation is registered for it. For Widgets the candidates
  // are uDB.TWidgetsQ and then uObjects.TWidgetsQ, and the first one registered is taken.
  EXPECT_EQ(FirstExistingClass(DatasetClassNames(u"Widgets")), u"uDB.TWidgetsQ");
  UnregisterClassMethods(u"uDB.TWidgetsQ");
  // Removing the operations also makes the class vanish, since no maker was registered for it
  // here.
  EXPECT_FALSE(ClassExists(u"uDB.TWidgetsQ"));
  EXPECT_EQ(DatasetClassNames(u"People"), (std::vector<std::u16string>{u"uDB.TPeopleQ", u"uObjects.TPeopleQ"}));
  EXPECT_EQ(WindowClassNames(u"People"),
            (std::vector<std::u16string>{u"uFrameworkForms.TPeopleFF", u"uEditForms.TPeopleFF"}));
  // Captions and method names must convert both ways without loss, because an action finds its
  // operation again from its caption. Underscores become spaces and back, and the underscore also
  // decides whether an operation is an action: Refresh_Searches is one, AfterOpen is not. The lone
  // "_" is the smallest case, with a caption of one space.
  struct TCase {
    const char16_t *Method, *Caption;
    bool Action;
  } cases[] = {{u"Generate_Default_Scripts", u"Generate Default Scripts", true},
               {u"Refresh_Searches", u"Refresh Searches", true},
               {u"AfterOpen", u"AfterOpen", false},
               {u"_", u" ", true}};
  for (const TCase& c : cases) {
    EXPECT_EQ(MethodCaption(c.Method), c.Caption);
    EXPECT_EQ(CaptionMethod(c.Caption), c.Method);
    EXPECT_EQ(IsActionMethod(c.Method), c.Action);
  }
}

TEST(BusObjFormsLogic, CaptionsHintsAndTheirReading) {
  EXPECT_EQ(LinkTableWindowCaption(u"Notes", u"Orders", 7), u"Notes data for \"Orders\" record ID: 7");
  EXPECT_EQ(ShortcutButtonHint(u"Orders", 12), u"\"Orders\" record, ID: 12");
  EXPECT_EQ(DetailDataHint({u"PeopleExtra", u"PeopleMore"}),
            u"Add Data for PeopleExtra, PeopleMore to the current record (short-cut ALT+\"T\")");
  // Only the ending " data" is cut off to get the object's name. Captions without it, such as
  // "Details" or a child grid's page, come back unchanged, so a caller can't take a changed result
  // for granted.
  EXPECT_EQ(PageObjectName(u"PeopleExtra data"), u"PeopleExtra");
  EXPECT_EQ(PageObjectName(u"Details"), u"Details");
  EXPECT_EQ(PageObjectName(u"OrderLines linked to this record"), u"OrderLines linked to this record");
  // The captions are built and read by paired functions, and the table name has to survive the
  // round trip, also with a space in it. Changing the wording in one of a pair without the other
  // breaks this.
  EXPECT_EQ(TableOfAddNewLinkedCaption(AddNewLinkedCaption(u"Sales Orders")), u"Sales Orders");
  EXPECT_EQ(TableOfAddLinkToOpenCaption(AddLinkToOpenCaption(u"Products")), u"Products");
  // Each reader accepts only its own kind of caption and answers an empty string for others.
  // Otherwise an "add new" item could be handled as a link to the open record.
  EXPECT_EQ(TableOfAddLinkToOpenCaption(AddNewLinkedCaption(u"Products")), u"");
  EXPECT_EQ(TableOfAddLinkToOpenCaption(u"View Linked Records"), u"");
  // A link has no preferred direction, so the query looks for 3 to 9 and for 9 to 3. It compares
  // IDs alone; the links test further down shows what follows from that.
  EXPECT_EQ(DuplicateLinkSQL(3, 9),
            u" SELECT ID FROM Links  WHERE (StartID = 3  AND EndID = 9)  OR (EndID = 3  AND StartID = 9) ");
  // The space has to be percent-encoded, or the file name would not survive as part of a link's
  // address.
  EXPECT_EQ(FileNoteHref(u"my file.pdf"), u"FileName=my%20file.pdf");
}

// Fixture with the business-object world, its objects built and the record windows installed. The
// tests share its seeded rows and rely on their IDs, so a row added in the middle of a table's
// inserts shifts the numbers they expect.
class BusObjWindows : public kvtest::TBusinessWorld {
 protected:
  // The world comes first, then the objects from its tables, then the window support that works on
  // those objects. TearDown goes the other way round.
  void SetUp() override {
    kvtest::TBusinessWorld::SetUp();
    BuildObjects();
    InstallBusObjForms();
  }
  void TearDown() override {
    // The names are cleared after every test, whether or not it registered anything. The per-table
    // test registers lambdas that hold references to its local variables; left in the registry,
    // they would point at dead variables in the next test.
    for (const char16_t* n : {u"uDB.TOrdersQ", u"uEditForms.TOrdersFF"}) {
      UnregisterClassMethods(n);
      UnregisterClassMaker(n);
    }
    ReleaseBusObjForms();
    kvtest::TBusinessWorld::TearDown();
  }
  // SQL that replaces some of the world's tables with ones that have the columns needed here, then
  // fills them. Order matters: a table is dropped before it is created and created before it is
  // filled. Orders may start links, Products and SalesOrders may receive them, and this decides
  // which items the Links menu offers.
  std::vector<std::u16string> MoreResources() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"DROP TABLE Links",
        u"CREATE TABLE Links (" + id +
            u", StartTable VARCHAR(60), StartID INTEGER, EndTable VARCHAR(60), EndID INTEGER, LinksTypeID INTEGER, "
            u"StrengthID INTEGER, PRIMARY KEY (ID))",
        u"UPDATE BusinessObjects SET CreatesLinks = TRUE WHERE Name = 'Orders'",
        u"UPDATE BusinessObjects SET AcceptsLinks = TRUE WHERE Name IN ('Products', 'SalesOrders')",
        u"DROP TABLE EditHistory",
        u"CREATE TABLE EditHistory (" + id +
            u", LinkID INTEGER, AuthorID INTEGER, StatusID INTEGER, LinkTable VARCHAR(60), ChangeType VARCHAR(60), "
            u"DateCreated TIMESTAMP, PRIMARY KEY (ID))",
        u"INSERT INTO EditHistory (LinkID, AuthorID, LinkTable, ChangeType, DateCreated) VALUES (1, 2, 'Orders', "
        u"'Edit', TIMESTAMP '2024-01-02 10:00:00')",
        u"INSERT INTO EditHistory (LinkID, AuthorID, LinkTable, ChangeType, DateCreated) VALUES (1, 2, 'Orders', "
        u"'Post', TIMESTAMP '2024-01-03 10:00:00')",
        u"INSERT INTO EditHistory (LinkID, AuthorID, LinkTable, ChangeType, DateCreated) VALUES (2, 2, 'Orders', "
        u"'Other', TIMESTAMP '2024-01-04 10:00:00')",
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + id + u", FullName VARCHAR(60), Name VARCHAR(60), LinkTable VARCHAR(60), PRIMARY KEY (ID))",
        u"DROP TABLE Comments",
        u"CREATE TABLE Comments (" + id +
            u", LinkTable VARCHAR(60), LinkID INTEGER, Name VARCHAR(60), Memo CLOB, AuthorID INTEGER, DateCreated "
            u"TIMESTAMP, PRIMARY KEY (ID))",
        u"INSERT INTO Comments (LinkTable, LinkID, Name, Memo, DateCreated) VALUES ('Orders', 1, 'Call back', "
        u"'line one' + #13 + 'line two', TIMESTAMP '2024-02-01 09:00:00')",
        u"INSERT INTO Comments (LinkTable, LinkID, Memo, DateCreated) VALUES ('Products', 1, 'no name here', "
        u"TIMESTAMP '2024-02-02 09:00:00')",
        u"DROP TABLE FileNotes",
        u"CREATE TABLE FileNotes (" + id +
            u", LinkTable VARCHAR(60), LinkID INTEGER, FileName VARCHAR(200), Memo CLOB, AuthorID INTEGER, "
            u"DateCreated TIMESTAMP, PRIMARY KEY (ID))",
        u"INSERT INTO FileNotes (LinkTable, LinkID, FileName, AuthorID, DateCreated) VALUES ('Orders', 1, "
        u"'/tmp/my order.pdf', 2, TIMESTAMP '2024-03-01 09:00:00')",
        u"INSERT INTO Notes (LinkTable, LinkID, Memo) VALUES ('Orders', 1, 'a note')",
        u"INSERT INTO Products (Name) VALUES ('gadget')",
    };
  }
  // Puts the object on the given record, shows it and returns the window now belonging to it. The
  // ID is set before Show so that the window opens on that record. It uses EXPECT with an early
  // return because gtest's ASSERT macros need a void function; callers therefore check the result
  // for null themselves.
  TkvBusObjDBLayoutForm* Window(const std::u16string& aTable, int32_t aID) {
    TkvBusinessObject* bo = BO(aTable);
    EXPECT_NE(bo, nullptr) << U8(aTable);
    if (bo == nullptr) return nullptr;
    bo->SetID(aID);
    bo->Show();
    return BusObjFormOf(bo);
  }
};

TEST_F(BusObjWindows, TheWindowOfAnObjectHasItsRecordButtonsAndPages) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  // The kind of window depends on the object: Orders gets the ordinary form and not the link-table
  // form, while Notes gets the link-table form in a later test.
  EXPECT_NE(dynamic_cast<TkvFrameworkForm*>(w), nullptr);
  EXPECT_EQ(dynamic_cast<TkvLinkTableForm*>(w), nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->IniName, u"OrdersEF");
  // The expected state of a record that has just been opened and not touched: deleting, inserting
  // and the audit trail are possible, while Cancel and Post wait for a change.
  struct TButtonCase {
    TToolButton* Button;
    const char16_t* Caption;
    const char16_t* Hint;
    bool Enabled;
  } buttons[] = {{w->tbDelete, u"&Delete", u"Delete record (short-cut ALT+\"D\")", true},
                 {w->tbCancel, u"C&ancel", u"Cancel current changes (short-cut ALT+\"A\")", false},
                 {w->tbPost, u"&Post", u"Post/Save changes to database (short-cut ALT+\"P\")", false},
                 {w->tbNew, u"&New", u"Insert new record (short-cut ALT+\"N\")", true},
                 {w->tbAuditTrail, u"&Audit Trail", u"Edit history, audit trail, changes to this record", true}};
  for (const TButtonCase& b : buttons) {
    ASSERT_NE(b.Button, nullptr) << U8(b.Caption);
    EXPECT_EQ(b.Button->Caption(), b.Caption);
    EXPECT_EQ(b.Button->Hint(), b.Hint);
    EXPECT_EQ(b.Button->isEnabled(), b.Enabled) << U8(b.Caption);
  }
  // ASSERT rather than EXPECT, because the next lines index pages 0 and 1 and must not run with
  // fewer.
  ASSERT_GE(w->PageControl->PageCount(), 2);
  EXPECT_EQ(w->PageControl->Pages(0)->Caption(), u"Orders data");
  EXPECT_EQ(w->PageControl->Pages(1)->Caption(), u"Details");
  // The live query's state reaches the buttons.
  BO(u"Orders")->StartEditing();
  BO(u"Orders")->FieldByName(u"Name")->SetAsString(u"changed");
  EXPECT_TRUE(w->tbPost->isEnabled());
  EXPECT_FALSE(w->tbNew->isEnabled());
  // The handler is called directly with no sender. The stored row is then read with a separate
  // query, so the check covers the database and not just the field's value in memory.
  w->tbPostClick(nullptr);
  EXPECT_EQ(Rows(u"SELECT Name FROM Orders WHERE ID = 1"), std::vector<std::u16string>{u"changed"});
  EXPECT_FALSE(w->tbPost->isEnabled());
  EXPECT_EQ(w->LastHint, u"Record Posted");
  // A master without extensions: no "Detail data", a plain Delete button.
  EXPECT_FALSE(w->MainToolbar->ButtonByCaptionExists(u"Detail data"));
  EXPECT_FALSE(w->tbDelete->DropDown());
}

TEST_F(BusObjWindows, CancelAsksFirstAndTheFloatingPlaceIsKept) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  TkvBusinessObject* orders = BO(u"Orders");
  orders->StartEditing();
  // The edit isn't posted, so the table still holds "first". That is the value the confirmed
  // cancel further down has to bring back.
  orders->FieldByName(u"Name")->SetAsString(u"typed");
  // No: the change stays, the buttons are set as after a cancel.
  Dialogs.Questions.push_back({u"Cancel Changes: Are you sure?", false});
  w->tbCancelClick(nullptr);
  EXPECT_EQ(orders->FieldByName(u"Name")->AsString(), u"typed");
  EXPECT_FALSE(w->tbPost->isEnabled());
  EXPECT_TRUE(w->tbNew->isEnabled());
  // The scripted answer is queued before the click that asks for it. Two questions in total show
  // that the second click asked again instead of remembering the refusal.
  Dialogs.Questions.push_back({u"Cancel Changes: Are you sure?", true});
  w->tbCancelClick(nullptr);
  EXPECT_EQ(orders->FieldByName(u"Name")->AsString(), u"first");
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 2u);
  // Floating, the size and place go to FormSettings.
  ASSERT_EQ(w->Parent(), nullptr);
  // Left, top, width, height. The four numbers all differ, so a mix-up between two settings can't
  // pass unnoticed.
  w->SetBounds(70, 90, 700, 410);
  w->SaveSettings();
  struct TKey {
    const char16_t* Name;
    int32_t Value;
  } keys[] = {{u"UnparentedHeight", 410}, {u"UnparentedTop", 90}, {u"UnparentedLeft", 70}, {u"UnparentedWidth", 700}};
  // The default of -1 is none of the expected values, so a key that was never written fails the
  // check.
  for (const TKey& k : keys) EXPECT_EQ(w->Ini()->ReadInteger(u"FormSettings", k.Name, -1), k.Value) << U8(k.Name);
  // Loading back covers the other half of the round trip: the values must arrive in the form's own
  // fields, not only in the settings.
  w->LoadSettings();
  EXPECT_EQ(w->UnparentedHeight, 410);
  EXPECT_EQ(w->UnparentedTop, 90);
  EXPECT_EQ(w->UnparentedLeft, 70);
  EXPECT_EQ(w->UnparentedWidth, 700);
}

TEST_F(BusObjWindows, AFirstWindowShowsEveryToolbarButtonAndASavedSizeStays) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  // The late fit, then the bar's layout after the resize.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // The fit is meant for a window without a saved size. If one were already stored, the checks
  // below would measure the wrong case, so the test stops here.
  ASSERT_FALSE(w->UnparentedSizeSaved);
  TkvToolbar* bar = w->MainToolbar;
  // Qt gives the toolbar's overflow button this internal object name, and there is no public
  // accessor for it. The button exists even when nothing overflows, so what counts is its
  // visibility and not whether it is found.
  auto* arrow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(arrow, nullptr);
  // No button behind the toolbar's extension arrow where the screen has
  // room (four fifths of it at most); else as wide as that.
  const int32_t widest = Screen()->Width() - Screen()->Width() / 5;
  // The width needed is the bar's own wish plus whatever the window has beside the bar.
  // isVisibleTo asks about the arrow relative to the bar, so the answer doesn't depend on whether
  // the window itself is on screen.
  if (bar->sizeHint().width() + (w->Width() - bar->width()) <= widest)
    EXPECT_FALSE(arrow->isVisibleTo(bar)) << "window " << w->Width() << ", needs " << bar->sizeHint().width();
  else
    EXPECT_EQ(w->Width(), widest);
  // A saved size is the user's: the window keeps it.
  w->SetBounds(70, 90, 300, 410);
  w->SaveSettings();
  w->LoadSettings();
  EXPECT_TRUE(w->UnparentedSizeSaved);
  w->Hide();
  // Clearing the flag makes the next Show go through the first-time sizing again. The flag must be
  // set afterwards, which proves that the sizing ran and still left the width at 300.
  w->SizeSetUp = false;
  w->Show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->SizeSetUp);
  EXPECT_EQ(w->Width(), 300);
}

// The BusinessObjects rows as a business object of their own: a record
// of sixteen plain fields and six scripts.
class BusinessObjectsWindow : public BusObjWindows {
 protected:
  // The extra row is appended after the inherited statements, because it needs the BusinessObjects
  // table and rows as they are by then. It must be there before BuildObjects runs, or no such
  // object would exist to open.
  std::vector<std::u16string> MoreResources() override {
    std::vector<std::u16string> s = BusObjWindows::MoreResources();
    s.push_back(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES "
                u"('BusinessObjects', 'H', 0, 135)");
    return s;
  }
};

TEST_F(BusinessObjectsWindow, AFirstWindowIsAsTallAsItsFieldsAskWithinTheScreen) {
  TkvBusObjDBLayoutForm* w = Window(u"BusinessObjects", 1);
  ASSERT_NE(w, nullptr);
  QCoreApplication::processEvents();
  ASSERT_FALSE(w->UnparentedSizeSaved);
  ASSERT_NE(w->DataLayout, nullptr);
  // Every field at the height it asks for, or the window as tall as the
  // screen's available area lets it be.
  QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // The available area leaves out panels and docks, and the frame includes the title bar and
  // borders. Comparing the two tells whether the window fits as the user sees it; the plain widget
  // size would miss the decoration.
  const QRect area = screen->availableGeometry(), frame = w->frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << frame.x() << ", " << frame.y() << ", " << frame.width() << " x "
                                    << frame.height() << " in " << area.x() << ", " << area.y() << ", "
                                    << area.width() << " x " << area.height();
  // Containment was checked above, so the frame is at most as tall as the area. If it is shorter
  // there was room to spare, and the fields must have their full height; otherwise the window must
  // have used the whole height.
  if (frame.height() < area.height())
    EXPECT_GE(w->DataLayout->height(), w->DataLayout->sizeHint().height())
        << "window " << w->Height() << ", the fields ask " << w->DataLayout->sizeHint().height();
  else
    EXPECT_EQ(frame.height(), area.height());
}

TEST_F(BusObjWindows, ASecondChildGridShowsItsPageAgainAndRerunsIt) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  // The %d takes the ID of the window's current order, so the same text serves any record. Order 1
  // starts with two lines.
  const std::u16string sql = u"SELECT ID, Item, Qty FROM OrderLines WHERE OrdersID = %d ORDER BY ID";
  w->ShowChildGrid(u"Orders", u"OrderLines", sql);
  TkvChildDataGrid* grid = w->ChildGrid(u"OrderLines");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->Q()->RecordCount(), 2);
  EXPECT_EQ(grid->IniName(), u"OrdersOrderLinesChildGrid");
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"OrderLines linked to this record");
  const int32_t pages = w->PageControl->PageCount();
  // Loading the record again hides the child page but keeps its grid, since the lines shown may no
  // longer belong to the current record. The page count taken just before is what the second call
  // is held against.
  w->LoadItems();
  EXPECT_FALSE(w->PageControl->PageByCaption(u"OrderLines linked to this record")->TabVisible());
  // The row is added behind the grid's back, so a count of 3 can come only from running the query
  // again and not from showing the old page.
  Exec(u"INSERT INTO OrderLines (OrdersID, Item, Qty) VALUES (1, 'washer', 9)");
  w->ShowChildGrid(u"Orders", u"OrderLines", sql);
  EXPECT_EQ(w->ChildGrid(u"OrderLines"), grid) << "no second grid";
  EXPECT_EQ(w->PageControl->PageCount(), pages);
  EXPECT_TRUE(w->PageControl->PageByCaption(u"OrderLines linked to this record")->TabVisible());
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"OrderLines linked to this record");
  EXPECT_EQ(grid->Q()->RecordCount(), 3);
}

TEST_F(BusObjWindows, AMastersExtensionsHaveTheirPagesAndTheirLevels) {
  // Person 2 is used because it has rows in both extension tables; person 3, further down, has
  // none.
  TkvBusObjDBLayoutForm* w = Window(u"People", 2);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->PageControl->PageByCaption(u"PeopleExtra data"), nullptr);
  ASSERT_NE(w->PageControl->PageByCaption(u"PeopleMore data"), nullptr);
  EXPECT_EQ(w->DetailsLayoutCount(), 2);
  EXPECT_TRUE(w->MainToolbar->ButtonByCaptionExists(u"Detail data"));
  EXPECT_EQ(w->MainToolbar->IndexByCaption(u"Detail data"), 1);
  EXPECT_TRUE(w->tbDelete->DropDown());
  // Person 2 has data in both: the pages are shown, the first stays active.
  EXPECT_TRUE(w->PageControl->PageByCaption(u"PeopleExtra data")->TabVisible());
  EXPECT_EQ(w->PageControl->ActivePageIndex(), 0);
  // The level is raised after the window was made, so the refusal has to look at the level when
  // the page is chosen, not when it is built. PeopleExtra keeps its own level and is still let
  // through.
  BO(u"PeopleMore")->SecurityLevel = 60;
  w->PageControl->SetActivePage(w->PageControl->PageByCaption(u"PeopleMore data"));
  EXPECT_EQ(w->PageControl->ActivePageIndex(), 0) << "above the user's level: refused";
  w->PageControl->SetActivePage(w->PageControl->PageByCaption(u"PeopleExtra data"));
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"PeopleExtra data");
  // "Details" is never refused.
  w->AuditTrailClick(nullptr);
  EXPECT_EQ(w->PageControl->ActivePage()->Caption(), u"Details");
  // A person without extension data: the pages are hidden.
  BO(u"People")->SetID(3);
  // Setting the ID alone doesn't decide which pages are visible; the check comes after LoadItems
  // has gone through the new record.
  w->LoadItems();
  EXPECT_FALSE(w->PageControl->PageByCaption(u"PeopleExtra data")->TabVisible());
  EXPECT_FALSE(w->PageControl->PageByCaption(u"PeopleMore data")->TabVisible());
}

TEST_F(BusObjWindows, TheAuditTrailCommentsAndFileNotesComeFromTheirRows) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  w->AuditTrailClick(nullptr);
  EXPECT_EQ(w->DetailsTitle, u"Audit Trail Data for: " + BO(u"Orders")->FullName());
  EXPECT_EQ(w->DetailsTableName, u"EditHistory");
  // The window keeps the SQL behind its details page, so the test runs that text itself and
  // compares rows instead of page markup. Newest comes first, and the entry with LinkID 2 is
  // missing because it belongs to another order.
  EXPECT_EQ(Rows(w->DetailsSQL),
            (std::vector<std::u16string>{
                u"2|ID-1 from Orders was edited by: Ada Smith| ChangeType: Post |2024-01-03 10:00:00",
                u"1|ID-1 from Orders was edited by: Ada Smith| ChangeType: Edit |2024-01-02 10:00:00"}));
  // Plain texts (the page escapes every value); a file note's file in its
  // FileName column, which the page writes as the file's link.
  w->ShowCommentsFileNotes(u"Notes");
  // The query joins comments and file notes, newest first: the file note of March, then the
  // comments of 2 and 1 February. The Products comment appears because it also has LinkID 1.
  const std::vector<std::u16string> notes = Rows(w->DetailsSQL);
  ASSERT_EQ(notes.size(), 3u) << "any table's notes with the same LinkID";
  // The text is cut at the date, so only the columns before it are compared. A file note without a
  // memo shows a placeholder there.
  EXPECT_EQ(notes[0].substr(0, notes[0].find(u"|2024")),
            u"1|FileNotes|FileNote ID:1. Entered by Ada Smith|-no memo-|/tmp/my order.pdf");
  // A comment without a name uses its memo as the title, so the same text stands in both columns.
  // Comments carry no file, hence NULL in the last one compared.
  EXPECT_EQ(notes[1].substr(0, notes[1].find(u"|2024")), u"2|Comments|no name here|no name here|NULL");
  EXPECT_EQ(notes[2].substr(0, notes[2].find(u"|2024")), u"1|Comments|Comment: Call back|line one\rline two|NULL");
}

TEST_F(BusObjWindows, ALinkWritesItsLinksRowOnce) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->pmLinks, nullptr);
  ASSERT_NE(w->tbLinks, nullptr);
  // The item is there because Orders may create links and Products accepts them. It is found by
  // its exact caption, which is also where the target table's name can be read.
  TMenuItem* toOpen = w->pmLinks->ItemByCaption(u"Add link to currently open \"Products\" record");
  ASSERT_NE(toOpen, nullptr);
  EXPECT_NE(w->pmLinks->ItemByCaption(u"Add new \"SalesOrders\" record with link to this item"), nullptr);
  EXPECT_NE(w->pmLinks->ItemByCaption(u"View Linked Records"), nullptr);
  // The items are enabled or disabled when the menu is about to open, so the handler has to run
  // again after the other object's record changes. Without the second call the item would keep its
  // old state.
  w->LinksPopup(nullptr);
  EXPECT_FALSE(toOpen->Enabled) << "the other object has no record";
  BO(u"Products")->SetID(2);
  w->LinksPopup(nullptr);
  EXPECT_TRUE(toOpen->Enabled);
  // The menu item is passed as the sender, as a real click would do, because it says which table
  // to link to.
  w->AddLinkToOpenRecordClick(toOpen);
  const std::vector<std::u16string> one = {u"Orders|1|Products|2"};
  EXPECT_EQ(Rows(u"SELECT StartTable, StartID, EndTable, EndID FROM Links"), one);
  // The duplicate-link query finds it: "Exit with no action" writes nothing.
  Dialogs.NextListChoice = 2;
  w->AddLinkToOpenRecordClick(toOpen);
  EXPECT_EQ(Rows(u"SELECT StartTable, StartID, EndTable, EndID FROM Links"), one);
  // "Add a NEW link?" adds the second one asked for.
  Dialogs.NextListChoice = 1;
  w->AddLinkToOpenRecordClick(toOpen);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Links"), std::vector<std::u16string>{u"2"});
  // Two IDs of other tables count as linked for each other: the query does
  // not compare table names.
  Exec(u"DELETE FROM Links");
  // Orders 1 is about to be linked to Products 2. This row has StartID 2 and EndID 1, so the
  // reversed half of the duplicate query matches, although neither table is involved. The list is
  // shown, choice 2 is taken and the count stays at 1.
  Exec(u"INSERT INTO Links (StartTable, StartID, EndTable, EndID) VALUES ('SalesOrders', 2, 'People', 1)");
  Dialogs.NextListChoice = 2;
  w->AddLinkToOpenRecordClick(toOpen);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Links"), std::vector<std::u16string>{u"1"});
}

TEST_F(BusObjWindows, PerTableOperationsBecomeActionsAndRunByTheirCaption) {
  std::vector<std::u16string> calls;
  // The operations are registered before the window is made, so they are known when it collects
  // its actions. The registry hands over the object to work on: the live query for a dataset class
  // and the form for a window class, which the casts confirm.
  RegisterClassMethod(u"uDB.TOrdersQ", u"Mark_All_Done", [&](TObject* I) {
    calls.push_back(u"dataset " + std::u16string(dynamic_cast<TkvLiveQuery*>(I) != nullptr ? u"query" : u"?"));
  });
  RegisterClassMethod(u"uDB.TOrdersQ", u"BeforePost", [&](TObject*) { calls.push_back(u"event"); });
  RegisterClassMethod(u"uEditForms.TOrdersFF", u"Print_Labels", [&](TObject* I) {
    calls.push_back(u"window " + std::u16string(dynamic_cast<TkvFrameworkForm*>(I) != nullptr ? u"form" : u"?"));
  });
  auto* w = dynamic_cast<TkvFrameworkForm*>(Window(u"Orders", 1));
  ASSERT_NE(w, nullptr);
  w->LoadCustomControlsAndRTTIMethods();
  TkvActionList* list = BO(u"Orders")->ActionsList;
  std::vector<std::u16string> captions;
  // Only actions on a record are gathered; the list can hold other kinds. Counting captions,
  // rather than just looking for them, also catches an operation that was added twice.
  for (int32_t i = 0; i < list->Count(); ++i)
    if (TkvAction* a = list->KvAction(i); a != nullptr && a->ActionType == atAction && a->ActionTarget == atRecord)
      captions.push_back(a->Caption());
  auto count = [&](const std::u16string& c) { return std::count(captions.begin(), captions.end(), c); };
  EXPECT_EQ(count(u"Mark All Done"), 1);
  EXPECT_EQ(count(u"Print Labels"), 1);
  EXPECT_EQ(count(u"BeforePost"), 0) << "an operation without \"_\" is no action";
  // The action is run by its caption, which has to lead back to Mark_All_Done on the dataset and
  // to Print_Labels on the form. The order of calls follows the order of these two lines.
  BO(u"Orders")->RunActionByName(u"Mark All Done");
  BO(u"Orders")->RunActionByName(u"Print Labels");
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"dataset query", u"window form"}));
  // An action whose operation went away.
  TkvAction* lost = BO(u"Orders")->AddAction(u"Gone Away", [w](TObject* s) { w->InvokeRTTIAction(s); }, atAction,
                                              atRecord, 0, -1);
  lost->Tag = 0;
  // Earlier messages are dropped so that the comparison below sees this one alone.
  Dialogs.Messages.clear();
  w->InvokeRTTIAction(lost);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"Unable to find method Gone_Away"});
}

TEST_F(BusObjWindows, BusinessObjectsGetsItsGenerateDefaultScriptsAction) {
  Exec(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('BusinessObjects', 'N', 0, 3)");
  // SetUp has already built the objects from the table, so a row inserted now is not noticed until
  // they are released and built again. The window support is installed anew for the new objects.
  ReleaseBusinessObjects();
  BuildObjects();
  InstallBusObjForms();
  TkvBusinessObject* bo = BO(u"BusinessObjects");
  ASSERT_NE(bo, nullptr);
  EXPECT_NE(dynamic_cast<TBusinessObjectsQ*>(bo->Dataset()), nullptr);
  auto* w = dynamic_cast<TkvFrameworkForm*>(Window(u"BusinessObjects", 1));
  ASSERT_NE(w, nullptr);
  w->LoadCustomControlsAndRTTIMethods();
  bool found = false;
  for (int32_t i = 0; i < bo->ActionsList->Count(); ++i)
    if (TkvAction* a = bo->ActionsList->KvAction(i); a != nullptr && a->Caption() == u"Generate Default Scripts")
      found = a->ActionType == atAction && a->LinkTable == u"BusinessObjects" && a->Tag == 0;
  EXPECT_TRUE(found);
  EXPECT_TRUE(ClassHasMethod(u"uDB.TBusinessObjectsQ", u"Generate_Default_Scripts"));
}

TEST_F(BusObjWindows, TheLinkTableWindowNamesTheLinkedRecord) {
  TkvBusObjDBLayoutForm* w = Window(u"Notes", 1);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(dynamic_cast<TkvLinkTableForm*>(w), nullptr);
  // Note 1 is the seeded one linked to Orders 1, and the caption names that linked record, not the
  // note's own ID.
  EXPECT_EQ(w->Caption(), u"Notes data for \"Orders\" record ID: 1");
  // The two link columns give way to the link-table combo.
  auto* lt = dynamic_cast<TkvLinkTableForm*>(w);
  lt->LoadCustomControlsAndRTTIMethods();
  ASSERT_NE(lt->LinkTableCombo, nullptr);
  // The items stay in the layout and are only hidden. Looking them up by field name still works,
  // and the null check comes first because the next line uses the result.
  ASSERT_NE(w->DataLayout->FindItemByFieldName(u"LinkTable"), nullptr);
  EXPECT_FALSE(w->DataLayout->FindItemByFieldName(u"LinkTable")->Visible());
  EXPECT_FALSE(w->DataLayout->FindItemByFieldName(u"LinkID")->Visible());
  // Another record: the caption follows it.
  Exec(u"INSERT INTO Notes (LinkTable, LinkID, Memo) VALUES ('Products', 2, 'another')");
  BO(u"Notes")->SetID(2);
  w->LoadItems();
  EXPECT_EQ(w->Caption(), u"Notes data for \"Products\" record ID: 2");
}

TEST_F(BusObjWindows, TheShortcutBarLinksRecordsAndClosesThemOnASecondClick) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  TkvShortcutLinksBar* bar = w->ShortcutLinksBar();
  EXPECT_FALSE(bar->isVisible());
  bar->Clear();
  EXPECT_EQ(bar->LinkCount(), 0);
  // The query supplies the record's ID, a picture index and the table to open, under these column
  // names. The %0:d is filled with the current order's ID; order 1 has two lines and so gives two
  // links.
  w->RefreshShortcutLinks(
      u"SELECT ID, 15 AS ImageIndex, 'OrderLines' AS TableName FROM OrderLines WHERE OrdersID = %0:d ORDER BY ID");
  ASSERT_EQ(bar->LinkCount(), 2);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->Link(0)->Caption(), u"OrderLines");
  EXPECT_EQ(bar->Link(0)->Hint(), u"\"OrderLines\" record, ID: 1");
  // The same link both opens and closes: the first click puts OrderLines on record 1 and shows it,
  // the second finds that record open and hides it.
  bar->ShortcutLinkClick(bar->Link(0));
  TkvBusinessObject* lines = BO(u"OrderLines");
  EXPECT_EQ(lines->GetID(), 1);
  EXPECT_TRUE(lines->Visible());
  bar->ShortcutLinkClick(bar->Link(0));
  EXPECT_FALSE(lines->Visible()) << "a second click closes it";
  // Order 2 has no lines, so the same query now gives nothing. The two old links have to go as
  // well, or they would lead to another order's lines.
  BO(u"Orders")->SetID(2);
  w->RefreshShortcutLinks(
      u"SELECT ID, 15 AS ImageIndex, 'OrderLines' AS TableName FROM OrderLines WHERE OrdersID = %0:d ORDER BY ID");
  EXPECT_EQ(bar->LinkCount(), 0);
  EXPECT_FALSE(bar->isVisible()) << "no links: hidden";
}

TEST_F(BusObjWindows, OpeningARecordThroughTheHooksShowsItsWindow) {
  ASSERT_NE(BusinessObjectHooks(), nullptr);
  // Opening by table name and ID goes through the hooks that the window support installed, without
  // the Window helper. CurrentID is asked too, because installing them must not cut off the
  // questions answered before.
  BusinessObjectHooks()->OpenRecord(u"Orders", 2);
  TkvBusObjDBLayoutForm* w = BusObjFormOf(BO(u"Orders"));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(BO(u"Orders")->GetID(), 2);
  EXPECT_EQ(BusinessObjectHooks()->CurrentID(u"Orders"), 2) << "the other hooks still answer";
  // A new record in the window, its buttons as for an edit.
  BusinessObjectHooks()->InsertRecord(u"Orders");
  EXPECT_EQ(BO(u"Orders")->State(), dsInsert);
  EXPECT_TRUE(w->tbPost->isEnabled());
  EXPECT_FALSE(w->tbNew->isEnabled());
  // Leaves the insert state, so that no unfinished record is pending while the recent menu is
  // built.
  BO(u"Orders")->Cancel();
  // The recent menu ends with the record search, also with no recent entry.
  std::vector<std::u16string> searched;
  // The runner is a shared callback, replaced here so that no search window opens. It holds a
  // reference to a local variable and is therefore set back to null before the test ends.
  RecordSearchRunner() = [&](TkvBusinessObject* bo) { searched.push_back(bo->TableName); };
  w->pmRecentPopup(nullptr);
  TkvPopupMenu* recent = w->MainToolbar->pmRecent;
  ASSERT_NE(recent, nullptr);
  ASSERT_GT(recent->Items()->Count(), 0);
  // The last position is taken from the count, which was checked to be above zero first. The
  // search item comes last however many recent records stand before it.
  TMenuItem* last = recent->Items()->Items(recent->Items()->Count() - 1);
  EXPECT_EQ(last->Caption(), u" Search: Orders");
  last->Click();
  RecordSearchRunner() = nullptr;
  EXPECT_EQ(searched, std::vector<std::u16string>{u"Orders"});
}

// ---- The window's help item ----

// The help items of the window's menu (image 46).
std::vector<TMenuItem*> HelpItemsOf(TkvBusObjForm* aWindow) {
  std::vector<TMenuItem*> out;
  if (aWindow->PopupMenu == nullptr) return out;
  for (int32_t i = 0; i < aWindow->PopupMenu->Items()->Count(); ++i)
    if (aWindow->PopupMenu->Items()->Items(i)->ImageIndex == 46) out.push_back(aWindow->PopupMenu->Items()->Items(i));
  return out;
}

// HelpItems as a business object, with rows for the given class names.
class BusObjWindowsWithHelp : public BusObjWindows {
 protected:
  // Must be filled before SetUp of this class runs, because the table's rows are written from it
  // during the set-up. Derived fixtures therefore assign it first and call the base afterwards.
  std::vector<const char16_t*> HelpClasses;
  void SetUp() override {
    BusObjWindows::SetUp();
    InstallHelpSystem();
  }
  void TearDown() override {
    // The help window reads from the world's data, so it is released while that world still
    // exists.
    ReleaseHelpSystem();
    BusObjWindows::TearDown();
  }
  std::vector<std::u16string> MoreResources() override {
    std::vector<std::u16string> s = BusObjWindows::MoreResources();
    s.push_back(u"DROP TABLE HelpItems");
    s.push_back(u"CREATE TABLE HelpItems (" + kvtest::FirstIDOne() +
                u", ParentID INTEGER, Title VARCHAR(60), FullName VARCHAR(80), TagsList VARCHAR(60), CodeClassName "
                u"VARCHAR(60), Content CLOB, PRIMARY KEY (ID))");
    // This row gets ID 1 and is the parent the following rows name. The class rows then take 2, 3
    // and so on in the order of HelpClasses, and the tests check those numbers.
    s.push_back(u"INSERT INTO HelpItems (Title, FullName, Content) VALUES ('Start', 'Start', '<p>start</p>')");
    for (const char16_t* c : HelpClasses)
      s.push_back(u"INSERT INTO HelpItems (ParentID, Title, FullName, CodeClassName, Content) VALUES (1, '" +
                  std::u16string(c) + u"', '" + std::u16string(c) + u"', '" + std::u16string(c) + u"', '<p>" +
                  std::u16string(c) + u" help</p>')");
    s.push_back(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('HelpItems', 'H', 0, 46)");
    return s;
  }
};

class BusObjWindowsWithOrdersHelp : public BusObjWindowsWithHelp {
 protected:
  void SetUp() override {
    // With this order TkvFrameworkForm gets ID 2 and Orders ID 3. Both are present, so the test
    // can show that the table's own row wins over the general one.
    HelpClasses = {u"TkvFrameworkForm", u"Orders"};
    BusObjWindowsWithHelp::SetUp();
  }
};

class BusObjWindowsWithGeneralHelp : public BusObjWindowsWithHelp {
 protected:
  void SetUp() override {
    // Only the general row is present, with ID 2, so a window on Orders has to fall back to it.
    HelpClasses = {u"TkvFrameworkForm"};
    BusObjWindowsWithHelp::SetUp();
  }
};

TEST_F(BusObjWindowsWithOrdersHelp, TheObjectsHelpItemIsInTheMenuAndOpensTheHelpWindowOnIt) {
  ASSERT_NE(BO(u"HelpItems"), nullptr);
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(dynamic_cast<IkvHelpContext*>(w), nullptr);
  std::vector<TMenuItem*> items = HelpItemsOf(w);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Caption(), u"Show Help for the \"Orders\" database object");
  // Showing the record again adds no second item.
  w->LoadItems();
  // LoadItems runs again whenever the record is shown anew, so adding the item without looking for
  // an existing one would make the menu grow.
  EXPECT_EQ(HelpItemsOf(w).size(), 1u);
  // The help window isn't made in advance: it doesn't exist until the item is clicked.
  EXPECT_EQ(ExistingHelpSystem(), nullptr);
  items[0]->Click();
  ASSERT_NE(ExistingHelpSystem(), nullptr);
  EXPECT_TRUE(ExistingHelpSystem()->isVisible());
  EXPECT_EQ(ExistingHelpSystem()->CurrentID, 3) << "the Orders row";
}

TEST_F(BusObjWindowsWithGeneralHelp, WithoutARowForTheTableTheGeneralWindowHelpIsOffered) {
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  std::vector<TMenuItem*> items = HelpItemsOf(w);
  // Exactly one item here too: the general help replaces the table's own help and isn't offered
  // beside it.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Caption(), u"Show general Help about how to use the system data-edit window ... ");
  items[0]->Click();
  ASSERT_NE(ExistingHelpSystem(), nullptr);
  EXPECT_EQ(ExistingHelpSystem()->CurrentID, 2) << "the TkvFrameworkForm row";
}

TEST_F(BusObjWindows, WithoutAHelpItemsObjectTheWindowHasNoHelpItem) {
  // Confirms the starting point. The plain fixture has no HelpItems object, and without this check
  // an empty menu could have another cause.
  ASSERT_EQ(BO(u"HelpItems"), nullptr);
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(HelpItemsOf(w).empty());
}

// ---- Screenshots (under Xvfb) ----

class ScreenshotBusObjWindows : public BusObjWindows {};

TEST_F(ScreenshotBusObjWindows, TheWindowWithItsLinksMenuAndShortcutBar) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvBusObjDBLayoutForm* w = Window(u"Orders", 1);
  ASSERT_NE(w, nullptr);
  w->SetBounds(60, 60, 1280, 460);
  w->RefreshShortcutLinks(
      u"SELECT ID, 15 AS ImageIndex, 'OrderLines' AS TableName FROM OrderLines WHERE OrdersID = %0:d ORDER BY ID");
  // A window that isn't on screen yet may not have been laid out or painted, so the picture and
  // the positions below wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(100);
  ASSERT_TRUE(w->grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/busobj-window.png"));
  // The record buttons stand in one row, left to right, in the toolbar.
  const QRect del = w->tbDelete->geometry(), cancel = w->tbCancel->geometry(), post = w->tbPost->geometry(),
              add = w->tbNew->geometry();
  EXPECT_EQ(del.top(), post.top());
  EXPECT_LT(del.left(), cancel.left());
  EXPECT_LT(cancel.left(), post.left());
  EXPECT_LT(post.left(), add.left());
  EXPECT_TRUE(w->ShortcutLinksBar()->isVisible());
  // The bar's position is mapped into the window first, since its own coordinates are relative to
  // its parent.
  EXPECT_GT(w->ShortcutLinksBar()->mapTo(w, QPoint(0, 0)).y(), w->height() / 2) << "the bar lies at the bottom";
  // The links menu dropped down.
  QMenu menu;
  w->pmLinks->Items()->BuildInto(&menu, nullptr);
  w->LinksPopup(nullptr);
  // popup returns at once, while exec would block until the menu closes and leave no chance to
  // take the picture. The position is mapped to the screen because a menu is a window of its own.
  menu.popup(w->mapToGlobal(w->tbLinks->geometry().bottomLeft()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  QTest::qWait(100);
  ASSERT_TRUE(menu.grab().toImage().save(QString(ZQB_SCREENSHOT_DIR) + "/busobj-links-menu.png"));
  EXPECT_GE(menu.actions().size(), 4);
  menu.close();
}

TEST_F(ScreenshotBusObjWindows, TheLinkTableWindow) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TkvBusObjDBLayoutForm* w = Window(u"Notes", 1);
  ASSERT_NE(w, nullptr);
  w->SetBounds(80, 80, 640, 360);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QTest::qWait(100);
  // The same picture is saved and then measured, so the file shows exactly what the colour check
  // looked at.
  const QImage shot = w->grab().toImage();
  ASSERT_TRUE(shot.save(QString(ZQB_SCREENSHOT_DIR) + "/linktable-window.png"));
  EXPECT_EQ(FromQString(w->windowTitle()), u"Notes data for \"Orders\" record ID: 1");
  // The page area below the toolbar is not the toolbar's colour.
  const int y = w->PageControl->mapTo(w, QPoint(0, 0)).y() + 40;
  EXPECT_GT(y, w->MainToolbar->height());
  EXPECT_NE(shot.pixelColor(20, y), shot.pixelColor(20, 5));
}

}  // namespace
