// Fields, field and index definitions (see zqbdataset.h).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdataset.h"

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int32_t kDayOffset = 693594;  // the day number of 1899-12-30


// Ms is the day number times kMSecsPerDay plus the milliseconds of the day. Day 693594 at 21600000
// ms gives 0 + 0.25 = 0.25.
double TimeStampToDateTime(double Ms) {
  const int64_t ts = int64_t(std::llround(Ms));
  int64_t date = ts / kMSecsPerDay;
  const int64_t time = ts % kMSecsPerDay;
  // A stamp below one day carries a time and no date, so it is read as day zero of the result and
  // gives the bare fraction.
  if (date == 0) date = kDayOffset;
  const double days = double(date - kDayOffset);
  const double fraction = double(time) / double(kMSecsPerDay);
  // The fraction counts forward in the day even for dates before 1899-12-30, so it is subtracted
  // there: day 693593 at 06:00 gives -1 - 0.25 = -1.25, not -0.75.
  return days >= 0 ? days + fraction : days - fraction;
}

// The inverse of TimeStampToDateTime. -1.25 splits into -1 and 0.25, which gives day 693593 and
// 21600000 ms.
double DateTimeToTimeStamp(double DateTime) {
  // Values that are not finite or lie beyond a thousand million days give 0, which keeps the casts
  // and the multiplication below within 64 bits.
  if (!std::isfinite(DateTime) || std::fabs(DateTime) > 1e9) return 0;
  const double whole = std::trunc(DateTime);
  const int64_t days = int64_t(whole) + kDayOffset;
  // The absolute value makes the time count forward for negative dates too. A fraction that rounds
  // up to 86400000 ms carries into the next day through the sum below.
  const int64_t ms = std::llround(std::fabs(DateTime - whole) * double(kMSecsPerDay));
  return double(days * kMSecsPerDay + ms);
}

