// The database object's pick windows, filter window, self-test window,
// calendar import and named-text listing; the pauses after a saved log; the
// picture rows of the settings facade; the settings window; the class-name
// list; the units' use counters. Each against a real local database, the
// windows answered by recording services.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

using namespace kvtest;

// Answers in place of a user: the methods note what they were called with in the public fields and
// return what a test has put there, so a test can change the answers between two calls.
class TRecordingWindows : public TkvWindowService {
 public:
  // One entry per pick, its arguments joined by bars: a type pick for Phones leaves its caption
  // followed by "|Phones|PhonesTypeID". Both pick methods append here, so the order of the calls
  // is kept too.
  std::vector<std::u16string> Captions;
  std::u16string Comments = u"chosen comment";
  int32_t TypeID = 42;
  bool FilterRaises = false;
  bool ControlsWereDisabled = false;
  std::u16string EditedIni;  // "" = no changes
  std::u16string IniShown, IniWindowName;

  std::u16string PickComments(const std::u16string& Caption, const std::u16string& aTable) override {
    Captions.push_back(Caption + u"|" + aTable);
    return Comments;
  }
  int32_t PickTypeID(const std::u16string& Caption, const std::u16string& aTable,
                     const std::u16string& aField) override {
    Captions.push_back(Caption + u"|" + aTable + u"|" + aField);
    return TypeID;
  }
  void FilterDataset(TDataSet* aDataset) override {
    // Noted before the possible throw, so that the failing path can be checked as well.
    ControlsWereDisabled = aDataset->ControlsDisabled();
    if (FilterRaises) throw Exception(u"filter broke");
    aDataset->SetFilter(u"N > 0");
  }
  bool EditIniSettings(const std::u16string& Name, std::u16string& IniText) override {
    IniWindowName = Name;
    // The text is kept as it came in, before it may be replaced. On a false return IniText stays
    // untouched; on true it carries the edited settings back to the caller.
    IniShown = IniText;
    if (EditedIni.empty()) return false;
    IniText = EditedIni;
    return true;
  }
};

// A dialog service whose radio choices come from a script.
class TChoosingDialogs : public kvtest::TScriptedDialogs {
 public:
  // Indexes into the offered items, used up from the front, one per question. Once the list is
  // empty the default item is answered.
  std::vector<int32_t> Choices;
  std::vector<std::u16string> ChoiceItems;
  int32_t SelectItemFromList(const std::vector<std::u16string>& Items, int32_t DefaultItem,
                             const std::u16string& Caption) override {
    EXPECT_EQ(DefaultItem, 0);
    EXPECT_EQ(Caption, u"Please pick one of the following");
    ChoiceItems = Items;
    const int32_t answer = Choices.empty() ? DefaultItem : Choices.front();
    if (!Choices.empty()) Choices.erase(Choices.begin());
    return answer;
  }
};

// Plays a calendar file with one fixed event. Loading opens no file and just notes the name, so
// the paths in the test need not exist.
class TScriptedCalendarReader : public TkvCalendarEventReader {
 public:
  bool Event = true;
  // Belongs to the test and must be set before LoadFromFile, which uses it without a null check.
  // The list lives outside the reader so that the names can still be read when the reader is gone.
  std::vector<std::u16string>* Loaded = nullptr;
  void LoadFromFile(const std::u16string& aFileName) override { Loaded->push_back(aFileName); }
  bool IsAnEvent() override { return Event; }
  // The whole part counts days and the fraction is the time of day: 0.5 * 24 gives 12:00, and the
  // 0.625 below gives 15:00.
  double StartDate() override { return 46000.5; }   // 2025-12-09 12:00
  double EndDate() override { return 46000.625; }   // 2025-12-09 15:00
  // The apostrophe is there to show that the text reaches the row and the log unchanged.
  std::u16string Summary() override { return u"Team's review"; }
  std::u16string LongDescription() override { return u"Location: Room 1"; }
  std::u16string ToString() override { return u"Event: Team's review"; }
};

