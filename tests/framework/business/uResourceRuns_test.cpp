// Running a stored resource: each kind's view or file, the run's history
// row and hint, the save names, the kinds that cannot run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "framework/business/uFrameworkFunctions.h"
#include "platform/core/zqbapplication.h"
#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

// The views as the GUI layers would show them: each call recorded, a view
// object answered.
class TRecordingViews : public TkvResourceViews {
 public:
  // The SQL becomes part of the recorded text, so a test can see whether the placeholders were
  // filled before the view was called.
  TObject* ShowGrid(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    return Record(aRes, u"grid " + aSQL, aParent);
  }
  TObject* ShowRapidEntryGrid(TkvResource& aRes, TObject* aParent) override { return Record(aRes, u"rapid", aParent); }
  TObject* ShowDataviewer(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent) override {
    return Record(aRes, u"viewer " + aSQL, aParent);
  }
  // The SQL is left out of the record here and for charts, so their expected calls name only the
  // kind.
  TObject* ShowCube(TkvResource& aRes, const std::u16string&, TObject* aParent) override {
    return Record(aRes, u"cube", aParent);
  }
  TObject* ShowChart(TkvResource& aRes, const std::u16string&, TObject* aParent) override {
    return Record(aRes, u"chart", aParent);
  }
  TObject* ShowKanbanBoard(TkvResource& aRes, TObject* aParent) override { return Record(aRes, u"kanban", aParent); }
  // Both surface kinds arrive through this one method; the flag alone tells them apart in the
  // record.
  TObject* ShowWorkSurface(TkvResource& aRes, bool aCalendar, TObject* aParent) override {
    return Record(aRes, aCalendar ? u"calendar surface" : u"surface", aParent);
  }
  // Nothing is returned, so a report run is expected to give no view object even though the call
  // is recorded.
  void ShowReport(TkvResource& aRes, const std::u16string& aSQL) override { Record(aRes, u"report " + aSQL, nullptr); }
  // The call is recorded before the outcome is chosen, so a failing run still shows the file name
  // it was given. Success is reported by answering that same name; with Fail set the base class
  // answers instead.
  std::u16string ReportToFile(TkvResource& aRes, const std::u16string& aFileName, bool aExcel) override {
    Record(aRes, (aExcel ? u"excel " : u"pdf ") + aFileName, nullptr);
    return Fail ? TkvResourceViews::ReportToFile(aRes, aFileName, aExcel) : aFileName;
  }
  void RunScript(TkvResource& aRes, const std::u16string& aTargetTable) override {
    Record(aRes, u"script " + aTargetTable, nullptr);
  }
  // Builds "<resource>: <what>" and adds " docked" when a parent was passed, as in "Order entry:
  // rapid docked". Its result is the address of View, so a caller that passes it on reports that a
  // view was made.
  TObject* Record(TkvResource& aRes, const std::u16string& What, TObject* aParent) {
    Calls.push_back(aRes.ResName + u": " + What + (aParent != nullptr ? u" docked" : u""));
    return &View;
  }
  std::vector<std::u16string> Calls;
  // One object stands for every view; the tests compare it only with nullptr.
  TObject View;
  bool Fail = false;
};

