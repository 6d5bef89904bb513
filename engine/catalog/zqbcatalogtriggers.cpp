#include "engine/catalog/zqbcatalogtriggers.h"

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Decides two things that must stay in step: whether a trigger's record carries its own routine
// version, and whether a body is parsed with its dynamic parameters converted.
constexpr int64_t kVersion204 = 20400;
// The row variables of a trigger routine (argument 1 of the routine token).
constexpr int32_t kOldRow = 0;
// Both numbers serve as an index into the row variables of the compiled body and as the TokenID by
// which TriggerColumnFound tells the rows apart.
constexpr int32_t kNewRow = 1;


// The operator of a trigger definition token for an action time.
TZQBTokenOperator TimingOperator(int32_t ActionTime) {
  switch (ActionTime) {
    case ZQBTriggerBefore: return toBEFORE;
    case ZQBTriggerAfter: return toAFTER;
    case ZQBTriggerError: return toERROR;
    case ZQBTriggerInsteadOf: return toINSTEADOF;
    default: return toNONE;
  }
}

// Names are recorded once per reference, so a column read three times may be added three times;
// this leaves it in the list once.
void SortUnique(TZQBSelectedConfigObjects* List) {
  if (List == nullptr) return;
  List->SortByID();
  List->RemoveDuplicates();
}

// A null list counts as empty. Only the number is compared, not the kind of object, so the caller
// must pick a list of the right kind.
bool HoldsID(const TZQBConfigObjects* List, int32_t SearchID) {
  for (int32_t i = 0; List != nullptr && i < List->Count(); ++i)
    if (List->Object(i) != nullptr && List->Object(i)->ID() == SearchID) return true;
  return false;
}

// Copies the object pointers, not the objects. Target is emptied before Source is read, so the two
// must be different lists.
void CopySelection(TZQBSelectedConfigObjects* Target, const TZQBSelectedConfigObjects* Source) {
  Target->Clear();
  for (int32_t i = 0; i < Source->Count(); ++i) Target->Add(Source->Object(i));
}

}  // namespace

// An unknown time gives an empty string, not an error; Validate is what rejects it.
std::u16string GetTriggerActionTimeName(int32_t ActionTime) {
  switch (ActionTime) {
    case ZQBTriggerBefore: return u"Before";
    case ZQBTriggerAfter: return u"After";
    case ZQBTriggerError: return u"Error";
    case ZQBTriggerInsteadOf: return u"Instead Of";
    default: return {};
  }
}

std::u16string GetTriggerActionTypeName(int32_t ActionType) {
  switch (ActionType) {
    case ZQBTriggerInsert: return u"Insert";
    case ZQBTriggerUpdate: return u"Update";
    case ZQBTriggerDelete: return u"Delete";
    case ZQBTriggerAll: return u"All";
    case ZQBTriggerLoadUpdate: return u"Load Update";
    default: return {};
  }
}

// ---- Trigger column ----------------------------------------------------------------------------

TZQBTrigger* TZQBTriggerColumn::Trigger() const {
  // A column entry sits in the trigger's column list, whose parent is the trigger, hence the two
  // steps up. An entry that is not in a list yet has no trigger and gives null.
  return Parent() != nullptr ? dynamic_cast<TZQBTrigger*>(Parent()->Parent()) : nullptr;
}

// Looks the table column up by its stored ID on first use and keeps the pointer. Without a trigger
// or a table it returns null and caches nothing, so a later call can still succeed once the entry
// is attached.
TZQBColumn* TZQBTriggerColumn::GetColumn() {
  if (FColumn != nullptr) return FColumn;
  TZQBTrigger* trigger = Trigger();
  TZQBColumns* columns = trigger != nullptr ? trigger->TableColumns() : nullptr;
  if (columns == nullptr) return nullptr;
  FColumn = static_cast<TZQBColumn*>(columns->FindByID(FColumnID, true));
  return FColumn;
}

// Null only drops the cached pointer: the stored ID stays, and the next GetColumn searches for it
// again. The entry is marked as modified only when the ID really changes.
void TZQBTriggerColumn::SetColumn(TZQBColumn* Value) {
  FColumn = Value;
  if (Value == nullptr || Value->ID() == FColumnID) return;
  FColumnID = Value->ID();
  SetModified(true);
}

// The ID is kept, so the column is found again on demand and no pointer to a replaced column
// object lingers.
void TZQBTriggerColumn::ResetReferences() {
  TZQBCatalogObject::ResetReferences();
  FColumn = nullptr;
}

TZQBConfigObject* TZQBTriggerColumn::GetDependencyParentObject() {
  TZQBTrigger* trigger = Trigger();
  return trigger != nullptr ? trigger->GetDependencyParentObject() : this;
}