// Puts the recording services in place around a test. Tests of this fixture look for messages and
// questions in Choosing, not in the dialogs of the base class.
class DBWindows : public kvtest::TDataWorldTest {
 protected:
  void SetUp() override {
    TDataWorldTest::SetUp();
    // Set after the base SetUp, so that nothing it installs can take the place of these two
    // services.
    SetDialogService(&Choosing);
    SetWindowService(&Windows);
  }
  void TearDown() override {
    // Windows is a member of the fixture and the reader factory may hold references to a test's
    // local variables, so neither may stay registered beyond the test.
    SetWindowService(nullptr);
    SetCalendarEventReaderFactory(nullptr);
    // A scripted question that was not asked fails the test, so a confirmation that silently
    // disappears is noticed.
    EXPECT_TRUE(Choosing.Questions.empty()) << "questions not asked: " << Choosing.Questions.size();
    TDataWorldTest::TearDown();
  }
  // Binary mode keeps line ends as they are, since pages are compared byte for byte. A file that
  // cannot be opened reads as an empty string.
  static std::string ReadFile(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns the first column of the first row as a number, so it serves MAX(ID) as well as
  // COUNT(*). The value is taken before the query is closed, and the SQL has to yield a row.
  int32_t Count(const std::u16string& SQL) {
    TkvQuery* q = DBExecQ();
    q->RefreshData(SQL);
    const int32_t n = q->Fields(0)->AsInteger();
    q->CloseUnprepare();
    return n;
  }

  TChoosingDialogs Choosing;
  TRecordingWindows Windows;
};

TEST_F(DBWindows, PickWindowsFilterDownloadAndTheTestWindow) {
  TkvDBObject* db = ConnectLocal();
  // The apostrophe must arrive undoubled both in the caption and in the table argument.
  EXPECT_EQ(db->PickCommentsLinkedToTable(u"Peo'ple"), u"chosen comment");
  EXPECT_EQ(db->PickTypesIDLinkedToTable(u"Phones", u"PhonesTypeID"), 42);
  EXPECT_EQ(Windows.Captions, (std::vector<std::u16string>{u"Select a \"Comment\" for the \"Peo'ple\" table|Peo'ple",
                                                           u"Select a \"PhonesTypeID\" for the \"Phones\" table|Phones|"
                                                           u"PhonesTypeID"}));

  // The filter window sees the controls disabled; they are enabled again
  // after it, also when it fails.
  auto q = std::make_unique<TkvQuery>(nullptr);
  q->RefreshData(u"SELECT N, Name FROM Items");
  ASSERT_TRUE(q->Active());
  db->FilterData(q.get(), u"Name");
  EXPECT_TRUE(Windows.ControlsWereDisabled);
  EXPECT_FALSE(q->ControlsDisabled());
  EXPECT_EQ(q->Filter(), u"N > 0");
  Windows.FilterRaises = true;
  // Reset because the first call left it true; otherwise the check below would pass without the
  // controls being disabled again.
  Windows.ControlsWereDisabled = false;
  EXPECT_THROW(db->FilterData(q.get(), u""), Exception);
  EXPECT_TRUE(Windows.ControlsWereDisabled);
  EXPECT_FALSE(q->ControlsDisabled());
  q->CloseUnprepare();

  db->DownloadImageFromURLAndSaveToImages(u"http://127.0.0.1:1/x.jpg", 1, u"People");
  // The whole list is compared, so this also shows that the calls before it produced no message.
  EXPECT_EQ(Choosing.Messages, std::vector<std::u16string>{u"Not yet implemented"});

  db->ShowTestSelectionFormAndRunTests();
  db->ShowTestSelectionFormAndRunTests();
  // Both calls are counted on the form that the tester hands out, so the second call did not start
  // with a fresh form.
  EXPECT_EQ(DBTester()->TestingSelectionForm()->ShowCount, 2);

  // Without a window service nothing is picked.
  SetWindowService(nullptr);
  EXPECT_EQ(db->PickCommentsLinkedToTable(u"People"), u"");
  EXPECT_EQ(db->PickTypesIDLinkedToTable(u"Phones", u"PhonesTypeID"), 0);
}

TEST_F(DBWindows, CalendarEventImport) {
  TkvDBObject* db = ConnectLocal();
  ASSERT_EQ(db->ExecData(u"CREATE TABLE Events (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY "
                         u"1), StaffID INTEGER, DateStart TIMESTAMP, DateEnd TIMESTAMP, Memo CLOB, PRIMARY KEY (ID))"),
            u"SQL Executed OK");
  // The author's number becomes the StaffID of the added rows, which the count at the end of the
  // test asks for.
  db->SetAuthorID(7);
  // No reader, or a file without an event: nothing is added.
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(u"/tmp/none.ics", true),
            u"File did not load correctly, or did not include any event details");
  std::vector<std::u16string> loaded;
  bool event = false;
  // The variables are captured by reference: setting event to true further down changes the
  // readers made from then on, without a new factory.
  SetCalendarEventReaderFactory([&] {
    auto r = std::make_unique<TScriptedCalendarReader>();
    r->Event = event;
    r->Loaded = &loaded;
    // The conversion makes the base pointer the lambda's return type, which hands the reader over
    // to the caller.
    return std::unique_ptr<TkvCalendarEventReader>(std::move(r));
  });
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(u"/tmp/empty.ics", false),
            u"File did not load correctly, or did not include any event details");
  event = true;

  // Declined.
  Choosing.Questions = {{u"Add Event dated 2025-12-09 12:00:00 to 2025-12-09 15:00:00 to your diary?", false}};
  // The false asks for the confirmation first; declining gives its own result text and, as the
  // count below shows, leaves the table empty.
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(u"/tmp/a.ics", false), u"No events inserted.");
  EXPECT_EQ(Choosing.TimedMessages.back(), u"No events inserted ...");
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Events"), 0);

  // Accepted, then added without the question.
  Choosing.Questions = {{u"Add Event dated", true}};
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(u"/tmp/b.ics", false), u"Event: Team's review");
  EXPECT_EQ(loaded.back(), u"/tmp/b.ics");
  // With true no question is put. None is scripted at this point, and the event is inserted
  // although the same one was added just before.
  EXPECT_EQ(db->InsertExternalCalendarEventToDatabase(u"/tmp/c.ics", true), u"Event: Team's review");
  EXPECT_EQ(Choosing.TimedMessages.back(),
            u"Done: 1 event(s) added to your calendar.\rDetails will be visible in your Message Log");
  // Two rows match, one from b.ics and one from c.ics. The condition checks the whole mapping: the
  // memo is the summary, a carriage return and line feed, then the description, and the two times
  // come from 46000.5 and 46000.625.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Events WHERE StaffID = 7 AND Memo = 'Team''s review' + #13 + #10 + "
                  u"'Location: Room 1' AND DateStart = TIMESTAMP '2025-12-09 12:00:00' AND DateEnd = TIMESTAMP "
                  u"'2025-12-09 15:00:00'"),
            2);
  // The highest ID belongs to the row added last, and the link in the newest log entry has to name
  // that row.
  const int32_t id = Count(u"SELECT MAX(ID) FROM Events");
  const std::u16string& html = Log.LogText();
  // A search backwards from position 0 can match only at the very start, so the result 0 means
  // that the log begins with this entry.
  EXPECT_EQ(html.rfind(u"<p class=\"Success\"><a href=\"Events," + U16(std::to_string(id)) +
                           u"\">Calendar Event Information attached to this email has been added to your Diary:<br>"
                           u"Date: 2025-12-09.</a></p>\r<div class=\"Hidden\">Team's review</div>\r",
                       0),
            0u)
      << U8(html.substr(0, 300));
}