// Runs resources against recorded views and a scripted save dialog. Both are installed for the
// whole program through setters, so they are in force from SetUp until TearDown takes them out
// again.
class ResourceRuns : public TBusinessWorld {
 protected:
  // The kinds first; Email CSV is the twelfth row: ID 12.
  std::vector<std::u16string> MoreResources() override {
    std::vector<std::u16string> s;
    // These kinds go into Types ahead of the resources, whose rows refer to them.
    for (const char16_t* kind : {u"Cube", u"Chart", u"Save PDF", u"Tree", u"Dataviewer", u"Calendar WorkSurface",
                                 u"Save CSV", u"Save Excel", u"Pascal Script Action", u"Email CSV"})
      s.push_back(u"INSERT INTO Types (Name) VALUES ('" + std::u16string(kind) + u"')");
    // The order matters: two expected messages below contain IDs, 12 for "Order mail" and 16 for
    // "Odd kind". A row put in before them would shift both numbers.
    for (const std::u16string& r : std::vector<std::u16string>{
        Resource(u"Order grid", u"Entity", u"Grid", 0, u"Orders", u"SELECT ID, Name FROM Orders WHERE ID > %d"),
        Resource(u"Order cube", u"Entity", u"Cube", 0, u"Orders"),
        Resource(u"Order chart", u"Entity", u"Chart", 0, u"Orders"),
        Resource(u"Order pdf", u"Entity", u"Save PDF", 0, u"Orders"),
        Resource(u"Order report", u"Entity", u"Report", 0, u"Orders", u"SELECT 2"),
        Resource(u"Order tree", u"Entity", u"Tree", 0, u"Orders"),
        Resource(u"Order board", u"Record", u"Kanban Board", 0, u"Orders"),
        Resource(u"Order page", u"Record", u"Dataviewer", 0, u"Orders", u"SELECT Name FROM Orders WHERE ID = %d"),
        Resource(u"Order surface", u"Entity", u"WorkSurface", 0, u"Orders"),
        Resource(u"Order diary", u"Entity", u"Calendar WorkSurface", 0, u"Orders"),
        Resource(u"Order rows", u"Entity", u"Save CSV", 0, u"Orders", u"SELECT ID, Name FROM Orders ORDER BY ID"),
        Resource(u"Order mail", u"Entity", u"Email CSV", 0, u"Orders"),
        Resource(u"Order sheet", u"Entity", u"Save Excel", 0, u"Orders"),
        Resource(u"Order entry", u"Entity", u"Rapid Entry Grid", 0, u"Orders"),
        Resource(u"Order script", u"Entity", u"Pascal Script Action", 0, u"Orders", u"SELECT 1", u"", u"Orders"),
        Resource(u"Odd kind", u"Entity", u"Custom Resource", 0, u"Orders"),
         })
      s.push_back(r);
    return s;
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    RegisterRecordingWindows();
    BuildObjects();
    SetResourceViews(&Views);
    // Stands in for the save dialog. Each call takes the next name from Names, and an empty queue
    // acts as a cancelled dialog by returning false with Name untouched.
    SetSaveFileAsker([this](const std::u16string& Ext, const std::u16string& Filter, std::u16string& Name) {
      // Noted before the cancel check, so a cancelled request is recorded too, in the form ".csv
      // CSV|*.csv".
      Asked.push_back(Ext + u" " + Filter);
      if (Names.empty()) return false;
      Name = Names.front();
      Names.erase(Names.begin());
      return true;
    });
  }
  // The views are a member of the fixture and the asker captures this, so both must be withdrawn
  // before the fixture is destroyed, or the program would keep pointers to a dead object.
  void TearDown() override {
    SetResourceViews(nullptr);
    SetSaveFileAsker({});
    TBusinessWorld::TearDown();
  }
  TkvResource* Res(const std::u16string& Name) { return ResourceByName(Name); }
  TRecordingViews Views;
  // Names holds the answers still to be given and Asked the requests received so far.
  std::vector<std::u16string> Names, Asked;
};

