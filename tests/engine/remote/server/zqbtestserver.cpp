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
// and, through the engine component's server events:
//   CompDouble     Out := 2 * In (a value written to In is not sent back)
//   CompFail       sets Out, then fails: the client gets the error, not Out
//   CompCallbacks  status "comp status", log "comp log", progress 25;
//                  Out := 1 when the client answered Continue
//   CompEvents     Logins := the session logins the component saw, Asked :=
//                  the login questions, Carried := the events of session ID
//                  that found the object set at its login, Traced := the
//                  traced messages of sessions named "traced", TracedLogin :=
//                  1 when one of them was a login
//   CompTraces     Infos := the request (">") and reply ("<") traces of
//                  sessions named "traced" since the last call, one a line:
//                  direction, function code, result code, info
// The server traces its messages (the component's ServerTrace).
// The component refuses the login of the user "comprefused", and its session
// event fails with an exception that is no engine error at the login of a
// session named "hostfails" (a job's run is such a session).
// --job-run-category NAME sets the engine component's ServerJobCategory.
// --no-capabilities makes the server announce none, as one that knows none.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcompserver.h"
#include "engine/foundation/zqbconv.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbparams.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdb.h"
#include "platform/zqbpltext.h"
#include "tools/zqbserver/zqbservermain.h"

