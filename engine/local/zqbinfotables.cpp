// Row builders of the Information schema (see zqbinfotables.h).
#include "engine/local/zqbinfotables.h"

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
#include "engine/local/zqblocaldb.h"
#include "engine/local/zqbrowfile.h"
#include "engine/local/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// Creates a T through its two-argument constructor with both arguments null and hands it back as
// the common base pointer. The kinds table stores the instantiated function rather than an object,
// so no collection exists until an entry's factory is called.
template <class T>
std::unique_ptr<TZQBConfigObjects> Make() {
  return std::make_unique<T>(nullptr, nullptr);
}
// Counterpart of Make for collections built from a single argument. Which of the two an entry uses
// follows from the constructor of its T.
template <class T>
std::unique_ptr<TZQBConfigObjects> MakePlain() {
  return std::make_unique<T>(nullptr);
}

}  // namespace

// Pairs the factory of each kind's catalog collection with the member function that fills its
// rows. All factories share one type and so do all row functions, so the compiler accepts a
// mismatched pair: keep both halves of an entry together when editing.
const std::vector<TZQBInformationTableKind>& ZQBInformationTables() {
  using R = TZQBInformationRows;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const std::vector<TZQBInformationTableKind> kinds = {
      {[] { return std::unique_ptr<TZQBConfigObjects>(new TZQBSchemaObjects(nullptr, nullptr)); },
       &R::SchemaObjects},
      {MakePlain<TZQBSchemaDifference>, &R::SchemaDifference},
      {MakePlain<TZQBDependencies>, &R::Dependencies},
      {[] { return std::unique_ptr<TZQBConfigObjects>(new TZQBBaseTables(nullptr, nullptr)); },
       &R::Tables},
      {Make<TZQBTemporaryTables>, &R::TemporaryTables},
      {MakePlain<TZQBTablePrivileges>, &R::TablePrivileges},
      {Make<TZQBColumns>, &R::TableColumns},
      {Make<TZQBConstraints>, &R::Constraints},
      {Make<TZQBConstraintColumns>, &R::ConstraintColumns},
      {Make<TZQBIndexes>, &R::Indexes},
      {Make<TZQBIndexColumns>, &R::IndexColumns},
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

TZQBInformationRows::TZQBInformationRows(TZQBLocalDatabaseManager& Database,
                                         TZQBTableManager& Table)
    : FDatabase(Database),
      FTable(Table),
      FSchema(Database.Catalog()->DefaultSchema()),
      FUser(Database.SessionManager()->GetSavedUser()),
      FAdministrator(Database.SessionManager()->IsAdministrator(FUser)) {
  // One row buffer and one set of values serve all the rows this object inserts. FRow keeps
  // ownership of the buffer, while FValues only gets a raw pointer to it.
  FRow = FTable.CreateNewRow();
  FValues = std::make_unique<TZQBRowsetRowValues>(FTable.GetRowsetManager(), true);
  FValues->SetRow(FRow.get());
  TZQBColumns* columns = FTable.Table()->Columns();
  // Maps each upper-cased column name to its index, which Column later uses with FValues->Items.
  // If the first column is called Name, the key NAME gives 0, and a lookup of "name" finds it too.
  for (int32_t i = 0; i < columns->Count(); ++i)
    FPositions[TableUpperCase(columns->Object(i)->Name())] = i;
}

// Detaches the buffer before the members are destroyed, so FValues never holds a pointer to a
// freed row, whatever order the members go in.
TZQBInformationRows::~TZQBInformationRows() { FValues->SetRow(nullptr); }

// Has to precede the setters of each row. The values are reused, and builders leave out columns
// that don't apply, which would otherwise still show what the previous row put there.
void TZQBInformationRows::Begin() { FValues->Clear(); }

TZQBValue* TZQBInformationRows::Column(const char16_t* Name) {
  const auto it = FPositions.find(TableUpperCase(Name));
  // A name the target table lacks raises an error instead of being skipped, so a builder may only
  // set columns that the table being filled defines.
  if (it == FPositions.end())
    throw EZQBException(ZQBPathNotFoundErrorCode,
                        FormatMessageText(u"The column %s does not exist", {std::u16string(Name)}));
  // The value still belongs to FValues; callers write through the pointer and must not free it.
  return FValues->Items(it->second);
}

void TZQBInformationRows::Insert() {
  // The insert call needs these three variables, but nothing reads them afterwards.
  int32_t number = 0, version = 0, counter = 0;
  FTable.Insert(FValues.get(), number, version, counter, false);
}

void TZQBInformationRows::SetText(const char16_t* Name, const std::u16string& Value) {
  Column(Name)->SetAsString(Value);
}
// An empty text leaves the column as Begin left it instead of storing an empty string.
void TZQBInformationRows::SetTextIfAny(const char16_t* Name, const std::u16string& Value) {
  if (!Value.empty()) SetText(Name, Value);
}
void TZQBInformationRows::SetInteger(const char16_t* Name, int32_t Value) {
  Column(Name)->SetAsInteger(Value);
}
void TZQBInformationRows::SetBoolean(const char16_t* Name, bool Value) {
  Column(Name)->SetAsBoolean(Value);
}

// Sets the type name and then just the size columns that mean something for that type, leaving the
// rest as Begin left them. A decimal with Scale 2 gets Precision 19 and Scale 2, and its Length
// argument is ignored.
void TZQBInformationRows::SetSize(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                  int32_t Collation, bool ScaleOfIntegers) {
  SetText(u"Type", GetDataTypeName(DataType, SubType));
  switch (DataType) {
    case ZQB_DT_CHAR:
      SetText(u"Collation", FDatabase.SessionManager()->GetCollationName(Collation));
      SetInteger(u"Length", Length);
      break;
    case ZQB_DT_BYTES:
      SetInteger(u"Length", Length);
      break;
    // Of the BLOB subtypes, only CLOB gets a collation, and no BLOB reports a length.
    case ZQB_DT_BLOB:
      if (SubType == ZQB_ST_CLOB)
        SetText(u"Collation", FDatabase.SessionManager()->GetCollationName(Collation));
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
      // The caller decides whether integer types show a scale; when the flag is false the column
      // is not touched.
      if (ScaleOfIntegers) SetInteger(u"Scale", Scale);
      break;
    default:
      break;
  }
}

// ---- Visibility -------------------------------------------------------------------------------

bool TZQBInformationRows::Visible(TZQBPrivilegedSchemaObject* Object) {
  // The administrator flag is worked out once in the constructor and short-circuits the check, so
  // the object is asked about FUser only for other users.
  return FAdministrator || Object->ObjectVisible(FUser);
}

bool TZQBInformationRows::OwnerOrAdministrator(TZQBPrivilegedSchemaObject* Object) {
  // The null test matters: without it, a missing user would compare equal to an object whose
  // GetOwner returns null.
  return FAdministrator || (FUser != nullptr && Object->GetOwner() == FUser);
}

bool TZQBInformationRows::PrivilegeListed(TZQBUser* Grantee) {
  (void)Grantee;
  return FAdministrator;
}

std::vector<TZQBBaseTable*> TZQBInformationRows::VisibleTables() {
  std::vector<TZQBBaseTable*> result;
  TZQBBaseTables* tables = FSchema->Tables();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    TZQBBaseTable* table = tables->GetTable(i);
    if (!Visible(table)) continue;
    // Done after the visibility test, so hidden tables are left alone, and before any row builder
    // reads the table's properties. The returned pointers are borrowed from the schema's
    // collection.
    table->CheckDynamicCreation();
    result.push_back(table);
  }
  return result;
}

// Adds one row per listed grant on the object. It doesn't check whether the object itself is
// visible; the caller does that first.
void TZQBInformationRows::PrivilegeRows(TZQBPrivilegedSchemaObject* Object) {
  TZQBPrivileges* privileges = Object->Privileges();
  for (int32_t i = 0; i < privileges->Count(); ++i) {
    auto* privilege = static_cast<TZQBPrivilege*>(privileges->Object(i));
    TZQBAuthorization* grantee = privilege->GetGrantedTo();
    // The row needs the grantee's name, so a privilege without a grantee is passed over.
    if (grantee == nullptr) continue;
    // Other users see only grants made to themselves or to a role they hold. With one grant to the
    // user, one to a held role and one to somebody else, the user gets two rows and an
    // administrator three.
    if (!FAdministrator) {
      if (FUser == nullptr) continue;
      auto* role = dynamic_cast<TZQBRole*>(grantee);
      if (grantee != FUser && (role == nullptr || !FUser->HasBeenGrantedRole(role))) continue;
    }
    Begin();
    SetText(u"Name", Object->Name());
    SetText(u"Privilege", privilege->GetName());
    SetText(u"GrantedTo", grantee->Name());
    SetText(u"GrantedBy", privilege->GrantedByName());
    Insert();
  }
}

// ---- Tables -------------------------------------------------------------------------------------

void TZQBInformationRows::TableRow(TZQBBaseTable* Table, bool Temporary) {
  Begin();
  SetText(u"Name", Table->Name());
  SetTextIfAny(u"Description", Table->Description());
  SetTextIfAny(u"Attributes", Table->Attributes());
  // Goes through Column directly, as none of the Set helpers writes a currency value.
  Column(u"Version")->SetAsCurrency(Table->UserVersion());
  SetBoolean(u"ReadOnly", Table->ReadOnly());
  SetBoolean(u"Encrypted", Table->Encrypted());
  SetInteger(u"RowSize", Table->RowsetRowSize());
  SetInteger(u"IndexPageSize", Table->IndexPageSize());
  SetInteger(u"BlobBlockSize", Table->BlobBlockSize());
  // Temporary tables skip the publishing, defaults, generated and SQL columns. Setting one of them
  // outside these blocks would raise in Column if the table being filled doesn't have it.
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
    // The publishing details stay cleared for an unpublished table, while Published itself is
    // still written as false.
    if (Table->IsPublished()) {
      Column(u"PublishedOn")->SetAsTimeStamp(Table->PublishedOn());
      SetText(u"PublishID", Table->PublishID());
      // Type 0 reads as By Column and every other value as By Row.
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

// Applies the same order as VisibleTables, filter first and CheckDynamicCreation second, but over
// the separate temporary collection and with the extra session test.
void TZQBInformationRows::TemporaryTables() {
  TZQBTemporaryTables* tables = FSchema->TemporaryTables();
  for (int32_t i = 0; i < tables->Count(); ++i) {
    TZQBBaseTable* table = tables->GetTable(i);
    // Internal temporary tables (query results) are never listed.
    if (!table->TemporaryForSession() || !Visible(table)) continue;
    table->CheckDynamicCreation();
    TableRow(table, true);
  }
}

// Filters twice: a hidden table contributes no rows at all, and for a visible one PrivilegeRows
// still drops grants that don't concern the user. A visible table can therefore end up with no
// rows.
void TZQBInformationRows::TablePrivileges() {
  for (TZQBBaseTable* table : VisibleTables()) PrivilegeRows(table);
}

void TZQBInformationRows::TableColumns() { ZQBRaiseNotBuilt("TableColumns"); }
void TZQBInformationRows::SchemaObjects() { ZQBRaiseNotBuilt("SchemaObjects"); }
void TZQBInformationRows::SchemaDifference() { ZQBRaiseNotBuilt("SchemaDifference"); }
void TZQBInformationRows::Dependencies() { ZQBRaiseNotBuilt("Dependencies"); }
void TZQBInformationRows::Constraints() { ZQBRaiseNotBuilt("Constraints"); }
void TZQBInformationRows::ConstraintColumns() { ZQBRaiseNotBuilt("ConstraintColumns"); }
void TZQBInformationRows::Indexes() { ZQBRaiseNotBuilt("Indexes"); }
void TZQBInformationRows::IndexColumns() { ZQBRaiseNotBuilt("IndexColumns"); }
void TZQBInformationRows::Triggers() { ZQBRaiseNotBuilt("Triggers"); }
void TZQBInformationRows::TriggerColumns() { ZQBRaiseNotBuilt("TriggerColumns"); }
void TZQBInformationRows::Views() { ZQBRaiseNotBuilt("Views"); }
void TZQBInformationRows::TemporaryViews() { ZQBRaiseNotBuilt("TemporaryViews"); }
void TZQBInformationRows::ViewPrivileges() { ZQBRaiseNotBuilt("ViewPrivileges"); }
void TZQBInformationRows::ViewColumns() { ZQBRaiseNotBuilt("ViewColumns"); }
void TZQBInformationRows::ViewIndexes() { ZQBRaiseNotBuilt("ViewIndexes"); }
void TZQBInformationRows::ViewIndexColumns() { ZQBRaiseNotBuilt("ViewIndexColumns"); }
void TZQBInformationRows::Procedures() { ZQBRaiseNotBuilt("Procedures"); }
void TZQBInformationRows::ProcedurePrivileges() { ZQBRaiseNotBuilt("ProcedurePrivileges"); }
void TZQBInformationRows::ProcedureParams() { ZQBRaiseNotBuilt("ProcedureParams"); }
void TZQBInformationRows::Functions() { ZQBRaiseNotBuilt("Functions"); }
void TZQBInformationRows::FunctionPrivileges() { ZQBRaiseNotBuilt("FunctionPrivileges"); }
void TZQBInformationRows::FunctionParams() { ZQBRaiseNotBuilt("FunctionParams"); }
void TZQBInformationRows::RoutineRows(bool) {}
void TZQBInformationRows::RoutinePrivilegeRows(bool) {}
void TZQBInformationRows::RoutineParamRows(bool) {}
void TZQBInformationRows::IndexColumnRows(TZQBVirtualTable*, const char16_t*) {}
