/*
 * Keeps a column's typed attributes, its generate, compute and default expressions, its rules, its
 * versioned record and its SQL text, and follows a view column's origin back to a stored column.
 * Compiling an expression binds its names and fills the column's lists of used columns and
 * functions; the column list then inverts these into lists of referencing columns. Renames and
 * dependency searches compile first because they read those lists. The column list also assigns
 * row offsets and sorts columns into selections, which it rebuilds after an assign, a load or a
 * validation.
 */
#include "engine/catalog/zqbcatalogcolumns.h"

#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "engine/catalog/zqbobjectkind.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Catalogue versions in ten-thousandths, so 20400 stands for 2.04. Save and Load compare against
// these to decide which items a column record holds.
constexpr int64_t kVersion100 = 10000;
constexpr int64_t kVersion107 = 10700;
constexpr int64_t kVersion204 = 20400;
constexpr int32_t kMaxLength = 1024;
constexpr int32_t kMaxScale = 4;
constexpr int32_t kMaxCompression = 9;

// Compares the source text alone, ignoring case, without compiling anything. Two absent
// expressions count as equal, an absent and a present one as different.
bool SameText(const TZQBCompiledExpr* A, const TZQBCompiledExpr* B) {
  if (A == nullptr || B == nullptr) return A == B;
  return EqualsIgnoreCase(A->Expression(), B->Expression());
}

bool SameExpr(TZQBCompiledExpr* A, TZQBCompiledExpr* B) {
  if (A == nullptr || B == nullptr) return A == B;
  return A->Compare(B);
}

// The hooks below call Add once per reference without looking for an earlier entry, so an
// expression such as A + A names the same column twice until this has run.
void SortUnique(TZQBSelectedConfigObjects* List) {
  if (List == nullptr) return;
  List->SortByID();
  List->RemoveDuplicates();
}

}  // namespace

// ---- Column expressions ----------------------------------------------------------------------

TZQBColumnExpr::TZQBColumnExpr(TZQBColumn* ParentColumn) : TZQBCatalogExpr(ParentColumn) {
  SetCatalog(ParentColumn->Catalog());
}

// The cast needs no check because the constructor accepts nothing but a column as parent.
TZQBColumn* TZQBColumnExpr::Column() const { return static_cast<TZQBColumn*>(Parent()); }

TZQBColumns* TZQBColumnExpr::Columns() const { return Column()->Columns(); }

std::u16string TZQBColumnExpr::GetTypeName() const {
  return Column()->Name() + u" " + KindText();
}

// An expression with a catalogue uses the catalogue's parser; one without borrows the parser of
// its column list. Null means the column has neither, and Parse then returns no tokens. The
// validater and the builder below are chosen the same way.
TZQBExprParser* TZQBColumnExpr::ParserToUse() {
  if (Catalog() != nullptr) return TZQBCatalogExpr::ParserToUse();
  return Columns() != nullptr ? Columns()->Parser() : nullptr;
}

TZQBExprValidater* TZQBColumnExpr::ValidaterToUse() {
  if (Catalog() != nullptr) return TZQBCatalogExpr::ValidaterToUse();
  return Columns() != nullptr ? Columns()->Validater() : nullptr;
}

TZQBExprBuilder* TZQBColumnExpr::BuilderToUse() {
  if (Catalog() != nullptr) return TZQBCatalogExpr::BuilderToUse();
  return Columns() != nullptr ? Columns()->Builder() : nullptr;
}

TZQBTokenPtr TZQBColumnExpr::Parse() {
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseExpr(Options());
}

// Without a catalogue a default is left unparsed and yields no tokens, unlike the other column
// expressions, which fall back to the column list's parser.
TZQBTokenPtr TZQBDefaultColumnExpr::Parse() {
  if (Catalog() == nullptr) return nullptr;
  return TZQBColumnExpr::Parse();
}

// The required type and sub-type are read from the column at each validation, so an expression
// checked before a type change has to be validated again to be held to the new type.
void TZQBColumnExpr::ValidateTokens() {
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->SetRequiredDataType(Column()->DataType());
  validater->SetRequiredSubType(Column()->SubType());
  validater->Validate();
}

TZQBConfigObject* TZQBColumnExpr::GetParentTable() {
  return Columns() != nullptr ? Columns()->Parent() : nullptr;
}

// Unqualified names in the expression belong to the schema that owns the column's table, found by
// walking up the parents. Default stands in when there is no catalogue, no table or no schema on
// the way.
std::u16string TZQBColumnExpr::GetDefaultSchemaName(TZQBExprToken*) {
  if (Catalog() == nullptr) return u"Default";
  // The schema that owns the column's table.
  TZQBConfigObject* object = GetParentTable();
  // The walk looks at no more than eight objects, the table itself being the first, so it ends
  // even if the parent chain is unexpectedly long.
  for (int32_t depth = 0; object != nullptr && depth < 8; ++depth, object = object->Parent())
    if (object->GetTypeName() == u"schema") return object->Name();
  return u"Default";
}

std::u16string TZQBColumnExpr::GetDefaultTableName(TZQBExprToken*) {
  if (Catalog() == nullptr) return {};
  TZQBConfigObject* table = GetParentTable();
  return table != nullptr ? table->Name() : std::u16string();
}

// Without a catalogue a name can only mean a column of the same list; references of other kinds
// stay unbound. The result of FindColumn is used unchecked, which relies on its second argument
// making it raise for an unknown name.
void TZQBColumnExpr::ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) {
  if (Catalog() != nullptr) {
    TZQBCatalogExpr::ResolveColumnReference(Token, Kind, Flag);
    return;
  }
  if (Kind != ttCOLUMNREF || Columns() == nullptr) return;
  AtToken(Token, [&] { Columns()->FindColumn(Token->Name, true)->BindToken(Token); });
}

void TZQBGeneratedColumnExpr::ValidateTokens() {
  // A failed compile must not leave what it had found so far.
  TZQBColumn* self = Column();
  if (self->ReferencedColumns() != nullptr) self->ReferencedColumns()->Clear();
  if (self->ReferencedFunctions() != nullptr) self->ReferencedFunctions()->Clear();
  self->SetReferencesFunctions(false);
  TZQBColumnExpr::ValidateTokens();
}

