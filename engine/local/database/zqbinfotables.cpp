// Row builders of the Information schema (see zqbinfotables.h).
#include "engine/local/database/zqbinfotables.h"

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogroutines.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbcollections.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// The layouts of the three Information tables whose collection kinds keep
// no system-table definition of their own.
class TInformationColumns : public TZQBColumns {
 public:
  // Created with null arguments because the object only supplies a table layout; BuildTable works
  // on TableToUse and ignores the catalogue it is given.
  TInformationColumns() : TZQBColumns(nullptr, nullptr) {}
  void BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) override {
    // The names must match those that TableColumns and SetSize write. Column throws for a name the
    // table does not have, so a column renamed here alone makes the load fail.
    TZQBSystemTableDefinition(TableToUse)
        .VarChar(u"TableName")
        .VarChar(u"Name")
        .Clob(u"Description")
        .VarChar(u"Type", 30)
        .VarChar(u"Collation")
        .Integer(u"Length")
        .Integer(u"Precision")
        .Integer(u"Scale")
        .Integer(u"BlobCompression")
        .Boolean(u"Nullable")
        .Integer(u"ErrorCode")
        .Clob(u"ErrorMessage")
        .Boolean(u"Generated")
        .VarChar(u"GeneratedWhen", 15)
        .Clob(u"GenerateExpr")
        .Boolean(u"Identity")
        .Integer(u"IdentitySeed")
        .Integer(u"IdentityIncrement")
        .Boolean(u"Computed")
        .Clob(u"ComputeExpr")
        .Clob(u"DefaultExpr")
        .Integer(u"OrdinalPos")
        .Clob(u"CreateSQL", true)
        .Clob(u"DropSQL", true)
        .Index(u"TableName")
        .Index(u"Name");
  }
};

class TInformationIndexes : public TZQBIndexes {
 public:
  TInformationIndexes() : TZQBIndexes(nullptr, nullptr) {}
  void BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) override {
    // Filled by TZQBInformationRows::Indexes, which sets these columns by name. IndexedWordLength,
    // FilterTypeColumn and WordGenerator are only set for text indexes.
    TZQBSystemTableDefinition(TableToUse)
        .VarChar(u"TableName")
        .VarChar(u"Name")
        .Clob(u"Description")
        .VarChar(u"Type", 15)
        .VarChar(u"OwnerConstraint")
        .Integer(u"IndexedWordLength")
        .VarChar(u"FilterTypeColumn")
        .VarChar(u"WordGenerator")
        .Clob(u"CreateSQL", true)
        .Clob(u"DropSQL", true)
        .Index(u"TableName")
        .Index(u"Name")
        .Index(u"Type");
  }
};

class TInformationIndexColumns : public TZQBIndexColumns {
 public:
  TInformationIndexColumns() : TZQBIndexColumns(nullptr, nullptr) {}
  void BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) override {
    // Filled by IndexColumnRows, which receives the name of the first column as an argument
    // because views use the same code with another name.
    TZQBSystemTableDefinition(TableToUse)
        .VarChar(u"TableName")
        .VarChar(u"IndexName")
        .VarChar(u"ColumnName")
        .Boolean(u"Descending")
        .VarChar(u"Collation")
        .Integer(u"OrdinalPos")
        .Index(u"TableName")
        .Index(u"IndexName")
        .Index(u"ColumnName");
  }
};

// The three factory templates differ only in the constructor they call: no argument, two null
// pointers or one null pointer. Each has the same signature, so any of them fits the table of
// kinds below.
template <class T>
std::unique_ptr<TZQBConfigObjects> MakeOwn() {
  return std::make_unique<T>();
}

template <class T>
std::unique_ptr<TZQBConfigObjects> Make() {
  return std::make_unique<T>(nullptr, nullptr);
}
template <class T>
std::unique_ptr<TZQBConfigObjects> MakePlain() {
  return std::make_unique<T>(nullptr);
}

}  // namespace

const std::vector<TZQBInformationTableKind>& ZQBInformationTables() {
  using R = TZQBInformationRows;
  // Built on the first call and then shared by all callers through the returned reference. Each
  // entry pairs a factory for the collection kind with the row method that fills its table, so a
  // new table needs both halves here. The row methods take no arguments, which is why procedures
  // and functions have separate small methods.
  static const std::vector<TZQBInformationTableKind> kinds = {
      {[] { return std::unique_ptr<TZQBConfigObjects>(new TZQBSchemaObjects(nullptr, nullptr)); },
       &R::SchemaObjects},
      {MakePlain<TZQBSchemaDifference>, &R::SchemaDifference},
      {MakePlain<TZQBDependencies>, &R::Dependencies},
      {[] { return std::unique_ptr<TZQBConfigObjects>(new TZQBBaseTables(nullptr, nullptr)); },
       &R::Tables},
      {Make<TZQBTemporaryTables>, &R::TemporaryTables},
      {MakePlain<TZQBTablePrivileges>, &R::TablePrivileges},
      {MakeOwn<TInformationColumns>, &R::TableColumns},
      {Make<TZQBConstraints>, &R::Constraints},
      {Make<TZQBConstraintColumns>, &R::ConstraintColumns},
      {MakeOwn<TInformationIndexes>, &R::Indexes},
      {MakeOwn<TInformationIndexColumns>, &R::IndexColumns},
      {Make<TZQBTriggers>, &R::Triggers},
      {Make<TZQBTriggerColumns>, &R::TriggerColumns},
      {Make<TZQBViews>, &R::Views},
      {Make<TZQBTemporaryViews>, &R::TemporaryViews},
      {MakePlain<TZQBViewPrivileges>, &R::ViewPrivileges},
      {Make<TZQBViewColumns>, &R::ViewColumns},
      {Make<TZQBViewIndexes>, &R::ViewIndexes},
      {Make<TZQBViewIndexColumns>, &R::ViewIndexColumns},
      {Make<TZQBProcedures>, &R::Procedures},
      {MakePlain<TZQBProcedurePrivileges>, &R::ProcedurePrivileges},
      {Make<TZQBProcedureParams>, &R::ProcedureParams},
      {Make<TZQBFunctions>, &R::Functions},
      {MakePlain<TZQBFunctionPrivileges>, &R::FunctionPrivileges},
      {Make<TZQBFunctionParams>, &R::FunctionParams},
  };
  return kinds;
}

