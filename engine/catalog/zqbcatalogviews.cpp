// Views, derived tables and their collections (see zqbcatalogviews.h).
#include "engine/catalog/zqbcatalogviews.h"

#include <vector>

#include "engine/catalog/zqbcatalogresult.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Position of the select list among a query token's arguments. ColumnsMatch reads the result
// columns from the arguments of that list.
constexpr int32_t kSelectArg = 2;
constexpr int32_t kAlreadyExistsErrorCode = 400;

// What a rebuild keeps of an index created on the view.
struct TSavedIndex {
  struct TColumn {
    // Empty when the index column had no source column. RebuildFromQuery then treats the whole
    // index as lost.
    std::u16string Name;
    bool Descending;
    // When true, Collation is saved but not applied again, so the new index column stays on its
    // default.
    bool DefaultCollation;
    int32_t Collation;
  };
  int32_t ID;
  std::u16string Name;
  std::u16string Description;
  int32_t IndexType;
  std::vector<TColumn> Columns;
};

// The cast gives null when the list has no parent or its parent is not a schema. The callers test
// for that and then skip the checks that span several lists.
TZQBSchema* SchemaOf(const TZQBConfigObject* Collection) {
  return dynamic_cast<TZQBSchema*>(Collection->Parent());
}

}  // namespace

// ---- Queries and view definitions -----------------------------------------------------------