// Records a used column for the lists that renames and dependency searches read. A token with a
// source token of its own is passed over, and the column itself is left out, which is why
// ReferenceRenamed has to test for a self-reference separately.
void TZQBGeneratedColumnExpr::ColumnFound(TZQBExprToken* Token) {
  TZQBColumn* self = Column();
  if (Token->SourceToken != nullptr || self->ReferencedColumns() == nullptr) return;
  TZQBColumns* columns = Columns();
  // Position was set by BindToken and serves here as an index into the list. It can be a view's
  // origin position instead of a place in this list, so the range is tested before GetColumn.
  if (columns == nullptr || Token->Position < 0 || Token->Position >= columns->Count()) return;
  TZQBColumn* used = columns->GetColumn(Token->Position);
  if (used != self) self->ReferencedColumns()->Add(used);
}

void TZQBGeneratedColumnExpr::FunctionFound(TZQBExprToken*) {
  // User-defined functions are listed by the schema's function collection,
  // which binds them; every call, built in or not, sets the flag.
  Column()->SetReferencesFunctions(true);
}

void TZQBGeneratedColumnExpr::AfterCompile() {
  SortUnique(Column()->ReferencedColumns());
  SortUnique(Column()->ReferencedFunctions());
}

// Undoes both directions of the reference: this column is first taken out of the referencing list
// of each column it used, then its own lists are emptied. Clearing first would lose the way to
// those columns and leave them pointing at a user that is no longer compiled.
void TZQBGeneratedColumnExpr::AfterDecompile() {
  TZQBColumn* self = Column();
  TZQBSelectedColumns* used = self->ReferencedColumns();
  for (int32_t i = 0; used != nullptr && i < used->Count(); ++i) {
    TZQBColumn* column = used->GetColumn(i);
    if (!column->HasReferencingColumns()) continue;
    TZQBSelectedColumns* referencing = column->GetReferencingColumns();
    const int32_t at = referencing->IndexOfID(self->ID());
    // Deleting one entry is enough, since BuildReferencingColumns leaves each user in the list
    // once.
    if (at >= 0) referencing->Delete(at);
  }
  if (used != nullptr) used->Clear();
  self->SetReferencesFunctions(false);
  if (self->ReferencedFunctions() != nullptr) self->ReferencedFunctions()->Clear();
}

// The lists are emptied before validation for the same reason as in the generated form: a compile
// that fails halfway must not leave a partial set of references.
void TZQBDefaultColumnExpr::ValidateTokens() {
  TZQBColumn* self = Column();
  if (self->ReferencedDefaultColumns() != nullptr) self->ReferencedDefaultColumns()->Clear();
  if (self->ReferencedDefaultFunctions() != nullptr) self->ReferencedDefaultFunctions()->Clear();
  TZQBColumnExpr::ValidateTokens();
}

// Works as the generated form does but fills the separate default lists, so a rename can tell
// whether the default or the other expression has to be rewritten.
void TZQBDefaultColumnExpr::ColumnFound(TZQBExprToken* Token) {
  TZQBColumn* self = Column();
  if (Token->SourceToken != nullptr || self->ReferencedDefaultColumns() == nullptr) return;
  TZQBColumns* columns = Columns();
  if (columns == nullptr || Token->Position < 0 || Token->Position >= columns->Count()) return;
  TZQBColumn* used = columns->GetColumn(Token->Position);
  if (used != self) self->ReferencedDefaultColumns()->Add(used);
}

// Calls in a default leave the ReferencesFunctions flag alone: it describes generated and computed
// columns, and MatchReferenceLists resets it when a column is neither.
void TZQBDefaultColumnExpr::FunctionFound(TZQBExprToken*) {}

void TZQBDefaultColumnExpr::AfterCompile() {
  SortUnique(Column()->ReferencedDefaultColumns());
  SortUnique(Column()->ReferencedDefaultFunctions());
}

// No referencing lists need repair here, because BuildReferencingColumns is fed from
// ReferencedColumns and does not look at the default lists.
void TZQBDefaultColumnExpr::AfterDecompile() {
  if (Column()->ReferencedDefaultColumns() != nullptr) Column()->ReferencedDefaultColumns()->Clear();
  if (Column()->ReferencedDefaultFunctions() != nullptr)
    Column()->ReferencedDefaultFunctions()->Clear();
}

// ---- Selections --------------------------------------------------------------------------------

TZQBColumn* TZQBSelectedColumns::GetColumn(int32_t Index) const {
  return static_cast<TZQBColumn*>(Object(Index));
}

// Searches by ID rather than by pointer and gives the first match, or -1 when the ID is not in the
// list. The search is linear, so it does not depend on the list being sorted.
int32_t TZQBSelectedColumns::IndexOfID(int32_t SearchID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Object(i)->ID() == SearchID) return i;
  return -1;
}

// ---- Column ------------------------------------------------------------------------------------

TZQBColumn::TZQBColumn(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBCatalogObject(OwnerConfig, OwnerCatalog) {}

TZQBColumn::~TZQBColumn() {
  // The expressions first: their AfterDecompile reads the lists.
  delete FGenerateExpr;
  delete FComputeExpr;
  delete FDefaultExpr;
  delete FReferencedColumns;
  delete FReferencingColumns;
  delete FReferencedFunctions;
  delete FReferencedDefaultColumns;
  delete FReferencedDefaultFunctions;
}

// Null when the column has no parent or its parent is not a column list. Callers test for this,
// since a column can be used before it joins a list.
TZQBColumns* TZQBColumn::Columns() const { return dynamic_cast<TZQBColumns*>(Parent()); }

int32_t TZQBColumn::GetConfigCharacterSet() const {
  return Columns() != nullptr ? Columns()->CatalogCharacterSet()
                              : TZQBConfigObject::GetConfigCharacterSet();
}

// The version decides the form of the record, so a column in a list reads and writes under its
// catalogue's version, while a free column uses its own configuration version.
int64_t TZQBColumn::Version() const {
  return Columns() != nullptr ? Columns()->CatalogVersion() : GetConfigVersion();
}

TZQBRowColumnList* TZQBColumn::ReferencingColumns() { return FReferencingColumns; }

// Lets callers ask without creating the list, which GetReferencingColumns would do. After a true
// answer the list is known to exist.
bool TZQBColumn::HasReferencingColumns() const {
  return FReferencingColumns != nullptr && FReferencingColumns->Count() > 0;
}

// Made at first use and owned by the column; the destructor frees it. The pointer can go stale, as
// Assign deletes the list when its source has no referencing columns.
TZQBSelectedColumns* TZQBColumn::GetReferencingColumns() {
  if (FReferencingColumns == nullptr) FReferencingColumns = new TZQBSelectedColumns(Config());
  return FReferencingColumns;
}

TZQBExprToken* TZQBColumn::ComputeExprTokens() {
  return FComputeExpr != nullptr ? FComputeExpr->Tokens() : nullptr;
}

std::u16string TZQBColumn::ComputeExprTypeName() const {
  return FComputeExpr != nullptr ? FComputeExpr->TypeName() : std::u16string();
}

std::u16string TZQBColumn::DataTypeName() const { return GetDataTypeName(FDataType, FSubType); }

// ---- Setters -----------------------------------------------------------------------------------

void TZQBColumn::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  // The setter stores nothing itself. ApplyDataType gets the new type together with the fields
  // that depend on it, so set the type before the sub-type, length or scale, not after them.
  ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FSubType, FLength, FSize, FScale,
                FCollation);
  SetModified(true);
}

