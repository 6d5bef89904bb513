// The small input windows offscreen on the shared fixture, every modal
// answered: the export options (their boxes, OK and Cancel, the window kept
// with its choices, the dialog service's answer), the test-selection window
// (the business-object list, the warnings, Execute without a handler,
// Uncheck All, Select/UnSelect, a run of the data layer's self tests from
// its boxes), the web link, the check-box list (196 high with three items)
// and the HTML table dialog (its crossed readers, the cancel reset at every
// showing). The Screenshot suite pictures each window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uSmallForms.h"
#include "platform/core/zqbstrings.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

TModalAnswer Answered(int32_t Result) {
  TModalAnswer a;
  a.Result = Result;
  return a;
}

// The message log's entries as class and text.
class TRecordedLog : public TkvMessageLog {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> Entries;
  // Keeps just the class and the text, in the order logged; the other four arguments are dropped
  // because Holds does not look at them.
  void AddToMessageLog(const std::u16string& Class, const std::u16string& Text, const std::u16string&,
                       const std::u16string&, bool, bool) override {
    Entries.emplace_back(Class, Text);
  }
  // The class must match exactly while the text may hold Part anywhere, so a test can name the
  // fixed piece of a longer message. Both must be met by the same entry.
  bool Holds(const std::u16string& Class, const std::u16string& Part) const {
    for (const auto& e : Entries)
      if (e.first == Class && e.second.find(Part) != std::u16string::npos) return true;
    return false;
  }
};

class SmallForms : public TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // A modal that no expectation was queued for becomes a test failure naming the window, so a
    // stray dialog is reported where it happens.
    Answers.OnUnexpected = [](const std::u16string& d) { ADD_FAILURE() << "unexpected modal: " << ZQBToUtf8(d); };
    // Installed for each test because TearDown clears the maker again; the self-test case relies
    // on it to get the real selection window from the data layer's tester.
    InstallTestSelectionWindow();
  }
  void TearDown() override {
    // The export window outlives a showing and remembers its boxes, so it is freed here or one
    // test's choices would be the next test's starting state.
    FreeBusObjExportForm();
    SetTestSelectionFormMaker({});
    // The recorded log is a local of a test's body and has ended by now, so the pointer to it is
    // dropped before the base class tears down.
    SetMessageLog(nullptr);
    TFrameworkFixture::TearDown();
  }
  // A user's click on a check box.
  static void ClickBox(TCheckBox* B) { B->click(); }
  TScriptedAnswerer Answers;
};

