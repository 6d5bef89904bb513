// The engine instance and the engine component (see zqbcompengine.h).
#include "engine/components/zqbcompengine.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompsession.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Keeps one engine instance for the process and lets any number of engine components act as views
// of it: their properties read and write the instance's fields, so a change through one component
// shows in the others. The first component creates the instance, the global engine and the default
// session, and the last one to go deletes the instance with its remaining sessions. Settings are
// only collected while the engine is stopped; Start copies them into the engine manager and opens
// it, and Stop disconnects the sessions before closing it. Server work goes through a replaceable
// adapter.
TZQBEngineInstance* GInstance = nullptr;
int32_t GEngineCount = 0;
TZQBEngine* GGlobalEngine = nullptr;
TZQBSession* GDefaultSession = nullptr;
bool GInitialized = false;
TZQBServerEngineAdapter* GServerAdapter = &BuiltInServerEngineAdapter();

constexpr char16_t kEngineStarted[] = u"Cannot perform this operation when the engine has been started";
constexpr char16_t kEngineNotStarted[] =
    u"Cannot perform this operation when the engine has not been started";

// The unit's end at process exit, when nobody ran it before.
struct TUnitEnd {
  // A function-local static of this type runs the finalization at normal process exit. An
  // exception leaving a destructor would terminate the process, so it is swallowed here. A
  // finalization already done by hand makes this one return at once.
  ~TUnitEnd() {
    try {
      ZQBComponentsFinalize();
    } catch (...) {
    }
  }
};

// Holds a critical section for the enclosing scope, so that it is also released when a guarded
// call throws. It keeps a reference, so the section must outlive the guard.
class TSectionGuard {
 public:
  explicit TSectionGuard(TZQBCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TSectionGuard() { FSection.Leave(); }

 private:
  TZQBCriticalSection& FSection;
};

}  // namespace

// The adapter is not owned and must stay alive while it is set. With nullptr, a switch to etServer
// is refused and the server queries answer with their fallback values. Setting another adapter
// does not replace an engine manager that already exists.
void SetServerEngineAdapter(TZQBServerEngineAdapter* Adapter) { GServerAdapter = Adapter; }
TZQBServerEngineAdapter* ServerEngineAdapter() { return GServerAdapter; }
TZQBEngineInstance* ZQBEngineInstance() { return GInstance; }

// The values combine as bits: ymYearMonth gives 6, which is 4 for the year plus 2 for the month. A
// value not listed gives 0.
int32_t YearMonthIntervalSubType(TZQBYearMonthIntervalType Type) {
  switch (Type) {
    case ymYear: return 4;
    case ymMonth: return 2;
    case ymYearMonth: return 6;
    default: return 0;
  }
}

int32_t DayTimeIntervalSubType(TZQBDayTimeIntervalType Type) {
  // The table is indexed by the enum's ordinal, so its order must follow the declaration of
  // TZQBDayTimeIntervalType. A new member after dtSecondMSecond gives 0 until both the table and
  // the range check below are extended.
  static const int32_t kSubTypes[] = {0,   128, 64,  32,  16, 8,  192, 224,
                                      240, 248, 96, 112, 120, 48, 56,  24};
  return Type >= dtUnknown && Type <= dtSecondMSecond ? kSubTypes[Type] : 0;
}

// ---- The unit ---------------------------------------------------------------------

void ZQBComponentsInitialize() {
  if (GInitialized) return;
  // Set before the engine is created, because the TZQBEngine constructor calls this function
  // again; without the flag the two would recurse without end.
  GInitialized = true;
  // Constructed once, on the first call, even when the unit is finalized and initialized again
  // later.
  static TUnitEnd unitEnd;
  (void)unitEnd;
  GGlobalEngine = new TZQBEngine(nullptr);
  // Comes after the global engine, whose constructor guarantees that the shared instance exists by
  // now.
  GDefaultSession = new TZQBSession(nullptr);
  GDefaultSession->SetSessionName(u"Default");
  GDefaultSession->SetSessionDescription(u"Auto-Created Default Session");
}

