// Procedures, functions, their parameters and collections (see
// zqbcatalogroutines.h).
#include "engine/catalog/zqbcatalogroutines.h"

#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Gates the routine version in TZQBRoutine::Load: a body of an older configuration version holds
// no such value, so nothing may be read for it there.
constexpr int64_t kVersion204 = 20400;
// Argument positions in a routine's declaration token, counted from 0: the parameter list, the
// RETURNS clause and the external module. BuildParams, BuildResultParam and BuildModule read one
// each through ZQBArg and take a null answer as "clause not given".
constexpr int32_t kParamListArg = 0;
constexpr int32_t kResultArg = 2;
constexpr int32_t kModuleArg = 4;

// Null when the collection's parent is not a schema, so callers test the answer before use. The
// collection itself must not be null.
TZQBSchema* SchemaOf(const TZQBConfigObject* Collection) {
  return dynamic_cast<TZQBSchema*>(Collection->Parent());
}

// The type is tested before the name, so a routine or table that happens to share the module's
// name does not match. A null object gives false, since dynamic_cast of null is null, and its name
// is then not asked for.
bool NamesModule(const TZQBConfigObject* ReferencedObject, const std::u16string& ModuleName) {
  return dynamic_cast<const TZQBModule*>(ReferencedObject) != nullptr &&
         EqualsIgnoreCase(ReferencedObject->Name(), ModuleName);
}

// Raises 401 itself when there is no configuration or no module list to search. Otherwise the
// list's own look-up decides what happens to an unknown name.
TZQBModule* FindModule(TZQBConfig* Config, const std::u16string& Name) {
  if (Config == nullptr || Config->Modules() == nullptr)
    throw EZQBException(401, FormatMessageText(u"The %s %s does not exist", {u"module", Name}));
  return static_cast<TZQBModule*>(Config->Modules()->FindByName(Name, true));
}

}  // namespace

// ---- Parameters ----------------------------------------------------------------------------

void TZQBRoutineParam::SetParamType(int32_t Value) {
  if (Value == FParamType) return;
  FParamType = Value;
  SetModified(true);
}

// A new type can make the old sub-type, length, size, scale and collation meaningless, so
// ApplyDataType is handed all of them together with the new value. An equal value returns early
// and leaves both these fields and the modified mark alone.
void TZQBRoutineParam::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FSubType, FLength, FSize, FScale,
                FCollation);
  SetModified(true);
}

void TZQBRoutineParam::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  ApplySubType(GetConfigCharacterSet(), FDataType, Value, FSubType, FLength, FSize, FScale,
               FCollation);
  SetModified(true);
}

// The stored size depends on the length, so ApplyLength is given both. Setting FLength directly
// would let the two drift apart. The data type and sub-type must already be right, because they
// are passed in as the basis.
void TZQBRoutineParam::SetLength(int32_t Value) {
  if (Value == FLength) return;
  ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, FLength, FSize, true);
  SetModified(true);
}

void TZQBRoutineParam::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
  SetModified(true);
}

void TZQBRoutineParam::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  SetModified(true);
}

std::u16string TZQBRoutineParam::DataTypeName() const {
  return GetDataTypeName(FDataType, FSubType);
}

// The SQL spelling of the mode. An unknown mode gives an empty string, which GetCreateSQL uses to
// leave out the separating blank; ModeName answers "Unknown" for the same case.
std::u16string TZQBRoutineParam::ModeKeyword() const {
  switch (FParamType) {
    case ZQB_PARAM_INPUT: return u"IN";
    case ZQB_PARAM_OUTPUT: return u"OUT";
    case ZQB_PARAM_INPUT_OUTPUT: return u"INOUT";
    case ZQB_PARAM_RESULT: return u"RETURNS";
    default: return {};
  }
}

std::u16string TZQBRoutineParam::ModeName() const {
  switch (FParamType) {
    case ZQB_PARAM_INPUT: return u"In";
    case ZQB_PARAM_OUTPUT: return u"Out";
    case ZQB_PARAM_INPUT_OUTPUT: return u"InOut";
    case ZQB_PARAM_RESULT: return u"Result";
    default: return u"Unknown";
  }
}

// Puts off the parameter's ID while its routine still has ID 0. TZQBRoutine::AssignID comes back
// for such parameters once the routine has its own, so the routine is numbered before them.
void TZQBRoutineParam::AssignID() {
  // Parent: the routine's parameter list, whose Parent is the routine.
  const TZQBConfigObject* list = Parent();
  const auto* routine = list != nullptr ? dynamic_cast<const TZQBRoutine*>(list->Parent()) : nullptr;
  if (routine != nullptr && routine->ID() == 0) return;
  TZQBCatalogObject::AssignID();
}

// The fields are copied directly and not through the setters, which would adjust the other type
// fields after each step and could change values already copied. When the source is not a
// parameter, only the base class's part is taken over.
void TZQBRoutineParam::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBRoutineParam*>(FromObject);
  if (from == nullptr) return;
  FParamType = from->FParamType;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
  SetModified(true);
}

// An object that passes the base comparison but is not a parameter counts as equal, as there are
// no type fields to hold against it.
bool TZQBRoutineParam::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBRoutineParam*>(ObjectToCompare);
  if (other == nullptr) return true;
  return FParamType == other->FParamType && FDataType == other->FDataType &&
         FSubType == other->FSubType && FLength == other->FLength && FSize == other->FSize &&
         FScale == other->FScale && FCollation == other->FCollation;
}