TEST_F(SmallForms, TheExportOptionsWindowsBoxesButtonsAndKeptChoice) {
  TkvBusObjExportOptions options;
  // The lambda runs inside ShowBusObjExportOptions further down, while the window is open; the
  // checks on the layout are made there for that reason.
  Answers.Expect(TModalKind::Form, u"Pick What to Export", [&](TModalRequest& r) {
    auto* f = dynamic_cast<TkvBusObjExportForm*>(r.Form);
    EXPECT_NE(f, nullptr);
    // EXPECT_NE does not stop the lambda, and ASSERT macros cannot be used in a function that
    // returns a value, so a wrong form is left by hand with a cancel.
    if (f == nullptr) return Answered(mrCancel);
    EXPECT_EQ(f->ClientWidth(), 314);
    EXPECT_EQ(f->ClientHeight(), 350);
    EXPECT_EQ(f->Color(), kInputFormColor) << "the design colour kept";
    EXPECT_EQ(f->lbTitle->Caption(), u"Business Objects SQL Export");
    EXPECT_LE(f->lbTitle->Font().Size, 16);
    EXPECT_LE(f->lbTitle->sizeHint().width(), 276) << "the title fits its width";
    // One row per box, so that name, place and caption are checked by the same loop. The boxes
    // stand 31 pixels apart: the first at 56, the seventh at 56 + 6 * 31 = 242.
    struct TBox {
      TCheckBox* Box;
      const char16_t* Name;
      int32_t Top;
      const char16_t* Caption;
    };
    const TBox boxes[] = {
        {f->cbFunctions, u"cbFunctions", 56, u"Functions Called by Table"},
        {f->cbCreate, u"cbCreate", 87, u"Table CREATE SQL"},
        {f->cbBO, u"cbBO", 118, u"Business Objects Insert SQL"},
        {f->cbSearches, u"cbSearches", 149, u"Insert Searches"},
        {f->cbTypes, u"cbTypes", 180, u"Insert Types"},
        {f->cbStatus, u"cbStatus", 211, u"Insert Status"},
        {f->cbResources, u"cbResources", 242, u"INSERT Resources"},
    };
    for (const TBox& b : boxes) {
      EXPECT_EQ(b.Box->Name(), b.Name);
      EXPECT_EQ(b.Box->Top(), b.Top) << ZQBToUtf8(b.Name);
      EXPECT_EQ(b.Box->Caption(), b.Caption);
      EXPECT_EQ(b.Box->Left(), 8);
      EXPECT_EQ(b.Box->Width(), 298);
      // The window opens with its boxes ticked, which is what makes the two clicks below untick
      // theirs.
      EXPECT_TRUE(b.Box->Checked());
    }
    EXPECT_EQ(f->btnOK->Caption(), u"OK");
    EXPECT_EQ(f->btnOK->Left(), 191);
    EXPECT_EQ(f->btnOK->Top(), 271);
    EXPECT_EQ(f->btnCancel->Top(), 304);
    EXPECT_EQ(f->btnOK->Anchors(), TAnchors(akRight | akBottom));
    // Tab order: the first box, then OK and Cancel.
    EXPECT_EQ(f->cbFunctions->nextInFocusChain(), f->btnOK);
    ClickBox(f->cbTypes);
    ClickBox(f->cbResources);
    f->btnOK->click();
    // mrNone leaves the decision to the OK click above; the showing still answers True.
    return Answered(mrNone);
  });
  // An ASSERT, since the rest of the test builds on a confirmed first showing: the kept window
  // must hold the two unticked boxes.
  ASSERT_TRUE(TkvFormsDialogService().ShowBusObjExportOptions(options));
  EXPECT_TRUE(options.Functions && options.Create && options.BO && options.Searches && options.Status);
  EXPECT_FALSE(options.Types);
  EXPECT_FALSE(options.Resources);

  // The same window again, with the last choice; Cancel answers False.
  TkvBusObjExportForm* kept = BusObjExportForm();
  // Asks for the very same form object as BusObjExportForm() gave, with Types still unticked from
  // the confirmed showing.
  Answers.Expect(TModalKind::Form, u"Pick What to Export", [&](TModalRequest& r) {
    EXPECT_EQ(r.Form, kept);
    EXPECT_FALSE(kept->cbTypes->Checked());
    kept->btnCancel->click();
    return Answered(mrNone);
  });
  // A fresh record starts with Types true while the window's box is unticked, so a cancel that
  // copied the boxes would show up here as false.
  TkvBusObjExportOptions untouched;
  EXPECT_FALSE(ShowBusObjExportForm(untouched));
  EXPECT_TRUE(untouched.Types) << "a cancel writes nothing";
  // Closed with its system button: ActionConfirmed keeps its last value.
  Answers.Expect(TModalKind::Form, u"Pick What to Export", [&](TModalRequest&) {
    // Neither button is clicked, so the answer comes from the showing before. That one was
    // cancelled, hence False; the order of these two showings matters.
    kept->Close();
    return Answered(mrNone);
  });
  EXPECT_FALSE(ShowBusObjExportForm(untouched));
  EXPECT_EQ(Answers.Pending(), 0u);
}