// ---- Rows -----------------------------------------------------------------------------------

TZQBSystemTableRows::TZQBSystemTableRows(TZQBTableManager& Table) : FTable(Table) {
  // One row buffer serves every row this object writes. FValues works on that buffer, so the two
  // must stay tied together until the destructor parts them.
  FRow = FTable.CreateNewRow();
  FValues = std::make_unique<TZQBRowsetRowValues>(FTable.GetRowsetManager(), true);
  FValues->SetRow(FRow.get());
  TZQBColumns* columns = FTable.Table()->Columns();
  // Names are stored in upper case and looked up the same way, so the spelling used by a row
  // method may differ in case from the layout.
  for (int32_t i = 0; i < columns->Count(); ++i)
    FPositions[TableUpperCase(columns->Object(i)->Name())] = i;
}

// The destructor body runs before the members are destroyed, so FValues lets go of the row while
// the row still exists, whichever of the two is destroyed first.
TZQBSystemTableRows::~TZQBSystemTableRows() { FValues->SetRow(nullptr); }

// Must precede the first value of each row. The buffer is reused, so without the clearing a column
// that this row leaves unset would keep the value of the row before.
void TZQBSystemTableRows::Begin() { FValues->Clear(); }

// Finds a column in two stages: first among the names used before, compared by address, then by
// upper-cased name in FPositions. A hit in the first stage avoids building the upper-cased string
// for every value of every row.
TZQBValue* TZQBSystemTableRows::Column(const char16_t* Name) {
  // Rows name their columns in the same order: the search starts after
  // the last one found.
  const size_t count = FNamed.size();
  for (size_t k = 0; k < count; ++k) {
    // The search wraps around. With 3 known names and FNextNamed at 3, it starts at 0, which is
    // the first column of the next row. With no known names the loop does not run, so there is no
    // division by zero.
    const size_t at = (FNextNamed + k) % count;
    const TNamedColumn& named = FNamed[at];
    if (named.Address == Name && named.Name == Name) {
      FNextNamed = at + 1;
      return FValues->Items(named.Position);
    }
  }
  const auto it = FPositions.find(TableUpperCase(Name));
  // An unknown name is an error, not a value silently dropped, so a row method that does not fit
  // its layout fails on its first row.
  if (it == FPositions.end())
    throw EZQBException(ZQBPathNotFoundErrorCode,
                        FormatMessageText(u"The column %s does not exist", {std::u16string(Name)}));
  // The same name at another address is not found in the first stage and is added again with the
  // same position. Entries may therefore repeat a column, which does no harm to the result.
  FNamed.push_back({Name, Name, it->second});
  FNextNamed = FNamed.size();
  return FValues->Items(it->second);
}

void TZQBSystemTableRows::Insert() {
  // Insert takes these three as arguments, but no row method needs them afterwards, so they are
  // dropped.
  int32_t number = 0, version = 0, counter = 0;
  FTable.Insert(FValues.get(), number, version, counter, false);
}

void TZQBSystemTableRows::SetText(const char16_t* Name, const std::u16string& Value) {
  Column(Name)->SetAsString(Value);
}
// An empty value leaves the column as Begin made it, while SetText would store an empty string.
void TZQBSystemTableRows::SetTextIfAny(const char16_t* Name, const std::u16string& Value) {
  if (!Value.empty()) SetText(Name, Value);
}
void TZQBSystemTableRows::SetInteger(const char16_t* Name, int32_t Value) {
  Column(Name)->SetAsInteger(Value);
}
void TZQBSystemTableRows::SetBoolean(const char16_t* Name, bool Value) {
  Column(Name)->SetAsBoolean(Value);
}

// User and rights are taken once, so all rows of this object are filtered for the same user.
// FAdministrator is computed from FUser, so FUser must stay declared before it in the class:
// members are initialised in the order of declaration.
TZQBInformationRows::TZQBInformationRows(TZQBLocalDatabaseManager& Database,
                                         TZQBTableManager& Table)
    : TZQBSystemTableRows(Table),
      FDatabase(Database),
      FSchema(Database.Catalog()->DefaultSchema()),
      FUser(Database.SessionManager()->GetSavedUser()),
      FAdministrator(Database.SessionManager()->IsAdministrator(FUser)) {}

std::u16string TZQBInformationRows::CollationName(int32_t Collation) {
  return FDatabase.SessionManager()->GetCollationName(Collation);
}

// Writes only the size columns that mean something for the type; the others stay as Begin left
// them. A DECIMAL with scale 2 gives Precision 19 and Scale 2, and its length is ignored. A type
// without a case below gets only its type name.
void TZQBSystemTableRows::SetSize(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                  int32_t Collation, bool ScaleOfIntegers) {
  SetText(u"Type", GetDataTypeName(DataType, SubType));
  switch (DataType) {
    case ZQB_DT_CHAR:
      SetText(u"Collation", CollationName(Collation));
      SetInteger(u"Length", Length);
      break;
    case ZQB_DT_BYTES:
      SetInteger(u"Length", Length);
      break;
    case ZQB_DT_BLOB:
      // Of the BLOB types only the CLOB holds text, so only it has a collation.
      if (SubType == ZQB_ST_CLOB)
        SetText(u"Collation", CollationName(Collation));
      break;
    case ZQB_DT_FLOAT:
      SetInteger(u"Precision", 16);
      break;
    case ZQB_DT_DECIMAL:
      SetInteger(u"Precision", 19);
      SetInteger(u"Scale", Scale);
      break;
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      // Callers switch this off when the scale of an integer type must not be listed, as
      // RoutineRows does for function results. A DECIMAL reports its scale in either case.
      if (ScaleOfIntegers) SetInteger(u"Scale", Scale);
      break;
    default:
      break;
  }
}