// The text of a date, a time of day or both ("yyyy-mm-dd", "hh:nn:ss"
// with ".zzz" when there are milliseconds), from the time stamp of
// DateTime (days since 0001-01-01 counted from 1, milliseconds of the day).
std::u16string DateTimeText(double DateTime, bool WithDate, bool WithTime) {
  const int64_t stamp = int64_t(DateTimeToTimeStamp(DateTime));
  int64_t ms = stamp % kMSecsPerDay;
  std::string text;
  // Room for three 64-bit numbers and their separators, whatever the value.
  char part[72];
  if (WithDate) {
    // Day 1 is 0001-01-01 of the proleptic Gregorian calendar, 719162
    // days before 1970-01-01.
    const TCivilDate date = CivilDateOfDay(stamp / kMSecsPerDay - 1 - 719162);
    std::snprintf(part, sizeof part, "%04lld-%02lld-%02lld", static_cast<long long>(date.Year),
                  static_cast<long long>(date.Month), static_cast<long long>(date.Day));
    text += part;
  }
  if (WithTime) {
    // 45296789 ms gives h 12, m 754 % 60 = 34 and sec 45296 % 60 = 56; the 789 left over is
    // printed as ".789".
    const int64_t h = ms / 3600000, m = ms / 60000 % 60, sec = ms / 1000 % 60;
    ms %= 1000;
    std::snprintf(part, sizeof part, "%02lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(sec));
    if (!text.empty()) text += ' ';
    text += part;
    if (ms != 0) {
      std::snprintf(part, sizeof part, ".%03lld", static_cast<long long>(ms));
      text += part;
    }
  }
  return ZQBFromUtf8(text);
}

// The decimal record of the record-buffer form: precision, sign and places,
// then the digits two per byte, most significant first.
struct TBcdRecord {
  uint8_t Precision;
  // Bit 7 is the sign, set for negative; the low six bits are the number of decimal places.
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
// The record is copied byte for byte to and from field buffers, and DataSize reports this size, so
// padding or a new member would break the layout.
static_assert(sizeof(TBcdRecord) == 34);

// Returns the value in ten-thousandths. Precision 4, two places and the bytes 12 34 in hexadecimal
// give 1234, then 1234 * 100 = 123400, which is 12.34.
int64_t BcdToCurrency(const TBcdRecord& Bcd) {
  const int32_t precision = Bcd.Precision;
  const int32_t places = Bcd.SignSpecialPlaces & 63;
  // Fraction holds 64 digits, so a larger precision would read past its end. A precision of 0 is
  // an error here, not a zero value.
  if (precision == 0 || precision > 64 || places > precision)
    throw EConvertError(u"Invalid BCD value");
  __int128 value = 0;
  for (int32_t i = 0; i < precision; ++i) {
    const uint8_t byte = Bcd.Fraction[i / 2];
    // Digits with an even index sit in the high half of the byte, those with an odd index in the
    // low half.
    const int32_t digit = (i % 2 == 0) ? byte >> 4 : byte & 15;
    if (digit > 9) throw EConvertError(u"Invalid BCD value");
    value = value * 10 + digit;
    // Checked after each digit, so the next multiplication by ten, and the scaling by up to 10000
    // below, still fit in 128 bits.
    if (value > (__int128(1) << 100)) throw EConvertError(u"BCD overflow");
  }
  // Scale to four decimal places, rounding half away from zero.
  if (places < 4) {
    for (int32_t i = places; i < 4; ++i) value *= 10;
  } else {
    for (int32_t i = 4; i < places; ++i) {
      // The last digit removed is the first one after the four that stay, so it alone decides the
      // rounding. With five places 1.23445 is 123445; its 5 is removed and 12344 becomes 12345.
      const bool last = i == places - 1;
      const int32_t rest = int32_t(value % 10);
      value /= 10;
      if (last && rest >= 5) ++value;
    }
  }
  // The sign comes after the rounding, so negative values round away from zero as well. The range
  // check follows it because INT64_MIN has no positive counterpart in 64 bits.
  if ((Bcd.SignSpecialPlaces & 0x80) != 0) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) throw EConvertError(u"BCD overflow");
  return int64_t(value);
}

// Value is in ten-thousandths. The digits are right-aligned in a fixed precision of 32 with
// leading zeros: 123400 with two places becomes 1234, stored as 12 and 34 (hexadecimal) in bytes
// 14 and 15.
TBcdRecord CurrencyToBcd(int64_t Value, int32_t Places) {
  TBcdRecord bcd{};
  if (Places < 0) Places = 0;
  // A currency value has four decimal places, so a field that declares more is written with four.
  if (Places > 4) Places = 4;
  bcd.Precision = 32;
  bcd.SignSpecialPlaces = uint8_t(Places | (Value < 0 ? 0x80 : 0));
  // Widened before the negation, since -INT64_MIN does not fit in 64 bits.
  unsigned __int128 v = Value < 0 ? (unsigned __int128)(-(__int128)Value) : (unsigned __int128)Value;
  for (int32_t i = Places; i < 4; ++i) v /= 10;
  // Takes digits from the least significant end and fills the record backwards. The two halves of
  // a byte are joined with an or, which relies on the record starting zeroed.
  for (int32_t i = 31; i >= 0; --i) {
    const uint8_t digit = uint8_t(v % 10);
    v /= 10;
    if (i % 2 == 0)
      bcd.Fraction[i / 2] |= uint8_t(digit << 4);
    else
      bcd.Fraction[i / 2] |= digit;
  }
  return bcd;
}

}  // namespace

// Does not return on any path. The methods below count on that when they use FDataSet right after
// reporting that it is missing.
void DatabaseError(const std::u16string& Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + u": " + Message);
  throw EDatabaseError(Message);
}

// ---- Definitions ---------------------------------------------------------------

void TFieldDef::Assign(const TPersistent* Source) {
  if (const auto* s = dynamic_cast<const TFieldDef*>(Source)) {
    Name = s->Name;
    DataType = s->DataType;
    Size = s->Size;
    Precision = s->Precision;
    Required = s->Required;
    FieldNo = s->FieldNo;
    Attributes = s->Attributes;
    InternalCalcField = s->InternalCalcField;
    return;
  }
  TCollectionItem::Assign(Source);
}

TFieldDefs::TFieldDefs(TDataSet* DataSet)
    : TCollection([](TCollection* Owner) { return std::make_unique<TFieldDef>(Owner); }),
      FDataSet(DataSet) {}