// Each table row runs one resource and compares the view call, the message, the hint and the
// history. Kinds that cannot run get the same hint and history checks as the others, so a refusal
// counts as a run.
TEST_F(ResourceRuns, EachKindGoesToItsViewAndEveryRunIsLogged) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Call;     // the view called, or nullptr
    bool View;                // a view answered
    const char16_t* Message;  // the message shown, or nullptr
  } cases[] = {
      {u"Order grid", u"Order grid: grid SELECT ID, Name FROM Orders WHERE ID > 7", true, nullptr},
      {u"Order cube", u"Order cube: cube", true, nullptr},
      {u"Order chart", u"Order chart: chart", true, nullptr},
      {u"Order report", u"Order report: report SELECT 2", false, nullptr},
      {u"Order tree", nullptr, false, u"\"Tree\" resources cannot be previewed, sorry"},
      {u"Order board", u"Order board: kanban", true, nullptr},
      {u"Order page", u"Order page: viewer SELECT Name FROM Orders WHERE ID = 7", true, nullptr},
      {u"Order surface", u"Order surface: surface", true, nullptr},
      {u"Order diary", u"Order diary: calendar surface", true, nullptr},
      {u"Order entry", u"Order entry: rapid", true, nullptr},
      {u"Order script", u"Order script: script Orders", false, nullptr},
      {u"Order mail", nullptr, false,
       u"Sorry, unable to process: \"Order mail\" resource, stored as ID: 12, it does not have a correctly set "
       u"\"ComponentID\""},
      {u"Odd kind", nullptr, false,
       u"Sorry, unable to process: \"Odd kind\" resource, stored as ID: 16, it does not have a correctly set "
       u"\"ComponentID\""},
  };
  for (const TCase& c : cases) {
    // Cleared for each row because the lists are compared whole, not just at their last entry.
    Views.Calls.clear();
    Dialogs.Messages.clear();
    TkvResource* r = Res(c.Name);
    // A name that is not found gives a cleared object with ID -1, so this stops the test before an
    // empty resource is run.
    ASSERT_GT(r->ID, 0) << ZQBToUtf8(c.Name);
    // The ID fills the %d in the SQL: "WHERE ID > %d" reaches the grid as "WHERE ID > 7".
    // Resources without a placeholder are given it as well and their SQL stays as it is.
    r->SetVariableID(7);
    TObject* view = r->Execute(nullptr);
    EXPECT_EQ(view != nullptr, c.View) << ZQBToUtf8(c.Name);
    // A nullptr in the table stands for an empty list: no view may have been called at all.
    EXPECT_EQ(Views.Calls, c.Call ? std::vector<std::u16string>{c.Call} : std::vector<std::u16string>{})
        << ZQBToUtf8(c.Name);
    EXPECT_EQ(Dialogs.Messages, c.Message ? std::vector<std::u16string>{c.Message} : std::vector<std::u16string>{})
        << ZQBToUtf8(c.Name);
    EXPECT_EQ(Application()->Hint(),
              Format(u"\"%s\" %s Resource run. ID=%d", {r->ResName, r->Component, r->ID}));
    // ChangeType is the kind, a blank and the name, for example "Grid Order grid". The count of 1
    // shows that one run writes one row.
    EXPECT_EQ(Rows(Format(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Resources' AND ChangeType = '%s' AND "
                          u"StatusID = -1 AND LinkID = %d",
                          {r->Component + u" " + r->ResName, r->ID})),
              std::vector<std::u16string>{u"1"})
        << ZQBToUtf8(c.Name);
  }
  // Into a parent.
  Views.Calls.clear();
  TObject parent;
  // The same resource ran undocked in the loop, so the added " docked" comes from the parent
  // alone.
  Res(u"Order entry")->Execute(&parent);
  EXPECT_EQ(Views.Calls, std::vector<std::u16string>{u"Order entry: rapid docked"});
  // Without views: the kind says it is not available.
  SetResourceViews(nullptr);
  Dialogs.Messages.clear();
  // With no views installed the run neither fails nor throws: it answers nullptr and explains
  // itself in a message.
  EXPECT_EQ(Res(u"Order grid")->Execute(nullptr), nullptr);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"Sorry, \"Grid\" resources cannot be shown in this program "
                                                          u"yet"});
}

