// The saveable panel chaining its children's settings, the dot button's
// places, the splitter and button set-up, and the link-field list on the
// shared fixture database: fetch (emptied first), in-place edits, Save
// (one statement per changed entry, typed texts bound, then a reload) and
// Delete with its questions.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uSystemDB.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

// A child that keeps one key in a section of its own.
class TSavingChild : public TPanel, public ISaveable {
 public:
  TSavingChild(TComponent* Owner, std::u16string Section) : TPanel(Owner), FSection(std::move(Section)) {}
  void SetIni(TkvMemIni* aValue) override { FIni.reset(aValue); }
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override { Loaded = FIni->AsString(); }
  void SaveSettings() override { FIni->WriteString(FSection, u"Color", u"255"); }
  std::u16string Loaded;

 private:
  std::u16string FSection;
  std::unique_ptr<TkvMemIni> FIni;
};

TEST(SaveablePanel, ChildrenAddTheirSectionsToOneTextAndLoadTheWhole) {
  TForm form(nullptr);
  auto* panel = new TkvSaveablePanel(&form);
  panel->SetParent(&form);
  auto* first = new TSavingChild(&form, u"PeopleName");
  first->SetParent(panel);
  auto* plain = new TPanel(&form);  // keeps no settings: passed over
  plain->SetParent(panel);
  auto* second = new TSavingChild(&form, u"PeopleCity");
  second->SetParent(panel);
  panel->GetIni()->WriteString(u"Host", u"Top", u"5");

  panel->SaveSettings();
  const std::u16string text = panel->GetIni()->AsString();
  for (const char16_t* section : {u"[Host]", u"[PeopleName]", u"[PeopleCity]"})
    EXPECT_NE(text.find(section), std::u16string::npos) << ZQBToUtf8(section) << " in " << ZQBToUtf8(text);
  EXPECT_EQ(panel->GetIni()->ReadString(u"PeopleCity", u"Color", u""), u"255");

  panel->LoadSettings();
  EXPECT_EQ(first->Loaded, text);
  EXPECT_EQ(second->Loaded, text);
}

TEST(DotButton, EightPlacesOnAPanelAndAWindow) {
  struct TCase {
    TkvPos Pos;
    bool Window;
    TRect Bounds;
    TAnchors Anchors;
  } cases[] = {
      {posTopLeft, false, {0, 0, 28, 18}, akLeft | akTop},
      {posTopLeft, true, {0, 22, 28, 18}, akLeft | akTop},
      {posTopRight, false, {170, 0, 28, 18}, akTop | akRight},
      {posBottomLeft, false, {0, 80, 28, 18}, akLeft | akBottom},
      {posBottomRight, true, {170, 80, 28, 18}, akRight | akBottom},
      {posLeft, true, {0, 22, 28, 98}, akLeft | akTop | akBottom},
      {posRight, false, {170, 0, 28, 98}, akTop | akRight | akBottom},
      {posBottom, false, {0, 80, 198, 18}, akLeft | akRight | akBottom},
      {posTop, true, {0, 22, 198, 18}, akLeft | akTop | akRight},
  };
  for (const TCase& c : cases) {
    const TkvDotPlace p = DotButtonPlace(c.Pos, 200, 100, c.Window, 28, 18);
    EXPECT_EQ(p.Bounds, c.Bounds) << int(c.Pos) << " " << c.Window;
    EXPECT_EQ(p.Anchors, c.Anchors) << int(c.Pos);
  }
}

TEST(DotButton, BottomRightOfAWindowKeepsItsPlaceWhenResized) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  auto* dot = new TkvDotButton(&form, nullptr, posBottomRight, u"KV_DOTS");
  EXPECT_EQ(dot->Left(), 300 - 28 - 2);
  EXPECT_EQ(dot->Top(), 200 - 18 - 2);
  form.SetBounds(0, 0, 400, 260);
  EXPECT_EQ(dot->Left(), 400 - 28 - 2);
  EXPECT_EQ(dot->Top(), 260 - 18 - 2);
}

TEST(SplitterAndButton, SetUpInOneCall) {
  TForm form(nullptr);
  auto* top = new TkvSplitter(&form, alTop);
  auto* left = new TkvSplitter(&form, alLeft);
  EXPECT_EQ(top->Height(), 6);
  EXPECT_EQ(left->Width(), 6);
  EXPECT_EQ(left->Align(), alLeft);
  auto* button = new TkvButton(&form);
  EXPECT_EQ(button->Height(), 30);
  EXPECT_EQ(button->Caption(), u"&OK");
  EXPECT_TRUE(button->Font().Style & fsBold);
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
}

// Counts the statements the list runs on the engine.
class TCountingList : public TkvLinkTableLinkFieldList {
 public:
  using TkvLinkTableLinkFieldList::TkvLinkTableLinkFieldList;
  std::vector<std::u16string> Run;

 protected:
  void ExecStatement(const std::u16string& SQL,
                     const std::vector<std::pair<std::u16string, Variant>>& Params) override {
    Run.push_back(SQL.substr(0, 6));
    TkvLinkTableLinkFieldList::ExecStatement(SQL, Params);
  }
};