// While the application still holds engine components of its own, deleting the global one only
// lowers the count, and the instance lives on until the last of them is destroyed.
void ZQBComponentsFinalize() {
  if (!GInitialized) return;
  TZQBEngine* engine = GGlobalEngine;
  GGlobalEngine = nullptr;
  delete engine;  // the last engine component takes the instance and "Default" with it
  GInitialized = false;
}

TZQBEngine* GetGlobalEngine() {
  ZQBComponentsInitialize();
  return GGlobalEngine;
}

TZQBSession* GetDefaultSession() {
  ZQBComponentsInitialize();
  return GDefaultSession;
}

// ---- The instance ------------------------------------------------------------------

TZQBEngineInstance::TZQBEngineInstance()
    : FHandle(std::make_unique<TZQBEngineManager>()),
      FSessionSection(std::make_unique<TZQBCriticalSection>()) {
  // The built-in signature and passwords are the engine settings' own defaults.
  const TZQBEngineManagerSettings defaults;
  // A default-constructed settings object supplies these values, so they follow the engine's own
  // defaults and are not repeated here.
  FSignature = defaults.Signature();
  FEncryptionPassword = defaults.EncryptionPassword();
  FServerEncryptionPassword = defaults.CommsEncryptionPassword();
  FTempTablesPath = TZQBEnvironment::GetTempDirectory();
  FServerAuthorizedAddresses.Clear();
  // The list of authorized addresses starts with this single entry; SetServerAuthorizedAddresses
  // replaces the whole list, this entry included.
  FServerAuthorizedAddresses.Add(u"*");
}

// Stops the engine first, then deletes the sessions that are still registered, the newest first. A
// failure to stop is swallowed so that the sessions are still deleted.
TZQBEngineInstance::~TZQBEngineInstance() {
  try {
    SetActive(false);
  } catch (...) {
  }
  for (;;) {
    TZQBSession* last = nullptr;
    {
      // The section is held only to take one session off the list, not while that session is
      // deleted. Because the entry is removed first, the loop ends whatever the session's
      // destructor does, and RemoveSession then simply finds nothing to erase.
      TSectionGuard guard(*FSessionSection);
      if (FSessions.empty()) break;
      last = FSessions.back();
      FSessions.pop_back();
    }
    // The default session is deleted here like the others, so its global pointer must not be left
    // dangling.
    if (last == GDefaultSession) GDefaultSession = nullptr;
    delete last;  // removes itself from the registry
  }
}

// Whether the engine runs is read from the engine manager; there is no separate flag that could
// get out of step with it.
bool TZQBEngineInstance::Active() const { return FHandle->Opened(); }

// Guards the settings that are read only at start: changing them on a running engine would have no
// effect until the next start, so the setters raise instead.
void TZQBEngineInstance::CheckInactive() const {
  if (Active()) throw EDatabaseError(kEngineStarted);
}

void TZQBEngineInstance::CheckActive() const {
  if (!Active()) throw EDatabaseError(kEngineNotStarted);
}

void TZQBEngineInstance::Fire(const TNotifyEvent& Event, TObject* Sender) {
  if (Event) Event(Sender);
}

// Setting the current state again does nothing, so neither the start nor the stop events fire a
// second time.
void TZQBEngineInstance::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value)
    Start();
  else
    Stop();
}

// Parses one comma-separated line into a buffering rule: a name, three integers for block, size
// and age, and a boolean for flush. A line with four or six items is rejected before any
// conversion.
void TZQBEngineInstance::AddBufferedFileRule(const std::u16string& Line) {
  const std::vector<std::u16string> items = SplitCommaText(Line);
  // Raises one error for both a wrong item count and a failed conversion, listing the items as
  // they were split, so that the user can see where the line went wrong.
  auto invalid = [&]() {
    std::u16string listed;
    for (const auto& item : items) listed += item + u"\r\n";
    throw EDatabaseError(u"Invalid engine file IO buffer settings found: \"" + listed + u"\"");
  };
  if (items.size() != 5) invalid();
  int32_t block = 0, size = 0, age = 0;
  bool flush = false;
  try {
    block = StringToInteger(TrimBlanks(items[1]));
    size = StringToInteger(TrimBlanks(items[2]));
    age = StringToInteger(TrimBlanks(items[3]));
    flush = StringToBoolean(TrimBlanks(items[4]));
  } catch (const EZQBConvertError&) {
    // Always throws, so the rule below is added only when all four values were converted.
    invalid();
  }
  FHandle->Settings().BufferedFileIOSettings().Add(items[0], block, size, age, flush);
}