TEST_F(SmallForms, TheSelectionListReadsTheCheckedObjects) {
  TkvFrameworkTestSelectionWindow selection(nullptr);
  TkvTestSelectionForm* f = selection.Form;
  EXPECT_EQ(f->Caption(), u"Ulmex Application Framework Testing Form");
  EXPECT_EQ(f->ClientHeight(), 730);
  // Given out of order on purpose: People, Items, Orders must end up as Items at 0, Orders at 1
  // and People at 2.
  selection.SetBOListShown(u"People,Items,Orders");
  // Sorted in the window, all checked.
  ASSERT_EQ(f->BOListBox->Count(), 3);
  EXPECT_EQ(f->BOListBox->Strings(0), u"Items");
  EXPECT_EQ(f->BOListBox->Strings(2), u"People");
  // The text is built from the list's rows, so it comes back in the window's order and not in the
  // order handed in.
  EXPECT_EQ(selection.BOList(), u"Items,Orders,People");
  // The user unticks Items: Orders and People remain.
  f->BOListBox->SetChecked(0, false);
  // The ticks were changed in code, so the click event is raised by hand as a user's click would
  // raise it, before BOList is read.
  f->BOListBox->OnClickCheck(f->BOListBox);
  EXPECT_EQ(selection.BOList(), u"Orders,People");
  // Select/UnSelect: not all checked, so all become checked; then none.
  f->SelectUnSelectButton->click();
  EXPECT_EQ(selection.BOList(), u"Items,Orders,People");
  f->SelectUnSelectButton->click();
  EXPECT_EQ(selection.BOList(), u"");
  EXPECT_EQ(f->BOListBox->CheckedCount(), 0);
  // The list the tester writes through the base shows at Show.
  selection.SetBOList(u"Zeta,Alpha");
  selection.Show();
  EXPECT_EQ(selection.ShowCount, 1);
  EXPECT_TRUE(f->isVisible());
  ASSERT_EQ(f->BOListBox->Count(), 2);
  EXPECT_EQ(f->BOListBox->Strings(0), u"Alpha");
  EXPECT_EQ(selection.BOList(), u"Alpha,Zeta");
  f->Hide();
}