// The seven integers are written in the order in which Load reads them back. A field added or
// moved here needs the same change there, or every later value in the stream is read into the
// wrong place.
void TZQBRoutineParam::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBCatalogObject::Save(Stream, CRCOnly);
  for (int32_t value : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
    Stream.WriteInteger(value);
}

void TZQBRoutineParam::Load(TZQBMemoryStream& Stream) {
  TZQBCatalogObject::Load(Stream);
  for (int32_t* value : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
    *value = Stream.ReadInteger();
}

// Builds one entry of a routine's header. An input parameter gives IN, its quoted name and its
// type; the result parameter gives RETURNS and the type without its name. BuildRoutineSQL joins
// these entries into the whole header.
std::u16string TZQBRoutineParam::GetCreateSQL(bool, bool, bool) {
  std::u16string result = ModeKeyword();
  const std::u16string type = GetDataTypeSQL(FDataType, FSubType, FLength, FScale);
  if (FParamType == ZQB_PARAM_RESULT) {
    result += u" " + type;
  } else {
    if (!result.empty()) result += u" ";
    result += Quoted(Name()) + u" " + type;
  }
  // A collation is written just for character columns and text BLOBs; for other types FCollation
  // has no place in the SQL.
  if (FDataType == ZQB_DT_CHAR || (FDataType == ZQB_DT_BLOB && FSubType == ZQB_ST_CLOB)) {
    std::u16string collation;
    if (Config() != nullptr && Config()->OnGetInformationCollationName)
      collation = Config()->OnGetInformationCollationName(FCollation);
    result += u" COLLATE " + Quoted(collation);
  }
  if (!TrimSQL(Description()).empty()) result += u" DESCRIPTION " + TrimmedLiteral(Description());
  return result;
}

// The same layout as TZQBFunctionParams::BuildTable apart from the first column, which names the
// owning procedure here and the owning function there. A column added to one table normally
// belongs in the other too.
void TZQBProcedureParams::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"ProcedureName")
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"Mode", 15)
      .VarChar(u"Type", 30)
      .VarChar(u"Collation")
      .Integer(u"Length")
      .Integer(u"Precision")
      .Integer(u"Scale")
      .Integer(u"OrdinalPos")
      .Index(u"ProcedureName")
      .Index(u"Name");
}

void TZQBFunctionParams::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"FunctionName")
      .VarChar(u"Name")
      .Clob(u"Description")
      .VarChar(u"Mode", 15)
      .VarChar(u"Type", 30)
      .VarChar(u"Collation")
      .Integer(u"Length")
      .Integer(u"Precision")
      .Integer(u"Scale")
      .Integer(u"OrdinalPos")
      .Index(u"FunctionName")
      .Index(u"Name");
}

// ---- Definitions -------------------------------------------------------------------------------

TZQBUserRoutine::TZQBUserRoutine(TZQBRoutine* ParentRoutine) : TZQBCatalogRoutine(ParentRoutine) {
  SetCatalog(ParentRoutine->Catalog());
}

TZQBRoutine* TZQBUserRoutine::Routine() const { return static_cast<TZQBRoutine*>(Parent()); }

std::u16string TZQBUserRoutine::GetTypeName() const {
  return Routine()->Name() + u" " + Routine()->GetTypeName();
}

int64_t TZQBUserRoutine::GetRoutineVersion() const { return Routine()->RoutineVersion(); }

// Hands each function call met in the body to the owning routine, which keeps the reference lists.
// ProcedureFound does the same for procedures, and AfterCompile then has the lists sorted and rid
// of duplicates.
void TZQBUserRoutine::FunctionFound(TZQBExprToken* Token) {
  AtToken(Token, [&] { Routine()->AddReferencedFunction(Token); });
}

void TZQBUserRoutine::ProcedureFound(TZQBExprToken* Token) {
  AtToken(Token, [&] { Routine()->AddReferencedProcedure(Token); });
}

void TZQBUserRoutine::AfterCompile() {
  TZQBCatalogRoutine::AfterCompile();
  Routine()->FinishReferences();
}

// The references were gathered from the compiled tree, so they go when it goes. Code that needs
// the lists must call Compile first, as CollectDependency and ReferenceRenamed do.
void TZQBUserRoutine::AfterDecompile() {
  TZQBCatalogRoutine::AfterDecompile();
  Routine()->ClearReferences();
}

TZQBRoutine* TZQBSelectedProcedures::GetProcedure(int32_t Index) const {
  return static_cast<TZQBRoutine*>(Object(Index));
}

TZQBRoutine* TZQBSelectedFunctions::GetFunction(int32_t Index) const {
  return static_cast<TZQBRoutine*>(Object(Index));
}

// ---- Routine -----------------------------------------------------------------------------------

