/*
 * Runs prepared statements, procedures and scripts on a remote server and turns each reply into
 * output parameters, execution results and an optional cursor. Both ways of executing put their
 * remote call inside ZQBWithRemoteProgress, write the request in one callback and read the reply
 * in another, field by field in the order of the protocol. The cursor is built in the reply
 * callback and held by a unique_ptr until the whole call has succeeded, so an exception frees it.
 * A statement also keeps the bytes of its last result description, so that a later reply can leave
 * them out.
 */
#include "engine/remote/zqbremotestmt.h"

#include <memory>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/remote/zqbremotecursor.h"
#include "engine/remote/zqbremoteproto.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/values/zqbparams.h"

TZQBRemoteCursor* ZQBReadRemoteResultCursor(TZQBRemoteDatabaseManager* Database, TZQBMemoryStream& S,
                                            bool ReadOnly) {
  const int32_t handle = S.ReadInteger();
  if (handle == 0) return nullptr;
  std::u16string name;
  S.ReadString(name);
  // The read stands before the parameter on purpose: with the operands swapped, a true ReadOnly
  // would skip the read and shift all later fields by one.
  const bool readOnly = S.ReadBoolean() || ReadOnly;
  const bool exclusive = S.ReadBoolean();
  auto cursor = std::make_unique<TZQBRemoteCursor>(Database, handle, name, readOnly, exclusive);
  cursor->LoadDescription(S);
  return cursor.release();
}

void ZQBWithRemoteProgress(TZQBRemoteDatabaseManager* Database, TZQBExecutableManager& Routine,
                           const std::function<void()>& Call) {
  TZQBRemoteSessionManager* session = Database->SessionManager();
  const bool progress = Routine.WantProgress();
  if (progress) session->StartProgress();
  try {
    Call();
  } catch (...) {
    // Quiet, so that a failure to end the progress does not replace the exception being passed on.
    if (progress) ZQBQuietly([&] { session->EndProgress(); });
    throw;
  }
  // Outside the try block: an error raised here reaches the caller and does not run EndProgress a
  // second time.
  if (progress) session->EndProgress();
}

TZQBCursor* ZQBExecuteRemoteRoutine(TZQBRemoteDatabaseManager* Database, TZQBExecutableManager& Routine,
                                    int32_t Code, int32_t ServerHandle, bool SendWants, uint32_t& ElapsedTime) {
  TZQBRemoteSessionManager* session = Database->SessionManager();
  std::unique_ptr<TZQBRemoteCursor> cursor;
  ZQBWithRemoteProgress(Database, Routine, [&] {
    session->RemoteCall(
        Code, IntToString(ServerHandle),
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(ServerHandle);
          if (SendWants) {
            S.WriteBoolean(Routine.WantProgress());
            S.WriteBoolean(Routine.WantStatusMessages());
            S.WriteBoolean(Routine.WantLogMessages());
          }
          Routine.ParamValues()->Save(S);
        },
        [&](TZQBMemoryStream& S) {
          Routine.ParamValues()->LoadOutputParams(S);
          // An older server sends no elapsed time; the caller's variable then keeps the value it
          // had.
          if (session->ServerEngineVersion() >= ZQB_VERSION_1_06) ElapsedTime = uint32_t(S.ReadInteger());
          cursor.reset(ZQBReadRemoteResultCursor(Database, S));
        });
  });
  return cursor.release();
}

TZQBRemoteStatementManager::TZQBRemoteStatementManager(TZQBRemoteDatabaseManager* DatabaseManagerToUse,
                                                       int32_t ServerHandleToUse)
    : FDatabaseManager(DatabaseManagerToUse), FServerHandle(ServerHandleToUse) {
  FDatabaseManager->StatementManagers().AddObject(this, false);
}

TZQBRemoteStatementManager::~TZQBRemoteStatementManager() {
  // The statement leaves the list before the server is told. The request runs quietly because an
  // exception leaving a destructor would end the process.
  FDatabaseManager->StatementManagers().RemoveObject(this, false);
  ZQBQuietly([&] {
    FDatabaseManager->SessionManager()->RemoteCall(
        ZQB_REQ_FREE_STATEMENT, IntToString(FServerHandle),
        [&](TZQBMemoryStream& S) { S.WriteInteger(FServerHandle); }, nullptr);
  });
}

TZQBParamValuesOwner TZQBRemoteStatementManager::CreateParamValues() {
  return TZQBParamValuesOwner(new TZQBParamValues(FDatabaseManager->SessionManager()->GetCharacterSet()),
                              [](TZQBParamValues* Values) { delete Values; });
}