// The trigger is recorded as the dependent object, not this entry. The type test is needed beside
// the ID test, as an object of another kind can carry the same number.
void TZQBTriggerColumn::CollectDependency(TZQBConfigObject* ReferencedObject) {
  TZQBTrigger* trigger = Trigger();
  if (trigger == nullptr || ReferencedObject->ID() != FColumnID ||
      dynamic_cast<TZQBColumn*>(ReferencedObject) == nullptr)
    return;
  ReferencedObject->GetDependencies()->Add(trigger);
}

void TZQBTriggerColumn::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  if (dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr &&
      ReferencedObject->ID() == FColumnID)
    FColumnID = NewID;
}

// The source may belong to another table, so its cached pointer is not taken over; the ID is
// looked up afresh among this trigger's own table columns.
void TZQBTriggerColumn::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  if (auto* from = dynamic_cast<TZQBTriggerColumn*>(FromObject)) {
    FColumnID = from->FColumnID;
    FColumn = nullptr;
  }
}

bool TZQBTriggerColumn::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  // A trigger column is known by its table column, not by its own ID.
  if (!TZQBCatalogObject::Compare(ObjectToCompare, false)) return false;
  auto* other = dynamic_cast<TZQBTriggerColumn*>(ObjectToCompare);
  if (other == nullptr) return false;
  // With IDs the stored numbers decide. Without them the names do, ignoring case: an entry for
  // column 3 "City" equals one for column 7 "CITY", which lets triggers of two separately numbered
  // catalogues be compared.
  if (CompareID) return FColumnID == other->FColumnID;
  // A column that cannot be found counts as an empty name, so a failed lookup does not abort the
  // comparison.
  auto nameOf = [](TZQBTriggerColumn* Column) {
    try {
      TZQBColumn* column = Column->GetColumn();
      return column != nullptr ? column->Name() : std::u16string();
    } catch (const EZQBException&) {
      return std::u16string();
    }
  };
  return EqualsIgnoreCase(nameOf(this), nameOf(other));
}

// Beyond the base data only the column's ID goes into the record; the name is always taken from
// the table, so a renamed column needs no change here.
void TZQBTriggerColumn::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FColumnID);
}

void TZQBTriggerColumn::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FColumnID = Stream.ReadInteger();
  FColumn = nullptr;
}

std::u16string TZQBTriggerColumn::GetCreateSQL(bool, bool, bool) {
  TZQBColumn* column = GetColumn();
  return Quoted(column != nullptr ? column->Name() : std::u16string());
}

// ---- Trigger columns ---------------------------------------------------------------------------

TZQBConfigObject* TZQBTriggerColumns::CreateObject() {
  return new TZQBTriggerColumn(Config(), Catalog());
}

// The column is set before the entry joins the list, so the list never receives one without its
// column ID. Until Add succeeds the entry belongs to this method, which frees it on failure and
// passes the error on.
TZQBTriggerColumn* TZQBTriggerColumns::AddColumn(TZQBColumn* Column) {
  auto* result = static_cast<TZQBTriggerColumn*>(GetNewObject());
  result->SetColumn(Column);
  try {
    Add(result);
  } catch (...) {
    delete result;
    throw;
  }
  return result;
}

// Compares the IDs of the table columns, not the entries' own IDs.
bool TZQBTriggerColumns::HoldsColumnID(int32_t SearchID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetTriggerColumn(i)->ColumnID() == SearchID) return true;
  return false;
}

void TZQBTriggerColumns::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"TableName")
      .VarChar(u"TriggerName")
      .VarChar(u"ColumnName")
      .Integer(u"OrdinalPos")
      .Index(u"TableName")
      .Index(u"TriggerName")
      .Index(u"ColumnName");
}

// ---- Condition ---------------------------------------------------------------------------------

TZQBTriggerExpr::TZQBTriggerExpr(TZQBTrigger* ParentTrigger) : TZQBCatalogExpr(ParentTrigger) {
  SetCatalog(ParentTrigger->Catalog());
}

TZQBTrigger* TZQBTriggerExpr::Trigger() const { return static_cast<TZQBTrigger*>(Parent()); }

std::u16string TZQBTriggerExpr::GetTypeName() const {
  return Trigger()->Name() + u" check constraint expression";
}

// Checks the WHEN condition. Without a validater to use, the tokens are left unchecked and no
// error is raised.
void TZQBTriggerExpr::ValidateTokens() {
  RestoreCatalog();
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  // A condition decides whether the trigger fires, so any result other than a Boolean is refused.
  validater->SetRequiredDataType(ZQB_DT_BOOLEAN);
  validater->SetRequiredSubType(0);
  try {
    validater->Validate();
  } catch (...) {
    // A failed check must not leave the validater tied to this condition's half-done state, so it
    // is initialized again and unlocked before the error goes on.
    validater->Initialize(this);
    validater->Unlock();
    throw;
  }
}

