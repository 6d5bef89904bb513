// The base layout on the shared fixture database, offscreen: its names and
// popup, the controls it adds and finds, and its settings: "Save This Look"
// into the shared settings row or a Resources row, reading the arrangement
// back into a new instance, the frozen layout, the file while no database
// is connected, "Done" only once the text is stored, and the hand-over of
// the text to saveable children. The Screenshot suite runs under Xvfb and
// probes the colours and geometry of a layout with a group.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/data/uSystemDB.h"
#include "framework/layouts/uLayoutControllers.h"
#include "framework/layouts/uLayoutControllersLogic.h"
#include "platform/core/zqbapplication.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uLayoutControllers_test {

namespace {

using kvtest::U16;
using kvtest::U8;

// Hidden items are listed too: the tests still expect "Town" in the result after it has been
// hidden. The list therefore shows the order of the root items and says nothing about their
// visibility.
std::vector<std::u16string> RootNames(const TkvBaseLayout& L) {
  std::vector<std::u16string> r;
  for (int32_t i = 0; i < L.Root()->Count(); ++i) r.push_back(L.Root()->Items(i)->Name());
  return r;
}

// The caption must match exactly, accelerator mark included, so "&Save This Look" is found and
// "Save This Look" is not. The first match wins. A missing caption gives nullptr, which the tests
// dereference without a check.
TMenuItem* MenuItem(TkvBaseLayout& L, const std::u16string& Caption) {
  for (int32_t i = 0; i < L.Popup()->Items()->Count(); ++i)
    if (L.Popup()->Items()->Items(i)->Caption() == Caption) return L.Popup()->Items()->Items(i);
  return nullptr;
}

// Whether a trace line holds Text.
bool Traced(const std::u16string& Text) {
  // A local copy, so that begin() and end() below belong to the same container.
  const std::vector<std::u16string> lines = TraceLines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::u16string& t) { return t.find(Text) != std::u16string::npos; });
}

// A control that keeps settings, as a grid inside a layout does.
class TSaveableEdit : public TEdit, public ISaveable {
 public:
  // Fails makes LoadSettings throw, to show what the layout does with a child that cannot read its
  // settings.
  explicit TSaveableEdit(TComponent* Owner, bool Fails = false) : TEdit(Owner), FFails(Fails) {}
  // Takes ownership: the previous ini is deleted, and the caller must pass a heap object that
  // nobody else frees.
  void SetIni(TkvMemIni* aValue) override { FIni.reset(aValue); }
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override {
    // Recorded before the throw, so a failing child can still show that it was given the text.
    Loaded = FIni->AsString();
    if (FFails) throw Exception(u"broken settings");
  }
  void SaveSettings() override {
    // Taken before the write below, so Given holds just what the layout handed over, without the
    // child's own entry.
    Given = FIni->AsString();
    FIni->WriteString(u"Child", u"Width", u"77");
  }
  // Never null from the start, because loading and saving dereference it even if SetIni was not
  // called before.
  std::unique_ptr<TkvMemIni> FIni = std::make_unique<TkvMemIni>();
  std::u16string Loaded, Given;
  bool FFails;
};

