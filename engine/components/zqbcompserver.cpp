// The server engine of the engine component (see zqbcompserver.h): the
// adapter that makes the server engine manager, applies the server
// settings at start, answers the server calls, and turns the server's four
// hooks into the engine component's events.
#include "engine/components/zqbcompserver.h"

#include <mutex>

#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/remote/zqbserver.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbdatetime.h"
#include "engine/values/zqbparams.h"
#include "platform/data/zqbdb.h"

namespace {

// Builds the server engine manager for an engine instance and turns its callbacks into the
// instance's events, copying engine data into component-level records on the way. At start,
// ApplySettings copies the instance's settings to the manager and then gives a process-wide hook
// the last word. That hook is shared by all instances, so it is read and replaced under one lock.
// The other adapter calls pass straight to the manager they are given.
std::mutex& StartHookLock() {
  static std::mutex lock;
  return lock;
}
// Returns a reference to the shared hook, so a caller must hold StartHookLock while touching it.
std::function<void(TZQBServerEngineManager&)>& StartHook() {
  static std::function<void(TZQBServerEngineManager&)> hook;
  return hook;
}

// What the session manager keeps for the application's object: its slot
// holds an engine object, the application's is a component-level one.
class TUserObjectHolder : public TZQBBaseObject {
 public:
  explicit TUserObjectHolder(TObject* Value) : Object(Value) {}
  // Not owned: deleting the holder leaves the application's object alone.
  TObject* Object;
};

// The two list types are unrelated, so lines are copied one by one. Earlier lines of Dest are
// dropped.
void AssignLines(TZQBStringsList& Dest, const TStrings& Source) {
  Dest.Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) Dest.Add(Source.Get(i));
}

TZQBServerEngineManager& Server(TZQBEngineManager& Manager) {
  // The cast is unchecked: Manager must be one that CreateEngineManager made.
  return static_cast<TZQBServerEngineManager&>(Manager);
}

void SessionEvent(TZQBEngineInstance& I, TZQBServerSessionManagerEventType EventType,
                  TZQBServerSessionManager& Session) {
  // Without a handler the session's slot is left untouched as well.
  if (!I.FOnServerSessionEvent) return;
  TZQBServerSession record;
  record.ID = Session.Handle();
  record.Name = Session.Name();
  record.Description = Session.Description();
  record.ProcessName = Session.ProcessName();
  record.UserName = Session.GetCurrentUserName();
  record.Created = TimeStampValueToDateTime(Session.Created());
  // Connection details exist for user sessions only. Any other session is reported as connected,
  // and its remaining fields keep their defaults.
  if (auto* user = dynamic_cast<TZQBServerUserSessionManager*>(&Session)) {
    record.LastConnected = TimeStampValueToDateTime(user->LastConnected());
    record.Connected = user->Connected();
    record.Encrypted = user->Encrypted();
    record.Address = user->Address();
  } else {
    record.Connected = true;
  }
  // The cast relies on this function being the one that fills the slot, always with a
  // TUserObjectHolder. The handler is given the application's object, or null, and may put another
  // in its place.
  auto* holder = static_cast<TUserObjectHolder*>(Session.UserObject());
  TObject* object = holder != nullptr ? holder->Object : nullptr;
  try {
    // The event type is converted by value, so both enums must keep the same order.
    I.FOnServerSessionEvent(I.FOnServerSessionEventSender, TZQBServerSessionEventType(EventType), record,
                            object);
  } catch (...) {
    // When the handler throws on a close, the holder is still freed, as no later event would do
    // it. On other events it stays for the next one.
    if (EventType == meClose) {
      Session.SetUserObject(nullptr);
      delete holder;
    }
    throw;
  }
  // The slot goes with the session: nothing is kept after its close.
  if (EventType == meClose) object = nullptr;
  // Null empties the slot, a second object reuses the holder, and a first one gets a new holder.
  // The slot is cleared before the delete so that it does not point at freed memory; if there was
  // no holder, both steps do nothing.
  if (object == nullptr) {
    Session.SetUserObject(nullptr);
    delete holder;
  } else if (holder != nullptr) {
    holder->Object = object;
  } else {
    Session.SetUserObject(new TUserObjectHolder(object));
  }
}

