// Catalogue description properties (see uDBProperties.h and README.md,
// Catalogue description properties).
#include "framework/data/uDBProperties.h"

#include "framework/data/uColumnHints.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbsysutils.h"

namespace {

// A value on one INI line: backslash, CR and LF as "\\", "\r" and "\n".
std::u16string EscapeLine(const std::u16string& S) {
  // The backslash has to be escaped too, or a typed backslash followed by "r" would read back as a
  // line break. Those two characters are written as "\\r", a real CR as "\r".
  std::u16string out;
  for (char16_t c : S) {
    if (c == u'\\')
      out += u"\\\\";
    else if (c == u'\r')
      out += u"\\r";
    else if (c == u'\n')
      out += u"\\n";
    else
      out += c;
  }
  return out;
}

std::u16string UnescapeLine(const std::u16string& S) {
  std::u16string out;
  for (size_t i = 0; i < S.size(); ++i) {
    // Only the three pairs that EscapeLine writes are decoded. A backslash before another
    // character, or at the end of the text, stays as it is, so "C:\data" comes through unchanged.
    if (S[i] == u'\\' && i + 1 < S.size() && (S[i + 1] == u'\\' || S[i + 1] == u'r' || S[i + 1] == u'n')) {
      out += S[i + 1] == u'\\' ? u'\\' : S[i + 1] == u'r' ? u'\r' : u'\n';
      // Stepping over the second character keeps it from starting a pair of its own: "\\r" gives a
      // backslash and an "r", not a backslash and a CR.
      ++i;
    } else {
      out += S[i];
    }
  }
  return out;
}

}  // namespace

// ---- A property ---------------------------------------------------------------------------------

void TkvDBProperty::Clear() {
  // Only the value goes; the name and the type stay, so a later SetValue does not infer the type
  // again.
  FNull = true;
  FData = Variant();
}

void TkvDBProperty::Assign(const TPersistent* Source) {
  if (auto* p = dynamic_cast<const TkvDBProperty*>(Source)) {
    DataType = p->DataType;
    PropertyName = p->PropertyName;
    FData = p->FData;
    FNull = p->FNull;
    return;
  }
  // A source of another class is left to the base class.
  TCollectionItem::Assign(Source);
}

void TkvDBProperty::SetValue(const Variant& Value) {
  FNull = Value.IsEmptyOrNull();
  // Once a type is set it holds, even if a value of another kind arrives. The kinds not listed
  // leave the type at ftUnknown, so the next value gets another chance to set it. A currency value
  // gives ftBCD; ftCurrency comes only from SetAsCurrency or from a caller.
  if (DataType == ftUnknown) {
    switch (Value.VarType()) {
      case varSmallint: DataType = ftSmallint; break;
      case varInteger: DataType = ftInteger; break;
      case varSingle: DataType = ftSingle; break;
      case varDouble: DataType = ftFloat; break;
      case varCurrency: DataType = ftBCD; break;
      case varDate: DataType = ftDateTime; break;
      case varUString: DataType = ftWideString; break;
      case varBoolean: DataType = ftBoolean; break;
      case varShortInt: DataType = ftShortint; break;
      case varByte: DataType = ftByte; break;
      case varWord: DataType = ftWord; break;
      case varLongWord: DataType = ftLongWord; break;
      case varInt64: DataType = ftLargeint; break;
      case varString: DataType = ftString; break;
      default: break;
    }
  }
  FData = Value;
}

