// The SQL statements of the configuration objects: the evaluator's CREATE,
// ALTER, DROP and RENAME handlers of databases (DDL object kind 1), jobs
// (5), stores (6), migrators (7), roles (9), text filters (11), users (14),
// word generators (16) and modules (17), with the operations that copy a
// statement's clauses into the configuration object.
//
// They are methods of the evaluator, defined here because they work through
// the session manager (zqblocalsessionddl.cpp), which the evaluator library
// does not link: ZQBRegisterSessionDDLHandlers hands them to the DDL tables
// of every evaluator made afterwards, and the session calls it before it
// makes its own. The session manager is the one of the context's current
// database (its TZQBLocalSessionServices).
//
// Every create and alter runs in the evaluator's RunDDLBracket (Begin,
// Apply, End; Cancel on failure; the engine error logged with the handler's
// function code and raised again); the session's End operations never
// cancel by themselves, and its Cancel operations end the configuration's
// update bracket whatever state it is in.
#include <algorithm>
#include <string>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/catalog/zqbjobs.h"
#include "engine/catalog/zqbmigrators.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/catalog/zqbstores.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/session/zqblocalsessionfactory.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// DDL object kinds of this unit.
constexpr int32_t kDatabaseKind = 1;
constexpr int32_t kJobKind = 5;
constexpr int32_t kStoreKind = 6;
constexpr int32_t kMigratorKind = 7;
constexpr int32_t kRoleKind = 9;
constexpr int32_t kTextFilterKind = 11;
constexpr int32_t kUserKind = 14;
constexpr int32_t kWordGeneratorKind = 16;
constexpr int32_t kModuleKind = 17;

// Module types (TZQBModule::GetModuleType): none of the kinds, not loadable;
// and the kinds a text filter, a word generator and a migrator need.
constexpr int32_t kNoModuleType = 0;
// GetModuleType gives this value for a module that isn't there, as against 0 for one that is there
// but not usable. CheckModule turns the two into different messages.
constexpr int32_t kMissingModuleType = 10;
// This and the next two are passed to CheckModuleType by the CREATE handlers of text filters, word
// generators and migrators, after the module has been attached to the new object.
constexpr int32_t kTextFilterModuleType = 200;
constexpr int32_t kWordGeneratorModuleType = 300;
constexpr int32_t kMigratorModuleType = 400;

// A PING interval below this is raised to it.
constexpr int32_t kMinimumPingInterval = 10;

// The function codes of a kind's CREATE, ALTER, DROP and RENAME handlers.
struct TKindCodes {
  // CodesOf fills these by position, so the order of the fields is part of its table: swapping two
  // of them would log errors under another verb's code.
  int32_t Create, Alter, Drop, Rename;
};

// Maps a kind to the codes that RunDDLBracket and RunDDLOperation receive. The codes can't be
// computed from a base: stores run 420 to 423 without a gap, but databases go 30, 31, 32 and then
// 35, and jobs 90, 91, 92 and then 95. A kind without a case gets four zeros instead of an error,
// so a new kind needs its row here.
TKindCodes CodesOf(int32_t Kind) {
  switch (Kind) {
    case kDatabaseKind: return {30, 31, 32, 35};
    case kJobKind: return {90, 91, 92, 95};
    case kStoreKind: return {420, 421, 422, 423};
    case kMigratorKind: return {114, 115, 116, 117};
    case kRoleKind: return {70, 71, 72, 73};
    case kTextFilterKind: return {100, 101, 102, 103};
    case kUserKind: return {60, 61, 62, 63};
    case kWordGeneratorKind: return {110, 111, 112, 113};
    case kModuleKind: return {20, 21, 22, 23};
    default: return {0, 0, 0, 0};
  }
}

// The session manager that the current database of the evaluator's context
// belongs to.
TZQBLocalSessionManager& SessionOf(TZQBLocalDatabaseManager* Database) {
  // The database knows its session manager through a more general type, so the cast asks at run
  // time whether it also offers the local session services. A null result means that it does not,
  // and the statement ends with an exception before any configuration object is touched.
  auto* services = dynamic_cast<TZQBLocalSessionServices*>(Database->SessionManager());
  if (services == nullptr)
    throw EZQBPlainException(u"A configuration statement needs a local session to work in");
  return services->Session();
}

// The ALTER DATABASE pair: the entry and the temporary copy that takes the
// new definition.
struct TDatabaseChange {
  // Begin fills Existing and Apply fills New. If Apply fails before its copy is made,
  // CancelAlterDatabase receives New as null.
  TZQBDatabaseContainer* Existing = nullptr;
  TZQBDatabaseContainer* New = nullptr;
};

}  // namespace

