// Field types, parameters and the connection base (see zqbdb.h).
#include "platform/data/zqbdb.h"

#include <algorithm>

#include "platform/core/zqbsysutils.h"

namespace {

// Folds just the letters a to z, so parameter names with other letters, such as é and É, must
// match exactly.
bool SameName(const std::u16string& A, const std::u16string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    auto up = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; };
    if (up(A[i]) != up(B[i])) return false;
  }
  return true;
}

}  // namespace

TParam::TParam(TParams* Params, TParamType ParamType)
    : TCollectionItem(Params), FParamType(ParamType) {}

// Counts as bound even when Value is null; Clear in turn empties the value and leaves FBound as it
// was.
void TParam::SetValue(const Variant& Value) {
  FValue = Value;
  FBound = true;
}

void TParam::Assign(const TPersistent* Source) {
  // The cast gives nullptr for a null Source or another class, and both then go to the base
  // method.
  if (const auto* source = dynamic_cast<const TParam*>(Source)) {
    FName = source->FName;
    FParamType = source->FParamType;
    FDataType = source->FDataType;
    FSize = source->FSize;
    FValue = source->FValue;
    FBound = source->FBound;
    return;
  }
  TCollectionItem::Assign(Source);
}

TParams::TParams()
    : TCollection([](TCollection* Owner) {
        return std::make_unique<TParam>(static_cast<TParams*>(Owner));
      }) {}

TParam* TParams::AddParam() { return static_cast<TParam*>(Add()); }

std::unique_ptr<TParam> TParams::NewParam(TParamType ParamType) {
  return std::make_unique<TParam>(this, ParamType);
}

// Copies Param into a fresh item of the list. Param itself is destroyed with the call, so a raw
// pointer kept from NewParam must not be used afterwards.
void TParams::AddParam(std::unique_ptr<TParam> Param) {
  TParam* added = AddParam();
  added->Assign(Param.get());
}

TParam* TParams::FindParam(const std::u16string& Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameName(Items(i)->Name(), Name)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const std::u16string& Name) const {
  if (TParam* found = FindParam(Name)) return found;
  throw EDatabaseError(u"Parameter '" + Name + u"' not found");
}

void TParams::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TParams*>(Source)) {
    // Without this check Clear would empty the source before it is copied.
    if (source == this) return;
    BeginUpdate();
    try {
      Clear();
      for (int32_t i = 0; i < source->Count(); ++i) AddParam()->Assign(source->Items(i));
    } catch (...) {
      // Keeps BeginUpdate and EndUpdate paired when a copy fails; the list then holds the items
      // copied so far.
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TCollection::Assign(Source);
}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool Value) {
  if (HasState(csReading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    // An exception here or in DoConnect leaves the method at once, so AfterConnect does not run.
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    // Cleared before connecting, so a failed connect is not repeated by a later Loaded.
    // SetConnected acts here only if csReading is off by now; otherwise it would just store the
    // value again.
    FStreamedConnected = false;
    SetConnected(true);
  }
}

void TCustomConnection::RegisterClient(TObject* Client) {
  if (std::find(FDataSets.begin(), FDataSets.end(), Client) == FDataSets.end())
    FDataSets.push_back(Client);
}

// The list holds plain pointers, so a client has to leave it before it is destroyed. An unknown
// client changes nothing.
void TCustomConnection::UnRegisterClient(TObject* Client) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), Client), FDataSets.end());
}