void TkvDBProperty::SetAsBCD(int64_t Value) {
  // As in the setters below, the type is set before the value, so that SetValue finds it known and
  // infers nothing.
  DataType = ftBCD;
  SetValue(Variant::FromCurrency(Value));
}
void TkvDBProperty::SetAsBoolean(bool Value) {
  DataType = ftBoolean;
  SetValue(Variant(Value));
}
void TkvDBProperty::SetAsCurrency(int64_t Value) {
  DataType = ftCurrency;
  SetValue(Variant::FromCurrency(Value));
}
void TkvDBProperty::SetAsDate(double Value) {
  DataType = ftDate;
  SetValue(Variant::FromDateTime(Value));
}
void TkvDBProperty::SetAsDateTime(double Value) {
  DataType = ftDateTime;
  SetValue(Variant::FromDateTime(Value));
}
void TkvDBProperty::SetAsFloat(double Value) {
  DataType = ftFloat;
  SetValue(Variant(Value));
}
void TkvDBProperty::SetAsInteger(int32_t Value) {
  DataType = ftInteger;
  SetValue(Variant(Value));
}
void TkvDBProperty::SetAsLargeInt(int64_t Value) {
  DataType = ftLargeint;
  SetValue(Variant(Value));
}
void TkvDBProperty::SetAsString(const std::u16string& Value) {
  // A fixed-width text keeps its type; any other type, ftMemo and ftString included, becomes
  // ftWideString. SetText is the way to store text with the type left alone.
  if (DataType != ftFixedWideChar) DataType = ftWideString;
  SetValue(Variant(Value));
}

std::u16string TkvDBProperty::AsString() const {
  // The null test comes first, so a null Boolean reads as empty text and not as "False".
  if (IsNull()) return u"";
  if (DataType == ftBoolean) return FData.AsBoolean() ? u"True" : u"False";
  return FData.AsString();
}

// ---- The collection -----------------------------------------------------------------------------

TkvDBProperties::TkvDBProperties()
    : TCollection([](TCollection* Owner) { return std::make_unique<TkvDBProperty>(Owner); }) {}

TkvDBProperty* TkvDBProperties::AddProperty(const std::u16string& aName, TFieldType aDataType, const Variant& aValue) {
  auto* p = static_cast<TkvDBProperty*>(Add());
  // The type must be in place before SetValue, or the value's kind would decide it and a ftMemo
  // key would end as ftWideString.
  p->DataType = aDataType;
  p->PropertyName = aName;
  p->SetValue(aValue);
  return p;
}

// Items are appended in the order of Keys, which is also the order in which ALTERStatement writes
// them. Nothing is cleared or checked for duplicates here, so the callers call Clear first.
void TkvDBProperties::EncodeKeys(const std::u16string& aDescription, std::initializer_list<TKeyDefault> Keys) {
  TkvColumnHints ini(aDescription);
  for (const TKeyDefault& key : Keys) {
    Variant v;
    switch (key.DataType) {
      case ftBoolean: v = Variant(ini.ReadBool(key.Name, key.Default.AsBoolean())); break;
      case ftInteger: v = Variant(ini.ReadInteger(key.Name, key.Default.AsInteger())); break;
      default: {
        // A key with an empty value reads as empty text; a missing one as
        // the default.
        const std::u16string missing = u"\x1F";
        const std::u16string text = ini.ReadString(key.Name, missing);
        // Only text read from the block is unescaped. A default was never escaped, so an object
        // name used as the default Title keeps its backslashes.
        v = Variant(text == missing ? key.Default.AsString() : UnescapeLine(text));
        break;
      }
    }
    AddProperty(key.Name, key.DataType, v);
  }
}

void TkvDBProperties::EncodeProcedure(const std::u16string& aName, const std::u16string& aDescriptionString,
                                      const std::u16string& aSQLDefinition) {
  // Clearing first lets one collection be encoded again and again without two items of the same
  // name.
  Clear();
  DBPropertiesType = dptProcedure;
  ObjectName = aName;
  // ALTERStatement puts "ALTER " in front of this text, so it must begin with the kind of object
  // and not with a verb.
  SQLDefinition = aSQLDefinition;
  // All seven properties exist after this, whatever the description held, so PropertyByName finds
  // them even for an empty description. A key of the block that is not listed here gets no item
  // and so is not in the text that ALTERStatement builds.
  EncodeKeys(aDescriptionString, {{u"Type", ftString, Variant(u"")},
                                   {u"Title", ftString, Variant(aName)},
                                   {u"LinkTable", ftString, Variant(u"")},
                                   {u"UserMessage", ftMemo, Variant(u"")},
                                   {u"CheckFirst", ftBoolean, Variant(true)},
                                   {u"SecurityLevel", ftInteger, Variant(0)},
                                   {u"ImageIndex", ftInteger, Variant(-1)}});
}

