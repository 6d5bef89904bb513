// The session component: one engine session of the application. While
// closed it holds every setting; Connect starts the engine, makes the
// session manager (a mixed session in local mode, a remote session in
// remote mode), configures it, opens it
// and logs in; Disconnect closes its databases and frees it. It relays the
// manager's login, progress, status and log events to its own events,
// keeps the registry of its database components and can name itself
// ("<Name>_<n+1>" with the lowest free number). See README.md, Sessions.
//
// Threading: used by the thread that owns it; the database registry is
// guarded by its database section.
//
// States: closed (Handle nil) --Connect--> connected (logged in)
//         --Disconnect--> closed; a failure inside Connect runs Disconnect.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompengine.h"
#include "platform/core/zqbclasses.h"

class TParams;
class TStream;
class TStrings;
class TZQBCommsTrace;
class TZQBQuery;
class TZQBScript;
class TZQBCriticalSection;
class TZQBDatabase;
class TZQBSessionManager;

enum TZQBSessionType { stLocal, stRemote };
enum TZQBRecordLockProtocol { lpPessimistic, lpOptimistic };

// The progress, status and log events of sessions, databases and datasets
// (Sender first; the engine's own session events carry no Sender).
using TZQBSessionLoginEvent = std::function<void(TObject* Sender, std::u16string& UserName,
                                                 std::u16string& Password, bool& Continue)>;
using TZQBProgressNotifyEvent = std::function<void(TObject* Sender, int32_t PercentDone, bool& Continue)>;
using TZQBStatusMessageNotifyEvent = std::function<void(TObject* Sender, const std::u16string& Message)>;
using TZQBLogMessageNotifyEvent = std::function<void(TObject* Sender, const std::u16string& Message)>;
// The platform's remote-login dialog hook (nil by default): True to go on,
// with the credentials possibly changed.
using TZQBRemoteLoginHook = std::function<bool(std::u16string& UserName, std::u16string& Password)>;
void SetRemoteLoginHook(TZQBRemoteLoginHook Hook);

// The remote session's events.
using TZQBRemoteTimeoutEvent = std::function<void(TObject* Sender, bool& StayConnected)>;
using TZQBRemoteReconnectEvent = std::function<void(TObject* Sender, bool& Continue, bool& StopAsking)>;
using TZQBRemoteProgressEvent = std::function<void(TObject* Sender, int32_t NumBytes, int32_t PercentDone)>;
struct TZQBRemoteTrace {
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  std::u16string Info;
};
using TZQBRemoteTraceEvent = std::function<void(TObject* Sender, const TZQBRemoteTrace& Trace)>;

class TZQBSession : public TComponent {
  ZQB_CLASS(TZQBSession, TComponent)
 public:
  // "This auto-session already exists" when an auto-named session has the
  // same owner; registers with the engine instance; the defaults.
  explicit TZQBSession(TComponent* AOwner);
  ~TZQBSession() override;

  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // Connects a closed session first.
  TZQBSessionManager* Handle();
  std::u16string CurrentUser() const;
  int32_t CurrentRemoteID() const;
  TParams* RemoteParams() const { return FRemoteParams.get(); }

  void SetName(const std::u16string& NewName) override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // ---- The database registry (under the database section)
  int32_t DatabaseCount() const;
  TZQBDatabase* GetDatabase(int32_t Index) const;
  void AddDatabase(TZQBDatabase* Database);
  void RemoveDatabase(TZQBDatabase* Database);
  TZQBDatabase* FindDatabase(const std::u16string& DatabaseName) const;

  // ---- Operations (see README.md, Session operations)
  // Connects; the database component of that name (ignoring case) or a new
  // temporary one, opened, with one more reference.
  TZQBDatabase* OpenDatabase(const std::u16string& DatabaseName);
  // One reference less; at none without KeepConnection a temporary
  // component is freed and another closed.
  void CloseDatabase(TZQBDatabase* Database);
  // Frees the unused temporary database components, the last first.
  void DropConnections();
  // The names of the registered database components, sorted, each once.
  void GetDatabaseNames(TStrings* List);
  // The engine's databases, tables and views, procedures and functions;
  // any failure leaves the list empty and raises nothing.
  void GetDatabases(TStrings* List);
  void GetTableNames(const std::u16string& DatabaseName, TStrings* List);
  void GetStoredProcNames(const std::u16string& DatabaseName, TStrings* List);
  // Runs SQL on the Configuration database through Query (a query of its
  // own when nil); the rows affected. Params go in and come back.
  int32_t Execute(const std::u16string& SQL, TParams* Params, TZQBQuery* Query);
  // The same with a script component.
  void ExecuteScript(const std::u16string& SQL, TParams* Params, TZQBScript* Script);
  // Empty (0) for a local session.
  std::u16string GetRemoteServerVersion();
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // A local session: "This method requires a remote session".
  void CallRemoteProcedure(const std::u16string& NameOfProcedure);
  void FreeCachedSQLStmts(const std::u16string& DatabaseName);
  void FreeCachedFuncProcs(const std::u16string& DatabaseName);
  void SaveStoreFileToStream(const std::u16string& StoreName, const std::u16string& FileName,
                             TStream* DestStream);
  void SaveStreamToStoreFile(const std::u16string& StoreName, const std::u16string& FileName,
                             TStream* SourceStream);
  // The CRC-32 of the whole stream (all ones at the start, no final
  // inversion); the stream's position is left as it was.
  uint32_t CalculateCRC32ForStream(TStream* Stream);
  // "Cannot perform this operation on a closed session" when not connected.
  void CheckConnected() const;

