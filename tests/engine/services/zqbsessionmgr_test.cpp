// The abstract session: defaults and identity, the row-locking setters, the
// event defaults, event parking during a debug notification, and store-file
// copies in both directions over an in-memory store double (progress,
// status messages, cancellation on failure). Ticks are injected.
#include "engine/services/zqbsessionmgr.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstoremgr.h"
#include "platform/zqbpltime.h"
#include "tests/engine/services/zqbstubsession.h"

namespace zqbsessionmgr_test {

namespace {

// The clock is a global because the tick source is a plain function with no state of its own. Each
// test that injects ticks sets a start value first, then moves time on by hand.
uint32_t gTicks = 0;
uint32_t TestTicks() { return gTicks; }

// A store of named byte strings. A read or write of FailName fails on the
// second chunk (read: 0 bytes; write: a short count).
class TestStore : public TZQBStoreManager {
 public:
  // Holds finished files only. A file being written stays in FPending until EndWriteFile stores it
  // here, so a cancelled write leaves no entry.
  std::map<std::u16string, std::string> Files;
  // Records the begin, end, cancel and close calls in order. ReadFile and WriteFile are not
  // recorded, so the expected lists stay the same whatever the number of chunks.
  std::vector<std::string> Calls;
  std::u16string FailName;

  void Close(bool ForceClose) override {
    Calls.push_back("Close");
    // OpenStore opened the store through the base class, so the base Close has to run as well as
    // the recording.
    TZQBStoreManager::Close(ForceClose);
  }
  void RefreshFiles(const std::u16string&) override {}
  int64_t BeginReadFile(const std::u16string& FileToRead) override {
    Calls.push_back("BeginRead");
    FCurrent = FileToRead;
    FOffset = 0;
    FChunks = 0;
    // Indexing the map adds an empty entry for an unknown name, so such a file reads as 0 bytes
    // long instead of failing.
    return static_cast<int64_t>(Files[FileToRead].size());
  }
  int32_t ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) override {
    ++FChunks;
    // The failing read writes nothing to DestStream and leaves FOffset alone. The file must be
    // longer than one chunk for this to be reached: 100000 bytes in chunks of 65536 fail with
    // 34464 still to come.
    if (FCurrent == FailName && FChunks == 2) return 0;
    const std::string& data = Files[FCurrent];
    // The last chunk is cut to what is left: with 150000 bytes, the third read of up to 65536
    // returns 18928.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(BytesToRead, data.size() - FOffset));
    DestStream.Write(data.data() + FOffset, n);
    FOffset += static_cast<size_t>(n);
    return n;
  }
  void CancelReadFile() override { Calls.push_back("CancelRead"); }
  void EndReadFile() override { Calls.push_back("EndRead"); }
  void BeginWriteFile(const std::u16string& FileToWrite) override {
    Calls.push_back("BeginWrite");
    FCurrent = FileToWrite;
    FPending.clear();
    FChunks = 0;
  }
  int32_t WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) override {
    ++FChunks;
    std::string chunk(static_cast<size_t>(BytesToWrite), '\0');
    SourceStream.Read(chunk.data(), BytesToWrite);
    FPending += chunk;
    // The whole chunk has been taken from the source and added to FPending even when the count is
    // reported one short, so only CancelWriteFile keeps those bytes out of Files.
    return (FCurrent == FailName && FChunks == 2) ? BytesToWrite - 1 : BytesToWrite;
  }
  void CancelWriteFile() override {
    Calls.push_back("CancelWrite");
    FPending.clear();
  }
  void EndWriteFile() override {
    Calls.push_back("EndWrite");
    // The one place where written bytes reach Files, replacing what the name held before.
    Files[FCurrent] = FPending;
  }
  void CopyFile(const std::u16string&, const std::u16string&) override {}
  void RenameFile(const std::u16string&, const std::u16string&) override {}
  void DeleteFile(const std::u16string&) override {}

 private:
  std::u16string FCurrent;
  size_t FOffset = 0;
  int32_t FChunks = 0;
  std::string FPending;
};