TFieldDef* TFieldDefs::Add(const std::u16string& Name, TFieldType DataType, int32_t Size,
                           bool Required) {
  // Both checks come before the definition is made, so a refused name leaves the list unchanged.
  // Duplicates are found through IndexOf, which ignores case.
  if (Name.empty()) throw EDatabaseError(u"Field name missing");
  if (Find(Name) != nullptr) throw EDatabaseError(u"Duplicate field name '" + Name + u"'");
  TFieldDef* def = AddFieldDef();
  def->Name = Name;
  def->DataType = DataType;
  def->Size = Size;
  def->Required = Required;
  // Count is read once the definition is in the list, so field numbers start at 1 while the list
  // index starts at 0.
  def->FieldNo = Count();
  return def;
}

int32_t TFieldDefs::IndexOf(const std::u16string& Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, Name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::u16string& Name) const {
  const int32_t i = IndexOf(Name);
  return i < 0 ? nullptr : Items(i);
}

void TFieldDefs::Update() {
  // Asks the dataset to fill the definitions unless they are already marked as updated. The mark
  // is not set in this method.
  if (FDataSet != nullptr && !FUpdated) FDataSet->InitFieldDefs();
}

void TIndexDef::Assign(const TPersistent* Source) {
  if (const auto* s = dynamic_cast<const TIndexDef*>(Source)) {
    Name = s->Name;
    Fields = s->Fields;
    DescFields = s->DescFields;
    CaseInsFields = s->CaseInsFields;
    Options = s->Options;
    return;
  }
  TCollectionItem::Assign(Source);
}

TIndexDefs::TIndexDefs(TDataSet* DataSet)
    : TCollection([](TCollection* Owner) { return std::make_unique<TIndexDef>(Owner); }),
      FDataSet(DataSet) {}

// Unlike TFieldDefs::Add, this accepts empty and repeated names; Find then returns the first
// match.
TIndexDef* TIndexDefs::Add(const std::u16string& Name, const std::u16string& Fields,
                           TIndexOptions Options) {
  auto* def = static_cast<TIndexDef*>(TCollection::Add());
  def->Name = Name;
  def->Fields = Fields;
  def->Options = Options;
  return def;
}

TIndexDef* TIndexDefs::Find(const std::u16string& Name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, Name)) return Items(i);
  return nullptr;
}

// "City;Name" matches an index on "City;Name;Zip" but not one on "Name;City". The first match in
// list order wins, and the result is never nullptr: a failed search throws.
TIndexDef* TIndexDefs::FindIndexForFields(const std::u16string& Fields) const {
  // Fields must be the leading fields of the index, in order.
  auto split = [](const std::u16string& s) {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : s) {
      if (c == u';') {
        out.push_back(cur);
        cur.clear();
      } else if (c != u' ') {
        // Spaces are dropped wherever they stand, within a name too. Both lists go through the
        // same split, so they still compare alike.
        cur.push_back(c);
      }
    }
    // A trailing semicolon adds no empty name. An empty Fields gives an empty list, which skips
    // the loop below and ends in the exception.
    if (!cur.empty()) out.push_back(cur);
    return out;
  };
  const auto wanted = split(Fields);
  for (int32_t i = 0; i < Count() && !wanted.empty(); ++i) {
    const auto have = split(Items(i)->Fields);
    // An index with fewer fields cannot match, and the check keeps have[j] within range.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t j = 0; j < wanted.size() && match; ++j) match = SameText(have[j], wanted[j]);
    if (match) return Items(i);
  }
  throw EDatabaseError(u"No index for fields '" + Fields + u"'");
}

void TIndexDefs::Update() {
  if (FDataSet != nullptr && !FUpdated) FDataSet->UpdateIndexDefs();
}

// ---- Fields ------------------------------------------------------------------

TField::TField(TComponent* AOwner, TFieldType DataType) : TComponent(AOwner), FDataType(DataType) {}

// Takes the field out of its dataset, which would otherwise keep a pointer to a destroyed object.
TField::~TField() { SetDataSet(nullptr); }