void TZQBColumn::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  ApplySubType(GetConfigCharacterSet(), FDataType, Value, FSubType, FLength, FSize, FScale,
               FCollation);
  SetModified(true);
}

void TZQBColumn::SetLength(int32_t Value) {
  if (Value == FLength) return;
  ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, FLength, FSize, true);
  SetModified(true);
}

void TZQBColumn::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
  SetModified(true);
}

void TZQBColumn::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SetModified(true);
  // Comes last so that an override finds the new collation already in place. Assign calls the same
  // hook after its direct copy.
  CollationChanged();
}

void TZQBColumn::CollationChanged() {
  // The key indexes of a base table copy the collation; a column list
  // without a base table has nothing to tell.
}

// Bit counts from 0. With FCollation at 5, setting bit 3 gives 13, and clearing it again gives 5.
// The column is marked modified even when the bit already had that value.
void TZQBColumn::SetCollationBit(int32_t Bit, bool Value) {
  if (Value)
    FCollation |= int32_t(1) << Bit;
  else
    FCollation &= ~(int32_t(1) << Bit);
  SetModified(true);
}

// Makes a setter that leaves the column unmodified when the value is the same, so that repeating a
// definition does not count as a change.
#define ZQB_COLUMN_SETTER(Setter, Field, Type)   \
  void TZQBColumn::Setter(Type Value) {          \
    if (Value == Field) return;                  \
    Field = Value;                               \
    SetModified(true);                           \
  }
// These values are stored without a check; the limits wait for Validate. A compression of 12 is
// accepted here and refused there, because a definition may be set in any order and is judged as a
// whole.
ZQB_COLUMN_SETTER(SetRequired, FRequired, bool)
ZQB_COLUMN_SETTER(SetErrorCode, FErrorCode, int32_t)
ZQB_COLUMN_SETTER(SetErrorMessage, FErrorMessage, const std::u16string&)
ZQB_COLUMN_SETTER(SetIdentity, FIdentity, bool)
ZQB_COLUMN_SETTER(SetDefaultIdentity, FDefaultIdentity, bool)
ZQB_COLUMN_SETTER(SetSeedValue, FSeedValue, int32_t)
ZQB_COLUMN_SETTER(SetIncrementValue, FIncrementValue, int32_t)
ZQB_COLUMN_SETTER(SetBlobCompression, FBlobCompression, int32_t)
#undef ZQB_COLUMN_SETTER

void TZQBColumn::SetOrigin(const std::u16string& Value) {
  // Origins are names, so a value that differs only in letter case is taken as the same; the old
  // spelling stays and the column is not marked modified.
  if (EqualsIgnoreCase(Value, FOrigin)) return;
  FOrigin = Value;
  SetModified(true);
}

void TZQBColumn::SetHidden(bool Value) {
  if (Value == Hidden()) return;
  TZQBConfigObject::SetHidden(Value);
  SetModified(true);
}

void TZQBColumn::SetReadOnly(bool Value) {
  if (Value == ReadOnly()) return;
  TZQBConfigObject::SetReadOnly(Value);
  SetModified(true);
}

// Generated and computed columns share one pair of lists, which exist exactly while at least one
// of the two flags is on. Both flags must therefore be up to date before this is called.
void TZQBColumn::MatchReferenceLists() {
  const bool uses = FGenerated || FComputed;
  if (uses && FReferencedColumns == nullptr) FReferencedColumns = new TZQBSelectedColumns(Config());
  if (uses && FReferencedFunctions == nullptr)
    FReferencedFunctions = new TZQBSelectedConfigObjects(Config());
  if (!uses) {
    delete FReferencedColumns;
    FReferencedColumns = nullptr;
    delete FReferencedFunctions;
    FReferencedFunctions = nullptr;
    FReferencesFunctions = false;
  }
}

// Keeps the flag and the expression object in step; Save follows FGenerateExpr on the flag alone.
// An expression that already exists is kept, so Load and Assign fill it in place. When removing,
// the expression is deleted before MatchReferenceLists, as its cleanup still reads the lists that
// call may free.
void TZQBColumn::MakeGenerateExpr(bool Present) {
  FGenerated = Present;
  if (Present && FGenerateExpr == nullptr) FGenerateExpr = new TZQBGeneratedColumnExpr(this);
  if (!Present) {
    delete FGenerateExpr;
    FGenerateExpr = nullptr;
  }
  MatchReferenceLists();
}

void TZQBColumn::MakeComputeExpr(bool Present) {
  FComputed = Present;
  if (Present && FComputeExpr == nullptr) FComputeExpr = new TZQBComputedColumnExpr(this);
  if (!Present) {
    delete FComputeExpr;
    FComputeExpr = nullptr;
  }
  MatchReferenceLists();
}

// The default lists are made and freed together with the expression, so either all three exist or
// none does. As with the other expressions, the expression has to go before its lists.
void TZQBColumn::MakeDefaultExpr(bool Present) {
  FDefaulted = Present;
  if (Present && FDefaultExpr == nullptr) {
    FDefaultExpr = new TZQBDefaultColumnExpr(this);
    FReferencedDefaultColumns = new TZQBSelectedColumns(Config());
    FReferencedDefaultFunctions = new TZQBSelectedConfigObjects(Config());
  }
  if (!Present) {
    delete FDefaultExpr;
    FDefaultExpr = nullptr;
    delete FReferencedDefaultColumns;
    FReferencedDefaultColumns = nullptr;
    delete FReferencedDefaultFunctions;
    FReferencedDefaultFunctions = nullptr;
  }
}

// A column is generated or computed, not both. Turning this on for a computed column first calls
// SetComputed(false), which frees the old expression and the shared lists; MakeGenerateExpr then
// makes new ones. The two setters do not call each other endlessly, because switching off never
// calls back.
void TZQBColumn::SetGenerated(bool Value) {
  if (Value == FGenerated) return;
  if (Value) SetComputed(false);
  MakeGenerateExpr(Value);
  // Values come from the expression, so the column becomes read-only. Switching the expression off
  // does not lift that again.
  if (Value) SetReadOnly(true);
  SetModified(true);
}