TZQBTokenPtr TZQBCatalogQuery::Parse() {
  RestoreCatalog();
  TZQBExprParser* parser = ParserToUse();
  // Without a parser there is no tree, and the caller receives null instead of an error.
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  TZQBTokenPtr tree =
      parser->ParseQuery(TZQBParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
  // ParseQuery stops where the query ends, so text left over after a complete query has to be
  // reported here.
  if (parser->Token() != ZQB_TOKEN_END) parser->ExpectedError(u"end of query");
  parser->CheckTreeDepth(tree.get());
  return tree;
}

TZQBViewDefinition::TZQBViewDefinition(TZQBView* ParentView)
    : TZQBCatalogQuery(ParentView), FView(ParentView) {}

std::u16string TZQBViewDefinition::GetTypeName() const { return FView->Name() + u" view"; }

bool TZQBViewDefinition::GetOwnsTokens() const { return !FView->Temporary(); }

void TZQBViewDefinition::TableFound(TZQBExprToken* Token) { FView->TableFound(Token); }

void TZQBViewDefinition::FunctionFound(TZQBExprToken* Token) { FView->FunctionFound(Token); }

// The inherited step comes first. The view then sorts the references gathered through TableFound
// and FunctionFound, and rebuilds its columns if the result has changed.
void TZQBViewDefinition::AfterCompile() {
  TZQBCatalogQuery::AfterCompile();
  FView->DefinitionCompiled();
}

// Empties the view's reference lists along with the tree, so the next compile gathers them from
// nothing and does not add to old entries.
void TZQBViewDefinition::AfterDecompile() {
  TZQBCatalogQuery::AfterDecompile();
  FView->DefinitionDecompiled();
}

// ---- View -----------------------------------------------------------------------------------

TZQBView::TZQBView(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog)
    : TZQBVirtualTable(OwnerConfig, OwnerUser, OwnerCatalog) {
  MakeParts(OwnerConfig, OwnerCatalog);
}

TZQBView::TZQBView(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBVirtualTable(OwnerConfig, OwnerCatalog) {
  MakeParts(OwnerConfig, OwnerCatalog);
}

// Shared by both constructors. The definition keeps a pointer back to this view, and both
// reference lists take the view as their parent. The destructor deletes all three.
void TZQBView::MakeParts(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog) {
  FIsView = true;
  FDefinition = new TZQBViewDefinition(this);
  FDefinition->SetCatalog(OwnerCatalog);
  FReferencedTables = new TZQBReferencedVirtualTables(OwnerConfig);
  FReferencedTables->SetParent(this);
  FReferencedFunctions = new TZQBSelectedConfigObjects(OwnerConfig);
  FReferencedFunctions->SetParent(this);
}

TZQBView::~TZQBView() {
  delete FReferencedTables;
  delete FReferencedFunctions;
  delete FDefinition;
}

void TZQBView::SetWithCheck(bool Value) {
  if (Value == FWithCheck) return;
  FWithCheck = Value;
  SetModified(true);
}

// An equal value leaves Modified alone. A real change marks the view even during a rebuild, which
// is one reason DefinitionCompiled saves the catalogue's flag and puts it back.
void TZQBView::SetUpdateable(bool Value) {
  if (Value == FUpdateable) return;
  FUpdateable = Value;
  SetModified(true);
}

// Resolves the token to a table or view of this catalogue. A name without a schema is looked up in
// the default schema, while S.T is looked up in S. An unknown schema or table is passed over
// without an error here, so the list holds only what was found.
void TZQBView::TableFound(TZQBExprToken* Token) {
  if (Temporary() || Token == nullptr || Token->TokenOperator == toDERIVED) return;
  // Tables of another database are not this catalogue's to track.
  if (!Token->DatabaseName.empty() || Catalog() == nullptr) return;
  TZQBSchema* schema = Catalog()->DefaultSchema();
  if (!Token->SourceName.empty() && Catalog()->Schemas() != nullptr)
    schema = static_cast<TZQBSchema*>(Catalog()->Schemas()->FindByName(Token->SourceName, false));
  if (schema == nullptr) return;
  if (TZQBVirtualTable* table = Catalog()->FindVirtualTable(schema, Token->Name, nullptr, false, false))
    FReferencedTables->Add(table);
}

// The token carries an index into the default schema's function list, not a name. With three
// functions, positions 0 to 2 are accepted, while -1 or 3 adds nothing.
void TZQBView::FunctionFound(TZQBExprToken* Token) {
  if (Temporary() || Token == nullptr || Token->TokenOperator != toUDF || Catalog() == nullptr)
    return;
  TZQBSchema* schema = Catalog()->DefaultSchema();
  if (schema == nullptr) return;
  TZQBConfigObjects* functions = schema->Functions();
  if (Token->Position >= 0 && Token->Position < functions->Count())
    FReferencedFunctions->Add(functions->Object(Token->Position));
}

// A query that names one table twice, as a self-join does, reaches Add twice. Duplicates are
// therefore removed once the whole query has been seen.
void TZQBView::FinishReferences() {
  FReferencedTables->SortByID();
  FReferencedTables->RemoveDuplicates();
  FReferencedFunctions->SortByID();
  FReferencedFunctions->RemoveDuplicates();
}

void TZQBView::ClearReferences() {
  FReferencedTables->Clear();
  FReferencedFunctions->Clear();
}

// Decides whether the present columns can stay. The cheap tests come first: liveness, then the
// number of visible columns, then each pair in turn. False is not an error, as it only makes
// DefinitionCompiled rebuild the columns.
bool TZQBView::ColumnsMatch(TZQBExprToken* QueryToken, bool Live) {
  if (Live != FUpdateable) return false;
  const TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  if (list == nullptr) return false;
  TZQBColumns* columns = Columns();
  int32_t visibleEntries = 0;
  for (int32_t j = 0; j < list->NumArguments(); ++j)
    if (list->Argument(j) != nullptr && !list->Argument(j)->Hidden) ++visibleEntries;
  int32_t visibleColumns = 0;
  for (int32_t c = 0; c < columns->Count(); ++c)
    if (!columns->GetColumn(c)->Hidden()) ++visibleColumns;
  if (visibleEntries != visibleColumns) return false;
  for (int32_t j = 0; j < visibleEntries; ++j) {
    const TZQBExprToken* entry = list->Argument(j);
    if (entry == nullptr || entry->Hidden) continue;
    // Entry j is paired with column j + 1, so column 0 is never compared. Three visible entries
    // are checked against columns 1, 2 and 3, which needs a column count of at least 4. A shorter
    // list counts as a mismatch.
    if (j + 1 >= columns->Count()) return false;
    const TZQBColumn* column = columns->GetColumn(j + 1);
    // Names are compared without regard to case, but type, subtype, length, scale and collation
    // must be equal. A string column that grows from 20 to 30 characters therefore causes a
    // rebuild, while Name becoming NAME does not.
    if (!EqualsIgnoreCase(entry->CorrelationName, column->Name()) ||
        entry->DataType() != column->DataType() || entry->SubType() != column->SubType() ||
        entry->Length() != column->Length() || entry->Scale() != column->Scale() ||
        entry->Collation != column->Collation())
      return false;
  }
  return true;
}

bool TZQBView::RebuildFromQuery(TZQBExprToken* QueryToken, bool Live) {
  // The indexes created on the view are saved here and made again on the
  // rebuilt view when their columns are still in it.
  std::vector<TSavedIndex> saved;
  TZQBIndexes* indexes = Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TZQBIndex* index = indexes->GetIndex(i);
    // Hidden indexes are not saved, so their removal below never counts as a loss.
    if (index->Hidden()) continue;
    // The copy holds column names, not pointers, because the columns are cleared before the
    // indexes are made again.
    TSavedIndex copy{index->ID(), index->Name(), index->Description(), index->IndexType(), {}};
    TZQBIndexColumns* columns = index->IndexColumns();
    for (int32_t c = 0; c < columns->Count(); ++c) {
      TZQBIndexColumn* column = columns->GetIndexColumn(c);
      TZQBColumn* source = column->GetSourceColumn();
      copy.Columns.push_back({source != nullptr ? source->Name() : std::u16string(),
                              column->Descending(), column->DefaultCollation(),
                              column->Collation()});
    }
    saved.push_back(std::move(copy));
  }

  TZQBCatalog* catalog = Catalog();
  // Indexes are cleared before columns because index columns refer to the table's columns.
  indexes->Clear();
  Columns()->Clear();
  // Either branch sets FUpdateable after the new columns are laid out and before the loop below,
  // which reads it to decide whether indexes may exist at all.
  if (Live) {
    catalog->BuildLiveResultTable(QueryToken, this);
    SetUpdateable(true);
  } else {
    catalog->BuildResultTable(QueryToken, this, false, true);
    SetUpdateable(false);
  }

  bool lost = false;
  for (const TSavedIndex& copy : saved) {
    // A live result takes no indexes, so each saved one is lost in that case, as is an index
    // without columns. Otherwise all its columns must still exist: an index on A and B is lost
    // when the query now returns A and C.
    bool keep = !FUpdateable && !copy.Columns.empty();
    for (const TSavedIndex::TColumn& c : copy.Columns)
      keep = keep && !c.Name.empty() && Columns()->FindColumn(c.Name, false) != nullptr;
    if (!keep) {
      lost = true;
      continue;
    }
    // Until Add takes the new index, this loop owns it, and the handler below deletes it if a step
    // fails with an engine error.
    auto* index = static_cast<TZQBIndex*>(indexes->GetNewObject());
    try {
      // The old ID is put back so that the index keeps its identity across the rebuild.
      index->SetID(copy.ID);
      index->SetName(copy.Name);
      index->SetDescription(copy.Description);
      index->SetIndexType(copy.IndexType);
      for (const TSavedIndex::TColumn& c : copy.Columns) {
        TZQBIndexColumn* column =
            index->IndexColumns()->AddColumn(Columns()->FindColumn(c.Name, true), c.Descending);
        if (!c.DefaultCollation) column->SetCollation(c.Collation);
      }
      indexes->Add(index);
    } catch (const EZQBException&) {
      // A column whose type no longer suits the index: the index is lost.
      delete index;
      lost = true;
    }
  }
  return lost;
}

// Runs after each compile, for stored views and derived tables alike. It finishes the reference
// lists first, then compares the query's result with the present columns and rebuilds them only on
// a mismatch. Without a catalogue or a tree it stops after the references.
void TZQBView::DefinitionCompiled() {
  FinishReferences();
  TZQBCatalog* catalog = Catalog();
  TZQBExprToken* query = FDefinition->Tokens();
  if (catalog == nullptr || query == nullptr) return;
  int32_t liveIndex = -1;
  const bool live = catalog->ReturnsLiveResult(query, liveIndex);
  if (!ColumnsMatch(query, live)) {
    // A rebuild alone does not make the catalogue be written (a lost index
    // does, see RebuildFromQuery).
    const bool modified = catalog->Modified();
    bool lost = false;
    try {
      lost = RebuildFromQuery(query, live);
    } catch (...) {
      // The flag is put back on failure too, so a rebuild that breaks off does not leave the
      // catalogue marked by its partial changes.
      catalog->SetModified(modified);
      throw;
    }
    catalog->SetModified(modified);
    // Must follow the restore above, which would otherwise wipe out the mark that gets the lost
    // index written.
    if (lost) SetModified(true);
  }
  // Origin positions are set on each compile, even when the existing columns were kept.
  int32_t position = 0;
  catalog->SetViewOriginPositions(this, position);
}

void TZQBView::DefinitionDecompiled() { ClearReferences(); }

// Copies each visible index onto the result table, finding columns by name because that table has
// column objects of its own. Unlike RebuildFromQuery, which counts a failing index as lost and
// goes on, a failure here deletes the unfinished index and passes the error to the caller.
void TZQBView::CreateResultTableIndexes(TZQBBaseTable* ResultTable) {
  TZQBIndexes* indexes = Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TZQBIndex* source = indexes->GetIndex(i);
    if (source->Hidden()) continue;
    auto* index = static_cast<TZQBIndex*>(ResultTable->Indexes()->GetNewObject());
    try {
      index->SetName(source->Name());
      TZQBIndexColumns* columns = source->IndexColumns();
      for (int32_t c = 0; c < columns->Count(); ++c) {
        TZQBIndexColumn* from = columns->GetIndexColumn(c);
        TZQBColumn* sourceColumn = from->GetSourceColumn();
        TZQBColumn* target = ResultTable->Columns()->FindColumn(
            sourceColumn != nullptr ? sourceColumn->Name() : std::u16string(), true);
        TZQBIndexColumn* column = index->IndexColumns()->AddColumn(target, from->Descending());
        if (!from->DefaultCollation()) column->SetCollation(from->Collation());
      }
      // The page size is adjusted once all index columns are in place, and before the index joins
      // the table.
      ResultTable->AdjustIndexPageSize(index);
      ResultTable->Indexes()->Add(index);
    } catch (...) {
      delete index;
      throw;
    }
  }
}