// Pure name and size rules, with no database or widgets. Cleaning drops spaces, dots, commas and
// line breaks, so "Orders, by customer." becomes "Ordersbycustomer".
TEST(LayoutNames, CleanedSectionedAndSized) {
  struct TName {
    const char16_t* Given;
    const char16_t* IniName;
  } names[] = {{u"Sales Order.Lines", u"SalesOrderLines"},
               {u"Orders, by customer.", u"Ordersbycustomer"},
               {u"Two\r\nLines", u"TwoLines"},
               {u"Plain", u"Plain"},
               {u"", u""}};
  for (const TName& n : names) {
    EXPECT_EQ(LayoutCleanName(n.Given), n.IniName) << U8(n.Given);
    // The section name is a plain prefix on the cleaned name. An empty name is allowed and leaves
    // the bare "DataLayout".
    EXPECT_EQ(LayoutSectionName(LayoutCleanName(n.Given)), u"DataLayout" + std::u16string(n.IniName));
  }
  EXPECT_EQ(LayoutFileName(u"SalesOrderLines"), u"SalesOrderLines.ini");
  EXPECT_EQ(LayoutItemName(u"Customer"), u"ItemCustomer");
  // fs * 3 - fs div 4.
  const int32_t sizes[][2] = {{3, 9}, {4, 11}, {7, 20}, {10, 28}, {12, 33}, {16, 44}};
  // The division truncates: size 10 gives 30 - 2 = 28, size 7 gives 21 - 1 = 20, and size 3 gives
  // 9 - 0 = 9.
  for (const auto& s : sizes) EXPECT_EQ(LayoutTitleHeight(s[0]), s[1]) << s[0];
  // The same 24 is expected of a real edit after SetFontSize(10) in
  // AddsFindsAndChangesItsControls.
  EXPECT_EQ(LayoutEditorHeight(10), 24);
}

class BaseLayout : public kvtest::TFrameworkFixture {
 protected:
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // Cleared after the base set-up, so that whatever it traced or showed is not counted as the
    // work of the test.
    ClearTraceLines();
    Dialogs.TimedMessages.clear();
  }
  // The layout of the acceptance: an edit "Customer" and a check box.
  std::unique_ptr<TkvBaseLayout> SalesLayout(int32_t SaveID = 0) {
    auto l = std::make_unique<TkvBaseLayout>(&Owner, u"Sales Order.Lines");
    // Picks where the text is kept: 0 means the shared settings row, another value the Resources
    // row with that ID. It has to be set before the first load or save.
    l->SaveID = SaveID;
    // The order Customer, Paid, Town is what the tests expect of a layout as built. Change it and
    // the expected lists of RootNames change as well.
    l->AddEditWithValue(u"Ada", u"Customer", true, false, false);
    l->AddCheckBoxWithValue(true, u"Paid", true, false, false);
    l->AddEditWithValue(u"", u"Town", true, false, false);
    return l;
  }
  // The user arranges: the check box first, the town hidden.
  static void Arrange(TkvBaseLayout& L) {
    // Customizing is switched on through the menu, as a user would do it. "Save This Look" is
    // disabled before this method and enabled after it.
    MenuItem(L, u"Customize and arrange fields")->Click();
    EXPECT_TRUE(L.Customizing());
    // Moving Paid to index 0 turns Customer, Paid, Town into Paid, Customer, Town. Hiding Town
    // afterwards leaves it in its place.
    L.FindItem(u"Paid")->Move(L.Root(), 0);
    L.FindItem(u"Town")->SetVisible(false);
  }
  // Reads the stored text past the layout, straight from the settings. The default is empty, so a
  // missing entry and an empty one look the same here.
  std::u16string Shared(bool SpecificUser = false) {
    return SystemIniFile()->ReadString(u"DataLayoutSalesOrderLines", u"LayoutSettings", u"", SpecificUser);
  }
  // Owner of the layouts made in the tests. As a fixture member it outlives the unique_ptr locals
  // of a test body, so each layout is destroyed before its owner.
  TComponent Owner{nullptr};
};