// Replaces the whole contents of the table in one batch: empty it, run its load method, end the
// batch. A table without a load method ends up empty and still counts as loaded.
void ZQBRefillSystemTable(TZQBTableManager* TableManager) {
  TZQBBaseTable* table = TableManager->Table();
  // Stands outside the try block: if the batch cannot be started, there is none to abort and the
  // loaded mark stays as it was.
  TableManager->BeginBatchUpdate();
  try {
    TableManager->Empty(true);
    if (table->TableLoadMethod()) table->TableLoadMethod()();
    TableManager->EndBatchUpdate();
    // Set only after the batch has ended, so a failure in EndBatchUpdate also leaves the table
    // marked as not loaded.
    table->SetTableLoaded(true);
  } catch (...) {
    // The mark is reset before the abort, which may itself throw. The table is then known as not
    // loaded in either case.
    table->SetTableLoaded(false);
    try {
      TableManager->AbortBatchUpdate();
    } catch (...) {
      // The load's failure is the one reported.
    }
    // Rethrows the load's exception. The inner handler has finished by now, so a failure of the
    // abort does not take its place.
    throw;
  }
}

// Writes one row for each grant the reader may see. An administrator sees all grants that have a
// grantee; another user sees the grants made to that user and to roles that user holds. With no
// reader and no administrator rights, no row is written.
void TZQBSystemTableRows::PrivilegeRows(const std::u16string& Name, TZQBPrivileges* Privileges,
                                        TZQBUser* Reader, bool Administrator,
                                        bool GrantedByIfAny) {
  for (int32_t i = 0; i < Privileges->Count(); ++i) {
    auto* privilege = static_cast<TZQBPrivilege*>(Privileges->Object(i));
    TZQBAuthorization* grantee = privilege->GetGrantedTo();
    if (grantee == nullptr) continue;
    if (!Administrator) {
      if (Reader == nullptr) continue;
      auto* role = dynamic_cast<TZQBRole*>(grantee);
      if (grantee != Reader && (role == nullptr || !Reader->HasBeenGrantedRole(role))) continue;
    }
    Begin();
    SetText(u"Name", Name);
    SetText(u"Privilege", privilege->GetName());
    SetText(u"GrantedTo", grantee->Name());
    // Decides how a missing grantor is shown: with the flag on, an empty name leaves the column
    // unset, and with it off the empty text is stored.
    if (GrantedByIfAny)
      SetTextIfAny(u"GrantedBy", privilege->GrantedByName());
    else
      SetText(u"GrantedBy", privilege->GrantedByName());
    Insert();
  }
}

// ---- Visibility -------------------------------------------------------------------------------

bool TZQBInformationRows::Visible(TZQBPrivilegedSchemaObject* Object) {
  // The object is not asked when the user is an administrator. The tables, views and routines
  // listed here all pass this test.
  return FAdministrator || Object->ObjectVisible(FUser);
}

// The test for a null user is needed: without it, an object whose GetOwner is also null would
// compare equal and appear to be owned by the reader.
bool TZQBInformationRows::OwnerOrAdministrator(TZQBPrivilegedSchemaObject* Object) {
  return FAdministrator || (FUser != nullptr && Object->GetOwner() == FUser);
}

// The common entry point of the row methods for tables and their parts, so a hidden table also
// hides its columns, constraints, indexes and triggers. The list holds plain pointers to tables
// the schema keeps.
std::vector<TZQBBaseTable*> TZQBInformationRows::VisibleTables() {
  std::vector<TZQBBaseTable*> result;
  TZQBBaseTables* tables = FSchema->Tables();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    TZQBBaseTable* table = tables->GetTable(i);
    if (!Visible(table)) continue;
    // Called after the visibility test and before any caller reads the table's columns or other
    // parts. Tables the user cannot see are passed over without it.
    table->CheckDynamicCreation();
    result.push_back(table);
  }
  return result;
}

void TZQBInformationRows::PrivilegeRows(TZQBPrivilegedSchemaObject* Object) {
  // The last argument is false, so GrantedBy is written for each privilege row of a schema object,
  // even when the name is empty.
  TZQBSystemTableRows::PrivilegeRows(Object->Name(), Object->Privileges(), FUser, FAdministrator,
                                     false);
}

// ---- Tables -------------------------------------------------------------------------------------

void TZQBInformationRows::TableRow(TZQBBaseTable* Table, bool Temporary) {
  // Shared by permanent and session tables. For a temporary table the publishing columns, the
  // switches for defaults and generated values, and the SQL texts are left out.
  Begin();
  SetText(u"Name", Table->Name());
  SetTextIfAny(u"Description", Table->Description());
  SetTextIfAny(u"Attributes", Table->Attributes());
  // The user version is passed as a currency value, so it goes through Column directly; there is
  // no setter of that kind among the helpers.
  Column(u"Version")->SetAsCurrency(Table->UserVersion());
  SetBoolean(u"ReadOnly", Table->ReadOnly());
  SetBoolean(u"Encrypted", Table->Encrypted());
  SetInteger(u"RowSize", Table->RowsetRowSize());
  SetInteger(u"IndexPageSize", Table->IndexPageSize());
  SetInteger(u"BlobBlockSize", Table->BlobBlockSize());
  if (!Temporary) {
    SetInteger(u"PublishBlockSize", Table->PublishBlockSize());
    SetInteger(u"PublishCompression", Table->PublishCompression());
  }
  SetInteger(u"MaxRowBufferSize", Table->MaxRowBufferSize());
  SetInteger(u"MaxIndexBufferSize", Table->MaxIndexBufferSize());
  SetInteger(u"MaxBlobBufferSize", Table->MaxBlobBufferSize());
  if (!Temporary) {
    SetInteger(u"MaxPublishBufferSize", Table->MaxPublishBufferSize());
    SetBoolean(u"Published", Table->IsPublished());
    // The details stay unset for a table that is not published; only Published itself is written,
    // as false.
    if (Table->IsPublished()) {
      Column(u"PublishedOn")->SetAsTimeStamp(Table->PublishedOn());
      SetText(u"PublishID", Table->PublishID());
      // Type 0 is shown as By Column and any other value as By Row.
      SetText(u"PublishType", Table->PublishType() == 0 ? u"By Column" : u"By Row");
    }
    SetBoolean(u"DefaultsEnabled", Table->DefaultsEnabled());
    SetBoolean(u"GeneratedEnabled", Table->GeneratedEnabled());
    SetText(u"CreateSQL", Table->GetCreateSQL(true, false, false));
    SetText(u"DropSQL", Table->GetDropSQL(true, false));
  }
  Insert();
}