// CREATE uses the form with attributes. BuildAlterSQL uses the bare form and appends only the
// properties that differ.
std::u16string TZQBView::GetViewDefinitionSQL(bool IncludeAttributes) {
  std::u16string result =
      u"VIEW " + Quoted(Name()) + u" AS\r\n" + TrimSQL(FDefinition->Expression());
  if (!IncludeAttributes) return result;
  if (FWithCheck) result += u"\r\nWITH CHECK OPTION";
  // A description that is blank after trimming gets no line, and the same goes for the attributes
  // below.
  if (!TrimSQL(Description()).empty()) result += u"\r\nDESCRIPTION " + TrimmedLiteral(Description());
  result += u"\r\nVERSION " + VersionText(UserVersion());
  if (!TrimSQL(Attributes()).empty()) result += u"\r\nATTRIBUTES " + TrimmedLiteral(Attributes());
  return result;
}

// Writes the target's values, since the statement is meant to turn this view into the target. A
// check option that is switched off needs its own WITHOUT line, and a description that was emptied
// is still written, whereas CREATE would leave both out.
std::u16string TZQBView::GetAlterPropertiesSQL(TZQBView* TargetView) {
  std::u16string result;
  if (TargetView->WithCheck() != FWithCheck)
    result += TargetView->WithCheck() ? u"\r\nWITH CHECK OPTION" : u"\r\nWITHOUT CHECK OPTION";
  if (TargetView->Description() != Description())
    result += u"\r\nDESCRIPTION " + TrimmedLiteral(TargetView->Description());
  if (TargetView->UserVersion() != UserVersion())
    result += u"\r\nVERSION " + VersionText(TargetView->UserVersion());
  if (TargetView->Attributes() != Attributes())
    result += u"\r\nATTRIBUTES " + TrimmedLiteral(TargetView->Attributes());
  return result;
}