TZQBRoutine::TZQBRoutine(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedSchemaObject(OwnerConfig, OwnerUser, OwnerCatalog) {}

TZQBRoutine::TZQBRoutine(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBPrivilegedSchemaObject(OwnerConfig, OwnerCatalog) {}

// Runs from the constructors of TZQBProcedure and TZQBFunction and not from the one of
// TZQBRoutine: by then the object has its derived type, so virtual calls made on the way reach the
// derived class. Each part is made with this routine as its parent, which the parts use to find
// their way back to it.
void TZQBRoutine::MakeParts() {
  TZQBConfig* config = Config();
  TZQBCatalog* catalog = Catalog();
  FDefinition = CreateDefinition();
  FDefinition->SetCatalog(catalog);
  FParams = new TZQBRoutineParams(config, catalog);
  FParams->SetParent(this);
  FResultParam = new TZQBRoutineParam(config, catalog);
  FResultParam->SetParent(this);
  FReferencedFunctions = new TZQBSelectedFunctions(config);
  FReferencedFunctions->SetParent(this);
  FReferencedProcedures = new TZQBSelectedProcedures(config);
  FReferencedProcedures->SetParent(this);
  // A starting value: SetModified later moves it to the catalogue's version at the time of a
  // change, and Load replaces it when the stored body holds one.
  FRoutineVersion = catalog != nullptr ? catalog->Version() : 0;
}

// The module is closed first, while the routine is still whole, since CloseModule may have to look
// the module up by name. The parts then go in the reverse order of MakeParts, and each pointer is
// cleared as its object is deleted.
TZQBRoutine::~TZQBRoutine() {
  try {
    CloseModule();
  } catch (...) {
    // A module that fails to close must not end the process.
  }
  delete FReferencedProcedures;
  FReferencedProcedures = nullptr;
  delete FReferencedFunctions;
  FReferencedFunctions = nullptr;
  delete FResultParam;
  FResultParam = nullptr;
  delete FParams;
  FParams = nullptr;
  delete FDefinition;
  FDefinition = nullptr;
}

TZQBProcedure::TZQBProcedure(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser,
                             TZQBCatalog* OwnerCatalog)
    : TZQBRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  MakeParts();
}

TZQBProcedure::TZQBProcedure(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBRoutine(OwnerConfig, OwnerCatalog) {
  MakeParts();
}

std::u16string TZQBProcedure::GetDropSQL(bool, bool) { return u"DROP PROCEDURE " + Quoted(Name()); }

TZQBFunction::TZQBFunction(TZQBConfig* OwnerConfig, TZQBUser* OwnerUser, TZQBCatalog* OwnerCatalog)
    : TZQBRoutine(OwnerConfig, OwnerUser, OwnerCatalog) {
  MakeParts();
}

TZQBFunction::TZQBFunction(TZQBConfig* OwnerConfig, TZQBCatalog* OwnerCatalog)
    : TZQBRoutine(OwnerConfig, OwnerCatalog) {
  MakeParts();
}

std::u16string TZQBFunction::GetDropSQL(bool, bool) { return u"DROP FUNCTION " + Quoted(Name()); }

// ---- Properties ----

void TZQBRoutine::SetImplementationType(int32_t Value) {
  if (Value == FImplementationType) return;
  FImplementationType = Value;
  SetModified(true);
}

void TZQBRoutine::SetSecurityType(int32_t Value) {
  if (Value == FSecurityType) return;
  FSecurityType = Value;
  SetModified(true);
}

void TZQBRoutine::SetLockSlot(int32_t Value) {
  if (Value == FLockSlot) return;
  FLockSlot = Value;
  SetModified(true);
}

// The name is what is stored; the pointer is a cache filled on first use. ResetReferences, Assign
// and Load set it to null, so the next call looks the name up again in the current module list.
TZQBModule* TZQBRoutine::GetModule() {
  if (FModule == nullptr) FModule = FindModule(Config(), FModuleName);
  return FModule;
}

// The pointer is replaced even when the name is unchanged, because a reloaded module can be a new
// object under the same name. Only a different name marks the routine modified. Null clears the
// name as well.
void TZQBRoutine::SetModule(TZQBModule* Value) {
  FModule = Value;
  const std::u16string name = Value != nullptr ? Value->Name() : std::u16string();
  if (name == FModuleName) return;
  FModuleName = name;
  SetModified(true);
}

// An INOUT parameter counts here and in GetNumOutputParams too, so the two numbers can add up to
// more than the list holds: IN, INOUT and OUT give 2 inputs and 2 outputs from 3 parameters. The
// result parameter is not in FParams and counts in neither.
int32_t TZQBRoutine::GetNumInputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const int32_t type = FParams->GetParam(i)->ParamType();
    if (type == ZQB_PARAM_INPUT || type == ZQB_PARAM_INPUT_OUTPUT) ++count;
  }
  return count;
}

int32_t TZQBRoutine::GetNumOutputParams() const {
  int32_t count = 0;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const int32_t type = FParams->GetParam(i)->ParamType();
    if (type == ZQB_PARAM_OUTPUT || type == ZQB_PARAM_INPUT_OUTPUT) ++count;
  }
  return count;
}

bool TZQBRoutine::IsFunction() const { return dynamic_cast<const TZQBFunction*>(this) != nullptr; }

// ---- Building from a declaration ----

namespace {

// The type of a parameter token as the validater left it.
void TakeType(TZQBRoutineParam* Param, const TZQBExprToken* Token) {
  Param->SetDataType(Token->DataType());
  Param->SetSubType(Token->SubType());
  Param->SetLength(Token->Length());
  Param->SetScale(Token->Scale());
  Param->SetCollation(Token->Collation);
}

}  // namespace