// Gives the abstract session a store double and a counter for the row-locking hook. Locks do
// nothing and TryLock succeeds, so the tests run on one thread without waiting.
class TestSession : public zqbtest::TStubSession<TZQBSessionManager> {
 public:
  TestStore Store;
  int32_t RowLockingCalls = 0;
  // Starts at ltNone, so finding ltShared after a copy shows both that OpenStore ran and which
  // lock it was asked for.
  TZQBLockType OpenedStoreLockType = ltNone;

  std::u16string GetCurrentUserName() override { return u"Tester"; }
  void SetRowLockingParameters() override { ++RowLockingCalls; }
  void Lock(uint32_t) override {}
  bool TryLock(uint32_t) override { return true; }
  void Unlock() override {}
  // The store is a member of this session, so the returned pointer is not the caller's to delete.
  // That lets a test still look at Calls and Files after the copy has closed the store.
  TZQBStoreManager* OpenStore(const std::u16string&, TZQBLockType StoreLockType, bool) override {
    OpenedStoreLockType = StoreLockType;
    Store.Open(StoreLockType);
    return &Store;
  }
};

// Seven events set to recording handlers; counts what fired.
struct EventRecorder {
  int32_t Fired = 0;
  // OnDebugNotification is left for the test to set, since its handler differs from test to test;
  // AllEventsSet holds only once that is done too. The handlers keep a pointer to this recorder,
  // so it must stay in place while the session can fire them.
  void Attach(TZQBSessionManager& Session) {
    Session.SetOnLogin([this](bool&, std::u16string&, std::u16string&, bool&) { ++Fired; });
    Session.SetOnProgress([this](int32_t, bool&) { ++Fired; });
    Session.SetOnAbortCheck([this](bool&) { ++Fired; });
    Session.SetOnStatusMessage([this](const std::u16string&) { ++Fired; });
    Session.SetOnLogMessage([this](const std::u16string&) { ++Fired; });
    Session.SetOnDebugCompletion([this](bool) { ++Fired; });
  }
};

// Not the opposite of AllEventsSet: with some events set and others empty, both answer false. A
// partly parked or partly restored session therefore fails either check.
bool AllEventsNil(const TZQBSessionManager& Session) {
  return !Session.OnLogin() && !Session.OnProgress() && !Session.OnAbortCheck() &&
         !Session.OnStatusMessage() && !Session.OnLogMessage() && !Session.OnDebugNotification() &&
         !Session.OnDebugCompletion();
}

bool AllEventsSet(const TZQBSessionManager& Session) {
  return Session.OnLogin() && Session.OnProgress() && Session.OnAbortCheck() &&
         Session.OnStatusMessage() && Session.OnLogMessage() && Session.OnDebugNotification() &&
         Session.OnDebugCompletion();
}

// Accepts 8-4-4-4-12 upper-case hex digits in braces: 36 characters of text plus 2 braces make 38.
// Lower-case digits are refused.
bool IsGUIDText(const std::u16string& Text) {
  // The length is tested first, so front() and back() are not reached for empty text.
  if (Text.size() != 38 || Text.front() != u'{' || Text.back() != u'}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const char16_t c = Text[i];
    // Index 0 is the opening brace, so the first 8 digits fill 1 to 8 and the first dash falls on
    // 9; the groups of 4 put the others on 14, 19 and 24.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != u'-') return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
      return false;
    }
  }
  return true;
}