void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // The old dataset is told while FDataSet still points to it, and the new one once FDataSet has
  // been set, so each call sees the field attached to the dataset it is made on.
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->AddField(this);
}

int32_t TField::Index() const {
  if (FDataSet == nullptr) return -1;
  for (int32_t i = 0; i < FDataSet->FieldCount(); ++i)
    if (FDataSet->Fields(i) == this) return i;
  return -1;
}

bool TField::IsBlob() const {
  return FDataType == ftBlob || FDataType == ftMemo || FDataType == ftWideMemo ||
         FDataType == ftGraphic || FDataType == ftTypedBinary || FDataType == ftFmtMemo;
}

// The bytes the value takes in the record buffer. Texts include a terminator, so a wide string of
// size 20 takes 42 bytes; ftVarBytes has a two-byte length in front. Blobs and types not listed
// give 0, which GetAsVariant reads as null for the latter.
int32_t TField::DataSize() const {
  switch (FDataType) {
    case ftString: case ftFixedChar: case ftGuid: return FSize + 1;
    case ftWideString: case ftFixedWideChar: return (FSize + 1) * 2;
    case ftBytes: return FSize;
    case ftVarBytes: return FSize + 2;
    case ftBoolean: case ftSmallint: case ftWord: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftLargeint: case ftFloat: case ftDateTime: case ftCurrency: return 8;
    case ftBCD: return int32_t(sizeof(TBcdRecord));
    default: return 0;
  }
}

// False means the field is null. Buffer must have room for DataSize() bytes; nullptr asks just
// whether there is a value, as IsNull does.
bool TField::GetData(void* Buffer) {
  if (FDataSet == nullptr) DatabaseError(u"Field '" + DisplayName() + u"' has no dataset");
  return FDataSet->GetFieldData(this, Buffer);
}

// A nullptr Buffer sets the field to null, which is how SetAsVariant and SetAsString clear it.
void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseError(u"Field '" + DisplayName() + u"' has no dataset");
  FDataSet->SetFieldData(this, Buffer);
}

bool TField::IsNull() { return !GetData(nullptr); }