// ---- Clauses into objects ----------------------------------------------------------------

void TZQBLocalExprEvaluator::ApplyDatabaseDefinition(TZQBDatabaseContainer* Database,
                                                     TZQBExprToken* Token) {
  // Slot 1 of the statement decides where the database lives. Without a path it becomes an
  // in-memory database with an empty path, and this holds for ALTER too: leaving the path out does
  // not keep the old one, unlike the three clauses below.
  if (TZQBExprToken* path = ZQBArg(Token, 1)) {
    Database->SetInMemory(false);
    Database->SetPath(ClauseString(path));
  } else {
    Database->SetInMemory(true);
    Database->SetPath(std::u16string());
  }
  // The clause carries a boolean, so it can switch encryption off as well as on. When it is not
  // written the setting is not touched, and in an ALTER the copy keeps what it took from the
  // existing entry.
  if (TZQBExprToken* encrypted = ZQBArg(Token, 2))
    Database->SetEncryptedCatalog(ClauseBoolean(encrypted));
  if (TZQBExprToken* description = ZQBArg(Token, 3))
    Database->SetDescription(ClauseString(description));
  if (TZQBExprToken* attributes = ZQBArg(Token, 4))
    Database->SetAttributes(ClauseString(attributes));
}

// Shared by CREATE USER and ALTER USER. The password in slot 1 is applied without a presence test,
// so each run sets it again; description and attributes change only when they were written.
void TZQBLocalExprEvaluator::ApplyUserDefinition(TZQBUser* User, TZQBExprToken* Token) {
  User->SetPassword(ClauseString(ZQBArg(Token, 1)));
  if (TZQBExprToken* description = ZQBArg(Token, 2))
    User->SetDescription(ClauseString(description));
  if (TZQBExprToken* attributes = ZQBArg(Token, 3)) User->SetAttributes(ClauseString(attributes));
}

// A role has no password, so its optional clauses sit one slot earlier than those of a user:
// description in 1 and attributes in 2. Either one keeps its present value when it is not written.
void TZQBLocalExprEvaluator::ApplyRoleDefinition(TZQBRole* Role, TZQBExprToken* Token) {
  if (TZQBExprToken* description = ZQBArg(Token, 1))
    Role->SetDescription(ClauseString(description));
  if (TZQBExprToken* attributes = ZQBArg(Token, 2)) Role->SetAttributes(ClauseString(attributes));
}

void TZQBLocalExprEvaluator::ApplyJobDays(TZQBJob* Job, TZQBExprToken* DaysToken) {
  // Monday to Sunday; every day when no list was written.
  for (int32_t day = 1; day <= 7; ++day)
    Job->SetDays(day, DaysToken == nullptr || ZQBArg(DaysToken, day - 1) != nullptr);
}

// Works like ApplyJobDays with twelve slots: the position in the list names the month, and a
// filled slot switches it on. A list with slots 0 and 6 filled gives months 1 and 7 true and the
// other ten false; no list at all gives all twelve.
void TZQBLocalExprEvaluator::ApplyJobMonths(TZQBJob* Job, TZQBExprToken* MonthsToken) {
  for (int32_t month = 1; month <= 12; ++month)
    Job->SetMonths(month, MonthsToken == nullptr || ZQBArg(MonthsToken, month - 1) != nullptr);
}

// Reads the number of an EVERY clause and refuses anything below 1, so 0 and -5 raise a range
// error while 1 is accepted. Both raising paths count on RaiseRangeError not to return, as nothing
// after them stops the value from being handed back.
int32_t TZQBLocalExprEvaluator::JobInterval(TZQBExprToken* Clause) {
  const int32_t interval = ClauseInteger(Clause);
  // EVERY n DAYS, WEEKS, HOURS or MINUTES counts from 1: an interval of
  // none would make the job due again as soon as it ran.
  if (interval < 1) {
    // When the clause holds a value of its own, the error is raised through it, so that the report
    // can draw on that value.
    if (Clause != nullptr && Clause->Value != nullptr)
      Clause->Value->RaiseRangeError(IntToString(interval), true);
    // Reached when there is no clause or it holds no value. RaiseRangeError is a method of a
    // value, so a temporary integer one is built around the refused number just to raise the same
    // error.
    TZQBContainedValue value(0);
    value.SetDataType(ZQB_DT_INTEGER);
    value.SetAsInteger(interval);
    value.RaiseRangeError(IntToString(interval), true);
  }
  return interval;
}

