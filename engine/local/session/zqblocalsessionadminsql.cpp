// The administrative statements that work through the session manager:
// BACKUP and RESTORE DATABASE, SAVE and LOAD UPDATES, PUBLISH and UNPUBLISH
// DATABASE, COPY, RENAME and DELETE FILE, GRANT and REVOKE of privileges on
// databases and stores and of roles, DISCONNECT and REMOVE SERVER SESSION;
// and the job, store, migrator and collation forms of ENABLE, DISABLE, RESET
// and SET (DDL object kinds 5, 7, 21 to 24).
//
// They are methods of the evaluator, defined here because they call the
// session manager, which the evaluator library does not link:
// ZQBRegisterSessionAdminHandlers hands them to the statement and DDL
// tables of every evaluator made afterwards. The session manager is the one
// of the context's current database. Every handler but DISCONNECT and REMOVE
// runs in the evaluator's RunAdminOperation (a failure logged with the
// handler's function code and raised again); the success events are written
// only when the operation completed, never after a cancelled one.
#include <string>

#include "engine/catalog/zqbprivileges.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/session/zqblocalsessionfactory.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/values/zqbvalue.h"

namespace {

// Function codes of the handlers.
constexpr int32_t kBackupDatabaseCode = 51;
// The handlers that write a success event pass it the same code that they give RunAdminOperation,
// so success and failure of one statement appear in the log under one number.
constexpr int32_t kRestoreDatabaseCode = 53;
constexpr int32_t kPublishDatabaseCode = 55;
constexpr int32_t kUnpublishDatabaseCode = 56;
constexpr int32_t kSaveUpdatesCode = 57;
constexpr int32_t kLoadUpdatesCode = 59;
constexpr int32_t kGrantPrivilegeCode = 80;
constexpr int32_t kRevokePrivilegeCode = 81;
constexpr int32_t kGrantRoleCode = 82;
constexpr int32_t kRevokeRoleCode = 83;
constexpr int32_t kEnableJobCode = 96;
constexpr int32_t kDisableJobCode = 97;
constexpr int32_t kResetJobCode = 98;
constexpr int32_t kCopyFileCode = 410;
constexpr int32_t kRenameFileCode = 411;
constexpr int32_t kDeleteFileCode = 412;
constexpr int32_t kSetBackupsStoreCode = 52;
constexpr int32_t kSetFilesStoreCode = 400;
constexpr int32_t kSetUpdatesStoreCode = 58;
constexpr int32_t kSetMigratorCode = 50;

// DDL object kinds of ENABLE, DISABLE, RESET and SET handled here.
constexpr int32_t kJobKind = 5;
// A kind is matched together with a verb in the kDDL table below, so the number has to agree with
// the kind that the DDL side uses for the same object.
constexpr int32_t kMigratorKind = 7;
constexpr int32_t kBackupsStoreKind = 21;
constexpr int32_t kFilesStoreKind = 22;
constexpr int32_t kUpdatesStoreKind = 23;
constexpr int32_t kInformationCollateKind = 24;

// The compression of BACKUP and SAVE UPDATES when none is written.
constexpr int32_t kDefaultCompression = 6;

// Gives a pointer to a literal, which lives as long as the program, so the result can go straight
// into the argument list of a log message.
const char16_t* YesNo(bool Value) { return Value ? u"Yes" : u"No"; }

// The session manager that the current database of the evaluator's context
// belongs to.
TZQBLocalSessionManager& SessionOf(TZQBLocalDatabaseManager* Database) {
  // The database manager hands out its session manager under a more general type, and the cast
  // finds out whether it is a local one. Any other kind gives null here and ends the statement
  // before it has done any work.
  auto* services = dynamic_cast<TZQBLocalSessionServices*>(Database->SessionManager());
  if (services == nullptr)
    throw EZQBPlainException(u"An administrative statement needs a local session to work in");
  // A reference is returned and not a copy: whatever a handler changes through it is changed in
  // the session that the database belongs to.
  return services->Session();
}

}  // namespace