void TZQBView::UpdateableViewIndexError() const {
  throw EZQBException(ZQBViewErrorCode,
                      FormatMessageText(u"An error occurred with the view %s (%s)",
                                        {Name(), u"You cannot create an index on an updateable view"}));
}

void TZQBView::CheckIndexable() {
  // The flag is the one set by the last compile, load or assignment. No compile is started here.
  if (FUpdateable) UpdateableViewIndexError();
}

std::u16string TZQBView::GetTypeName() const { return Temporary() ? u"derived table" : u"view"; }

void TZQBView::CollectDependency(TZQBConfigObject* ReferencedObject) {
  TZQBVirtualTable::CollectDependency(ReferencedObject);
  // The reference lists are filled by compiling, so the query must be compiled before they are
  // asked.
  Compile();
  // Tables and views go to the table list, and any other kind of object goes to the function list.
  if (dynamic_cast<TZQBVirtualTable*>(ReferencedObject) != nullptr)
    FReferencedTables->CollectDependency(ReferencedObject);
  else
    FReferencedFunctions->CollectDependency(ReferencedObject);
}

void TZQBView::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t NewID) {
  TZQBVirtualTable::ReferenceIDChanged(ReferencedObject, NewID);
  // Compiled first for the same reason as in CollectDependency: before that the lists may be empty
  // and the new ID would reach no entry.
  Compile();
  if (dynamic_cast<TZQBVirtualTable*>(ReferencedObject) != nullptr)
    FReferencedTables->ReferenceIDChanged(ReferencedObject, NewID);
  else
    FReferencedFunctions->ReferenceIDChanged(ReferencedObject, NewID);
}