  // ---- Settings (see README.md, Sessions)
  const std::u16string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::u16string& Value);
  const std::u16string& SessionDescription() const { return FSessionDescription; }
  void SetSessionDescription(const std::u16string& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  TZQBSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TZQBSessionType Value);
  TZQBCharacterSet CharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(TZQBCharacterSet Value);
  const std::u16string& LoginUser() const { return FLoginUser; }
  void SetLoginUser(const std::u16string& Value);
  // Never logged or shown.
  const std::u16string& LoginPassword() const { return FLoginPassword; }
  void SetLoginPassword(const std::u16string& Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  TZQBRecordLockProtocol RecordLockProtocol() const { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TZQBRecordLockProtocol Value);
  int32_t RecordLockRetryCount() const { return FRecordLockRetryCount; }
  void SetRecordLockRetryCount(int32_t Value);
  int32_t RecordLockWaitTime() const { return FRecordLockWaitTime; }
  void SetRecordLockWaitTime(int32_t Value);
  bool RecordChangeDetection() const { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool Value);
  int32_t ProgressTimeInterval() const { return FProgressTimeInterval; }
  void SetProgressTimeInterval(int32_t Value);
  int32_t SQLStmtCacheSize() const { return FSQLStmtCacheSize; }
  void SetSQLStmtCacheSize(int32_t Value);
  int32_t FuncProcCacheSize() const { return FFuncProcCacheSize; }
  void SetFuncProcCacheSize(int32_t Value);

  // Local settings: used only with the engine's UseLocalSessionEngineSettings.
  const std::u16string& LocalSignature() const { return FLocalSignature; }
  void SetLocalSignature(const std::u16string& Value);
  const std::u16string& LocalEncryptionPassword() const { return FLocalEncryptionPassword; }
  void SetLocalEncryptionPassword(const std::u16string& Value);
  bool LocalConfigMemory() const { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool Value);
  const std::u16string& LocalConfigPath() const { return FLocalConfigPath; }
  void SetLocalConfigPath(const std::u16string& Value);
  const std::u16string& LocalConfigName() const { return FLocalConfigName; }
  void SetLocalConfigName(const std::u16string& Value);
  const std::u16string& LocalConfigExtension() const { return FLocalConfigExtension; }
  void SetLocalConfigExtension(const std::u16string& Value);
  const std::u16string& LocalLockExtension() const { return FLocalLockExtension; }
  void SetLocalLockExtension(const std::u16string& Value);
  const std::u16string& LocalLogExtension() const { return FLocalLogExtension; }
  void SetLocalLogExtension(const std::u16string& Value);
  int32_t LocalMaxLogFileSize() const { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t Value);
  TZQBLogCategories LocalLogCategories() const { return FLocalLogCategories; }
  void SetLocalLogCategories(TZQBLogCategories Value);
  const std::u16string& LocalCatalogName() const { return FLocalCatalogName; }
  void SetLocalCatalogName(const std::u16string& Value);
  const std::u16string& LocalCatalogExtension() const { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(const std::u16string& Value);
  const std::u16string& LocalBackupExtension() const { return FLocalBackupExtension; }
  void SetLocalBackupExtension(const std::u16string& Value);
  const std::u16string& LocalUpdateExtension() const { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(const std::u16string& Value);
  const std::u16string& LocalTableExtension() const { return FLocalTableExtension; }
  void SetLocalTableExtension(const std::u16string& Value);
  const std::u16string& LocalTableIndexExtension() const { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(const std::u16string& Value);
  const std::u16string& LocalTableBlobExtension() const { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(const std::u16string& Value);
  const std::u16string& LocalTablePublishExtension() const { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(const std::u16string& Value);
  const std::u16string& LocalTempTablesPath() const { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(const std::u16string& Value);
  bool LocalShowUserPasswords() const { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool Value);
  bool LocalShowDatabaseCatalogInfo() const { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool Value);
  bool LocalCacheModules() const { return FLocalCacheModules; }
  void SetLocalCacheModules(bool Value);

  // Remote settings.
  int32_t RemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(int32_t Value);
  const std::u16string& RemoteSignature() const { return FRemoteSignature; }
  void SetRemoteSignature(const std::u16string& Value);
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const std::u16string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const std::u16string& Value);
  const std::u16string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::u16string& Value);
  const std::u16string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::u16string& Value);
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  const std::u16string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::u16string& Value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  int32_t RemoteConnectionTimeout() const { return FRemoteConnectionTimeout; }
  void SetRemoteConnectionTimeout(int32_t Value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  int32_t RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(int32_t Value);
  int32_t RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(int32_t Value);

  // ---- Events
  TZQBSessionLoginEvent OnLogin;
  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;
  TZQBProgressNotifyEvent OnProgress;
  TZQBStatusMessageNotifyEvent OnStatusMessage;
  TZQBLogMessageNotifyEvent OnLogMessage;
  // Remote sessions only; they run on the thread the remote session raises
  // them on.
  TZQBRemoteTimeoutEvent OnRemoteTimeout;
  TZQBRemoteReconnectEvent OnRemoteReconnect;
  TZQBRemoteProgressEvent OnRemoteSendProgress;
  TZQBRemoteProgressEvent OnRemoteReceiveProgress;
  TZQBRemoteTraceEvent OnRemoteTrace;

 protected:
  virtual void DoBeforeConnect();
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoAfterDisconnect();
  // Without OnRemoteTimeout a time-out ends the connection.
  virtual void DoRemoteTimeout(bool& StayConnected);
  virtual void DoRemoteReconnect(bool& Handled, bool& Continue, bool& StopAsking);
  virtual void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteTrace(const TZQBCommsTrace& Trace);
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const std::u16string& StatusMessage);
  virtual void DoLogMessage(const std::u16string& LogMessage);

 private:
  void Connect();
  void Disconnect();
  void ConfigureSession();
  void ConfigureLocalSettings();
  // Connect step of a remote session: its settings and events.
  void ConfigureRemoteSession();
  void HandleLogin(bool& Handled, std::u16string& UserName, std::u16string& Password,
                   bool& Continue);
  void CheckInactive() const;
  // Rule R of the settings.
  template <typename T>
  void SetClosed(T& Field, const T& Value);
  void SetCaseSensitiveText(std::u16string& Field, const std::u16string& Value);
  void SetExtension(std::u16string& Field, const std::u16string& Value);
  // Rule N for remote sessions.
  void RemoteChanged();
  void UpdateAutoSessionName();
  void UpdateAutoSessionNames();

  std::unique_ptr<TZQBSessionManager> FHandle;
  std::unique_ptr<TZQBCriticalSection> FDatabaseSection;
  // Guarded by FDatabaseSection.
  std::vector<TZQBDatabase*> FDatabases;
  bool FStreamedConnected = false;
  bool FKeepConnections = true;
  bool FKeepTablesOpen = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::u16string FSessionName;
  std::u16string FSessionDescription;
  int32_t FSessionNumber = -1;
  int32_t FProgressTimeInterval = 1000;
  bool FForceBufferFlush = false;
  TZQBRecordLockProtocol FRecordLockProtocol = lpPessimistic;
  int32_t FRecordLockRetryCount = 15;
  int32_t FRecordLockWaitTime = 100;
  bool FRecordChangeDetection = false;
  std::u16string FLoginUser;
  std::u16string FLoginPassword;
  TZQBSessionType FSessionType = stLocal;
  TZQBCharacterSet FCharacterSet = csUnicode;
  std::u16string FLocalSignature;
  std::u16string FLocalEncryptionPassword;
  bool FLocalConfigMemory = false;
  std::u16string FLocalConfigPath;
  std::u16string FLocalConfigName;
  std::u16string FLocalConfigExtension;
  std::u16string FLocalLockExtension;
  std::u16string FLocalLogExtension;
  int32_t FLocalMaxLogFileSize = 0;
  TZQBLogCategories FLocalLogCategories = 0;
  std::u16string FLocalCatalogName;
  std::u16string FLocalCatalogExtension;
  std::u16string FLocalBackupExtension;
  std::u16string FLocalUpdateExtension;
  std::u16string FLocalTableExtension;
  std::u16string FLocalTableIndexExtension;
  std::u16string FLocalTableBlobExtension;
  std::u16string FLocalTablePublishExtension;
  std::u16string FLocalTempTablesPath;
  bool FLocalShowUserPasswords = false;
  bool FLocalShowDatabaseCatalogInfo = true;
  bool FLocalCacheModules = false;
  int32_t FRemoteCompression = 0;
  std::u16string FRemoteSignature;
  bool FRemoteEncryption = false;
  std::u16string FRemoteEncryptionPassword;
  std::u16string FRemoteHost;
  std::u16string FRemoteAddress = u"127.0.0.1";
  int32_t FRemotePort = 12010;
  std::u16string FRemoteService;
  bool FRemoteTrace = false;
  int32_t FRemoteConnectionTimeout = 15;
  bool FRemotePing = true;
  int32_t FRemotePingInterval = 30;
  int32_t FRemoteTimeout = 180;
  std::unique_ptr<TParams> FRemoteParams;
  TZQBRemoteTrace FRemoteSessionTrace;  // refilled before each OnRemoteTrace
  int32_t FSQLStmtCacheSize = 0;
  int32_t FFuncProcCacheSize = 0;
};
