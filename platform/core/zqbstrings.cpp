// String lists (see zqbstrings.h).
#include "platform/core/zqbstrings.h"

#include <algorithm>

#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"

// Turns lists of lines into text and back, and keeps a list that can stay sorted. TStrings builds
// its text forms on Count, Get, Add and Clear, so a descendant supplies only the storage. The
// loaders SetText, SetCommaText and Assign clear and refill between BeginUpdate and EndUpdate, and
// TStringList then reports one OnChange for the whole batch. While the list is sorted, Find serves
// both Add and IndexOf and relies on the order that Compare defines.
std::u16string QuoteCommaItem(const std::u16string& Item) {
  bool quote = false;
  for (char16_t c : Item)
    if (c <= u' ' || c == u',' || c == u'"') quote = true;
  if (!quote) return Item;
  std::u16string out = u"\"";
  for (char16_t c : Item) {
    if (c == u'"') out += u'"';
    out += c;
  }
  return out + u"\"";
}

// Each turn reads one item, then the blanks and at most one comma after it. The text a "b ""c""",
// gives three items: a, then b "c", then an empty one. A text of blanks alone gives none.
std::vector<std::u16string> SplitCommaText(const std::u16string& Value) {
  std::vector<std::u16string> items;
  size_t i = 0;
  const size_t n = Value.size();
  auto skipBlanks = [&] {
    while (i < n && Value[i] > 0 && Value[i] <= u' ') ++i;
  };
  skipBlanks();
  while (i < n) {
    std::u16string item;
    if (Value[i] == u'"') {
      ++i;
      while (i < n) {
        if (Value[i] == u'"') {
          if (i + 1 < n && Value[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Value[i++];
      }
    } else {
      while (i < n && Value[i] > u' ' && Value[i] != u',') item += Value[i++];
    }
    items.push_back(item);
    skipBlanks();
    if (i < n && Value[i] == u',') {
      ++i;
      skipBlanks();
      // A comma at the very end stands for one more empty item.
      if (i >= n) items.emplace_back();
    }
  }
  return items;
}

int32_t TStrings::Add(const std::u16string& S) {
  const int32_t at = Count();
  Insert(at, S);
  return at;
}

int32_t TStrings::IndexOf(const std::u16string& S) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(Get(i), S)) return i;
  return -1;
}

bool TStrings::SameText(const std::u16string& A, const std::u16string& B) const {
  return CompareText(A, B) == 0;
}

std::u16string TStrings::Text() const {
  std::u16string out;
  for (int32_t i = 0; i < Count(); ++i) out += Get(i) + u"\r\n";
  return out;
}

void TStrings::SetText(const std::u16string& Value) {
  BeginUpdate();
  try {
    Clear();
    size_t start = 0;
    const size_t n = Value.size();
    while (start < n) {
      size_t end = start;
      while (end < n && Value[end] != u'\r' && Value[end] != u'\n') ++end;
      Add(Value.substr(start, end - start));
      // CR and a following LF count as one break, while two LFs in a row leave an empty line
      // between them. A break at the very end adds no line, so the closing CR LF that Text writes
      // does not grow the list when read back.
      if (end < n && Value[end] == u'\r') ++end;
      if (end < n && Value[end] == u'\n') ++end;
      start = end;
    }
  } catch (...) {
    // Without this the count would stay raised after an error and OnChange would be held back from
    // then on. Lines added before the error remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::u16string TStrings::CommaText() const {
  std::u16string out;
  for (int32_t i = 0; i < Count(); ++i) {
    if (i > 0) out += u',';
    const std::u16string item = Get(i);
    // QuoteCommaItem leaves an empty text bare, so the quotes are added here. They keep a list of
    // one empty line apart from an empty list, which gives no text at all.
    out += item.empty() ? u"\"\"" : QuoteCommaItem(item);
  }
  return out;
}

void TStrings::SetCommaText(const std::u16string& Value) {
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : SplitCommaText(Value)) Add(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TPersistent* Source) {
  if (const auto* source = dynamic_cast<const TStrings*>(Source)) {
    // Clear would empty the source before its lines were read.
    if (source == this) return;
    BeginUpdate();
    try {
      Clear();
      for (int32_t i = 0; i < source->Count(); ++i) Add(source->Get(i));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(Source);
}

void TStrings::BeginUpdate() {
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // Nested pairs only count; the state switches at the outermost call. A surplus EndUpdate is
  // ignored, so the count cannot fall below zero.
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

int TStringList::Compare(const std::u16string& A, const std::u16string& B) const {
  if (FCaseSensitive) return A.compare(B) < 0 ? -1 : (A == B ? 0 : 1);
  return CompareText(A, B);
}

bool TStringList::SameText(const std::u16string& A, const std::u16string& B) const {
  return Compare(A, B) == 0;
}

// Limit is the highest index allowed: Count() - 1 for an existing line, Count() for Insert, which
// may append. An empty list gives -1 for the former, so no index passes.
void TStringList::CheckIndex(int32_t Index, int32_t Limit) const {
  if (Index < 0 || Index > Limit)
    throw EConvertError(Format(u"List index out of bounds (%d)", {Variant(Index)}));
}

std::u16string TStringList::Get(int32_t Index) const {
  CheckIndex(Index, Count() - 1);
  return FList[size_t(Index)];
}

void TStringList::Put(int32_t Index, const std::u16string& S) {
  // A line replaced in place could break the order that Find searches by. Insert refuses for the
  // same reason; Add finds the right place itself.
  if (FSorted) throw EConvertError(u"Operation not allowed on sorted list");
  CheckIndex(Index, Count() - 1);
  FList[size_t(Index)] = S;
  Changed();
}

void TStringList::Insert(int32_t Index, const std::u16string& S) {
  if (FSorted) throw EConvertError(u"Operation not allowed on sorted list");
  CheckIndex(Index, Count());
  FList.insert(FList.begin() + Index, S);
  Changed();
}

void TStringList::Delete(int32_t Index) {
  CheckIndex(Index, Count() - 1);
  FList.erase(FList.begin() + Index);
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  FList.clear();
  Changed();
}

// Narrows the range until low is the place for S. With dupAccept an equal line does not stop the
// search, which goes on to the left: in a, c, c, e a search for c ends at 1, the first match.
// Under the other rules any match ends it. A search for d ends at 3, not found.
bool TStringList::Find(const std::u16string& S, int32_t& Index) const {
  int32_t low = 0, high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int c = Compare(FList[size_t(mid)], S);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != dupAccept) low = mid;
      }
    }
  }
  Index = low;
  return found;
}

int32_t TStringList::Add(const std::u16string& S) {
  if (!FSorted) {
    FList.push_back(S);
    Changed();
    return Count() - 1;
  }
  int32_t at = 0;
  if (Find(S, at)) {
    // dupAccept passes both tests and puts the new line before its equals. The duplicates rule
    // counts only while the list is sorted; the unsorted branch above appends without looking.
    if (FDuplicates == dupIgnore) return at;
    if (FDuplicates == dupError) throw EConvertError(u"String list does not allow duplicates");
  }
  FList.insert(FList.begin() + at, S);
  Changed();
  return at;
}

int32_t TStringList::IndexOf(const std::u16string& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int32_t at = 0;
  return Find(S, at) ? at : -1;
}

void TStringList::Sort() {
  std::stable_sort(FList.begin(), FList.end(),
                   [this](const std::u16string& A, const std::u16string& B) { return Compare(A, B) < 0; });
}

void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  FCaseSensitive = Value;
  // The new case rule can order the same lines differently: B comes before a when case counts and
  // after it when not. Find needs the order of the rule in force.
  if (FSorted) Sort();
}

void TStringList::SetUpdateState(bool Updating) {
  FUpdating = Updating;
  if (!Updating && FChangedWhileUpdating) {
    // Cleared before the handler runs, so changes made inside OnChange are not lost with the old
    // flag.
    FChangedWhileUpdating = false;
    if (OnChange) OnChange(this);
  }
}

void TStringList::Changed() {
  if (FUpdating) {
    FChangedWhileUpdating = true;
    return;
  }
  if (OnChange) OnChange(this);
}