// ---- BACKUP, RESTORE, SAVE and LOAD UPDATES ----------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::BackupDatabase(TZQBExprToken* Token) {
  // The arguments are read by fixed position: 0 to 2 are names, 3 the table list, 4 the
  // description, 5 the compression, and 6 to 8 are markers. A clause that was not written is a
  // null argument, so positions never shift. Whatever builds the token has to keep the same
  // layout.
  RunAdminOperation(kBackupDatabaseCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const TZQBStringsArray tables = TableListNames(ZQBArg(Token, 3));
    const std::u16string description =
        ZQBArg(Token, 4) != nullptr ? ClauseString(ZQBArg(Token, 4)) : std::u16string();
    // The compression is held twice, as the number for the session manager and as the text for the
    // log event. Without the clause these are 6 and "6"; a clause of 9 replaces both, giving 9 and
    // "9".
    int32_t compression = kDefaultCompression;
    // This literal repeats kDefaultCompression and has to be changed along with it, or the event
    // would report another compression than the one used.
    std::u16string compressionText = u"6";
    if (TZQBExprToken* clause = ZQBArg(Token, 5)) {
      compression = ClauseInteger(clause);
      compressionText = clause->Value->AsString();
    }
    // For the three markers only their presence counts. Their tokens are not evaluated.
    const bool catalog = ZQBArg(Token, 6) != nullptr;
    const bool catalogOnly = ZQBArg(Token, 7) != nullptr;
    const bool excludeUpdates = ZQBArg(Token, 8) != nullptr;
    // The last parameter is the reverse of the clause. With the exclusion written, argument 8 is
    // present, excludeUpdates is true, false is passed here and the event says "Yes". The return
    // on a false result leaves only the lambda, so the handler itself still ends with its null
    // token.
    if (!session.BackupDatabase(ZQBArgName(Token, 0), ZQBArgName(Token, 1), ZQBArgName(Token, 2),
                                tables, description, compression, catalog, catalogOnly,
                                !excludeUpdates))
      return;
    // The eight values fill the %s marks by position, so a mark and its value must be added,
    // removed or moved together. The text reports the exclusion as it was written, not the
    // reversed flag of the call above.
    session.LogEvent(
        lcInformation, kBackupDatabaseCode, 0,
        FormatMessageText(u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: "
                          u"%s Compression: %s Catalog Included: %s Published Updates Excluded: %s",
                          {ZQBArgName(Token, 0), ZQBArgName(Token, 1), ZQBArgName(Token, 2),
                           TableListText(tables), description, compressionText, YesNo(catalog),
                           YesNo(excludeUpdates)}));
  });
  // These statements yield no value. The null token tells the caller that there is no result to
  // pass on.
  return nullptr;
}

