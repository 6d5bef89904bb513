// The typed view of the "[Properties]" block of a catalogue description (a
// stored procedure's or a table column's): TkvDBProperties reads the block
// into named, typed values (TkvDBProperty), lets callers read and change
// them, and builds the ALTER statement that writes them back as the
// object's description. No SQL runs here: callers pass the texts in.
//
// The write-back keeps every value readable as itself: Booleans are written
// "1"/"0" (the block's readers take Booleans as integers), and a value's
// line breaks and backslashes are written as "\r", "\n" and "\\" so that it
// stays on its INI line; the encoders read those forms back. See README.md,
// Catalogue description properties.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbvariant.h"
#include "platform/data/zqbdb.h"

class TkvDBProperty : public TCollectionItem {
  ZQB_CLASS(TkvDBProperty, TCollectionItem)
 public:
  explicit TkvDBProperty(TCollection* Collection) : TCollectionItem(Collection) {}

  void Clear();
  // Copies name, type, value and null flag from another property.
  void Assign(const TPersistent* Source) override;

  TFieldType DataType = ftUnknown;
  std::u16string PropertyName;

  const Variant& Value() const { return FData; }
  // Sets the type from the value's kind only while it is ftUnknown.
  void SetValue(const Variant& Value);
  bool IsNull() const { return FNull || FData.IsEmptyOrNull(); }

  int64_t AsBCD() const { return IsNull() ? 0 : FData.AsCurrency(); }
  void SetAsBCD(int64_t Value);
  bool AsBoolean() const { return IsNull() ? false : FData.AsBoolean(); }
  void SetAsBoolean(bool Value);
  int64_t AsCurrency() const { return IsNull() ? 0 : FData.AsCurrency(); }
  void SetAsCurrency(int64_t Value);
  double AsDate() const { return IsNull() ? 0 : FData.AsDateTime(); }
  void SetAsDate(double Value);
  double AsDateTime() const { return AsDate(); }
  void SetAsDateTime(double Value);
  double AsFloat() const { return IsNull() ? 0 : FData.AsDouble(); }
  void SetAsFloat(double Value);
  int32_t AsInteger() const { return IsNull() ? 0 : FData.AsInteger(); }
  void SetAsInteger(int32_t Value);
  int64_t AsLargeInt() const { return IsNull() ? 0 : FData.AsInt64(); }
  void SetAsLargeInt(int64_t Value);
  // "True" or "False" for a Boolean.
  std::u16string AsString() const;
  void SetAsString(const std::u16string& Value);
  std::u16string Text() const { return AsString(); }
  // Stores the text without touching the type.
  void SetText(const std::u16string& Value) { SetValue(Variant(Value)); }

 private:
  Variant FData;
  bool FNull = true;
};

enum TkvDBPropertiesType { dptProcedure, dptConstraint, dptTable, dptField };

class TkvDBProperties : public TCollection {
  ZQB_CLASS(TkvDBProperties, TCollection)
 public:
  TkvDBProperties();

  void EncodeProcedure(const std::u16string& aName, const std::u16string& aDescriptionString,
                       const std::u16string& aSQLDefinition);
  void EncodeField(const std::u16string& aName, const std::u16string& aTableName,
                   const std::u16string& aDescriptionString);
  // "ALTER " + SQLDefinition + CR + "DESCRIPTION '[Properties] " + CR +
  // the block + "'" (quotes doubled; see the header note for the forms).
  std::u16string ALTERStatement() const;
  bool PropertyExists(const std::u16string& Value) const;
  // Raises "DB Property: \"<name>\" not found" when no item has the name.
  TkvDBProperty* PropertyByName(const std::u16string& Value) const;
  TkvDBProperty* GetItem(int32_t Index) const;
  void SetItem(int32_t Index, const TkvDBProperty* Value);
  // Each item as Name=AsString and a CR, in collection order.
  std::u16string AsString() const;

  TkvDBPropertiesType DBPropertiesType = dptProcedure;
  std::u16string ObjectName;
  std::u16string SQLDefinition;

 private:
  struct TKeyDefault {
    const char16_t* Name;
    TFieldType DataType;
    Variant Default;
  };
  TkvDBProperty* AddProperty(const std::u16string& aName, TFieldType aDataType, const Variant& aValue);
  // Appends every key, read from section Properties of the description.
  void EncodeKeys(const std::u16string& aDescription, std::initializer_list<TKeyDefault> Keys);
};