void TField::Validate() {
  if (OnValidate) OnValidate(this);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

void TField::CheckCanWrite() {
  // The read-only flag does not hold for internally calculated fields, nor while the dataset is in
  // dsSetKey or dsFilter, where the values serve as search or filter input.
  if (FReadOnly && FFieldKind != fkInternalCalc && FDataSet != nullptr &&
      FDataSet->State() != dsSetKey && FDataSet->State() != dsFilter)
    DatabaseError(u"Field '" + DisplayName() + u"' cannot be modified");
}

Variant TField::ReadBlob() {
  // Also guards FDataSet: without a dataset IsNull throws through GetData, so the pointer can be
  // used below.
  if (IsNull()) return Variant::Null();
  std::unique_ptr<TStream> stream(FDataSet->CreateBlobStream(this, bmRead));
  std::string bytes;
  // Without a stream the bytes stay empty and the result is an empty value, not null.
  if (stream) {
    bytes.resize(size_t(stream->Size()));
    stream->SetPosition(0);
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  }
  if (FDataType == ftWideMemo) {
    // The size is halved to whole UTF-16 units, so an odd last byte is left out.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return Variant(text);
  }
  if (FDataType == ftMemo || FDataType == ftFmtMemo) {
    std::u16string text;
    text.reserve(bytes.size());
    // Each byte becomes the character with the same code; unsigned char keeps bytes above 127 from
    // turning negative.
    for (unsigned char c : bytes) text.push_back(char16_t(c));
    return Variant(text);
  }
  return Variant::FromAnsiString(std::move(bytes));
}

void TField::WriteBlob(const Variant& Value) {
  // The stream is opened before the value is looked at, so a null value still opens the blob for
  // writing but writes nothing to it. SetAsVariant has already checked FDataSet.
  std::unique_ptr<TStream> stream(FDataSet->CreateBlobStream(this, bmWrite));
  if (!stream || Value.IsEmptyOrNull()) return;
  if (FDataType == ftWideMemo) {
    const std::u16string text = Value.AsString();
    stream->WriteBuffer(text.data(), int32_t(text.size() * 2));
  } else if (Value.VarType() == varString) {
    const std::string& bytes = Value.AsAnsiString();
    stream->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  } else {
    const std::u16string text = Value.AsString();
    std::string bytes;
    // One byte per character; a character above 255 has no such byte and becomes a question mark.
    for (char16_t c : text) bytes.push_back(char(c < 256 ? c : u'?'));
    stream->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  }
}

// Reads the raw value into a zeroed buffer and converts it by field type. Blobs go through their
// stream instead, and a null field gives a null variant.
Variant TField::GetAsVariant() {
  if (IsBlob()) return ReadBlob();
  const int32_t size = DataSize();
  if (size == 0) return Variant::Null();
  // Most fields fit the stack buffer; long texts take the heap.
  alignas(8) uint8_t small[256];
  std::vector<uint8_t> large;
  uint8_t* b = small;
  // The two extra bytes leave a zero terminator after the value. A size of 254 still fits the 256
  // bytes on the stack; 255 takes the heap.
  if (size_t(size) + 2 > sizeof small) {
    large.assign(size_t(size) + 2, 0);
    b = large.data();
  } else {
    std::memset(small, 0, size_t(size) + 2);
  }
  if (!GetData(b)) return Variant::Null();
  switch (FDataType) {
    case ftString: case ftFixedChar: case ftGuid: {
      // The search for the terminator stops at size, so a text that fills its buffer completely is
      // not read past the end.
      const size_t n = strnlen(reinterpret_cast<const char*>(b), size_t(size));
      std::u16string text(n, u'\0');
      for (size_t i = 0; i < n; ++i) text[i] = char16_t(b[i]);
      return Variant(std::move(text));
    }
    case ftWideString: case ftFixedWideChar: {
      size_t n = 0;
      while (2 * n + 1 < size_t(size) && (b[2 * n] != 0 || b[2 * n + 1] != 0)) ++n;
      std::u16string text(n, u'\0');
      std::memcpy(text.data(), b, n * 2);
      return Variant(std::move(text));
    }
    case ftBytes: return Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(b), size_t(size)));
    case ftVarBytes: {
      // The numbers are copied out with memcpy, here and below, because the byte buffer need not
      // be aligned for them and must not be read through a pointer of another type.
      uint16_t n;
      std::memcpy(&n, b, 2);
      // The stored length is capped at the field size, so a wrong prefix cannot make the copy run
      // past the buffer.
      if (n > FSize) n = uint16_t(FSize);
      return Variant::FromAnsiString(std::string(reinterpret_cast<const char*>(b + 2), n));
    }
    case ftBoolean: {
      uint16_t v;
      std::memcpy(&v, b, 2);
      return Variant(v != 0);
    }
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, b, 2);
      return Variant::FromInt(varSmallint, v);
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, b, 2);
      return Variant::FromInt(varWord, v);
    }
    case ftInteger: case ftAutoInc: {
      int32_t v;
      std::memcpy(&v, b, 4);
      return Variant(v);
    }
    case ftLargeint: {
      int64_t v;
      std::memcpy(&v, b, 8);
      return Variant(v);
    }
    case ftFloat: {
      double v;
      std::memcpy(&v, b, 8);
      return Variant(v);
    }
    case ftCurrency: {
      double v;
      std::memcpy(&v, b, 8);
      // Rounded, not cut: an amount such as 12.34 has no exact double, and its product with 10000
      // could fall just below 123400.
      return Variant::FromCurrency(std::llround(v * 10000));
    }
    case ftBCD: {
      TBcdRecord bcd;
      std::memcpy(&bcd, b, sizeof bcd);
      return Variant::FromCurrency(BcdToCurrency(bcd));
    }
    case ftDate: {
      int32_t days;
      std::memcpy(&days, b, 4);
      // The buffer holds the day number counted from year 1: 693595 gives 1, which is 1899-12-31.
      return Variant::FromDateTime(double(int64_t(days) - kDayOffset));
    }
    case ftTime: {
      int32_t ms;
      std::memcpy(&ms, b, 4);
      // Milliseconds of the day become a fraction of it: 21600000 gives 0.25, or 06:00.
      return Variant::FromDateTime(double(ms) / double(kMSecsPerDay));
    }
    case ftDateTime: {
      double ms;
      std::memcpy(&ms, b, 8);
      return Variant::FromDateTime(TimeStampToDateTime(ms));
    }
    default: return Variant::Null();
  }
}