void TZQBInformationRows::Tables() {
  for (TZQBBaseTable* table : VisibleTables()) TableRow(table, false);
}

void TZQBInformationRows::TemporaryTables() {
  TZQBTemporaryTables* tables = FSchema->TemporaryTables();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    TZQBBaseTable* table = tables->GetTable(i);
    // Internal temporary tables (query results) are never listed.
    if (!table->TemporaryForSession() || !Visible(table)) continue;
    // VisibleTables does this for permanent tables. This loop has its own filter, so it must make
    // the call itself.
    table->CheckDynamicCreation();
    TableRow(table, true);
  }
}

void TZQBInformationRows::TablePrivileges() {
  for (TZQBBaseTable* table : VisibleTables()) PrivilegeRows(table);
}

// ---- Columns, constraints, indexes, triggers ---------------------------------------------

namespace {

// Accepts a null expression and returns an empty text for it, so callers need no test. Whether the
// column then holds an empty string or stays unset depends on the setter they choose.
std::u16string ExpressionText(TZQBCompiledExpr* Expr) {
  return Expr == nullptr ? std::u16string() : Expr->Expression();
}

}  // namespace

void TZQBInformationRows::TableColumns() {
  for (TZQBBaseTable* table : VisibleTables()) {
    TZQBColumns* columns = table->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i) {
      TZQBColumn* column = columns->GetColumn(i);
      // Hidden columns get no row but still count in the position. If the column at index 0 is
      // hidden, the first row listed shows OrdinalPos 1.
      if (column->Hidden()) continue;
      Begin();
      SetText(u"TableName", table->Name());
      SetText(u"Name", column->Name());
      SetTextIfAny(u"Description", column->Description());
      SetSize(column->DataType(), column->SubType(), column->Length(), column->Scale(),
              column->Collation());
      // Unset for other types, so a reader can tell a BLOB without compression from a column to
      // which compression does not apply.
      if (column->DataType() == ZQB_DT_BLOB) SetInteger(u"BlobCompression", column->BlobCompression());
      SetBoolean(u"Nullable", !column->Required());
      // Code 0 stands for no own error, in which case both error columns stay unset.
      if (column->ErrorCode() != 0) {
        SetInteger(u"ErrorCode", column->ErrorCode());
        SetText(u"ErrorMessage", column->ErrorMessage());
      }
      // The order of these branches decides what a column counts as: generated comes before
      // identity, identity before computed, and computed before a plain default. Only the first
      // that applies is written. The flags of the other branches are left as Begin made them and
      // are not set to false.
      if (column->Generated()) {
        SetBoolean(u"Generated", true);
        SetText(u"GeneratedWhen", u"Always");
        SetText(u"GenerateExpr", ExpressionText(column->GenerateExpr()));
      } else if (column->Identity()) {
        // An identity column is also reported as generated. One with DefaultIdentity, seed 100 and
        // increment 10 shows By Default, 100 and 10; without DefaultIdentity the first of these is
        // Always.
        SetBoolean(u"Generated", true);
        SetText(u"GeneratedWhen", column->DefaultIdentity() ? u"By Default" : u"Always");
        SetBoolean(u"Identity", true);
        SetInteger(u"IdentitySeed", column->SeedValue());
        SetInteger(u"IdentityIncrement", column->IncrementValue());
      } else if (column->Computed()) {
        SetBoolean(u"Computed", true);
        SetText(u"ComputeExpr", ExpressionText(column->ComputeExpr()));
      } else if (column->Defaulted()) {
        SetText(u"DefaultExpr", ExpressionText(column->DefaultExpr()));
      }
      SetInteger(u"OrdinalPos", i);
      SetText(u"CreateSQL", column->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", column->GetDropSQL(true, false));
      Insert();
    }
  }
}