TEST_F(BaseLayout, IsNamedAndCarriesItsMenuAndLook) {
  auto l = std::make_unique<TkvBaseLayout>(&Owner, u"Sales Order.Lines");
  EXPECT_EQ(l->IniName, u"SalesOrderLines");
  EXPECT_EQ(l->Name(), u"DataLayoutSalesOrderLines");
  EXPECT_EQ(l->Align(), alClient);
  EXPECT_TRUE(l->AllowSaveSettings);
  EXPECT_EQ(l->SaveID, 0);
  EXPECT_TRUE(Traced(u"TkvBaseLayout constructor IniName: SalesOrderLines"));
  std::vector<std::pair<std::u16string, int32_t>> items;
  for (int32_t i = 0; i < l->Popup()->Items()->Count(); ++i)
    items.emplace_back(l->Popup()->Items()->Items(i)->Caption(), l->Popup()->Items()->Items(i)->ImageIndex);
  // Compared as one list, so the order is checked along with captions and image indexes. The
  // closing separator has no image, hence -1.
  EXPECT_EQ(items, (std::vector<std::pair<std::u16string, int32_t>>{{u"Customize and arrange fields", 171},
                                                                     {u"Pick Colour", 148},
                                                                     {u"Pick a &Font", 82},
                                                                     {u"&Save This Look", 60},
                                                                     {u"-", -1}}));
  const TLayoutLookAndFeel* look = l->LookAndFeel();
  // A pointer comparison: a new layout uses the shared default object itself. Only after
  // LoadSettings does it hold a copy, as AnEmptyStoredTextLeavesTheLayoutAsBuilt shows.
  ASSERT_EQ(look, DefaultLayoutLookAndFeel());
  EXPECT_EQ(look->CaptionFont.Size, 7);
  EXPECT_EQ(look->CaptionFont.Style, uint32_t(fsBold));
  // TColor keeps blue in the high byte and red in the low one, so 0x225173 is #735122 on screen,
  // the colour the picture test looks for.
  EXPECT_EQ(look->CaptionTextColor, TColor(0x225173));
  EXPECT_EQ(look->GroupTextColor, TColor(0x17374F));
  EXPECT_EQ(look->GroupColor, TColor(0xE0E0E0));
  EXPECT_EQ(look->RootItemsAreaOffsetHorz, 3);
  EXPECT_EQ(look->RootItemsAreaOffsetVert, 2);
  // A colour picked goes into the look and feel in use.
  TScriptedAnswerer answers;
  TModalAnswer colour;
  colour.Result = mrOk;
  colour.Color = 0x00FF00;
  // The answer has to be queued before the click, since the click opens the colour dialog and
  // needs its reply at once.
  answers.Expect(TModalKind::Color, u"", colour);
  MenuItem(*l, u"Pick Colour")->Click();
  // Must be checked before the next line, whose call restores the grey.
  EXPECT_EQ(l->CurrentLookAndFeel()->GroupColor, TColor(0x00FF00));
  EXPECT_EQ(DefaultLayoutLookAndFeel()->GroupColor, TColor(0xE0E0E0));  // each call puts it back
}

TEST_F(BaseLayout, TheHelpItemsOfItsClassJoinThePopup) {
  // A row for a different class goes in first, so the two IDs differ and a topic taken from the
  // wrong row would be noticed at the end.
  Exec(u"INSERT INTO HelpItems (CodeClassName) VALUES ('TkvFrameworkForm')");
  Exec(u"INSERT INTO HelpItems (CodeClassName) VALUES ('TkvBaseLayout')");
  Hooks.Current[u"HelpItems"] = 0;
  ReleaseHelpItemIDs();
  std::vector<int32_t> topics;
  SetShowHelpHook([&](int32_t Topic) { topics.push_back(Topic); });
  {
    auto l = std::make_unique<TkvBaseLayout>(&Owner, u"Sales Order.Lines");
    const int32_t count = l->Popup()->Items()->Count();
    // The usual five entries plus a help item and one more separator. They sit at the end, from
    // index 4 on.
    ASSERT_EQ(count, 7);
    TMenuItem* help = l->Popup()->Items()->Items(4);
    // rfind with position 0 tests only for a prefix, so the part of the caption after the quote is
    // left open.
    EXPECT_EQ(help->Caption().rfind(u"Show Help for: \"", 0), 0u) << U8(help->Caption());
    EXPECT_EQ(l->Popup()->Items()->Items(5)->Caption(), u"-");
    EXPECT_EQ(l->Popup()->Items()->Items(6)->Caption(), u"-");
    help->Click();
    EXPECT_TRUE(l->GetHelpContext()->SetUpDone);
  }
  // The hook captures the local topics by reference, so it must be removed before this test
  // returns.
  SetShowHelpHook(nullptr);
  ReleaseHelpItemIDs();
  const std::vector<std::u16string> id = Rows(u"SELECT ID FROM HelpItems WHERE CodeClassName = 'TkvBaseLayout'");
  ASSERT_EQ(id.size(), 1u);
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0], std::stoi(U8(id[0])));
}