// Converts Value into a buffer laid out as GetAsVariant reads it. SetData comes last, so a value
// that is too long or out of range throws before the field is touched.
void TField::SetAsVariant(const Variant& Value) {
  if (FDataSet == nullptr) DatabaseError(u"Field '" + DisplayName() + u"' has no dataset");
  if (IsBlob()) {
    WriteBlob(Value);
    return;
  }
  if (Value.IsEmptyOrNull()) {
    SetData(nullptr);
    return;
  }
  const int32_t size = DataSize();
  // Zeroed, so short texts and byte values are padded with zeros and texts end in a terminator.
  std::vector<uint8_t> buffer(size_t(size) + 2, 0);
  uint8_t* b = buffer.data();
  switch (FDataType) {
    case ftString: case ftFixedChar: case ftGuid: {
      const std::u16string text = Value.AsString();
      if (int32_t(text.size()) > FSize && FSize > 0)
        DatabaseError(u"Value too long for field '" + DisplayName() + u"'");
      // Stops one short of size to leave the last byte as the terminator. Characters above 255
      // become question marks.
      for (size_t i = 0; i < text.size() && int32_t(i) < size - 1; ++i)
        b[i] = uint8_t(text[i] < 256 ? text[i] : u'?');
      break;
    }
    case ftWideString: case ftFixedWideChar: {
      const std::u16string text = Value.AsString();
      if (int32_t(text.size()) > FSize && FSize > 0)
        DatabaseError(u"Value too long for field '" + DisplayName() + u"'");
      std::memcpy(b, text.data(), text.size() * 2);
      break;
    }
    case ftBytes: case ftVarBytes: {
      std::string bytes;
      if (Value.VarType() == varString) {
        bytes = Value.AsAnsiString();
      } else {
        // Any other type goes through its text, one byte per character, keeping the low eight
        // bits.
        for (char16_t c : Value.AsString()) bytes.push_back(char(c));
      }
      // The copies below have no bound of their own, so the length must be checked first.
      if (int32_t(bytes.size()) > FSize) DatabaseError(u"Value too long for field '" + DisplayName() + u"'");
      if (FDataType == ftVarBytes) {
        const uint16_t n = uint16_t(bytes.size());
        std::memcpy(b, &n, 2);
        std::memcpy(b + 2, bytes.data(), bytes.size());
      } else {
        std::memcpy(b, bytes.data(), bytes.size());
      }
      break;
    }
    case ftBoolean: {
      // True is stored with all bits set; reading accepts any nonzero value as true.
      const uint16_t v = Value.AsBoolean() ? 0xFFFF : 0;
      std::memcpy(b, &v, 2);
      break;
    }
    case ftSmallint: case ftWord: {
      const int64_t v = Value.AsInt64();
      if (FDataType == ftSmallint ? (v < INT16_MIN || v > INT16_MAX) : (v < 0 || v > 65535))
        DatabaseError(u"Value out of range for field '" + DisplayName() + u"'");
      // The range check has passed, so just the bits matter: 40000 in an ftWord becomes -25536
      // here and reads back as 40000 from the same two bytes.
      const int16_t s = int16_t(v);
      std::memcpy(b, &s, 2);
      break;
    }
    case ftInteger: case ftAutoInc: {
      const int32_t v = Value.AsInteger();
      std::memcpy(b, &v, 4);
      break;
    }
    case ftLargeint: {
      const int64_t v = Value.AsInt64();
      std::memcpy(b, &v, 8);
      break;
    }
    case ftFloat: {
      const double v = Value.AsDouble();
      std::memcpy(b, &v, 8);
      break;
    }
    case ftCurrency: {
      // AsCurrency counts ten-thousandths, while the buffer holds the amount as a double: 123400
      // is stored as 12.34.
      const double v = double(Value.AsCurrency()) / 10000.0;
      std::memcpy(b, &v, 8);
      break;
    }
    case ftBCD: {
      // For ftBCD the field's Size is the number of decimal places.
      const TBcdRecord bcd = CurrencyToBcd(Value.AsCurrency(), FSize);
      std::memcpy(b, &bcd, sizeof bcd);
      break;
    }
    case ftDate: {
      // The division drops the time of day: 1.75 is stored as day 693595.
      const int32_t days = int32_t(int64_t(DateTimeToTimeStamp(Value.AsDateTime())) / kMSecsPerDay);
      std::memcpy(b, &days, 4);
      break;
    }
    case ftTime: {
      // The remainder drops the date: 1.75 is stored as 64800000 ms, or 18:00.
      const int32_t ms = int32_t(int64_t(DateTimeToTimeStamp(Value.AsDateTime())) % kMSecsPerDay);
      std::memcpy(b, &ms, 4);
      break;
    }
    case ftDateTime: {
      const double ms = DateTimeToTimeStamp(Value.AsDateTime());
      std::memcpy(b, &ms, 8);
      break;
    }
    default: DatabaseError(u"Field '" + DisplayName() + u"' is of an unknown type");
  }
  SetData(b);
}