TEST_F(SmallForms, TheSelectionBoxesSwitchesWarningsAndButtons) {
  TkvFrameworkTestSelectionWindow selection(nullptr);
  TkvTestSelectionForm* f = selection.Form;
  // Ties a caption to the window's box and to the bool it controls, with the place and the
  // starting state expected of both.
  struct TCase {
    const char16_t* Caption;
    // A pointer into the selection object and not a copy, so the same table can be read again
    // after Uncheck All to see the switches' current values.
    bool* Switch;
    int32_t Left, Top;
    bool Checked;
  };
  const TCase cases[] = {
      {u"Diary Scripts", &selection.TestDiaryScripts, 10, 53, true},
      {u"Summary Scripts", &selection.TestSummaryScripts, 10, 129, true},
      {u"Test Selected Bus Obj \"Searches\" SQL", &selection.TestSearches, 10, 177, false},
      {u"Test the \"Resources\" Table SQL", &selection.TestResources, 10, 196, true},
      {u"Views", &selection.TestDatabaseViews, 10, 274, true},
      {u"Internal Framework SQL", &selection.TestInternalSQL, 10, 331, false},
      {u"Open 10 View-Grids with minimal SQL", &selection.TestAppGrids, 260, 53, true},
      {u"Open the \"Data Update Form\"", &selection.TestDataUpdateForm, 260, 205, false},
      {u"Edit data in Selected Edit-Forms", &selection.TestEditFormsEdit, 260, 311, false},
      {u"Call \"Actions\" in Selected Edit-Forms", &selection.TestEditFormsActions, 260, 349, false},
  };
  for (const TCase& c : cases) {
    TCheckBox* b = f->BoxByCaption(c.Caption);
    // Stops the test on an unknown caption, before the pointer is used.
    ASSERT_NE(b, nullptr) << ZQBToUtf8(c.Caption);
    EXPECT_EQ(b->Left(), c.Left) << ZQBToUtf8(c.Caption);
    EXPECT_EQ(b->Top(), c.Top) << ZQBToUtf8(c.Caption);
    EXPECT_EQ(b->Height(), 17);
    EXPECT_EQ(b->Checked(), c.Checked) << ZQBToUtf8(c.Caption);
    EXPECT_EQ(*c.Switch, c.Checked) << ZQBToUtf8(c.Caption);
  }
  // The whole set, of which the table above samples ten; Uncheck All is checked against all of
  // them further down.
  EXPECT_EQ(f->Boxes().size(), 27u);
  for (TButton* b : {f->ExecuteButton, f->UnselectAllButton, f->CloseButton, f->SelectUnSelectButton}) {
    EXPECT_EQ(b->Width(), 120);
    EXPECT_EQ(b->Height(), 32);
    // Measured from the right edge: 144 less the width of 120 leaves a margin of 24 pixels.
    EXPECT_EQ(b->Left(), f->Width() - 144);
  }
  EXPECT_EQ(f->BusObjPanel->Height(), 310);
  EXPECT_EQ(f->BOListBox->Height(), 260);

  // A warning box warns when it becomes checked, once; unchecking is silent.
  TCheckBox* edit = f->BoxByCaption(u"Edit data in Selected Edit-Forms");
  // The table has this box unchecked at the start, so the first click turns it on and brings the
  // warning, and the second turns it off.
  ClickBox(edit);
  EXPECT_TRUE(selection.TestEditFormsEdit);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0],
            u"Take care, running the \"Edit data in Selected Edit-Forms\" test will permanently alter data, only run "
            u"this test on a trial NOT production database. \rNOTE\rSome of these processes may require user "
            u"interaction, so these tests CANNOT be run unattended");
  ClickBox(edit);
  EXPECT_FALSE(selection.TestEditFormsEdit);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
  ClickBox(f->BoxByCaption(u"Views"));
  EXPECT_FALSE(selection.TestDatabaseViews);
  EXPECT_EQ(Dialogs.Messages.size(), 1u) << "an ordinary box never warns";

  // Execute without a handler: the message, Execute stays disabled; Close
  // enables it again.
  f->ExecuteButton->click();
  EXPECT_EQ(Dialogs.Messages.back(), u"No code associated with this button click, sorry");
  EXPECT_FALSE(selection.ExecuteEnabled());
  EXPECT_FALSE(f->ExecuteButton->isEnabled());
  f->CloseButton->click();
  EXPECT_TRUE(selection.ExecuteEnabled());
  EXPECT_TRUE(f->ExecuteButton->isEnabled());

  // Uncheck All: every switch off, the business objects as they were.
  selection.SetBOListShown(u"Orders,People");
  f->UnselectAllButton->click();
  for (TCheckBox* b : f->Boxes()) EXPECT_FALSE(b->Checked()) << ZQBToUtf8(b->Caption());
  for (const TCase& c : cases) EXPECT_FALSE(*c.Switch) << ZQBToUtf8(c.Caption);
  EXPECT_EQ(selection.BOList(), u"Orders,People");
}