// Bytes run 3, 10, 17 and so on, wrapping at 256 (index 37 gives 262, stored as 6). Since 7 is
// odd, all 256 byte values occur before the sequence repeats, zero bytes included.
std::string Pattern(size_t Size) {
  std::string data(Size, '\0');
  for (size_t i = 0; i < Size; ++i) data[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return data;
}

// Reads from the start wherever the stream stood, and leaves its position at the end.
std::string StreamBytes(TZQBMemoryStream& Stream) {
  std::string data(static_cast<size_t>(Stream.Size()), '\0');
  Stream.Position(0);
  Stream.Read(data.data(), Stream.Size());
  return data;
}

// Runs copies on the injected clock and collects the status texts and percentages that the session
// sends out.
class SessionCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTicks = 1000;
    // The tick source is shared by the whole process, so TearDown has to take it out again before
    // other tests run.
    zqbpl::SetTickSourceForTest(TestTicks);
    Session.SetOnStatusMessage([this](const std::u16string& Msg) { Statuses.push_back(Msg); });
    // Each answer of the progress handler advances the clock past the interval.
    Session.SetOnProgress([this](int32_t PercentDone, bool& Continue) {
      // The report is added before the size is compared, so StopAfter counts the report being
      // answered: with 2, the first gets 1 < 2 and goes on, the second gets 2 < 2 and stops.
      Reports.push_back(PercentDone);
      // The default interval is 1000 ticks, so a step of 2000 makes the next check due and each
      // chunk gives a report.
      gTicks += 2000;
      Continue = Reports.size() < StopAfter;
    });
  }
  void TearDown() override { zqbpl::SetTickSourceForTest(nullptr); }

  TestSession Session;
  std::vector<std::u16string> Statuses;
  std::vector<int32_t> Reports;
  // Far more reports than these copies produce, so a copy is not stopped unless a test lowers it.
  size_t StopAfter = 1000;
};

}  // namespace

// Two sessions are made so that their identifiers can be compared, as a well-formed but constant
// GUID would pass the format check alone.
TEST(SessionManager, NewSessionDefaults) {
  TestSession a;
  TestSession b;
  EXPECT_EQ(a.RowLockProtocol(), rpPessimistic);
  EXPECT_EQ(a.RowLockRetries(), 15);
  EXPECT_EQ(a.RowLockWait(), 100);
  EXPECT_EQ(a.ODBCVersion(), 3);
  EXPECT_EQ(a.ProgressInterval(), 1000u);
  EXPECT_FALSE(a.Opened());
  EXPECT_FALSE(a.DetectRowChanges());
  EXPECT_EQ(a.StatementCacheSize(), 0);
  EXPECT_TRUE(IsGUIDText(a.UniqueID())) << std::string(a.UniqueID().begin(), a.UniqueID().end());
  EXPECT_TRUE(IsGUIDText(b.UniqueID()));
  EXPECT_NE(a.UniqueID(), b.UniqueID());
  EXPECT_EQ(a.RowLockingCalls, 0);
}

TEST(SessionManager, OpenStoresIdentityAndCloseClearsOpened) {
  TestSession s;
  s.Open(u"App.exe", u"Main", u"Main session");
  EXPECT_TRUE(s.Opened());
  EXPECT_EQ(s.ProcessName(), u"App.exe");
  EXPECT_EQ(s.Name(), u"Main");
  EXPECT_EQ(s.Description(), u"Main session");
  s.Close();
  EXPECT_FALSE(s.Opened());
}

// The first four calls pass the default values and must not reach SetRowLockingParameters. After
// that each real change counts once: 1 for the retries, then 3 more for wait, protocol and change
// detection.
TEST(SessionManager, RowLockingSettersNotifyOnlyOnChange) {
  TestSession s;
  s.SetRowLockRetries(15);
  s.SetRowLockWait(100);
  s.SetRowLockProtocol(rpPessimistic);
  s.SetDetectRowChanges(false);
  EXPECT_EQ(s.RowLockingCalls, 0);
  s.SetRowLockRetries(20);
  EXPECT_EQ(s.RowLockingCalls, 1);
  EXPECT_EQ(s.RowLockRetries(), 20);
  s.SetRowLockWait(50);
  s.SetRowLockProtocol(rpOptimistic);
  s.SetDetectRowChanges(true);
  EXPECT_EQ(s.RowLockingCalls, 4);
  s.SetODBCVersion(2);  // a plain value
  EXPECT_EQ(s.RowLockingCalls, 4);
}

// With no handler a login counts as not handled, while progress and abort checks answer true, so
// work goes on in a session nobody listens to.
TEST(SessionManager, EventDefaultsWithoutHandlers) {
  TestSession s;
  std::u16string user = u"u", password = u"p";
  bool cont = true;
  EXPECT_FALSE(s.DoLogin(user, password, cont));
  EXPECT_TRUE(s.DoProgress(50));
  EXPECT_TRUE(s.DoAbortCheck());
  s.DoStatusMessage(u"x");
  s.DoLogMessage(u"x");
  s.DebugCompletion(true);
}