void TZQBView::ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) {
  TZQBVirtualTable::ReferenceRenamed(ReferencedObject, NewName);
  // Fills the lists searched below and gives the definition a tree whose positions fit the present
  // text, which RenameSymbols relies on.
  Compile();
  const bool table = dynamic_cast<TZQBVirtualTable*>(ReferencedObject) != nullptr;
  TZQBSelectedConfigObjects* listed = table ? static_cast<TZQBSelectedConfigObjects*>(FReferencedTables)
                                            : FReferencedFunctions;
  // A view that does not use the object keeps its text, its tree and its Modified state.
  if (listed->FindByID(ReferencedObject->ID(), false) == nullptr) return;
  // The referenced object still has its old name here.
  FDefinition->RenameSymbols(table ? ttTABLEREF : ttFUNCREF, ReferencedObject->Name(), NewName);
  // The edited text no longer matches the tree's positions: the next use
  // compiles it again (a second rename would otherwise edit the wrong places).
  Decompile();
  SetModified(true);
}

// Leaves in FAlterSQL the statements that turn this view into TargetObject. A new or dropped view
// needs only its own CREATE or DROP. Otherwise the text is built from the target, and it stays
// empty when the target is not a view.
void TZQBView::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject,
                             char16_t StatementTerminator) {
  FAlterSQL.clear();
  if (DifferenceType == ZQBDifferenceNew) {
    FAlterSQL = GetCreateSQL(true, false, false);
    return;
  }
  if (DifferenceType == ZQBDifferenceDropped) {
    FAlterSQL = GetDropSQL(true, false);
    return;
  }
  auto* target = dynamic_cast<TZQBView*>(TargetObject);
  if (target == nullptr) return;
  if (!Compare(target, false))
    FAlterSQL = u"ALTER " + target->GetViewDefinitionSQL(false) + GetAlterPropertiesSQL(target);
  // The target's visible indexes are written out only when the query text differs. A change of
  // properties alone ends with the ALTER statement.
  if (target->Definition()->Expression() == FDefinition->Expression()) return;
  const std::u16string statementBreak = std::u16string(1, StatementTerminator) + u"\r\n\r\n";
  TZQBIndexes* indexes = target->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    TZQBIndex* index = indexes->GetIndex(i);
    if (index->Hidden()) continue;
    // The break goes between statements and not after the last one. With ";" as terminator, an
    // ALTER and two indexes give three statements with two breaks.
    if (!FAlterSQL.empty()) FAlterSQL += statementBreak;
    FAlterSQL += index->GetCreateSQL(true, false, false);
  }
}

int32_t TZQBView::GetMemorySize() const {
  return TZQBVirtualTable::GetMemorySize() + FDefinition->MemorySize() +
         FReferencedTables->GetMemorySize() + FReferencedFunctions->GetMemorySize();
}

// The reference lists are not copied by this method, since compiling the copied definition fills
// them. A source that is not a view supplies only the inherited part.
void TZQBView::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBVirtualTable::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBView*>(FromObject);
  if (from == nullptr) return;
  FDefinition->Assign(from->FDefinition, CopyReferences);
  SetWithCheck(from->FWithCheck);
  SetUpdateable(from->FUpdateable);
}