class LinkFieldList : public kvtest::TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    std::vector<std::u16string> s = {u"CREATE TABLE LinkNames (" + kvtest::FirstIDOne() +
                                     u", Name VARCHAR(60), LinkTable VARCHAR(60), LinkField VARCHAR(60), PRIMARY KEY "
                                     u"(ID))"};
    // Rows 1 to 5 belong to Orders; 6 and 7 to People (written in two ways).
    for (int i = 1; i <= 5; ++i) s.push_back(u"INSERT INTO LinkNames (Name, LinkTable) VALUES ('o', 'Orders')");
    s.push_back(u"INSERT INTO LinkNames (Name, LinkTable, LinkField) VALUES ('Six', 'People', 'City')");
    s.push_back(u"INSERT INTO LinkNames (Name, LinkTable) VALUES ('Seven', 'people')");
    return s;
  }
  void SetUp() override {
    kvtest::TFrameworkFixture::SetUp();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 300, 300);
    List = new TCountingList(Form.get());
    List->SetBounds(0, 0, 300, 300);
    List->TableName = u"LinkNames";
    List->LinkTable = u"People";
  }
  void TearDown() override {
    Form.reset();
    kvtest::TFrameworkFixture::TearDown();
  }
  std::vector<std::u16string> Entries() const {
    std::vector<std::u16string> e;
    for (int32_t i = 0; i < List->Count(); ++i) e.push_back(List->Strings(i) + u"=" + ZQBFromUtf8(std::to_string(List->IDs(i))));
    return e;
  }
  std::unique_ptr<TForm> Form;
  TCountingList* List = nullptr;
};

TEST_F(LinkFieldList, FetchTakesTheLinkTableInAnyCaseAndEmptiesFirst) {
  List->Fetch();
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"Six=6", u"Seven=7"}));
  List->LinkFieldValue = u"city";
  List->Fetch();
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"Six=6"}));
  // A link table without rows shows none (no stale names of the one before).
  List->LinkFieldValue.clear();
  List->LinkTable = u"Nobody";
  List->Fetch();
  EXPECT_EQ(List->Count(), 0);
  // A link table named with a quote is a value, not SQL.
  List->LinkTable = u"x') OR ('1' = '1";
  List->Fetch();
  EXPECT_EQ(List->Count(), 0);
}

TEST_F(LinkFieldList, RenameSevenAndInsertOneThenSaveRunsOneUpdateAndOneInsertAndReloads) {
  List->Fetch();
  List->SetID(7);
  List->Edit();
  ASSERT_TRUE(List->Editing);
  List->edtEdit->SetText(u"Seven's new");
  uint16_t key = VK_INSERT;  // Insert while editing commits the edit first
  List->edtEdit->OnKeyDown(List->edtEdit, key, 0);
  ASSERT_TRUE(List->Inserting);
  EXPECT_FALSE(List->Editing);
  List->edtInsert->SetText(u"O'Brien");
  key = VK_ESCAPE;  // Esc commits, it does not cancel
  List->edtInsert->OnKeyDown(List->edtInsert, key, 0);
  EXPECT_FALSE(List->Inserting);
  EXPECT_TRUE(List->Modified());

  List->Save();
  EXPECT_EQ(List->Run, (std::vector<std::u16string>{u"INSERT", u"UPDATE"}));
  EXPECT_FALSE(List->Modified());
  // Reloaded: the new row has its ID; the names are stored as typed.
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"Six=6", u"Seven's new=7", u"O'Brien=8"}));
  EXPECT_EQ(Rows(u"SELECT Name, LinkTable, LinkField FROM LinkNames WHERE ID >= 7 ORDER BY ID"),
            (std::vector<std::u16string>{u"Seven's new|people|NULL", u"O'Brien|People|NULL"}));
  // Nothing changed: Save runs nothing.
  List->Save();
  EXPECT_EQ(List->Run.size(), 2u);
}

TEST_F(LinkFieldList, InsertWithALinkFieldFillsItAndF2OnAnEmptyListInserts) {
  List->LinkTable = u"Nobody";
  List->LinkFieldValue = u"Town";
  List->Fetch();
  uint16_t key = VK_F1 + 1;  // F2
  List->ListKeyDown(List, key, 0);
  ASSERT_TRUE(List->Inserting);
  List->edtInsert->SetText(u"Ulm");
  List->Save();
  EXPECT_EQ(Rows(u"SELECT Name, LinkTable, LinkField FROM LinkNames WHERE LinkTable = 'Nobody'"),
            (std::vector<std::u16string>{u"Ulm|Nobody|Town"}));
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"Ulm=8"}));
}

TEST_F(LinkFieldList, DeleteAsksForSavedEntriesOnlyAndKeepsDeclinedOnes) {
  List->Fetch();
  List->Insert();  // a new entry (ID -1) at the top
  List->edtInsert->SetText(u"draft");
  List->CommitEdits();
  for (int32_t i = 0; i < List->Count(); ++i) List->SetSelected(i, true);
  // The service's questions: the entries go from the last to the first.
  Dialogs.Questions.push_back({u"Delete item from Database?", true});   // Seven: deleted
  Dialogs.Questions.push_back({u"Delete item from Database?", false});  // Six: kept
  List->Delete();
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"Six=6"}));
  EXPECT_EQ(List->Run, (std::vector<std::u16string>{u"DELETE"}));
  EXPECT_TRUE(Dialogs.Questions.empty());
  EXPECT_EQ(Dialogs.AskedQuestions.size(), 2u);  // the draft went without one
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM LinkNames WHERE ID = 7"), (std::vector<std::u16string>{u"0"}));
}

TEST_F(LinkFieldList, ATableNameThatIsNotAnIdentifierIsRefused) {
  List->TableName = u"LinkNames; DROP TABLE People";
  EXPECT_THROW(List->Fetch(), Exception);
  List->TableName.clear();
  List->Fetch();  // the message, nothing else
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"TableName not set, cannot run");
}

}  // namespace