TEST_F(SmallForms, TheSelectionWindowDrivesTheDataLayersSelfTests) {
  TRecordedLog log;
  // Installed before anything runs, since the entries are read from it afterwards.
  SetMessageLog(&log);
  // Comes back as the data layer's base type; the cast proves that the maker installed in SetUp
  // made the window and gives access to its Form.
  TkvFrameworkTestSelectionForm* made = DBTester()->TestingSelectionForm();
  auto* selection = dynamic_cast<TkvFrameworkTestSelectionWindow*>(made);
  ASSERT_NE(selection, nullptr) << "the tester's window is the real one";
  // Returns with the window open and not modal, so no answer is queued and the test goes on to
  // click its buttons itself.
  DBObject()->ShowTestSelectionFormAndRunTests();
  EXPECT_TRUE(selection->Form->isVisible());
  // Clears the boxes first. Views starts checked, so without this step the click below would
  // switch it off, and the other default tests would run too.
  selection->Form->UnselectAllButton->click();
  ClickBox(selection->Form->BoxByCaption(u"Views"));
  ASSERT_TRUE(selection->TestDatabaseViews);
  // The whole run happens inside this click, so the log can be read straight after it.
  selection->Form->ExecuteButton->click();
  EXPECT_TRUE(log.Holds(u"SectionStart", u"STARTING MAJOR SYSTEM TESTS"));
  EXPECT_TRUE(log.Holds(u"", u"Testing All Database Views."));
  EXPECT_TRUE(log.Holds(u"SectionEnd", u"Views Test: Process complete. 0 error(s)"));
  EXPECT_TRUE(log.Holds(u"SectionEnd", u"System Tests Completed"));
  EXPECT_FALSE(log.Holds(u"", u"Testing All Resource-SQL statements")) << "unchecked tests do not run";
  EXPECT_TRUE(selection->Form->ExecuteButton->isEnabled()) << "enabled again at the run's end";
  selection->Form->CloseButton->click();
  EXPECT_FALSE(selection->Form->isVisible());
}

TEST_F(SmallForms, TheWebLinkWindowReadsAndWritesItsTexts) {
  TkvWebLinkForm f(nullptr);
  EXPECT_EQ(f.ClientWidth(), 560);
  EXPECT_EQ(f.ClientHeight(), 240);
  EXPECT_EQ(f.lbText->Caption(), u"Text to display:");
  EXPECT_EQ(f.lbURL->Caption(), u"WebLink / URL:");
  EXPECT_EQ(f.edtURL->Left(), 116);
  EXPECT_EQ(f.edtURL->Top(), 64);
  EXPECT_EQ(f.btnCancel->Top(), 39);
  EXPECT_EQ(f.edtText->Name(), u"edtText");
  EXPECT_EQ(f.URL(), u"");
  f.SetURL(u"https://example.org/a?b=1");
  f.SetURLLinkDescription(u"Example & co");
  EXPECT_EQ(f.edtURL->Text(), u"https://example.org/a?b=1");
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
    // Typed over the description set above; the getter must return what stands in the box at the
    // end, not what was handed in.
    f.edtText->SetText(u"Typed");
    f.btnOK->click();
    return Answered(mrNone);
  });
  EXPECT_EQ(f.ShowModal(), mrOk);
  EXPECT_EQ(f.URLLinkDescription(), u"Typed");
  Answers.Expect(TModalKind::Form, u"", [&](TModalRequest&) {
    f.btnCancel->click();
    return Answered(mrNone);
  });
  // The same object shown a second time: the mrOk of the first showing must not carry over.
  EXPECT_EQ(f.ShowModal(), mrCancel);
}