std::u16string TZQBTriggerExpr::GetDefaultTableName(TZQBExprToken*) {
  return Trigger()->TableName();
}

// Works in two steps: the trigger first links the token to a row variable of the body, and only
// then is the column looked up in the catalogue. When the trigger returns false, no lookup is
// made.
void TZQBTriggerExpr::ResolveRowColumn(TZQBExprToken* Token) {
  if (Trigger()->TriggerResolveRowColumn(Token))
    AtToken(Token, [&] { ResolveThroughCatalog(Token, ttROWCOLUMNREF, false); });
}

void TZQBTriggerExpr::ColumnFound(TZQBExprToken* Token) { Trigger()->TriggerColumnFound(Token); }

// The condition adds to the same two column lists as the body. The body has already sorted them by
// then, so they are put in order again after the condition's additions.
void TZQBTriggerExpr::AfterCompile() {
  SortUnique(Trigger()->ReferencedOldRowColumns());
  SortUnique(Trigger()->ReferencedNewRowColumns());
}

TZQBConfigObject* TZQBTriggerExpr::GetParentTable() { return Trigger()->Table(); }

// ---- Body --------------------------------------------------------------------------------------

TZQBTriggerRoutine::TZQBTriggerRoutine(TZQBTrigger* ParentTrigger)
    : TZQBCatalogRoutine(ParentTrigger) {
  SetCatalog(ParentTrigger->Catalog());
}

TZQBTrigger* TZQBTriggerRoutine::Trigger() const { return static_cast<TZQBTrigger*>(Parent()); }

std::u16string TZQBTriggerRoutine::GetTypeName() const { return Trigger()->Name() + u" trigger"; }

// The version belongs to the trigger, which stamps it on each change; Parse reads it to choose
// between the old and the current parameter rules.
int64_t TZQBTriggerRoutine::GetRoutineVersion() const { return Trigger()->RoutineVersion(); }

TZQBTokenPtr TZQBTriggerRoutine::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  TZQBParseOptions options{poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier,
                           poCheckEndRoutine};
  // Only an Error trigger may handle exceptions and retry. This is why SetActionTime has to throw
  // away the compiled body.
  if (Trigger()->ActionTime() == ZQBTriggerError)
    options = options + poAllowExceptionHandling + poAllowRetry;
  // Bodies written before 2.04 have their dynamic parameters converted.
  if (GetRoutineVersion() < kVersion204) options = options + poConvertDynamic;
  TZQBTokenPtr routine = parser->ParseTriggerRoutine(options);
  // The routine carries the trigger's time and action as a CREATE TRIGGER
  // definition does, so that the validater allows the same row assignments.
  if (routine != nullptr) {
    routine->TokenOperator = TimingOperator(Trigger()->ActionTime());
    routine->TokenID = Trigger()->ActionType();
  }
  return routine;
}

std::u16string TZQBTriggerRoutine::GetDefaultTableName(TZQBExprToken*) {
  return Trigger()->TableName();
}

void TZQBTriggerRoutine::ResolveRowColumn(TZQBExprToken* Token) {
  if (Trigger()->TriggerResolveRowColumn(Token))
    AtToken(Token, [&] { ResolveThroughCatalog(Token, ttROWCOLUMNREF, false); });
}

void TZQBTriggerRoutine::ColumnFound(TZQBExprToken* Token) { Trigger()->TriggerColumnFound(Token); }

void TZQBTriggerRoutine::FunctionFound(TZQBExprToken* Token) {
  AtToken(Token, [&] { Trigger()->TriggerFunctionFound(Token); });
}

void TZQBTriggerRoutine::ProcedureFound(TZQBExprToken* Token) {
  AtToken(Token, [&] { Trigger()->TriggerProcedureFound(Token); });
}

void TZQBTriggerRoutine::AfterCompile() { Trigger()->AfterTriggerCompile(); }

void TZQBTriggerRoutine::AfterDecompile() { Trigger()->AfterTriggerDecompile(); }

TZQBConfigObject* TZQBTriggerRoutine::GetParentTable() { return Trigger()->Table(); }

// ---- Trigger -----------------------------------------------------------------------------------