TEST_F(BaseLayout, SaveThisLookStoresTheSharedTextAndANewInstanceReadsIt) {
  std::u16string text;
  {
    auto l = SalesLayout();
    // Nothing to save yet: the item becomes available once the user has started to customize.
    EXPECT_FALSE(MenuItem(*l, u"&Save This Look")->Enabled);
    Arrange(*l);
    EXPECT_TRUE(MenuItem(*l, u"&Save This Look")->Enabled);
    // With no message before the click, the "Done" below can only come from the save.
    EXPECT_TRUE(Dialogs.TimedMessages.empty());
    MenuItem(*l, u"&Save This Look")->Click();
    EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done"});
    text = Shared();
    EXPECT_EQ(text, l->GetIni()->AsString());
  }
  EXPECT_NE(text.find(u"[DataLayoutSalesOrderLines]\r\nLookAndFeel=0\r\n"), std::u16string::npos) << U8(text);
  EXPECT_NE(text.find(u"[DataLayoutSalesOrderLines.Layout]"), std::u16string::npos);
  // Shared: the user's own row holds nothing.
  EXPECT_EQ(Shared(true), u"");
  auto again = SalesLayout();
  // As built, before loading: the constructor and the Add methods do not read the stored
  // arrangement. LoadSettings has to be called after the controls exist.
  EXPECT_EQ(RootNames(*again), (std::vector<std::u16string>{u"Customer", u"Paid", u"Town"}));
  again->LoadSettings();
  EXPECT_EQ(RootNames(*again), (std::vector<std::u16string>{u"Paid", u"Customer", u"Town"}));
  EXPECT_FALSE(again->FindItem(u"Town")->Visible());
  EXPECT_EQ(again->GetIni()->AsString(), text);
  EXPECT_EQ(again->LookAndFeelCounter, 0);
  // Pins the whole stored text: the arrangement comes first, then the layout's own section with
  // its look and feel number, then a blank line.
  EXPECT_EQ(again->ArrangementText() + u"[DataLayoutSalesOrderLines]\r\nLookAndFeel=0\r\n\r\n", text);
}

TEST_F(BaseLayout, ASaveIDKeepsTheTextInItsResourcesRow) {
  Exec(u"INSERT INTO Resources (Name) VALUES ('Sales layout')");
  const std::vector<std::u16string> ids = Rows(u"SELECT ID FROM Resources WHERE Name = 'Sales layout'");
  ASSERT_EQ(ids.size(), 1u);
  const int32_t id = std::stoi(U8(ids[0]));
  {
    auto l = SalesLayout(id);
    Arrange(*l);
    // Called directly here rather than through the menu. Both ways end in the same "Done".
    l->SaveSettings();
    EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Done"});
  }
  const std::vector<std::u16string> stored =
      Rows(u"SELECT ObjectProperties FROM Resources WHERE ID = " + ids[0]);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].find(u"[DataLayoutSalesOrderLines]\r\nLookAndFeel=0"), std::u16string::npos);
  // With a SaveID the shared row stays untouched, so the two places do not mix.
  EXPECT_EQ(Shared(), u"");
  auto again = SalesLayout(id);
  again->LoadSettings();
  EXPECT_EQ(RootNames(*again), (std::vector<std::u16string>{u"Paid", u"Customer", u"Town"}));
}

