// Migrators of a configuration (see zqbmigrators.h).
#include "engine/catalog/zqbmigrators.h"

#include <initializer_list>

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

using ST = TZQBSQLStatementType;


// The statement kinds each step of a migration runs.
struct TStep {
  const char16_t* What;  // for the message: "a CREATE statement"
  std::initializer_list<ST> Kinds;
};
// Brace initialisation at namespace scope keeps the array behind Kinds alive as long as the step
// itself. A TStep assigned its list later would be left pointing at an array that is gone, so keep
// new steps in this form.
const TStep CreateObjectStep{
    u"CREATE",
    {ST::stCreateTable, ST::stCreateView, ST::stCreateIndex, ST::stCreateTextIndex,
     ST::stCreateTrigger, ST::stCreateFunction, ST::stCreateProcedure}};
// The final pass completes what the objects could not hold before all of
// them existed (constraints between tables, views over views).
const TStep PostCreateStep{
    u"CREATE or ALTER",
    {ST::stCreateTable, ST::stCreateView, ST::stCreateIndex, ST::stCreateTextIndex,
     ST::stCreateTrigger, ST::stCreateFunction, ST::stCreateProcedure, ST::stAlterTable,
     ST::stAlterView, ST::stAlterIndex, ST::stAlterTrigger, ST::stAlterFunction,
     ST::stAlterProcedure}};
const TStep TableStep{u"CREATE TABLE", {ST::stCreateTable}};
// One step accepts both index kinds, because the migrator asks for index statements by name alone
// and learns the kind only from the returned text.
const TStep IndexStep{u"CREATE INDEX", {ST::stCreateIndex, ST::stCreateTextIndex}};
const TStep TriggerStep{u"CREATE TRIGGER", {ST::stCreateTrigger}};
const TStep ViewStep{u"CREATE VIEW", {ST::stCreateView}};
const TStep FunctionStep{u"CREATE FUNCTION", {ST::stCreateFunction}};
const TStep ProcedureStep{u"CREATE PROCEDURE", {ST::stCreateProcedure}};
const TStep InsertStep{u"INSERT", {ST::stInsert}};

bool IsStepKind(const TStep& Step, const std::u16string& Statement) {
  // The kind comes from the statement text, not from what the module says it is: a DROP TABLE
  // returned for a table gives a kind outside TableStep.Kinds and the answer is false.
  const uint8_t kind = GetSQLStatementType(Statement);
  for (ST allowed : Step.Kinds)
    if (kind == static_cast<uint8_t>(allowed)) return true;
  return false;
}

// The position of the first item from which a migration starts: 0 without
// a start table, the first match, or Count when none matches (Found False).
template <typename TMatch>
int32_t StartIndex(const TZQBStringsList& Items, const std::u16string& StartTable, TMatch Match,
                   bool& Found) {
  // Found stays true without a start table, so the caller's final pass runs for a full migration
  // as well as for a matched start.
  Found = true;
  if (StartTable.empty()) return 0;
  // The first match wins when a name occurs twice. With items A, B, C and the start table B the
  // answer is 1; with an unknown name it is 3, which makes the caller's loops from that index run
  // zero times.
  for (int32_t i = 0; i < Items.Count(); ++i)
    if (Match(i)) return i;
  Found = false;
  return Items.Count();
}

}  // namespace

// ---- One migration ----------------------------------------------------------------------

class TZQBMigrator::TRun {
 public:
  // Keeps references to the migrator and the target, so a run must not outlive the Migrate call
  // that builds it.
  TRun(TZQBMigrator& Migrator, TZQBMigrationTarget& Target, bool CopyRows)
      : FMigrator(Migrator), FTarget(Target), FCopyRows(CopyRows) {}

  bool Cancelled() const { return FCancelled; }
  // Has to be set before the first CopyRows, which picks the prepared or the text form from it;
  // without the call rows go as INSERT texts.
  void SetPrepared(bool Value) { FPrepared = Value; }

  // Runs a module's statement of Step for ObjectName; an empty one is
  // nothing to run. Answers what the target answers.
  bool Run(const TStep& Step, const std::u16string& ObjectName, const std::u16string& Statement) {
    // False here also tells the by-table migration that no table was created, so it copies no rows
    // for a table whose statement is empty.
    if (Statement.empty()) return false;
    // The check comes before the target sees the text, so a statement of the wrong kind is
    // reported through the module and not executed.
    if (!IsStepKind(Step, Statement))
      FMigrator.GetModule()->ExecutionError(FormatMessageText(
          u"the statement for %s is not a %s statement", {ObjectName, Step.What}));
    return FTarget.ExecuteStatement(Statement);
  }

