// The engine component and the engine instance. The process has one
// TZQBEngineInstance: every engine and server setting, the engine manager
// (a server engine manager for etServer, made through the server engine
// adapter), the registry of session components and the numbers of
// auto-named sessions. TZQBEngine is a thin component over it: any number
// may exist, all read and write the one instance, which lives from the
// first engine component to the last. The component unit's start
// (ZQBComponentsInitialize, run by the first component made) creates the
// global engine component and the session "Default"; its end
// (ZQBComponentsFinalize) frees them.
//
// Settings change only while the engine is stopped (see README.md, Engine
// settings, for the setter rules and clamps). The session registry and the
// number set are guarded by the instance's session section; settings,
// start and stop are used from the main thread.
//
// States: stopped --Active := True [BeforeStart, copy settings, Open,
//         AfterStart]--> started --Active := False [BeforeStop, disconnect
//         sessions, Close, AfterStop]--> stopped. A failed start fires
//         BeforeStop and AfterStop and leaves the engine stopped (unless
//         AfterStart raised).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompserver.h"
#include "engine/foundation/zqbtype.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbstrings.h"

class TZQBCriticalSection;
class TZQBEngine;
class TZQBEngineInstance;
class TZQBEngineManager;
class TZQBSession;

enum TZQBEngineType { etClient, etServer };
enum TZQBCharacterSet { csAnsi, csUnicode };
enum TZQBLogCategory { lcInformation, lcWarning, lcError };
// A set of log categories: bit 1 << category.
using TZQBLogCategories = uint32_t;
inline constexpr TZQBLogCategories ZQBAllLogCategories =
    (1u << lcInformation) | (1u << lcWarning) | (1u << lcError);

enum TZQBYearMonthIntervalType { ymUnknown, ymYear, ymMonth, ymYearMonth };
enum TZQBDayTimeIntervalType {
  dtUnknown, dtDay, dtHour, dtMinute, dtSecond, dtMSecond, dtDayHour, dtDayMinute,
  dtDaySecond, dtDayMSecond, dtHourMinute, dtHourSecond, dtHourMSecond, dtMinuteSecond,
  dtMinuteMSecond, dtSecondMSecond
};
// The engine subtype of an interval type (0 for the unknown ones).
int32_t YearMonthIntervalSubType(TZQBYearMonthIntervalType Type);
int32_t DayTimeIntervalSubType(TZQBDayTimeIntervalType Type);

// What a server engine adds: the built-in one (zqbcompserver.cpp) unless
// another is installed; without one EngineType etServer is refused.
class TZQBServerEngineAdapter {
 public:
  virtual ~TZQBServerEngineAdapter() = default;
  virtual std::unique_ptr<TZQBEngineManager> CreateEngineManager(TZQBEngineInstance& Instance) = 0;
  // Start step 3: the server settings onto the server engine manager.
  virtual void ApplySettings(TZQBEngineManager& Manager, TZQBEngineInstance& Instance) = 0;
  virtual void SetTracing(TZQBEngineManager& Manager, bool Value) = 0;
  virtual int64_t UpTime(TZQBEngineManager& Manager) = 0;
  virtual int32_t SessionCount(TZQBEngineManager& Manager) = 0;
  virtual int32_t ConnectedSessionCount(TZQBEngineManager& Manager) = 0;
  virtual bool DisconnectServerSession(TZQBEngineManager& Manager, int32_t SessionID) = 0;
  virtual bool RemoveServerSession(TZQBEngineManager& Manager, int32_t SessionID) = 0;
};
void SetServerEngineAdapter(TZQBServerEngineAdapter* Adapter);
TZQBServerEngineAdapter* ServerEngineAdapter();
TZQBServerEngineAdapter& BuiltInServerEngineAdapter();

class TZQBEngineInstance : public TObject {
  ZQB_CLASS(TZQBEngineInstance, TObject)
 public:
  TZQBEngineInstance();
  // Active := False, every registered session component freed (the last
  // first), then the engine manager.
  ~TZQBEngineInstance() override;