TEST_F(SmallForms, TheCheckBoxListGrowsThirtyPixelsAnItem) {
  TkvCheckBoxListForm f(nullptr);
  EXPECT_EQ(f.Caption(), u"Please click on items below to select the ones you want");
  EXPECT_EQ(f.Width(), 490);
  // The height is 106 plus 30 for each item: 106 + 3 * 30 = 196.
  f.AddItems({u"Alpha", u"Beta", u"Gamma"});
  EXPECT_EQ(f.Count, 3);
  EXPECT_EQ(f.Height(), 196);
  ASSERT_EQ(f.Boxes().size(), 3u);
  // A box's Top is 20 plus 30 times its index in the call: 20 + 2 * 30 = 80. The Tag holds that
  // same index.
  EXPECT_EQ(f.Boxes()[2]->Top(), 80);
  EXPECT_EQ(f.Boxes()[2]->Width(), 330);
  EXPECT_EQ(f.Boxes()[2]->Tag, 2);
  // An index without a box answers False instead of failing.
  EXPECT_FALSE(f.GetSelected(5));
  f.SetSelected(1, true);
  EXPECT_TRUE(f.GetSelected(1));
  // A second call numbers from 0 again: SetSelected sets both boxes 0.
  TStringList more;
  more.Add(u"Delta");
  f.AddItems(more);
  // Count and height go on from the first call, 106 + 4 * 30 = 226, while the new box's Top starts
  // over at 20.
  EXPECT_EQ(f.Count, 4);
  EXPECT_EQ(f.Height(), 226);
  EXPECT_EQ(f.Boxes()[3]->Top(), 20);
  f.SetSelected(0, true);
  EXPECT_TRUE(f.Boxes()[0]->Checked());
  EXPECT_TRUE(f.Boxes()[3]->Checked());
  Answers.Expect(TModalKind::Form, u"Please click on items", [&](TModalRequest&) {
    f.btnOK->click();
    return Answered(mrNone);
  });
  EXPECT_TRUE(f.Execute());
  Answers.Expect(TModalKind::Form, u"Please click on items", [&](TModalRequest&) {
    f.btnCancel->click();
    return Answered(mrNone);
  });
  EXPECT_FALSE(f.Execute());
  // Empties the boxes and the count together; asking for index 0 afterwards is again an index
  // without a box.
  f.Clear();
  EXPECT_EQ(f.Count, 0);
  EXPECT_TRUE(f.Boxes().empty());
  EXPECT_FALSE(f.GetSelected(0));
}

TEST_F(SmallForms, TheHTMLTableDialogsCrossedReadersAndCancelReset) {
  TkvHTMLTableDialog f(nullptr);
  EXPECT_EQ(f.Caption(), u"HTML Table Settings Form");
  EXPECT_EQ(f.ClientWidth(), 400);
  EXPECT_EQ(f.ClientHeight(), 180);
  // The dialog is not shown yet, when isVisible() is false for any child. isVisibleTo asks whether
  // the logo would appear once the dialog does.
  EXPECT_FALSE(f.imgUlmexLogo->isVisibleTo(&f));
  EXPECT_EQ(f.spnRowCount->Value(), 2);
  EXPECT_EQ(f.spnTableWidth->Value(), 90);
  EXPECT_EQ(f.spnTableWidth->MaxValue(), 100);
  EXPECT_EQ(f.TableWidth(), 90);
  EXPECT_EQ(f.TableHeaderCount(), 0);
  // Two different numbers, 5 rows and 3 columns, because equal ones would hide which box a reader
  // takes its value from.
  f.spnRowCount->SetValue(5);
  f.spnColCount->SetValue(3);
  f.cbIncludeHeader->SetChecked(true);
  // Two swaps that cancel: TableRowCount reads the columns, TableColCount the rows.
  EXPECT_EQ(f.TableRowCount(), 3);
  EXPECT_EQ(f.TableColCount(), 5);
  EXPECT_EQ(f.TableHeaderCount(), 1);
  Answers.Expect(TModalKind::Form, u"HTML Table Settings Form", [&](TModalRequest&) {
    f.btnCancel->click();
    return Answered(mrNone);
  });
  f.ShowModal();
  EXPECT_TRUE(f.UserCancelled);
  Answers.Expect(TModalKind::Form, u"HTML Table Settings Form", [&](TModalRequest&) {
    // The showing before left the flag True, so finding it False here, ahead of any click, proves
    // that opening the dialog resets it.
    EXPECT_FALSE(f.UserCancelled) << "reset by the showing";
    f.btnOK->click();
    return Answered(mrNone);
  });
  f.ShowModal();
  EXPECT_FALSE(f.UserCancelled);
  EXPECT_FALSE(f.isVisible());
}

