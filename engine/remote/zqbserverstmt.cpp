// The server's handlers of Prepare Statement (250), Execute Statement (251)
// and Free Statement (252). A statement is prepared in a database the client
// opened and reached by a handle of the client's session; an execution's
// result cursor joins the database's cursors and is driven by the cursor
// requests like an opened table.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <typeinfo>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbjoinresult.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"

namespace {

// A reply written field by field inside its stream's memory: the stream's
// size is taken to its capacity first, so that each field is stored in place
// rather than growing the stream, and cut back to the end of what was
// written when the reply is done. Every write of the reply appends (or goes
// back and then on to its end again), so that end is the position; a reply
// that cut its size itself, or grew past the memory, is left as it is.
class TReplyInPlace {
 public:
  explicit TReplyInPlace(TZQBMemoryStream& W) : FW(W) {
    if (!W.ShrinkAllowed() && W.Size() == W.Position() && W.Capacity() > W.Size()) {
      FEnd = W.Capacity();
      W.SetSize(FEnd);
    }
  }
  ~TReplyInPlace() {
    if (FEnd > 0 && FW.Size() == FEnd && FW.Position() < FEnd) ZQBQuietly([&] { FW.SetSize(FW.Position()); });
  }
  TReplyInPlace(const TReplyInPlace&) = delete;
  TReplyInPlace& operator=(const TReplyInPlace&) = delete;

 private:
  TZQBMemoryStream& FW;
  int32_t FEnd = 0;
};

// The local cursor of an execution. A result kept by its cursor (the usual
// one of a small result) is a join cursor of exactly that class: its type
// is compared, not looked for through the class tree.
TZQBLocalCursor* LocalCursorOf(TZQBCursor* Cursor) {
  if (Cursor != nullptr && typeid(*Cursor) == typeid(TZQBLiveJoinCursor))
    return static_cast<TZQBLiveJoinCursor*>(Cursor);
  return dynamic_cast<TZQBLocalCursor*>(Cursor);
}

// The ID of a description a client may keep (ZQB_CAP_KNOWN_DESCRIPTION): the
// cursor's layout serial, which names one layout in this process, mixed
// with a value drawn when the process started, so that an ID a client kept
// from another server process names nothing here. 0 for a live result's
// (its description is always sent) and for a cursor without a serial.
uint64_t DescriptionID(const TZQBLocalCursor& Cursor, bool LiveResult) {
  static const uint64_t salt = [] {
    std::random_device device;
    return (uint64_t(device()) << 32 | device()) | 1;
  }();
  if (LiveResult || Cursor.LayoutSerial() == 0) return 0;
  const uint64_t id = Cursor.LayoutSerial() ^ salt;
  return id != 0 ? id : 1;
}

// An insensitive result's cursor that took over the layout of the
// statement's last result cursor (the query manager hands a freed cursor's
// layout to the next one while the result table stays) has the description
// written for that one: its bytes are copied instead of being written from
// every column and index again. A live result's is always written.
void WriteResultDescription(TZQBMemoryStream& W, TZQBServerUserSessionManager& Session,
                            int32_t StatementHandle, TZQBLocalCursor& Cursor, bool LiveResult) {
  if (LiveResult || Cursor.LayoutSerial() == 0) {
    ZQBWriteServerCursorDescription(W, Cursor);
    return;
  }
  TZQBServerUserSessionManager::TClientResult& last = Session.ClientResult(StatementHandle);
  if (last.LayoutSerial == Cursor.LayoutSerial() && !last.Description.empty()) {
    W.Write(last.Description.data(), int32_t(last.Description.size()));
    return;
  }
  last.LayoutSerial = 0;
  last.Description.clear();
  const int32_t start = W.Position();
  ZQBWriteServerCursorDescription(W, Cursor);
  const uint8_t* bytes = W.Memory();
  last.Description.assign(bytes + start, bytes + W.Position());
  last.LayoutSerial = Cursor.LayoutSerial();
}

}  // namespace