// Runs on each start and moves the collected fields into the manager's settings. It raises when a
// buffering line is invalid, which Start turns into an EZQBError before the manager is opened.
void TZQBEngineInstance::CopySettings() {
  TZQBEngineManagerSettings& s = FHandle->Settings();
  s.SetSignature(FSignature);
  s.SetEncryptionPassword(FEncryptionPassword);
  s.SetCommsEncryptionPassword(FEncryptionPassword);
  s.SetBufferedFileIO(FBufferedFileIO);
  // The manager keeps its settings between starts, so without this the rules would be added a
  // second time when the engine is restarted.
  s.BufferedFileIOSettings().Clear();
  for (int32_t i = 0; i < FBufferedFileIOSettings.Count(); ++i)
    AddBufferedFileRule(FBufferedFileIOSettings.Get(i));
  s.SetBufferedFileIOFlushInterval(FBufferedFileIOFlushInterval);
  s.SetCharacterSet(int32_t(FCharacterSet));
  s.SetConfigMemory(FConfigMemory);
  s.SetConfigPath(FConfigPath);
  s.SetConfigName(FConfigName);
  s.SetConfigExtension(FConfigExtension);
  s.SetLockExtension(FLockExtension);
  s.SetLogExtension(FLogExtension);
  s.SetMaximumLogFileSize(FMaxLogFileSize);
  // The component keeps the categories as a mask with bit c set for category c, while the
  // manager's value is built through IncludeLogCategory. The loop relies on the categories being
  // consecutive from lcInformation to lcError.
  int32_t categories = 0;
  for (int32_t c = lcInformation; c <= lcError; ++c)
    if (FLogCategories & (1u << c)) IncludeLogCategory(categories, c);
  s.SetLogCategories(categories);
  s.SetCatalogName(FCatalogName);
  s.SetCatalogExtension(FCatalogExtension);
  s.SetBackupExtension(FBackupExtension);
  s.SetUpdateExtension(FUpdateExtension);
  s.SetRowExtension(FTableExtension);
  s.SetIndexExtension(FTableIndexExtension);
  s.SetBlobExtension(FTableBlobExtension);
  s.SetPublishExtension(FTablePublishExtension);
  s.SetTempTablesPath(FTempTablesPath);
  s.SetShowPasswords(FShowUserPasswords);
  s.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
  s.SetCacheModuleLibraries(FCacheModules);
}

void TZQBEngineInstance::Start() {
  // Stands outside the try, so an exception from this handler reaches the caller unchanged,
  // prevents the start and fires no stop events.
  Fire(FBeforeStart, FBeforeStartSender);
  try {
    // The common settings go in first and the server adapter adds its own afterwards; both must be
    // complete before Open.
    CopySettings();
    if (FEngineType == etServer && GServerAdapter != nullptr)
      GServerAdapter->ApplySettings(*FHandle, *this);
    FHandle->Open();
    Fire(FAfterStart, FAfterStartSender);
  } catch (const std::exception& e) {
    // Converted before the stop handlers run, so that the caller gets the original failure as an
    // EZQBError. The stop events fire to pair with BeforeStart, which has already been fired.
    EZQBError converted(e);
    Fire(FBeforeStop, FBeforeStopSender);
    Fire(FAfterStop, FAfterStopSender);
    throw converted;
  }
}

void TZQBEngineInstance::Stop() {
  Fire(FBeforeStop, FBeforeStopSender);
  {
    TSectionGuard guard(*FSessionSection);
    // Sessions disconnect while the manager is still open. Walking backwards keeps the remaining
    // indexes valid if a session leaves the list as it disconnects: removing entry 2 does not move
    // entries 1 and 0. The section stays held, so other threads cannot change the list meanwhile.
    for (size_t i = FSessions.size(); i-- > 0;) FSessions[i]->SetConnected(false);
  }
  FHandle->Close();
  Fire(FAfterStop, FAfterStopSender);
}