void TZQBColumn::SetComputed(bool Value) {
  if (Value == FComputed) return;
  if (Value) SetGenerated(false);
  MakeComputeExpr(Value);
  if (Value) SetReadOnly(true);
  SetModified(true);
}

// Unlike the two setters above, this does not switch anything else off. A default on an identity
// or generated column is reported by Validate.
void TZQBColumn::SetDefaulted(bool Value) {
  if (Value == FDefaulted) return;
  MakeDefaultExpr(Value);
  SetModified(true);
}

// The check comes before the assignment, so a refused request leaves the flag as it was. Taking a
// request back is allowed for a column of either kind. The flag belongs to one ALTER and does not
// mark the column modified.
void TZQBColumn::SetAlterRestartIdentity(bool Value) {
  if (Value && !FIdentity) RestartIdentityError();
  FAlterRestartIdentity = Value;
}

// ---- Errors ------------------------------------------------------------------------------------

void TZQBColumn::ColumnError(const std::u16string& Message) const {
  MetadataError(Message, 0, 0);
  // MetadataError always raises; the compiler cannot see through the call.
  throw EZQBException(100, Message);
}

void TZQBColumn::InvalidDataTypeError() const {
  ColumnError(FormatMessageText(u"The data type %s is invalid", {DataTypeName()}));
}
// The 1 here repeats the literal limit in Validate, so the two must change together. The upper
// limits come from shared constants.
void TZQBColumn::SizeBelowMinimumError() const {
  ColumnError(FormatMessageText(u"The size is below the minimum of %s", {IntToString(1)}));
}
void TZQBColumn::SizeAboveMaximumError() const {
  ColumnError(
      FormatMessageText(u"The size is above the maximum of %s", {IntToString(kMaxLength)}));
}
void TZQBColumn::ScaleBelowMinimumError() const {
  ColumnError(FormatMessageText(u"The scale is below the minimum of %s", {IntToString(0)}));
}
void TZQBColumn::ScaleAboveMaximumError() const {
  ColumnError(
      FormatMessageText(u"The scale is above the maximum of %s", {IntToString(kMaxScale)}));
}
void TZQBColumn::InvalidIdentityTypeError() const {
  ColumnError(
      FormatMessageText(u"The data type %s is invalid for an identity column", {DataTypeName()}));
}
void TZQBColumn::IdentityDefaultError() const {
  ColumnError(u"Default expressions cannot be specified for identity columns");
}
void TZQBColumn::RestartIdentityError() const {
  ColumnError(u"Only identity columns can have their sequence restarted");
}
void TZQBColumn::InvalidCompressionError() const {
  ColumnError(FormatMessageText(u"The compression %s is invalid", {IntToString(FBlobCompression)}));
}
void TZQBColumn::IdentityGeneratedError() const {
  ColumnError(u"Identity columns cannot be also generated columns");
}
void TZQBColumn::GeneratedDefaultError() const {
  ColumnError(u"Default expressions cannot be specified for generated columns");
}

// ---- Validation --------------------------------------------------------------------------------

void TZQBColumn::Validate() {
  // Each error call raises, so the first broken rule is the one reported and the order of the
  // checks decides the message. The setters have stored their values unchecked, which makes this
  // the place where the combination is judged.
  TZQBCatalogObject::Validate();
  if (FDataType == ZQB_DT_NONE) InvalidDataTypeError();
  // A declared length matters for CHAR and BYTES alone, where 1 to 1024 is allowed: 0 and 1025
  // both raise.
  if (FDataType == ZQB_DT_CHAR || FDataType == ZQB_DT_BYTES) {
    if (FLength < 1) SizeBelowMinimumError();
    if (FLength > kMaxLength) SizeAboveMaximumError();
  }
  if (FDataType == ZQB_DT_DECIMAL) {
    if (FScale < 0) ScaleBelowMinimumError();
    if (FScale > kMaxScale) ScaleAboveMaximumError();
  }
  // A BLOB may have a compression of 0 to 9; every other type must have 0. An integer column with
  // compression 3 fails although 3 lies within the range.
  if (FDataType == ZQB_DT_BLOB ? (FBlobCompression < 0 || FBlobCompression > kMaxCompression)
                               : FBlobCompression != 0)
    InvalidCompressionError();
  // Identity values are numbered by the engine, so they must be integers, and a default would be a
  // second source for the same value.
  if (FIdentity) {
    if (FDataType != ZQB_DT_INTEGER) InvalidIdentityTypeError();
    if (FDefaulted) IdentityDefaultError();
  }
  if (FGenerated) {
    if (FIdentity) IdentityGeneratedError();
    if (FDefaulted) GeneratedDefaultError();
  }
}

// The name of the row ID column is reserved, in any letter case. It is refused here before the
// general test for system objects.
void TZQBColumn::CheckSystemObject() const {
  if (EqualsIgnoreCase(TZQBConfigObject::Name(), ZQBRowIDColumnName)) SystemObjectError();
  TZQBCatalogObject::CheckSystemObject();
}

// ---- Compile -----------------------------------------------------------------------------------

void TZQBColumn::Compile() {
  // A generate expression binds against its table's other columns.
  if (FGenerateExpr != nullptr && Columns() != nullptr && Columns()->Parent() != nullptr)
    FGenerateExpr->Compile();
  // Unlike the generate expression, these two are compiled even when the column has no table.
  if (FComputeExpr != nullptr) FComputeExpr->Compile();
  if (FDefaultExpr != nullptr) FDefaultExpr->Compile();
}

void TZQBColumn::Decompile() {
  if (FGenerateExpr != nullptr) FGenerateExpr->Decompile();
  if (FComputeExpr != nullptr) FComputeExpr->Decompile();
  if (FDefaultExpr != nullptr) FDefaultExpr->Decompile();
}

// Hands the column's type on to the token, so that the validation of the surrounding expression
// can work with it. An origin position of 0 means none is set: with an origin position of 7 and a
// position of 2 the token gets 7, with 0 it gets 2.
void TZQBColumn::BindToken(TZQBExprToken* Token) const {
  Token->Position = FOriginPosition != 0 ? FOriginPosition : TZQBConfigObject::Position();
  Token->CorrelationDescription = TZQBConfigObject::Description();
  Token->SetDataType(FDataType);
  Token->SetSubType(FSubType);
  Token->SetLength(FLength);
  Token->SetScale(FScale);
  Token->Collation = FCollation;
}

// ---- Dependencies ------------------------------------------------------------------------------