  TZQBEngineManager* Handle() const { return FHandle.get(); }
  bool Active() const;
  void SetActive(bool Value);
  // Database errors "Cannot perform this operation when the engine has
  // been started" / "... has not been started".
  void CheckInactive() const;
  void CheckActive() const;

  // The session registry (under the session section).
  void AddSession(TZQBSession* Session);
  void RemoveSession(TZQBSession* Session);
  int32_t SessionCount() const;
  TZQBSession* GetSession(int32_t Index) const;
  TZQBSession* FindSession(const std::u16string& SessionName) const;
  TZQBSession* GetSessionByName(const std::u16string& SessionName) const;
  void GetSessionNames(TStrings* List) const;
  TZQBSession* OpenSession(const std::u16string& SessionName);
  int32_t AllocateSessionNumber();
  void ReleaseSessionNumber(int32_t Number);

  // ---- Settings: the fields, read by the engine component and the server
  // adapter; written through the engine component's setters.
  bool FStoreActive = true;
  TZQBEngineType FEngineType = etClient;
  bool FUseLocalSessionEngineSettings = false;
  std::u16string FSignature;
  std::u16string FEncryptionPassword;
  std::u16string FAdministratorPassword;
  bool FConfigMemory = false;
  std::u16string FConfigPath;
  std::u16string FConfigName = u"ZQBConfig";
  std::u16string FConfigExtension = u".ZQBCfg";
  std::u16string FLockExtension = u".ZQBLck";
  std::u16string FLogExtension = u".ZQBLog";
  int32_t FMaxLogFileSize = 16777216;
  TZQBLogCategories FLogCategories = ZQBAllLogCategories;
  std::u16string FCatalogName = u"ZQBDatabase";
  std::u16string FCatalogExtension = u".ZQBCat";
  std::u16string FBackupExtension = u".ZQBBkp";
  std::u16string FUpdateExtension = u".ZQBUpd";
  bool FBufferedFileIO = false;
  TStringList FBufferedFileIOSettings;
  int32_t FBufferedFileIOFlushInterval = 60;
  TZQBCharacterSet FCharacterSet = csUnicode;
  std::u16string FTableExtension = u".ZQBTbl";
  std::u16string FTableIndexExtension = u".ZQBIdx";
  std::u16string FTableBlobExtension = u".ZQBBlb";
  std::u16string FTablePublishExtension = u".ZQBPbl";
  std::u16string FTempTablesPath;
  bool FShowUserPasswords = false;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;
  std::u16string FServerName = u"ZQBSrvr";
  std::u16string FServerDescription = u"ZorbricDB Server";
  std::u16string FServerAddress;
  int32_t FServerPort = 12010;
  int32_t FServerThreadCacheSize = 10;
  std::u16string FServerEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 180;
  int32_t FServerDeadSessionInterval = 30;
  int32_t FServerDeadSessionExpiration = 300;
  int32_t FServerMaxDeadSessions = 64;
  TStringList FServerAuthorizedAddresses;
  TStringList FServerBlockedAddresses;
  bool FServerRunJobs = true;
  std::u16string FServerJobCategory;
  int32_t FServerJobRetries = 10;
  bool FServerTrace = false;
  // The four start and stop events with the engine component that set each.
  TObject* FBeforeStartSender = nullptr;
  TNotifyEvent FBeforeStart;
  TObject* FBeforeStopSender = nullptr;
  TNotifyEvent FBeforeStop;
  TObject* FAfterStartSender = nullptr;
  TNotifyEvent FAfterStart;
  TObject* FAfterStopSender = nullptr;
  TNotifyEvent FAfterStop;
  // The four server events (zqbcompserver.h), each with its Sender; read on
  // the server's threads, so they are assigned while the engine is stopped.
  TObject* FOnServerSessionEventSender = nullptr;
  TZQBServerSessionEvent FOnServerSessionEvent;
  TObject* FOnServerSessionLoginSender = nullptr;
  TZQBServerSessionLoginEvent FOnServerSessionLogin;
  TObject* FOnServerProcedureSender = nullptr;
  TZQBServerProcedureEvent FOnServerProcedure;
  TObject* FOnServerTraceSender = nullptr;
  TZQBServerTraceEvent FOnServerTrace;