TZQBTrigger::TZQBTrigger(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBCatalogObject(OwnerConfig, OwnerCatalog),
      FTriggerColumns(new TZQBTriggerColumns(OwnerConfig, OwnerCatalog)),
      FConditionExpr(new TZQBTriggerExpr(this)),
      FDefinition(new TZQBTriggerRoutine(this)),
      FReferencedOldRowColumns(new TZQBSelectedColumns(OwnerConfig)),
      FReferencedNewRowColumns(new TZQBSelectedColumns(OwnerConfig)),
      FReferencedFunctions(new TZQBSelectedConfigObjects(OwnerConfig)),
      FReferencedProcedures(new TZQBSelectedConfigObjects(OwnerConfig)) {
  FTriggerColumns->SetParent(this);
  // A new trigger starts at its catalogue's version. Without a catalogue it gets 0, which is below
  // 2.04, so its body would be parsed with parameter conversion.
  FRoutineVersion = OwnerCatalog != nullptr ? OwnerCatalog->Version() : 0;
}

TZQBTrigger::~TZQBTrigger() {
  // The condition's row references point into the body's tree: it goes first.
  delete FConditionExpr;
  FConditionExpr = nullptr;
  delete FDefinition;
  FDefinition = nullptr;
  delete FReferencedProcedures;
  delete FReferencedFunctions;
  delete FReferencedNewRowColumns;
  delete FReferencedOldRowColumns;
  delete FTriggerColumns;
}

TZQBTriggers* TZQBTrigger::Triggers() const { return dynamic_cast<TZQBTriggers*>(Parent()); }

// The table is the parent of the collection that holds the trigger. A trigger outside a collection
// has no table, and TableName then gives an empty string.
TZQBConfigObject* TZQBTrigger::Table() const {
  return Triggers() != nullptr ? Triggers()->Parent() : nullptr;
}

std::u16string TZQBTrigger::TableName() const {
  const TZQBConfigObject* table = Table();
  return table != nullptr ? table->Name() : std::u16string();
}

TZQBColumns* TZQBTrigger::TableColumns() const {
  return Triggers() != nullptr ? Triggers()->GetColumns() : nullptr;
}

// Setting the same time again does nothing, which keeps the compiled body and the routine version.
void TZQBTrigger::SetActionTime(int32_t Value) {
  if (Value == FActionTime) return;
  FActionTime = Value;
  // The body's parse options depend on the time.
  FDefinition->Decompile();
  SetModified(true);
}

void TZQBTrigger::SetActionType(int32_t Value) {
  if (Value == FActionType) return;
  FActionType = Value;
  // Which rows the body and condition may read depends on the type.
  FConditionExpr->Decompile();
  FDefinition->Decompile();
  SetModified(true);
}

// Every real change moves the routine version up to the catalogue's current one. A body stamped
// before 2.04 therefore loses its parameter conversion once the trigger is modified in a newer
// catalogue. Clearing the flag leaves the version alone.
void TZQBTrigger::SetModified(bool Value) {
  TZQBCatalogObject::SetModified(Value);
  if (Value && Catalog() != nullptr) FRoutineVersion = Catalog()->Version();
}

void TZQBTrigger::SetSystemObject(bool Value) {
  TZQBCatalogObject::SetSystemObject(Value);
  FTriggerColumns->SetSystemObject(Value);
}

void TZQBTrigger::SetTemporary(bool Value) {
  TZQBCatalogObject::SetTemporary(Value);
  FTriggerColumns->SetTemporary(Value);
}

void TZQBTrigger::SetTemporaryForSession(bool Value) {
  TZQBCatalogObject::SetTemporaryForSession(Value);
  FTriggerColumns->SetTemporaryForSession(Value);
}

// Dependencies are reported against the table, since a trigger lives and goes with it; a trigger
// without a table stands for itself.
TZQBConfigObject* TZQBTrigger::GetDependencyParentObject() {
  TZQBConfigObject* table = Table();
  return table != nullptr ? table : this;
}

// ---- Binding -----------------------------------------------------------------------------------

bool TZQBTrigger::TriggerResolveRowColumn(TZQBExprToken* Token) {
  const bool oldRow = EqualsIgnoreCase(Token->SourceName, u"OldRow");
  const bool newRow = !oldRow && EqualsIgnoreCase(Token->SourceName, u"NewRow");
  // Only references qualified by a row name are row references; the columns
  // of the tables a body's queries read stay column references.
  if (!oldRow && !newRow) return false;
  // The type is set before the row is checked, so a reference to a row this trigger does not have
  // is still marked as a row reference, though it gets no source.
  Token->TokenType = ttROWCOLUMNREF;
  // An Insert trigger has no OldRow and a Delete trigger no NewRow. For those the row stays -1 and
  // the method returns false; an Update trigger can read both.
  int32_t row = -1;
  if (oldRow && FActionType >= ZQBTriggerUpdate && FActionType <= ZQBTriggerLoadUpdate)
    row = kOldRow;
  if (newRow && FActionType != ZQBTriggerDelete && FActionType >= ZQBTriggerInsert &&
      FActionType <= ZQBTriggerLoadUpdate)
    row = kNewRow;
  if (row < 0) return false;
  // The row variables are the body's: the condition binds to them too.
  if (!FDefinition->Compiled() && !FDefinition->Expression().empty()) FDefinition->Compile();
  // The row variables are the arguments of the routine's argument 1. With an empty body there is
  // no tree, so the reference stays unbound and the result is false.
  TZQBExprToken* routine = FDefinition->Tokens();
  TZQBExprToken* rows =
      routine != nullptr && routine->NumArguments() > 1 ? routine->Argument(1) : nullptr;
  if (rows == nullptr || row >= rows->NumArguments() || rows->Argument(row) == nullptr)
    return false;
  Token->TokenID = row;
  Token->SourceToken = rows->Argument(row);
  return true;
}

void TZQBTrigger::TriggerColumnFound(TZQBExprToken* Token) {
  // Plain column references are skipped, so the columns of other tables that the body queries
  // never enter these lists.
  if (Token->TokenType != ttROWCOLUMNREF || Token->SourceToken == nullptr) return;
  TZQBColumns* columns = TableColumns();
  if (columns == nullptr || Token->Position < 0 || Token->Position >= columns->Count()) return;
  // Position is a zero-based index into the table's columns. With Position 2 and a source token
  // whose TokenID is 1, the third column goes into the NewRow list.
  TZQBColumn* column = columns->GetColumn(Token->Position);
  if (Token->SourceToken->TokenID == kOldRow) FReferencedOldRowColumns->Add(column);
  if (Token->SourceToken->TokenID == kNewRow) FReferencedNewRowColumns->Add(column);
}

// Only user-defined functions are recorded; calls to other functions carry a different operator
// and create no dependency.
void TZQBTrigger::TriggerFunctionFound(TZQBExprToken* Token) {
  if (Token->TokenOperator != toUDF || Catalog() == nullptr) return;
  if (TZQBConfigObject* function = Catalog()->FindFunction(Token->Name, true))
    FReferencedFunctions->Add(function);
}

void TZQBTrigger::TriggerProcedureFound(TZQBExprToken* Token) {
  if (Catalog() == nullptr) return;
  if (TZQBConfigObject* procedure = Catalog()->FindProcedure(Token->Name, true))
    FReferencedProcedures->Add(procedure);
}

void TZQBTrigger::AfterTriggerCompile() {
  SortUnique(FReferencedOldRowColumns);
  SortUnique(FReferencedNewRowColumns);
  SortUnique(FReferencedFunctions);
  SortUnique(FReferencedProcedures);
}

void TZQBTrigger::AfterTriggerDecompile() {
  // The condition's row references point into the body's tree.
  if (FConditionExpr != nullptr) FConditionExpr->Decompile();
  FReferencedOldRowColumns->Clear();
  FReferencedNewRowColumns->Clear();
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

// The body goes first because the condition binds its row references to the body's row variables.
// An empty condition is skipped, as it has nothing to parse.
void TZQBTrigger::Compile() {
  FDefinition->Compile();
  if (!FConditionExpr->Expression().empty()) FConditionExpr->Compile();
}

// Runs in the opposite order to Compile, so the condition lets go of the body's tokens before they
// disappear.
void TZQBTrigger::Decompile() {
  FConditionExpr->Decompile();
  FDefinition->Decompile();
}

// ---- Dependencies ------------------------------------------------------------------------------

void TZQBTrigger::CollectDependency(TZQBConfigObject* ReferencedObject) {
  // The reference lists are filled only by compiling; without this call an uncompiled trigger
  // would report no use of the object.
  Compile();
  const int32_t id = ReferencedObject->ID();
  // Each kind of object is searched for only in its own lists, as a column and a function may both
  // have, say, ID 4. Being named in the OF list is enough for a column to count as used.
  bool uses;
  if (dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr)
    uses = FTriggerColumns->HoldsColumnID(id) || HoldsID(FReferencedOldRowColumns, id) ||
           HoldsID(FReferencedNewRowColumns, id);
  else
    uses = HoldsID(FReferencedFunctions, id) || HoldsID(FReferencedProcedures, id);
  if (uses) ReferencedObject->GetDependencies()->Add(this);
}

void TZQBTrigger::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  Compile();
  // The selections hold the objects themselves; the OF list holds IDs.
  FTriggerColumns->ReferenceIDChanged(ReferencedObject, NewID);
}

void TZQBTrigger::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                   const std::u16string& NewName) {
  // RenameSymbols edits the texts at positions taken from the trees, so both must be compiled from
  // the current texts first. The same call fills the lists searched below.
  Compile();
  const int32_t id = ReferencedObject->ID();
  // Must be called while the object still has its old name, since that name is read here and
  // searched for in the texts.
  const std::u16string oldName = ReferencedObject->Name();
  auto rename = [&](TZQBTokenType Kind) {
    if (!FConditionExpr->Expression().empty())
      FConditionExpr->RenameSymbols(Kind, oldName, NewName);
    FDefinition->RenameSymbols(Kind, oldName, NewName);
    // The edited texts no longer match the trees' positions: the next use
    // compiles them again (a second rename would otherwise edit the wrong
    // places).
    Decompile();
    SetModified(true);
  };
  if (dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr) {
    // A column that appears only in the OF list needs no edit: that list stores IDs, and the SQL
    // text picks up the new name from the table.
    if (HoldsID(FReferencedOldRowColumns, id) || HoldsID(FReferencedNewRowColumns, id))
      rename(ttROWCOLUMNREF);
  } else if (HoldsID(FReferencedFunctions, id)) {
    rename(ttFUNCREF);
  } else if (HoldsID(FReferencedProcedures, id)) {
    rename(ttPROCREF);
  }
}

