// The data-access layer's field types, parameters and connection base.
// TFieldType's ordinals are fixed once and never reordered (stored and
// shown by their ordinals). TParams owns its TParam items; a parameter has
// a name, a kind (TParamType), a field type, a size and a Variant value.
// TCustomConnection is the base of connection components: Connected runs
// the virtual connect and disconnect steps between the Before/After
// events, keeps the Connected value read from a stored form until Loaded,
// and keeps the registry of the datasets (clients) that use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbvariant.h"

enum TFieldType : int32_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
  ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection,
  ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle
};

enum TParamType : int32_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParams;

class TParam : public TCollectionItem {
  ZQB_CLASS(TParam, TCollectionItem)
 public:
  explicit TParam(TParams* Params, TParamType ParamType = ptUnknown);

  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value) { FName = Value; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  const Variant& Value() const { return FValue; }
  // Also marks the parameter Bound.
  void SetValue(const Variant& Value);
  bool IsNull() const { return FValue.IsEmptyOrNull(); }
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  void Clear() { FValue = Variant::Null(); }
  // Name, kind, type, size, value and Bound of another TParam.
  void Assign(const TPersistent* Source) override;

 private:
  std::u16string FName;
  TParamType FParamType;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  Variant FValue;
  bool FBound = false;
};

class TParams : public TCollection {
  ZQB_CLASS(TParams, TCollection)
 public:
  TParams();

  int32_t ParamCount() const { return Count(); }
  TParam* Items(int32_t Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
  // A new parameter (ptUnknown) appended.
  TParam* AddParam();
  // A new parameter, made outside the list, then appended by AddParam(TParam*).
  std::unique_ptr<TParam> NewParam(TParamType ParamType);
  void AddParam(std::unique_ptr<TParam> Param);
  // The first parameter of that name ignoring case; nullptr when none.
  TParam* FindParam(const std::u16string& Name) const;
  // As FindParam; EDatabaseError "Parameter '<Name>' not found" when none.
  TParam* ParamByName(const std::u16string& Name) const;
  void Assign(const TPersistent* Source) override;
};

class TCustomConnection : public TComponent {
  ZQB_CLASS(TCustomConnection, TComponent)
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomConnection() override;

  // While the component is being read from a form, the value is kept for
  // Loaded; otherwise True runs Before/DoConnect/After and False
  // Before/DoDisconnect/After, each only when it changes the state.
  void SetConnected(bool Value);
  bool Connected() { return GetConnected(); }
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  void Loaded() override;

  // The clients (datasets) that use this connection, in registration order.
  int32_t DataSetCount() const { return int32_t(FDataSets.size()); }
  TObject* DataSets(int32_t Index) const { return FDataSets.at(size_t(Index)); }
  virtual void RegisterClient(TObject* Client);
  virtual void UnRegisterClient(TObject* Client);

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;

 protected:
  virtual bool GetConnected() = 0;
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  bool StreamedConnected() const { return FStreamedConnected; }

 private:
  bool FStreamedConnected = false;
  std::vector<TObject*> FDataSets;  // not owned
};