// Assigning the new manager destroys the previous one, so the engine must be stopped;
// SetEngineType checks that. When the server manager cannot be created, the exception leaves the
// existing manager in place.
void TZQBEngineInstance::ReplaceHandle(TZQBEngineType Type) {
  if (Type == etServer) {
    if (GServerAdapter == nullptr)
      throw EDatabaseError(u"The server engine is not part of this program");
    FHandle = GServerAdapter->CreateEngineManager(*this);
  } else {
    FHandle = std::make_unique<TZQBEngineManager>();
  }
}

// Registers the pointer without checking for duplicates. A session still registered when the
// instance is destroyed is deleted by it, so a session destroyed earlier must be removed from the
// list.
void TZQBEngineInstance::AddSession(TZQBSession* Session) {
  TSectionGuard guard(*FSessionSection);
  FSessions.push_back(Session);
}

// An unknown session is ignored, which the instance's destructor relies on, since it takes a
// session off the list before deleting it.
void TZQBEngineInstance::RemoveSession(TZQBSession* Session) {
  TSectionGuard guard(*FSessionSection);
  auto it = std::find(FSessions.begin(), FSessions.end(), Session);
  if (it != FSessions.end()) FSessions.erase(it);
}

int32_t TZQBEngineInstance::SessionCount() const {
  TSectionGuard guard(*FSessionSection);
  return int32_t(FSessions.size());
}

// The list can shrink between a caller's SessionCount and this call, so the index is checked again
// under the section and a stale one raises.
TZQBSession* TZQBEngineInstance::GetSession(int32_t Index) const {
  TSectionGuard guard(*FSessionSection);
  if (Index < 0 || size_t(Index) >= FSessions.size())
    throw EDatabaseError(u"List index out of bounds");
  return FSessions[size_t(Index)];
}

// An empty name means the default session, which may be nullptr during shutdown. Other names are
// compared without regard to case, and the first match in order of registration wins.
TZQBSession* TZQBEngineInstance::FindSession(const std::u16string& SessionName) const {
  if (SessionName.empty()) return GDefaultSession;
  TSectionGuard guard(*FSessionSection);
  for (TZQBSession* s : FSessions)
    if (EqualsIgnoreCase(s->SessionName(), SessionName)) return s;
  return nullptr;
}

TZQBSession* TZQBEngineInstance::GetSessionByName(const std::u16string& SessionName) const {
  if (TZQBSession* found = FindSession(SessionName)) return found;
  throw EDatabaseError(u"Session name '" + SessionName + u"' is not valid");
}

void TZQBEngineInstance::GetSessionNames(TStrings* List) const {
  List->BeginUpdate();
  try {
    List->Clear();
    // Released at the end of the try block, before EndUpdate, so handlers that react to the
    // finished list do not run with the section held.
    TSectionGuard guard(*FSessionSection);
    for (TZQBSession* s : FSessions) List->Add(s->SessionName());
  } catch (...) {
    List->EndUpdate();
    throw;
  }
  List->EndUpdate();
}

// Reuses a session of that name or creates one without an owner, then connects it. A new session
// is deleted when its name is refused, but it stays when only the connect fails, so a later call
// can find it and try again.
TZQBSession* TZQBEngineInstance::OpenSession(const std::u16string& SessionName) {
  TZQBSession* session = FindSession(SessionName);
  if (session == nullptr) {
    session = new TZQBSession(nullptr);
    try {
      session->SetSessionName(SessionName);
    } catch (...) {
      delete session;
      throw;
    }
  }
  session->SetConnected(true);
  return session;
}

// A set bit marks a number in use. Finding a clear bit and setting it happen under one lock, so
// two threads cannot get the same number. If 0, 1 and 2 are taken and 1 is released, bit 1 is
// clear and the number can be given out again.
int32_t TZQBEngineInstance::AllocateSessionNumber() {
  TSectionGuard guard(*FSessionSection);
  const int32_t number = FSessionNumbers.OpenBit();
  FSessionNumbers.SetBits(number, true);
  return number;
}

void TZQBEngineInstance::ReleaseSessionNumber(int32_t Number) {
  // A negative number is no valid bit index and is ignored.
  if (Number < 0) return;
  TSectionGuard guard(*FSessionSection);
  FSessionNumbers.SetBits(Number, false);
}

