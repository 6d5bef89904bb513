// The server program of the client/server tests: zqbserver with a few
// server procedures that the tests call through request 10000.
//   Double      Out := 2 * In (a value written to In is not sent back)
//   Insert      INSERT of ID into "t" of the caller's database DB (a handle)
//   Disconnect  DISCONNECT SESSION ID in the caller's session
//   Remove      REMOVE SESSION ID in the caller's session
//   Callbacks   status "status", log "log", progress 50; Continue := the answer
//   Counts      Sessions := SessionCount, Connected := ConnectedSessionCount, Busy and
//               Idle := the connection threads serving and waiting in the cache
//   Sweep       one dead-session sweep now
#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqbconv.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "tools/zqbserver/zqbservermain.h"

namespace {

TZQBServerEngineManager* GServer = nullptr;

void RunProcedure(TZQBServerEngineManagerProcedure& P) {
  TZQBParamValues& params = P.ParamValues();
  if (P.Name() == u"Double") {
    const int32_t in = params.FindByName(u"In")->AsInteger();
    params.FindByName(u"In")->SetAsInteger(-1);
    params.FindByName(u"Out")->SetAsInteger(2 * in);
  } else if (P.Name() == u"Insert") {
    TZQBServerUserSessionManager* session = P.Session();
    auto* db = static_cast<TZQBDatabaseManager*>(
        session->DatabaseManagers().FindObject(params.FindByName(u"DB")->AsInteger()));
    if (db == nullptr) throw EZQBException(1103, u"no such database handle");
    TZQBStatementManager* statement = db->PrepareStatement(
        u"INSERT INTO \"t\" VALUES (" + IntToString(params.FindByName(u"ID")->AsInteger()) + u")");
    try {
      std::unique_ptr<TZQBCursor>(statement->Execute());
    } catch (...) {
      db->FreeStatementManager(statement);
      throw;
    }
    db->FreeStatementManager(statement);
  } else if (P.Name() == u"Disconnect") {
    P.Session()->DisconnectSession(params.FindByName(u"ID")->AsInteger());
  } else if (P.Name() == u"Remove") {
    P.Session()->RemoveSession(params.FindByName(u"ID")->AsInteger());
  } else if (P.Name() == u"Counts") {
    params.FindByName(u"Sessions")->SetAsInteger(GServer->SessionCount());
    params.FindByName(u"Connected")->SetAsInteger(GServer->ConnectedSessionCount());
    params.FindByName(u"Busy")->SetAsInteger(GServer->ServerSocket().SocketWrapper().ActiveThreads());
    params.FindByName(u"Idle")->SetAsInteger(GServer->ServerSocket().SocketWrapper().IdleThreads());
  } else if (P.Name() == u"Sweep") {
    GServer->CheckDeadSessions();
  } else if (P.Name() == u"Callbacks") {
    P.SendStatusMessage(u"status");
    P.SendLogMessage(u"log");
    bool proceed = true;
    P.SendProgress(50, proceed);
    params.FindByName(u"Continue")->SetAsInteger(proceed ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return ZQBServerMain(argc, argv, [](TZQBServerEngineManager& Server) {
    GServer = &Server;
    Server.OnServerEngineManagerProcedureEvent = RunProcedure;
    Server.OnSessionManagerLoginEvent = [](const std::u16string& UserName, const std::u16string&,
                                           const std::u16string&, const std::u16string&, int32_t, int64_t,
                                           int32_t, bool& AllowLogin) {
      if (UserName == u"refused") AllowLogin = false;
    };
  });
}