void TZQBColumn::BuildDependencies() {
  // The default schema's tables and views collect what they use of this
  // column; a list without a table has nobody to ask.
  if (Columns() != nullptr && Columns()->Parent() != nullptr &&
      Columns()->Parent()->Parent() != nullptr)
    Columns()->Parent()->Parent()->CollectDependency(this);
}

// Passes the coming rename to the object above the table, which tells its members. This must run
// while the column still has its old name, because ReferenceRenamed takes the text to look for
// from the object itself.
void TZQBColumn::AlterDependents(const std::u16string& NewName) {
  if (Columns() != nullptr && Columns()->Parent() != nullptr &&
      Columns()->Parent()->Parent() != nullptr)
    Columns()->Parent()->Parent()->ReferenceRenamed(this, NewName);
}

void TZQBColumn::CollectUses(TZQBConfigObject* ReferencedObject) {
  Compile();
  // Matches by ID, not by address, and stops at the first hit, so a list contributes this column
  // once. The kind of object needs no test, as columns and functions take their IDs from the same
  // catalogue.
  auto record = [&](TZQBSelectedConfigObjects* Used) {
    if (Used == nullptr) return;
    for (int32_t i = 0; i < Used->Count(); ++i)
      if (Used->Object(i)->ID() == ReferencedObject->ID()) {
        ReferencedObject->GetDependencies()->Add(this);
        return;
      }
  };
  if (FGenerated || FComputed) {
    record(FReferencedColumns);
    record(FReferencedFunctions);
  }
  if (FDefaulted) {
    record(FReferencedDefaultColumns);
    record(FReferencedDefaultFunctions);
  }
}

void TZQBColumn::CollectDependency(TZQBConfigObject* ReferencedObject) {
  CollectUses(ReferencedObject);
}

void TZQBColumn::ReferenceIDChanged(TZQBConfigObject* ReferencedObject, int32_t) {
  CollectUses(ReferencedObject);
}

void TZQBColumn::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                  const std::u16string& NewName) {
  // The lists must reflect the current text before they are asked. The compile also has to happen
  // before the rename, while the old names can still be bound.
  Compile();
  auto usedBy = [&](TZQBSelectedConfigObjects* Used) {
    for (int32_t i = 0; Used != nullptr && i < Used->Count(); ++i)
      if (Used->Object(i)->ID() == ReferencedObject->ID()) return true;
    return false;
  };
  // Whatever is not a column is treated as a function, since the lists hold these two kinds.
  const bool isColumn = dynamic_cast<TZQBColumn*>(ReferencedObject) != nullptr;
  const TZQBTokenType kind = isColumn ? ttCOLUMNREF : ttFUNCREF;
  const std::u16string oldName = ReferencedObject->Name();
  auto rename = [&](TZQBCompiledExpr* Expr) {
    if (Expr == nullptr) return;
    Expr->RenameSymbols(kind, oldName, NewName);
    SetModified(true);
  };
  if (FGenerated || FComputed) {
    // The test for the column itself is needed because ColumnFound leaves it out of its own list.
    // Without it, an expression that names its own column would keep the old name.
    const bool uses = (isColumn && (ReferencedObject == this || usedBy(FReferencedColumns))) ||
                      (!isColumn && usedBy(FReferencedFunctions));
    if (uses) {
      // At most one of the two expressions exists through the setters; rename skips the absent
      // one.
      rename(FComputeExpr);
      rename(FGenerateExpr);
    }
  }
  if (FDefaulted && ((isColumn && usedBy(FReferencedDefaultColumns)) ||
                     (!isColumn && usedBy(FReferencedDefaultFunctions))))
    rename(FDefaultExpr);
}

// ---- Alter state -------------------------------------------------------------------------------

TZQBAlterStates TZQBColumn::GetAlterState(TZQBColumn* OldColumn) {
  // Starts from the states that hold for any altered column and adds the costly ones where the
  // difference calls for them.
  TZQBAlterStates result{asColumnsAltered, asColumnAltered};
  // Decides whether the stored rows can stay. Lengthening a CHAR from 20 to 30 changes the row and
  // asks for a rebuild. The text of a compute expression is not compared, because computed columns
  // take no room in the row.
  const bool sameRow = FDataType == OldColumn->FDataType && FLength == OldColumn->FLength &&
                       FSize == OldColumn->FSize && FGenerated == OldColumn->FGenerated &&
                       FComputed == OldColumn->FComputed &&
                       (!FGenerated || SameText(FGenerateExpr, OldColumn->FGenerateExpr));
  if (!sameRow) result += {asRebuild, asRebuildRows};
  if (FDataType == ZQB_DT_BLOB && FBlobCompression != OldColumn->FBlobCompression)
    result += {asRebuild, asRebuildRows};
  // Only the step from nullable to NOT NULL adds a check, as existing rows may hold nulls.
  // Dropping NOT NULL cannot make a row invalid.
  if (FRequired && !OldColumn->FRequired) result += {asConstraintsAltered, asCheckConstraintAltered};
  // Wider than sameRow: a new collation or compute expression leaves the row layout alone but can
  // change the order or the values in an index.
  const bool definitionChanged =
      FDataType != OldColumn->FDataType || FLength != OldColumn->FLength ||
      FSize != OldColumn->FSize || FCollation != OldColumn->FCollation ||
      FGenerated != OldColumn->FGenerated || !SameText(FGenerateExpr, OldColumn->FGenerateExpr) ||
      FComputed != OldColumn->FComputed || !SameText(FComputeExpr, OldColumn->FComputeExpr);
  if (definitionChanged) {
    // Constraints join this list when they exist; plain and text indexes
    // on the column are rebuilt with its collation.
    UpdateDependencies();
    // UpdateDependencies has to run just before this, so that the list names the indexes that use
    // the column now.
    TZQBSelectedConfigObjects* dependants = GetDependencies();
    for (int32_t i = 0; i < dependants->Count(); ++i) {
      auto* index = dynamic_cast<TZQBIndex*>(dependants->Object(i));
      if (index == nullptr ||
          (index->IndexType() != ZQBIndexPlain && index->IndexType() != ZQBIndexText))
        continue;
      index->SetAltered(true);
      index->ResetCollation(this);
      result += {asRebuild, asRebuildIndexes, asIndexesAltered};
    }
  }
  // An old position of -1 means that no old value can be carried over: both versions are
  // generated, but by different expressions, so A + B changed to A - B must be computed anew. In
  // all other cases the place in the old row is kept.
  FOldPosition = (FGenerated && OldColumn->FGenerated &&
                  !SameText(FGenerateExpr, OldColumn->FGenerateExpr))
                     ? -1
                     : OldColumn->FOldPosition;
  return result;
}