bool TZQBView::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBVirtualTable::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBView*>(ObjectToCompare);
  // An object that is not a view is judged by the inherited comparison alone.
  if (other == nullptr) return true;
  return other->FWithCheck == FWithCheck && other->FUpdateable == FUpdateable &&
         FDefinition->Compare(other->FDefinition);
}

void TZQBView::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  // The checksum form goes past the virtual table's own Save and writes the base items, columns
  // and indexes in their short forms.
  if (CRCOnly) {
    // Name, Hidden and UserVersion, then the columns' and indexes' forms.
    TZQBPrivilegedSchemaObject::Save(Stream, true);
    Columns()->Save(Stream, true);
    Indexes()->Save(Stream, true);
  } else {
    TZQBVirtualTable::Save(Stream, false);
  }
  // These three items close both forms. Load reads them back in the same order, so an item added
  // or moved here must be changed there as well.
  FDefinition->Save(Stream);
  Stream.WriteBoolean(FWithCheck);
  Stream.WriteBoolean(FUpdateable);
}

void TZQBView::Load(TZQBMemoryStream& Stream) {
  TZQBVirtualTable::Load(Stream);
  FDefinition->Load(Stream);
  // The fields are set directly, not through the setters, so reading a stored view does not mark
  // it as modified.
  FWithCheck = Stream.ReadBoolean();
  FUpdateable = Stream.ReadBoolean();
}

void TZQBView::Validate() { TZQBVirtualTable::Validate(); }

// A derived table skips parsing but still passes through AfterCompile, so its columns come from
// the containing query's tree by the same path as a stored view's. A stored view's Compile is
// paired at once with an Unlock.
void TZQBView::Compile() {
  if (Temporary()) {
    // A derived table's tree was placed and validated by the query that
    // contains it.
    FDefinition->AfterCompile();
    return;
  }
  FDefinition->Compile();
  FDefinition->Unlock();
}

void TZQBView::Decompile() {
  // A derived table's tree belongs to the containing query, so it is not dropped from here.
  if (!Temporary()) FDefinition->Decompile();
}

// The arguments are ignored: the result always carries the attributes and never the view's
// indexes.
std::u16string TZQBView::GetCreateSQL(bool, bool, bool) {
  return u"CREATE " + GetViewDefinitionSQL(true);
}

std::u16string TZQBView::GetDropSQL(bool, bool) { return u"DROP VIEW " + Quoted(Name()); }

void TZQBView::GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  // Walks the privilege numbers from first to last, so these constants must stay consecutive, and
  // one inserted between them would be granted as well. The restricted form below stops at the
  // delete privilege.
  for (int32_t n = ZQBPrivilegeSelect; n <= ZQBPrivilegeDrop; ++n)
    GrantPrivilege(EffectiveUser, GrantTo, n);
}

void TZQBView::GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  for (int32_t n = ZQBPrivilegeSelect; n <= ZQBPrivilegeDelete; ++n)
    GrantPrivilege(EffectiveUser, GrantTo, n);
}

// ---- Views ----------------------------------------------------------------------------------

TZQBSchema* TZQBViews::Schema() const { return SchemaOf(this); }

TZQBConfigObject* TZQBViews::CreateObject() { return new TZQBView(Config(), Catalog()); }

TZQBConfigObject* TZQBViews::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBView(Config(), OwnerUser, Catalog());
}

// Tables and views of a schema share one set of names, so a view called Orders clashes with a
// table called Orders. The qualified call runs the base check on the Tables list instead of an
// override, which keeps the check to that list.
void TZQBViews::CheckUnique(TZQBConfigObject* NewObject) {
  GuardedDuplicateCheck(FCheckingDuplicates, [&] {
    TZQBPrivilegedCatalogObjects::CheckUnique(NewObject);
    if (TZQBSchema* schema = Schema()) schema->Tables()->TZQBConfigObjects::CheckUnique(NewObject);
  });
}

void TZQBViews::CheckRename(TZQBConfigObject* ObjectToRename, const std::u16string& NewName) {
  TZQBPrivilegedCatalogObjects::CheckRename(ObjectToRename, NewName);
  if (TZQBSchema* schema = Schema())
    schema->Tables()->TZQBConfigObjects::CheckRename(ObjectToRename, NewName);
}

void TZQBViews::Add(TZQBConfigObject* NewObject) {
  // Room is checked before the list changes, so a full schema refuses the view and the list stays
  // as it was. Insert follows the same order.
  if (TZQBSchema* schema = Schema()) schema->CheckVirtualTableRoom();
  TZQBPrivilegedCatalogObjects::Add(NewObject);
}