// Replaces the whole list by the declaration's parameters, in declared order. The old list is
// cleared before the first token is read, so an error part-way leaves the parameters added up to
// then and not the earlier ones. Null tokens are passed over, and a declaration without a
// parameter list leaves FParams empty.
void TZQBRoutine::BuildParams(TZQBExprToken* Tokens) {
  FParams->Clear();
  const TZQBExprToken* list = ZQBArg(Tokens, kParamListArg);
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TZQBExprToken* token = list->Argument(i);
    if (token == nullptr) continue;
    auto* param = static_cast<TZQBRoutineParam*>(FParams->GetNewObject());
    try {
      switch (token->TokenOperator) {
        case toINPUT: param->SetParamType(ZQB_PARAM_INPUT); break;
        case toINPUTOUTPUT: param->SetParamType(ZQB_PARAM_INPUT_OUTPUT); break;
        case toOUTPUT: param->SetParamType(ZQB_PARAM_OUTPUT); break;
        default: param->SetParamType(ZQB_PARAM_UNKNOWN); break;
      }
      param->SetName(token->Name);
      TakeType(param, token);
      // A parameter's DESCRIPTION is the token's argument 1; without one the new object keeps the
      // description it was made with.
      if (const TZQBExprToken* description = ZQBArg(token, 1))
        param->SetDescription(description->TokenConstant);
      FParams->Add(param);
    } catch (...) {
      // The list takes charge of the parameter at Add, the last step of the block. Until then it
      // belongs to this method and would leak if a setter raised an error.
      delete param;
      throw;
    }
  }
}

void TZQBRoutine::BuildResultParam(TZQBExprToken* Tokens) {
  // The type sits one level down, as argument 0 of the RETURNS token. The outer ZQBArg passes on
  // the inner answer, which is null for a declaration that returns nothing.
  const TZQBExprToken* result = ZQBArg(ZQBArg(Tokens, kResultArg), 0);
  if (result != nullptr) {
    FResultParam->SetParamType(ZQB_PARAM_RESULT);
    FResultParam->SetName(u"Result");
    TakeType(FResultParam, result);
    return;
  }
  // No result: the mode goes back to unknown, which is what BuildRoutineSQL tests to leave out
  // RETURNS. The other fields are cleared too, so that a routine altered from one with a result
  // keeps no trace of the old type that Compare or Save would pick up.
  FResultParam->SetParamType(ZQB_PARAM_UNKNOWN);
  FResultParam->SetName(std::u16string());
  FResultParam->SetDataType(0);
  FResultParam->SetSubType(0);
  FResultParam->SetLength(0);
  FResultParam->SetScale(0);
  FResultParam->SetCollation(0);
}

void TZQBRoutine::BuildModule(TZQBExprToken* Tokens) {
  const TZQBExprToken* module = ZQBArg(Tokens, kModuleArg);
  if (module == nullptr) {
    // An SQL body names no module; a name kept from an earlier EXTERNAL
    // NAME would make the routine depend on that module still.
    SetImplementationType(ZQBRoutineSQL);
    SetModule(nullptr);
    return;
  }
  // Both checks come first, so that a refused module changes nothing.
  TZQBModule* found = FindModule(Config(), module->Name);
  found->CheckModuleType(ZQBModuleExternalRoutines);
  SetImplementationType(ZQBRoutineExternal);
  SetModule(found);
}

// ---- External routines ----

void TZQBRoutine::OpenModule() {
  if (FImplementationType != ZQBRoutineExternal || FModuleHandle != 0) return;
  TZQBModule* module = GetModule();
  module->LoadModule(ZQBModuleExternalRoutines);
  try {
    FModuleHandle = module->OpenModule();
  } catch (...) {
    FModuleHandle = 0;
    module->UnloadModule();
    throw;
  }
}

// The counterpart of OpenModule, and harmless to call twice because the handle is 0 after the
// first call. The handle is cleared and the module unloaded even when closing raises an error, so
// the routine does not go on using a handle whose close has failed.
void TZQBRoutine::CloseModule() {
  if (FImplementationType != ZQBRoutineExternal || FModuleHandle == 0) return;
  TZQBModule* module = GetModule();
  try {
    module->CloseModule(FModuleHandle);
  } catch (...) {
    FModuleHandle = 0;
    module->UnloadModule();
    throw;
  }
  FModuleHandle = 0;
  module->UnloadModule();
}

// Passes the handle on as it stands and does not open the module, so OpenModule must have run
// before. The routine's own name selects what is called inside the module.
void TZQBRoutine::CallExternalRoutine(TZQBParamValues& ParamValues) {
  GetModule()->CallRoutine(FModuleHandle, Name(), ParamValues);
}

// ---- References ----

void TZQBRoutine::AddReferencedFunction(TZQBExprToken* Token) {
  if (Token == nullptr || Token->TokenOperator != toUDF || Catalog() == nullptr) return;
  // A call of the function itself is no reference to another routine (and
  // needs no look-up: a new function is not yet a member of its schema).
  if (IsFunction() && EqualsIgnoreCase(Token->Name, Name())) return;
  TZQBConfigObject* function = Catalog()->FindFunction(Token->Name, true);
  if (function != nullptr && function != this) FReferencedFunctions->Add(function);
}

