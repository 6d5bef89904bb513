// Log events of the session (LogEvent, LogException) and its fixed status
// messages: the object-status families in three phases, the one-shot success
// messages and the statement status texts (see README, Log events and status
// messages).
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqblogmgr.h"
#include "engine/sql/zqbexpr.h"
#include "engine/values/zqbdatetime.h"
#include "platform/zqbpltext.h"

#include <cstdio>

namespace {

// The edition text of every event a local session writes.
constexpr std::u16string_view kProductType = u"Standard";

// Codes LogEvent turns from whatever category it was given into a warning: this one and
// kRowNotVisibleCode.
constexpr int32_t kRowModifiedCode = 1008;
constexpr int32_t kRowNotVisibleCode = 1010;
// LogException drops an exception with this code without writing an event.
constexpr int32_t kRowLockCode = 1005;

// Template sets of the object-status family: A one object, B object and
// target, C file in a store, D grant and revoke.
constexpr std::u16string_view kA0 = u"%s the %s %s...";
// In each set the digit is the phase: 0 for the start, 1 for an operation that did not complete, 2
// for success. Phase 0 takes a verb form ("Creating"), phase 1 a noun ("creation") and phase 2 a
// participle ("created"). Placeholders are filled by position, so a changed word order here needs
// the same change in the argument lists below.
constexpr std::u16string_view kA1 = u"The %s of the %s %s did not complete";
constexpr std::u16string_view kA2 = u"The %s %s was %s successfully";
constexpr std::u16string_view kB0 = u"%s the %s %s to the %s %s...";
constexpr std::u16string_view kB1 = u"The %s of the %s %s to the %s %s did not complete";
// The participle stands between the object and its target here, so it is the third argument, while
// in kB0 and kB1 the verb or noun comes first.
constexpr std::u16string_view kB2 = u"The %s %s was %s successfully to the %s %s";
constexpr std::u16string_view kC0 = u"%s the file %s in the %s %s...";
constexpr std::u16string_view kC1 = u"The %s of the file %s in the %s %s did not complete";
// The participle is the last argument in this template, after file, store type and store name.
constexpr std::u16string_view kC2 = u"The file %s in the %s %s was %s successfully";
constexpr std::u16string_view kD0 = u"%s the %s %s on the %s %s...";
constexpr std::u16string_view kD1 = u"The %s of the %s %s on the %s %s did not complete";
constexpr std::u16string_view kD2 = u"The %s %s was %s successfully on the %s %s";
constexpr std::u16string_view kSettingEnabled = u"%s enabled";
constexpr std::u16string_view kSettingDisabled = u"%s disabled";

// Statement status texts.
constexpr std::u16string_view kExecuting = u"Executing the %s...";
constexpr std::u16string_view kFailed = u"The execution of the %s did not complete";
// Used for a timed statement that has a row count; kFailedTime serves a timed one without, and
// kFailed an untimed one. The three kDone texts are chosen in the same way.
constexpr std::u16string_view kFailedRows =
    u"The execution of the %s did not complete, %s rows were affected in %s seconds";
constexpr std::u16string_view kFailedTime =
    u"The execution of the %s did not complete and was stopped at %s seconds";
constexpr std::u16string_view kDone = u"The %s was executed successfully";
constexpr std::u16string_view kDoneRows =
    u"The %s was executed successfully, %s rows were affected in %s seconds";
constexpr std::u16string_view kDoneTime = u"The %s was executed successfully in %s seconds";

std::u16string TypeOf(TZQBConfigObject* Object) { return Object->GetTypeName(); }
std::u16string NameOf(TZQBConfigObject* Object) { return Object->GetName(); }

// Seconds of a time in milliseconds, as the shortest general floating-point
// text with a point as its decimal separator ("1.5", "0.25", "12").
std::u16string SecondsText(uint32_t ElapsedMilliseconds) {
  // The conversion to double comes before the division, since an integer division would lose the
  // fraction: 1500 gives 1.5 and 250 gives 0.25, where whole numbers would give 1 and 0.
  return FloatToString(double(ElapsedMilliseconds) / 1000.0);
}

// The debugger's output: where a log failure goes that must not replace the
// exception being logged.
void ReportLogFailure(const std::exception& LogFailure) {
  // Goes to stderr and not through LogEvent, which has just failed.
  std::fprintf(stderr, "ZorbricDB: the log event could not be written (%s)\n", LogFailure.what());
}

}  // namespace

// ---- Log events -----------------------------------------------------------------------

void TZQBLocalSessionManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                       int32_t EventErrorCode,
                                       const std::u16string& EventDescription) {
  // The category is changed before the filter below looks at it. An event passed as lcError with
  // code 1008 is therefore kept or dropped by the setting for warnings, not by the one for errors.
  if (EventErrorCode == kRowModifiedCode || EventErrorCode == kRowNotVisibleCode)
    EventCategory = lcWarning;
  if (!IsLogCategoryIncluded(FSettings->LogCategories(), EventCategory)) return;
  // A session that is not open has no log.
  if (!FEvent || !FLogManager || !FLogManager->Opened()) return;
  // FEvent is one object used again for each event, so every field must be set or cleared here or
  // in FillLogEvent; a field left out would carry the value of the event before.
  FEvent->Category = EventCategory;
  FEvent->FunctionCode = EventFunctionCode;
  FEvent->ErrorCode = EventErrorCode;
  FEvent->Description = EventDescription;
  // Cleared because the description is new, and what was noted for an earlier one does not belong
  // to it.
  FEvent->DescriptionSecrets.clear();
  FEvent->DateTime = CurrentTimeStamp(false);
  FillLogEvent();
  FLogManager->LogEvent(*FEvent);
}

// Supplies the fields that describe the engine, process, thread and session and do not depend on
// the event itself. They are read anew for each event, so a changed user or session description
// shows from the next event on. Address and Encrypted are set to empty and false each time.
void TZQBLocalSessionManager::FillLogEvent() {
  FEvent->Version = EngineManager()->Version();
  FEvent->Build = EngineManager()->BuildNumber();
  FEvent->ProductType = std::u16string(kProductType);
  FEvent->UserName = FCurrentUserName;
  FEvent->ProcessName = ProcessName();
  FEvent->ThreadID = int32_t(TZQBEnvironment::GetThreadID());
  FEvent->SessionID = Handle();
  FEvent->SessionName = Name();
  FEvent->SessionDescription = Description();
  FEvent->Address.clear();
  FEvent->Encrypted = false;
}

// Meant to be called while an exception is being handled: nothing derived from std::exception, nor
// anything else thrown while logging, leaves this method. All events start as lcError, but
// LogEvent still applies its own rule, so an engine error 1010 ends up as a warning.
void TZQBLocalSessionManager::LogException(const std::exception& E, int32_t FunctionCode) {
  try {
    // The most informative type is tried first: an EZQBException brings its own code and text. The
    // other two branches have no engine code and log ZQBNonEngineErrorCode instead.
    if (const auto* engineError = dynamic_cast<const EZQBException*>(&E)) {
      // A row lock failure returns before LogEvent, so it appears in the log under no category at
      // all.
      if (engineError->ErrorCode() == kRowLockCode) return;
      LogEvent(lcError, FunctionCode, engineError->ErrorCode(), engineError->ErrorMsg());
    } else if (const auto* baseError = dynamic_cast<const EZQBBaseException*>(&E)) {
      LogEvent(lcError, FunctionCode, ZQBNonEngineErrorCode, baseError->Message());
    } else {
      // what() is a narrow string and is read as UTF-8 to fit the event's UTF-16 description.
      LogEvent(lcError, FunctionCode, ZQBNonEngineErrorCode, zqbpl::Utf8ToUtf16(E.what()));
    }
  } catch (const std::exception& LogFailure) {
    // The exception being logged is what the caller raises; a failing log
    // must not take its place.
    ReportLogFailure(LogFailure);
  } catch (...) {
  }
}

std::u16string TZQBLocalSessionManager::GetFixedText(bool Fixed) {
  return Fixed ? u"Fixed" : u"Not Fixed";
}

// ---- Status messages -------------------------------------------------------------------

void TZQBLocalSessionManager::Status(const std::u16string& Text) { StatusMessage(Text, false); }

// Shared by the Report methods for one object, which differ only in the three words they pass.
// With type "table", name "Orders" and the words of ReportCreateStatus, phase 0 gives "Creating
// the table Orders...", phase 1 "The creation of the table Orders did not complete" and phase 2
// "The table Orders was created successfully".
void TZQBLocalSessionManager::ReportObjectStatus(int32_t Phase, TZQBConfigObject* Object,
                                                 const char16_t* Verb, const char16_t* Noun,
                                                 const char16_t* Participle,
                                                 const std::u16string& Detail) {
  switch (Phase) {
    case 0: {
      std::u16string name = NameOf(Object);
      // Detail is joined to the name, so that "Orders" with the detail "step 2" reads "Orders -
      // step 2" before the closing dots. Phases 1 and 2 ignore it.
      if (!Detail.empty()) name += u" - " + Detail;
      Status(FormatMessageText(kA0, {Verb, TypeOf(Object), name}));
      break;
    }
    case 1:
      Status(FormatMessageText(kA1, {Noun, TypeOf(Object), NameOf(Object)}));
      break;
    case 2:
      Status(FormatMessageText(kA2, {TypeOf(Object), NameOf(Object), Participle}));
      break;
    // A phase outside 0 to 2 sends nothing and raises nothing.
    default:
      break;
  }
}