TEST_F(BaseLayout, DoneOnlyOnceTheTextIsStored) {
  // No Resources row 99: the update changes nothing, and the user is told.
  auto l = SalesLayout(99);
  l->SaveSettings();
  // A failure must show up in Messages and not in TimedMessages, which carries "Done" on success.
  EXPECT_TRUE(Dialogs.TimedMessages.empty());
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_NE(Dialogs.Messages[0].find(u"The layout \"SalesOrderLines\" was not saved"), std::u16string::npos)
      << U8(Dialogs.Messages[0]);
  // The ini must not count as saved when the update reached no row.
  EXPECT_FALSE(l->GetIni()->Saved);
}

TEST_F(BaseLayout, AFrozenLayoutRefusesToSave) {
  auto l = SalesLayout();
  l->AllowSaveSettings = false;
  // The menu is brought up to date when the popup opens, so PopupOpened is called after each
  // change of AllowSaveSettings.
  l->PopupOpened(l.get());
  EXPECT_FALSE(MenuItem(*l, u"Customize and arrange fields")->Enabled);
  // The refusal sits in SaveSettings itself, so a direct call is stopped as well, even though no
  // menu item was used.
  l->SaveSettings();
  EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"Unable to save, this layout has been frozen."});
  EXPECT_EQ(Shared(), u"");
  l->AllowSaveSettings = true;
  l->PopupOpened(l.get());
  EXPECT_TRUE(MenuItem(*l, u"Customize and arrange fields")->Enabled);
}

TEST_F(BaseLayout, AnEmptyStoredTextLeavesTheLayoutAsBuilt) {
  auto l = SalesLayout();
  // An entry of our own makes the text non-empty, so a load that replaced it with the empty stored
  // text would be caught below.
  l->GetIni()->WriteString(u"Mine", u"Kept", u"1");
  const std::u16string before = l->GetIni()->AsString();
  l->LoadSettings();
  EXPECT_EQ(l->GetIni()->AsString(), before);
  EXPECT_EQ(RootNames(*l), (std::vector<std::u16string>{u"Customer", u"Paid", u"Town"}));
  // The look and feel of counter 0 is applied, a copy of the layout's own.
  ASSERT_NE(l->LookAndFeel(), nullptr);
  // A different object with the same colours: changing this copy leaves the shared default alone.
  EXPECT_NE(l->LookAndFeel(), DefaultLayoutLookAndFeel());
  EXPECT_EQ(l->LookAndFeel()->GroupColor, TColor(0xE0E0E0));
  EXPECT_EQ(l->LookAndFeel()->CaptionTextColor, TColor(0x225173));
}

TEST_F(BaseLayout, WithoutADatabaseTheArrangementGoesToItsFile) {
  char kept[4096];
  ASSERT_NE(getcwd(kept, sizeof kept), nullptr);
  // The layout's file name carries no directory, so it lands in the current one. The test moves to
  // the fixture's directory to keep the file out of the place it was started from.
  ASSERT_EQ(chdir(FDir.c_str()), 0);
  DBObject()->Disconnect();
  ASSERT_FALSE(DBConnected);
  {
    auto l = SalesLayout();
    Arrange(*l);
    l->SaveSettings();
    // This message replaces "Done", so the user learns that the arrangement went to a file.
    EXPECT_EQ(Dialogs.TimedMessages, std::vector<std::u16string>{u"No database, layout saved to \"ini\" file on-disk"});
    EXPECT_TRUE(std::filesystem::exists("SalesOrderLines.ini"));
  }
  auto again = SalesLayout();
  again->LoadSettings();
  EXPECT_EQ(RootNames(*again), (std::vector<std::u16string>{u"Paid", u"Customer", u"Town"}));
  // The arrangement came straight from the file, and the layout's ini stays empty on this path.
  EXPECT_TRUE(again->GetIni()->AsString().empty());
  // Removed before changing back, because the path is relative.
  std::filesystem::remove("SalesOrderLines.ini");
  ASSERT_EQ(chdir(kept), 0);
}