// The name written is the name the save dialog asked about: one ending
// with the extension in any case stays; one without it gets it, and a file
// of that name that exists is asked about before it is replaced.
TEST_F(ResourceRuns, SaveNamesGetTheirExtension) {
  // This resource was stored without SQL of its own, so the default "SELECT 1" shows up in the
  // recorded report calls.
  TkvResource* pdf = Res(u"Order pdf");
  const std::u16string dir = ZQBFromUtf8(::testing::TempDir());
  // The name chosen later is "there.txt". Its ending is not .pdf, so .pdf is added, and the result
  // is this file, which already exists.
  const std::u16string existing = dir + u"there.txt.pdf";
  { std::ofstream(ZQBToUtf8(existing)) << "old"; }
  struct TCase {
    std::u16string Chosen, Written;
    bool Replace;  // asked whether to replace an existing file
  } cases[] = {{dir + u"x.PDF", dir + u"x.PDF", false},
               {dir + u"y.pdf", dir + u"y.pdf", false},
               {dir + u"w.Pdf", dir + u"w.Pdf", false},
               {dir + u"z", dir + u"z.pdf", false},
               {dir + u"there.txt", existing, true}};
  for (const TCase& c : cases) {
    Views.Calls.clear();
    // Exactly one name is queued, so a second request for a name would count as cancelled and fail
    // the case.
    Names = {c.Chosen};
    Dialogs.Questions.clear();
    if (c.Replace)
      Dialogs.Questions.push_back({u"\"" + c.Written + u"\" already exists. Do you want to replace it?", true});
    // Queued after the replacement question, the order in which a save asks them: first whether to
    // overwrite, then whether to open the finished file.
    Dialogs.Questions.push_back({u"Open \"" + c.Written + u"\" Now?", false});
    Dialogs.Messages.clear();
    EXPECT_TRUE(pdf->SavePDF()) << ZQBToUtf8(c.Chosen);
    // No report definition: said, and the report shown first.
    EXPECT_EQ(Dialogs.Messages, std::vector<std::u16string>{u"No Report has been designed to use generate a PDF.\rPlease "
                                                            u"ask your developer to design a report for this Ulmex "
                                                            u"Resource."});
    // Two calls in this order: the report is shown with its SQL, then the file is made under the
    // completed name. For the chosen "z" the second one ends in "z.pdf".
    EXPECT_EQ(Views.Calls, (std::vector<std::u16string>{u"Order pdf: report SELECT 1", u"Order pdf: pdf " + c.Written}));
    // An empty queue proves that each expected question was really asked, including the one about
    // replacing.
    EXPECT_TRUE(Dialogs.Questions.empty()) << ZQBToUtf8(c.Chosen);
  }
  // No to the replacement: nothing is written.
  Views.Calls.clear();
  Names = {dir + u"there.txt"};
  Dialogs.Questions = {{u"\"" + existing + u"\" already exists. Do you want to replace it?", false}};
  EXPECT_FALSE(pdf->SavePDF());
  // The report was shown before the name was settled, so its call remains; the "pdf" call is what
  // a refusal prevents.
  EXPECT_EQ(Views.Calls, std::vector<std::u16string>{u"Order pdf: report SELECT 1"});
  // The recording views write no files, so this one, made by the test itself, is all there is to
  // remove.
  std::remove(ZQBToUtf8(existing).c_str());
  // The dialog is given the extension in capitals, while the ending added to a bare name is lower
  // case, as the "z" case shows.
  EXPECT_EQ(Asked.back(), u".PDF PDF|*.pdf");
  // No name: cancelled; a failed report: its failure text.
  EXPECT_FALSE(pdf->SavePDF());
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No file-name returned, cancelling");
  // From here ReportToFile gives the base class's answer, which SaveExcel must treat as a failure.
  Views.Fail = true;
  Names = {u"/tmp/sheet"};
  // No question about opening is queued, since a failed file is not offered.
  EXPECT_FALSE(Res(u"Order sheet")->SaveExcel());
  EXPECT_EQ(Asked.back(), u".xlsx xlsx|*.xlsx");
  // The extension was already added when the generator was called, so the failure came after the
  // name was completed.
  EXPECT_EQ(Views.Calls.back(), u"Order sheet: excel /tmp/sheet.xlsx");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"-some failure in Excel File generation-");
}

TEST_F(ResourceRuns, ACsvResourceWritesItsRows) {
  const std::string file = ::testing::TempDir() + "orders";
  Names = {ZQBFromUtf8(file)};
  Dialogs.Questions = {{u"Open \"" + ZQBFromUtf8(file) + u".csv\" Now?", false}};
  // A kind that saves a file has no view to hand back, so nullptr is the normal result here and
  // not a sign of failure.
  EXPECT_EQ(Res(u"Order rows")->Execute(nullptr), nullptr);
  EXPECT_EQ(Asked.back(), u".csv CSV|*.csv");
  // Binary mode reads the bytes as written, without any translation of line ends.
  std::ifstream in(file + ".csv", std::ios::binary);
  // The extra parentheses around the first argument keep this from being read as the declaration
  // of a function named text.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One column heading and the names of two orders are enough to show that both the header and the
  // rows were written; the exact layout is left open.
  EXPECT_NE(text.find("ID"), std::string::npos);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("closed"), std::string::npos);
  std::remove((file + ".csv").c_str());
}

TEST_F(ResourceRuns, AScriptRunsOnlyForTheUsersAtItsLevel) {
  TkvResource* script = Res(u"Order script");
  // Changed on the loaded object only; the stored row keeps its own level.
  script->SecurityLevel = 51;  // above the user's 50
  Views.Calls.clear();
  script->ExecuteScriptAction();
  EXPECT_TRUE(Views.Calls.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"Sorry, you do not have adequate security to run the \"Order script\" script");
  // A level equal to the user's passes, so the next refusal can come only from the target table.
  script->SecurityLevel = 50;
  script->TargetTable = u"NoSuchTable";
  script->ExecuteScriptAction();
  EXPECT_TRUE(Views.Calls.empty()) << "no object of its target table: nothing runs";
}

}  // namespace