// Handled comes in as false and Continue as true, so a handler that touches neither declines the
// login and lets the work go on. DoLogin returns what the handler left in Handled.
TEST(SessionManager, EventHandlersAnswer) {
  TestSession s;
  s.SetOnLogin([](bool& Handled, std::u16string& UserName, std::u16string& Password, bool&) {
    EXPECT_FALSE(Handled);
    Handled = true;
    UserName = u"Admin";
    Password = u"secret";
  });
  s.SetOnProgress([](int32_t PercentDone, bool& Continue) {
    EXPECT_TRUE(Continue);
    Continue = PercentDone < 50;
  });
  s.SetOnAbortCheck([](bool& Continue) { Continue = false; });
  std::u16string user, password;
  bool cont = true;
  EXPECT_TRUE(s.DoLogin(user, password, cont));
  EXPECT_EQ(user, u"Admin");
  EXPECT_EQ(password, u"secret");
  EXPECT_TRUE(s.DoProgress(10));
  EXPECT_FALSE(s.DoProgress(60));
  EXPECT_FALSE(s.DoAbortCheck());
}

// Covers the path from the progress calls to the events. At tick 5000 the check with 30 is too
// early; at 6000 exactly one interval has passed, which is enough to report 40; 70 is forced; the
// end at 6250 reports 100 and gives a total of 1250.
TEST(SessionManager, ProgressReportsThroughSessionEvents) {
  gTicks = 5000;
  zqbpl::SetTickSourceForTest(TestTicks);
  TestSession s;
  std::vector<int32_t> reports;
  std::vector<std::u16string> statuses, logs;
  s.SetOnProgress([&](int32_t PercentDone, bool&) { reports.push_back(PercentDone); });
  s.SetOnStatusMessage([&](const std::u16string& Msg) { statuses.push_back(Msg); });
  s.SetOnLogMessage([&](const std::u16string& Msg) { logs.push_back(Msg); });
  s.StartProgress();
  EXPECT_TRUE(s.CheckProgressInterval(30));  // interval not passed: nothing asked
  gTicks += 1000;
  EXPECT_TRUE(s.CheckProgressInterval(40));
  EXPECT_TRUE(s.SetProgress(70));  // at once, whatever the interval
  gTicks += 250;
  s.EndProgress();
  s.StatusMessage(u"Done", false);
  s.LogMessage(u"Logged");
  // This test has no fixture to clean up after it, so it removes its tick source itself, before
  // the checks.
  zqbpl::SetTickSourceForTest(nullptr);
  EXPECT_EQ(reports, (std::vector<int32_t>{0, 40, 70, 100}));
  EXPECT_EQ(statuses, std::vector<std::u16string>{u"Done"});
  EXPECT_EQ(logs, std::vector<std::u16string>{u"Logged"});
  EXPECT_EQ(s.TotalProgressTime(), 1250u);
}