TEST_F(BaseLayout, SaveableChildrenGetTheTextAndAFailureIsTraced) {
  auto l = std::make_unique<TkvBaseLayout>(&Owner, u"Sales Order.Lines");
  auto* good = new TSaveableEdit(l.get());
  // The names matter: the trace line checked below identifies the failing child by its name.
  good->SetName(u"Good");
  auto* broken = new TSaveableEdit(l.get(), true);
  broken->SetName(u"Broken");
  l->AddControl(broken, true, false);
  l->AddControl(good, true, true);
  l->GetIni()->WriteString(u"Child", u"Width", u"40");
  l->ControlsLoadSettings();
  // Both children must have received the text, so an exception in one must not keep it from the
  // other or leave ControlsLoadSettings.
  EXPECT_EQ(good->Loaded, l->GetIni()->AsString());
  EXPECT_EQ(broken->Loaded, l->GetIni()->AsString());
  // The number at the end is part of the message text, so it is matched literally.
  EXPECT_TRUE(Traced(u"Layout load-settings failed in interface for Broken uLayoutControllers ln944"));
  // Saving hands the layout's text over; what the child writes stays its own.
  l->SaveSettings();
  EXPECT_NE(good->Given.find(u"[DataLayoutSalesOrderLines]\r\nLookAndFeel=0"), std::u16string::npos);
  EXPECT_EQ(good->GetIni()->ReadString(u"Child", u"Width", u""), u"77");
  // The 40 written before is gone, since saving builds the layout's text anew, and the child's 77
  // went into the child's own ini. Hence the empty default.
  EXPECT_EQ(l->GetIni()->ReadString(u"Child", u"Width", u""), u"");
}