  // Copies the rows of one object, either through one INSERT prepared once and refilled per row,
  // or through one INSERT text per row. Both ways number rows from 1 and report after each, so a
  // cancellation takes effect between rows and keeps those already written.
  void CopyRows(const std::u16string& ObjectName) {
    if (!FCopyRows || FCancelled) return;
    FTarget.OpenObject(ObjectName);
    // Starts at 0 so that a call that leaves the count untouched copies nothing; a count of 0 or
    // below skips both row loops.
    int32_t rows = 0;
    FMigrator.GetRowsToInsert(ObjectName, rows);
    std::u16string statement;
    if (FPrepared) {
      FMigrator.GetInsertParamStatement(ObjectName, statement);
      // The prepared INSERT bypasses Run, so the same kind check is repeated here before the
      // target prepares it.
      if (!IsStepKind(InsertStep, statement))
        FMigrator.GetModule()->ExecutionError(FormatMessageText(
            u"the statement for %s is not a %s statement", {ObjectName, InsertStep.What}));
      // The reference belongs to the target and is used for all rows of this object:
      // GetInsertParams writes into it and ExecutePrepared then takes no arguments, so the two
      // calls must stay in this order.
      TZQBParamValues& params = FTarget.PrepareInsert(statement);
      for (int32_t row = 1; row <= rows; ++row) {
        FMigrator.GetInsertParams(ObjectName, params);
        FTarget.ExecutePrepared();
        // Reported after the execution: if Progress answers false at row 3 of 10, rows 1 to 3 have
        // been executed and row 4 is never requested.
        if (!Report(ObjectName, row, rows)) return;
      }
      return;
    }
    for (int32_t row = 1; row <= rows; ++row) {
      FMigrator.GetInsertStatement(ObjectName, statement);
      // An empty text ends the rows early, whatever the announced count: with 10 announced and the
      // fourth text empty, three rows are run and Progress is not called for the fourth.
      if (statement.empty()) return;
      // The answer is ignored, since it only tells whether a table was created.
      Run(InsertStep, ObjectName, statement);
      if (!Report(ObjectName, row, rows)) return;
    }
  }

  void CreateIndexesAndTriggers(const std::u16string& TableName) {
    // One check on entry is enough, because only Report sets the flag and nothing below calls it.
    // In the by-table migration this is what skips the indexes of a table whose row copy was just
    // cancelled.
    if (FCancelled) return;
    TZQBStringsList names;
    std::u16string statement;
    FMigrator.GetIndexNames(TableName, names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      FMigrator.GetCreateIndexStatement(TableName, names.Strings()[size_t(i)], statement);
      Run(IndexStep, names.Strings()[size_t(i)], statement);
    }
    FMigrator.GetTriggerNames(TableName, names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      FMigrator.GetCreateTriggerStatement(TableName, names.Strings()[size_t(i)], statement);
      Run(TriggerStep, names.Strings()[size_t(i)], statement);
    }
  }

 private:
  bool Report(const std::u16string& ObjectName, int32_t Row, int32_t Rows) {
    // The flag is only ever set, never reset, so one false answer stops the rest of the run,
    // including later tables and the final pass.
    if (!FTarget.Progress(ObjectName, Row, Rows)) FCancelled = true;
    return !FCancelled;
  }

  TZQBMigrator& FMigrator;
  TZQBMigrationTarget& FTarget;
  const bool FCopyRows;
  bool FPrepared = false;
  bool FCancelled = false;
};

// ---- TZQBMigrator -----------------------------------------------------------------------

TZQBMigrator::TZQBMigrator(TZQBConfig* OwnerConfig)
    : TZQBConfigObject(OwnerConfig),
      FParamValues(
          std::make_unique<TZQBParamValues>(OwnerConfig ? OwnerConfig->CharacterSet() : 1)) {}

// CloseModule does nothing when no handle is open, so a migrator that was never opened, or was
// already closed, does not look up its module here.
TZQBMigrator::~TZQBMigrator() {
  try {
    CloseModule();
  } catch (...) {
    // A module that fails to close must not end the process.
  }
}