// Reuses the fixture but needs a display that really paints, so its pictures can be checked by
// pixel.
class ScreenshotSmallForms : public SmallForms {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function, so on the offscreen platform the fixture is not built
    // and no picture folder is made.
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    SmallForms::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
  // Shows the widget, waits until the window system has exposed it and lets pending paint events
  // run before drawing it to a file. The image is returned for the size and pixel checks, which
  // hold at a display scale of 1.
  static QImage Grab(QWidget* W, const char* Name) {
    W->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(W));
    QCoreApplication::processEvents();
    const QImage image = W->grab().toImage();
    image.save(QString(ZQB_SCREENSHOT_DIR) + "/" + Name);
    return image;
  }
};

TEST_F(ScreenshotSmallForms, EachSmallForm) {
  TkvBusObjExportForm exportForm(nullptr);
  const QImage e = Grab(&exportForm, "small-form-export-options.png");
  EXPECT_EQ(e.width(), 314);
  EXPECT_EQ(e.height(), 350);
  EXPECT_EQ(e.pixelColor(300, 20), ToQColor(kInputFormColor));
  // The OK button's corner is at 191, 271; the offset of 52 and 13 lands inside its face, where
  // the colour must differ from the form's.
  EXPECT_NE(e.pixelColor(191 + 52, 271 + 13), ToQColor(kInputFormColor)) << "the OK button's face";
  exportForm.Hide();

  TkvFrameworkTestSelectionWindow selection(nullptr);
  std::u16string names;
  // Gives Table10 to Table39. With two digits throughout, sorting by text keeps the numeric order,
  // so row 29 is Table39.
  for (int32_t i = 0; i < 30; ++i) names += (i ? u"," : u"") + ZQBFromUtf8("Table" + std::to_string(10 + i));
  selection.SetBOListShown(names);
  const QImage s = Grab(selection.Form, "small-form-test-selection.png");
  EXPECT_EQ(s.height(), 730);
  // Execute starts 144 pixels from the right and is 120 by 32, so 60 and 16 reach its middle; the
  // other point is bare background.
  EXPECT_NE(s.pixelColor(s.width() - 144 + 60, 8 + 16), s.pixelColor(s.width() - 10, 200)) << "Execute drawn";
  // The objects in columns of a fifth of the list's width, filled top down.
  TCheckListBox* objects = selection.Form->BOListBox;
  const int32_t first = objects->ItemRect(0).left();
  const int32_t last = objects->ItemRect(29).left();
  EXPECT_EQ(objects->ItemRect(1).left(), first);
  // A column is (700 - 24) / 5 = 135 pixels wide in whole numbers, so row 29 must start at least
  // 270 pixels right of row 0.
  EXPECT_GE(last - first, 2 * ((700 - 24) / 5)) << "the last object two columns or more to the right";
  selection.Form->Hide();

  TkvWebLinkForm web(nullptr);
  web.SetURL(u"https://example.org");
  web.SetURLLinkDescription(u"Example");
  const QImage w = Grab(&web, "small-form-web-link.png");
  EXPECT_EQ(w.width(), 560);
  EXPECT_NE(w.pixelColor(116 + 150, 24 + 12), w.pixelColor(440, 150)) << "the text box's face";
  web.Hide();

  TkvCheckBoxListForm list(nullptr);
  list.AddItems({u"First choice", u"Second choice", u"Third choice"});
  // One box ticked, so the picture shows both states.
  list.SetSelected(1, true);
  const QImage l = Grab(&list, "small-form-check-box-list.png");
  EXPECT_EQ(l.height(), 196);
  EXPECT_EQ(l.width(), 490);
  list.Hide();

  TkvHTMLTableDialog table(nullptr);
  const QImage t = Grab(&table, "small-form-html-table.png");
  EXPECT_EQ(t.width(), 400);
  EXPECT_EQ(t.height(), 180);
  EXPECT_NE(t.pixelColor(262 + 60, 16 + 20), t.pixelColor(240, 170)) << "the OK button's face";
  table.Hide();
}

}  // namespace