// During the notification all seven events are empty, the notification's own included, so a
// handler that calls back into the session cannot recurse. Afterwards they are back, and one
// status message raises the count from 0 to 1.
TEST(SessionManager, DebugNotificationParksEvents) {
  TestSession s;
  EventRecorder recorder;
  recorder.Attach(s);
  int32_t calls = 0;
  bool nilInside = false;
  s.SetOnDebugNotification([&](int32_t SourceLine, const std::exception* Exception, bool Pause) {
    ++calls;
    EXPECT_EQ(SourceLine, 12);
    EXPECT_EQ(Exception, nullptr);
    EXPECT_TRUE(Pause);
    nilInside = AllEventsNil(s);
    // The handler may use the session without re-entering its handlers.
    EXPECT_TRUE(s.DoProgress(5));
    s.DoStatusMessage(u"inside");
  });
  s.DebugNotification(12, nullptr, true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(nilInside);
  EXPECT_EQ(recorder.Fired, 0);
  EXPECT_TRUE(AllEventsSet(s));
  s.DoStatusMessage(u"after");
  EXPECT_EQ(recorder.Fired, 1);
}

// The events must come back on the exception path too, or a failing debug handler would leave the
// session without its handlers. The exception still reaches the caller.
TEST(SessionManager, DebugNotificationRestoresEventsWhenHandlerRaises) {
  TestSession s;
  EventRecorder recorder;
  recorder.Attach(s);
  const EZQBException raised(700, u"Missing )");
  s.SetOnDebugNotification([&](int32_t, const std::exception* Exception, bool) {
    // Compares addresses: the handler is given the caller's own exception object, not a copy.
    EXPECT_EQ(Exception, &raised);
    EXPECT_TRUE(AllEventsNil(s));
    throw std::runtime_error("handler failed");
  });
  EXPECT_THROW(s.DebugNotification(3, &raised, false), std::runtime_error);
  EXPECT_TRUE(AllEventsSet(s));
}

TEST(SessionManager, StoreErrorTexts) {
  TestSession s;
  struct Case {
    // A pointer to member lets one loop drive the four methods, which share the same parameters:
    // store name first, then file name.
    void (TZQBSessionManager::*Raise)(const std::u16string&, const std::u16string&);
    std::u16string Text;
  };
  const Case cases[] = {
      {&TZQBSessionManager::RaiseStoreReadError, u"Error reading from the file a.dat"},
      {&TZQBSessionManager::RaiseStoreWriteError, u"Error writing to the file a.dat"},
      {&TZQBSessionManager::RaiseStreamReadError,
       u"Error reading the file a.dat from the input stream"},
      {&TZQBSessionManager::RaiseStreamWriteError,
       u"Error writing the file a.dat to the output stream"},
  };
  for (const Case& c : cases) {
    try {
      (s.*c.Raise)(u"Backups", u"a.dat");
      ADD_FAILURE() << "no exception";
    } catch (const EZQBException& e) {
      EXPECT_EQ(e.ErrorCode(), 1306);
      // All four share code 1306 and the outer wording; only the part in brackets tells them
      // apart.
      EXPECT_EQ(e.ErrorMsg(), u"Error with the store Backups (" + c.Text + u")");
    }
  }
}

TEST(SessionManager, ReportStoreFileCopyTexts) {
  TestSession s;
  std::vector<std::u16string> statuses;
  s.SetOnStatusMessage([&](const std::u16string& Msg) { statuses.push_back(Msg); });
  // Stage 0 announces the copy, 1 says it did not complete and 2 says it succeeded.
  for (int32_t stage = 0; stage < 3; ++stage) s.ReportStoreFileCopy(stage, u"Backups", u"a.dat");
  EXPECT_EQ(statuses, (std::vector<std::u16string>{
                          u"Copying the file a.dat in the store Backups...",
                          u"The copy of the file a.dat in the store Backups did not complete",
                          u"The file a.dat in the store Backups was copied successfully"}));
}

// 150000 bytes need three chunks, and the percentages are cut, not rounded: 65536 of 150000 is
// 43.69 and gives 43. The last chunk reports 100 and the end of progress reports it again.
TEST_F(SessionCopyTest, CopiesStoreFileIntoStreamInChunks) {
  const std::string data = Pattern(150000);
  Session.Store.Files[u"big.dat"] = data;
  TZQBMemoryStream dest(1);
  dest.Write("HDR", 3);  // the copy goes to the stream's position
  Session.SaveStoreFileToStream(u"Backups", u"big.dat", dest);
  EXPECT_EQ(StreamBytes(dest), "HDR" + data);
  EXPECT_EQ(Session.OpenedStoreLockType, ltShared);
  EXPECT_EQ(Session.Store.Calls, (std::vector<std::string>{"BeginRead", "EndRead", "Close"}));
  // 0 % at the start, one report per chunk (65536, 131072, 150000 bytes), 100 % at the end.
  EXPECT_EQ(Reports, (std::vector<int32_t>{0, 43, 87, 100, 100}));
  ASSERT_EQ(Statuses.size(), 2u);
  EXPECT_EQ(Statuses[0], u"Copying the file big.dat in the store Backups...");
  EXPECT_EQ(Statuses[1], u"The file big.dat in the store Backups was copied successfully");
}

// A size of 0 is not an error: the store still gets its begin, end and close in order, and the
// copy is announced as successful.
TEST_F(SessionCopyTest, EmptyStoreFileWritesNothing) {
  Session.Store.Files[u"empty.dat"] = "";
  TZQBMemoryStream dest(1);
  Session.SaveStoreFileToStream(u"Backups", u"empty.dat", dest);
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(Session.Store.Calls, (std::vector<std::string>{"BeginRead", "EndRead", "Close"}));
  ASSERT_EQ(Statuses.size(), 2u);
  EXPECT_EQ(Statuses[1], u"The file empty.dat in the store Backups was copied successfully");
}

// A stop by the user is not a failure: nothing is thrown and the read is ended, not cancelled.
// Only the closing status text tells it from a full copy.
TEST_F(SessionCopyTest, HandlerAnsweringFalseStopsAfterItsChunk) {
  Session.Store.Files[u"big.dat"] = Pattern(200000);
  Session.SetProgressInterval(0);  // asked after every chunk
  StopAfter = 2;                   // the 0 % answer is not used; the first chunk's answer stops
  TZQBMemoryStream dest(1);
  Session.SaveStoreFileToStream(u"Backups", u"big.dat", dest);
  EXPECT_EQ(dest.Size(), 65536);  // the chunk during which it answered is still written
  EXPECT_EQ(Session.Store.Calls, (std::vector<std::string>{"BeginRead", "EndRead", "Close"}));
  EXPECT_EQ(Statuses.back(), u"The copy of the file big.dat in the store Backups did not complete");
}

// The second read returns 0 bytes although 34464 remain, which must raise an error instead of
// looping. The read is cancelled in place of being ended, and the store is closed all the same.
TEST_F(SessionCopyTest, ReadFailureCancelsAndReportsNotCompleted) {
  Session.Store.Files[u"bad.dat"] = Pattern(100000);
  Session.Store.FailName = u"bad.dat";
  TZQBMemoryStream dest(1);
  try {
    Session.SaveStoreFileToStream(u"Backups", u"bad.dat", dest);
    ADD_FAILURE() << "no exception";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1306);
    EXPECT_EQ(
        e.ErrorMsg(),
        u"Error with the store Backups (Error reading the file bad.dat from the input stream)");
  }
  EXPECT_EQ(Session.Store.Calls, (std::vector<std::string>{"BeginRead", "CancelRead", "Close"}));
  EXPECT_EQ(Reports.back(), 100);  // EndProgress ran
  EXPECT_EQ(Statuses.back(), u"The copy of the file bad.dat in the store Backups did not complete");
}