TZQBModule* TZQBMigrator::GetModule() {
  // A cached pointer is returned without comparing names, so code that changes FModuleName or may
  // invalidate the module has to clear FModule, as Load, Assign and ResetReferences do.
  if (FModule) return FModule;
  if (!Config() || !Config()->Modules())
    MetadataError(u"The migrator has no configuration to find its module in", 0, 0);
  // The name is resolved on first use, not when the migrator is loaded, so a migrator can exist
  // before its module is looked up. The cast relies on the Modules collection holding only
  // TZQBModule objects.
  FModule = static_cast<TZQBModule*>(Config()->Modules()->FindByName(FModuleName, true));
  return FModule;
}

void TZQBMigrator::SetModule(TZQBModule* Value) {
  // A null Value only empties the cache: the name stays, and the next GetModule finds the module
  // by it again.
  FModule = Value;
  // The comparison is exact, so a change of case alone is stored and marks the migrator modified,
  // although Compare treats the two spellings as equal.
  if (Value && Value->Name() != FModuleName) {
    FModuleName = Value->Name();
    SetModified(true);
  }
}

void TZQBMigrator::OpenModule() {
  // A second call while open does not load the library again, which keeps one LoadModule matched
  // by one UnloadModule.
  if (FModuleHandle != 0) return;
  TZQBModule* module = GetModule();
  module->LoadModule(ZQBModuleMigrator);
  // LoadModule has already succeeded at this point, so a failing open must undo it before the
  // error travels on; otherwise the library would keep a use that no CloseModule gives back.
  try {
    FModuleHandle = module->OpenModule();
  } catch (...) {
    FModuleHandle = 0;
    module->UnloadModule();
    throw;
  }
}

void TZQBMigrator::CloseModule() {
  if (FModuleHandle == 0) return;
  TZQBModule* module = GetModule();
  uintptr_t handle = FModuleHandle;
  // Cleared before the call that can fail: after an exception the migrator counts as closed, and
  // neither a later CloseModule nor the destructor closes the same handle twice.
  FModuleHandle = 0;
  try {
    module->CloseModule(handle);
  } catch (...) {
    // The library use is given back on the failing path too, so loads and unloads stay balanced
    // whether or not the close succeeds.
    module->UnloadModule();
    throw;
  }
  module->UnloadModule();
}

void TZQBMigrator::GetParams() {
  // Emptied first so that values from an earlier call do not remain beside the ones the module now
  // reports.
  FParamValues->RemoveAll();
  GetModule()->CallGetParams(FModuleHandle, *FParamValues);
}

void TZQBMigrator::SetParams() { GetModule()->CallSetParams(FModuleHandle, *FParamValues); }

bool TZQBMigrator::GetObjectMigratorModule() { return GetModule()->ObjectMigratorModule(); }

bool TZQBMigrator::GetInsertParamsMigratorModule() {
  return GetModule()->InsertParamsMigratorModule();
}

void TZQBMigrator::GetObjectNames(TZQBStringsList& ObjectNames) {
  // Migrate calls this twice with the same list, before creating and again for the final pass;
  // clearing keeps the first answer out of the second. Each entry is a name with its object type
  // as the value.
  ObjectNames.Clear();
  GetModule()->CallGetObjectNames(FModuleHandle, ObjectNames);
}

void TZQBMigrator::GetCreateObjectStatement(const std::u16string& ObjectName,
                                            const std::u16string& ObjectType, bool PostCreate,
                                            std::u16string& CreateObjectStatement) {
  GetModule()->CallGetCreateObjectStatement(FModuleHandle, ObjectName, ObjectType, PostCreate,
                                            CreateObjectStatement);
}

void TZQBMigrator::GetTableNames(TZQBStringsList& TableNames) {
  TableNames.Clear();
  GetModule()->CallGetTableNames(FModuleHandle, TableNames);
}

void TZQBMigrator::GetCreateTableStatement(const std::u16string& TableName,
                                           std::u16string& CreateTableStatement) {
  GetModule()->CallGetCreateTableStatement(FModuleHandle, TableName, CreateTableStatement);
}

void TZQBMigrator::GetIndexNames(const std::u16string& TableName, TZQBStringsList& IndexNames) {
  GetModule()->CallGetIndexNames(FModuleHandle, TableName, IndexNames);
}

void TZQBMigrator::GetCreateIndexStatement(const std::u16string& TableName,
                                           const std::u16string& IndexName,
                                           std::u16string& CreateIndexStatement) {
  GetModule()->CallGetCreateIndexStatement(FModuleHandle, TableName, IndexName,
                                           CreateIndexStatement);
}