// Reads the same head as ZQBReadRemoteResultCursor, then a flag. True means the held description
// serves for this result; false is followed by a description ID and the description itself.
TZQBRemoteCursor* TZQBRemoteStatementManager::ReadResultCursor(TZQBMemoryStream& S) {
  const int32_t handle = S.ReadInteger();
  if (handle == 0) return nullptr;
  std::u16string name;
  S.ReadString(name);
  const bool readOnly = S.ReadBoolean() || WantReadOnly();
  const bool exclusive = S.ReadBoolean();
  auto cursor = std::make_unique<TZQBRemoteCursor>(FDatabaseManager, handle, name, readOnly, exclusive);
  if (S.ReadBoolean()) {
    // The description this statement holds: the server answers so only
    // for the ID the request carried.
    if (FKnownDescription.empty())
      throw EZQBException(ZQB_ERR_CONNECTION_LOST, u"The server's reply is damaged (no description is held)");
    // Read in place; the columns' part is skipped when a cursor of the
    // layout left its column list to the session.
    TZQBMemoryStream lists(S.CharacterSet());
    // The stream reads the statement's own buffer, so FKnownDescription must stay unchanged until
    // the cursor has loaded its layout.
    lists.SetMemory(FKnownDescription.data(), int32_t(FKnownDescription.size()));
    cursor->LoadLayoutDescription(FKnownDescriptionID, lists, FKnownColumnsEnd, S, nullptr, nullptr);
    return cursor.release();
  }
  const int64_t id = S.ReadLargeInt();
  // The position is remembered because the cursor parses straight from the reply; the bytes it
  // went through are copied out afterwards.
  const int32_t start = S.Position();
  int32_t end = start;
  // What was held goes: the server takes this description for the one the
  // next execution holds, whatever else it says.
  FKnownDescription.clear();
  FKnownDescriptionID = 0;
  FKnownColumnsEnd = 0;
  int32_t columnsEnd = start;
  cursor->LoadLayoutDescription(id, S, 0, S, &end, &columnsEnd);
  if (id != 0 && end > start) {
    FKnownDescription.assign(S.Memory() + start, S.Memory() + end);
    FKnownDescriptionID = id;
    // Made relative to the copy: with start 40, columnsEnd 200 and end 240, the copy has 200 bytes
    // and its columns' part ends at 160.
    FKnownColumnsEnd = columnsEnd - start;
  }
  return cursor.release();
}

TZQBCursor* TZQBRemoteStatementManager::Execute() {
  TZQBRemoteSessionManager* session = FDatabaseManager->SessionManager();
  std::unique_ptr<TZQBRemoteCursor> cursor;
  // A server that brings a result's first block with the execution is asked
  // for what the result cursor's First would fetch (for a result that is
  // not live, the only kind it brings one for).
  const bool firstBlock = session->UsesCapability(ZQB_CAP_RESULT_FIRST_BLOCK);
  // A result description the statement holds is not sent again.
  const bool known = session->UsesCapability(ZQB_CAP_KNOWN_DESCRIPTION);
  // Kept in a variable because LoadFirstBlock must be given the same row count that went out with
  // the request.
  const int32_t firstBlockRows =
      ResultRowsToRead() > 0 ? TZQBRemoteCursor::RowsToRequest(true, ResultRowsToRead()) : 0;
  ZQBWithRemoteProgress(FDatabaseManager, *this, [&] {
    session->RemoteCall(
        ZQB_REQ_EXECUTE_STATEMENT, IntToString(FServerHandle),
        [&](TZQBMemoryStream& S) {
          S.WriteInteger(FServerHandle);
          S.WriteBoolean(WantLiveResult());
          S.WriteBoolean(WantConstrained());
          S.WriteBoolean(WantExecutionPlan());
          S.WriteInteger(0);
          S.WriteBoolean(WantProgress());
          S.WriteBoolean(WantStatusMessages());
          S.WriteBoolean(WantLogMessages());
          ParamValues()->Save(S);
          // The two optional fields come last and depend on the server's capabilities, so a server
          // without them gets the request in the shorter layout.
          if (firstBlock) S.WriteInteger(firstBlockRows);
          if (known) S.WriteLargeInt(FKnownDescription.empty() ? 0 : FKnownDescriptionID);
        },
        [&](TZQBMemoryStream& S) {
          if (session->ServerEngineVersion() >= ZQB_VERSION_1_06) ParamValues()->LoadOutputParams(S);
          const bool live = S.ReadBoolean();
          std::u16string plan;
          S.ReadString(plan);
          const int32_t affected = S.ReadInteger();
          const uint32_t elapsed = uint32_t(S.ReadInteger());
          const bool result = session->ServerEngineVersion() >= ZQB_VERSION_2_08 ? S.ReadBoolean() : false;
          // The request and the reply must agree: only when the description ID was sent does the
          // reply carry the extra flag that ReadResultCursor expects.
          cursor.reset(known ? ReadResultCursor(S) : ZQBReadRemoteResultCursor(FDatabaseManager, S, WantReadOnly()));
          if (cursor) {
            cursor->SetStaticRows(!live);
            if (ResultRowsToRead() > 0) cursor->SetRowsToRead(ResultRowsToRead());
            // The first-block flag is in the reply only if a block was asked for and there is a
            // cursor; the test order keeps it from being read otherwise.
            if (firstBlock && S.ReadBoolean()) cursor->LoadFirstBlock(S, firstBlockRows);
          }
          // Stored after the whole reply has been read, so a damaged reply leaves these results of
          // the previous execution in place.
          FLiveResult = live;
          FExecutionPlan = plan;
          FAffectedRowCount = affected;
          FElapsedTime = elapsed;
          FStmtResult = result;
        });
  });
  return cursor.release();
}