void TZQBLocalSessionManager::ReportCreateStatus(int32_t Phase, TZQBConfigObject* Object) {
  ReportObjectStatus(Phase, Object, u"Creating", u"creation", u"created");
}
// Detail can name the part being worked on. It shows only in the starting message, so passing it
// in the later phases has no effect.
void TZQBLocalSessionManager::ReportAlterStatus(int32_t Phase, TZQBConfigObject* Object,
                                                const std::u16string& Detail) {
  ReportObjectStatus(Phase, Object, u"Altering", u"alteration", u"altered", Detail);
}
void TZQBLocalSessionManager::ReportDropStatus(int32_t Phase, TZQBConfigObject* Object) {
  ReportObjectStatus(Phase, Object, u"Dropping", u"drop", u"dropped");
}
void TZQBLocalSessionManager::ReportRenameStatus(int32_t Phase, TZQBConfigObject* Object) {
  ReportObjectStatus(Phase, Object, u"Renaming", u"rename", u"renamed");
}
void TZQBLocalSessionManager::ReportEmptyStatus(int32_t Phase, TZQBConfigObject* Table) {
  ReportObjectStatus(Phase, Table, u"Emptying", u"empty", u"emptied");
}
void TZQBLocalSessionManager::ReportVerifyStatus(int32_t Phase, TZQBConfigObject* Object,
                                                 const std::u16string& Detail) {
  ReportObjectStatus(Phase, Object, u"Verifying", u"verify", u"verified", Detail);
}
void TZQBLocalSessionManager::ReportOptimizeStatus(int32_t Phase, TZQBConfigObject* Table) {
  ReportObjectStatus(Phase, Table, u"Optimizing", u"optimization", u"optimized");
}
void TZQBLocalSessionManager::ReportImportStatus(int32_t Phase, TZQBConfigObject* Table) {
  ReportObjectStatus(Phase, Table, u"Importing", u"import", u"imported");
}
void TZQBLocalSessionManager::ReportExportStatus(int32_t Phase, TZQBConfigObject* Table) {
  ReportObjectStatus(Phase, Table, u"Exporting", u"export", u"exported");
}
void TZQBLocalSessionManager::ReportBackupStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Backing up", u"back up", u"backed up");
}
void TZQBLocalSessionManager::ReportRestoreStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Restoring", u"restore", u"restored");
}
void TZQBLocalSessionManager::ReportMigrateStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Migrating", u"migrate", u"migrated");
}
void TZQBLocalSessionManager::ReportPublishStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Publishing", u"publish", u"published");
}
void TZQBLocalSessionManager::ReportUnpublishStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Unpublishing", u"unpublish", u"unpublished");
}
// The verb carries its own "for", because the template goes on with "the": a database Sales gives
// "Saving updates for the database Sales..." if its type name is "database".
void TZQBLocalSessionManager::ReportSaveUpdatesStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Saving updates for", u"updates save", u"saved");
}
void TZQBLocalSessionManager::ReportLoadUpdatesStatus(int32_t Phase, TZQBConfigObject* Database) {
  ReportObjectStatus(Phase, Database, u"Loading updates for", u"updates load", u"loaded");
}

// Needs two objects and so uses set B instead of ReportObjectStatus. The phases mean the same, and
// any other value sends nothing. For databases A1 and B1, phase 1 reads "The comparison of the
// database A1 to the database B1 did not complete", given the type name "database".
void TZQBLocalSessionManager::ReportCompareStatus(int32_t Phase, TZQBConfigObject* Database,
                                                  TZQBConfigObject* TargetDatabase) {
  const std::u16string type = TypeOf(Database), name = NameOf(Database);
  const std::u16string targetType = TypeOf(TargetDatabase), target = NameOf(TargetDatabase);
  if (Phase == 0)
    Status(FormatMessageText(kB0, {u"Comparing", type, name, targetType, target}));
  else if (Phase == 1)
    Status(FormatMessageText(kB1, {u"comparison", type, name, targetType, target}));
  else if (Phase == 2)
    Status(FormatMessageText(kB2, {type, name, u"compared", targetType, target}));
}