 private:
  friend class TZQBEngine;
  void Start();
  void Stop();
  void CopySettings();
  void AddBufferedFileRule(const std::u16string& Line);
  void ReplaceHandle(TZQBEngineType Type);
  void Fire(const TNotifyEvent& Event, TObject* Sender);

  std::unique_ptr<TZQBEngineManager> FHandle;
  std::unique_ptr<TZQBCriticalSection> FSessionSection;
  // Guarded by FSessionSection.
  std::vector<TZQBSession*> FSessions;
  TBits FSessionNumbers;
};

class TZQBEngine : public TComponent {
  ZQB_CLASS(TZQBEngine, TComponent)
 public:
  explicit TZQBEngine(TComponent* AOwner);
  // The last engine component frees the instance.
  ~TZQBEngine() override;

  TZQBEngineInstance& Instance() const;
  TZQBEngineManager* Handle() const;
  static std::u16string EngineVersion() { return u"2.36 Build 1"; }
  // The built-in signature (the engine settings' own default), which a
  // component that was given another one takes back with SetSignature.
  static std::u16string DefaultSignature();

  bool Active() const;
  // While being read from a form: kept for Loaded, the engine stopped.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void Loaded() override;

  // ---- Settings (see README.md, Engine settings) ----------------------------
  TZQBEngineType EngineType() const;
  void SetEngineType(TZQBEngineType Value);
  bool UseLocalSessionEngineSettings() const;
  void SetUseLocalSessionEngineSettings(bool Value);
  std::u16string Signature() const;
  void SetSignature(const std::u16string& Value);
  // The built-in password is the default; it is never logged or shown.
  std::u16string EncryptionPassword() const;
  void SetEncryptionPassword(const std::u16string& Value);
  // The password the built-in Administrator of a configuration that a
  // local session creates gets; empty by default.
  std::u16string AdministratorPassword() const;
  void SetAdministratorPassword(const std::u16string& Value);
  bool BufferedFileIO() const;
  void SetBufferedFileIO(bool Value);
  TStrings* BufferedFileIOSettings() const;
  void SetBufferedFileIOSettings(const TStrings* Value);
  int32_t BufferedFileIOFlushInterval() const;
  void SetBufferedFileIOFlushInterval(int32_t Value);
  TZQBCharacterSet CharacterSet() const;
  void SetCharacterSet(TZQBCharacterSet Value);
  bool ConfigMemory() const;
  void SetConfigMemory(bool Value);
  std::u16string ConfigPath() const;
  void SetConfigPath(const std::u16string& Value);
  std::u16string ConfigName() const;
  void SetConfigName(const std::u16string& Value);
  std::u16string ConfigExtension() const;
  void SetConfigExtension(const std::u16string& Value);
  std::u16string LockExtension() const;
  void SetLockExtension(const std::u16string& Value);
  std::u16string LogExtension() const;
  void SetLogExtension(const std::u16string& Value);
  int32_t MaxLogFileSize() const;
  void SetMaxLogFileSize(int32_t Value);
  TZQBLogCategories LogCategories() const;
  void SetLogCategories(TZQBLogCategories Value);
  std::u16string CatalogName() const;
  void SetCatalogName(const std::u16string& Value);
  std::u16string CatalogExtension() const;
  void SetCatalogExtension(const std::u16string& Value);
  std::u16string BackupExtension() const;
  void SetBackupExtension(const std::u16string& Value);
  std::u16string UpdateExtension() const;
  void SetUpdateExtension(const std::u16string& Value);
  std::u16string TableExtension() const;
  void SetTableExtension(const std::u16string& Value);
  std::u16string TableIndexExtension() const;
  void SetTableIndexExtension(const std::u16string& Value);
  std::u16string TableBlobExtension() const;
  void SetTableBlobExtension(const std::u16string& Value);
  std::u16string TablePublishExtension() const;
  void SetTablePublishExtension(const std::u16string& Value);
  std::u16string TempTablesPath() const;
  void SetTempTablesPath(const std::u16string& Value);
  bool ShowUserPasswords() const;
  void SetShowUserPasswords(bool Value);
  bool ShowDatabaseCatalogInfo() const;
  void SetShowDatabaseCatalogInfo(bool Value);
  bool CacheModules() const;
  void SetCacheModules(bool Value);
  std::u16string ServerName() const;
  void SetServerName(const std::u16string& Value);
  std::u16string ServerDescription() const;
  void SetServerDescription(const std::u16string& Value);
  std::u16string ServerAddress() const;
  void SetServerAddress(const std::u16string& Value);
  int32_t ServerPort() const;
  void SetServerPort(int32_t Value);
  int32_t ServerThreadCacheSize() const;
  void SetServerThreadCacheSize(int32_t Value);
  std::u16string ServerEncryptionPassword() const;
  void SetServerEncryptionPassword(const std::u16string& Value);
  bool ServerEncryptedOnly() const;
  void SetServerEncryptedOnly(bool Value);
  int32_t ServerSessionTimeout() const;
  void SetServerSessionTimeout(int32_t Value);
  int32_t ServerDeadSessionInterval() const;
  void SetServerDeadSessionInterval(int32_t Value);
  int32_t ServerDeadSessionExpiration() const;
  void SetServerDeadSessionExpiration(int32_t Value);
  int32_t ServerMaxDeadSessions() const;
  void SetServerMaxDeadSessions(int32_t Value);
  TStrings* ServerAuthorizedAddresses() const;
  void SetServerAuthorizedAddresses(const TStrings* Value);
  TStrings* ServerBlockedAddresses() const;
  void SetServerBlockedAddresses(const TStrings* Value);
  bool ServerRunJobs() const;
  void SetServerRunJobs(bool Value);
  std::u16string ServerJobCategory() const;
  void SetServerJobCategory(const std::u16string& Value);
  int32_t ServerJobRetries() const;
  void SetServerJobRetries(int32_t Value);
  bool ServerTrace() const;
  void SetServerTrace(bool Value);
  bool StoreActive() const;
  void SetStoreActive(bool Value);

