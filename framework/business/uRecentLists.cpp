// Recent lists (see uRecentLists.h).
#include "framework/business/uRecentLists.h"

#include <vector>

#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Add holds the store to this size, AsString writes at most this many entries, and LoadSettings
// reads at most this many lines after the header.
constexpr int32_t kMaxRecent = 20;

// Lines splits the stored text at line breaks, so a break left in a name would tear its entry in
// two. CR LF gives one blank, not two: "A" CR LF "B;C" becomes "A B C". The cut to 49 characters
// comes last, on the replaced text.
std::u16string StoredName(const std::u16string& aName) {
  std::u16string s;
  for (size_t i = 0; i < aName.size(); ++i) {
    const char16_t c = aName[i];
    if (c == u'\r' && i + 1 < aName.size() && aName[i + 1] == u'\n') {
      s += u' ';
      ++i;
    } else if (c == u'\r' || c == u'\n' || c == u';' || c == u'=') {
      s += u' ';
    } else {
      s += c;
    }
  }
  return s.substr(0, 49);
}

// A CR LF pair, a lone CR and a lone LF each end a line. Empty lines between breaks are kept, but
// text that ends in a break gives no extra empty line.
std::vector<std::u16string> Lines(const std::u16string& Text) {
  std::vector<std::u16string> lines;
  std::u16string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(line);
      line.clear();
      if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The whole text as a decimal number; raises EConvertError otherwise.
int32_t StrictInt(const std::u16string& S) {
  // Leading blanks and one sign are accepted, but nothing may follow the digits: " -5" gives -5,
  // while "", "+" and "5 " raise.
  size_t i = 0;
  while (i < S.size() && S[i] == u' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == u'-' || S[i] == u'+')) negative = S[i++] == u'-';
  if (i >= S.size()) throw EConvertError(u"'" + S + u"' is not a valid integer value");
  int64_t v = 0;
  for (; i < S.size(); ++i) {
    if (S[i] < u'0' || S[i] > u'9' || v > 0x7fffffff) throw EConvertError(u"'" + S + u"' is not a valid integer value");
    v = v * 10 + (S[i] - u'0');
  }
  return int32_t(negative ? -v : v);
}

}  // namespace

TkvRecentList::TkvRecentList(TComponent* AOwner, const std::u16string& aTableName)
    : TComponent(AOwner), FIDStore(std::make_unique<TkvIDStore>(u"")) {
  if (!aTableName.empty()) {
    TableName = aTableName;
    SaveName = aTableName;
    SectionName = u"EntityRecentList";
  }
}

TkvRecentList::~TkvRecentList() = default;

// With 20 entries stored, a new ID drops the oldest to leave 19, and the append makes 20 again. An
// ID already in the list is taken out by Delete first, so no other entry is lost. Changed is set
// last because Delete has just made it true.
void TkvRecentList::Add(const std::u16string& aName, int32_t aID, bool aChanged) {
  Delete(aID);
  std::vector<std::pair<std::u16string, int32_t>> kept;
  for (int32_t i = 0; i < FIDStore->Count(); ++i) kept.emplace_back(FIDStore->Strings(i), FIDStore->GetID(i));
  while (int32_t(kept.size()) > kMaxRecent - 1) kept.erase(kept.begin());
  FIDStore->Clear();
  for (const auto& [name, id] : kept) FIDStore->AddPair(name, id);
  FIDStore->AddPair(aName, aID);
  Changed = aChanged;
}

// Rebuilds the store from the entries to keep, in their old order. Just the first entry with aID
// goes, and Changed becomes true even when nothing matched.
void TkvRecentList::Delete(int32_t aID) {
  std::vector<std::pair<std::u16string, int32_t>> kept;
  bool removed = false;
  for (int32_t i = 0; i < FIDStore->Count(); ++i) {
    if (!removed && FIDStore->GetID(i) == aID) {
      removed = true;
      continue;
    }
    kept.emplace_back(FIDStore->Strings(i), FIDStore->GetID(i));
  }
  FIDStore->Clear();
  for (const auto& [name, id] : kept) FIDStore->AddPair(name, id);
  Changed = true;
}

void TkvRecentList::Clear() { FIDStore->Clear(); }

// SetEntryName rebuilds the store inside this loop. That works because count, order and IDs stay
// the same, so i still stands for the same entry.
void TkvRecentList::MarkDeleted(int32_t aID) {
  for (int32_t i = 0; i < FIDStore->Count(); ++i)
    if (FIDStore->GetID(i) == aID) SetEntryName(i, u"[DELETED] " + FIDStore->Strings(i));
}

// An Index outside the list matches no entry, and the rebuilt store then equals the old one.
void TkvRecentList::SetEntryName(int32_t Index, const std::u16string& Value) {
  std::vector<std::pair<std::u16string, int32_t>> all;
  for (int32_t i = 0; i < FIDStore->Count(); ++i)
    all.emplace_back(i == Index ? Value : FIDStore->Strings(i), FIDStore->GetID(i));
  FIDStore->Clear();
  for (const auto& [name, id] : all) FIDStore->AddPair(name, id);
}

// Exact comparison with the name held in memory. A name that StoredName altered on saving is found
// in its altered form after a reload.
bool TkvRecentList::Exists(const std::u16string& aName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FIDStore->Strings(i) == aName) return true;
  return false;
}

