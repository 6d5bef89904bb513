// What a reader's replies may make the server spend: a user with SELECT on
// one two-row table asks for a first block of two thousand million rows over
// a thirteen-fold cross join of it, eight such readers at once, and the
// server's memory stays below 512 MB; its blocks are bounded in bytes, and
// a client reads the whole result with its next requests, every row once and
// in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "engine/remote/zqbserver.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbremotetest {
namespace {

// The server's memory of Field ("VmHWM:", "VmRSS:") in kB; -1 when absent.
int64_t ServerMemoryKb(pid_t Pid, const std::string& Field) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, Field.size(), Field) == 0) return std::stoll(line.substr(Field.size()));
  return -1;
}

constexpr int kCopies = 13;
constexpr int kWideColumns = 4;
constexpr int32_t kAskedRows = 2147483646;

// A raw reader: connected with the first block and the cut mark, logged in,
// database "db" open, a statement prepared.
struct TReader {
  std::unique_ptr<TRawClient> Raw;
  int32_t Db = 0;
  int32_t Statement = 0;
};

class ServerReplyMemory : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    // The freed memory of the server goes back at once (no sanitizer
    // quarantine), so that its peak is what the requests cost.
    const char* inherited = getenv("ASAN_OPTIONS");
    const std::string saved = inherited != nullptr ? inherited : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
    StartTestServer();
    if (inherited != nullptr)
      setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
    // Two rows of about 8 KB; the reader may only read them.
    TZQBRemoteSessionManager& admin = LoggedIn();
    TZQBDatabaseManager* db = admin.OpenDatabase(u"db", ltShared);
    std::u16string columns, values;
    for (int i = 0; i < kWideColumns; ++i) {
      columns += u", C" + U16(std::to_string(i)) + u" VARCHAR(1024)";
      values += u", '" + std::u16string(1000, char16_t(u'a' + i)) + u"'";
    }
    const std::u16string narrow = u", '" + std::u16string(250, u'n') + u"'";
    Run(db, u"CREATE TABLE \"two\" (ID INTEGER" + columns + u", S VARCHAR(256))");
    Run(db, u"INSERT INTO \"two\" VALUES (0" + values + narrow + u")");
    Run(db, u"INSERT INTO \"two\" VALUES (1" + values + narrow + u")");
    Run(db, u"CREATE USER \"reader\" PASSWORD 'reader pw'");
    Run(db, u"GRANT SELECT ON TABLE \"two\" TO \"reader\"");
    admin.CloseDatabase(db);
  }
  static void Run(TZQBDatabaseManager* Db, const std::u16string& Text) {
    TZQBStatementManager* statement = Db->PrepareStatement(Text);
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
  }
  // The Copies-fold cross join of "two": N numbers its rows 0 .. 2^Copies - 1
  // in the join's order, the Columns of every copy follow ("*": every one).
  static std::u16string CrossJoin(int Copies, const std::u16string& Columns = u"*") {
    std::u16string n, from, wide;
    for (int i = 0; i < Copies; ++i) {
      const std::u16string alias = u"w" + U16(std::to_string(i));
      n += (i == 0 ? u"" : u" + ") + alias + u".ID * " + U16(std::to_string(1 << (Copies - 1 - i)));
      from += (i == 0 ? u"" : u", ") + std::u16string(u"\"two\" ") + alias;
      wide += u", " + alias + u"." + Columns;
    }
    return u"SELECT " + n + u" AS N" + wide + u" FROM " + from;
  }
  TReader Reader(const std::u16string& Select) {
    TReader r;
    r.Raw = std::make_unique<TRawClient>(Port);
    r.Raw->Capabilities = ZQB_CAP_RESULT_FIRST_BLOCK | ZQB_CAP_BLOCK_CONTINUES | ZQB_CAP_LOGIN_NONCE;
    EXPECT_GT(r.Raw->Connect(), 0);
    EXPECT_EQ(r.Raw->Login(u"reader", u"reader pw"), 0);
    EXPECT_EQ(r.Raw->RequestReading(
                  ZQB_REQ_OPEN_DATABASE,
                  [](TZQBMemoryStream& S) {
                    S.WriteString(u"db");
                    S.WriteByte(1);
                  },
                  [&](TZQBMemoryStream& R) { r.Db = R.ReadInteger(); }),
              0);
    EXPECT_EQ(r.Raw->RequestReading(
                  ZQB_REQ_PREPARE_STATEMENT,
                  [&](TZQBMemoryStream& S) {
                    S.WriteInteger(r.Db);
                    S.WriteString(Select);
                  },
                  [&](TZQBMemoryStream& R) { r.Statement = R.ReadInteger(); }),
              0);
    return r;
  }
  // An Execute Statement of the reader's statement that asks for Rows rows
  // in its reply: the reply's code.
  static int32_t ExecuteAsking(TReader& R, int32_t Rows) {
    return R.Raw->Request(ZQB_REQ_EXECUTE_STATEMENT, [&](TZQBMemoryStream& S) {
      S.WriteInteger(R.Statement);
      S.WriteBoolean(false);  // live result
      S.WriteBoolean(false);  // constrained
      S.WriteBoolean(false);  // execution plan
      S.WriteInteger(0);
      S.WriteBoolean(false);  // progress, status and log messages
      S.WriteBoolean(false);
      S.WriteBoolean(false);
      S.WriteInteger(0);  // no parameters
      S.WriteInteger(Rows);
    });
  }
};