  // ---- Events: each stored on the instance with this component as Sender.
  const TNotifyEvent& BeforeStart() const;
  void SetBeforeStart(TNotifyEvent Value);
  const TNotifyEvent& AfterStart() const;
  void SetAfterStart(TNotifyEvent Value);
  const TNotifyEvent& BeforeStop() const;
  void SetBeforeStop(TNotifyEvent Value);
  const TNotifyEvent& AfterStop() const;
  void SetAfterStop(TNotifyEvent Value);
  const TZQBServerSessionEvent& OnServerSessionEvent() const;
  void SetOnServerSessionEvent(TZQBServerSessionEvent Value);
  const TZQBServerSessionLoginEvent& OnServerSessionLogin() const;
  void SetOnServerSessionLogin(TZQBServerSessionLoginEvent Value);
  const TZQBServerProcedureEvent& OnServerProcedure() const;
  void SetOnServerProcedure(TZQBServerProcedureEvent Value);
  const TZQBServerTraceEvent& OnServerTrace() const;
  void SetOnServerTrace(TZQBServerTraceEvent Value);

  // ---- Session registry, forwarded to the instance
  int32_t SessionCount() const;
  TZQBSession* GetSession(int32_t Index) const;
  TZQBSession* GetSessionByName(const std::u16string& SessionName) const;
  TZQBSession* FindSession(const std::u16string& SessionName) const;
  void GetSessionNames(TStrings* List) const;
  TZQBSession* OpenSession(const std::u16string& SessionName);
  void AddSession(TZQBSession* Session);
  void RemoveSession(TZQBSession* Session);
  int32_t AllocateSessionNumber();
  void ReleaseSessionNumber(int32_t Number);
  // The operating system's temporary folder.
  std::u16string GetTempTablesPath() const;