void TkvDBProperties::EncodeField(const std::u16string& aName, const std::u16string& aTableName,
                                  const std::u16string& aDescriptionString) {
  Clear();
  DBPropertiesType = dptField;
  ObjectName = aName;
  SQLDefinition = Format(u"TABLE \"%s\" \rALTER COLUMN \"%s\" AS %s ", {aTableName, aName, aDescriptionString});
  EncodeKeys(aDescriptionString, {{u"Default", ftString, Variant(u"")},
                                   {u"Title", ftString, Variant(aName)},
                                   {u"LinkTable", ftString, Variant(u"")},
                                   {u"LinkField", ftString, Variant(u"")},
                                   {u"ReadOnly", ftBoolean, Variant(false)},
                                   {u"SecurityLevel", ftInteger, Variant(0)},
                                   {u"LookupType", ftString, Variant(u"")},
                                   {u"LookupResource", ftString, Variant(u"")}});
}

// This is a form for reading: line breaks in values are not escaped and Booleans appear as words.
// The text to write back comes from ALTERStatement.
std::u16string TkvDBProperties::AsString() const {
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i) s += GetItem(i)->PropertyName + u"=" + GetItem(i)->AsString() + u"\r";
  return s;
}

std::u16string TkvDBProperties::ALTERStatement() const {
  std::u16string block;
  for (int32_t i = 0; i < Count(); ++i) {
    const TkvDBProperty* p = GetItem(i);
    std::u16string v;
    // A null value is written as a bare "Name=". A true CheckFirst becomes "CheckFirst=1", and a
    // two-line UserMessage stays on one line as "UserMessage=a\rb", with the backslash and the "r"
    // as plain characters.
    if (!p->IsNull()) v = p->DataType == ftBoolean ? (p->AsBoolean() ? u"1" : u"0") : EscapeLine(p->AsString());
    block += p->PropertyName + u"=" + v + u"\r";
  }
  // The values are escaped one by one, but the quotes are doubled over the finished block, so a
  // quote in a name is covered too. The CRs between the lines are real ones and must not pass
  // through EscapeLine.
  return u"ALTER " + SQLDefinition + u"\r" + u"DESCRIPTION '[Properties] " + u"\r" + QuoteLiteral(block) + u"'";
}

// Names compare without regard to case, as in PropertyByName, so a true answer here means that
// call will not raise.
bool TkvDBProperties::PropertyExists(const std::u16string& Value) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(GetItem(i)->PropertyName, Value)) return true;
  return false;
}

// The first match wins if a name occurs twice. The item still belongs to the collection, so the
// pointer must not be kept past Clear.
TkvDBProperty* TkvDBProperties::PropertyByName(const std::u16string& Value) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(GetItem(i)->PropertyName, Value)) return GetItem(i);
  throw Exception(Format(u"DB Property: \"%s\" not found", {Value}));
}

TkvDBProperty* TkvDBProperties::GetItem(int32_t Index) const {
  // Valid positions run from 0 to Count() - 1; the check comes before Items so that a bad index
  // gives this message.
  if (Index < 0 || Index >= Count()) throw Exception(Format(u"List index out of bounds (%d)", {Index}));
  return static_cast<TkvDBProperty*>(Items(Index));
}

// The item at Index stays in place and takes over the name, type and value of Value, which remains
// the caller's.
void TkvDBProperties::SetItem(int32_t Index, const TkvDBProperty* Value) { GetItem(Index)->Assign(Value); }