// ---- Memory, copy and comparison ---------------------------------------------------------------

int32_t TZQBTrigger::GetMemorySize() const {
  return TZQBCatalogObject::GetMemorySize() + FTriggerColumns->GetMemorySize() +
         FConditionExpr->GetMemorySize() + FDefinition->GetMemorySize() +
         FReferencedOldRowColumns->GetMemorySize() + FReferencedNewRowColumns->GetMemorySize() +
         FReferencedFunctions->GetMemorySize() + FReferencedProcedures->GetMemorySize() +
         StringByteSize(FAlterSQL);
}

int32_t TZQBTrigger::GetMemoryCount() const {
  return TZQBCatalogObject::GetMemoryCount() + FTriggerColumns->GetMemoryCount();
}

void TZQBTrigger::Reset() {
  TZQBCatalogObject::Reset();
  FTriggerColumns->Reset();
}

// A source that is not a trigger hands over only the base data. The texts are copied but not the
// compiled trees, so the copy compiles for itself.
void TZQBTrigger::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBTrigger*>(FromObject);
  if (from == nullptr) return;
  FActionTime = from->FActionTime;
  FActionType = from->FActionType;
  FTriggerColumns->Assign(from->FTriggerColumns, CopyReferences);
  FConditionExpr->SetExpression(from->FConditionExpr->Expression());
  FDefinition->SetExpression(from->FDefinition->Expression());
  CopySelection(FReferencedOldRowColumns, from->FReferencedOldRowColumns);
  CopySelection(FReferencedNewRowColumns, from->FReferencedNewRowColumns);
  CopySelection(FReferencedFunctions, from->FReferencedFunctions);
  CopySelection(FReferencedProcedures, from->FReferencedProcedures);
  // Last: every change above stamped the catalogue's version.
  FRoutineVersion = from->FRoutineVersion;
}