std::u16string TField::AsString() {
  // Texts straight from the buffer, without a variant between.
  if (FDataType == ftWideString || FDataType == ftFixedWideChar) {
    const int32_t size = DataSize();
    alignas(8) char16_t small[128];
    std::u16string large;
    char16_t* b = small;
    // Sizes are in bytes here, and sizeof small is 256, so fields of up to 126 characters stay on
    // the stack.
    if (size_t(size) + 2 > sizeof small) {
      large.assign(size_t(size) / 2 + 1, u'\0');
      b = large.data();
    }
    if (!GetData(b)) return u"";
    // Bounds the search for the terminator to the field's own units, so a text without one ends
    // with the buffer.
    const size_t units = size_t(size) / 2;
    size_t n = 0;
    while (n < units && b[n] != 0) ++n;
    return std::u16string(b, n);
  }
  // The other types go through the variant. A null gives an empty text, so a caller who must tell
  // the two apart has to ask IsNull.
  const Variant v = GetAsVariant();
  if (v.IsEmptyOrNull()) return u"";
  if (v.VarType() == varString) {
    std::u16string text;
    for (unsigned char c : v.AsAnsiString()) text.push_back(char16_t(c));
    return text;
  }
  if (v.VarType() == varBoolean) return v.AsBoolean() ? u"True" : u"False";
  // Dates and times as text, not as the number of days behind them.
  if (FDataType == ftDate || FDataType == ftTime || FDataType == ftDateTime)
    return DateTimeText(v.AsDateTime(), FDataType != ftTime, FDataType != ftDate);
  return v.AsString();
}

void TField::SetAsString(const std::u16string& Value) {
  // An empty text is no valid number, date or GUID, so those fields become null. Text fields and
  // blobs store the empty text itself.
  if (Value.empty() && FDataType != ftString && FDataType != ftWideString &&
      FDataType != ftFixedChar && FDataType != ftFixedWideChar && !IsBlob()) {
    SetData(nullptr);
    return;
  }
  SetAsVariant(Variant(Value));
}

int32_t TField::AsInteger() {
  // These types are read straight into the number, without a variant between; AsLargeInt and
  // AsFloat do the same for their own type. Null reads as 0 in each of them.
  if (FDataType == ftInteger || FDataType == ftAutoInc) {
    int32_t v = 0;
    return GetData(&v) ? v : 0;
  }
  const Variant v = GetAsVariant();
  return v.IsEmptyOrNull() ? 0 : v.AsInteger();
}
int64_t TField::AsLargeInt() {
  if (FDataType == ftLargeint) {
    int64_t v = 0;
    return GetData(&v) ? v : 0;
  }
  const Variant v = GetAsVariant();
  return v.IsEmptyOrNull() ? 0 : v.AsInt64();
}
double TField::AsFloat() {
  if (FDataType == ftFloat) {
    double v = 0;
    return GetData(&v) ? v : 0;
  }
  const Variant v = GetAsVariant();
  return v.IsEmptyOrNull() ? 0 : v.AsDouble();
}
// The result is in ten-thousandths, so 12.34 comes back as 123400.
int64_t TField::AsCurrency() {
  const Variant v = GetAsVariant();
  return v.IsEmptyOrNull() ? 0 : v.AsCurrency();
}
bool TField::AsBoolean() {
  const Variant v = GetAsVariant();
  return v.IsEmptyOrNull() ? false : v.AsBoolean();
}
// Null gives 0, which is also the valid date 1899-12-30; IsNull tells them apart.
double TField::AsDateTime() {
  const Variant v = GetAsVariant();
  return v.IsEmptyOrNull() ? 0 : v.AsDateTime();
}