TEST_F(DBWindows, NamedTextsListedAndTheLogsPauseAfterSaving) {
  TkvDBObject* db = ConnectLocal();
  db->StringStore()->AddStringPair(u"Zeta SQL", u"SELECT 1 <b>");
  db->StringStore()->AddStringPair(u"alpha SQL", u"SELECT 2");
  // Names are compared without regard to case: this third pair counts as a duplicate of "alpha
  // SQL" and is dropped, so the lookup below still finds SELECT 2.
  db->StringStore()->AddStringPair(u"ALPHA sql", u"kept first");
  EXPECT_EQ(db->StringStore()->ReturnContent(u"Alpha SQL"), u"SELECT 2");
  db->SavePauseMs = 150;
  struct TCase {
    int32_t Choice;
    const char* Page;  // "" = no file
  };
  // Zeta was added first but is expected last, so the listing is sorted by name. The second page
  // also shows that markup inside a statement is escaped, from <b> to &lt;b&gt;.
  const TCase cases[] = {
      // The names as comma text: a name with a blank is quoted.
      {0, "<html><body><h1>Resources used by the system</h1>\"alpha SQL\",<br>\"Zeta SQL\"</body></html>"},
      {1, "<html><body><h1>Resources used by the system</h1><h3>alpha SQL</h3><p class=\"SQL\">SELECT 2</p><h3>Zeta "
          "SQL</h3><p class=\"SQL\">SELECT 1 &lt;b&gt;</p></body></html>"},
      {2, ""},
  };
  const std::string folder = Path("saved");
  std::filesystem::create_directories(folder);
  for (const TCase& c : cases) {
    Choosing.Choices = {c.Choice};
    const auto t0 = std::chrono::steady_clock::now();
    const std::u16string file = db->SaveStringStoreContents(folder);
    // Measured before the branch on the page, so leaving without saving has to wait the 150 ms
    // too.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150)) << c.Choice;
    EXPECT_EQ(Choosing.ChoiceItems,
              (std::vector<std::u16string>{u"Just Resource Names", u"Resource Names and SQL", u"Exit without saving"}));
    if (*c.Page == 0) {
      EXPECT_EQ(file, u"");
      EXPECT_EQ(Choosing.TimedMessages.back(), u"Exited without Saving");
      continue;
    }
    ASSERT_EQ(U8(file).rfind(folder + "/ResourcesStringStore ", 0), 0u) << U8(file);
    // The whole path is searched, not just the file name, so the test folder must have no colon
    // either.
    EXPECT_EQ(U8(file).find(':'), std::string::npos);
    EXPECT_EQ(ReadFile(U8(file)), c.Page);
    EXPECT_EQ(Choosing.TimedMessages.back(), u"\"ResourcesStringStore\" file saved to : \"" + U16(folder) + u"/\"");
    // Removed so that a later round cannot read this round's page by mistake.
    std::filesystem::remove(U8(file));
  }

  // The statement log: its notice, the pause, then the question.
  db->StartStatementLogging();
  db->SaveToStatementLog(u"SELECT 1");
  Choosing.Questions = {{u"Test-log file saved successfully. Clear Test-log now?", true}};
  // Timing starts after the log is filled, so the 150 ms can come only from the save itself. The
  // yes to the scripted question is what empties the log, checked last.
  const auto t0 = std::chrono::steady_clock::now();
  const std::u16string log = db->SaveStatementLogToFile(folder);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  EXPECT_NE(ReadFile(U8(log)).find("SELECT 1"), std::string::npos);
  EXPECT_EQ(db->StatementLog()->Count(), 0);
}