namespace {

// Set C: a file in a store.
std::u16string FileStatusText(int32_t Phase, TZQBConfigObject* Store, const std::u16string& File,
                              const char16_t* Verb, const char16_t* Noun,
                              const char16_t* Participle) {
  // Any phase other than 0 or 1 falls through to the success text. The callers therefore let only
  // 0 to 2 pass; without their test, an unknown phase would announce a success.
  const std::u16string type = TypeOf(Store), name = NameOf(Store);
  if (Phase == 0) return FormatMessageText(kC0, {Verb, File, type, name});
  if (Phase == 1) return FormatMessageText(kC1, {Noun, File, type, name});
  return FormatMessageText(kC2, {File, type, name, Participle});
}

// Set D: what (a privilege or a role) granted or revoked on an object or a
// user.
std::u16string GrantStatusText(int32_t Phase, const std::u16string& WhatType,
                               const std::u16string& What, TZQBConfigObject* Object,
                               const char16_t* Verb, const char16_t* Noun,
                               const char16_t* Participle) {
  // As in FileStatusText, the last return takes every remaining phase, so the range test belongs
  // to the callers. WhatType and What fill the first pair of placeholders and Object the second:
  // "privilege", "SELECT" and a table Orders give "Granting the privilege SELECT on the table
  // Orders..." in phase 0.
  const std::u16string type = TypeOf(Object), name = NameOf(Object);
  if (Phase == 0) return FormatMessageText(kD0, {Verb, WhatType, What, type, name});
  if (Phase == 1) return FormatMessageText(kD1, {Noun, WhatType, What, type, name});
  return FormatMessageText(kD2, {WhatType, What, Participle, type, name});
}

}  // namespace

void TZQBLocalSessionManager::ReportCopyFileStatus(int32_t Phase, TZQBConfigObject* Store,
                                                   const std::u16string& FileName) {
  if (Phase >= 0 && Phase <= 2)
    Status(FileStatusText(Phase, Store, FileName, u"Copying", u"copy", u"copied"));
}
void TZQBLocalSessionManager::ReportRenameFileStatus(int32_t Phase, TZQBConfigObject* Store,
                                                     const std::u16string& FileName) {
  if (Phase >= 0 && Phase <= 2)
    Status(FileStatusText(Phase, Store, FileName, u"Renaming", u"rename", u"renamed"));
}
void TZQBLocalSessionManager::ReportDeleteFileStatus(int32_t Phase, TZQBConfigObject* Store,
                                                     const std::u16string& FileName) {
  if (Phase >= 0 && Phase <= 2)
    Status(FileStatusText(Phase, Store, FileName, u"Deleting", u"deletion", u"deleted"));
}
// The type word is the fixed text "privilege", since a privilege arrives as text and not as a
// configuration object that could name its own type.
void TZQBLocalSessionManager::ReportGrantPrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                                         const std::u16string& PrivilegeText) {
  if (Phase >= 0 && Phase <= 2)
    Status(GrantStatusText(Phase, u"privilege", PrivilegeText, Object, u"Granting", u"grant",
                           u"granted"));
}
void TZQBLocalSessionManager::ReportRevokePrivilegeStatus(int32_t Phase, TZQBConfigObject* Object,
                                                          const std::u16string& PrivilegeText) {
  if (Phase >= 0 && Phase <= 2)
    Status(GrantStatusText(Phase, u"privilege", PrivilegeText, Object, u"Revoking", u"revoke",
                           u"revoked"));
}
// The role is what is granted and the user takes the place of the object, so the two change places
// between the parameter list and the call: the role fills the first pair of placeholders and the
// user the second.
void TZQBLocalSessionManager::ReportGrantRoleStatus(int32_t Phase, TZQBConfigObject* User,
                                                    TZQBConfigObject* Role) {
  if (Phase >= 0 && Phase <= 2)
    Status(GrantStatusText(Phase, TypeOf(Role), NameOf(Role), User, u"Granting", u"grant",
                           u"granted"));
}
void TZQBLocalSessionManager::ReportRevokeRoleStatus(int32_t Phase, TZQBConfigObject* User,
                                                     TZQBConfigObject* Role) {
  if (Phase >= 0 && Phase <= 2)
    Status(GrantStatusText(Phase, TypeOf(Role), NameOf(Role), User, u"Revoking", u"revoke",
                           u"revoked"));
}

