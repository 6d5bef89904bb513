// The server side of the components: what the engine component's four
// server events carry (plain records and the platform's parameter list
// instead of engine objects), and the server procedure object a procedure
// handler works with. The engine instance wires its adapters to the server
// engine manager when EngineType becomes etServer (zqbcompserver.cpp).
//
// Threading: the events run on the server thread that raised them (a
// connection thread for client sessions), several at once for different
// sessions; they take no lock, so handlers must be safe for concurrent
// calls. A TZQBServerProcedure lives only for one OnServerProcedure call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/zqbclasses.h"

class TParams;
class TZQBServerEngineManager;
class TZQBServerEngineManagerProcedure;

// The ordinals of the server session manager's event types.
enum TZQBServerSessionEventType { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };

struct TZQBServerSession {
  int32_t ID = 0;
  std::u16string Name;
  std::u16string Description;
  double Created = 0;        // date-time
  double LastConnected = 0;  // date-time; 0 for a session of the server itself
  bool Connected = false;
  bool Encrypted = false;
  std::u16string Address;
  std::u16string UserName;
  std::u16string ProcessName;
};

struct TZQBServerTrace {
  int64_t SessionVersion = 0;  // currency: ten-thousandths
  int32_t SessionBuild = 0;
  std::u16string SessionType;
  std::u16string SessionAddress;
  std::u16string SessionProcessName;
  std::u16string SessionName;
  std::u16string SessionDescription;
  int32_t SessionThreadID = 0;
  bool SessionEncrypted = false;
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  uint32_t ResultElapsedTime = 0;
  int32_t Size = 0;
  std::u16string Info;
};

// The procedure a client called: its name and parameters; the output ones
// the handler sets go back to the client when the handler returns.
class TZQBServerProcedure : public TObject {
  ZQB_CLASS(TZQBServerProcedure, TObject)
 public:
  explicit TZQBServerProcedure(TZQBServerEngineManagerProcedure* ServerProcedure);
  ~TZQBServerProcedure() override;

  const std::u16string& Name() const { return FName; }
  TParams* Params() const { return FParams.get(); }
  // Call-backs to the calling client; Continue comes back from it.
  void SendProgress(int32_t PercentDone, bool& Continue);
  void SendStatusMessage(const std::u16string& StatusMsg);
  void SendLogMessage(const std::u16string& LogMsg);

 private:
  TZQBServerEngineManagerProcedure* FProcedure;  // not owned
  std::u16string FName;
  std::unique_ptr<TParams> FParams;
};

// UserObject belongs to the application; the session keeps it for the
// later events of the same session.
using TZQBServerSessionEvent = std::function<void(TObject* Sender, TZQBServerSessionEventType EventType,
                                                  const TZQBServerSession& Session, TObject*& UserObject)>;
// Passwords arrive as the client sent them: never log or show them.
using TZQBServerSessionLoginEvent = std::function<void(
    TObject* Sender, const std::u16string& UserName, const std::u16string& UserPassword,
    const std::u16string& Address, const std::u16string& ProcessName, int32_t ThreadID,
    int64_t ReleaseNumber, int32_t BuildNumber, bool& AllowLogin)>;
using TZQBServerProcedureEvent = std::function<void(TObject* Sender, TZQBServerProcedure* ServerProcedure)>;
using TZQBServerTraceEvent = std::function<void(TObject* Sender, const TZQBServerTrace& Trace)>;

// Called at each start of a server engine after the engine component's
// server settings were applied and before the server listens: a server
// program sets there what the component does not carry (its log output)
// or carries with lower bounds (the command line's time-outs).
void SetServerEngineStartHook(std::function<void(TZQBServerEngineManager&)> Hook);