// ---- Assign and compare ------------------------------------------------------------------------

void TZQBColumn::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  // An object of another kind still gives the general attributes copied above, but none of the
  // column's own.
  auto* from = ZQBObjectOfKind(FromObject, this);
  if (from == nullptr) return;
  // The fields are copied directly, not through the setters, because a setter for the type could
  // adjust the length or scale that is copied next.
  FRowOffset = from->FRowOffset;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
  FRequired = from->FRequired;
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
  // The expression objects must exist before their contents are copied, and the flags set here
  // also create the same reference lists as in the source.
  MakeGenerateExpr(from->FGenerated);
  MakeComputeExpr(from->FComputed);
  MakeDefaultExpr(from->FDefaulted);
  if (FGenerateExpr != nullptr) FGenerateExpr->Assign(from->FGenerateExpr, CopyReferences);
  if (FComputeExpr != nullptr) FComputeExpr->Assign(from->FComputeExpr, CopyReferences);
  if (FDefaultExpr != nullptr) FDefaultExpr->Assign(from->FDefaultExpr, CopyReferences);
  if (FReferencedColumns != nullptr) FReferencedColumns->Assign(from->FReferencedColumns, false);
  if (FReferencedFunctions != nullptr)
    FReferencedFunctions->Assign(from->FReferencedFunctions, false);
  FReferencesFunctions = from->FReferencesFunctions;
  FIdentity = from->FIdentity;
  FDefaultIdentity = from->FDefaultIdentity;
  FSeedValue = from->FSeedValue;
  FIncrementValue = from->FIncrementValue;
  if (from->HasReferencingColumns()) {
    GetReferencingColumns()->Assign(from->FReferencingColumns, false);
  } else {
    delete FReferencingColumns;
    FReferencingColumns = nullptr;
  }
  if (FReferencedDefaultColumns != nullptr)
    FReferencedDefaultColumns->Assign(from->FReferencedDefaultColumns, false);
  if (FReferencedDefaultFunctions != nullptr)
    FReferencedDefaultFunctions->Assign(from->FReferencedDefaultFunctions, false);
  FBlobCompression = from->FBlobCompression;
  FOrigin = from->FOrigin;
  FOriginUnique = from->FOriginUnique;
  FOriginKey = from->FOriginKey;
  CollationChanged();
}

// Expressions are compared only when both columns have them, as the flags are tested first. Row
// offset, origin and reference lists are left out, because they follow from where the column
// stands and not from its definition.
bool TZQBColumn::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBColumn*>(ObjectToCompare);
  if (other == nullptr) return false;
  return FDataType == other->FDataType && FSubType == other->FSubType &&
         FLength == other->FLength && FSize == other->FSize && FScale == other->FScale &&
         FCollation == other->FCollation && FRequired == other->FRequired &&
         FErrorCode == other->FErrorCode && FErrorMessage == other->FErrorMessage &&
         FGenerated == other->FGenerated &&
         (!FGenerated || SameExpr(FGenerateExpr, other->FGenerateExpr)) &&
         FIdentity == other->FIdentity && FDefaultIdentity == other->FDefaultIdentity &&
         FSeedValue == other->FSeedValue && FIncrementValue == other->FIncrementValue &&
         FComputed == other->FComputed &&
         (!FComputed || SameExpr(FComputeExpr, other->FComputeExpr)) &&
         FDefaulted == other->FDefaulted &&
         (!FDefaulted || SameExpr(FDefaultExpr, other->FDefaultExpr)) &&
         FBlobCompression == other->FBlobCompression;
}

int32_t TZQBColumn::GetMemorySize() const {
  int32_t result = TZQBCatalogObject::GetMemorySize() + StringByteSize(FErrorMessage) +
                   StringByteSize(FOrigin) + StringByteSize(FAlterSQL);
  if (FGenerateExpr != nullptr) result += FGenerateExpr->MemorySize();
  if (FComputeExpr != nullptr) result += FComputeExpr->MemorySize();
  if (FDefaultExpr != nullptr) result += FDefaultExpr->MemorySize();
  return result;
}

// ---- Record ------------------------------------------------------------------------------------

void TZQBColumn::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FDataType);
  Stream.WriteInteger(FSubType);
  Stream.WriteInteger(FLength);
  Stream.WriteInteger(FSize);
  Stream.WriteInteger(FScale);
  // The checksum form ends here, so a change of collation, default or NOT NULL does not alter what
  // this method adds to the checksum.
  if (CRCOnly) {
    Stream.WriteBoolean(FIdentity);
    Stream.WriteBoolean(FComputed);
    Stream.WriteInteger(FBlobCompression);
    return;
  }
  // The record has no field marks, so its items must match Load one for one, under the same
  // version tests. At 2.05 (20500) every optional item is written; at 1.00 the error, the generate
  // expression and the origin flags are left out.
  const int64_t version = Version();
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FRequired);
  if (version >= kVersion204) {
    Stream.WriteInteger(FErrorCode);
    Stream.WriteString(FErrorMessage);
  }
  if (version > kVersion100) {
    Stream.WriteBoolean(FGenerated);
    if (FGenerated) FGenerateExpr->Save(Stream);
  }
  Stream.WriteBoolean(FIdentity);
  Stream.WriteBoolean(FDefaultIdentity);
  Stream.WriteInteger(FSeedValue);
  Stream.WriteInteger(FIncrementValue);
  Stream.WriteBoolean(FComputed);
  if (FComputed) FComputeExpr->Save(Stream);
  Stream.WriteBoolean(FDefaulted);
  if (FDefaulted) FDefaultExpr->Save(Stream);
  Stream.WriteInteger(FBlobCompression);
  Stream.WriteString(FOrigin);
  if (version >= kVersion107) {
    Stream.WriteBoolean(FOriginUnique);
    Stream.WriteBoolean(FOriginKey);
  }
}