Variant TField::OldValue() {
  // A field without a dataset gives null here, while GetData throws in that case.
  if (FDataSet == nullptr) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsOldValue, this);
}

Variant TField::NewValue() {
  if (FDataSet == nullptr) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsNewValue, this);
}

// The new field is not yet attached to a dataset; that takes a call of SetDataSet. Types without a
// case get a plain TField, whose conversions depend on DataType alone.
TField* CreateFieldForType(TComponent* AOwner, TFieldType DataType) {
  switch (DataType) {
    case ftString: case ftFixedChar: case ftGuid: return new TStringField(AOwner, DataType);
    case ftWideString: case ftFixedWideChar: return new TWideStringField(AOwner, DataType);
    case ftSmallint: return new TSmallintField(AOwner);
    case ftInteger: return new TIntegerField(AOwner);
    case ftAutoInc: return new TAutoIncField(AOwner);
    case ftLargeint: return new TLargeintField(AOwner);
    case ftBoolean: return new TBooleanField(AOwner);
    case ftFloat: return new TFloatField(AOwner);
    case ftBCD: return new TBCDField(AOwner);
    case ftDate: return new TDateField(AOwner);
    case ftTime: return new TTimeField(AOwner);
    case ftDateTime: return new TDateTimeField(AOwner);
    case ftBytes: return new TBytesField(AOwner);
    case ftVarBytes: return new TVarBytesField(AOwner);
    case ftBlob: case ftGraphic: case ftTypedBinary: return new TBlobField(AOwner, DataType);
    case ftMemo: case ftWideMemo: case ftFmtMemo: return new TMemoField(AOwner, DataType);
    default: return new TField(AOwner, DataType);
  }
}

// Works on a value passed in, so it can show one that is not the field's current value. Field may
// be nullptr; the value is then shown by its variant type alone. Null comes first, so an empty
// blob field shows nothing instead of "(BLOB)".
std::u16string FieldDisplayText(const TField* Field, const Variant& Value) {
  if (Value.IsEmptyOrNull()) return u"";
  // A binary large object (a picture, a file) has no text to show: its
  // bytes read as characters are noise.
  const TFieldType type = Field == nullptr ? ftUnknown : Field->DataType();
  switch (type) {
    case ftBlob: case ftGraphic: case ftTypedBinary: case ftOraBlob: case ftParadoxOle: case ftDBaseOle:
      return u"(BLOB)";
    default: break;
  }
  // Strings and booleans return here, before the display format is looked at, even when the field
  // is numeric.
  switch (Value.VarType()) {
    case varString: {
      std::u16string text;
      for (unsigned char c : Value.AsAnsiString()) text.push_back(char16_t(c));
      return text;
    }
    case varBoolean: return Value.AsBoolean() ? u"True" : u"False";
    case varUString: return Value.AsString();
    default: break;
  }
  if (type == ftDate || type == ftTime || type == ftDateTime)
    return DateTimeText(Value.AsDateTime(), type != ftTime, type != ftDate);
  // The format applies to the numeric field types listed below. An array has no single number to
  // format and falls through to AsString.
  if (Field != nullptr && !Field->DisplayFormat().empty() && !Value.IsArray()) {
    switch (type) {
      case ftSmallint: case ftInteger: case ftAutoInc: case ftLargeint: case ftFloat:
      case ftCurrency: case ftBCD:
        return FormatFloat(Field->DisplayFormat(), Value.AsDouble());
      default: break;
    }
  }
  return Value.AsString();
}