// Shared by CREATE JOB and ALTER JOB. It first clears the schedule, then lets the run type in slot
// 4 decide which parts are filled again, and lastly applies the times, the category and the
// optional clauses. The clearing has to stay ahead of the switch, or it would wipe what the switch
// has just set.
void TZQBLocalExprEvaluator::ApplyJobDefinition(TZQBJob* Job, TZQBExprToken* Token) {
  // The job's body is kept as an expression taken from the statement's own token, not from one of
  // its argument slots.
  Job->Definition()->SetExpression(Token->TokenConstant);
  TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
  // The user name of slot 1 is resolved to a user object of this session's configuration here. The
  // lookup comes before the schedule is changed, so an error raised by it leaves the schedule
  // fields as they were.
  Job->SetRunUser(
      static_cast<TZQBUser*>(session.Config()->Users()->FindByName(ZQBArgName(Token, 1), true)));
  // Run types 4, 5, 7 and 8 set the interval again below; for the others it stays 0, a value that
  // JobInterval would refuse from a statement.
  Job->SetInterval(0);
  Job->SetStartDate(ClauseDate(ZQBArg(Token, 2)));
  Job->SetEndDate(ClauseDate(ZQBArg(Token, 3)));
  // The whole schedule is restated: what the run type does not use is clear.
  for (int32_t day = 1; day <= 7; ++day) Job->SetDays(day, false);
  Job->SetDayNumber(0);
  Job->SetDayOfWeek(0);
  Job->SetDayOfMonth(0);
  for (int32_t month = 1; month <= 12; ++month) Job->SetMonths(month, false);
  // The run type is the TokenID of the clause in slot 4, not a number read from its value. A
  // missing clause gives 0, which falls to the default branch and leaves days, months and interval
  // cleared.
  const int32_t runType = ZQBArg(Token, 4) != nullptr ? ZQBArg(Token, 4)->TokenID : 0;
  Job->SetRunType(runType);
  switch (runType) {
    case 1:
    case 2:
    case 6:
      // These run types depend on the weekday list alone, so interval, month and day number fields
      // keep their cleared values.
      ApplyJobDays(Job, ZQBArg(Token, 6));
      break;
    case 3:
      // A monthly run is given in one of two ways. Slot 7 holds a plain day number and wins when
      // present; otherwise slot 8 holds an ordinal whose own first argument is the weekday. An
      // ordinal of 2 with a weekday of 3 sets DayOfMonth to 2 and DayOfWeek to 3, while DayNumber
      // stays 0. So DayOfMonth carries the ordinal here, not a date.
      if (TZQBExprToken* dayNumber = ZQBArg(Token, 7)) {
        Job->SetDayNumber(ClauseInteger(dayNumber));
      } else if (TZQBExprToken* ordinal = ZQBArg(Token, 8)) {
        Job->SetDayOfMonth(ClauseInteger(ordinal));
        Job->SetDayOfWeek(ClauseInteger(ZQBArg(ordinal, 0)));
      }
      // The months apply to both ways of naming the day, so this stands outside the if. Without a
      // list the job is set for all twelve months.
      ApplyJobMonths(Job, ZQBArg(Token, 9));
      break;
    case 4:
      // This run type takes an interval and no weekday list. All seven days therefore stay false,
      // which must not be read as a job with no day to run on.
      Job->SetInterval(JobInterval(ZQBArg(Token, 5)));
      break;
    case 5:
    case 7:
    case 8:
      // These run types combine an interval with the weekday list: the number is checked first, so
      // a refused interval leaves the days cleared, and the error then ends the whole bracket.
      Job->SetInterval(JobInterval(ZQBArg(Token, 5)));
      ApplyJobDays(Job, ZQBArg(Token, 6));
      break;
    default:
      break;
  }
  // The time window is applied for each run type, including 0, since it stands outside the switch.
  Job->SetStartTime(ClauseTime(ZQBArg(Token, 10)));
  Job->SetEndTime(ClauseTime(ZQBArg(Token, 11)));
  // Unlike the clauses after it, an unwritten category is reset to the empty string, so an ALTER
  // JOB has to repeat the category to keep it.
  TZQBExprToken* category = ZQBArg(Token, 12);
  Job->SetRunCategory(category != nullptr ? ClauseString(category) : std::u16string());
  // Description, version and attributes are touched only when written, so an ALTER JOB without
  // them keeps the old ones although the schedule around them is replaced.
  if (TZQBExprToken* description = ZQBArg(Token, 13))
    Job->SetDescription(ClauseString(description));
  if (TZQBExprToken* version = ZQBArg(Token, 14)) Job->SetUserVersion(ClauseCurrency(version));
  if (TZQBExprToken* attributes = ZQBArg(Token, 15)) Job->SetAttributes(ClauseString(attributes));
}