void TZQBMigrator::GetTriggerNames(const std::u16string& TableName, TZQBStringsList& TriggerNames) {
  GetModule()->CallGetTriggerNames(FModuleHandle, TableName, TriggerNames);
}

void TZQBMigrator::GetCreateTriggerStatement(const std::u16string& TableName,
                                             const std::u16string& TriggerName,
                                             std::u16string& CreateTriggerStatement) {
  GetModule()->CallGetCreateTriggerStatement(FModuleHandle, TableName, TriggerName,
                                             CreateTriggerStatement);
}

void TZQBMigrator::GetViewNames(TZQBStringsList& ViewNames) {
  ViewNames.Clear();
  GetModule()->CallGetViewNames(FModuleHandle, ViewNames);
}

void TZQBMigrator::GetCreateViewStatement(const std::u16string& ViewName,
                                          std::u16string& CreateViewStatement) {
  GetModule()->CallGetCreateViewStatement(FModuleHandle, ViewName, CreateViewStatement);
}

void TZQBMigrator::GetFunctionNames(TZQBStringsList& FunctionNames) {
  FunctionNames.Clear();
  GetModule()->CallGetFunctionNames(FModuleHandle, FunctionNames);
}

void TZQBMigrator::GetCreateFunctionStatement(const std::u16string& FunctionName,
                                              std::u16string& CreateFunctionStatement) {
  GetModule()->CallGetCreateFunctionStatement(FModuleHandle, FunctionName, CreateFunctionStatement);
}

void TZQBMigrator::GetProcedureNames(TZQBStringsList& ProcedureNames) {
  ProcedureNames.Clear();
  GetModule()->CallGetProcedureNames(FModuleHandle, ProcedureNames);
}

void TZQBMigrator::GetCreateProcedureStatement(const std::u16string& ProcedureName,
                                               std::u16string& CreateProcedureStatement) {
  GetModule()->CallGetCreateProcedureStatement(FModuleHandle, ProcedureName,
                                               CreateProcedureStatement);
}

void TZQBMigrator::GetRowsToInsert(const std::u16string& TableName, int32_t& RowsToInsert) {
  GetModule()->CallGetRowsToInsert(FModuleHandle, TableName, RowsToInsert);
}

void TZQBMigrator::GetInsertStatement(const std::u16string& TableName,
                                      std::u16string& InsertStatement) {
  GetModule()->CallGetInsertStatement(FModuleHandle, TableName, InsertStatement);
}

void TZQBMigrator::GetInsertParamStatement(const std::u16string& TableName,
                                           std::u16string& InsertStatement) {
  GetModule()->CallGetInsertParamStatement(FModuleHandle, TableName, InsertStatement);
}

// Fills the values passed in, which during a migration are the target's prepared INSERT values,
// not the migrator's own FParamValues.
void TZQBMigrator::GetInsertParams(const std::u16string& TableName,
                                   TZQBParamValues& InsertParamValues) {
  GetModule()->CallGetInsertParams(FModuleHandle, TableName, InsertParamValues);
}