// ---- The component -----------------------------------------------------------------

TZQBEngine::TZQBEngine(TComponent* AOwner) : TComponent(nullptr) {
  if (GInstance == nullptr) GInstance = new TZQBEngineInstance;
  ++GEngineCount;
  if (AOwner != nullptr) AOwner->InsertComponent(this);
  ZQBComponentsInitialize();
}

TZQBEngine::~TZQBEngine() {
  // Covers a global engine deleted directly rather than through ZQBComponentsFinalize, so that
  // GetGlobalEngine does not return a dangling pointer.
  if (this == GGlobalEngine) GGlobalEngine = nullptr;
  if (--GEngineCount == 0) {
    TZQBEngineInstance* instance = GInstance;
    // The globals are reset before the instance is deleted, so a component created later starts
    // over with a new instance and a new default session.
    GInstance = nullptr;
    GInitialized = false;
    try {
      delete instance;
    } catch (...) {
    }
    GDefaultSession = nullptr;
  }
}

TZQBEngineInstance& TZQBEngine::Instance() const { return *GInstance; }
TZQBEngineManager* TZQBEngine::Handle() const { return GInstance->Handle(); }
bool TZQBEngine::Active() const { return GInstance->Active(); }

void TZQBEngine::SetActive(bool Value) {
  // While the component is being streamed in, the value is only remembered and the engine is
  // stopped, because the properties read afterwards would otherwise fail the CheckInactive test in
  // their setters. Loaded applies the value.
  if (HasState(csReading)) {
    FStreamedActive = Value;
    GInstance->SetActive(false);
    return;
  }
  GInstance->SetActive(Value);
}

void TZQBEngine::Loaded() {
  TComponent::Loaded();
  // The remembered value is cleared before it is applied, so a failed start does not leave it
  // behind. A value of false stops the shared engine, even one started through another component.
  const bool value = FStreamedActive;
  FStreamedActive = false;
  GInstance->SetActive(value);
}

// Setter rules: S (store when changed, engine stopped), X (extensions), L
// (lists), with their clamps (README.md, Engine settings).
namespace {

template <typename T>
void SetS(TZQBEngineInstance& I, T& Field, const T& Value, const T& Stored) {
  if (Field == Value) return;
  I.CheckInactive();
  Field = Stored;
}

// Works like SetS without a clamp, but decides whether the text has changed through
// EqualsCaseSensitive.
void SetCase(TZQBEngineInstance& I, std::u16string& Field, const std::u16string& Value) {
  if (EqualsCaseSensitive(Field, Value)) return;
  I.CheckInactive();
  Field = Value;
}

// An empty value is ignored, so an extension cannot be blanked. The comparison comes before the
// dot is added: with ".log" stored, "log" counts as a change, needs a stopped engine and ends up
// as ".log" again.
void SetX(TZQBEngineInstance& I, std::u16string& Field, const std::u16string& Value) {
  if (Value.empty() || Field == Value) return;
  I.CheckInactive();
  Field = Value[0] == u'.' ? Value : u"." + Value;
}

// Requires a stopped engine even when the new list equals the old one. The entries are copied, so
// the caller keeps its list; nullptr clears the field.
void SetL(TZQBEngineInstance& I, TStringList& Field, const TStrings* Value) {
  I.CheckInactive();
  if (Value == nullptr)
    Field.Clear();
  else
    Field.Assign(Value);
}

}  // namespace

// Stored is an expression expanded inside the setter, where Value is the parameter, so a use can
// pass a clamp such as std::max(Value, 1). These macros reach the private fields of the instance
// by name and are undefined after the list below.
#define ZQB_S(Name, Type, Field, Stored)                              \
  Type TZQBEngine::Name() const { return GInstance->Field; }          \
  void TZQBEngine::Set##Name(Type Value) { SetS(*GInstance, GInstance->Field, Value, Stored); }
#define ZQB_STR(Name, Field)                                                             \
  std::u16string TZQBEngine::Name() const { return GInstance->Field; }                   \
  void TZQBEngine::Set##Name(const std::u16string& Value) {                              \
    SetS(*GInstance, GInstance->Field, Value, Value);                                    \
  }