void TZQBViews::Insert(int32_t InsertPos, TZQBConfigObject* NewObject) {
  if (TZQBSchema* schema = Schema()) schema->CheckVirtualTableRoom();
  TZQBPrivilegedCatalogObjects::Insert(InsertPos, NewObject);
}

void TZQBViews::ObjectsChanged() {
  // Keeps the schema's combined list of tables and views in step with this one. A list outside a
  // schema has nothing to refresh.
  if (TZQBSchema* schema = Schema()) schema->RefreshVirtualTables();
}

void TZQBViews::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Only the layout is declared here, and no rows are written. Version has two decimals, like the
  // VERSION line of the SQL text.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Decimal(u"Version", 2)
      .Clob(u"Definition")
      .Boolean(u"Updateable")
      .Boolean(u"WithCheck")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

// ---- Derived tables -------------------------------------------------------------------------

TZQBSchema* TZQBTemporaryViews::Schema() const { return SchemaOf(this); }

TZQBConfigObject* TZQBTemporaryViews::CreateObject() { return new TZQBView(Config(), Catalog()); }

TZQBConfigObject* TZQBTemporaryViews::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBView(Config(), OwnerUser, Catalog());
}

void TZQBTemporaryViews::CheckUnique(TZQBConfigObject* NewObject) {
  GuardedDuplicateCheck(FCheckingDuplicates, [&] {
    // Set only while this list checks itself, so that AlreadyExistsError can name the new object.
    // It is cleared on both ways out, or a later error would name an object from an earlier check.
    FAdding = NewObject;
    try {
      TZQBPrivilegedCatalogObjects::CheckUnique(NewObject);
    } catch (...) {
      FAdding = nullptr;
      throw;
    }
    FAdding = nullptr;
    if (TZQBSchema* schema = Schema()) {
      // These checks run with FAdding already cleared, and through qualified calls, so each is the
      // base check on one list.
      schema->Tables()->TZQBConfigObjects::CheckUnique(NewObject);
      schema->TemporaryTables()->TZQBConfigObjects::CheckUnique(NewObject);
      schema->ViewList()->TZQBConfigObjects::CheckUnique(NewObject);
    }
  });
}

void TZQBTemporaryViews::AlreadyExistsError(TZQBConfigObject* ExistingObject) const {
  // Outside CheckUnique there is no object being added, and the existing one is named instead.
  const TZQBConfigObject* named = FAdding != nullptr ? FAdding : ExistingObject;
  throw EZQBException(kAlreadyExistsErrorCode,
                      FormatMessageText(u"The %s %s already exists",
                                        {GetTypeName(), named->InternalName()}));
}

void TZQBTemporaryViews::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // Leaner than the Views table: it has no attributes, version, check option or SQL text columns.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Definition")
      .Boolean(u"Updateable")
      .Index(u"Name");
}

// ---- System tables of views' parts ----------------------------------------------------------

void TZQBViewColumns::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // ViewName ties each row to its view. It is indexed separately from Name, so rows can be looked
  // up by either one.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"ViewName")
      .VarChar(u"Name")
      .VarChar(u"Origin", 120)
      .VarChar(u"Type", 30)
      .VarChar(u"Collation")
      .Integer(u"Length")
      .Integer(u"Precision")
      .Integer(u"Scale")
      .Integer(u"OrdinalPos")
      .Index(u"ViewName")
      .Index(u"Name");
}

void TZQBViewIndexes::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"ViewName")
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"Type", 15)
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"ViewName")
      .Index(u"Name");
}

void TZQBViewIndexColumns::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // A row is placed by its view, its index and its ordinal position. Each of the three names has
  // an index of its own.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"ViewName")
      .VarChar(u"IndexName")
      .VarChar(u"ColumnName")
      .Boolean(u"Descending")
      .VarChar(u"Collation")
      .Integer(u"OrdinalPos")
      .Index(u"ViewName")
      .Index(u"IndexName")
      .Index(u"ColumnName");
}

void TZQBViewPrivileges::BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) {
  // Same layout as every other privilege table.
  TZQBPrivileges::BuildTable(CatalogToUse, TableToUse);
}