// Opens the module, passes the parameters through it, then migrates by objects or by tables
// depending on what the module offers. By objects, everything is created first, then all rows are
// copied, then indexes and triggers made; by tables, each table is finished before the next. Both
// end with a pass over what may depend on several tables. Statements already run are not undone
// here on cancellation or error.
bool TZQBMigrator::Migrate(TZQBMigrationTarget& Target,
                           const std::vector<std::u16string>& AssignedParams, bool CopyRows,
                           const std::u16string& StartTable) {
  // Outside the try because OpenModule cleans up after its own failure. A handle that was already
  // open is reused, and is closed at the end like a new one.
  OpenModule();
  bool completed = false;
  try {
    // The order matters: the module's parameters must be in FParamValues before they can be found
    // by name, and the assigned values reach the module only through SetParams, before it is asked
    // for any names.
    GetParams();
    for (size_t i = 0; i < AssignedParams.size(); ++i)
      Target.AssignParam(int32_t(i), *FParamValues->FindByName(AssignedParams[i]));
    SetParams();
    TRun run(*this, Target, CopyRows);
    // Asked once for the whole run, so all objects use the same form of INSERT.
    run.SetPrepared(GetInsertParamsMigratorModule());
    TZQBStringsList items;
    std::u16string statement;
    bool found = true;
    if (GetObjectMigratorModule()) {
      GetObjectNames(items);
      const int32_t start = StartIndex(
          items, StartTable,
          [&](int32_t i) {
            return EqualsIgnoreCase(items.GetValueFromIndex(i), u"TABLE") &&
                   EqualsIgnoreCase(items.GetName(i), StartTable);
          },
          found);
      // Has no cancellation check because only row copying can cancel, and none has happened yet.
      // With T1, T2, V1 and the start table t2 the loop begins at index 1 and T1 is not created.
      for (int32_t i = start; i < items.Count(); ++i) {
        GetCreateObjectStatement(items.GetName(i), items.GetValueFromIndex(i), false, statement);
        run.Run(CreateObjectStep, items.GetName(i), statement);
      }
      // Rows come after every object from the start exists. CopyRows is called for each item
      // whatever its type, and the module's row count decides how much is copied.
      for (int32_t i = start; i < items.Count() && !run.Cancelled(); ++i)
        run.CopyRows(items.GetName(i));
      // Indexes and triggers follow the rows of all objects, so the copied rows are inserted
      // before this run creates any trigger.
      for (int32_t i = start; i < items.Count() && !run.Cancelled(); ++i)
        run.CreateIndexesAndTriggers(items.GetName(i));
      // An unmatched start table already made the loops above empty; found keeps the final pass,
      // which ignores the start index, from running in that case.
      if (!run.Cancelled() && found) {
        GetObjectNames(items);
        // Starts at 0, not at start: objects created by an earlier partial migration also need
        // their completing statements. With the start at T2, T1 is still visited here.
        for (int32_t i = 0; i < items.Count(); ++i) {
          GetCreateObjectStatement(items.GetName(i), items.GetValueFromIndex(i), true, statement);
          run.Run(PostCreateStep, items.GetName(i), statement);
        }
      }
    } else {
      GetTableNames(items);
      const int32_t start = StartIndex(
          items, StartTable,
          [&](int32_t i) { return EqualsIgnoreCase(items.Strings()[size_t(i)], StartTable); },
          found);
      for (int32_t i = start; i < items.Count() && !run.Cancelled(); ++i) {
        const std::u16string table = items.Strings()[size_t(i)];
        GetCreateTableStatement(table, statement);
        // Rows are copied only when the target says it created the table, so an empty statement or
        // a table not created gets none; its indexes and triggers are requested all the same.
        if (run.Run(TableStep, table, statement)) run.CopyRows(table);
        run.CreateIndexesAndTriggers(table);
      }
      if (!run.Cancelled() && found) {
        // Lists one kind of object and creates each entry. The member pointers dispatch virtually,
        // so overridden calls are honoured, and items can be shared because the three listing
        // methods passed here clear it first.
        auto createAll = [&](void (TZQBMigrator::*Names)(TZQBStringsList&),
                             void (TZQBMigrator::*Create)(const std::u16string&, std::u16string&),
                             const TStep& Step) {
          (this->*Names)(items);
          for (int32_t i = 0; i < items.Count(); ++i) {
            const std::u16string name = items.Strings()[size_t(i)];
            (this->*Create)(name, statement);
            run.Run(Step, name, statement);
          }
        };
        // Views, functions and procedures wait until the tables are done, and are taken from the
        // first entry whatever the start table was.
        createAll(&TZQBMigrator::GetViewNames, &TZQBMigrator::GetCreateViewStatement, ViewStep);
        createAll(&TZQBMigrator::GetFunctionNames, &TZQBMigrator::GetCreateFunctionStatement,
                  FunctionStep);
        createAll(&TZQBMigrator::GetProcedureNames, &TZQBMigrator::GetCreateProcedureStatement,
                  ProcedureStep);
      }
    }
    completed = !run.Cancelled();
  } catch (...) {
    // A second failure while closing is swallowed inside its own handler, so the throw below
    // rethrows the error that stopped the migration.
    try {
      CloseModule();
    } catch (...) {
      // The migration's own error travels on.
    }
    throw;
  }
  // After a normal run or a cancellation a failing close is not hidden: its exception reaches the
  // caller in place of the result.
  CloseModule();
  return completed;
}

void TZQBMigrator::ResetReferences() {
  TZQBConfigObject::ResetReferences();
  // FModuleName is kept, so the next GetModule resolves the module afresh.
  FModule = nullptr;
}