// The routine version is not compared here, so two triggers with the same texts but different
// stamps can still be equal.
bool TZQBTrigger::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBTrigger*>(ObjectToCompare);
  return other != nullptr && FActionTime == other->FActionTime &&
         FActionType == other->FActionType &&
         FTriggerColumns->Compare(other->FTriggerColumns, CompareID) &&
         FConditionExpr->Compare(other->FConditionExpr) &&
         FDefinition->Compare(other->FDefinition);
}

// ---- Record ------------------------------------------------------------------------------------

void TZQBTrigger::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FActionTime);
  Stream.WriteInteger(FActionType);
  // The OF list is part of the record only for Update triggers. Load repeats this test on the type
  // it has just read, so both conditions must change together or every later field is read from
  // the wrong place.
  if (FActionType == ZQBTriggerUpdate) FTriggerColumns->Save(Stream, CRCOnly);
  Stream.WriteString(FConditionExpr->Expression());
  Stream.WriteString(FDefinition->Expression());
  // Written in the form the catalogue's version reads back.
  if (GetConfigVersion() >= kVersion204) Stream.WriteCurrency(FRoutineVersion);
}

void TZQBTrigger::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  FActionTime = Stream.ReadInteger();
  FActionType = Stream.ReadInteger();
  if (FActionType == ZQBTriggerUpdate)
    FTriggerColumns->Load(Stream);
  else
    FTriggerColumns->Clear();
  std::u16string text;
  Stream.ReadString(text);
  FConditionExpr->SetExpression(text);
  text.clear();
  Stream.ReadString(text);
  FDefinition->SetExpression(text);
  // A body of an older catalogue keeps the catalogue's version (stamped by
  // the change of text above, or from when the trigger was made).
  if (GetConfigVersion() >= kVersion204) FRoutineVersion = Stream.ReadCurrency();
  // These two are not read from the record here: a loaded trigger starts out enabled and with its
  // position unchanged.
  FEnabled = true;
  FPositionChanged = false;
}

// ---- Validation --------------------------------------------------------------------------------

void TZQBTrigger::TriggerError(const std::u16string& Message) const {
  MetadataError(Message, 0, 0);
  // MetadataError always raises; the compiler cannot see through the call.
  throw EZQBException(100, Message);
}