// The copy starts at the stream's position, so the 4 bytes before it must not appear in the file.
// The 70000 bytes take two chunks, 65536 and 4464, which EndWriteFile stores as one file.
TEST_F(SessionCopyTest, CopiesRestOfStreamIntoStoreFile) {
  const std::string data = Pattern(70000);
  TZQBMemoryStream source(1);
  source.Write("SKIP", 4);
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  source.Position(int32_t{4});
  Session.SaveStreamToStoreFile(u"Backups", u"up.dat", source);
  EXPECT_EQ(Session.Store.Files[u"up.dat"], data);
  EXPECT_EQ(Session.Store.Calls, (std::vector<std::string>{"BeginWrite", "EndWrite", "Close"}));
  EXPECT_EQ(Statuses.back(), u"The file up.dat in the store Backups was copied successfully");
}

// The second chunk reports 65535 of 65536 bytes written, and that one missing byte has to fail the
// copy.
TEST_F(SessionCopyTest, ShortWriteCancelsSoNoPartialFileRemains) {
  const std::string data = Pattern(140000);
  TZQBMemoryStream source(1);
  source.Write(data.data(), static_cast<int32_t>(data.size()));
  // Writing left the position at the end, where there would be nothing to copy.
  source.Position(0);
  Session.Store.FailName = u"up.dat";
  EXPECT_THROW(Session.SaveStreamToStoreFile(u"Backups", u"up.dat", source), EZQBException);
  // Uses count because indexing the map would create the very entry that must be absent.
  EXPECT_EQ(Session.Store.Files.count(u"up.dat"), 0u);
  EXPECT_EQ(Session.Store.Calls, (std::vector<std::string>{"BeginWrite", "CancelWrite", "Close"}));
  EXPECT_EQ(Statuses.back(), u"The copy of the file up.dat in the store Backups did not complete");
}

}  // namespace zqbsessionmgr_test