bool TkvRecentList::Exists(int32_t aID) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FIDStore->GetID(i) == aID) return true;
  return false;
}

std::u16string TkvRecentList::Captions() const {
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i) s += FIDStore->Strings(i) + u", ";
  return s;
}

std::u16string TkvRecentList::AsString() const {
  if (Count() == 0) return u"";
  std::u16string s = u"[RecentList]\r\n";
  for (int32_t i = 0; i < Count() && i < kMaxRecent; ++i)
    s += ZQBFromUtf8(std::to_string(FIDStore->GetID(i))) + u"=" + StoredName(FIDStore->Strings(i)) + u"\r\n";
  return s;
}

void TkvRecentList::LoadSettings() {
  const std::u16string text = FIniText;
  if (!text.empty()) {
    const std::vector<std::u16string> lines = Lines(text);
    try {
      for (size_t i = 1; i < lines.size() && i <= size_t(kMaxRecent); ++i) {
        const size_t eq = lines[i].find(u'=');
        if (eq == std::u16string::npos) continue;
        const int32_t id = StrictInt(lines[i].substr(0, eq));
        const std::u16string name = lines[i].substr(eq + 1);
        // Add appends, so reading the lines oldest first restores the order. Empty names and IDs
        // below 2 are dropped.
        if (!name.empty() && id > 1) Add(name, id, false);
      }
    } catch (const Exception& e) {
      ShowMessage(Format(u"\"LoadSettings\" for \"%s\" created error. \r", {TableName}) + e.Message());
      if (SimpleCheck(Format(u"Remove problematic configuration settings for %s?", {TableName}), false)) {
        // Just the header remains, so the next load finds no entries. Entries read before the bad
        // line stay in the list.
        FIniText = u"[RecentList]";
        if (TkvIniFile* ini = SystemIniFile()) ini->WriteString(TableName, u"EntityRecentList", FIniText, true);
      }
    }
  }
  // What was just loaded matches the stored text, so SaveSettings has nothing to write until
  // Changed is set again.
  Changed = false;
}

void TkvRecentList::SaveSettings() {
  if (Count() == 0 || !Changed) return;
  TraceMessageFmt(u"Saving list of recently viewed records for %s %d records ", {SaveName, Count()});
  FIniText = AsString();
  if (TkvIniFile* ini = SystemIniFile()) ini->WriteString(SaveName, SectionName, FIniText, true);
}

void TkvRecentList::Execute(TObject* Sender) { OpenID(int32_t(SenderTag(Sender))); }

void TkvRecentList::OpenID(int32_t aID) {
  TkvBusinessObject* bo = BusinessObjectByName(TableName, false);
  // A table name without a business object is ignored without a message.
  if (bo == nullptr) return;
  bo->SetID(aID);
  if (TkvHolderWindow* w = bo->ExistingHolderForm(); w != nullptr && !w->CanFocus()) bo->SetParent(nullptr);
}