namespace {
bool NamesModule(TZQBConfigObject* Object, const std::u16string& Name) {
  // The type is tested first: objects of other kinds may bear the same name, and a null object
  // fails the cast before its name is read.
  return dynamic_cast<TZQBModule*>(Object) && EqualsIgnoreCase(Object->Name(), Name);
}
}  // namespace

void TZQBMigrator::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // Matches by name rather than by the cached pointer, so the dependency is recorded even if the
  // module was never looked up.
  if (NamesModule(ReferencedObject, FModuleName)) ReferencedObject->GetDependencies()->Add(this);
}

void TZQBMigrator::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                    const std::u16string& NewName) {
  // Compares with the object's current name, so this must be called while the module still bears
  // the old one. The cached pointer stays, since a rename leaves the object in place.
  if (!NamesModule(ReferencedObject, FModuleName)) return;
  FModuleName = NewName;
  SetModified(true);
}

void TZQBMigrator::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  // Compares pointers, because only the cached object can dangle; the module name is left as it
  // was.
  if (ReferencedObject == FModule) FModule = nullptr;
}

int32_t TZQBMigrator::GetMemorySize() const {
  // Counts the name's text on top of the base size; the contents of FParamValues are not included.
  return TZQBConfigObject::GetMemorySize() + StringByteSize(FModuleName);
}

void TZQBMigrator::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBConfigObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBMigrator*>(FromObject)) {
    FModuleName = from->FModuleName;
    // The source may belong to another configuration, so its module pointer is not taken over; the
    // copied name is resolved in this migrator's own configuration. The open handle and parameter
    // values are not copied either.
    FModule = nullptr;
  }
}

bool TZQBMigrator::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBMigrator*>(ObjectToCompare);
  // An object that is not a migrator is judged by the base comparison alone.
  return !other || EqualsIgnoreCase(FModuleName, other->FModuleName);
}

void TZQBMigrator::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBConfigObject::Save(Stream, CRCOnly);
  // Written in the checksum form too, so a change of module changes the checksum. Load must read
  // it at the same place, after the base record.
  Stream.WriteString(FModuleName);
}

void TZQBMigrator::Load(TZQBMemoryStream& Stream) {
  TZQBConfigObject::Load(Stream);
  FModuleName.clear();
  Stream.ReadString(FModuleName);
  // The loaded name may differ from the one the cached pointer was found by.
  FModule = nullptr;
}

std::u16string TZQBMigrator::GetCreateSQL(bool, bool, bool) {
  std::u16string sql =
      u"CREATE MIGRATOR " + Quoted(Name()) + u"\r\nMODULE " + Quoted(GetModule()->Name());
  if (!Description().empty())
    sql += u"\r\nDESCRIPTION " + TrimmedLiteral(Description());
  return sql;
}

std::u16string TZQBMigrator::GetDropSQL(bool, bool) { return u"DROP MIGRATOR " + Quoted(Name()); }

// ---- System tables ------------------------------------------------------------------------

std::u16string GetMigratorParamModeName(int32_t ParamType) {
  static const char16_t* const names[] = {u"Unknown", u"In", u"Out", u"InOut"};
  return ParamType >= 0 && ParamType <= 3 ? names[ParamType] : u"";
}

namespace {
void BuildNameTable(TZQBBaseTable* TableToUse) {
  // Shared by the table, view, function and procedure lists, so a column added here appears in all
  // four.
  TZQBSystemTableDefinition(TableToUse).VarChar(u"Name").Index(u"Name");
}
}  // namespace

void TZQBMigrators::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"ModuleName", 255)
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

void TZQBMigratorParams::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Mode holds the texts of GetMigratorParamModeName; the longest, Unknown, has 7 characters and
  // fits the 15 declared.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .VarChar(u"Mode", 15)
      .VarChar(u"Type", 30)
      .VarChar(u"Collation")
      .Integer(u"Length")
      .Integer(u"Precision")
      .Integer(u"Scale")
      .Column(u"DefaultValue", ZQB_DT_CHAR, 60)
      .Integer(u"OrdinalPos")
      .Index(u"Name");
}

void TZQBMigratorTables::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildNameTable(TableToUse);
}

void TZQBMigratorViews::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildNameTable(TableToUse);
}

void TZQBMigratorFunctions::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildNameTable(TableToUse);
}

void TZQBMigratorProcedures::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  BuildNameTable(TableToUse);
}