TEST_F(DBWindows, PictureRowsOfTheSettingsFacade) {
  TkvDBObject* db = ConnectLocal();
  ASSERT_EQ(db->ExecData(u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY "
                         u"1), Name VARCHAR(60), Image BLOB, PRIMARY KEY (ID))"),
            u"SQL Executed OK");
  TkvIniFile* ini = SystemIniFile();
  TMemoryStream fallback;
  // With no row stored, the very pointer passed as the default comes back. A stored picture comes
  // back as a separate object that the caller must free, hence the unique_ptr in the later reads,
  // which pass null as the default.
  EXPECT_EQ(ini->ReadMemoryStream(u"Logo", u"Main", &fallback, false), &fallback);
  // The lengths are given because the bytes contain zeros, where a plain C string would end. The
  // first has 4 + 7 = 11 bytes; the second has 2 + 6 + 1 = 9 and, with the literal's own
  // terminating zero, 10.
  const std::string first("\xFF\xD8\x00\x01picture", 11), second("\xFF\xD8second\x00", 10);
  for (const std::string& bytes : {first, second}) {
    TMemoryStream value;
    value.WriteBuffer(bytes.data(), int32_t(bytes.size()));
    // The stream still stands at its end after WriteBuffer, yet the full content must be stored,
    // as the comparison with the second value shows.
    ini->WriteMemoryStream(u"Logo", u"Main", &value, true);
  }
  // One row named LogoMain, updated by the second write.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Images WHERE Name = 'LogoMain'"), 1);
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Images"), 1);
  std::unique_ptr<TMemoryStream> read(ini->ReadMemoryStream(u"Logo", u"Main", nullptr, false));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->Memory()), size_t(read->Size())), second);
  // A name with quotes is bound, never spliced.
  TMemoryStream value;
  value.WriteBuffer("x", 1);
  ini->WriteMemoryStream(u"O'Neil \"", u"'); DROP TABLE Images; --", &value, false);
  // Two rows mean that the odd name got a row of its own and that the table still exists after the
  // write.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Images"), 2);
  std::unique_ptr<TMemoryStream> quoted(ini->ReadMemoryStream(u"O'Neil \"", u"'); DROP TABLE Images; --", nullptr, false));
  ASSERT_NE(quoted, nullptr);
  EXPECT_EQ(quoted->Size(), 1);
  // An empty picture reads as the default.
  TMemoryStream empty;
  ini->WriteMemoryStream(u"Logo", u"Main", &empty, false);
  EXPECT_EQ(ini->ReadMemoryStream(u"Logo", u"Main", &fallback, false), &fallback);
  // The JPEG picture of a row: written twice under Logo/Main, one row.
  TJPEGImage picture;
  TMemoryStream jpeg;
  jpeg.WriteBuffer(first.data(), int32_t(first.size()));
  // Writing left the position at the end; it goes back to 0 so that loading starts at the first
  // byte.
  jpeg.SetPosition(0);
  picture.LoadFromStream(jpeg);
  ini->WriteImage(u"Logo", u"Main", &picture, false);
  ini->WriteImage(u"Logo", u"Main", &picture, false);
  // The section and key are joined to LogoMain as for the streams, so the picture goes into the
  // row that already exists.
  EXPECT_EQ(Count(u"SELECT COUNT(*) FROM Images WHERE Name = 'LogoMain'"), 1);
  std::unique_ptr<TJPEGImage> image(ini->ReadImage(u"Logo", u"Main", nullptr, false));
  ASSERT_NE(image, nullptr);
  // The bytes come back exactly as loaded, so the picture is not compressed again on its way
  // through the table.
  EXPECT_EQ(std::string(image->Data().begin(), image->Data().end()), first);
  // Bytes that are no JPEG picture are reported and read as the default.
  ini->WriteMemoryStream(u"Logo", u"Text", &value, false);
  TJPEGImage fallbackImage;
  // Cleared so that the message found below must come from this read.
  Log.Clear();
  EXPECT_EQ(ini->ReadImage(u"Logo", u"Text", &fallbackImage, false), &fallbackImage);
  EXPECT_NE(Log.LogText().find(u"Picture \"LogoText\" of the Images table is unreadable: JPEG error #53"),
            std::u16string::npos);
  // Without the table: the read reports and gives the default, the write raises.
  ASSERT_EQ(db->ExecData(u"DROP TABLE Images"), u"SQL Executed OK");
  Log.Clear();
  EXPECT_EQ(ini->ReadMemoryStream(u"Logo", u"Main", &fallback, false), &fallback);
  EXPECT_NE(Log.LogText().find(u"SQL Script Error"), std::u16string::npos);
  // A lost write must not pass unnoticed, so it raises, while a failed read above can fall back on
  // its default.
  EXPECT_THROW(ini->WriteMemoryStream(u"Logo", u"Main", &value, false), Exception);
}