void TZQBInformationRows::Constraints() {
  for (TZQBBaseTable* table : VisibleTables()) {
    TZQBConstraints* constraints = table->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i) {
      TZQBConstraint* constraint = constraints->GetConstraint(i);
      if (constraint->Hidden()) continue;
      // The type number drives the rest of the row: 1 primary key, 2 foreign key, 3 unique, 4
      // check, in step with the names array below.
      const int32_t type = constraint->ConstraintType();
      Begin();
      SetText(u"TableName", table->Name());
      SetText(u"Name", constraint->Name());
      SetTextIfAny(u"Description", constraint->Description());
      // Index 0 is a placeholder, so that a type number can be used as the index without
      // subtracting 1.
      static const char16_t* const names[] = {u"", u"Primary Key", u"Foreign Key", u"Unique",
                                              u"Check"};
      // The range test protects the array. A constraint of another type still gets its row, with
      // Type unset.
      if (type >= 1 && type <= 4) SetText(u"Type", names[type]);
      // Only key constraints are enforced by an index, so a check constraint skips this. The index
      // pointer is tested as well, and without one the column stays unset.
      if (type >= 1 && type <= 3 && constraint->EnforcingIndexSet())
        if (TZQBIndex* index = constraint->GetEnforcingIndex())
          SetText(u"EnforcingIndex", index->Name());
      // Target and actions exist for foreign keys only. Both target lookups may return null, for
      // example with a target that is not found; the row is then written without that name.
      if (type == 2) {
        if (TZQBBaseTable* target = constraint->GetTargetTable()) SetText(u"TargetTable", target->Name());
        if (TZQBConstraint* target = constraint->GetTargetTableConstraint())
          SetText(u"TargetTableConstraint", target->Name());
        SetText(u"UpdateAction", TZQBConstraint::GetCreateActionName(constraint->UpdateAction()));
        SetText(u"DeleteAction", TZQBConstraint::GetCreateActionName(constraint->DeleteAction()));
      }
      // ExpressionText copes with a check that has no compiled expression and gives an empty text.
      if (type == 4) SetText(u"CheckExpr", ExpressionText(constraint->CheckExpr()));
      if (constraint->ErrorCode() != 0) {
        SetInteger(u"ErrorCode", constraint->ErrorCode());
        SetText(u"ErrorMessage", constraint->ErrorMessage());
      }
      SetText(u"CreateSQL", constraint->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", constraint->GetDropSQL(true, false));
      Insert();
    }
  }
}

void TZQBInformationRows::ConstraintColumns() {
  for (TZQBBaseTable* table : VisibleTables()) {
    TZQBConstraints* constraints = table->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i) {
      TZQBConstraint* constraint = constraints->GetConstraint(i);
      // A check constraint has an expression instead of a column list, so it adds no rows here
      // although Constraints lists it.
      if (constraint->Hidden() || constraint->ConstraintType() == 4) continue;
      TZQBConstraintColumns* columns = constraint->ConstraintColumns();
      for (int32_t c = 0; c < columns->Count(); ++c) {
        Begin();
        SetText(u"TableName", table->Name());
        SetText(u"ConstraintName", constraint->Name());
        // A column that cannot be resolved leaves ColumnName unset. The row is still written, so
        // the positions of one constraint run from 0 without a gap.
        if (TZQBColumn* column = columns->GetConstraintColumn(c)->GetColumn())
          SetText(u"ColumnName", column->Name());
        SetInteger(u"OrdinalPos", c);
        Insert();
      }
    }
  }
}

void TZQBInformationRows::Indexes() {
  for (TZQBBaseTable* table : VisibleTables()) {
    TZQBIndexes* indexes = table->Indexes();
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      if (index->Hidden()) continue;
      // Numbers 1 to 3 mean the same as the constraint types; 0 is a plain index and 4 a text
      // index.
      const int32_t type = index->IndexType();
      Begin();
      SetText(u"TableName", table->Name());
      SetText(u"Name", index->Name());
      SetTextIfAny(u"Description", index->Description());
      static const char16_t* const names[] = {u"Index", u"Primary Key", u"Foreign Key", u"Unique",
                                              u"Text Index"};
      // Unlike the constraint names, entry 0 is a real name here, so the range starts at 0.
      if (type >= 0 && type <= 4) SetText(u"Type", names[type]);
      // Only the three key types can belong to a constraint, and an ID of 0 means that none owns
      // the index. If the ID finds no constraint, the column stays unset.
      if (type >= 1 && type <= 3 && index->OwnerConstraintID() != 0)
        if (auto* owner = table->Constraints()->FindByID(index->OwnerConstraintID(), false))
          SetText(u"OwnerConstraint", owner->Name());
      if (type == 4) {
        SetInteger(u"IndexedWordLength", index->TextWordLength());
        // The filter column is optional: ID 0 means none, and an ID that is not found is treated
        // the same way.
        if (index->TextFilterTypeColumnID() != 0)
          if (auto* column = table->Columns()->FindByID(index->TextFilterTypeColumnID(), false))
            SetText(u"FilterTypeColumn", column->Name());
        SetTextIfAny(u"WordGenerator", index->WordGeneratorName());
      }
      SetText(u"CreateSQL", index->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", index->GetDropSQL(true, false));
      Insert();
    }
  }
}

// Serves tables and views through their common base class. TableColumn is the name under which the
// layout keeps the owner, TableName or ViewName; the remaining columns must have the same names in
// both layouts.
void TZQBInformationRows::IndexColumnRows(TZQBVirtualTable* Table, const char16_t* TableColumn) {
  TZQBIndexes* indexes = Table->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TZQBIndex* index = indexes->GetIndex(i);
    if (index->Hidden()) continue;
    TZQBIndexColumns* columns = index->IndexColumns();
    for (int32_t c = 0; c < columns->Count(); ++c) {
      TZQBIndexColumn* indexColumn = columns->GetIndexColumn(c);
      // May be null. The row then keeps its index name, direction and position, but has neither a
      // column name nor a collation.
      TZQBColumn* source = indexColumn->GetSourceColumn();
      Begin();
      SetText(TableColumn, Table->Name());
      SetText(u"IndexName", index->Name());
      if (source != nullptr) SetText(u"ColumnName", source->Name());
      SetBoolean(u"Descending", indexColumn->Descending());
      // A collation matters only for text, so it is limited to CHAR columns and CLOBs. It is taken
      // from the index column, which carries its own collation, and not from the source column.
      if (source != nullptr && (source->DataType() == ZQB_DT_CHAR ||
                                (source->DataType() == ZQB_DT_BLOB && source->SubType() == ZQB_ST_CLOB)))
        SetText(u"Collation",
                FDatabase.SessionManager()->GetCollationName(indexColumn->Collation()));
      SetInteger(u"OrdinalPos", c);
      Insert();
    }
  }
}