  // ---- Server calls (CheckActive first)
  double GetServerUTCDateTime() const;
  int64_t GetServerUpTime() const;
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // ---- SQL literal conversions and interval arithmetic (zqbcompliterals.cpp)
  std::u16string QuotedSQLStr(const std::u16string& Value) const;
  std::u16string DateToSQLStr(double Value) const;
  double SQLStrToDate(const std::u16string& Value) const;
  std::u16string TimeToSQLStr(double Value, bool MilitaryTime) const;
  double SQLStrToTime(const std::u16string& Value) const;
  std::u16string DateTimeToSQLStr(double Value, bool MilitaryTime) const;
  double SQLStrToDateTime(const std::u16string& Value) const;
  std::u16string YearMonthIntervalToSQLStr(int32_t Value, TZQBYearMonthIntervalType Type) const;
  int32_t SQLStrToYearMonthInterval(const std::u16string& Value,
                                    TZQBYearMonthIntervalType Type) const;
  std::u16string DayTimeIntervalToSQLStr(int64_t Value, TZQBDayTimeIntervalType Type) const;
  int64_t SQLStrToDayTimeInterval(const std::u16string& Value, TZQBDayTimeIntervalType Type) const;
  std::u16string BooleanToSQLStr(bool Value) const;
  bool SQLStrToBoolean(const std::u16string& Value) const;
  std::u16string FloatToSQLStr(double Value) const;
  double SQLStrToFloat(const std::u16string& Value) const;
  // Currency values are 64-bit counts of ten-thousandths.
  std::u16string CurrToSQLStr(int64_t Value, int32_t Scale) const;
  int64_t SQLStrToCurr(const std::u16string& Value) const;
  std::u16string BinaryToSQLStr(const TZQBBytes& Value) const;
  TZQBBytes SQLStrToBinary(const std::u16string& Value) const;
  double AddYearMonthToDate(double Value, int32_t Interval, TZQBYearMonthIntervalType Type) const;
  double AddYearMonthToDateTime(double Value, int32_t Interval,
                                TZQBYearMonthIntervalType Type) const;
  double SubtractYearMonthFromDate(double Value, int32_t Interval,
                                   TZQBYearMonthIntervalType Type) const;
  double SubtractYearMonthFromDateTime(double Value, int32_t Interval,
                                       TZQBYearMonthIntervalType Type) const;
  double AddDayTimeToTime(double Value, int64_t Interval, TZQBDayTimeIntervalType Type) const;
  double AddDayTimeToDateTime(double Value, int64_t Interval, TZQBDayTimeIntervalType Type) const;
  double SubtractDayTimeFromTime(double Value, int64_t Interval,
                                 TZQBDayTimeIntervalType Type) const;
  double SubtractDayTimeFromDateTime(double Value, int64_t Interval,
                                     TZQBDayTimeIntervalType Type) const;
  int32_t SubtractDateFromDateAsYearMonth(double FirstValue, double SecondValue,
                                          TZQBYearMonthIntervalType Type) const;
  int64_t SubtractDateFromDateAsDayTime(double FirstValue, double SecondValue,
                                        TZQBDayTimeIntervalType Type) const;
  int64_t SubtractTimeFromTimeAsDayTime(double FirstValue, double SecondValue,
                                        TZQBDayTimeIntervalType Type) const;
  int64_t SubtractDateTimeFromDateTimeAsDayTime(double FirstValue, double SecondValue,
                                                TZQBDayTimeIntervalType Type) const;

 private:
  bool FStreamedActive = false;
};

// The component unit's start and end (see above). Initialize runs once
// and is also run by the first component made; Finalize frees the global
// engine component (and with it the instance, when it is the last).
void ZQBComponentsInitialize();
void ZQBComponentsFinalize();
TZQBEngine* GetGlobalEngine();
TZQBSession* GetDefaultSession();
// The instance; nullptr while no engine component exists (or while the
// last one frees it).
TZQBEngineInstance* ZQBEngineInstance();