TEST_F(DBWindows, SettingsWindowSavesOnlyConfirmedChanges) {
  ConnectLocal();
  TkvSystemSettings* settings = SystemSettings();
  const std::u16string before = SystemIniFile()->ReadString(u"Globals", u"SystemSettings", u"<none>", false);
  // No changes: no question, nothing stored.
  settings->OpenSettingsFormAndSave();
  EXPECT_EQ(Windows.IniWindowName, u"GlobalSystemSettingsForm");
  EXPECT_EQ(Windows.IniShown, settings->Ini()->AsString());
  // Changes declined, then accepted.
  Windows.EditedIni = u"[Globals]\r\nMyOwnKey=edited\r\n\r\n";
  Choosing.Questions = {{u"Save Changes to System Settings?", false}};
  settings->OpenSettingsFormAndSave();
  // Compared with the value read at the start, since a declined question must leave the stored
  // settings as they were.
  EXPECT_EQ(SystemIniFile()->ReadString(u"Globals", u"SystemSettings", u"<none>", false), before);
  Choosing.Questions = {{u"Save Changes to System Settings?", true}};
  settings->OpenSettingsFormAndSave();
  const std::u16string stored = SystemIniFile()->ReadString(u"Globals", u"SystemSettings", u"<none>", false);
  EXPECT_NE(stored.find(u"MyOwnKey=edited"), std::u16string::npos) << U8(stored);
}

