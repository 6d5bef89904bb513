// libFuzzer target over the server's request dispatch: a server engine
// manager of this process listens on 127.0.0.1; a client connects and logs
// in once (again after the server closed the connection), opens the
// database "db" and the store "files", and then sends each input as one
// request: byte 0 picks the code, the rest is the body. Every request must
// be answered with a reply frame, or end with the connection closed by the
// server; the server must stay up for the next input (a crash, a sanitizer
// report or a hang is a finding). Between requests no session holds a read
// or write lock of the database "db" (its catalogue, a table, the whole
// database): such a lock would keep every other session's commit waiting
// for as long as it is held.
//
// Two more forms reach the server's bounds: byte 0 of 254 is an Execute
// Statement (251) of a well-formed head (byte 1: its Want flags, which
// statement, compression; bytes 2-5: the rows of the first block) over a
// wide cross join whose blocks the row ceiling and the frame bound cut;
// byte 0 of 253 sends the code byte 1 picks with a compressed body that
// inflates by up to 8 MiB of zeros (bytes 2-3), past the request memory the
// server grants at once. The process's peak memory is printed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/remote/zqbserver.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqblockmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

// The codes the dispatch serves, and a few it refuses; byte 0 picks one
// (255: the next four bytes are the code).
constexpr int32_t kCodes[] = {2,   3,   5,   8,   33,  34,  38,  39,  40,  41,  42,  253, 263, 300,
                              301, 303, 304, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411,
                              412, 10000, 123, 182, 250, 9998, 9999, 180, 181, 183, 184, 190, 200,
                              210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
                              224, 225, 226, 227, 230, 231, 232, 233, 234, 235, 236, 237, 238, 240,
                              241, 243, 245, 246, 251, 252, 260, 261, 262, 360, 361, 362, 364, 365,
                              366, 367, 373, 374};

// Cursor, statement, database and store requests whose first field is the
// handle the fixture holds (byte 0 even), so their bodies reach the
// handlers and the checks of the counts they carry.
bool TakesCursorHandle(int32_t Code) { return Code >= 180 && Code <= 246; }
bool TakesDatabaseHandle(int32_t Code) {
  return Code == 40 || Code == 41 || Code == 42 || Code == 123 || Code == 250 || Code == 260 || Code == 360;
}
bool TakesStoreHandle(int32_t Code) { return Code >= 401 && Code <= 412; }
bool TakesStatementHandle(int32_t Code) { return Code == 251 || Code == 252; }
// Script requests (not the debugger's Debug and controls, which wait for a
// call-back's answer this client never gives).
bool TakesScriptHandle(int32_t Code) { return Code >= 361 && Code <= 374; }

// The bytes of R from its position to its end.
std::string Rest(TZQBMemoryStream& R) {
  const int64_t at = R.Position();
  return std::string(reinterpret_cast<const char*>(R.Memory()) + at, size_t(R.Size() - at));
}

struct TFixture {
  std::string Folder;
  std::unique_ptr<TZQBServerEngineManager> Server;
  std::unique_ptr<zqbremotetest::TRawClient> Client;
  int Port = 0;

  TFixture() {
    char pattern[] = "/tmp/zqbserverfuzzXXXXXX";
    Folder = mkdtemp(pattern);
    zqbremotetest::PrepareConfiguration(Folder);
    FillTables();
    Port = zqbremotetest::FreePort();
    Server = std::make_unique<TZQBServerEngineManager>();
    Server->Settings().SetConfigPath(zqbremotetest::U16(Folder));
    Server->Address = u"127.0.0.1";
    Server->Port = Port;
    Server->Timeout = 10;
    Server->AuthorizedAddresses.Add(u"*");
    // No input may wait for a failed login's delay.
    Server->LoginFailureDelay = 0;
    // Bounds the inputs reach: blocks of at most 40 rows (the 60 of "t"),
    // replies of at most 1 MiB (28 of the wide rows), 4 MiB of requests at
    // once.
    Server->MaxBlockRows = 40;
    Server->MaxFrameSize = 1024 * 1024;
    Server->MaxRequestMemory = 4 * 1024 * 1024;
    // The sessions of closed connections (each with its results) go at the
    // next sweep, so that the process's memory is what the inputs cost.
    Server->DeadSessionInterval = 1;
    Server->MaxDeadSessions = 2;
    Server->OnServerEngineManagerProcedureEvent = [](TZQBServerEngineManagerProcedure& P) {
      if (P.ParamValues().Count() > 0) P.ParamValues().Params(0)->SetParamType(ZQB_PARAM_OUTPUT);
    };
    Server->Open();
  }
  // 60 rows in "t" and a table "w" of two wide rows, whose six-fold cross
  // join is 64 rows of about 36 KiB.
  void FillTables() {
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(zqbremotetest::U16(Folder));
    engine.Open();
    {
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Open(u"host:1", u"fill", u"fill");
      session.Login(u"Administrator", zqbremotetest::kAdminPassword);
      TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
      const std::u16string wide(1000, u'w');
      std::vector<std::u16string> texts = {u"CREATE TABLE \"w\" (ID INTEGER, A VARCHAR(1024), B VARCHAR(1024), "
                                           u"C VARCHAR(1024))"};
      for (int id = 0; id < 2; ++id)
        texts.push_back(u"INSERT INTO \"w\" VALUES (" + std::u16string(1, char16_t(u'0' + id)) + u", '" + wide +
                        u"', '" + wide + u"', '" + wide + u"')");
      for (int id = 1; id <= 60; ++id)
        texts.push_back(u"INSERT INTO \"t\" VALUES (" + zqbremotetest::U16(std::to_string(id)) + u")");
      for (const auto& text : texts) {
        TZQBStatementManager* statement = db->PrepareStatement(text);
        std::unique_ptr<TZQBCursor>(statement->Execute());
        db->FreeStatementManager(statement);
      }
      session.CloseDatabase(db);
      session.Close();
    }
    engine.Close();
  }
  ~TFixture() {
    Client.reset();
    Server.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }

  int32_t DatabaseHandle = 0;
  int32_t StoreHandle = 0;
  int32_t CursorHandle = 0;
  int32_t StatementHandle = 0;
  int32_t WideStatementHandle = 0;
  // The parameters of each statement as its prepare reply gave them.
  std::string StatementParams;
  std::string WideStatementParams;
  int32_t ScriptHandle = 0;

  zqbremotetest::TRawClient& Connected() {
    if (Client && Client->Connected()) return *Client;
    Client = std::make_unique<zqbremotetest::TRawClient>(Port);
    // A client of this build: executions carry the rows of a first block.
    Client->Capabilities = ZQB_CAPABILITIES;
    if (Client->Connect() <= 0) __builtin_trap();
    if (Client->Login(u"Administrator", zqbremotetest::kAdminPassword) != 0) __builtin_trap();
    int32_t db = 0;
    Client->RequestReading(
        ZQB_REQ_OPEN_DATABASE,
        [](TZQBMemoryStream& S) {
          S.WriteString(u"db");
          S.WriteByte(1);
        },
        [&](TZQBMemoryStream& R) { db = R.ReadInteger(); });
    DatabaseHandle = db;
    // A table and a statement of its own, opened anew on every connection
    // (a freed one is then 1103 until the next).
    CursorHandle = Client->OpenTable(db, u"t");
    Client->RequestReading(
        ZQB_REQ_PREPARE_STATEMENT,
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(db);
          S.WriteString(u"SELECT ID FROM \"t\" WHERE ID > ?");
        },
        [&](TZQBMemoryStream& R) {
          StatementHandle = R.ReadInteger();
          StatementParams = Rest(R);
        });
    Client->RequestReading(
        ZQB_REQ_PREPARE_STATEMENT,
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(db);
          S.WriteString(u"SELECT * FROM \"w\" a, \"w\" b, \"w\" c, \"w\" d, \"w\" e, \"w\" f");
        },
        [&](TZQBMemoryStream& R) {
          WideStatementHandle = R.ReadInteger();
          WideStatementParams = Rest(R);
        });
    Client->RequestReading(
        ZQB_REQ_PREPARE_SCRIPT,
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(db);
          S.WriteString(u"SCRIPT (IN a INTEGER, OUT b INTEGER)\nBEGIN\nSET b = a;\nSET b = b + 1;\nEND");
        },
        [&](TZQBMemoryStream& R) { ScriptHandle = R.ReadInteger(); });
    Client->RequestReading(
        ZQB_REQ_OPEN_STORE,
        [](TZQBMemoryStream& S) {
          S.WriteString(u"files");
          S.WriteByte(1);
        },
        [&](TZQBMemoryStream& R) { StoreHandle = R.ReadInteger(); });
    return *Client;
  }
};

// True when some open file description of the database's lock file holds
// a lock in one of its read and write regions (any byte of them: a reader
// locks its session's byte, a writer the whole region).
bool ReadOrWriteLockHeld(const std::string& Folder) {
  static int fd = -1;
  if (fd < 0) fd = open((Folder + "/db/ZQBDatabase.ZQBLck").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const std::pair<int64_t, int64_t> regions[] = {
      {ZQBLockMap::CatalogReadWriteOffset, ZQBLockMap::MaxSessionSlots},
      {ZQBLockMap::DatabaseReadWriteOffset, ZQBLockMap::DatabaseReadWriteRange}};
  for (const auto& [start, length] : regions) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  }
  return false;
}