void TZQBColumn::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  // The version comes from the catalogue, which therefore must have taken the stored version
  // before its columns are read. With a wrong one the optional items would shift everything after
  // them.
  const int64_t version = Version();
  FDataType = Stream.ReadInteger();
  FSubType = Stream.ReadInteger();
  FLength = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
  FScale = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  FRequired = Stream.ReadBoolean();
  if (version >= kVersion204) {
    FErrorCode = Stream.ReadInteger();
    FErrorMessage.clear();
    Stream.ReadString(FErrorMessage);
  }
  if (version > kVersion100) {
    // Creates or removes the expression according to the stored flag, so the next line has an
    // object to load into. The compute and default expressions below are read the same way.
    MakeGenerateExpr(Stream.ReadBoolean());
    if (FGenerated) FGenerateExpr->Load(Stream);
  }
  FIdentity = Stream.ReadBoolean();
  FDefaultIdentity = Stream.ReadBoolean();
  FSeedValue = Stream.ReadInteger();
  FIncrementValue = Stream.ReadInteger();
  MakeComputeExpr(Stream.ReadBoolean());
  if (FComputed) FComputeExpr->Load(Stream);
  MakeDefaultExpr(Stream.ReadBoolean());
  if (FDefaulted) FDefaultExpr->Load(Stream);
  FBlobCompression = Stream.ReadInteger();
  FOrigin.clear();
  Stream.ReadString(FOrigin);
  if (version >= kVersion107) {
    FOriginUnique = Stream.ReadBoolean();
    FOriginKey = Stream.ReadBoolean();
  }
}

// ---- SQL ---------------------------------------------------------------------------------------

std::u16string TZQBColumn::GetDefinitionSQL(bool IncludeDescription) {
  std::u16string result = GetDataTypeSQL(FDataType, FSubType, FLength, FScale);
  // Only text has a collation: CHAR, and a BLOB whose sub-type is CLOB.
  if (FDataType == ZQB_DT_CHAR || (FDataType == ZQB_DT_BLOB && FSubType == ZQB_ST_CLOB)) {
    std::u16string collation;
    if (Config() != nullptr && Config()->OnGetInformationCollationName)
      collation = Config()->OnGetInformationCollationName(FCollation);
    result += u" COLLATE " + Quoted(collation);
  }
  if (FDataType == ZQB_DT_BLOB && FBlobCompression != 0)
    result += u" COMPRESSION " + IntToString(FBlobCompression);
  // With seed 100 and increment 5 this gives GENERATED ALWAYS AS IDENTITY (START WITH 100,
  // INCREMENT BY 5).
  auto identity = [&](const char16_t* When) {
    return std::u16string(When) + u" AS IDENTITY (START WITH " + IntToString(FSeedValue) +
           u", INCREMENT BY " + IntToString(FIncrementValue) + u")";
  };
  // A column gets one source for its value, so the first match wins. Generated stands before
  // identity and default, computed before default.
  if (FGenerated && FGenerateExpr != nullptr)
    result += u" GENERATED ALWAYS AS " + TrimSQL(FGenerateExpr->Expression());
  else if (FIdentity && FDefaultIdentity)
    result += identity(u" GENERATED BY DEFAULT");
  else if (FIdentity)
    result += identity(u" GENERATED ALWAYS");
  else if (FComputed && FComputeExpr != nullptr)
    result += u" COMPUTED ALWAYS AS " + TrimSQL(FComputeExpr->Expression());
  else if (FDefaulted && FDefaultExpr != nullptr)
    result += u" DEFAULT " + TrimSQL(FDefaultExpr->Expression());
  // The error clause belongs to NOT NULL and depends on the code: with code 0 the message is not
  // written either.
  if (FRequired) {
    result += u" NOT NULL";
    if (FErrorCode != 0)
      result += u" ERROR CODE " + IntToString(FErrorCode) + u" MESSAGE " +
                TrimmedLiteral(FErrorMessage);
  }
  if (IncludeDescription && !TZQBConfigObject::Description().empty())
    result += u" DESCRIPTION " + TrimmedLiteral(TZQBConfigObject::Description());
  return result;
}

std::u16string TZQBColumn::GetCreateSQL(bool, bool, bool) {
  return Quoted(TZQBConfigObject::Name()) + u" " + GetDefinitionSQL(true);
}

std::u16string TZQBColumn::GetDropSQL(bool, bool) {
  return u"DROP COLUMN " + Quoted(TZQBConfigObject::Name());
}

// Leaves the column's part of an ALTER TABLE statement in FAlterSQL. Any difference type other
// than new or altered gives a DROP COLUMN.
void TZQBColumn::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject, char16_t) {
  switch (DifferenceType) {
    case ZQBDifferenceNew:
      FAlterSQL = u"ADD COLUMN " + GetCreateSQL(false, false, false);
      break;
    case ZQBDifferenceAltered: {
      auto* target = dynamic_cast<TZQBColumn*>(TargetObject);
      // An empty text means there is nothing to alter. IDs are left out of the comparison, as the
      // same column may have different ones in two catalogues.
      if (target == nullptr || Compare(TargetObject, false)) {
        FAlterSQL.clear();
        break;
      }
      // The name is this column's, the definition is the target's. The description is written even
      // when empty, which GetDefinitionSQL would leave out, so that an old description can be
      // removed.
      FAlterSQL = u"ALTER COLUMN " + Quoted(TZQBConfigObject::Name()) + u" AS " +
                  target->GetDefinitionSQL(false) + u" DESCRIPTION " +
                  TrimmedLiteral(target->TZQBConfigObject::Description());
      break;
    }
    default:
      FAlterSQL = GetDropSQL(false, false);
      break;
  }
}

// ---- Column list -------------------------------------------------------------------------------

// ---- Origins --------------------------------------------------------------------------------

TZQBColumn* TZQBColumn::OriginColumn(TZQBCatalog* InCatalog, TZQBTableColumnsFinder Find,
                                     TZQBConfigObject*& Table) const {
  // Builds a table token from the stored origin so that the ordinary table look-up can be used.
  // Null means Find gave no columns; a column missing from a table that was found raises instead.
  TZQBExprToken table;
  table.TokenType = ttTABLEREF;
  std::u16string column;
  SplitQualifiedName(FOrigin, table.DatabaseName, table.SourceName, table.Name, column);
  Table = nullptr;
  TZQBColumns* columns = Find(InCatalog, &table, Table);
  return columns != nullptr ? columns->FindColumn(column, true) : nullptr;
}

// Follows origins down to the column that really holds the value. For an updateable view over a
// second one over a table, two steps pass the views' columns and end at the table's. A column
// without origin is its own base. ZQBMaxOriginSteps ends the walk if origins form a circle.
TZQBColumn* TZQBColumn::BaseColumn(TZQBCatalog* InCatalog, TZQBTableColumnsFinder Find) {
  TZQBColumn* current = this;
  for (int32_t step = 0; step < ZQBMaxOriginSteps && current != nullptr && !current->Origin().empty();
       ++step) {
    TZQBConfigObject* found = nullptr;
    TZQBColumn* next = current->OriginColumn(InCatalog, Find, found);
    if (next == nullptr) break;
    current = next;
    auto* view = dynamic_cast<TZQBView*>(found);
    // A stored table ends the walk, and so does a view that cannot be updated, whose column is
    // then the answer.
    if (view == nullptr || !view->Updateable()) break;
  }
  return current;
}