void TZQBLocalExprEvaluator::ApplyStoreDefinition(TZQBStore* Store, TZQBExprToken* Token) {
  if (TZQBExprToken* path = ZQBArg(Token, 1)) {
    // A local store: the remote settings stay as they were.
    Store->SetStoreType(ZQBStoreTypeLocal);
    // The in-memory flag and the path are set in this branch alone. A store altered from local to
    // remote therefore keeps its old path next to the remote settings.
    Store->SetInMemory(false);
    Store->SetPath(ClauseString(path));
  } else {
    Store->SetStoreType(ZQBStoreTypeRemote);
    // Address and host name exclude each other: setting one empties the other, so that an old
    // value can't compete with the new one after an ALTER. When neither clause is written, both
    // stay as they are. The address wins if both slots are filled.
    if (TZQBExprToken* address = ZQBArg(Token, 2)) {
      Store->SetAddress(ClauseString(address));
      Store->SetHostName(std::u16string());
    } else if (TZQBExprToken* host = ZQBArg(Token, 3)) {
      Store->SetHostName(ClauseString(host));
      Store->SetAddress(std::u16string());
    }
    // Port and service form the same kind of pair, with 0 as the cleared port. Altering a store
    // from port 12010 to a service name leaves the service set and the port 0.
    if (TZQBExprToken* port = ZQBArg(Token, 4)) {
      Store->SetPort(ClauseInteger(port));
      Store->SetService(std::u16string());
    } else if (TZQBExprToken* service = ZQBArg(Token, 5)) {
      Store->SetService(ClauseString(service));
      Store->SetPort(0);
    }
    Store->SetUserName(ZQBArgName(Token, 6));
    Store->SetPassword(ClauseString(ZQBArg(Token, 7)));
    Store->SetRemoteStore(ZQBArgName(Token, 8));
    // An unwritten signature or encryption password is the one this engine
    // is configured with (its built-in value only while nobody changed it).
    TZQBEngineManagerSettings& settings = SessionOf(DDLDatabaseManager()).Settings();
    // From here down to the ping settings an unwritten clause means a default, not the present
    // value. An ALTER STORE that names only a new host therefore also puts signature, encryption,
    // compression, timeout and ping back to their defaults.
    TZQBExprToken* signature = ZQBArg(Token, 9);
    Store->SetSignature(signature != nullptr ? ClauseString(signature) : settings.Signature());
    // Encryption is switched on by the mere presence of slot 10; the clause's value is not read.
    // The password below is stored in either case.
    Store->SetEncrypted(ZQBArg(Token, 10) != nullptr);
    TZQBExprToken* encryption = ZQBArg(Token, 11);
    Store->SetEncryptionPassword(encryption != nullptr ? ClauseString(encryption)
                                                       : settings.CommsEncryptionPassword());
    TZQBExprToken* compression = ZQBArg(Token, 12);
    Store->SetCompression(compression != nullptr ? ClauseInteger(compression)
                                                 : ZQBDefaultStoreCompression);
    TZQBExprToken* timeout = ZQBArg(Token, 13);
    Store->SetTimeout(timeout != nullptr ? ClauseInteger(timeout) : ZQBDefaultStoreTimeout);
    // The clause both switches pinging on and gives the interval, which is raised to the minimum
    // without an error: 3 becomes 10, while 60 stays 60. Without the clause pinging is off and the
    // interval returns to its default.
    if (TZQBExprToken* ping = ZQBArg(Token, 14)) {
      Store->SetPing(true);
      Store->SetPingInterval(std::max(ClauseInteger(ping), kMinimumPingInterval));
    } else {
      Store->SetPing(false);
      Store->SetPingInterval(ZQBDefaultStorePingInterval);
    }
  }
  // Description and attributes belong to local and remote stores alike, so they follow the branch.
  // They keep their present values when not written.
  if (TZQBExprToken* description = ZQBArg(Token, 15))
    Store->SetDescription(ClauseString(description));
  if (TZQBExprToken* attributes = ZQBArg(Token, 16)) Store->SetAttributes(ClauseString(attributes));
}

// Refuses a module whose type is 0 or 10 and lets each other type pass, whatever it is for.
// Whether the type suits a text filter, word generator or migrator is checked later, when such an
// object is created. The message names the module's path, so the path must be set before this is
// called.
void TZQBLocalExprEvaluator::CheckModule(TZQBModule* Module) {
  const int32_t type = Module->GetModuleType();
  const char16_t* message = nullptr;
  if (type == kNoModuleType)
    message = u"The module %s is not a valid ZorbricDB module";
  else if (type == kMissingModuleType)
    message = u"The module %s does not exist";
  if (message != nullptr)
    SessionOf(DDLDatabaseManager())
        .RaiseModuleError(Module, FormatMessageText(message, {Module->Path()}));
}

