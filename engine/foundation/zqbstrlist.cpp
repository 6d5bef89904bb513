// The engine's string list (see zqbstrlist.h).
#include "engine/foundation/zqbstrlist.h"

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"

// Keeps an ordered list of strings in an array whose slots beyond the item count are spare and
// empty. Items arrive through Add, which grows the array in steps and then calls the Changed hook;
// removing or clearing items empties slots but keeps the capacity. Name lookups split an item at
// its first '=' and compare through the virtual SameName, so a subclass can alter both rules. The
// same items can be written and read back as quoted comma text or as a counted stream.
TZQBStringsList::~TZQBStringsList() = default;

int32_t TZQBStringsList::GetCapacityIncrement() const { return 16; }

bool TZQBStringsList::SameName(std::u16string_view Name1, std::u16string_view Name2) const {
  return EqualsIgnoreCase(Name1, Name2);
}

std::u16string TZQBStringsList::QuoteCommaItem(std::u16string_view Item) const {
  // Walking from the end means an inserted quote shifts only characters already visited, so none
  // is doubled twice: a"b becomes "a""b".
  const TZQBCharSet& quoteChars = CommaTextQuoteChars();
  std::u16string result(Item);
  bool quote = false;
  for (size_t i = result.size(); i > 0; --i) {
    const char16_t c = result[i - 1];
    if (c == u'"') {
      result.insert(i - 1, 1, u'"');
      quote = true;
    } else if (quoteChars.CharInSet(c)) {
      quote = true;
    }
  }
  if (quote) result = u'"' + result + u'"';
  return result;
}

std::u16string TZQBStringsList::ExtractName(std::u16string_view Item) const {
  // Only the first '=' splits, so 'a=b=c' has the name 'a' and the value 'b=c'. An item without
  // '=' has an empty name and an empty value.
  const size_t pos = Item.find(u'=');
  return pos == std::u16string_view::npos ? std::u16string() : std::u16string(Item.substr(0, pos));
}

std::u16string TZQBStringsList::ExtractValue(std::u16string_view Item) const {
  const size_t pos = Item.find(u'=');
  return pos == std::u16string_view::npos ? std::u16string() : std::u16string(Item.substr(pos + 1));
}

void TZQBStringsList::Changed() {}

void TZQBStringsList::Grow(int32_t NeededCount) {
  // Rounding up spares a resize on every Add: with the default step of 16, a need of 17 gives 32
  // slots. The array never shrinks here.
  const int32_t capacity = RoundUpToMultiple(NeededCount, GetCapacityIncrement());
  if (capacity > FCapacity) {
    FStrings.resize(size_t(capacity));
    FCapacity = capacity;
  }
}

void TZQBStringsList::FreeStrings() {
  for (int32_t i = 0; i < FCount; ++i) FStrings[size_t(i)].clear();
  FCount = 0;
}

void TZQBStringsList::AddItem(std::u16string Value) {
  Grow(FCount + 1);
  FStrings[size_t(FCount)] = std::move(Value);
  ++FCount;
}

void TZQBStringsList::Add(const std::u16string& Value) {
  AddItem(Value);
  Changed();
}

void TZQBStringsList::Delete(int32_t Index) {
  if (Index < 0 || Index >= FCount) return;
  // Moves the later items down one slot to keep their order, then empties the vacated last slot so
  // that spare slots hold no old text.
  for (int32_t i = Index; i < FCount - 1; ++i)
    FStrings[size_t(i)] = std::move(FStrings[size_t(i) + 1]);
  FStrings[size_t(FCount) - 1].clear();
  --FCount;
  Changed();
}

bool TZQBStringsList::Remove(std::u16string_view Value) {
  const int32_t index = IndexOf(Value);
  if (index < 0) return false;
  Delete(index);
  return true;
}

int32_t TZQBStringsList::IndexOf(std::u16string_view Value) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (SameName(FStrings[size_t(i)], Value)) return i;
  return -1;
}

void TZQBStringsList::Clear() {
  FreeStrings();
  Changed();
}

std::u16string TZQBStringsList::GetName(int32_t Index) const {
  if (Index < 0 || Index >= FCount) return std::u16string();
  return ExtractName(FStrings[size_t(Index)]);
}

std::u16string TZQBStringsList::GetValueFromIndex(int32_t Index) const {
  if (Index < 0 || Index >= FCount) return std::u16string();
  return ExtractValue(FStrings[size_t(Index)]);
}