// Uses the one-object success template with its slots filled differently: the setting's name
// stands where the type goes and the word "setting" where the name goes. For "Timeout" the result
// is "The Timeout setting was set successfully".
void TZQBLocalSessionManager::ReportSettingSet(const std::u16string& SettingName) {
  Status(FormatMessageText(kA2, {SettingName, u"setting", u"set"}));
}
// Sent without phases, only after the reset has been stored: ResetJob calls it after EndUpdate.
void TZQBLocalSessionManager::ReportObjectReset(TZQBConfigObject* Object) {
  Status(FormatMessageText(kA2, {TypeOf(Object), NameOf(Object), u"reset"}));
}
// Called for each job that is switched on, so enabling all jobs sends one message per job.
void TZQBLocalSessionManager::ReportObjectEnabled(TZQBConfigObject* Object) {
  Status(FormatMessageText(kA2, {TypeOf(Object), NameOf(Object), u"enabled"}));
}
void TZQBLocalSessionManager::ReportObjectDisabled(TZQBConfigObject* Object) {
  Status(FormatMessageText(kA2, {TypeOf(Object), NameOf(Object), u"disabled"}));
}
// Two templates are nested: the inner one makes "<setting> enabled", and that whole text takes the
// place of the participle in the outer one.
void TZQBLocalSessionManager::ReportSettingEnabled(TZQBConfigObject* Object,
                                                   const std::u16string& Setting) {
  Status(FormatMessageText(kA2, {TypeOf(Object), NameOf(Object),
                                 FormatMessageText(kSettingEnabled, {Setting})}));
}
// Built like ReportSettingEnabled, with kSettingDisabled as the inner template.
void TZQBLocalSessionManager::ReportSettingDisabled(TZQBConfigObject* Object,
                                                    const std::u16string& Setting) {
  Status(FormatMessageText(kA2, {TypeOf(Object), NameOf(Object),
                                 FormatMessageText(kSettingDisabled, {Setting})}));
}

// ---- Statement status ---------------------------------------------------------------------

void TZQBLocalSessionManager::ReportStatementStatus(int32_t Phase, const TZQBExpr& Statement,
                                                    bool Timed, uint32_t ElapsedMilliseconds,
                                                    bool HasRowCount, int32_t RowsAffected) {
  // Reads only the type name from the statement and hands over to the overload below, so both ways
  // of reporting give the same texts.
  ReportStatementStatus(Phase, Statement.TypeName(), Timed, ElapsedMilliseconds, HasRowCount,
                        RowsAffected);
}

void TZQBLocalSessionManager::ReportStatementStatus(int32_t Phase,
                                                    const std::u16string& StatementTypeName,
                                                    bool Timed, uint32_t ElapsedMilliseconds,
                                                    bool HasRowCount, int32_t RowsAffected) {
  // The texts are built only for a handler that takes them: a statement run
  // many times a second pays nothing for them otherwise.
  if (!OnStatusMessage()) return;
  // Phase 0 looks at neither the time nor the row count. In phases 1 and 2 Timed is tested first:
  // without it the plain text is sent even if HasRowCount is true, and RowsAffected is read only
  // when both are set.
  const std::u16string& type = StatementTypeName;
  switch (Phase) {
    case 0:
      Status(FormatMessageText(kExecuting, {type}));
      break;
    case 1:
      // A timed failure without a row count says at what time the statement was stopped. With 2500
      // milliseconds the text ends in "was stopped at 2.5 seconds".
      if (!Timed)
        Status(FormatMessageText(kFailed, {type}));
      else if (HasRowCount)
        Status(FormatMessageText(kFailedRows, {type, IntToString(RowsAffected),
                                               SecondsText(ElapsedMilliseconds)}));
      else
        Status(FormatMessageText(kFailedTime, {type, SecondsText(ElapsedMilliseconds)}));
      break;
    case 2:
      // For a type name "UPDATE statement", 12 rows and 250 milliseconds, a timed run with a row
      // count gives "The UPDATE statement was executed successfully, 12 rows were affected in 0.25
      // seconds". Without the row count the middle part is left out.
      if (!Timed)
        Status(FormatMessageText(kDone, {type}));
      else if (HasRowCount)
        Status(FormatMessageText(kDoneRows, {type, IntToString(RowsAffected),
                                             SecondsText(ElapsedMilliseconds)}));
      else
        Status(FormatMessageText(kDoneTime, {type, SecondsText(ElapsedMilliseconds)}));
      break;
    default:
      break;
  }
}