TFixture* GFixture = nullptr;

void FreeFixture() {
  delete GFixture;
  GFixture = nullptr;
  // The peak memory of this process (the server's and the client's) over
  // the run.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) std::fprintf(stderr, "serverdispatch_fuzz: peak %s", line + 6);
  std::fclose(status);
}

TFixture& Fixture() {
  if (GFixture == nullptr) {
    GFixture = new TFixture();
    std::atexit(FreeFixture);
  }
  return *GFixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TFixture& f = Fixture();
  if (Data[0] == 254 && Size >= 6) {
    // An execution of a well-formed head; the first block's rows from the
    // input.
    zqbremotetest::TRawClient& client = f.Connected();
    const uint8_t flags = Data[1];
    const bool wide = (flags & 0x40) != 0;
    int32_t rows = 0;
    std::memcpy(&rows, Data + 2, 4);
    client.Compression = (flags & 0x80) != 0 ? 6 : 0;
    const int32_t reply = client.Request(ZQB_REQ_EXECUTE_STATEMENT, [&](TZQBMemoryStream& S) {
      S.WriteInteger(wide ? f.WideStatementHandle : f.StatementHandle);
      for (int bit = 0; bit < 3; ++bit) S.WriteBoolean((flags & (1 << bit)) != 0);
      S.WriteInteger(0);
      for (int bit = 3; bit < 6; ++bit) S.WriteBoolean(false);
      const std::string& params = wide ? f.WideStatementParams : f.StatementParams;
      S.Write(params.data(), int32_t(params.size()));
      S.WriteInteger(rows);
      if (Size > 6) S.Write(Data + 6, int32_t(Size - 6));
    });
    if (reply == -1 && client.Connected()) __builtin_trap();
    if (ReadOrWriteLockHeld(f.Folder)) __builtin_trap();
    return 0;
  }
  if (Data[0] == 253 && Size >= 4) {
    // A body that inflates far beyond its bytes.
    const int32_t inflating = kCodes[Data[1] % (sizeof kCodes / sizeof kCodes[0])];
    if (inflating == ZQB_REQ_LOGOUT || inflating == ZQB_REQ_PING) return 0;
    zqbremotetest::TRawClient& client = f.Connected();
    const size_t zeros = ((size_t(Data[2]) << 8) | Data[3]) * 128;
    client.Compression = 9;
    const std::string padding(zeros, '\0');
    const int32_t reply = client.Request(inflating, [&](TZQBMemoryStream& S) {
      if (Size > 4) S.Write(Data + 4, int32_t(Size - 4));
      if (!padding.empty()) S.Write(padding.data(), int32_t(padding.size()));
    });
    if (reply == -1 && client.Connected()) __builtin_trap();
    // A body inflating past the frame bound ends the connection after its
    // error: the next input connects again.
    if (reply == ZQB_ERROR_UNCOMPRESS) {
      f.Client.reset();
      return 0;
    }
    if (ReadOrWriteLockHeld(f.Folder)) __builtin_trap();
    return 0;
  }
  int32_t code = kCodes[Data[0] % (sizeof kCodes / sizeof kCodes[0])];
  size_t at = 1;
  if (Data[0] == 255 && Size >= 5) {
    std::memcpy(&code, Data + 1, 4);
    at = 5;
  }
  // The logout and the ping have no reply.
  if (code == ZQB_REQ_LOGOUT || code == ZQB_REQ_PING) return 0;
  zqbremotetest::TRawClient& client = f.Connected();
  const bool withHandle = Data[0] % 2 == 0 && (TakesCursorHandle(code) || TakesStatementHandle(code) ||
                                               TakesScriptHandle(code) || TakesDatabaseHandle(code) ||
                                               TakesStoreHandle(code));
  const int32_t handle = TakesStatementHandle(code) ? f.StatementHandle
                         : TakesScriptHandle(code)  ? f.ScriptHandle
                         : TakesDatabaseHandle(code) ? f.DatabaseHandle
                         : TakesStoreHandle(code)   ? f.StoreHandle
                                                    : f.CursorHandle;
  // Every third input goes compressed, so that bodies and their counts
  // also arrive inflated.
  client.Compression = Data[0] % 3 == 0 ? 6 : 0;
  const int32_t reply = client.Request(code, [&](TZQBMemoryStream& S) {
    if (withHandle) S.WriteInteger(handle);
    if (Size > at) S.Write(Data + at, int32_t(Size - at));
  });
  // No reply: the server closed this connection (a refused connect or
  // reconnect); it must still serve the next one.
  if (reply == -1 && client.Connected()) __builtin_trap();
  if (ReadOrWriteLockHeld(f.Folder)) __builtin_trap();
  return 0;
}