std::u16string TZQBStringsList::GetValue(std::u16string_view Name) const {
  // The first match wins. An empty result can mean a missing name, an item without '=' or an empty
  // value.
  for (int32_t i = 0; i < FCount; ++i) {
    const std::u16string& item = FStrings[size_t(i)];
    if (SameName(ExtractName(item), Name)) return ExtractValue(item);
  }
  return std::u16string();
}

void TZQBStringsList::SetValue(std::u16string_view Name, std::u16string_view Value) {
  for (int32_t i = 0; i < FCount; ++i) {
    std::u16string& item = FStrings[size_t(i)];
    const std::u16string name = ExtractName(item);
    if (SameName(name, Name)) {
      // Keeps the stored spelling of the name: 'Host=1' set through 'HOST' to '2' becomes
      // 'Host=2'.
      item = name + u'=' + std::u16string(Value);
      return;
    }
  }
}

// The count must go along, because the array also holds spare slots that are not items.
std::u16string TZQBStringsList::Text() const { return JoinLines(FStrings, FCount); }

std::u16string TZQBStringsList::CommaText() const {
  std::u16string result;
  for (int32_t i = 0; i < FCount; ++i) {
    if (i > 0) result.push_back(u',');
    // Quoting even empty items lets a last empty one survive SetCommaText, which adds nothing
    // after a final bare comma.
    result.append(QuoteString(FStrings[size_t(i)], u'"'));
  }
  return result;
}

void TZQBStringsList::SetCommaText(std::u16string_view Value) {
  FreeStrings();
  size_t pos = 0;
  const size_t n = Value.size();
  while (pos < n) {
    std::u16string item;
    // A quoted item may contain commas: "a,b",c gives 'a,b' and 'c'. Without a closing quote the
    // item runs to the end of the text.
    if (Value[pos] == u'"') {
      ++pos;
      while (pos < n) {
        if (Value[pos] == u'"') {
          if (pos + 1 < n && Value[pos + 1] == u'"') {
            item.push_back(u'"');
            pos += 2;
            continue;
          }
          ++pos;  // the closing quote
          break;
        }
        item.push_back(Value[pos++]);
      }
      if (pos < n && Value[pos] == u',') ++pos;
    } else {
      const size_t comma = Value.find(u',', pos);
      const size_t end = comma == std::u16string_view::npos ? n : comma;
      item.assign(Value.substr(pos, end - pos));
      pos = comma == std::u16string_view::npos ? n : comma + 1;
    }
    Add(UndoubleChar(u'"', item));
  }
}

void TZQBStringsList::Assign(const TZQBStringsList& Source) {
  // Clearing first would empty the source when a list is assigned to itself.
  if (&Source == this) return;
  Clear();
  Grow(Source.FCapacity);
  // Add calls Changed for each item, so an override runs during the copy as well as after it.
  for (int32_t i = 0; i < Source.FCount; ++i) Add(Source.FStrings[size_t(i)]);
  Changed();
}

void TZQBStringsList::Assign(const TZQBStringsArray& Source) {
  Clear();
  Grow(int32_t(Source.size()));
  for (const std::u16string& item : Source) Add(item);
  Changed();
}

void TZQBStringsList::AssignTo(TZQBStringsArray& Dest) const {
  Dest.clear();
  // Reserves room for the full capacity, but Dest receives only the items.
  Dest.reserve(size_t(FCapacity));
  for (int32_t i = 0; i < FCount; ++i) Dest.push_back(FStrings[size_t(i)]);
}

void TZQBStringsList::Save(TZQBMemoryStream& Stream) const {
  Stream.WriteInteger(FCount);
  for (int32_t i = 0; i < FCount; ++i) Stream.WriteString(FStrings[size_t(i)]);
}

void TZQBStringsList::Load(TZQBMemoryStream& Stream) {
  int32_t count = Stream.ReadInteger();
  // The count comes from outside: every item takes at least its 4-byte
  // length, so a count beyond what the stream still holds is cut to that
  // (a negative count reads as none) before anything is allocated.
  const int32_t fits = Stream.Available() > 0 ? Stream.Available() / 4 : 0;
  if (count < 0) count = 0;
  if (count > fits) count = fits;
  FreeStrings();
  Grow(count);
  // Reads straight into the slots Grow provided; FCount stays 0 until all the reads are done.
  for (int32_t i = 0; i < count; ++i) Stream.ReadString(FStrings[size_t(i)]);
  FCount = count;
}