void ProcedureEvent(TZQBEngineInstance& I, TZQBServerEngineManagerProcedure& Procedure) {
  if (!I.FOnServerProcedure) return;
  // The wrapper copies the parameter values in when it is built and lives for this call, so a
  // handler must not keep its address.
  TZQBServerProcedure procedure(&Procedure);
  I.FOnServerProcedure(I.FOnServerProcedureSender, &procedure);
  // Output values go back to the engine only after the handler returns; if it throws, nothing is
  // copied.
  SaveOutputParamsToValues(procedure.Params(), &Procedure.ParamValues());
}

void TraceEvent(TZQBEngineInstance& I, TZQBServerThread& Client, const TZQBCommsTrace& Trace) {
  // Leaves early so that no record is gathered when nobody listens. Otherwise Client tells who
  // made the call, and Trace what was called and how it went.
  if (!I.FOnServerTrace) return;
  TZQBServerTrace record;
  record.SessionVersion = Client.ClientVersion();
  record.SessionBuild = Client.ClientBuild();
  record.SessionType = Client.ClientType();
  record.SessionAddress = Client.ClientAddress();
  record.SessionProcessName = Client.ClientProcessName();
  record.SessionName = Client.ClientName();
  record.SessionDescription = Client.ClientDescription();
  record.SessionThreadID = Client.ClientThreadID();
  record.SessionEncrypted = Client.ClientEncrypted();
  record.DateTime = TimeStampValueToDateTime(Trace.DateTime);
  record.ElapsedTime = Trace.ElapsedTime;
  record.Compression = Trace.Compression;
  record.FunctionCode = Trace.FunctionCode;
  record.FunctionName = Trace.FunctionName();
  record.ResultCode = Trace.ResultCode;
  record.ResultElapsedTime = Trace.ResultElapsedTime;
  record.Size = Trace.Size;
  record.Info = Trace.Info;
  I.FOnServerTrace(I.FOnServerTraceSender, record);
}

class TBuiltInServerEngineAdapter : public TZQBServerEngineAdapter {
 public:
  std::unique_ptr<TZQBEngineManager> CreateEngineManager(TZQBEngineInstance& Instance) override {
    auto server = std::make_unique<TZQBServerEngineManager>();
    TZQBEngineInstance* instance = &Instance;  // owns the manager: outlives it
    // The callbacks look up the handler through the instance each time they run, so one that is
    // assigned or removed later takes effect without a new manager.
    server->OnSessionManagerEvent = [instance](TZQBServerSessionManagerEventType EventType,
                                               TZQBServerSessionManager& Session) {
      SessionEvent(*instance, EventType, Session);
    };
    server->OnSessionManagerLoginEvent = [instance](const std::u16string& UserName,
                                                    const std::u16string& UserPassword,
                                                    const std::u16string& Address,
                                                    const std::u16string& ProcessName, int32_t ThreadID,
                                                    int64_t ReleaseNumber, int32_t BuildNumber,
                                                    bool& AllowLogin) {
      // Set before the handler is asked: with no handler the login is not refused here, and a
      // handler refuses by setting it to false.
      AllowLogin = true;
      if (instance->FOnServerSessionLogin)
        instance->FOnServerSessionLogin(instance->FOnServerSessionLoginSender, UserName, UserPassword, Address,
                                        ProcessName, ThreadID, ReleaseNumber, BuildNumber, AllowLogin);
    };
    server->OnServerEngineManagerProcedureEvent = [instance](TZQBServerEngineManagerProcedure& Procedure) {
      ProcedureEvent(*instance, Procedure);
    };
    server->OnServerEngineManagerTraceEvent = [instance](TZQBServerThread& Client, const TZQBCommsTrace& Trace) {
      TraceEvent(*instance, Client, Trace);
    };
    server->Tracing = Instance.FServerTrace;
    return server;
  }