void TZQBTrigger::InvalidActionTimeError() const {
  TriggerError(u"The trigger action time is invalid");
}

void TZQBTrigger::InvalidActionTypeError() const {
  TriggerError(u"The trigger action type is invalid");
}

void TZQBTrigger::Validate() {
  TZQBCatalogObject::Validate();
  // Both range checks rely on the order of the constants: a new time or type must lie between the
  // first and last ones named here or it is rejected.
  if (FActionTime < ZQBTriggerBefore || FActionTime > ZQBTriggerInsteadOf)
    InvalidActionTimeError();
  if (FActionType < ZQBTriggerInsert || FActionType > ZQBTriggerLoadUpdate)
    InvalidActionTypeError();
  FTriggerColumns->Validate();
}

// ---- SQL ---------------------------------------------------------------------------------------

std::u16string TZQBTrigger::GetTriggerDefinitionSQL(bool IncludeDescription) {
  // Builds the part shared by CREATE and ALTER; the caller puts the verb in front. An Update
  // trigger T of table Orders with the time Before and the OF column City gives TRIGGER "T" BEFORE
  // UPDATE OF "City" ON "Orders", followed by condition and body on new lines.
  std::u16string result = u"TRIGGER " + Quoted(Name()) + u" " + UpperCaseString(GetActionTimeName()) +
                          u" " + UpperCaseString(GetActionTypeName());
  if (FActionType == ZQBTriggerUpdate && FTriggerColumns->Count() > 0) {
    std::u16string columns;
    for (int32_t i = 0; i < FTriggerColumns->Count(); ++i) {
      if (i > 0) columns += FTriggerColumns->GetCreateSQLSeparator();
      columns += FTriggerColumns->GetTriggerColumn(i)->GetCreateSQL(false, false, false);
    }
    result += u" OF " + columns;
  }
  result += u" ON " + Quoted(TableName());
  if (!FConditionExpr->Expression().empty())
    result += u"\r\nWHEN " + TrimSQL(FConditionExpr->Expression());
  // The stored body without its first line (TRIGGER "name").
  const std::u16string body = TrimSQL(FDefinition->Expression());
  // The header built above replaces the body's first line. For a body starting with TRIGGER "T"
  // the line break is found at index 11, and adding 2 skips both of its characters, so the copy
  // starts at 13. A body without a line break adds nothing.
  const size_t lineEnd = body.find(u"\r\n");
  result += u"\r\n";
  if (lineEnd != std::u16string::npos) result += body.substr(lineEnd + 2);
  // BuildAlterSQL asks for the text without this clause, as it appends its own and the statement
  // would otherwise have two.
  if (IncludeDescription && !Description().empty())
    result += u"\r\nDESCRIPTION " + TrimmedLiteral(Description());
  return result;
}

// Unlike the CREATE text, this writes the clause even when the target's description is empty, so
// that an old description is overwritten. Equal descriptions give no clause.
std::u16string TZQBTrigger::GetAlterDescriptionSQL(TZQBTrigger* Target) const {
  if (Description() == Target->Description()) return {};
  return u"\r\nDESCRIPTION " + TrimmedLiteral(Target->Description());
}

std::u16string TZQBTrigger::GetCreateSQL(bool, bool, bool) {
  return u"CREATE " + GetTriggerDefinitionSQL(true);
}

std::u16string TZQBTrigger::GetDropSQL(bool, bool) {
  return u"DROP TRIGGER " + Quoted(Name()) + u" FROM " + Quoted(TableName());
}