void TZQBColumn::SetOriginConstraintInfo(TZQBCatalog* InCatalog, TZQBTableColumnsFinder Find) {
  // Both flags are cleared first, so an early return does not leave the answer of a former origin.
  SetOriginKey(false);
  SetOriginUnique(false);
  TZQBCatalog* catalog = InCatalog;
  TZQBColumn* current = this;
  TZQBBaseTable* base = nullptr;
  for (int32_t step = 0; step < ZQBMaxOriginSteps && current != nullptr && !current->Origin().empty();
       ++step) {
    TZQBConfigObject* found = nullptr;
    current = current->OriginColumn(catalog, Find, found);
    if (current == nullptr) return;
    base = dynamic_cast<TZQBBaseTable*>(found);
    if (base != nullptr) break;
    auto* reached = dynamic_cast<TZQBVirtualTable*>(found);
    // The next origin was written in the catalogue of the view just reached, so its names must be
    // looked up there, which matters when a view belongs to another database.
    if (reached != nullptr && reached->Catalog() != nullptr) catalog = reached->Catalog();
  }
  if (base == nullptr || current == nullptr) return;
  TZQBConstraints* constraints = base->Constraints();
  // The first primary key or unique constraint in list order that includes the column decides
  // which flag is set. The column need not be the whole key; being one of several key columns is
  // enough.
  for (int32_t i = 0; constraints != nullptr && i < constraints->Count(); ++i) {
    TZQBConstraint* constraint = constraints->GetConstraint(i);
    const int32_t type = constraint->ConstraintType();
    if (type != ZQBConstraintPrimaryKey && type != ZQBConstraintUnique) continue;
    TZQBConstraintColumns* keyColumns = constraint->ConstraintColumns();
    bool holds = false;
    for (int32_t k = 0; keyColumns != nullptr && k < keyColumns->Count() && !holds; ++k)
      holds = keyColumns->GetConstraintColumn(k)->ColumnID() == current->ID();
    if (!holds) continue;
    if (type == ZQBConstraintPrimaryKey)
      SetOriginKey(true);
    else
      SetOriginUnique(true);
    return;
  }
}

// ---- TZQBColumns ------------------------------------------------------------------------------

TZQBColumns::TZQBColumns(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBCatalogObjects(OwnerConfig, OwnerCatalog) {
  SetNameIndexed(true);
}

TZQBColumns::~TZQBColumns() {
  delete FBlobColumns;
  delete FRequiredColumns;
  delete FGeneratedColumns;
  delete FIdentityColumns;
  delete FComputedColumns;
  delete FDefaultColumns;
}

TZQBColumn* TZQBColumns::GetColumn(int32_t Index) const {
  return static_cast<TZQBColumn*>(Object(Index));
}

// Creates a selection when it is first needed, so a table without BLOB or identity columns, for
// example, carries no empty lists for them.
TZQBSelectedColumns* TZQBColumns::Selection(TZQBSelectedColumns*& Field) {
  if (Field == nullptr) Field = new TZQBSelectedColumns(Config());
  return Field;
}

TZQBConfigObject* TZQBColumns::CreateObject() { return new TZQBColumn(Config(), Catalog()); }

// Assigns row offsets and refills the selections. With a header of H bytes and columns of 4 bytes,
// computed, and 8 bytes, the offsets are H, H + 4 and H + 4, and the row size is H + 12: a
// computed column takes no room and shares the offset of its successor.
void TZQBColumns::UpdateLayout() {
  FRowsetRowSize = ZQB_ROW_HEADER_SIZE;
  // The selections merely point to columns of this list, so clearing them frees no column. Without
  // it, a second call would enter each column again.
  for (TZQBSelectedColumns* s : {FBlobColumns, FRequiredColumns, FGeneratedColumns,
                                 FIdentityColumns, FComputedColumns, FDefaultColumns})
    if (s != nullptr) s->Clear();
  for (int32_t i = 0; i < Count(); ++i) {
    TZQBColumn* column = GetColumn(i);
    column->SetRowOffset(FRowsetRowSize);
    if (column->DataType() == ZQB_DT_BLOB) BlobColumns()->Add(column);
    if (column->Required()) RequiredColumns()->Add(column);
    if (column->Generated()) GeneratedColumns()->Add(column);
    if (column->Identity()) IdentityColumns()->Add(column);
    if (column->Computed()) ComputedColumns()->Add(column);
    if (column->Defaulted()) DefaultColumns()->Add(column);
    if (!column->Computed()) FRowsetRowSize += column->RowsetSize();
  }
}

// Turns the used-column lists around: if Total is generated from Price and Quantity, both get
// Total as a referencing column. Repeated calls add the same users again, which SortUnique
// removes. The cost grows with the square of the number of columns.
void TZQBColumns::BuildReferencingColumns() {
  for (int32_t c = 0; c < Count(); ++c) {
    TZQBColumn* column = GetColumn(c);
    for (int32_t g = 0; g < Count(); ++g) {
      TZQBColumn* user = GetColumn(g);
      if (user == column || user->ReferencedColumns() == nullptr) continue;
      if (user->ReferencedColumns()->IndexOfID(column->ID()) >= 0)
        column->GetReferencingColumns()->Add(user);
    }
    if (column->HasReferencingColumns()) SortUnique(column->GetReferencingColumns());
  }
}

int32_t TZQBColumns::GetMemorySize() const {
  int32_t result = TZQBCatalogObjects::GetMemorySize();
  for (const TZQBSelectedColumns* s : {FBlobColumns, FRequiredColumns, FGeneratedColumns,
                                       FIdentityColumns, FComputedColumns, FDefaultColumns})
    if (s != nullptr) result += s->GetMemorySize();
  return result;
}

void TZQBColumns::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObjects::Assign(FromObject, CopyReferences);
  // Offsets and selections depend on the columns' types and flags, and the column setters do not
  // refresh them. Load and Validate end with the same call.
  UpdateLayout();
}

void TZQBColumns::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObjects::Load(Stream);
  UpdateLayout();
}

void TZQBColumns::Validate() {
  TZQBCatalogObjects::Validate();
  UpdateLayout();
}

void TZQBColumns::Compile() {
  // The columns have to be compiled first, since their used-column lists are the source for the
  // referencing lists built next.
  TZQBCatalogObjects::Compile();
  BuildReferencingColumns();
}