#define ZQB_CASE(Name, Field)                                                            \
  std::u16string TZQBEngine::Name() const { return GInstance->Field; }                   \
  void TZQBEngine::Set##Name(const std::u16string& Value) {                              \
    SetCase(*GInstance, GInstance->Field, Value);                                        \
  }
#define ZQB_X(Name, Field)                                                               \
  std::u16string TZQBEngine::Name() const { return GInstance->Field; }                   \
  void TZQBEngine::Set##Name(const std::u16string& Value) {                              \
    SetX(*GInstance, GInstance->Field, Value);                                           \
  }

ZQB_S(UseLocalSessionEngineSettings, bool, FUseLocalSessionEngineSettings, Value)
ZQB_CASE(Signature, FSignature)

std::u16string TZQBEngine::DefaultSignature() { return TZQBEngineManagerSettings().Signature(); }
// The clamps below raise low values to a minimum without an error: a thread cache size of 0 is
// stored as 1, and a session timeout of 10 as 60. Values above the minimum are kept as given.
ZQB_CASE(EncryptionPassword, FEncryptionPassword)
ZQB_CASE(AdministratorPassword, FAdministratorPassword)
ZQB_S(BufferedFileIO, bool, FBufferedFileIO, Value)
ZQB_S(BufferedFileIOFlushInterval, int32_t, FBufferedFileIOFlushInterval, Value)
ZQB_S(CharacterSet, TZQBCharacterSet, FCharacterSet, Value)
ZQB_S(ConfigMemory, bool, FConfigMemory, Value)
ZQB_STR(ConfigPath, FConfigPath)
ZQB_STR(ConfigName, FConfigName)
ZQB_X(ConfigExtension, FConfigExtension)
ZQB_X(LockExtension, FLockExtension)
ZQB_X(LogExtension, FLogExtension)
ZQB_S(MaxLogFileSize, int32_t, FMaxLogFileSize, std::max(Value, 262144))
ZQB_S(LogCategories, TZQBLogCategories, FLogCategories, Value)
ZQB_STR(CatalogName, FCatalogName)
ZQB_X(CatalogExtension, FCatalogExtension)
ZQB_X(BackupExtension, FBackupExtension)
ZQB_X(UpdateExtension, FUpdateExtension)
ZQB_X(TableExtension, FTableExtension)
ZQB_X(TableIndexExtension, FTableIndexExtension)
ZQB_X(TableBlobExtension, FTableBlobExtension)
ZQB_X(TablePublishExtension, FTablePublishExtension)
ZQB_STR(TempTablesPath, FTempTablesPath)
ZQB_S(ShowUserPasswords, bool, FShowUserPasswords, Value)
ZQB_S(ShowDatabaseCatalogInfo, bool, FShowDatabaseCatalogInfo, Value)
ZQB_S(CacheModules, bool, FCacheModules, Value)
ZQB_STR(ServerName, FServerName)
ZQB_STR(ServerDescription, FServerDescription)
ZQB_STR(ServerAddress, FServerAddress)
ZQB_S(ServerPort, int32_t, FServerPort, Value)
ZQB_S(ServerThreadCacheSize, int32_t, FServerThreadCacheSize, std::max(Value, 1))
ZQB_CASE(ServerEncryptionPassword, FServerEncryptionPassword)
ZQB_S(ServerEncryptedOnly, bool, FServerEncryptedOnly, Value)
ZQB_S(ServerSessionTimeout, int32_t, FServerSessionTimeout, std::max(Value, 60))
ZQB_S(ServerDeadSessionInterval, int32_t, FServerDeadSessionInterval, std::max(Value, 30))
ZQB_S(ServerDeadSessionExpiration, int32_t, FServerDeadSessionExpiration, std::max(Value, 10))
ZQB_S(ServerMaxDeadSessions, int32_t, FServerMaxDeadSessions, std::max(Value, 1))
ZQB_S(ServerRunJobs, bool, FServerRunJobs, Value)
ZQB_S(ServerJobRetries, int32_t, FServerJobRetries, Value)