void TZQBServerThread::HandleStatement(int32_t Code, TZQBCommsRequest& Request,
                                       TZQBServerUserSessionManager& Session) {
  TZQBMemoryStream& S = Request.ReadStream();
  if (Code == ZQB_REQ_PREPARE_STATEMENT) {
    struct TClear {
      TZQBServerUserSessionManager& Session;
      ~TClear() { ClearCallbacks(Session); }
    } clear{Session};
    TProgressSessionScope progressSession(*this, Session);
    InstallCallbacks(Session, false, false, false);
    HandlePrepare<TZQBStatementManager>(Request, Session, &TZQBDatabaseManager::PrepareStatement);
    return;
  }
  const int32_t handle = S.ReadInteger();
  TZQBStatementManager* statement = Session.FindClientObject<TZQBStatementManager>(handle);
  if (statement == nullptr) {
    WriteInvalidRequest(Request);
    return;
  }
  if (Code == ZQB_REQ_FREE_STATEMENT) {
    Session.FreeClientObject<TZQBStatementManager>(handle);
    FEngineManager->ResultFreed(Session.ForgetClientResult(handle));
    Request.StartWriting(0);
    return;
  }
  statement->SetWantLiveResult(S.ReadBoolean());
  statement->SetWantConstrained(S.ReadBoolean());
  statement->SetWantExecutionPlan(S.ReadBoolean());
  S.ReadInteger();  // reserved
  statement->SetWantProgress(S.ReadBoolean());
  statement->SetWantStatusMessages(S.ReadBoolean());
  statement->SetWantLogMessages(S.ReadBoolean());
  ZQBCheckRequestCount(S, ZQB_MAX_REQUEST_VALUES, 1);
  statement->ParamValues()->Load(S);
  const bool firstBlockField = (FCapabilities & ZQB_CAP_RESULT_FIRST_BLOCK) != 0;
  const int32_t firstBlockRows = firstBlockField ? S.ReadInteger() : 0;
  const bool knownField = (FCapabilities & ZQB_CAP_KNOWN_DESCRIPTION) != 0;
  const uint64_t knownDescription = knownField ? uint64_t(S.ReadLargeInt()) : 0;
  // The execution's progress, status and log messages go to the client as
  // its call-backs when it asked for them; a Continue False from the client,
  // a client that is gone or a cancel by another session (a disconnect,
  // removal or reconnect) stops the statement at its next progress step.
  struct TClear {
    TZQBServerUserSessionManager& Session;
    ~TClear() { ClearCallbacks(Session); }
  } clear{Session};
  TProgressSessionScope progressSession(*this, Session);
  InstallCallbacks(Session, statement->WantProgress(), statement->WantStatusMessages(),
                   statement->WantLogMessages());
  // The statement's last result goes with this execution (its result table
  // is emptied or made again), also when the execution fails.
  if (auto last = Session.ClientResultRowBytes(handle); last > 0) {
    Session.ClientResult(handle).RowBytes = 0;
    FEngineManager->ResultFreed(last);
  }
  // A result that is not live and that the client reads from its first
  // block on is kept by its cursor, not stored, when that block holds all
  // of it (the cursor stores it when asked for more than its rows serve).
  auto* localStatement = typeid(*statement) == typeid(TZQBLocalStatementManager)
                            ? static_cast<TZQBLocalStatementManager*>(statement)
                            : dynamic_cast<TZQBLocalStatementManager*>(statement);
  if (localStatement != nullptr && localStatement->QueryManager() != nullptr) {
    const bool keep = firstBlockRows > 0 && !statement->WantLiveResult();
    // At most the rows and the bytes of one block: what the first block
    // cannot hold is stored, not held in memory for the client.
    const TZQBRowBlockBound bound = RowBlockBound();
    localStatement->QueryManager()->SetKeptRowsLimit(keep ? std::min(firstBlockRows, bound.MaxRows) : 0,
                                                     keep ? bound.MaxBlockBytes : 0);
  }
  std::unique_ptr<TZQBCursor> cursor(statement->Execute());
  progressSession.CheckNotCancelled();
  auto* db = static_cast<TZQBDatabaseManager*>(
      Session.DatabaseManagers().FindObject(Session.ClientObjectDatabase<TZQBStatementManager>(handle)));
  int32_t cursorHandle = 0;
  TZQBLocalCursor* local = LocalCursorOf(cursor.get());
  if (cursor && local == nullptr) {
    WriteInvalidRequest(Request);
    return;
  }
  if (local != nullptr && !statement->LiveResult())
    Session.ClientResult(handle).RowBytes =
        int64_t(std::max(statement->AffectedRowCount(), 0)) * local->Columns()->RowsetRowSize();
  if (local != nullptr) {
    db->Cursors().AddObject(local, false);
    cursor.release();
    cursorHandle = Session.AddClientCursor(Session.ClientObjectDatabase<TZQBStatementManager>(handle), local);
  }
  Request.StartWriting(0);
  TZQBMemoryStream& W = Request.WriteStream();
  TReplyInPlace inPlace(W);
  if (FClientVersion >= ZQB_VERSION_1_06) statement->ParamValues()->SaveOutputParams(W);
  W.WriteBoolean(statement->LiveResult());
  W.WriteString(statement->ExecutionPlan());
  W.WriteInteger(statement->AffectedRowCount());
  W.WriteInteger(int32_t(statement->ElapsedTime()));
  if (FClientVersion >= ZQB_VERSION_2_08) W.WriteBoolean(statement->StmtResult());
  W.WriteInteger(cursorHandle);
  if (local == nullptr) return;
  W.WriteString(local->Name());
  W.WriteBoolean(local->ReadOnly());
  W.WriteBoolean(local->Exclusive());
  if (knownField) {
    // The client reads the description it holds when this one is it.
    const uint64_t id = DescriptionID(*local, statement->LiveResult());
    W.WriteBoolean(id != 0 && id == knownDescription);
    if (id == 0 || id != knownDescription) {
      W.WriteLargeInt(int64_t(id));
      WriteResultDescription(W, Session, handle, *local, statement->LiveResult());
    }
  } else {
    WriteResultDescription(W, Session, handle, *local, statement->LiveResult());
  }
  ZQBWriteServerCursorStatus(W, *local);
  if (!firstBlockField) return;
  // The rows the client's First would fetch next, for a result nobody but
  // its cursor changes. A failure here leaves them to the First request,
  // which then reports it.
  const int32_t flagAt = W.Position();
  W.WriteBoolean(false);
  if (firstBlockRows <= 0 || statement->LiveResult()) return;
  try {
    ZQBWriteServerCursorFirstBlock(W, *local, firstBlockRows, RowBlockBound());
  } catch (const std::exception&) {
    W.Position(flagAt + 1);
    W.SetSize(flagAt + 1);
    return;
  }
  const int32_t end = W.Position();
  W.Position(flagAt);
  W.WriteBoolean(true);
  W.Position(end);
}