TEST_F(BaseLayout, AddsFindsAndChangesItsControls) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 500, 500);
  // Owned by the form, which frees it, so there is no unique_ptr as in the other tests.
  auto* l = new TkvBaseLayout(&form, u"Sales Order.Lines");
  l->SetParent(&form);
  TPanel* title = l->AddTitle(u"Order Lines.", 12);
  EXPECT_EQ(title->Name(), u"OrderLines");
  // From LayoutTitleHeight: 12 * 3 - 12 / 4 = 33.
  EXPECT_EQ(title->Height(), 33);
  EXPECT_EQ(title->Font().Size, 12);
  EXPECT_EQ(title->Font().Style, uint32_t(fsBold));
  EXPECT_EQ(title->Font().Color, TColor(0x225173));
  EXPECT_EQ(title->Caption(), u"Order Lines.");
  EXPECT_FALSE(l->FindItem(u"ItemOrderLines")->ShowCaption());
  l->AddTopControl(u"Top");
  l->UpdateTopControlWithValue(u"Order 12");
  // The name passed to AddTopControl plays no part here: the control is found under the fixed name
  // "TopControl".
  EXPECT_EQ(static_cast<TLabel*>(l->FindControlByFieldName(u"TopControl"))->Caption(), u"Order 12");
  TMemo* notes = new TMemo(l);
  // With a caption of "Sales Notes", the memo is named "SalesNotes" and its group item
  // "GroupSalesNotes".
  l->AddGroupedControl(notes, u"Sales Notes", u"");
  auto* group = static_cast<TLayoutGroup*>(l->FindItem(u"GroupSalesNotes"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Caption(), u"Sales Notes");
  EXPECT_TRUE(group->Sizable());
  EXPECT_EQ(l->FindControlByFieldName(u"SalesNotes"), notes);
  std::vector<int> clicks;
  l->AddButtonControl(u"Tools", 60, [&](TObject*) { clicks.push_back(1); }, u"Save");
  // The same group name as above, so the button joins the existing "ToolsGroup" instead of opening
  // a second one.
  l->AddButtonControl(u"Tools", 61, [&](TObject*) { clicks.push_back(2); }, u"Print");
  auto* tools = static_cast<TLayoutGroup*>(l->FindItem(u"ToolsGroup"));
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->ButtonCount(), 2);
  EXPECT_EQ(tools->ButtonImageIndex(1), 61);
  l->AddSplitter(true);
  EXPECT_EQ(l->Root()->Items(l->Root()->Count() - 1)->Kind(), likSplitter);
  TEdit* customer = l->AddEditWithValue(u"Ada", u"Customer Name", true, true, true);
  // The control gets the cleaned caption plus "Edit", while its item is found under "CustomerName"
  // alone.
  EXPECT_EQ(customer->Name(), u"CustomerNameEdit");
  EXPECT_TRUE(customer->isReadOnly());
  EXPECT_EQ(customer->Font().Style & fsBold, uint32_t(fsBold));
  EXPECT_EQ(l->FindItem(u"CustomerName")->Caption(), u"Customer Name");
  // Takes the caption as it was given when the edit was added, space included.
  l->UpdateControlWithValue(Variant(u"Bob"), u"Customer Name");
  EXPECT_EQ(customer->Text(), u"Bob");
  TCheckBox* paid = l->AddCheckBoxWithValue(false, u"Paid", true, false, false);
  l->UpdateControlWithValue(Variant(true), u"Paid");
  EXPECT_TRUE(paid->Checked());
  // By field name: "Item" + the name.
  TEdit* town = new TEdit(l);
  town->SetName(u"Town");
  l->AddControl(town, true, false);
  EXPECT_EQ(l->FindItemByFieldName(u"Town")->Caption(), u"Town");
  EXPECT_EQ(l->FindControlByFieldName(u"Nobody"), nullptr);
  // An unknown field name must be passed over quietly; an exception here would fail the test.
  l->ChangeFontBold(u"Nobody");
  l->ChangeFontBold(u"Town");
  EXPECT_EQ(town->Font().Style & fsBold, uint32_t(fsBold));
  l->ChangeFontLarge(u"Town");
  EXPECT_EQ(town->Font().Size, 12);
  l->ChangeControlReadOnly(u"Town");
  EXPECT_TRUE(town->isReadOnly());
  l->SetFontSize(10);
  EXPECT_EQ(town->Height(), 24);
  EXPECT_EQ(town->Font().Size, 10);
  // The argument is a step, not a size: 10 + 2 = 12, and the height follows from 24 to 28.
  l->ResizeFont(2);
  EXPECT_EQ(town->Height(), 28);
  EXPECT_EQ(town->Font().Size, 12);
  // A substitute takes the item; the old control is freed.
  QPointer<QWidget> oldTown = town;
  TEdit* better = new TEdit(l);
  // From here on town points to a freed control. The QPointer taken above turns null by itself
  // when that happens, so it can be checked where town cannot.
  EXPECT_TRUE(l->SubstituteControl(better, u"Town"));
  EXPECT_EQ(l->FindControlByFieldName(u"Town"), better);
  EXPECT_TRUE(oldTown.isNull());
  TEdit* stray = new TEdit(l);
  EXPECT_FALSE(l->SubstituteControl(stray, u"Nobody"));
  // A refused substitute is left without a parent and still belongs to the caller, so the test
  // deletes it.
  EXPECT_EQ(stray->parentWidget(), nullptr);
  delete stray;
  l->HideItemByFieldName(u"Town");
  EXPECT_FALSE(l->FindItemByFieldName(u"Town")->Visible());
  // The tagged item is hidden: nothing gets the focus.
  form.Show();
  // The tag marks the item that FocusFirstControl should go for, but a hidden item must not pass
  // the focus on to its control.
  l->FindItemByFieldName(u"Town")->Tag = 1;
  l->FocusFirstControl();
  EXPECT_FALSE(better->hasFocus());
  l->ClearAll();
  EXPECT_EQ(l->Root()->Count(), 0);
  EXPECT_EQ(l->FindControlByFieldName(u"Town"), nullptr);
}

// ---- Pictures ---------------------------------------------------------------------------------