// ---- Databases -----------------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::CreateDatabase(TZQBExprToken* Token) {
  // Declared outside the bracket because Apply, End and Cancel work on the session that Begin
  // finds. Begin assigns it inside the bracket, so a failing SessionOf is raised there and not
  // ahead of it. The other CREATE and ALTER handlers follow the same pattern.
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kDatabaseKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        // What Begin returns is the state of the bracket: the same pointer is handed by reference
        // to Apply, End and Cancel.
        return session->BeginCreateDatabase(ZQBArgName(Token, 0));
      },
      [&](TZQBDatabaseContainer*& Database) { ApplyDatabaseDefinition(Database, Token); },
      [&](TZQBDatabaseContainer*& Database) { session->EndCreateDatabase(Database); },
      [&](TZQBDatabaseContainer*& Database) { session->CancelCreateDatabase(Database); });
  // A configuration statement works through its effect on the session and has no result token to
  // hand back.
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterDatabase(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kDatabaseKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        TDatabaseChange change;
        // Only the existing entry is known at this point. It is not changed by Apply; the new
        // definition goes into a separate object.
        change.Existing = session->BeginAlterDatabase(ZQBArgName(Token, 0));
        return change;
      },
      [&](TDatabaseChange& Change) {
        // A temporary copy with the entry's references takes the new
        // definition; EndAlterDatabase carries it over.
        Change.New = static_cast<TZQBDatabaseContainer*>(
            session->Config()->Databases()->GetNewObject(session->CurrentUser()));
        // The copy must be complete before the clauses are applied. ApplyDatabaseDefinition skips
        // unwritten encryption, description and attributes clauses, which then hold the entry's
        // values; assigning afterwards would overwrite the new definition with the old one.
        Change.New->Assign(Change.Existing, true);
        Change.New->SetTemporary(true);
        ApplyDatabaseDefinition(Change.New, Token);
      },
      [&](TDatabaseChange& Change) { session->EndAlterDatabase(Change.Existing, Change.New); },
      [&](TDatabaseChange& Change) { session->CancelAlterDatabase(Change.Existing, Change.New); });
  return nullptr;
}

// ---- Users and roles -------------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::CreateUser(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kUserKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateUser(ZQBArgName(Token, 0));
      },
      [&](TZQBUser*& User) { ApplyUserDefinition(User, Token); },
      [&](TZQBUser*& User) { session->EndCreateUser(User); },
      [&](TZQBUser*& User) { session->CancelCreateUser(User); });
  return nullptr;
}

// Unlike AlterDatabase, this makes no copy here: the clauses go straight into the object that
// BeginAlterUser returns, and undoing them after a failure is left to CancelAlterUser. Roles,
// jobs, stores, modules and the objects made of modules are altered in the same way.
TZQBExprToken* TZQBLocalExprEvaluator::AlterUser(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kUserKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterUser(ZQBArgName(Token, 0));
      },
      [&](TZQBUser*& User) { ApplyUserDefinition(User, Token); },
      [&](TZQBUser*& User) { session->EndAlterUser(User); },
      [&](TZQBUser*& User) { session->CancelAlterUser(User); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateRole(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kRoleKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateRole(ZQBArgName(Token, 0));
      },
      [&](TZQBRole*& Role) { ApplyRoleDefinition(Role, Token); },
      [&](TZQBRole*& Role) { session->EndCreateRole(Role); },
      [&](TZQBRole*& Role) { session->CancelCreateRole(Role); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterRole(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kRoleKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterRole(ZQBArgName(Token, 0));
      },
      [&](TZQBRole*& Role) { ApplyRoleDefinition(Role, Token); },
      [&](TZQBRole*& Role) { session->EndAlterRole(Role); },
      [&](TZQBRole*& Role) { session->CancelAlterRole(Role); });
  return nullptr;
}

// ---- Jobs and stores ---------------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::CreateJob(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kJobKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateJob(ZQBArgName(Token, 0));
      },
      [&](TZQBJob*& Job) { ApplyJobDefinition(Job, Token); },
      [&](TZQBJob*& Job) { session->EndCreateJob(Job); },
      [&](TZQBJob*& Job) { session->CancelCreateJob(Job); });
  return nullptr;
}