void TZQBInformationRows::IndexColumns() {
  for (TZQBBaseTable* table : VisibleTables()) IndexColumnRows(table, u"TableName");
}

void TZQBInformationRows::Triggers() {
  for (TZQBBaseTable* table : VisibleTables()) {
    // Triggers are listed without a test for hidden ones, unlike columns, constraints and indexes.
    TZQBTriggers* triggers = table->Triggers();
    for (int32_t i = 0; i < triggers->Count(); ++i) {
      TZQBTrigger* trigger = triggers->GetTrigger(i);
      Begin();
      SetText(u"TableName", table->Name());
      SetText(u"Name", trigger->Name());
      SetTextIfAny(u"Description", trigger->Description());
      SetText(u"ActionTime", trigger->GetActionTimeName());
      SetText(u"ActionType", trigger->GetActionTypeName());
      // A trigger without a condition leaves the column unset, while Definition on the next line
      // is always written, if need be as an empty text.
      SetTextIfAny(u"Condition", ExpressionText(trigger->ConditionExpr()));
      SetText(u"Definition", ExpressionText(trigger->Definition()));
      SetBoolean(u"Enabled", trigger->Enabled());
      SetInteger(u"OrdinalPos", i);
      SetText(u"CreateSQL", trigger->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", trigger->GetDropSQL(true, false));
      Insert();
    }
  }
}

void TZQBInformationRows::TriggerColumns() {
  for (TZQBBaseTable* table : VisibleTables()) {
    TZQBTriggers* triggers = table->Triggers();
    for (int32_t i = 0; i < triggers->Count(); ++i) {
      TZQBTrigger* trigger = triggers->GetTrigger(i);
      TZQBTriggerColumns* columns = trigger->TriggerColumns();
      // A trigger with no column list gives no rows here; it is found only through Triggers.
      for (int32_t c = 0; c < columns->Count(); ++c) {
        Begin();
        SetText(u"TableName", table->Name());
        SetText(u"TriggerName", trigger->Name());
        if (TZQBColumn* column = columns->GetTriggerColumn(c)->GetColumn())
          SetText(u"ColumnName", column->Name());
        SetInteger(u"OrdinalPos", c);
        Insert();
      }
    }
  }
}

// ---- Views ----------------------------------------------------------------------------------

std::vector<TZQBView*> TZQBInformationRows::VisibleViews() {
  // The same filter as VisibleTables, applied to views. Views, their columns, indexes, privileges
  // and dependencies are all listed from this result.
  std::vector<TZQBView*> result;
  TZQBViews* views = FSchema->Views();
  for (int32_t i = 0; i < views->Count(); ++i) {
    TZQBView* view = views->GetView(i);
    if (!Visible(view)) continue;
    view->CheckDynamicCreation();
    result.push_back(view);
  }
  return result;
}

void TZQBInformationRows::Views() {
  for (TZQBView* view : VisibleViews()) {
    // Seeing a view does not include seeing how it is built. The definition and both SQL texts are
    // reserved for its owner and administrators; others get a row with these columns unset.
    const bool full = OwnerOrAdministrator(view);
    Begin();
    SetText(u"Name", view->Name());
    SetTextIfAny(u"Description", view->Description());
    SetTextIfAny(u"Attributes", view->Attributes());
    Column(u"Version")->SetAsCurrency(view->UserVersion());
    if (full) SetText(u"Definition", ExpressionText(view->Definition()));
    SetBoolean(u"Updateable", view->Updateable());
    SetBoolean(u"WithCheck", view->WithCheck());
    // The create statement is held back together with Definition, since it would show the same
    // query.
    if (full) {
      SetText(u"CreateSQL", view->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", view->GetDropSQL(true, false));
    }
    Insert();
  }
}

void TZQBInformationRows::TemporaryViews() {
  TZQBTemporaryViews* views = FSchema->TemporaryViews();
  for (int32_t i = 0; i < views->Count(); ++i) {
    TZQBView* view = views->GetView(i);
    // Temporary views are filtered here and not by VisibleViews, which walks only the permanent
    // ones.
    if (!Visible(view)) continue;
    Begin();
    // Listed under InternalName, where permanent views use Name.
    SetText(u"Name", view->InternalName());
    SetTextIfAny(u"Description", view->Description());
    // The same rule as in Views: only the owner or an administrator gets the query text.
    if (OwnerOrAdministrator(view)) SetText(u"Definition", ExpressionText(view->Definition()));
    SetBoolean(u"Updateable", view->Updateable());
    Insert();
  }
}

void TZQBInformationRows::ViewPrivileges() {
  for (TZQBView* view : VisibleViews()) PrivilegeRows(view);
}

void TZQBInformationRows::ViewColumns() {
  for (TZQBView* view : VisibleViews()) {
    TZQBColumns* columns = view->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i) {
      TZQBColumn* column = columns->GetColumn(i);
      if (column->Hidden()) continue;
      Begin();
      SetText(u"ViewName", view->Name());
      SetText(u"Name", column->Name());
      // Origin stays unset for a column that has none to report.
      SetTextIfAny(u"Origin", column->Origin());
      SetSize(column->DataType(), column->SubType(), column->Length(), column->Scale(),
              column->Collation());
      // The position counts hidden columns too, as it does for tables.
      SetInteger(u"OrdinalPos", i);
      Insert();
    }
  }
}

void TZQBInformationRows::ViewIndexes() {
  for (TZQBView* view : VisibleViews()) {
    TZQBIndexes* indexes = view->Indexes();
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      if (index->Hidden()) continue;
      Begin();
      SetText(u"ViewName", view->Name());
      SetText(u"Name", index->Name());
      SetTextIfAny(u"Description", index->Description());
      // The type is fixed, so IndexType is not consulted for the indexes of a view.
      SetText(u"Type", u"Index");
      SetText(u"CreateSQL", index->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", index->GetDropSQL(true, false));
      Insert();
    }
  }
}

void TZQBInformationRows::ViewIndexColumns() {
  // Calls the code that IndexColumns uses for tables; only the name of the owner's column differs.
  for (TZQBView* view : VisibleViews()) IndexColumnRows(view, u"ViewName");
}

// ---- Procedures and functions --------------------------------------------------------------

std::vector<TZQBRoutine*> TZQBInformationRows::VisibleRoutines(bool Functions) {
  // Collects the routines of either list as their common base type first, so that the visibility
  // filter below is written once for both.
  std::vector<TZQBRoutine*> result;
  if (Functions) {
    TZQBFunctions* list = FSchema->Functions();
    for (int32_t i = 0; i < list->Count(); ++i) result.push_back(list->GetFunction(i));
  } else {
    TZQBProcedures* list = FSchema->Procedures();
    for (int32_t i = 0; i < list->Count(); ++i) result.push_back(list->GetProcedure(i));
  }
  std::vector<TZQBRoutine*> visible;
  for (TZQBRoutine* routine : result) {
    if (!Visible(routine)) continue;
    // As with tables, this follows the visibility test and comes before any caller reads the
    // parameters.
    routine->CheckDynamicCreation();
    visible.push_back(routine);
  }
  return visible;
}

void TZQBInformationRows::RoutineRows(bool Functions) {
  for (TZQBRoutine* routine : VisibleRoutines(Functions)) {
    const bool full = OwnerOrAdministrator(routine);
    // Implementation type 1 is an external routine, whose body lies in a module. Every other value
    // is shown as SQL.
    const bool external = routine->ImplementationType() == 1;
    Begin();
    SetText(u"Name", routine->Name());
    SetTextIfAny(u"Description", routine->Description());
    SetTextIfAny(u"Attributes", routine->Attributes());
    Column(u"Version")->SetAsCurrency(routine->UserVersion());
    SetText(u"Implementation", external ? u"External" : u"SQL");
    // A definition is written only for an SQL routine, and only for its owner or an administrator.
    // The module name of an external one is shown to every user who can see the routine.
    if (full && !external) SetText(u"Definition", ExpressionText(routine->Definition()));
    if (external) SetText(u"ModuleName", routine->ModuleName());
    SetInteger(u"NumParams", routine->Params()->Count());
    // Only functions have a result, so a procedure's row never touches the type and size columns.
    // The last argument of SetSize keeps the scale out for integer results: an INTEGER result sets
    // only Type, a DECIMAL one Type, Precision and Scale.
    if (Functions && routine->ResultParam() != nullptr) {
      TZQBRoutineParam* result = routine->ResultParam();
      SetSize(result->DataType(), result->SubType(), result->Length(), result->Scale(),
              result->Collation(), false);
    }
    // The create statement contains the body, so it follows the same rule as Definition.
    if (full) {
      SetText(u"CreateSQL", routine->GetCreateSQL(true, false, false));
      SetText(u"DropSQL", routine->GetDropSQL(true, false));
    }
    Insert();
  }
}

void TZQBInformationRows::RoutinePrivilegeRows(bool Functions) {
  for (TZQBRoutine* routine : VisibleRoutines(Functions)) PrivilegeRows(routine);
}

void TZQBInformationRows::RoutineParamRows(bool Functions) {
  for (TZQBRoutine* routine : VisibleRoutines(Functions)) {
    TZQBRoutineParams* params = routine->Params();
    for (int32_t i = 0; i < params->Count(); ++i) {
      TZQBRoutineParam* param = params->GetParam(i);
      Begin();
      // The two layouts name the routine's column differently; all other columns set here must
      // have the same names in both.
      SetText(Functions ? u"FunctionName" : u"ProcedureName", routine->Name());
      SetText(u"Name", param->Name());
      SetTextIfAny(u"Description", param->Description());
      const int32_t mode = param->ParamType();
      static const char16_t* const modes[] = {u"Unknown", u"In", u"Out", u"InOut"};
      // Mode 3 gives InOut. A value outside 0 to 3, such as 7, gives Unknown and never reaches the
      // array.
      SetText(u"Mode", mode >= 0 && mode <= 3 ? modes[mode] : u"Unknown");
      SetSize(param->DataType(), param->SubType(), param->Length(), param->Scale(),
              param->Collation());
      SetInteger(u"OrdinalPos", i);
      Insert();
    }
  }
}

// These six have no parameters, as the table of kinds needs, and pass on the flag that chooses the
// list: false for procedures and true for functions.
void TZQBInformationRows::Procedures() { RoutineRows(false); }
void TZQBInformationRows::ProcedurePrivileges() { RoutinePrivilegeRows(false); }
void TZQBInformationRows::ProcedureParams() { RoutineParamRows(false); }
void TZQBInformationRows::Functions() { RoutineRows(true); }
void TZQBInformationRows::FunctionPrivileges() { RoutinePrivilegeRows(true); }
void TZQBInformationRows::FunctionParams() { RoutineParamRows(true); }

// ---- Schema objects, difference and dependencies --------------------------------------------

namespace {

// The object that holds Object: the owner of its collection, or its parent.
TZQBConfigObject* Holder(TZQBConfigObject* Object) {
  // For a column the parent is the collection of columns, and the table is the parent of that
  // collection, so one more step is needed. An object whose parent is no collection gives that
  // parent directly. The result is null at the top of the tree, and callers must expect it.
  TZQBConfigObject* parent = Object->Parent();
  if (parent != nullptr && dynamic_cast<TZQBConfigObjects*>(parent) != nullptr)
    return parent->Parent();
  return parent;
}

// A type name with the first letter of every word upper-cased.
std::u16string TitleCase(std::u16string Text) {
  // Turns primary key into Primary Key. Only the letters a to z are changed, and only at the start
  // or after a space; capitals already inside a word stay.
  bool start = true;
  for (char16_t& c : Text) {
    if (start && c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    start = c == u' ';
  }
  return Text;
}

}  // namespace

// Decides for objects of mixed kinds. One with privileges of its own is judged by them, and a part
// such as a column by the object that holds it. If neither carries privileges, the object is
// listed. A null holder is allowed, since dynamic_cast of null gives null.
bool TZQBInformationRows::Listed(TZQBConfigObject* Object) {
  if (FAdministrator) return true;
  if (auto* privileged = dynamic_cast<TZQBPrivilegedSchemaObject*>(Object)) return Visible(privileged);
  TZQBConfigObject* holder = Holder(Object);
  if (auto* privileged = dynamic_cast<TZQBPrivilegedSchemaObject*>(holder)) return Visible(privileged);
  return true;
}

// The column names are arguments because DependencyRows calls this twice for one row, once for
// each side. An object without a holder leaves both parent columns unset.
void TZQBInformationRows::SetObject(TZQBConfigObject* Object, const char16_t* ParentName,
                                    const char16_t* ParentType, const char16_t* Name,
                                    const char16_t* Type) {
  if (TZQBConfigObject* holder = Holder(Object)) {
    SetText(ParentName, holder->Name());
    SetText(ParentType, TitleCase(holder->GetTypeName()));
  }
  SetText(Name, Object->Name());
  SetText(Type, TitleCase(Object->GetTypeName()));
}

void TZQBInformationRows::SchemaObjects() {
  TZQBSchemaObjects* objects = FSchema->SchemaObjects();
  // The collection is built anew before it is walked, so the rows show the schema as it is at the
  // time of the load.
  objects->Build();
  for (int32_t i = 0; i < objects->Count(); ++i) {
    TZQBConfigObject* object = objects->GetConfigObject(i);
    if (!Listed(object)) continue;
    Begin();
    SetObject(object, u"ParentName", u"ParentType", u"Name", u"Type");
    // The first argument is false for objects with mutual dependencies, where the other row
    // methods always pass true. The statement returned by GetPostCreateSQL goes into its own
    // column, which stays unset when there is none.
    SetText(u"CreateSQL", object->GetCreateSQL(!object->GetHasMutualDependencies(), false, false));
    SetTextIfAny(u"PostCreateSQL", object->GetPostCreateSQL());
    SetTextIfAny(u"PreDropSQL", object->GetPreDropSQL());
    SetText(u"DropSQL", object->GetDropSQL(true, false));
    Insert();
  }
}

void TZQBInformationRows::SchemaDifference() {
  // Reads the collection as it stands, with no Build call as in SchemaObjects. If nothing has
  // filled it, the table is empty.
  TZQBSchemaDifference* objects = FSchema->SchemaDifference();
  for (int32_t i = 0; i < objects->Count(); ++i) {
    TZQBConfigObject* object = objects->GetConfigObject(i);
    if (!Listed(object)) continue;
    Begin();
    SetObject(object, u"ParentName", u"ParentType", u"Name", u"Type");
    SetText(u"AlterSQL", object->GetAlterSQL());
    Insert();
  }
}

void TZQBInformationRows::DependencyRows(TZQBConfigObject* Object) {
  // The dependencies are brought up to date before they are read; GetDependencies may still return
  // null, which means no rows for this object.
  Object->UpdateDependencies();
  TZQBSelectedConfigObjects* dependencies = Object->GetDependencies();
  if (dependencies == nullptr) return;
  for (int32_t i = 0; i < dependencies->Count(); ++i) {
    TZQBConfigObject* dependency = dependencies->GetConfigObject(i);
    auto* privileged = dynamic_cast<TZQBPrivilegedSchemaObject*>(dependency);
    // Leaves out a dependency that has privileges of its own and is not visible to the user. The
    // caller has already checked the object on the other side.
    if (!FAdministrator && privileged != nullptr && !Visible(privileged)) continue;
    Begin();
    // Object fills the plain name columns and the entry from its dependency list the Dependent
    // columns. A view built on two visible tables thus gives two rows with the same Name.
    SetObject(Object, u"ParentName", u"ParentType", u"Name", u"Type");
    SetObject(dependency, u"DependentParentName", u"DependentParentType", u"DependentName",
              u"DependentType");
    Insert();
  }
}

void TZQBInformationRows::Dependencies() {
  for (TZQBBaseTable* table : VisibleTables()) {
    DependencyRows(table);
    TZQBColumns* columns = table->Columns();
    // Starts at 1, so the first column of the collection gives no dependency rows. The loop for
    // views below does the same.
    for (int32_t i = 1; i < columns->Count(); ++i) DependencyRows(columns->GetColumn(i));
    TZQBConstraints* constraints = table->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i) DependencyRows(constraints->GetConstraint(i));
    TZQBIndexes* indexes = table->Indexes();
    for (int32_t i = 0; i < indexes->Count(); ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      // Only plain indexes (0) and text indexes (4) are walked. Types 1 to 3 are the key types,
      // and the loop over the constraints above has already covered those.
      if (index->IndexType() == 0 || index->IndexType() == 4) DependencyRows(index);
    }
  }
  for (TZQBView* view : VisibleViews()) {
    DependencyRows(view);
    TZQBColumns* columns = view->Columns();
    for (int32_t i = 1; i < columns->Count(); ++i) DependencyRows(columns->GetColumn(i));
    TZQBIndexes* indexes = view->Indexes();
    // The indexes of a view are walked without a test of their type, as ViewIndexes lists them all
    // as plain ones.
    for (int32_t i = 0; i < indexes->Count(); ++i) DependencyRows(indexes->GetIndex(i));
  }
  // Procedures come first, then functions. For routines only the routine itself is asked; its
  // parameters have no rows of their own.
  for (bool functions : {false, true})
    for (TZQBRoutine* routine : VisibleRoutines(functions)) DependencyRows(routine);
}