  void ApplySettings(TZQBEngineManager& Manager, TZQBEngineInstance& I) override {
    TZQBServerEngineManager& s = Server(Manager);
    s.Name = I.FServerName;
    s.Description = I.FServerDescription;
    s.Timeout = I.FServerSessionTimeout;
    s.DeadSessionInterval = I.FServerDeadSessionInterval;
    s.DeadSessionExpiration = I.FServerDeadSessionExpiration;
    s.MaxDeadSessions = I.FServerMaxDeadSessions;
    // Both address lists are replaced as a whole, so lines from an earlier start do not pile up.
    AssignLines(s.AuthorizedAddresses, I.FServerAuthorizedAddresses);
    AssignLines(s.BlockedAddresses, I.FServerBlockedAddresses);
    s.Address = I.FServerAddress;
    s.Port = I.FServerPort;
    s.ThreadCacheSize = I.FServerThreadCacheSize;
    s.Settings().SetCommsEncryptionPassword(I.FServerEncryptionPassword);
    s.EncryptedOnly = I.FServerEncryptedOnly;
    s.AdministratorPassword = I.FAdministratorPassword;
    s.Tracing = I.FServerTrace;
    s.RunJobs = I.FServerRunJobs;
    s.JobRunCategory = I.FServerJobCategory;
    s.JobRunRetries = I.FServerJobRetries;
    std::function<void(TZQBServerEngineManager&)> hook;
    {
      std::lock_guard<std::mutex> guard(StartHookLock());
      // The hook is copied under the lock and called outside it. A hook that itself called
      // SetServerEngineStartHook would otherwise block on the mutex its own thread holds.
      hook = StartHook();
    }
    // Comes last, so whatever the hook changes wins over the instance's settings.
    if (hook) hook(s);
  }

  void SetTracing(TZQBEngineManager& Manager, bool Value) override { Server(Manager).Tracing = Value; }
  int64_t UpTime(TZQBEngineManager& Manager) override { return Server(Manager).UpTime(); }
  int32_t SessionCount(TZQBEngineManager& Manager) override { return Server(Manager).SessionCount(); }
  int32_t ConnectedSessionCount(TZQBEngineManager& Manager) override {
    return Server(Manager).ConnectedSessionCount();
  }
  bool DisconnectServerSession(TZQBEngineManager& Manager, int32_t SessionID) override {
    return Server(Manager).DisconnectServerSession(SessionID);
  }
  bool RemoveServerSession(TZQBEngineManager& Manager, int32_t SessionID) override {
    return Server(Manager).RemoveServerSession(SessionID);
  }
};

}  // namespace

TZQBServerEngineAdapter& BuiltInServerEngineAdapter() {
  // Built on the first call and shared by every caller. It can be, because the adapter has no
  // fields: the manager or the instance is passed in each time.
  static TBuiltInServerEngineAdapter adapter;
  return adapter;
}

void SetServerEngineStartHook(std::function<void(TZQBServerEngineManager&)> Hook) {
  std::lock_guard<std::mutex> guard(StartHookLock());
  // Replaces any earlier hook, and an empty function removes it. Managers already started are not
  // touched; the change counts from the next ApplySettings.
  StartHook() = std::move(Hook);
}

TZQBServerProcedure::TZQBServerProcedure(TZQBServerEngineManagerProcedure* ServerProcedure)
    : FProcedure(ServerProcedure), FName(ServerProcedure->Name()), FParams(std::make_unique<TParams>()) {
  // FParams is a copy, so what a handler writes there reaches the engine only through the copy
  // back in ProcedureEvent. ServerProcedure must not be null, as its name and values are read
  // here.
  LoadParamsFromValues(FParams.get(), &ServerProcedure->ParamValues());
}

TZQBServerProcedure::~TZQBServerProcedure() = default;

void TZQBServerProcedure::SendProgress(int32_t PercentDone, bool& Continue) {
  // Unlike the parameters, messages go out while the handler is still running. Continue is handed
  // on by reference, so the handler can look at it after each call.
  FProcedure->SendProgress(PercentDone, Continue);
}
void TZQBServerProcedure::SendStatusMessage(const std::u16string& StatusMsg) {
  FProcedure->SendStatusMessage(StatusMsg);
}
void TZQBServerProcedure::SendLogMessage(const std::u16string& LogMsg) { FProcedure->SendLogMessage(LogMsg); }