// Runs the same ApplyJobDefinition as CREATE JOB, so the statement must give the full schedule
// again: a job that ran on Mondays and is altered without a weekday list, under a run type that
// uses one, then runs on all seven days.
TZQBExprToken* TZQBLocalExprEvaluator::AlterJob(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kJobKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterJob(ZQBArgName(Token, 0));
      },
      [&](TZQBJob*& Job) { ApplyJobDefinition(Job, Token); },
      [&](TZQBJob*& Job) { session->EndAlterJob(Job); },
      [&](TZQBJob*& Job) { session->CancelAlterJob(Job); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateStore(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kStoreKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateStore(ZQBArgName(Token, 0));
      },
      [&](TZQBStore*& Store) { ApplyStoreDefinition(Store, Token); },
      [&](TZQBStore*& Store) { session->EndCreateStore(Store); },
      [&](TZQBStore*& Store) { session->CancelCreateStore(Store); });
  return nullptr;
}

// ApplyStoreDefinition reads a missing path as a remote store, so altering a local store without
// repeating its path turns it into a remote one.
TZQBExprToken* TZQBLocalExprEvaluator::AlterStore(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kStoreKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterStore(ZQBArgName(Token, 0));
      },
      [&](TZQBStore*& Store) { ApplyStoreDefinition(Store, Token); },
      [&](TZQBStore*& Store) { session->EndAlterStore(Store); },
      [&](TZQBStore*& Store) { session->CancelAlterStore(Store); });
  return nullptr;
}