// Called on the existing trigger, with TargetObject as the state to reach. A new trigger is
// written from this object, an altered one from the target, and any other difference becomes a
// drop.
void TZQBTrigger::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject, char16_t) {
  switch (DifferenceType) {
    case ZQBDifferenceNew:
      FAlterSQL = GetCreateSQL(false, false, false);
      break;
    case ZQBDifferenceAltered: {
      auto* target = dynamic_cast<TZQBTrigger*>(TargetObject);
      // IDs are left out of the comparison, since the two sides may number their objects
      // differently. Equal triggers get an empty text, which also removes one left by an earlier
      // call.
      if (target == nullptr || Compare(TargetObject, false))
        FAlterSQL.clear();
      else
        FAlterSQL =
            u"ALTER " + target->GetTriggerDefinitionSQL(false) + GetAlterDescriptionSQL(target);
      break;
    }
    default:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// ---- Triggers ----------------------------------------------------------------------------------

TZQBTriggers::~TZQBTriggers() {
  // Lists that were never needed are null, and deleting null does nothing. The loop goes over the
  // addresses of the fields so that each can be set to null as well.
  for (TZQBReferencedTriggers** list :
       {&FBeforeInsertTriggers, &FAfterInsertTriggers, &FErrorInsertTriggers,
        &FBeforeUpdateTriggers, &FAfterUpdateTriggers, &FErrorUpdateTriggers,
        &FBeforeDeleteTriggers, &FAfterDeleteTriggers, &FErrorDeleteTriggers,
        &FBeforeLoadTriggers, &FAfterLoadTriggers, &FErrorLoadTriggers}) {
    delete *list;
    *list = nullptr;
  }
}

// Creates a list on first use. Field is a reference to the member itself, so the new list is
// stored there; a member that is still null means no trigger of that time and action has been met.
TZQBReferencedTriggers* TZQBTriggers::List(TZQBReferencedTriggers*& Field) {
  if (Field == nullptr) {
    Field = new TZQBReferencedTriggers(Config(), Catalog());
    Field->SetParent(this);
  }
  return Field;
}

TZQBConfigObject* TZQBTriggers::CreateObject() { return new TZQBTrigger(Config(), Catalog()); }

void TZQBTriggers::SetupTriggerInformation() {
  // Existing lists are emptied but not freed, so pointers to them stay valid. The result is a
  // snapshot: a trigger whose time or action changes moves to its new list when this runs again.
  for (TZQBReferencedTriggers* list :
       {FBeforeInsertTriggers, FAfterInsertTriggers, FErrorInsertTriggers, FBeforeUpdateTriggers,
        FAfterUpdateTriggers, FErrorUpdateTriggers, FBeforeDeleteTriggers, FAfterDeleteTriggers,
        FErrorDeleteTriggers, FBeforeLoadTriggers, FAfterLoadTriggers, FErrorLoadTriggers})
    if (list != nullptr) list->Clear();
  // Rows: Before, After, Error; columns: Insert, Update, Delete, Load.
  TZQBReferencedTriggers** const lists[3][4] = {
      {&FBeforeInsertTriggers, &FBeforeUpdateTriggers, &FBeforeDeleteTriggers,
       &FBeforeLoadTriggers},
      {&FAfterInsertTriggers, &FAfterUpdateTriggers, &FAfterDeleteTriggers, &FAfterLoadTriggers},
      {&FErrorInsertTriggers, &FErrorUpdateTriggers, &FErrorDeleteTriggers, &FErrorLoadTriggers}};
  // Triggers are added in the order of the collection, so each list keeps that order.
  for (int32_t i = 0; i < Count(); ++i) {
    TZQBTrigger* trigger = GetTrigger(i);
    // Instead Of triggers are run by the view, not from these lists.
    if (trigger == nullptr || trigger->ActionTime() < ZQBTriggerBefore ||
        trigger->ActionTime() > ZQBTriggerError)
      continue;
    // The subtraction needs Before, After and Error to be consecutive. An After Delete trigger
    // takes row 1, and column 2 of that row is FAfterDeleteTriggers.
    TZQBReferencedTriggers** const* row = lists[trigger->ActionTime() - ZQBTriggerBefore];
    switch (trigger->ActionType()) {
      case ZQBTriggerInsert: List(*row[0])->Add(trigger); break;
      case ZQBTriggerUpdate: List(*row[1])->Add(trigger); break;
      case ZQBTriggerDelete: List(*row[2])->Add(trigger); break;
      // Such a trigger enters all four lists of its row, the load list included, so one Before
      // trigger for all actions appears four times over.
      case ZQBTriggerAll:
        for (int32_t e = 0; e < 4; ++e) List(*row[e])->Add(trigger);
        break;
      case ZQBTriggerLoadUpdate: List(*row[3])->Add(trigger); break;
      default: break;
    }
  }
}

void TZQBTriggers::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Fifteen characters are enough for the longest names of times and types: "Instead Of" has 10
  // and "Load Update" has 11.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"TableName")
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"ActionTime", 15)
      .VarChar(u"ActionType", 15)
      .Clob(u"Condition")
      .Clob(u"Definition")
      .Boolean(u"Enabled")
      .Integer(u"OrdinalPos")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"TableName")
      .Index(u"Name");
}

// Lists not yet created add nothing, so the size can grow after SetupTriggerInformation has run.
int32_t TZQBTriggers::GetMemorySize() const {
  int32_t size = TZQBCatalogObjects::GetMemorySize();
  for (const TZQBReferencedTriggers* list :
       {FBeforeInsertTriggers, FAfterInsertTriggers, FErrorInsertTriggers, FBeforeUpdateTriggers,
        FAfterUpdateTriggers, FErrorUpdateTriggers, FBeforeDeleteTriggers, FAfterDeleteTriggers,
        FErrorDeleteTriggers, FBeforeLoadTriggers, FAfterLoadTriggers, FErrorLoadTriggers})
    if (list != nullptr) size += list->GetMemorySize();
  return size;
}