void TZQBRoutine::AddReferencedProcedure(TZQBExprToken* Token) {
  if (Token == nullptr || Catalog() == nullptr) return;
  // The kind is tested with the name: a call can only be the routine itself when the routine is a
  // procedure. Such a call is left out of the list, which is why ReferenceRenamed has to treat the
  // routine's own rename separately.
  if (!IsFunction() && EqualsIgnoreCase(Token->Name, Name())) return;
  TZQBConfigObject* procedure = Catalog()->FindProcedure(Token->Name, true);
  if (procedure != nullptr && procedure != this) FReferencedProcedures->Add(procedure);
}

// Sorting by ID comes first so that repeated references to one routine stand next to each other
// when the duplicates are removed.
void TZQBRoutine::FinishReferences() {
  FReferencedFunctions->SortByID();
  FReferencedFunctions->RemoveDuplicates();
  FReferencedProcedures->SortByID();
  FReferencedProcedures->RemoveDuplicates();
}

void TZQBRoutine::ClearReferences() {
  FReferencedFunctions->Clear();
  FReferencedProcedures->Clear();
}

// ---- SQL ----

std::u16string TZQBRoutine::GetDefinitionBody() const {
  const std::u16string text = TrimSQL(FDefinition->Expression());
  constexpr std::u16string_view keyword = u"BEGIN";
  int32_t position = 1;
  // Each word moves the position forward, so the walk ends with the text.
  while (position >= 1 && size_t(position) <= text.size()) {
    const int32_t before = position;
    const std::u16string word = GetNextSQLWord(text, position);
    if (word.empty() || position <= before) break;
    if (!EqualsIgnoreCase(word, keyword)) continue;
    // The position is 1-based and stands after the word, so end is the 0-based index behind it. In
    // "X () BEGIN" the position is then 11, end is 10, and the body starts at index 10 - 5 = 5.
    // The comparison makes sure the letters before end really are the keyword before the text is
    // cut there.
    const size_t end = size_t(position - 1);
    if (end >= keyword.size() && end <= text.size() &&
        EqualsIgnoreCase(std::u16string_view(text).substr(end - keyword.size(), keyword.size()),
                         keyword))
      return text.substr(end - keyword.size());
  }
  return text;
}

// Writes the kind, the quoted name, the parameters, an optional RETURNS and then either the
// external module's name or the body. CREATE and ALTER share it and put their own verb in front.
// ALTER passes false for the attributes, since BuildAlterAttributes adds the changed ones itself.
std::u16string TZQBRoutine::BuildRoutineSQL(bool WithAttributes) {
  std::u16string result = UpperCaseString(GetTypeName()) + u" " + Quoted(Name()) + u" (";
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    if (i > 0) result += FParams->GetCreateSQLSeparator();
    result += FParams->GetParam(i)->GetCreateSQL(false, false, false);
  }
  result += u")\r\n";
  if (FResultParam->ParamType() != ZQB_PARAM_UNKNOWN)
    result += FResultParam->GetCreateSQL(false, false, false) + u"\r\n";
  if (FImplementationType == ZQBRoutineExternal)
    result += u"EXTERNAL NAME " + Quoted(FModuleName);
  else
    result += GetDefinitionBody();
  if (!WithAttributes) return result;
  // An empty description or attribute text needs no clause in a CREATE, as a new routine starts
  // without one. The version is written in any case.
  if (!Description().empty()) result += u"\r\nDESCRIPTION " + TrimmedLiteral(Description());
  result += u"\r\nVERSION " + VersionText(UserVersion());
  if (!Attributes().empty()) result += u"\r\nATTRIBUTES " + TrimmedLiteral(Attributes());
  return result;
}

// Compares this routine, the present state, with the target and writes the target's value for each
// difference. An emptied description still gets its clause here, unlike in BuildRoutineSQL: left
// out, the ALTER would not tell that the old text has to go.
std::u16string TZQBRoutine::BuildAlterAttributes(TZQBRoutine* TargetObject) {
  std::u16string result;
  if (TargetObject->Description() != Description())
    result += u"\r\nDESCRIPTION " + TrimmedLiteral(TargetObject->Description());
  if (TargetObject->UserVersion() != UserVersion())
    result += u"\r\nVERSION " + VersionText(TargetObject->UserVersion());
  if (TargetObject->Attributes() != Attributes())
    result += u"\r\nATTRIBUTES " + TrimmedLiteral(TargetObject->Attributes());
  return result;
}

std::u16string TZQBRoutine::GetCreateSQL(bool, bool, bool) {
  return u"CREATE " + BuildRoutineSQL(true);
}

void TZQBRoutine::BuildAlterSQL(int32_t DifferenceType, TZQBConfigObject* TargetObject, char16_t) {
  // Cleared first, so that an empty text afterwards means there is nothing to run: the target is
  // no routine, or it compares equal.
  FAlterSQL.clear();
  if (DifferenceType == ZQBDifferenceNew) {
    FAlterSQL = GetCreateSQL(true, false, false);
    return;
  }
  if (DifferenceType == ZQBDifferenceDropped) {
    FAlterSQL = GetDropSQL(true, false);
    return;
  }
  auto* target = dynamic_cast<TZQBRoutine*>(TargetObject);
  if (target == nullptr || Compare(target, false)) return;
  // The statement turns this routine into the target, so header and body come from the target,
  // while this routine serves as the base for the attribute differences.
  FAlterSQL = u"ALTER " + target->BuildRoutineSQL(false) + BuildAlterAttributes(target);
}