namespace {

TZQBServerEngineManager* GServer = nullptr;
// The engine component's own hooks, called for what this program leaves.
TZQBServerEngineManagerProcedureEvent GComponentProcedure;
TZQBSessionManagerLoginEvent GComponentLogin;

std::atomic<int32_t> GLogins{0};
std::atomic<int32_t> GAsked{0};
std::atomic<int32_t> GTraced{0};
std::atomic<int32_t> GTracedLogin{0};
std::mutex GTracesLock;
std::u16string GTraces;

// The object a session gets at its login: its handle.
class TSessionTag : public TObject {
 public:
  explicit TSessionTag(int32_t ID) : SessionID(ID) {}
  int32_t SessionID;
  std::atomic<int32_t> Carried{0};
};
std::mutex GTagsLock;
std::map<int32_t, TSessionTag*> GTags;  // the live tags, by session
std::map<int32_t, int32_t> GClosedCarried;  // what the tag of a closed session counted

void InstallComponentEvents(TZQBEngine& Engine) {
  Engine.SetOnServerSessionLogin([](TObject*, const std::u16string& UserName, const std::u16string&,
                                    const std::u16string&, const std::u16string&, int32_t, int64_t, int32_t,
                                    bool& AllowLogin) {
    ++GAsked;
    if (UserName == u"comprefused") AllowLogin = false;
  });
  Engine.SetOnServerSessionEvent([](TObject*, TZQBServerSessionEventType EventType,
                                    const TZQBServerSession& Session, TObject*& UserObject) {
    if (EventType == seLogin && Session.Name == u"hostfails")
      throw std::runtime_error("the host's session event failed");
    std::lock_guard<std::mutex> guard(GTagsLock);
    if (EventType == seLogin) {
      ++GLogins;
      auto* tag = new TSessionTag(Session.ID);
      GTags[Session.ID] = tag;
      UserObject = tag;
      return;
    }
    auto* tag = dynamic_cast<TSessionTag*>(UserObject);
    if (tag != nullptr && tag->SessionID == Session.ID) ++tag->Carried;
    if (EventType == seClose && tag != nullptr) {
      GTags.erase(tag->SessionID);
      GClosedCarried[tag->SessionID] = tag->Carried.load();
      delete tag;
      UserObject = nullptr;
    }
  });
  Engine.SetOnServerTrace([](TObject*, const TZQBServerTrace& Trace) {
    if (Trace.SessionName != u"traced") return;
    ++GTraced;
    if (Trace.FunctionCode == 3) GTracedLogin = 1;
    std::lock_guard<std::mutex> guard(GTracesLock);
    // A request's trace has no result code yet (-1).
    GTraces += (Trace.ResultCode < 0 ? u"> " : u"< ") + IntToString(Trace.FunctionCode) + u" " +
               IntToString(Trace.ResultCode) + u" " + Trace.Info + u"\n";
  });
  Engine.SetOnServerProcedure([](TObject*, TZQBServerProcedure* P) {
    TParams* params = P->Params();
    if (P->Name() == u"CompDouble") {
      const int32_t in = params->ParamByName(u"In")->Value().AsInteger();
      params->ParamByName(u"In")->SetValue(int32_t(-1));
      params->ParamByName(u"Out")->SetValue(int32_t(2 * in));
    } else if (P->Name() == u"CompFail") {
      params->ParamByName(u"Out")->SetValue(int32_t(99));
      throw EDatabaseError(u"The component procedure failed");
    } else if (P->Name() == u"CompCallbacks") {
      P->SendStatusMessage(u"comp status");
      P->SendLogMessage(u"comp log");
      bool proceed = true;
      P->SendProgress(25, proceed);
      params->ParamByName(u"Out")->SetValue(int32_t(proceed ? 1 : 0));
    } else if (P->Name() == u"CompTraces") {
      std::lock_guard<std::mutex> guard(GTracesLock);
      params->ParamByName(u"Infos")->SetValue(GTraces);
      GTraces.clear();
    } else if (P->Name() == u"CompEvents") {
      params->ParamByName(u"Logins")->SetValue(GLogins.load());
      params->ParamByName(u"Asked")->SetValue(GAsked.load());
      int32_t carried = 0;
      {
        std::lock_guard<std::mutex> guard(GTagsLock);
        const int32_t id = params->ParamByName(u"ID")->Value().AsInteger();
        auto it = GTags.find(id);
        if (it != GTags.end()) carried = it->second->Carried.load();
        auto closed = GClosedCarried.find(id);
        if (closed != GClosedCarried.end()) carried = closed->second;
      }
      params->ParamByName(u"Carried")->SetValue(carried);
      if (TParam* traced = params->FindParam(u"Traced")) traced->SetValue(GTraced.load());
      if (TParam* login = params->FindParam(u"TracedLogin")) login->SetValue(GTracedLogin.load());
    }
  });
}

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
  } else if (P.Name().rfind(u"Comp", 0) == 0) {
    if (GComponentProcedure) GComponentProcedure(P);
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
  InstallComponentEvents(*GetGlobalEngine());
  std::vector<char*> args;
  bool noCapabilities = false;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-capabilities") {
      noCapabilities = true;
      continue;
    }
    if (std::string(argv[i]) == "--job-run-category" && i + 1 < argc) {
      GetGlobalEngine()->SetServerJobCategory(zqbpl::Utf8ToUtf16(argv[++i]));
      continue;
    }
    args.push_back(argv[i]);
  }
  return ZQBServerMain(int(args.size()), args.data(), [noCapabilities](TZQBServerEngineManager& Server) {
    GServer = &Server;
    if (noCapabilities) Server.Capabilities = 0;
    GetGlobalEngine()->SetServerTrace(true);
    GComponentProcedure = Server.OnServerEngineManagerProcedureEvent;
    GComponentLogin = Server.OnSessionManagerLoginEvent;
    Server.OnServerEngineManagerProcedureEvent = RunProcedure;
    Server.OnSessionManagerLoginEvent = [](const std::u16string& UserName, const std::u16string& Password,
                                           const std::u16string& Address, const std::u16string& ProcessName,
                                           int32_t ThreadID, int64_t Release, int32_t Build, bool& AllowLogin) {
      if (GComponentLogin)
        GComponentLogin(UserName, Password, Address, ProcessName, ThreadID, Release, Build, AllowLogin);
      if (UserName == u"refused") AllowLogin = false;
    };
  });
}