// Built like BackupDatabase, with names in arguments 0 to 2 and tables in 3, but the markers start
// at 4, because this statement has neither a description nor a compression.
TZQBExprToken* TZQBLocalExprEvaluator::RestoreDatabase(TZQBExprToken* Token) {
  RunAdminOperation(kRestoreDatabaseCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const TZQBStringsArray tables = TableListNames(ZQBArg(Token, 3));
    const bool catalog = ZQBArg(Token, 4) != nullptr;
    const bool resetPublished = ZQBArg(Token, 6) != nullptr;
    // Arguments 4, 5 and 6 go in as flags in that order. The middle one is tested in place, since
    // the event text does not use it, while the other two are kept in variables for both uses.
    if (!session.RestoreDatabase(ZQBArgName(Token, 0), ZQBArgName(Token, 1), ZQBArgName(Token, 2),
                                 tables, catalog, ZQBArg(Token, 5) != nullptr, resetPublished))
      return;
    session.LogEvent(
        lcInformation, kRestoreDatabaseCode, 0,
        FormatMessageText(u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog "
                          u"Included: %s Published Tables Reset: %s",
                          {ZQBArgName(Token, 0), ZQBArgName(Token, 1), ZQBArgName(Token, 2),
                           TableListText(tables), YesNo(catalog), YesNo(resetPublished)}));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::SaveDatabaseUpdates(TZQBExprToken* Token) {
  // Arguments 0 to 5 have the same layout as in BackupDatabase, so description and compression are
  // worked out in the same way. Argument 6 is the only marker.
  RunAdminOperation(kSaveUpdatesCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const TZQBStringsArray tables = TableListNames(ZQBArg(Token, 3));
    const std::u16string description =
        ZQBArg(Token, 4) != nullptr ? ClauseString(ZQBArg(Token, 4)) : std::u16string();
    int32_t compression = kDefaultCompression;
    // As in BackupDatabase, this text has to stay equal to kDefaultCompression. It is logged when
    // no compression clause was written.
    std::u16string compressionText = u"6";
    if (TZQBExprToken* clause = ZQBArg(Token, 5)) {
      compression = ClauseInteger(clause);
      compressionText = clause->Value->AsString();
    }
    // The statement always takes the saved changes out of the change logs.
    if (!session.SaveDatabaseUpdates(ZQBArgName(Token, 0), ZQBArgName(Token, 1),
                                     ZQBArgName(Token, 2), tables, true, description, compression,
                                     ZQBArg(Token, 6) != nullptr))
      return;
    session.LogEvent(
        lcInformation, kSaveUpdatesCode, 0,
        FormatMessageText(u"Database: %s Updates Name: %s Destination: %s Tables: %s "
                          u"Description: %s Compression: %s",
                          {ZQBArgName(Token, 0), ZQBArgName(Token, 1), ZQBArgName(Token, 2),
                           TableListText(tables), description, compressionText}));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::LoadDatabaseUpdates(TZQBExprToken* Token) {
  RunAdminOperation(kLoadUpdatesCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const TZQBStringsArray tables = TableListNames(ZQBArg(Token, 3));
    // The options are a set of bits: each TZQBLoadUpdatesOption stands for the bit whose position
    // is its own value. Zero is the empty set, which is passed when none of the four markers is
    // written.
    TZQBLoadUpdatesOptions options = 0;
    // The order here is that of the arguments: entry i belongs to argument 4 + i. It need not
    // follow the order of the enumeration, but moving an entry would tie a clause to the wrong
    // option.
    static const TZQBLoadUpdatesOption kMarkers[] = {
        loMergeDuplicateInserts, loIgnoreMissingUpdates, loInsertMissingUpdates,
        loDisableTriggers};
    // With arguments 4 and 6 present, i is 0 and 2, so the bits of loMergeDuplicateInserts and
    // loInsertMissingUpdates are set and the other two stay clear. The bound of 4 is the length of
    // kMarkers, and both must change together.
    for (int32_t i = 0; i < 4; ++i)
      if (ZQBArg(Token, 4 + i) != nullptr) options |= 1 << kMarkers[i];
    if (!session.LoadDatabaseUpdates(ZQBArgName(Token, 0), ZQBArgName(Token, 1),
                                     ZQBArgName(Token, 2), tables, options))
      return;
    session.LogEvent(lcInformation, kLoadUpdatesCode, 0,
                     FormatMessageText(u"Database: %s Updates Name: %s Destination: %s Tables: %s",
                                       {ZQBArgName(Token, 0), ZQBArgName(Token, 1),
                                        ZQBArgName(Token, 2), TableListText(tables)}));
  });
  return nullptr;
}

// ---- PUBLISH and UNPUBLISH ------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::PublishDatabase(TZQBExprToken* Token) {
  RunAdminOperation(kPublishDatabaseCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const TZQBStringsArray tables = TableListNames(ZQBArg(Token, 1));
    // The choice is carried by the kind of token, not by its name or value, so its TokenID is
    // passed on. Zero stands for a statement without this clause.
    const int32_t publishBy = ZQBArg(Token, 2) != nullptr ? ZQBArg(Token, 2)->TokenID : 0;
    // A false result ends the lambda here, ahead of the event.
    if (!session.PublishDatabase(ZQBArgName(Token, 0), tables, publishBy)) return;
    session.LogEvent(lcInformation, kPublishDatabaseCode, 0,
                     FormatMessageText(u"Database: %s Tables: %s",
                                       {ZQBArgName(Token, 0), TableListText(tables)}));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::UnpublishDatabase(TZQBExprToken* Token) {
  // The same steps as PublishDatabase, without the clause in argument 2.
  RunAdminOperation(kUnpublishDatabaseCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    const TZQBStringsArray tables = TableListNames(ZQBArg(Token, 1));
    if (!session.UnpublishDatabase(ZQBArgName(Token, 0), tables)) return;
    session.LogEvent(lcInformation, kUnpublishDatabaseCode, 0,
                     FormatMessageText(u"Database: %s Tables: %s",
                                       {ZQBArgName(Token, 0), TableListText(tables)}));
  });
  return nullptr;
}

// ---- Files in stores ------------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::CopyStoreFile(TZQBExprToken* Token) {
  // The session manager takes argument 1 before argument 0, while arguments 2 and 3 follow in the
  // order of the token. All four are names, so a mix-up would compile without complaint.
  RunAdminOperation(kCopyFileCode, [&] {
    // A cancelled copy keeps no destination file and reports no success.
    SessionOf(DDLDatabaseManager())
        .CopyStoreFile(ZQBArgName(Token, 1), ZQBArgName(Token, 0), ZQBArgName(Token, 2),
                       ZQBArgName(Token, 3));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RenameStoreFile(TZQBExprToken* Token) {
  RunAdminOperation(kRenameFileCode, [&] {
    // Arguments 1 and 0 change places here too, and argument 2 comes last.
    SessionOf(DDLDatabaseManager())
        .RenameStoreFile(ZQBArgName(Token, 1), ZQBArgName(Token, 0), ZQBArgName(Token, 2));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DeleteStoreFile(TZQBExprToken* Token) {
  RunAdminOperation(kDeleteFileCode, [&] {
    // Keeps the order of the two calls above, argument 1 and then argument 0.
    SessionOf(DDLDatabaseManager()).DeleteStoreFile(ZQBArgName(Token, 1), ZQBArgName(Token, 0));
  });
  return nullptr;
}

// ---- GRANT and REVOKE -------------------------------------------------------------------------

void TZQBLocalExprEvaluator::GrantOrRevokePrivileges(TZQBExprToken* Token, bool Grant) {
  // GRANT and REVOKE share this body. The flag picks the function code here and the call to make
  // for each pair further down; everything else is the same for both.
  RunAdminOperation(Grant ? kGrantPrivilegeCode : kRevokePrivilegeCode, [&] {
    // The session is looked up before the object kind is known, so a statement on a table or view
    // needs a local session as well, although its privileges are set through the database manager.
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    TZQBExprToken* privileges = ZQBArg(Token, 0);
    TZQBExprToken* object = ZQBArg(Token, 1);
    TZQBExprToken* grantees = ZQBArg(Token, 2);
    // Privilege-major: every grantee of the first privilege, then the next.
    for (int32_t p = 0; privileges != nullptr && p < privileges->NumArguments(); ++p) {
      // The name is turned into its number once for each privilege, and that number then serves
      // all grantees. A later privilege name is not looked at until the earlier ones have been
      // dealt with.
      const int32_t privilege = GetPrivilegeNumber(ZQBArgName(privileges, p));
      // Privileges P1 and P2 for grantees A and B give four calls, in the order P1 to A, P1 to B,
      // P2 to A, P2 to B. If either list is null or empty, no call is made.
      for (int32_t g = 0; grantees != nullptr && g < grantees->NumArguments(); ++g) {
        const std::u16string& grantee = ZQBArgName(grantees, g);
        // The object token has to be present as soon as both lists have entries, because its type
        // decides who keeps the privilege: the session manager for databases and stores, the
        // database manager for catalogue objects.
        switch (object->TokenType) {
          case ttDATABASE:
          case ttSTORE: {
            // Only the two labels above lead here, so whatever is not a database must be a store.
            // A further label would need its own branch in this choice.
            const TZQBPrivilegedConfigObjectType type =
                object->TokenType == ttDATABASE ? otDatabase : otStore;
            if (Grant)
              session.GrantPrivilege(grantee, object->Name, type, privilege);
            else
              session.RevokePrivilege(grantee, object->Name, type, privilege);
            break;
          }
          case ttTABLE:
          case ttVIEW:
          case ttPROCEDURE:
          case ttFUNCTION: {
            // Tables, views, procedures and functions take their privileges
            // in the catalogue of the database the statement runs in.
            const TZQBPrivilegedCatalogObjectType type =
                object->TokenType == ttTABLE  ? otTable
                : object->TokenType == ttVIEW ? otView
                : object->TokenType == ttPROCEDURE ? otProcedure
                                                   : otFunction;
            // This is the same manager from which SessionOf found the session, so both kinds of
            // privilege start from the evaluator's current database.
            TZQBLocalDatabaseManager* database = DDLDatabaseManager();
            if (Grant)
              database->GrantPrivilege(grantee, object->Name, type, privilege);
            else
              database->RevokePrivilege(grantee, object->Name, type, privilege);
            break;
          }
          // Any other token type is refused, so a new object kind needs a case above before it can
          // be used.
          default:
            ZQBRaiseNotBuilt("GRANT and REVOKE of this object kind");
        }
      }
    }
  });
}

// The handler table takes methods with the token as their only parameter, so GRANT and REVOKE each
// need a method of their own to supply the flag.
TZQBExprToken* TZQBLocalExprEvaluator::GrantPrivileges(TZQBExprToken* Token) {
  GrantOrRevokePrivileges(Token, true);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RevokePrivileges(TZQBExprToken* Token) {
  GrantOrRevokePrivileges(Token, false);
  return nullptr;
}

void TZQBLocalExprEvaluator::GrantOrRevokeRoles(TZQBExprToken* Token, bool Grant) {
  // Every role is paired with every user, one call for each pair: roles R1 and R2 for users A and
  // B give R1 to A, R1 to B, R2 to A, R2 to B. A null list means that nothing is done.
  RunAdminOperation(Grant ? kGrantRoleCode : kRevokeRoleCode, [&] {
    TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
    TZQBExprToken* roles = ZQBArg(Token, 0);
    TZQBExprToken* users = ZQBArg(Token, 1);
    for (int32_t r = 0; roles != nullptr && r < roles->NumArguments(); ++r)
      for (int32_t u = 0; users != nullptr && u < users->NumArguments(); ++u) {
        // The user is the first parameter and the role the second, the reverse of the loop order
        // and of the token, where the roles are argument 0.
        if (Grant)
          session.GrantRole(ZQBArgName(users, u), ZQBArgName(roles, r));
        else
          session.RevokeRole(ZQBArgName(users, u), ZQBArgName(roles, r));
      }
  });
}

TZQBExprToken* TZQBLocalExprEvaluator::GrantRoles(TZQBExprToken* Token) {
  GrantOrRevokeRoles(Token, true);
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RevokeRoles(TZQBExprToken* Token) {
  GrantOrRevokeRoles(Token, false);
  return nullptr;
}

// ---- Server sessions ----------------------------------------------------------------------------

TZQBExprToken* TZQBLocalExprEvaluator::DisconnectSession(TZQBExprToken* Token) {
  TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
  // The session is given by number, read from the clause in argument 0. An error goes straight to
  // the caller, as there is no RunAdminOperation around this call to log it under a function code.
  session.DisconnectSession(ClauseInteger(ZQBArg(Token, 0)));
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::RemoveSession(TZQBExprToken* Token) {
  TZQBLocalSessionManager& session = SessionOf(DDLDatabaseManager());
  session.RemoveSession(ClauseInteger(ZQBArg(Token, 0)));
  return nullptr;
}

// ---- ENABLE, DISABLE and RESET of jobs --------------------------------------------------------

namespace {

// ENABLE or DISABLE JOB j (JOBS without a job). The engine manager switches
// the job in the server's job session, which works as the System user: the
// caller's own rights are checked here.
void SwitchJobs(TZQBLocalSessionManager& Session, const TZQBExprToken* Job, bool Enable) {
  const char16_t* verb = Enable ? u"ENABLE" : u"DISABLE";
  // The statement is put together again as text because both checks below take it. Enabling a job
  // called Nightly gives "ENABLE JOB Nightly"; disabling without a job gives "DISABLE JOBS".
  const std::u16string text = Job != nullptr
                                  ? FormatMessageText(u"%s JOB %s", {verb, Job->Name})
                                  : FormatMessageText(u"%s JOBS", {verb});
  // Both checks must stay ahead of the engine calls, which do not run under the caller's rights.
  // No result is tested here, so a refusal has to arrive as an exception to stop the switch.
  Session.CheckLoggedIn(text);
  Session.RequireAdministrator(text);
  TZQBEngineManager* engine = Session.EngineManager();
  // The tests for a job come first, so the last two branches are reached only with a null Job,
  // which means all jobs.
  if (Job != nullptr && Enable)
    engine->EnableJob(Job->Name);
  else if (Job != nullptr)
    engine->DisableJob(Job->Name);
  else if (Enable)
    engine->EnableJobs();
  else
    engine->DisableJobs();
  // Reached only when the engine call has returned normally; an exception from it leaves the
  // session's jobs table as it was.
  Session.ResetJobsTable();
}

}  // namespace

TZQBExprToken* TZQBLocalExprEvaluator::EnableJob(TZQBExprToken* Token) {
  // The argument is passed as a token and not as a name, because SwitchJobs takes a null token to
  // mean all jobs.
  RunAdminOperation(kEnableJobCode,
                    [&] { SwitchJobs(SessionOf(DDLDatabaseManager()), ZQBArg(Token, 0), true); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::DisableJob(TZQBExprToken* Token) {
  RunAdminOperation(kDisableJobCode,
                    [&] { SwitchJobs(SessionOf(DDLDatabaseManager()), ZQBArg(Token, 0), false); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::ResetJob(TZQBExprToken* Token) {
  // Only the job's name is passed, and the session manager does the whole work; SwitchJobs has no
  // part in this form.
  RunAdminOperation(kResetJobCode,
                    [&] { SessionOf(DDLDatabaseManager()).ResetJob(ZQBArgName(Token, 0)); });
  return nullptr;
}

// ---- SET of the session's stores, migrator and information collation -------------------------

TZQBExprToken* TZQBLocalExprEvaluator::SetBackupsStore(TZQBExprToken* Token) {
  // The store is a setting of the session manager, not of this evaluator, so it is reached through
  // the current database like the other SET forms below.
  RunAdminOperation(kSetBackupsStoreCode,
                    [&] { SessionOf(DDLDatabaseManager()).SetBackupsStore(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::SetFilesStore(TZQBExprToken* Token) {
  RunAdminOperation(kSetFilesStoreCode,
                    [&] { SessionOf(DDLDatabaseManager()).SetFilesStore(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::SetUpdatesStore(TZQBExprToken* Token) {
  RunAdminOperation(kSetUpdatesStoreCode,
                    [&] { SessionOf(DDLDatabaseManager()).SetUpdatesStore(ZQBArgName(Token, 0)); });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::SetInformationCollate(TZQBExprToken* Token) {
  // The function code is a constant declared outside this file, unlike those of the other
  // handlers, which are listed at the top.
  RunAdminOperation(ZQBSetInformationCollateFunctionCode, [&] {
    // Without a name the default collation.
    SessionOf(DDLDatabaseManager()).SetInformationCollation(ZQBArgName(Token, 0));
  });
  return nullptr;
}

TZQBExprToken* TZQBLocalExprEvaluator::SetMigrator(TZQBExprToken* Token) {
  RunAdminOperation(kSetMigratorCode,
                    [&] { SessionOf(DDLDatabaseManager()).SetMigrator(ZQBArgName(Token, 0)); });
  return nullptr;
}

// ---- Registration ---------------------------------------------------------------------------------

void ZQBRegisterSessionAdminHandlers() {
  using E = TZQBLocalExprEvaluator;
  // Pairs each statement operator with its method. The array is static, so it stays valid after
  // this function has returned. A new handler can be reached through the table only once it has a
  // row here.
  static const TZQBStatementHandlerRegistration kStatements[] = {
      {toBACKUPDB, &E::BackupDatabase},
      {toRESTOREDB, &E::RestoreDatabase},
      {toSAVEDBUPDATES, &E::SaveDatabaseUpdates},
      {toLOADDBUPDATES, &E::LoadDatabaseUpdates},
      {toPUBLISH, &E::PublishDatabase},
      {toUNPUBLISH, &E::UnpublishDatabase},
      {toCOPYFILE, &E::CopyStoreFile},
      {toRENAMEFILE, &E::RenameStoreFile},
      {toDELETEFILE, &E::DeleteStoreFile},
      {toGRANTPRIVILEGES, &E::GrantPrivileges},
      {toREVOKEPRIVILEGES, &E::RevokePrivileges},
      {toGRANTROLES, &E::GrantRoles},
      {toREVOKEROLES, &E::RevokeRoles},
      {toDISCONNECTSESSION, &E::DisconnectSession},
      {toREMOVESESSION, &E::RemoveSession},
  };
  // The count is worked out from the array, so adding or removing a row needs no other change.
  ZQBRegisterStatementHandlers(kStatements, sizeof(kStatements) / sizeof(kStatements[0]));
  using V = TZQBDDLVerb;
  // A row is found by verb and kind together. kJobKind therefore stands three times, once each for
  // Enable, Disable and Reset, and Set stands five times with five different kinds. A pair should
  // not appear twice.
  static const TZQBDDLHandlerRegistration kDDL[] = {
      {V::Enable, kJobKind, &E::EnableJob},
      {V::Disable, kJobKind, &E::DisableJob},
      {V::Reset, kJobKind, &E::ResetJob},
      {V::Set, kBackupsStoreKind, &E::SetBackupsStore},
      {V::Set, kFilesStoreKind, &E::SetFilesStore},
      {V::Set, kUpdatesStoreKind, &E::SetUpdatesStore},
      {V::Set, kInformationCollateKind, &E::SetInformationCollate},
      {V::Set, kMigratorKind, &E::SetMigrator},
  };
  ZQBRegisterDDLHandlers(kDDL, sizeof(kDDL) / sizeof(kDDL[0]));
}