// ---- Object slots ----

void TZQBRoutine::SetModified(bool Value) {
  TZQBPrivilegedSchemaObject::SetModified(Value);
  if (Value && Catalog() != nullptr) FRoutineVersion = Catalog()->Version();
}

// The parameter list and the result parameter follow the routine's own flag, here and in the two
// methods below. The null tests cover calls made while those parts do not exist.
void TZQBRoutine::SetSystemObject(bool Value) {
  TZQBPrivilegedSchemaObject::SetSystemObject(Value);
  if (FParams != nullptr) FParams->SetSystemObject(Value);
  if (FResultParam != nullptr) FResultParam->SetSystemObject(Value);
}

void TZQBRoutine::SetTemporary(bool Value) {
  TZQBPrivilegedSchemaObject::SetTemporary(Value);
  if (FParams != nullptr) FParams->SetTemporary(Value);
  if (FResultParam != nullptr) FResultParam->SetTemporary(Value);
}

void TZQBRoutine::SetTemporaryForSession(bool Value) {
  TZQBPrivilegedSchemaObject::SetTemporaryForSession(Value);
  if (FParams != nullptr) FParams->SetTemporaryForSession(Value);
  if (FResultParam != nullptr) FResultParam->SetTemporaryForSession(Value);
}

void TZQBRoutine::ResetReferences() {
  TZQBPrivilegedSchemaObject::ResetReferences();
  FModule = nullptr;
}

// Gives IDs to the parameters as well, but not before the routine has one:
// TZQBRoutineParam::AssignID would refuse them. Parameters that already have an ID keep it, so
// repeated calls do not renumber them.
void TZQBRoutine::AssignID() {
  TZQBPrivilegedSchemaObject::AssignID();
  if (ID() == 0) return;
  for (int32_t i = 0; i < FParams->Count(); ++i)
    if (FParams->GetParam(i)->ID() == 0) FParams->GetParam(i)->AssignID();
}

// Asks the virtual tables and routines of the default schema whether they use this routine. Each
// routine that does answers in its CollectDependency. Without a catalogue or default schema there
// is nobody to ask and nothing is collected.
void TZQBRoutine::BuildDependencies() {
  TZQBSchema* schema = Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr;
  if (schema == nullptr) return;
  schema->VirtualTables()->CollectDependency(this);
  schema->Routines()->CollectDependency(this);
}

// Must run before the routine takes its new name, because ReferenceRenamed reads the old one from
// the object to find the places to edit.
void TZQBRoutine::AlterDependents(const std::u16string& NewName) {
  TZQBSchema* schema = Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr;
  if (schema == nullptr) return;
  schema->VirtualTables()->ReferenceRenamed(this, NewName);
  schema->Routines()->ReferenceRenamed(this, NewName);
}

void TZQBRoutine::CollectDependency(TZQBConfigObject* ReferencedObject) {
  TZQBPrivilegedSchemaObject::CollectDependency(ReferencedObject);
  Compile();
  if (dynamic_cast<TZQBRoutine*>(ReferencedObject) != nullptr) {
    FReferencedFunctions->CollectDependency(ReferencedObject);
    FReferencedProcedures->CollectDependency(ReferencedObject);
  }
  // A module is matched by the stored name alone; the routine need not have looked the module up
  // yet.
  if (NamesModule(ReferencedObject, FModuleName)) ReferencedObject->GetDependencies()->Add(this);
}

void TZQBRoutine::ReferenceRenamed(TZQBConfigObject* ReferencedObject,
                                   const std::u16string& NewName) {
  TZQBPrivilegedSchemaObject::ReferenceRenamed(ReferencedObject, NewName);
  Compile();
  if (auto* routine = dynamic_cast<TZQBRoutine*>(ReferencedObject)) {
    // The referenced routine still carries its old name here.
    const std::u16string oldName = routine->Name();
    const bool function = routine->IsFunction();
    // The routine's own rename counts even though it is not in its own lists, as
    // AddReferencedFunction and AddReferencedProcedure leave out calls to itself. Recursive calls
    // in the body and the header have to change too.
    const bool self = routine == this;
    TZQBSelectedConfigObjects* listed =
        function ? static_cast<TZQBSelectedConfigObjects*>(FReferencedFunctions)
                 : static_cast<TZQBSelectedConfigObjects*>(FReferencedProcedures);
    if (self || listed->FindByID(routine->ID(), false) != nullptr) {
      FDefinition->RenameSymbols(function ? ttFUNCREF : ttPROCREF, oldName, NewName);
      // The edited text no longer matches the tree's positions: the next use
      // compiles it again (a second rename would otherwise edit the wrong
      // places).
      FDefinition->Decompile();
      // The routine's own header follows its rename, quoted.
      if (self) FDefinition->Rename(NewName);
      SetModified(true);
    }
  }
  if (NamesModule(ReferencedObject, FModuleName)) {
    // Changing the stored name is enough: the module object stays the same, so a cached FModule
    // still points to it.
    FModuleName = NewName;
    SetModified(true);
  }
}