bool HasColour(const QImage& Image, const QRect& Area, QColor Colour) {
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. One
  // exact match is enough, because smoothed text keeps only some pixels in the pure colour. Area
  // must lie within Image.
  for (int y = Area.top(); y <= Area.bottom(); ++y)
    for (int x = Area.left(); x <= Area.right(); ++x)
      if (QColor(Image.pixel(x, y)) == Colour) return true;
  return false;
}

// Adds nothing to the fixture, but gives the picture tests a suite name of their own, so they can
// be filtered and run apart.
class ScreenshotBaseLayout : public BaseLayout {};

TEST_F(ScreenshotBaseLayout, CaptionsAndAGroup) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TForm form(nullptr);
  form.SetCaption(u"Sales Order.Lines");
  form.SetBounds(100, 100, 420, 320);
  auto* l = new TkvBaseLayout(&form, u"Sales Order.Lines");
  l->SetParent(&form);
  TEdit* customer = l->AddEditWithValue(u"Ada Smith", u"Customer", true, false, false);
  TCheckBox* paid = l->AddCheckBoxWithValue(true, u"Paid", true, false, false);
  TMemo* notes = new TMemo(l);
  notes->SetText(u"Deliver before noon.");
  l->AddGroupedControl(notes, u"Notes", u"");
  form.Show();
  // The window must be exposed and its pending events handled before the grab, otherwise positions
  // and painting may not be settled.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  // Positions from mapTo(&form) are used directly as pixel positions in this image, which holds at
  // a device pixel ratio of 1.
  const QImage image = form.grab().toImage();
  image.save(QString(ZQB_SCREENSHOT_DIR) + "/base-layout.png");
  // The item captions: bold 7-point #735122.
  QLabel* caption = l->FindItem(u"Customer")->CaptionLabel();
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->font().pointSize(), 7);
  EXPECT_TRUE(caption->font().bold());
  const QRect captionRect(caption->mapTo(&form, QPoint(0, 0)), caption->size());
  EXPECT_TRUE(HasColour(image, captionRect, QColor(0x73, 0x51, 0x22)));
  // The group: background #E0E0E0 below its caption, beside the memo.
  QWidget* group = l->FindItem(u"GroupNotes")->Widget();
  ASSERT_NE(group, nullptr);
  const QPoint g = group->mapTo(&form, QPoint(0, 0));
  EXPECT_EQ(QColor(image.pixel(g.x() + group->width() / 2, g.y() + 3)), QColor(0xE0, 0xE0, 0xE0));
  QLabel* groupCaption = l->FindItem(u"GroupNotes")->CaptionLabel();
  ASSERT_NE(groupCaption, nullptr);
  EXPECT_EQ(groupCaption->font().pointSize(), 10);
  // The GroupTextColor 0x17374F with its bytes turned round: red 4F, green 37, blue 17.
  EXPECT_TRUE(HasColour(image, QRect(groupCaption->mapTo(&form, QPoint(0, 0)), groupCaption->size()),
                        QColor(0x4F, 0x37, 0x17)));
  // Geometry: caption left of its edit, the check box below, the group
  // below both and across the layout, the memo inside it.
  const QPoint e = customer->mapTo(&form, QPoint(0, 0));
  EXPECT_LT(captionRect.right(), e.x());
  EXPECT_EQ(customer->width(), 200);
  EXPECT_EQ(paid->mapTo(&form, QPoint(0, 0)).x(), e.x());  // the controls line up
  // y + height - 1 is the last row of the edit, so the check box may start right below it but not
  // overlap.
  EXPECT_GT(paid->mapTo(&form, QPoint(0, 0)).y(), e.y() + customer->height() - 1);
  EXPECT_GT(g.y(), paid->mapTo(&form, QPoint(0, 0)).y());
  // The form is 420 wide, so more than 380 means the group spans the layout rather than fitting
  // its memo.
  EXPECT_GT(group->width(), 380);
  const QPoint m = notes->mapTo(&form, QPoint(0, 0));
  EXPECT_TRUE(QRect(g, group->size()).contains(QRect(m, notes->size())));
}

}  // namespace

}  // namespace uLayoutControllers_test