#undef ZQB_S
#undef ZQB_STR
#undef ZQB_CASE
#undef ZQB_X

TZQBEngineType TZQBEngine::EngineType() const { return GInstance->FEngineType; }
void TZQBEngine::SetEngineType(TZQBEngineType Value) {
  if (Value == GInstance->FEngineType) return;
  GInstance->CheckInactive();
  // Done before the type is stored: if there is no server adapter or it throws, both the old
  // manager and the old type remain, so the two still match.
  GInstance->ReplaceHandle(Value);
  GInstance->FEngineType = Value;
}

// Hands out the instance's own list, which callers may edit in place. The lines are parsed at the
// next start, so a malformed one is reported there and not when it is added.
TStrings* TZQBEngine::BufferedFileIOSettings() const { return &GInstance->FBufferedFileIOSettings; }
void TZQBEngine::SetBufferedFileIOSettings(const TStrings* Value) {
  // Read only at start: assignable at any time.
  if (Value == nullptr)
    GInstance->FBufferedFileIOSettings.Clear();
  else
    GInstance->FBufferedFileIOSettings.Assign(Value);
}

TStrings* TZQBEngine::ServerAuthorizedAddresses() const {
  return &GInstance->FServerAuthorizedAddresses;
}
void TZQBEngine::SetServerAuthorizedAddresses(const TStrings* Value) {
  SetL(*GInstance, GInstance->FServerAuthorizedAddresses, Value);
}
TStrings* TZQBEngine::ServerBlockedAddresses() const { return &GInstance->FServerBlockedAddresses; }
void TZQBEngine::SetServerBlockedAddresses(const TStrings* Value) {
  SetL(*GInstance, GInstance->FServerBlockedAddresses, Value);
}

std::u16string TZQBEngine::ServerJobCategory() const { return GInstance->FServerJobCategory; }
void TZQBEngine::SetServerJobCategory(const std::u16string& Value) {
  // A new value that differs only in case is treated as unchanged, and the stored spelling stays.
  if (EqualsIgnoreCase(GInstance->FServerJobCategory, Value)) return;
  GInstance->CheckInactive();
  GInstance->FServerJobCategory = Value;
}

bool TZQBEngine::ServerTrace() const { return GInstance->FServerTrace; }
void TZQBEngine::SetServerTrace(bool Value) {
  // For an engine that is not a server the value is dropped, not remembered, so EngineType has to
  // be set first. There is no CheckInactive: tracing can be switched while the engine runs, and
  // the adapter is told at once.
  if (GInstance->FEngineType != etServer || Value == GInstance->FServerTrace) return;
  GInstance->FServerTrace = Value;
  if (GServerAdapter != nullptr) GServerAdapter->SetTracing(*GInstance->Handle(), Value);
}

// There is one handler per event for the whole process. Setting it through a second component
// replaces the first one's handler, and the Sender is then the component that set it last.
#define ZQB_EVENT(Name, Type)                                                 \
  const Type& TZQBEngine::Name() const { return GInstance->F##Name; }        \
  void TZQBEngine::Set##Name(Type Value) {                                   \
    GInstance->F##Name = std::move(Value);                                   \
    GInstance->F##Name##Sender = this;                                       \
  }
ZQB_EVENT(OnServerSessionEvent, TZQBServerSessionEvent)
ZQB_EVENT(OnServerSessionLogin, TZQBServerSessionLoginEvent)
ZQB_EVENT(OnServerProcedure, TZQBServerProcedureEvent)
ZQB_EVENT(OnServerTrace, TZQBServerTraceEvent)
#undef ZQB_EVENT

bool TZQBEngine::StoreActive() const { return GInstance->FStoreActive; }
void TZQBEngine::SetStoreActive(bool Value) { GInstance->FStoreActive = Value; }