int32_t TZQBRoutine::GetMemorySize() const {
  return TZQBPrivilegedSchemaObject::GetMemorySize() + FDefinition->MemorySize() +
         int32_t(FModuleName.size() * sizeof(char16_t)) + FParams->GetMemorySize() +
         FResultParam->GetMemorySize() + FReferencedFunctions->GetMemorySize() +
         FReferencedProcedures->GetMemorySize();
}

int32_t TZQBRoutine::GetMemoryCount() const {
  return TZQBPrivilegedSchemaObject::GetMemoryCount() + FParams->GetMemoryCount();
}

void TZQBRoutine::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBPrivilegedSchemaObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBRoutine*>(FromObject);
  if (from == nullptr) return;
  FImplementationType = from->FImplementationType;
  FSecurityType = from->FSecurityType;
  FDefinition->Assign(from->FDefinition, CopyReferences);
  FModuleName = from->FModuleName;
  // The module was looked up for the other routine, perhaps in another configuration. Only its
  // name is copied, and GetModule finds the object on demand.
  FModule = nullptr;
  FParams->Assign(from->FParams, CopyReferences);
  FResultParam->Assign(from->FResultParam, CopyReferences);
  SetModified(true);
  // Set after SetModified, which has just stamped the catalogue's version: a copy keeps the
  // version of its source. In the reverse order the source's version would be lost. FLockSlot is
  // not copied, so each object keeps its own slot.
  FRoutineVersion = from->FRoutineVersion;
}

// Used by BuildAlterSQL to decide whether an ALTER is needed. Parameters and result are compared
// as objects and the body from its BEGIN on, so a header that is merely laid out differently makes
// no difference.
bool TZQBRoutine::Compare(TZQBConfigObject* ObjectToCompare, bool CompareID) {
  if (!TZQBPrivilegedSchemaObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* other = dynamic_cast<TZQBRoutine*>(ObjectToCompare);
  if (other == nullptr) return true;
  if (other->FImplementationType != FImplementationType ||
      other->FSecurityType != FSecurityType || !FParams->Compare(other->FParams, CompareID) ||
      !FResultParam->Compare(other->FResultParam, CompareID))
    return false;
  // Just the part that counts for the implementation type is compared: the body for SQL, the
  // module name for an external routine. Both are compared ignoring case.
  if (FImplementationType == ZQBRoutineSQL)
    return EqualsIgnoreCase(GetDefinitionBody(), other->GetDefinitionBody());
  if (FImplementationType == ZQBRoutineExternal)
    return EqualsIgnoreCase(FModuleName, other->FModuleName);
  return true;
}

// The order is the stored format and must match Load step by step. The routine version is written
// in every case, while Load reads it depending on the configuration version.
void TZQBRoutine::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBPrivilegedSchemaObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FImplementationType);
  Stream.WriteInteger(FSecurityType);
  FDefinition->Save(Stream);
  Stream.WriteString(FModuleName);
  FParams->Save(Stream, CRCOnly);
  FResultParam->Save(Stream, CRCOnly);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TZQBRoutine::Load(TZQBMemoryStream& Stream) {
  TZQBPrivilegedSchemaObject::Load(Stream);
  FImplementationType = Stream.ReadInteger();
  FSecurityType = Stream.ReadInteger();
  FDefinition->Load(Stream);
  Stream.ReadString(FModuleName);
  // The name just read may belong to another module than the cached pointer, so the pointer is
  // dropped and GetModule looks again.
  FModule = nullptr;
  FParams->Load(Stream);
  FResultParam->Load(Stream);
  // An older body has none: the version the routine was made with (the
  // stored catalogue's, while it loads) stays.
  if (GetConfigVersion() >= kVersion204) FRoutineVersion = Stream.ReadCurrency();
  FLockSlot = Stream.ReadInteger();
}

void TZQBRoutine::Validate() { TZQBPrivilegedSchemaObject::Validate(); }

// After this the definition is compiled and the reference lists are filled. Unlock follows
// directly because callers here need just the lists and do not go on to run the routine.
void TZQBRoutine::Compile() {
  FDefinition->Compile();
  FDefinition->Unlock();
}

void TZQBRoutine::Decompile() { FDefinition->Decompile(); }

// Each lock slot owns a stretch of ZQBRoutineLockRange positions, beginning at
// ZQBRoutineLockOffset for slot 0; slot 3 begins three ranges further on. Neighbouring slots
// therefore do not overlap as long as slots are unique. Lock types other than shared and exclusive
// have offset 0 and, in GetLockSpaceRange, length 0.
int32_t TZQBRoutine::GetLockSpaceOffset(TZQBLockType LockType) const {
  if (LockType != ltShared && LockType != ltExclusive) return 0;
  return FLockSlot * ZQBRoutineLockRange + ZQBRoutineLockOffset;
}

int32_t TZQBRoutine::GetLockSpaceRange(TZQBLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? ZQBRoutineLockRange : 0;
}