// ---- Modules and the objects made of them -------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::CreateModule(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kModuleKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateModule(ZQBArgName(Token, 0));
      },
      [&](TZQBModule*& Module) {
        // The path is set before CheckModule at the end, which judges the module by it. An error
        // there is raised inside Apply, so the bracket cancels the creation and EndCreateModule is
        // not reached.
        if (TZQBExprToken* path = ZQBArg(Token, 1)) Module->SetPath(ClauseString(path));
        if (TZQBExprToken* description = ZQBArg(Token, 2))
          Module->SetDescription(ClauseString(description));
        CheckModule(Module);
      },
      [&](TZQBModule*& Module) { session->EndCreateModule(Module); },
      [&](TZQBModule*& Module) { session->CancelCreateModule(Module); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterModule(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kModuleKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterModule(ZQBArgName(Token, 0));
      },
      [&](TZQBModule*& Module) {
        // The library of the old path is let go before the new one is tried.
        Module->UnloadModule();
        // Path and description keep their values when not written. The check below runs even then,
        // so changing just the description of a module whose library has gone missing fails.
        if (TZQBExprToken* path = ZQBArg(Token, 1)) Module->SetPath(ClauseString(path));
        if (TZQBExprToken* description = ZQBArg(Token, 2))
          Module->SetDescription(ClauseString(description));
        CheckModule(Module);
      },
      [&](TZQBModule*& Module) { session->EndAlterModule(Module); },
      [&](TZQBModule*& Module) { session->CancelAlterModule(Module); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateTextFilter(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kTextFilterKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateTextFilter(ZQBArgName(Token, 0));
      },
      [&](TZQBTextFilter*& Filter) {
        // Slot 1 is the filter type, which word generators and migrators don't have; that is why
        // their module and description slots are one lower than here.
        Filter->SetFilterType(ClauseString(ZQBArg(Token, 1)));
        // The module is used below without a null test, so this relies on FindByName, called with
        // true, to raise for an unknown name instead of returning null.
        auto* module = static_cast<TZQBModule*>(
            session->Config()->Modules()->FindByName(ZQBArgName(Token, 2), true));
        Filter->SetModule(module);
        // A module of another type ends Apply with an error after it has already been attached to
        // the filter; the bracket then cancels the whole filter, so the attachment does not need
        // undoing here.
        module->CheckModuleType(kTextFilterModuleType);
        if (TZQBExprToken* description = ZQBArg(Token, 3))
          Filter->SetDescription(ClauseString(description));
      },
      [&](TZQBTextFilter*& Filter) { session->EndCreateTextFilter(Filter); },
      [&](TZQBTextFilter*& Filter) { session->CancelCreateTextFilter(Filter); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterTextFilter(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kTextFilterKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterTextFilter(ZQBArgName(Token, 0));
      },
      [&](TZQBTextFilter*& Filter) {
        // The description is the one clause an ALTER applies; the filter type and the module stay
        // those of the CREATE. The slot number is the same as in CreateTextFilter, so slots 1 and
        // 2 are passed over.
        if (TZQBExprToken* description = ZQBArg(Token, 3))
          Filter->SetDescription(ClauseString(description));
      },
      [&](TZQBTextFilter*& Filter) { session->EndAlterTextFilter(Filter); },
      [&](TZQBTextFilter*& Filter) { session->CancelAlterTextFilter(Filter); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateWordGenerator(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kWordGeneratorKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateWordGenerator(ZQBArgName(Token, 0));
      },
      [&](TZQBWordGenerator*& Generator) {
        // The module is in slot 1 here, and the type it must have is 300. The same order as for
        // text filters applies: find, attach, then check, with Cancel undoing all of it.
        auto* module = static_cast<TZQBModule*>(
            session->Config()->Modules()->FindByName(ZQBArgName(Token, 1), true));
        Generator->SetModule(module);
        module->CheckModuleType(kWordGeneratorModuleType);
        if (TZQBExprToken* description = ZQBArg(Token, 2))
          Generator->SetDescription(ClauseString(description));
      },
      [&](TZQBWordGenerator*& Generator) { session->EndCreateWordGenerator(Generator); },
      [&](TZQBWordGenerator*& Generator) { session->CancelCreateWordGenerator(Generator); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterWordGenerator(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kWordGeneratorKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterWordGenerator(ZQBArgName(Token, 0));
      },
      [&](TZQBWordGenerator*& Generator) {
        // The module of a word generator can't be changed by ALTER; a statement without a
        // description still runs Begin and End, but changes no property here.
        if (TZQBExprToken* description = ZQBArg(Token, 2))
          Generator->SetDescription(ClauseString(description));
      },
      [&](TZQBWordGenerator*& Generator) { session->EndAlterWordGenerator(Generator); },
      [&](TZQBWordGenerator*& Generator) { session->CancelAlterWordGenerator(Generator); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::CreateMigrator(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kMigratorKind).Create,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginCreateMigrator(ZQBArgName(Token, 0));
      },
      [&](TZQBMigrator*& Migrator) {
        // Follows CreateWordGenerator slot for slot, but needs a module of type 400. A module made
        // for word generators passes CheckModule when it is created and is refused here.
        auto* module = static_cast<TZQBModule*>(
            session->Config()->Modules()->FindByName(ZQBArgName(Token, 1), true));
        Migrator->SetModule(module);
        module->CheckModuleType(kMigratorModuleType);
        if (TZQBExprToken* description = ZQBArg(Token, 2))
          Migrator->SetDescription(ClauseString(description));
      },
      [&](TZQBMigrator*& Migrator) { session->EndCreateMigrator(Migrator); },
      [&](TZQBMigrator*& Migrator) { session->CancelCreateMigrator(Migrator); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::AlterMigrator(TZQBExprToken* Token) {
  TZQBLocalSessionManager* session = nullptr;
  RunDDLBracket(
      CodesOf(kMigratorKind).Alter,
      [&] {
        session = &SessionOf(DDLDatabaseManager());
        return session->BeginAlterMigrator(ZQBArgName(Token, 0));
      },
      [&](TZQBMigrator*& Migrator) {
        // As with the other objects made of modules, just the description can be altered; another
        // module takes a DROP and a new CREATE.
        if (TZQBExprToken* description = ZQBArg(Token, 2))
          Migrator->SetDescription(ClauseString(description));
      },
      [&](TZQBMigrator*& Migrator) { session->EndAlterMigrator(Migrator); },
      [&](TZQBMigrator*& Migrator) { session->CancelAlterMigrator(Migrator); });
  return nullptr;
}

// ---- Drop and rename ------------------------------------------------------------------------------

template <int32_t Kind>
TZQBExprToken* TZQBLocalExprEvaluator::DropConfigObject(TZQBExprToken* Token) {
  // A drop is a single call on the session, so it runs in RunDDLOperation and not in the bracket:
  // there is no object to fill in between and nothing for this handler to cancel.
  RunDDLOperation(CodesOf(Kind).Drop, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const std::u16string& name = ZQBArgName(Token, 0);
    // KEEP CONTENTS counts by its presence.
    const bool keepContents = ZQBArg(Token, 1) != nullptr;
    // Kind is a template argument, so each instantiation takes one fixed case. The keep-contents
    // flag reaches databases and stores; for the other kinds it is read but has no effect.
    switch (Kind) {
      case kDatabaseKind: session.DropDatabase(name, keepContents); break;
      case kJobKind: session.DropJob(name); break;
      case kStoreKind: session.DropStore(name, keepContents); break;
      case kMigratorKind: session.DropMigrator(name); break;
      case kRoleKind: session.DropRole(name); break;
      case kTextFilterKind: session.DropTextFilter(name); break;
      case kUserKind: session.DropUser(name); break;
      case kWordGeneratorKind: session.DropWordGenerator(name); break;
      case kModuleKind: session.DropModule(name); break;
      default: break;
    }
  });
  return nullptr;
}

// One body serves the nine kinds, as in DropConfigObject. Here slot 1 holds the new name, while
// for a drop the same slot is the keep-contents flag.
template <int32_t Kind>
TZQBExprToken* TZQBLocalExprEvaluator::RenameConfigObject(TZQBExprToken* Token) {
  RunDDLOperation(CodesOf(Kind).Rename, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const std::u16string& name = ZQBArgName(Token, 0);
    const std::u16string& newName = ZQBArgName(Token, 1);
    switch (Kind) {
      case kDatabaseKind: session.RenameDatabase(name, newName); break;
      case kJobKind: session.RenameJob(name, newName); break;
      case kStoreKind: session.RenameStore(name, newName); break;
      case kMigratorKind: session.RenameMigrator(name, newName); break;
      case kRoleKind: session.RenameRole(name, newName); break;
      case kTextFilterKind: session.RenameTextFilter(name, newName); break;
      case kUserKind: session.RenameUser(name, newName); break;
      case kWordGeneratorKind: session.RenameWordGenerator(name, newName); break;
      case kModuleKind: session.RenameModule(name, newName); break;
      // A kind without a case would rename nothing and report no error, so a new kind needs its
      // case here and in DropConfigObject as well as its row in CodesOf.
      default: break;
    }
  });
  return nullptr;
}

// ---- Registration --------------------------------------------------------------------------------

void ZQBRegisterSessionDDLHandlers() {
  using E = TZQBLocalExprEvaluator;
  using V = TZQBDDLVerb;
  // Nine kinds with four verbs each give 36 rows. Naming the drop and rename templates here also
  // instantiates them for each kind, which lets their bodies stay in this source file. The table
  // is static, so the rows outlive the call.
  static const TZQBDDLHandlerRegistration kHandlers[] = {
      {V::Create, kDatabaseKind, &E::CreateDatabase},
      {V::Alter, kDatabaseKind, &E::AlterDatabase},
      {V::Drop, kDatabaseKind, &E::DropConfigObject<kDatabaseKind>},
      {V::Rename, kDatabaseKind, &E::RenameConfigObject<kDatabaseKind>},
      {V::Create, kJobKind, &E::CreateJob},
      {V::Alter, kJobKind, &E::AlterJob},
      {V::Drop, kJobKind, &E::DropConfigObject<kJobKind>},
      {V::Rename, kJobKind, &E::RenameConfigObject<kJobKind>},
      {V::Create, kStoreKind, &E::CreateStore},
      {V::Alter, kStoreKind, &E::AlterStore},
      {V::Drop, kStoreKind, &E::DropConfigObject<kStoreKind>},
      {V::Rename, kStoreKind, &E::RenameConfigObject<kStoreKind>},
      {V::Create, kMigratorKind, &E::CreateMigrator},
      {V::Alter, kMigratorKind, &E::AlterMigrator},
      {V::Drop, kMigratorKind, &E::DropConfigObject<kMigratorKind>},
      {V::Rename, kMigratorKind, &E::RenameConfigObject<kMigratorKind>},
      {V::Create, kRoleKind, &E::CreateRole},
      {V::Alter, kRoleKind, &E::AlterRole},
      {V::Drop, kRoleKind, &E::DropConfigObject<kRoleKind>},
      {V::Rename, kRoleKind, &E::RenameConfigObject<kRoleKind>},
      {V::Create, kTextFilterKind, &E::CreateTextFilter},
      {V::Alter, kTextFilterKind, &E::AlterTextFilter},
      {V::Drop, kTextFilterKind, &E::DropConfigObject<kTextFilterKind>},
      {V::Rename, kTextFilterKind, &E::RenameConfigObject<kTextFilterKind>},
      {V::Create, kUserKind, &E::CreateUser},
      {V::Alter, kUserKind, &E::AlterUser},
      {V::Drop, kUserKind, &E::DropConfigObject<kUserKind>},
      {V::Rename, kUserKind, &E::RenameConfigObject<kUserKind>},
      {V::Create, kWordGeneratorKind, &E::CreateWordGenerator},
      {V::Alter, kWordGeneratorKind, &E::AlterWordGenerator},
      {V::Drop, kWordGeneratorKind, &E::DropConfigObject<kWordGeneratorKind>},
      {V::Rename, kWordGeneratorKind, &E::RenameConfigObject<kWordGeneratorKind>},
      {V::Create, kModuleKind, &E::CreateModule},
      {V::Alter, kModuleKind, &E::AlterModule},
      {V::Drop, kModuleKind, &E::DropConfigObject<kModuleKind>},
      {V::Rename, kModuleKind, &E::RenameConfigObject<kModuleKind>},
  };
  // The count is derived from the array itself, so adding rows needs no change here. Evaluators
  // that already exist do not gain these handlers, which is why this has to run before the session
  // makes its own.
  ZQBRegisterDDLHandlers(kHandlers, sizeof(kHandlers) / sizeof(kHandlers[0]));
}