// The four notifications below follow the same rule: one shared handler, with the component that
// last set it passed as Sender, even when another component starts or stops the engine.
const TNotifyEvent& TZQBEngine::BeforeStart() const { return GInstance->FBeforeStart; }
void TZQBEngine::SetBeforeStart(TNotifyEvent Value) {
  GInstance->FBeforeStart = std::move(Value);
  GInstance->FBeforeStartSender = this;
}
const TNotifyEvent& TZQBEngine::AfterStart() const { return GInstance->FAfterStart; }
void TZQBEngine::SetAfterStart(TNotifyEvent Value) {
  GInstance->FAfterStart = std::move(Value);
  GInstance->FAfterStartSender = this;
}
// Also fires when a start fails, so a handler must not assume that the engine was ever open. The
// same holds for AfterStop.
const TNotifyEvent& TZQBEngine::BeforeStop() const { return GInstance->FBeforeStop; }
void TZQBEngine::SetBeforeStop(TNotifyEvent Value) {
  GInstance->FBeforeStop = std::move(Value);
  GInstance->FBeforeStopSender = this;
}
const TNotifyEvent& TZQBEngine::AfterStop() const { return GInstance->FAfterStop; }
void TZQBEngine::SetAfterStop(TNotifyEvent Value) {
  GInstance->FAfterStop = std::move(Value);
  GInstance->FAfterStopSender = this;
}

int32_t TZQBEngine::SessionCount() const { return GInstance->SessionCount(); }
TZQBSession* TZQBEngine::GetSession(int32_t Index) const { return GInstance->GetSession(Index); }
TZQBSession* TZQBEngine::GetSessionByName(const std::u16string& SessionName) const {
  return GInstance->GetSessionByName(SessionName);
}
TZQBSession* TZQBEngine::FindSession(const std::u16string& SessionName) const {
  return GInstance->FindSession(SessionName);
}
void TZQBEngine::GetSessionNames(TStrings* List) const { GInstance->GetSessionNames(List); }
TZQBSession* TZQBEngine::OpenSession(const std::u16string& SessionName) {
  return GInstance->OpenSession(SessionName);
}
void TZQBEngine::AddSession(TZQBSession* Session) { GInstance->AddSession(Session); }
void TZQBEngine::RemoveSession(TZQBSession* Session) { GInstance->RemoveSession(Session); }
int32_t TZQBEngine::AllocateSessionNumber() { return GInstance->AllocateSessionNumber(); }
void TZQBEngine::ReleaseSessionNumber(int32_t Number) { GInstance->ReleaseSessionNumber(Number); }
std::u16string TZQBEngine::GetTempTablesPath() const { return TZQBEnvironment::GetTempDirectory(); }

// The server queries from here on raise when the engine is stopped. On a running engine that is
// not a server they return a neutral value instead, which here is 0.
double TZQBEngine::GetServerUTCDateTime() const {
  GInstance->CheckActive();
  if (GInstance->FEngineType != etServer) return 0;
  return TimeStampValueToDateTime(CurrentTimeStamp(true));
}

int64_t TZQBEngine::GetServerUpTime() const {
  GInstance->CheckActive();
  // The fallback is -1 rather than 0, so a caller can tell it from a server that has only just
  // started.
  if (GInstance->FEngineType != etServer || GServerAdapter == nullptr) return -1;
  return GServerAdapter->UpTime(*GInstance->Handle());
}

int32_t TZQBEngine::GetServerSessionCount() const {
  GInstance->CheckActive();
  if (GInstance->FEngineType != etServer || GServerAdapter == nullptr) return 0;
  return GServerAdapter->SessionCount(*GInstance->Handle());
}

int32_t TZQBEngine::GetServerConnectedSessionCount() const {
  GInstance->CheckActive();
  if (GInstance->FEngineType != etServer || GServerAdapter == nullptr) return 0;
  return GServerAdapter->ConnectedSessionCount(*GInstance->Handle());
}

// False is also the answer when the engine is no server or has no adapter, so it does not prove
// that the session ID is unknown.
bool TZQBEngine::DisconnectServerSession(int32_t SessionID) {
  GInstance->CheckActive();
  if (GInstance->FEngineType != etServer || GServerAdapter == nullptr) return false;
  return GServerAdapter->DisconnectServerSession(*GInstance->Handle(), SessionID);
}

bool TZQBEngine::RemoveServerSession(int32_t SessionID) {
  GInstance->CheckActive();
  if (GInstance->FEngineType != etServer || GServerAdapter == nullptr) return false;
  return GServerAdapter->RemoveServerSession(*GInstance->Handle(), SessionID);
}