TEST_F(DBWindows, ClassNameListIsSortedAndCommaJoined) {
  const std::u16string names = SystemSettings()->GetFrameworkClassNames();
  // Comma text puts quotes around names with blanks, so names without them can be joined and split
  // again unchanged.
  EXPECT_EQ(names.find(u' '), std::u16string::npos);
  TStringList list;
  list.SetCommaText(names);
  ASSERT_GT(list.Count(), 100);
  // Starts at 1 because neighbours are compared. Strictly less than 0 rules out duplicates as
  // well, including names that differ only in case.
  for (int32_t i = 1; i < list.Count(); ++i)
    EXPECT_LT(CompareText(list.Strings(i - 1), list.Strings(i)), 0) << U8(list.Strings(i));
  for (const char16_t* name : {u"TkvFrameworkForm", u"TkvMainAppForm", u"TkvFrameworkTestSelectionForm"})
    EXPECT_GE(list.IndexOf(name), 0) << U8(name);
  EXPECT_EQ(SystemSettings()->GetFrameworkClassNames(), names);
}

TEST_F(DBWindows, UnitUseCountersDisconnectAtTheLastStop) {
  ConnectLocal();
  // Drops lines traced earlier, so that the list at the end holds just the starts and stops of
  // this test.
  ClearTraceLines();
  ASSERT_EQ(uDBUnitUseCount(), 0);
  uDBUnitStart();
  uDBUnitStart();
  uSystemDBUnitStart();
  uDBUnitStop();
  // Two starts and one stop leave a count of 1, so the connection has to stay open; the next stop
  // brings it to 0 and disconnects, even though the other unit is still in use.
  EXPECT_TRUE(DBConnected);
  uDBUnitStop();
  EXPECT_FALSE(DBConnected);
  EXPECT_EQ(DBObject()->Session(), nullptr);
  uDBUnitStop();  // one stop too many changes nothing
  EXPECT_EQ(uDBUnitUseCount(), 0);
  uSystemDBUnitStop();
  EXPECT_EQ(uSystemDBUnitUseCount(), 0);
  std::vector<std::u16string> traced;
  // Other code may trace as well, so only lines beginning with one of the two unit names are kept.
  for (const std::u16string& line : TraceLines())
    if (line.rfind(u"uDB", 0) == 0 || line.rfind(u"uSystemDB", 0) == 0) traced.push_back(line);
  // The second start and the extra stop add no line: a unit traces when its count leaves 0 and
  // when it returns to 0. The order is that of the calls, with uDB ending before uSystemDB.
  EXPECT_EQ(traced, (std::vector<std::u16string>{u"uDB Initialization", u"uSystemDB Initialization",
                                                 u"uDB Finalization", u"uSystemDB finalization"}));
}

}  // namespace