TEST_F(ServerReplyMemory, EightReadersAskingForEveryRowAtOnceKeepTheServerBelow512MB) {
  constexpr int kReaders = 8;
  std::vector<TReader> readers;
  // Rows of some 7 KB: 56 MB a result, more than fits in the bound eight
  // times over, stored on disk rather than held.
  for (int i = 0; i < kReaders; ++i) readers.push_back(Reader(CrossJoin(kCopies, u"S")));
  const int64_t before = ServerMemoryKb(Server->Pid(), "VmRSS:");
  std::vector<int32_t> codes(kReaders, -2);
  std::vector<int32_t> replyBytes(kReaders, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kReaders) std::this_thread::yield();
      codes[size_t(i)] = ExecuteAsking(readers[size_t(i)], kAskedRows);
      replyBytes[size_t(i)] = readers[size_t(i)].Raw->LastBodySize;
    });
  // A server that grows far past the bound is stopped rather than left to
  // take the machine's memory.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    while (!done.load()) {
      if (ServerMemoryKb(Server->Pid(), "VmRSS:") > 2 * 512 * 1024) {
        Server->Kill();
        ADD_FAILURE() << "the server passed 1 GB";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  watchdog.join();
  ASSERT_FALSE(HasFailure());
  const int64_t peak = ServerMemoryKb(Server->Pid(), "VmHWM:");
  for (int i = 0; i < kReaders; ++i) {
    EXPECT_EQ(codes[size_t(i)], 0) << Server->Lines();
    // A reply's block is bounded in bytes, whatever the rows asked for.
    EXPECT_LE(replyBytes[size_t(i)], int32_t(ZQB_DEFAULT_MAX_BLOCK_BYTES + 64 * 1024));
  }
  EXPECT_LT(peak, 512 * 1024) << peak << " kB at the peak, " << before << " kB before";
  // Every reader is still served.
  for (auto& r : readers) EXPECT_EQ(r.Raw->Request(ZQB_REQ_SERVER_NAME), 0);
}

TEST_F(ServerReplyMemory, AResultReadInBlocksCutByTheirBytesGivesEveryRowInOrder) {
  TZQBRemoteSessionManager& session = LoggedIn();
  TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
  // 1,024 rows of about 80 KB: some 50 rows a block. Read once asking for
  // every row (blocks cut by their bytes, the rest fetched by the Nexts)
  // and once ten rows a request, which no bound cuts.
  constexpr int kJoined = 10;
  auto read = [&](int32_t RowsToRead, int32_t& Nexts, int32_t& Largest) {
    std::vector<int32_t> numbers;
    TZQBStatementManager* query = db->PrepareStatement(CrossJoin(kJoined));
    query->SetResultRowsToRead(RowsToRead);
    Nexts = 0;
    Largest = 0;
    session.SetTracing(true);
    session.SetOnTrace([&](const TZQBCommsTrace& Trace) {
      if (Trace.FunctionCode >= 9000 || Trace.ResultCode < 0) return;
      Largest = std::max(Largest, Trace.Size);
      if (Trace.FunctionCode == ZQB_REQ_NEXT_ROW) ++Nexts;
    });
    {
      std::unique_ptr<TZQBCursor> result(query->Execute());
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      const int32_t at = result->Columns()->FindColumn(u"N", true)->Position();
      for (result->First(); !result->EoF() && numbers.size() < 5000; result->Next()) {
        result->GetCurrentRow(row.get(), false);
        numbers.push_back(row->Values()->Items(at)->AsInteger());
      }
    }
    session.SetTracing(false);
    session.SetOnTrace(nullptr);
    db->FreeStatementManager(query);
    return numbers;
  };
  int32_t nexts = 0, largest = 0;
  const std::vector<int32_t> whole = read(kAskedRows, nexts, largest);
  EXPECT_LE(largest, ZQB_DEFAULT_MAX_BLOCK_BYTES + 64 * 1024);
  EXPECT_GE(nexts, 10);
  int32_t tenNexts = 0, tenLargest = 0;
  const std::vector<int32_t> byTen = read(10, tenNexts, tenLargest);
  EXPECT_EQ(whole.size(), size_t(1) << kJoined);
  EXPECT_EQ(whole, byTen);
  EXPECT_EQ(std::set<int32_t>(whole.begin(), whole.end()).size(), whole.size());
  session.CloseDatabase(db);
}

}  // namespace
}  // namespace zqbremotetest