// Here -1 stands for "no index", since 0 could be a real one.
int32_t TZQBRoutine::GetLockIndex(TZQBLockType LockType) const {
  return LockType == ltShared || LockType == ltExclusive ? FLockSlot + ZQBRoutineLockIndex : -1;
}

// Executing is the one privilege granted on a routine here, so the full and the restricted grant
// come to the same.
void TZQBRoutine::GrantAllPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, ZQBPrivilegeExecute);
}

void TZQBRoutine::GrantRestrictedPrivileges(TZQBUser* EffectiveUser, TZQBAuthorization* GrantTo) {
  GrantPrivilege(EffectiveUser, GrantTo, ZQBPrivilegeExecute);
}

// ---- Collections -------------------------------------------------------------------------------

namespace {

// The columns that the procedures and functions tables have in common, placed first in both. Each
// BuildTable then adds its own, which for functions include the type of the result.
void AddRoutineSystemColumns(TZQBSystemTableDefinition& Table) {
  Table.VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Decimal(u"Version", 2)
      .VarChar(u"Implementation", 15)
      .Clob(u"Definition")
      .VarChar(u"ModuleName", 60)
      .Integer(u"NumParams");
}

// 405 when the schema's routines already number 4096 (asked before a
// routine joins, so that the derived list never holds more).
void CheckRoutineRoom(const TZQBConfigObject* Collection) {
  if (TZQBSchema* schema = SchemaOf(Collection)) schema->Routines()->CheckMaxCount();
}

}  // namespace

TZQBSchema* TZQBProcedures::Schema() const { return SchemaOf(this); }

TZQBConfigObject* TZQBProcedures::CreateObject() { return new TZQBProcedure(Config(), Catalog()); }

TZQBConfigObject* TZQBProcedures::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBProcedure(Config(), OwnerUser, Catalog());
}

// Procedures and functions share one set of names, so each collection also asks the other. That
// would go round for ever: procedures ask functions, which ask procedures again.
// FCheckingDuplicates marks a check in progress, so that GuardedDuplicateCheck can end the circle
// at the second visit.
void TZQBProcedures::CheckUnique(TZQBConfigObject* NewObject) {
  GuardedDuplicateCheck(FCheckingDuplicates, [&] {
    CheckRoutineRoom(this);
    TZQBPrivilegedCatalogObjects::CheckUnique(NewObject);
    if (TZQBSchema* schema = Schema()) schema->Functions()->CheckUnique(NewObject);
  });
}

// The schema's combined routine list is derived from the procedures and functions, so it is
// rebuilt whenever either collection changes; TZQBFunctions does the same.
void TZQBProcedures::ObjectsChanged() {
  if (TZQBSchema* schema = Schema()) schema->RefreshRoutines();
}

void TZQBProcedures::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition table(TableToUse);
  AddRoutineSystemColumns(table);
  table.Clob(u"CreateSQL", true).Clob(u"DropSQL", true).Index(u"Name");
}

TZQBSchema* TZQBFunctions::Schema() const { return SchemaOf(this); }

TZQBConfigObject* TZQBFunctions::CreateObject() { return new TZQBFunction(Config(), Catalog()); }

TZQBConfigObject* TZQBFunctions::CreateObjectForOwner(TZQBUser* OwnerUser) {
  return new TZQBFunction(Config(), OwnerUser, Catalog());
}

// The mirror of TZQBProcedures::CheckUnique, with its own guard flag. Both must keep asking each
// other, or a function could take the name of an existing procedure.
void TZQBFunctions::CheckUnique(TZQBConfigObject* NewObject) {
  GuardedDuplicateCheck(FCheckingDuplicates, [&] {
    CheckRoutineRoom(this);
    TZQBPrivilegedCatalogObjects::CheckUnique(NewObject);
    if (TZQBSchema* schema = Schema()) schema->Procedures()->CheckUnique(NewObject);
  });
}

void TZQBFunctions::ObjectsChanged() {
  if (TZQBSchema* schema = Schema()) schema->RefreshRoutines();
}

void TZQBFunctions::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  TZQBSystemTableDefinition table(TableToUse);
  AddRoutineSystemColumns(table);
  table.VarChar(u"Type", 30)
      .VarChar(u"Collation")
      .Integer(u"Length")
      .Integer(u"Precision")
      .Integer(u"Scale")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}

// Compares instead of subtracting, as a difference of two int32_t values can overflow. Slots 2 and
// 5 give -1, 5 and 2 give 1, equal slots 0. The items are cast without a check, so the list must
// hold routines only.
int32_t TZQBRoutines::CompareLockSlots(TZQBConfigObject* Item1, TZQBConfigObject* Item2) {
  const int32_t slot1 = static_cast<TZQBRoutine*>(Item1)->LockSlot();
  const int32_t slot2 = static_cast<TZQBRoutine*>(Item2)->LockSlot();
  return slot1 < slot2 ? -1 : (slot1 > slot2 ? 1 : 0);
}

void TZQBRoutines::SortByLockSlot() { Sort(CompareLockSlots); }

void TZQBProcedurePrivileges::BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) {
  // Same layout as every other privilege table.
  TZQBPrivileges::BuildTable(CatalogToUse, TableToUse);
}

void TZQBFunctionPrivileges::BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) {
  // Same layout as every other privilege table.
  TZQBPrivileges::BuildTable(CatalogToUse, TableToUse);
}
