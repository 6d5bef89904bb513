// Index file manager: index headers, the active index, page allocation and
// freeing, counters, whole-index operations, the dump text and structural
// verification. See zqbindexmgr.h and zqbindexfile.h for the file's bytes.
#include "engine/local/files/zqbindexmgr.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/values/zqbvalue.h"

namespace {

// A tree deeper than this cannot come from 2^31 pages of four entries or
// more; deeper walks meet a damaged tree.
constexpr int32_t kMaxTreeDepth = 64;

// Zero or negative totals give 0, which also keeps the division from failing. The clamp matters
// when the total comes from stored counters that may be wrong: 30 done of a total of 20 works out
// as 150 and is reported as 100.
int32_t Percent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 0;
  return int32_t(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
}

std::u16string Text(int64_t Value) { return LargeIntToString(Value); }

}  // namespace

TZQBIndexManager::TZQBIndexManager(TZQBTableFileOwner* Owner, TZQBIndexFileOwner* Indexes)
    : TZQBTableFileManager(Owner), FIndexOwner(Indexes) {
  SizeHeaders();
}

TZQBIndexManager::~TZQBIndexManager() {
  // The pages point at index definitions; they go before the manager's
  // fields do.
  try {
    // An exception that left a destructor would end the program, so a failed close is swallowed
    // here and the cache is still cleared below.
    Close();
  } catch (...) {
  }
  ClearCache(false);
}

// ---- Active index and counters ---------------------------------------------------------

TZQBIndexDefinition* TZQBIndexManager::ActiveIndex() {
  // The active number is not checked when it is set, and it can name no index, for instance 0 once
  // the last index has been dropped. The result is then null, which callers must allow for, as
  // ActiveIndexName does.
  if (FIndexNumber < 0 || FIndexNumber >= FIndexOwner->IndexCount()) return nullptr;
  return FIndexOwner->GetIndex(FIndexNumber);
}

const TZQBIndexHeader& TZQBIndexManager::Header() const {
  // The bound is the header list, not the owner's index count used by ActiveIndex, because the two
  // can differ for a while, as in CreateIndex before its loop. Without a header for the active
  // number the caller reads a stand-by header instead of memory past the list.
  if (FIndexNumber < 0 || FIndexNumber >= int32_t(FIndexHeaders.size())) return FNoHeader;
  return FIndexHeaders[size_t(FIndexNumber)];
}

TZQBIndexHeader& TZQBIndexManager::MutableHeader() {
  if (FIndexNumber < 0 || FIndexNumber >= int32_t(FIndexHeaders.size())) {
    // Writes made without a valid active index land in this scratch header and do not reach the
    // file. It is reset on each such call so that values left by an earlier write are not built
    // upon.
    FNoHeader = TZQBIndexHeader();
    return FNoHeader;
  }
  return FIndexHeaders[size_t(FIndexNumber)];
}

void TZQBIndexManager::SetRootNumber(int32_t Value) {
  // The stamp moves before the comparison, so it moves even when the root keeps its page number.
  // Putting it after the early return would lose that.
  MoveTreeStamp();
  if (Header().RootNumber == Value) return;
  MutableHeader().RootNumber = Value;
  FModified = true;
}

void TZQBIndexManager::SetInternalPages(int32_t Value) {
  if (Header().InternalPages == Value) return;
  MutableHeader().InternalPages = Value;
  FModified = true;
}

void TZQBIndexManager::SetInternalKeys(int32_t Value) {
  if (Header().InternalKeys == Value) return;
  MutableHeader().InternalKeys = Value;
  FModified = true;
}

int32_t TZQBIndexManager::AverageInternalKeys() const {
  const TZQBIndexHeader& h = Header();
  // Whole division: 10 keys in 4 pages average 2. The test for no pages avoids dividing by zero.
  return h.InternalPages < 1 ? 0 : h.InternalKeys / h.InternalPages;
}

int32_t TZQBIndexManager::AverageExternalKeys() const {
  const TZQBIndexHeader& h = Header();
  return h.ExternalPages < 1 ? 0 : h.ExternalKeys / h.ExternalPages;
}

namespace {

// Counter + Step within 0 .. 2147483647; false when it would leave it.
bool StepCounter(int32_t& Counter, int64_t Step) {
  // The sum is made in 64 bits, so 2147483647 + 1 is seen as out of range instead of overflowing.
  // On failure the counter keeps its old value, which StepHeaderCounter then shows in its message.
  const int64_t value = int64_t(Counter) + Step;
  if (value < 0 || value > std::numeric_limits<int32_t>::max()) return false;
  Counter = int32_t(value);
  return true;
}

}  // namespace

// What holds two placeholders, filled with the buffer name and the counter's unchanged value. The
// index part is appended only after that, so the outer call fills the one placeholder left.
// Counter must be a field of the active header, since the message names the active index and the
// header is marked modified on success.
void TZQBIndexManager::StepHeaderCounter(int32_t& Counter, int64_t Step, const char16_t* What) {
  if (!StepCounter(Counter, Step))
    RaiseCorruptError(FormatMessageText(
        FormatMessageText(What, {GetBufferName(), IntToString(Counter)}) + u" of the index %s",
        {ActiveIndexName()}));
  FModified = true;
}

void TZQBIndexManager::IncInternalPages() {
  StepHeaderCounter(MutableHeader().InternalPages, 1, u"Invalid internal %s count (%s)");
}

void TZQBIndexManager::DecInternalPages() {
  StepHeaderCounter(MutableHeader().InternalPages, -1, u"Invalid internal %s count (%s)");
}

void TZQBIndexManager::IncInternalKeys(int32_t IncrementBy) {
  StepHeaderCounter(MutableHeader().InternalKeys, IncrementBy, u"Invalid internal %s key count (%s)");
}

void TZQBIndexManager::DecInternalKeys(int32_t DecrementBy) {
  // The decrement is widened before it is negated, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  StepHeaderCounter(MutableHeader().InternalKeys, -int64_t(DecrementBy), u"Invalid internal %s key count (%s)");
}

void TZQBIndexManager::IncExternalKeys(int32_t IncrementBy) {
  StepHeaderCounter(MutableHeader().ExternalKeys, IncrementBy, u"Invalid external %s key count (%s)");
}

void TZQBIndexManager::DecExternalKeys(int32_t DecrementBy) {
  StepHeaderCounter(MutableHeader().ExternalKeys, -int64_t(DecrementBy), u"Invalid external %s key count (%s)");
}

std::u16string TZQBIndexManager::ActiveIndexName() {
  TZQBIndexDefinition* index = ActiveIndex();
  return index != nullptr ? index->Name() : std::u16string();
}

// Tests the stored header of the active index against itself and the file's last page number,
// without reading a page. The tests run in order and the first that fails decides the message. A
// root number of 0 stands for an empty tree, so it must not come with external pages or keys.
void TZQBIndexManager::CheckActiveHeader() {
  const TZQBIndexHeader& h = Header();
  const int32_t last = LastNumber();
  const char16_t* problem = nullptr;
  int32_t value = 0;
  if (h.RootNumber < 0 || h.RootNumber > last) {
    problem = u"Invalid root %s pointer (%s) of the index %s";
    value = h.RootNumber;
  } else if (h.InternalPages < 0 || h.ExternalPages < 0 ||
             int64_t(h.InternalPages) + h.ExternalPages > last) {
    problem = u"Invalid %s count (%s) of the index %s";
    // If neither count is negative, their sum exceeds the file's pages, and the external count is
    // the one shown.
    value = h.InternalPages < 0 ? h.InternalPages : h.ExternalPages;
  } else if (h.InternalKeys < 0 || h.ExternalKeys < 0) {
    problem = u"Invalid %s key count (%s) of the index %s";
    value = h.InternalKeys < 0 ? h.InternalKeys : h.ExternalKeys;
  } else if (h.RootNumber == 0 && (h.ExternalKeys != 0 || h.ExternalPages != 0)) {
    problem = u"Invalid root %s pointer (%s) of the index %s";
    value = 0;
  }
  if (problem != nullptr)
    RaiseCorruptError(
        FormatMessageText(problem, {GetBufferName(), IntToString(value), ActiveIndexName()}));
}

// ---- Settings of the file ------------------------------------------------------------

std::u16string TZQBIndexManager::GetDefaultFileExtension() {
  return FTableManager->Settings().IndexExtension();
}

int32_t TZQBIndexManager::GetAvailableHeaderSize() {
  return FTableManager->SystemObject() ? ZQBIndexSystemAvailableHeaderSize
                                       : ZQBIndexAvailableHeaderSize;
}

int32_t TZQBIndexManager::GetActualHeaderSize() {
  // The size follows from the number of headers held in memory, so it grows and shrinks as
  // CreateIndex and DropIndex change that list. It is rounded up to a multiple of 8: 100 bytes
  // would take 104.
  return RoundUpToMultiple(
      ZQBTableFileHeaderSize + ZQBIndexHeaderFieldsSize * int32_t(FIndexHeaders.size()), 8);
}

void TZQBIndexManager::SizeHeaders() {
  // Resizing keeps the headers already there and adds empty ones at the end, unlike
  // InitializeHeader, which resets them all. A negative index count is taken as none, as it would
  // otherwise turn into a huge size.
  FIndexHeaders.resize(size_t(std::max(FIndexOwner->IndexCount(), 0)));
  MoveFileTreeStamp();
  // There is one stamp for each header at the same position. Code that changes the number of
  // headers must resize this list too.
  FIndexTreeStamps.assign(FIndexHeaders.size(), FTreeStamp);
}

void TZQBIndexManager::InitializeHeader() {
  MoveFileTreeStamp();
  TZQBTableFileManager::InitializeHeader();
  // The base part comes first, then each index gets an empty header: no root and zero counters.
  FIndexHeaders.assign(size_t(std::max(FIndexOwner->IndexCount(), 0)), TZQBIndexHeader());
  FIndexTreeStamps.assign(FIndexHeaders.size(), FTreeStamp);
}

void TZQBIndexManager::LoadHeader() {
  MoveFileTreeStamp();
  if (FIndexTreeStamps.size() != FIndexHeaders.size())
    FIndexTreeStamps.assign(FIndexHeaders.size(), FTreeStamp);
  // Forgets which free list head was checked, since the header about to be read may describe a
  // list that has changed. The next CheckFreeListHead then reads the head page again.
  FCheckedFreeHead = 0;
  // The base reads its own fields first and leaves the stream where the index headers begin. The
  // number of headers read comes from the list in memory and not from the file, so the list must
  // match the index definitions before this call.
  TZQBTableFileManager::LoadHeader();
  TZQBMemoryStream& s = *FHeaderStream;
  for (TZQBIndexHeader& h : FIndexHeaders) {
    h.RootNumber = s.ReadInteger();
    h.InternalPages = s.ReadInteger();
    h.InternalKeys = s.ReadInteger();
    h.ExternalPages = s.ReadInteger();
    h.ExternalKeys = s.ReadInteger();
  }
}

void TZQBIndexManager::SaveHeader(bool IncUpdateCounter) {
  // The base part must be written first. The five integers that follow for each index are in the
  // order LoadHeader reads them, so the two loops may only be changed together.
  TZQBTableFileManager::SaveHeader(IncUpdateCounter);
  TZQBMemoryStream& s = *FHeaderStream;
  for (const TZQBIndexHeader& h : FIndexHeaders) {
    s.WriteInteger(h.RootNumber);
    s.WriteInteger(h.InternalPages);
    s.WriteInteger(h.InternalKeys);
    s.WriteInteger(h.ExternalPages);
    s.WriteInteger(h.ExternalKeys);
  }
}

// Each index's header: root, internal pages and keys, external pages and keys.
void TZQBIndexManager::CopyHeaderFields(std::vector<int32_t>& Fields) {
  // Written in place: a level's copy keeps its size from level to level.
  const size_t count = 5 * FIndexHeaders.size();
  // The layout is five consecutive values per index, without a count in front. RestoreHeaderFields
  // relies on this order.
  if (Fields.size() != count) Fields.resize(count);
  int32_t* field = Fields.data();
  for (const TZQBIndexHeader& h : FIndexHeaders) {
    field[0] = h.RootNumber;
    field[1] = h.InternalPages;
    field[2] = h.InternalKeys;
    field[3] = h.ExternalPages;
    field[4] = h.ExternalKeys;
    field += 5;
  }
}

void TZQBIndexManager::RestoreHeaderFields(const std::vector<int32_t>& Fields) {
  // The roots may go back to older pages, so stamps taken before the restore must no longer match,
  // and the free list head has to be checked anew.
  MoveFileTreeStamp();
  FCheckedFreeHead = 0;
  size_t at = 0;
  // Values missing at the end read as 0. A copy made with two indexes holds 10 values; restored
  // over three headers, it leaves the third with no root and zero counters, that is, an empty
  // tree.
  auto field = [&] { return at < Fields.size() ? Fields[at++] : 0; };
  for (TZQBIndexHeader& h : FIndexHeaders) {
    h.RootNumber = field();
    h.InternalPages = field();
    h.InternalKeys = field();
    h.ExternalPages = field();
    h.ExternalKeys = field();
  }
}

std::u16string TZQBIndexManager::GetBufferName() { return u"index page"; }

std::unique_ptr<TZQBTableFileBuffer> TZQBIndexManager::CreateBuffer() {
  // A new page of the file, or a savepoint's image of one: each is filled
  // (Initialize and its entries, an Assign) before it is read, and its
  // bytes past the entries are zeroed by its first save.
  auto page = std::make_unique<TZQBIndexPage>(this, false);
  page->ZeroTailWhenSaved();
  return page;
}

std::unique_ptr<TZQBTableFileBuffer> TZQBIndexManager::CreateBufferToRead() {
  return std::make_unique<TZQBIndexPage>(this, false);
}

int32_t TZQBIndexManager::CalculateMaxBufferCount() {
  // The memory limit divided by the page size, but at least 8 pages. A limit of 1048576 bytes with
  // pages of 8192 gives 128 buffers; with a limit of 32768 the quotient 4 is raised to 8. The
  // inner maximum avoids a division by zero.
  return std::max(FIndexOwner->MaxIndexBufferSize() / std::max(GetBufferSize(), 1), 8);
}

int32_t TZQBIndexManager::CalculateMaxReadAheadBufferCount() { return 8; }

int32_t TZQBIndexManager::GetBufferSize() { return FIndexOwner->IndexPageSize(); }

int32_t TZQBIndexManager::GetBufferStreamSize() { return FIndexOwner->IndexPageSize(); }

// Compares the one page size of the file with the limits of each index and raises a metadata error
// for the first index it does not suit. All indexes share the file, so the widest key sets the
// lower limit for them all.
void TZQBIndexManager::CheckPageSize() {
  const int32_t pageSize = GetBufferSize();
  for (int32_t i = 0; i < FIndexOwner->IndexCount(); ++i) {
    TZQBIndexDefinition* index = FIndexOwner->GetIndex(i);
    if (index == nullptr) continue;
    std::u16string detail;
    const int32_t required = index->RequiredPageSize();
    const int64_t keyStreamSize = index->KeyStreamSize();
    // Key counts, and the row counts of one key, are UInt16 in a page; a
    // page may hold one entry beyond its size before it is split.
    const int64_t maximum =
        index->UniqueKeys()
            ? (int64_t(ZQBIndexMaxStoredCount) - 1) * keyStreamSize + ZQBIndexInternalHeaderSize
            : (int64_t(ZQBIndexMaxStoredCount) - 1) * ZQBIndexRowStreamSize +
                  ZQBIndexInternalHeaderSize + keyStreamSize;
    // A unique index reaches the count limit with that many whole keys, any other with that many
    // row entries under a single key, hence the two formulas. The limit is rounded down to a
    // multiple of 8, so 1003 becomes 1000: rounding up could let a count overflow.
    const int64_t maximumRounded = maximum / 8 * 8;
    if (pageSize < required)
      detail = FormatMessageText(ZQBIndexPageSizeBelowRequiredText, {IntToString(required)});
    else if (pageSize > maximumRounded)
      detail = FormatMessageText(ZQBIndexPageSizeAboveMaximumText, {Text(maximumRounded)});
    if (!detail.empty())
      throw EZQBException(
          ZQBTableMetadataErrorCode,
          FormatMessageText(ZQBIndexMetadataErrorText,
                            {index->TypeName(), index->Name(), FTableManager->TableTypeName(),
                             FTableManager->TableName(), detail}));
  }
}

void TZQBIndexManager::CreateAndOpen() {
  // The check comes before the base call so that an unsuitable page size raises before the file is
  // created.
  CheckPageSize();
  TZQBTableFileManager::CreateAndOpen();
}

void TZQBIndexManager::Open() {
  // A file already open is left as it is, and its page size is not checked again.
  if (FFileStream) return;
  CheckPageSize();
  TZQBTableFileManager::Open();
}

// ---- Pages -------------------------------------------------------------------------------

std::unique_ptr<TZQBIndexPage> TZQBIndexManager::CreateNewPage() {
  // The page is made directly and not through RetrieveBuffer, so the caller owns it and must not
  // hand it to PutPage. It has no place in the file yet; GetNextFreePage is the way to a numbered
  // page.
  auto page = std::make_unique<TZQBIndexPage>(this);
  page->Initialize();
  return page;
}

// Returns null when the read gave no page, with FoundChanges telling whether a change by another
// session was the cause. A page returned is held for the caller until PutPage.
TZQBIndexPage* TZQBIndexManager::GetPage(int32_t PageNumber, bool& FoundChanges) {
  auto* page = static_cast<TZQBIndexPage*>(RetrieveBuffer(PageNumber, false, 0, 0, FoundChanges));
  if (page == nullptr) return nullptr;
  if (!page->Valid()) {
    // The text is taken while the page is still held, because the page may not be touched after
    // its release. The release has to come before the raise, as the caller receives no page to
    // give back.
    const std::u16string detail = page->InvalidText();
    ReleaseBuffer(page);
    RaiseCorruptError(detail);
  }
  return page;
}

// The form for callers that cannot go on without the page: it returns a valid page or raises, and
// does not return null. Each successful call needs one PutPage, also on the way out of an
// exception.
TZQBIndexPage* TZQBIndexManager::GetPage(int32_t PageNumber) {
  bool foundChanges = false;
  TZQBIndexPage* page = GetPage(PageNumber, foundChanges);
  // A change found on the way (the caches were dropped) is read again once.
  if (page == nullptr) page = GetPage(PageNumber, foundChanges);
  if (page == nullptr)
    RaiseCorruptError(
        FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  return page;
}

void TZQBIndexManager::PutPage(TZQBIndexPage* Page) { ReleaseBuffer(Page); }

// Gives how many pages no tree can account for, by the stored counters alone: an upper limit for
// the length of the free list. With a last page of 10 and one index of 1 internal and 4 external
// pages, the trees hold 6 with the root, which leaves 4.
int32_t TZQBIndexManager::FreePageRoom(bool Growing) const {
  int64_t held = 0;
  for (const TZQBIndexHeader& h : FIndexHeaders) {
    held += int64_t(std::max(h.InternalPages, 0)) + std::max(h.ExternalPages, 0);
    // A root above the leaves is in neither page counter, so it is added here once there are two
    // leaves or more. A tree of one leaf has that leaf as its root, and it is counted as external
    // already.
    if (h.RootNumber != 0 && h.ExternalPages >= 2) ++held;
  }
  // When a new root is being asked for, the rule above has counted it before it exists. Taking one
  // off keeps the last free page available to it.
  if (Growing) --held;
  return int32_t(std::clamp<int64_t>(int64_t(LastNumber()) - held, 0, std::numeric_limits<int32_t>::max()));
}

TZQBIndexPage* TZQBIndexManager::GetNextFreePage(int32_t NewPageType) {
  MoveTreeStamp();
  // Noted before the number is taken, because only a page from the list carries a link to follow;
  // with an empty list there is no next free page to read from it.
  const bool fromFreeList = FNextFreeNumber != 0;
  const int32_t number = GetNextFreeNumber();
  // A page the trees hold is never handed out, however the list led to it.
  if (fromFreeList && FreePageRoom(NewPageType == ZQBIndexRootPage) < 1)
    RaiseCorruptError(
        FormatMessageText(u"Invalid next free %s pointer (%s)", {GetBufferName(), IntToString(number)}));
  bool foundChanges = false;
  auto* page = static_cast<TZQBIndexPage*>(RetrieveBuffer(number, false, 0, 0, foundChanges));
  if (page == nullptr)
    page = static_cast<TZQBIndexPage*>(RetrieveBuffer(number, false, 0, 0, foundChanges));
  if (page == nullptr)
    RaiseCorruptError(
        FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  if (fromFreeList) {
    // The link must be read before Initialize below resets the page. A page that names itself is
    // refused too, since the head would then stay on a page already in use.
    const int32_t next = page->NextNumber();
    // The list must lead to pages of the file, or it would hand out pages
    // still in use by a tree.
    if (next < 0 || next > LastNumber() || next == number) {
      ReleaseBuffer(page);
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(next)}));
    }
    SetNextFreeNumber(next);
  }
  page->Initialize();
  page->SetPageType(NewPageType);
  page->SetModified(true);
  // Internal pages count as internal, and leaves as external even when the leaf is also the root.
  // A root above the leaves changes neither counter, which FreePageRoom and VerifyPage both allow
  // for. The counters are those of the active index, so it must be the one the page is for.
  if (NewPageType == ZQBIndexInternalPage) {
    IncInternalPages();
  } else if (NewPageType >= ZQBIndexExternalPage) {
    ++MutableHeader().ExternalPages;
    FModified = true;
  }
  return page;
}

// Puts the page at the front of the free list: with a head of 7, freeing page 12 makes 12 point to
// 7 and the head become 12. The counters of the active index go down by the page's type, so that
// index must own the page. The page stays held, and the caller still has to put it back.
void TZQBIndexManager::SetNextFreePage(TZQBIndexPage* FreePage) {
  MoveTreeStamp();
  const int32_t type = FreePage->PageType();
  if (type == ZQBIndexInternalPage) {
    DecInternalPages();
  } else if (type >= ZQBIndexExternalPage) {
    --MutableHeader().ExternalPages;
    FModified = true;
  }
  FreePage->SetNextNumber(FNextFreeNumber);
  FreePage->SetModified(true);
  SetNextFreeNumber(FreePage->Number());
}

// Takes up to Count pages off the front of the list and returns their numbers, fewer if the list
// ends first. The pages are neither initialized nor entered in a tree's counters; that is left to
// the caller.
std::vector<int32_t> TZQBIndexManager::TakeFreePages(int32_t Count) {
  std::vector<int32_t> numbers;
  const int32_t last = LastNumber();
  // The trees' counters do not move while the pages are taken.
  const int32_t room = FreePageRoom();
  TZQBBitmap taken;
  taken.SetBitCount(last);
  while (int32_t(numbers.size()) < Count && FNextFreeNumber != 0) {
    const int32_t number = FNextFreeNumber;
    // The bitmap catches a list that runs in a circle: with 4, 9 and 4 again, the third step finds
    // 4 already taken. The room test stops a list that is longer than the number of pages outside
    // the trees.
    if (number < 1 || number > last || taken.BitSet(number) || int32_t(numbers.size()) >= room)
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(number)}));
    bool foundChanges = false;
    TZQBTableFileBuffer* page = RetrieveBuffer(number, false, 0, 0, foundChanges);
    if (page == nullptr) page = RetrieveBuffer(number, false, 0, 0, foundChanges);
    if (page == nullptr)
      RaiseCorruptError(
          FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
    const int32_t next = page->NextNumber();
    ReleaseBuffer(page);
    if (next < 0 || next > last)
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(next)}));
    taken.SetBit(number);
    numbers.push_back(number);
    // The head moves on with each page taken, so the loop's own condition sees the end of the
    // list, and what remains of it stays linked.
    SetNextFreeNumber(next);
  }
  return numbers;
}

void TZQBIndexManager::CheckFreeListHead() {
  // A change another session made is found by the read, which reads the
  // header again: the head is then taken once more.
  for (int32_t tries = 0;; ++tries) {
    const int32_t head = FNextFreeNumber;
    if (head == 0) return;
    // Tested before the shortcut below, since the room depends on the trees' counters, which can
    // change while the head stays the same.
    if (FreePageRoom() < 1)
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(head)}));
    // A head that has passed once is not read again. LoadHeader and RestoreHeaderFields reset the
    // remembered number.
    if (head == FCheckedFreeHead) return;
    if (head < 1 || head > LastNumber())
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(head)}));
    bool foundChanges = false;
    TZQBTableFileBuffer* page = RetrieveBuffer(head, false, 0, 0, foundChanges);
    // Only one new attempt is made, and only if the read reported a change. A second failure is
    // raised, so the loop ends after two rounds at most.
    if (page == nullptr && foundChanges && tries == 0) continue;
    if (page == nullptr)
      RaiseCorruptError(
          FormatMessageText(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
    const int32_t next = page->NextNumber();
    ReleaseBuffer(page);
    if (next < 0 || next > LastNumber() || next == head)
      RaiseCorruptError(FormatMessageText(u"Invalid next free %s pointer (%s)",
                                          {GetBufferName(), IntToString(next)}));
    FCheckedFreeHead = head;
    return;
  }
}

void TZQBIndexManager::AssignTreeCounters(const TZQBIndexHeader& Value) {
  // Replaces the root number together with the counters, as the header is assigned as a whole.
  MutableHeader() = Value;
  FModified = true;
}

// ---- Whole-index operations ------------------------------------------------------------

void TZQBIndexManager::CreateIndex(int32_t IndexNumberToCreate) {
  CheckPageSize();
  const int32_t count = std::max(FIndexOwner->IndexCount(), 0);
  // The new index is normally the last; an index placed elsewhere opens
  // the header list at its position.
  while (int32_t(FIndexHeaders.size()) < count) {
    // The position is held within the list. With two headers, three indexes and a new index number
    // of 0, the empty header goes in front and the old two move to positions 1 and 2, in step with
    // their definitions.
    const size_t at = std::min(size_t(std::max(IndexNumberToCreate, 0)), FIndexHeaders.size());
    FIndexHeaders.insert(FIndexHeaders.begin() + std::ptrdiff_t(at), TZQBIndexHeader());
  }
  if (int32_t(FIndexHeaders.size()) > count) FIndexHeaders.resize(size_t(count));
  // The trees are numbered anew.
  MoveFileTreeStamp();
  FIndexTreeStamps.assign(FIndexHeaders.size(), FTreeStamp);
  FIndexNumber = IndexNumberToCreate;
  // Resets the header even if the loop added none because the list already had the right size, so
  // the new index starts out as an empty tree.
  MutableHeader() = TZQBIndexHeader();
  FModified = true;
  FlushFile(true);
}

// Puts a tree's pages on the free list, children before their parent, because the parent's entries
// are needed to find the children. Returns false only when the progress call asks to stop.
// KeysFreed adds up the leaf rows and drives the percentage against TotalKeys. The tree must
// belong to the active index, whose counters go down.
bool TZQBIndexManager::FreeIndexPages(int32_t PageNumber, int32_t TotalKeys, int32_t& KeysFreed) {
  // Recursion is bounded by the visits: a page is freed at most once.
  struct TWalk {
    TZQBBitmap Visited;
  } walk;
  walk.Visited.SetBitCount(LastNumber());
  std::function<bool(int32_t, int32_t)> freePages = [&](int32_t Number, int32_t Depth) -> bool {
    // A pointer outside the file is passed over as if done, so that the rest of a damaged tree can
    // still be freed.
    if (Number < 1 || Number > LastNumber()) return true;
    if (walk.Visited.BitSet(Number) || Depth > kMaxTreeDepth) {
      ++FOrphanedPages;
      return true;
    }
    walk.Visited.SetBit(Number);
    TZQBIndexPage* page = GetPage(Number);
    bool result = true;
    try {
      // GetPage accounts for one use. A higher count means someone else holds the page, so it is
      // not put on the free list but counted as orphaned.
      if (page->UseCount() > 1) {
        ++FOrphanedPages;
      } else if (page->IsLeaf()) {
        KeysFreed += page->RowCount();
        SetNextFreePage(page);
      } else {
        TZQBIndexKey key(CharacterSet(), page->OwnerIndex());
        key.SetIndexPage(page);
        key.First();
        for (int32_t i = 0; i < page->RowCount() && result; ++i) {
          if (i > 0) key.Next();
          if (!freePages(key.Number(), Depth + 1)) {
            result = false;
            break;
          }
          if (!FTableManager->CheckProgressInterval(Percent(KeysFreed, TotalKeys))) result = false;
        }
        // After a stop the parent is not freed, although some of its children may be on the list
        // already. The file must not be kept in that state, which is why DropIndex calls
        // AbortWrite.
        if (result) SetNextFreePage(page);
      }
    } catch (...) {
      PutPage(page);
      throw;
    }
    PutPage(page);
    return result;
  };
  return freePages(PageNumber, 0);
}

void TZQBIndexManager::AlterIndex(int32_t IndexNumberToAlter) {
  FIndexNumber = IndexNumberToAlter;
  if (RootNumber() != 0) {
    int32_t freed = 0;
    FreeIndexPages(RootNumber(), ExternalKeys(), freed);
  }
  // Reset only after the pages are freed: SetNextFreePage counts down from the stored values, and
  // with zeros in their place the first internal page would raise an error.
  MutableHeader() = TZQBIndexHeader();
  FModified = true;
  FlushFile(true);
}

bool TZQBIndexManager::DropIndex(int32_t IndexNumberToDrop) {
  FIndexNumber = IndexNumberToDrop;
  if (RootNumber() != 0) {
    int32_t freed = 0;
    if (!FreeIndexPages(RootNumber(), ExternalKeys(), freed)) {
      // The user stopped the work halfway, so the changes are given up and the index keeps its
      // header in the list.
      AbortWrite();
      return false;
    }
    SetRootNumber(0);
  }
  // The headers behind the erased one move down by a place: after dropping 1 of 0 to 3, the former
  // 2 and 3 are 1 and 2. All the stamps are renewed below because they go by position.
  if (IndexNumberToDrop >= 0 && IndexNumberToDrop < int32_t(FIndexHeaders.size()))
    FIndexHeaders.erase(FIndexHeaders.begin() + IndexNumberToDrop);
  MoveFileTreeStamp();
  FIndexTreeStamps.assign(FIndexHeaders.size(), FTreeStamp);
  FModified = true;
  FlushFile(true);
  FIndexNumber = 0;
  // Cached pages may still name the dropped index's definition.
  ClearCache(false);
  return true;
}

// Calls Visit for each reachable page once, a parent before its children and the children in key
// order. Bad numbers, pages seen before and too deep levels are skipped without an error, so
// totals taken from a damaged tree may be too low. Visit must not release the page, which stays
// held until its whole subtree is done.
void TZQBIndexManager::WalkPages(int32_t PageNumber, int32_t Depth,
                                 const std::function<void(TZQBIndexPage*)>& Visit) {
  TZQBBitmap visited;
  visited.SetBitCount(LastNumber());
  std::function<void(int32_t, int32_t)> walk = [&](int32_t Number, int32_t Level) {
    if (Number < 1 || Number > LastNumber() || visited.BitSet(Number) || Level > kMaxTreeDepth)
      return;
    visited.SetBit(Number);
    TZQBIndexPage* page = GetPage(Number);
    try {
      Visit(page);
      // The loop below uses the first entry before it asks for the next, so a page without keys
      // has to be kept out.
      if (!page->IsLeaf() && page->KeyCount() > 0) {
        TZQBIndexKey key(CharacterSet(), page->OwnerIndex());
        key.SetIndexPage(page);
        key.First();
        do {
          walk(key.Number(), Level + 1);
        } while (key.Next());
      }
    } catch (...) {
      PutPage(page);
      throw;
    }
    PutPage(page);
  };
  walk(PageNumber, Depth);
}

int64_t TZQBIndexManager::CalculateSpace(int32_t IndexNumberToCalculate) {
  // The index asked for becomes the active one and stays so after the call. This goes for the
  // other calculations by index number and for DumpIndex as well.
  FIndexNumber = IndexNumberToCalculate;
  int64_t space = 0;
  if (RootNumber() != 0)
    WalkPages(RootNumber(), 0, [&](TZQBIndexPage* Page) { space += Page->TotalPageSize(); });
  return space;
}

int64_t TZQBIndexManager::CalculateSlackSpace(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  int64_t slack = 0;
  const int32_t pageSize = GetBufferSize();
  if (RootNumber() != 0)
    WalkPages(RootNumber(), 0,
              [&](TZQBIndexPage* Page) { slack += pageSize - Page->TotalPageSize(); });
  return slack;
}

int32_t TZQBIndexManager::CalculateInternalPages(int32_t IndexNumberToCalculate) {
  FIndexNumber = IndexNumberToCalculate;
  int32_t pages = 0;
  if (RootNumber() != 0)
    WalkPages(RootNumber(), 0, [&](TZQBIndexPage* Page) {
      // A root above the leaves has a type of its own and is left out, which matches the stored
      // InternalPages counter.
      if (Page->PageType() == ZQBIndexInternalPage) ++pages;
    });
  return pages;
}

int64_t TZQBIndexManager::GetCostForCount(int32_t Value) {
  const int64_t average = AverageExternalKeys();
  int64_t pages = 1;
  // Rounds up to whole pages: 250 rows at an average of 100 per page give (250 + 99) / 100 = 3
  // pages. With no average yet, or a Value within one page, the cost is that of a single page.
  if (average > 0 && average < Value) pages = (int64_t(Value) + average - 1) / average;
  return pages * GetBufferSize();
}

// ---- Dump ----------------------------------------------------------------------------------

std::u16string TZQBIndexManager::DumpIndex(int32_t IndexNumberToDump, bool RowIDs) {
  FIndexNumber = IndexNumberToDump;
  std::u16string text;
  if (RootNumber() != 0) DumpPage(RootNumber(), true, RowIDs, text);
  return text;
}

void TZQBIndexManager::DumpPage(int32_t PageNumber, bool Recursive, bool RowIDs,
                                std::u16string& Text) {
  static const char16_t* const kTitles[] = {u"\r\n\r\nRoot Page # ", u"\r\n\r\nInternal Page # ",
                                            u"\r\n\r\nExternal Page # ",
                                            u"\r\n\r\nRoot/External Page # "};
  const std::u16string line(30, u'=');
  auto dumpOne = [&](TZQBIndexPage* Page) {
    // The clamp keeps a damaged page type from reading outside the four titles.
    Text += kTitles[std::clamp(Page->PageType(), 0, 3)];
    // The scope prefix is needed because the parameter Text hides the helper function of the same
    // name.
    Text += ::Text(Page->Number());
    Text += u"\r\n" + line;
    Text += u"\r\nPrior Page #: " + ::Text(Page->PriorNumber());
    Text += u"\r\nNext Page #: " + ::Text(Page->NextNumber());
    Text += u"\r\nKey Count: " + ::Text(Page->KeyCount());
    Text += u"\r\nRow Count: " + ::Text(Page->RowCount());
    Text += u"\r\nTotal Page Size: " + ::Text(Page->TotalPageSize());
    Text += u"\r\n" + line + u"\r\n";
    TZQBIndexKey key(CharacterSet(), Page->OwnerIndex());
    key.SetIndexPage(Page);
    for (int32_t k = 0; k < Page->KeyCount(); ++k) {
      key.MoveTo(k);
      for (int32_t i = 0; i < key.Count(); ++i) {
        TZQBValue* value = key.Items(i);
        Text += i == 0 ? u"\r\n" : u"|";
        Text += value->Null() ? std::u16string(u"NULL") : value->AsString();
      }
      Text += u"\r\n";
      if (Page->UniqueKeys()) {
        // A unique page has one number per key: a row in a leaf, a child page above. Other pages
        // list several rows under a key, so only the first is shown unless RowIDs asks for them
        // all.
        Text += u"\r\nRow/Page Pointer: " + ::Text(key.Number());
      } else {
        const int32_t rows = key.RowCount();
        Text += u"\r\nRow Count: " + ::Text(rows);
        Text += u"\r\nFirst Row ID: " + ::Text(key.GetRowID());
        Text += u"\r\nFirst Row/Page Pointer: " + ::Text(key.Number());
        if (RowIDs) {
          for (int32_t r = 0; r < rows; ++r) {
            key.MoveToRow(r);
            Text += r == 0 ? u"\r\n" : u"|";
            Text += ::Text(key.GetRowID()) + u"-" + ::Text(key.Number());
          }
        }
      }
      Text += u"\r\n";
    }
  };
  if (Recursive)
    WalkPages(PageNumber, 0, dumpOne);
  else {
    TZQBIndexPage* page = GetPage(PageNumber);
    try {
      dumpOne(page);
    } catch (...) {
      PutPage(page);
      throw;
    }
    PutPage(page);
  }
}

// ---- Verification ----------------------------------------------------------------------

bool TZQBIndexManager::VerifyFile(bool& FoundErrors, bool RepairErrors) {
  const bool result = TZQBTableFileManager::VerifyFile(FoundErrors, RepairErrors);
  // False from the base means the run was stopped and not that errors were found; those are
  // reported through FoundErrors.
  if (!result) return result;
  const int32_t last = LastNumber();
  const int32_t count = std::min<int32_t>(FIndexOwner->IndexCount(), int32_t(FIndexHeaders.size()));
  for (int32_t i = 0; i < count; ++i) {
    TZQBIndexHeader& header = FIndexHeaders[size_t(i)];
    if (header.RootNumber >= 0 && header.RootNumber <= last) continue;
    TZQBIndexDefinition* index = FIndexOwner->GetIndex(i);
    ReportVerifyError(FormatMessageText(u"Invalid root %s pointer (%s)",
                                        {GetBufferName(), Text(header.RootNumber)}),
                      index->TypeName(), index->Name(), RepairErrors);
    if (RepairErrors) {
      // With the bad number set to 0, later walks treat the tree as empty and do not follow a
      // pointer out of the file.
      header.RootNumber = 0;
      FModified = true;
    }
    FoundErrors = true;
  }
  return result;
}

// Checks a page and, through its entries, the tree below it, while Counters adds up what is really
// there. False means only that the user stopped; damage is told through IndexErrors. Visited is
// shared with the free list and the other trees, so a page used twice in the file shows up. Rows
// belongs to one index.
bool TZQBIndexManager::VerifyPage(bool& IndexErrors, bool RepairErrors, TZQBBitmap& Visited,
                                  TZQBBitmap& Rows, int32_t PageNumber, TZQBIndexKey* ParentKey,
                                  int32_t Total, TZQBIndexHeader& Counters) {
  TZQBTableFileOwner& t = *FTableManager;
  TZQBIndexDefinition* index = ActiveIndex();
  const std::u16string name = GetBufferName();
  const std::u16string page = Text(PageNumber);
  // The pages the file holds (VerifyBuffers sizes Visited by them).
  const int32_t last = Visited.BitCount();
  auto finding = [&](const std::u16string& Template, const TZQBStringsArray& Args) {
    ReportVerifyError(FormatMessageText(Template, Args), index->TypeName(), index->Name(),
                      RepairErrors);
    IndexErrors = true;
  };
  bool result = true;
  TZQBIndexPage* indexPage = nullptr;
  try {
    indexPage = GetPage(PageNumber);
    // Marked before its children are read, so that an entry leading back to this page or to one
    // above it is reported and not followed.
    Visited.SetBit(PageNumber);
    TZQBIndexKey key(CharacterSet(), index);
    key.SetIndexPage(indexPage);
    key.First();
    const int32_t next = indexPage->NextNumber();
    if (next < 0 || next > last) {
      finding(u"Invalid next %s %s pointer (%s)", {name, page, Text(next)});
    } else if (next != 0 && Visited.BitSet(next)) {
      finding(u"Recursive next %s pointer (%s)", {name, Text(next)});
    } else if (indexPage->IsLeaf() &&
               (indexPage->PriorNumber() < 0 || indexPage->PriorNumber() > last)) {
      finding(u"Invalid prior %s %s pointer (%s)", {name, page, Text(indexPage->PriorNumber())});
    } else if (indexPage->KeyCount() == 0) {
      finding(u"Invalid %s %s key count (%s)", {name, page, Text(indexPage->KeyCount())});
    } else if (ParentKey != nullptr && key.Compare(ParentKey, 0, false) != 0) {
      finding(u"Invalid %s %s key value (%s)", {name, page, ValuesToCommaText(&key)});
    } else if (indexPage->IsLeaf()) {
      const int32_t rowLast = FIndexOwner->RowFileLastNumber();
      const bool text = index->TextIndex();
      do {
        const int32_t number = key.Number();
        if (number < 1 || number > rowLast) {
          finding(u"Invalid %s %s key row pointer (%s)", {name, page, Text(number)});
          break;
        }
        // Outside text indexes a row may appear only once in the whole tree, and Rows keeps the
        // rows of all leaves visited so far. In a text index the same row can stand under several
        // keys, so the test is left out.
        if (!text && Rows.BitSet(number)) {
          finding(u"Duplicate %s %s key row pointer (%s)", {name, page, Text(number)});
          break;
        }
        Rows.SetBit(number);
      } while (key.Next());
      ++Counters.ExternalPages;
      Counters.ExternalKeys += indexPage->RowCount();
    } else {
      // A key of its own for the descent: it is passed down as ParentKey and must stay on the
      // current entry until the child has been checked.
      TZQBIndexKey entry(CharacterSet(), index);
      entry.SetIndexPage(indexPage);
      entry.First();
      do {
        const int32_t child = entry.Number();
        if (child < 1 || child > last) {
          finding(u"Invalid %s %s key page pointer (%s)", {name, page, Text(child)});
          break;
        }
        if (Visited.BitSet(child)) {
          finding(u"Invalid recursive %s %s key page pointer (%s)", {name, page, Text(child)});
          break;
        }
        if (!VerifyPage(IndexErrors, RepairErrors, Visited, Rows, child, &entry, Total, Counters)) {
          result = false;
          break;
        }
        // The first error ends the walk of this tree at each level above. The counters are then
        // incomplete, and VerifyBuffers does not compare them.
        if (IndexErrors) break;
        if (!t.CheckProgressInterval(
                Percent(int64_t(Counters.InternalPages) + Counters.ExternalPages, Total))) {
          result = false;
          break;
        }
      } while (entry.Next());
      // The root above the leaves adds neither its page nor its keys, as GetNextFreePage does not
      // count it either. Counting it here would make each tree with such a root look wrong.
      if (indexPage->PageType() == ZQBIndexInternalPage) {
        ++Counters.InternalPages;
        Counters.InternalKeys += indexPage->RowCount();
      }
    }
  } catch (const EZQBBaseException&) {
    // A page that cannot be read becomes a finding, so the verification can go on to report the
    // other indexes. If GetPage itself failed, indexPage is still null and there is nothing to put
    // back.
    ReportVerifyError(FormatMessageText(u"Error accessing %s (%s)", {name, page}), u"", u"",
                      RepairErrors);
    IndexErrors = true;
  }
  if (indexPage != nullptr) PutPage(indexPage);
  return result;
}

// Works in three steps that build on each other: the free list marks its pages, the trees are
// walked against those marks, and the results decide between mending in place and rebuilding.
// Wrong counters alone are corrected in the header, while a damaged tree makes all indexes need a
// rebuild.
bool TZQBIndexManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  TZQBTableFileOwner& t = *FTableManager;
  const std::u16string name = GetBufferName();
  // The walks and the bitmap cover the pages the file holds: a header that
  // counts more is VerifyFile's finding, not a bitmap of its size.
  const int32_t last = GetReachableLastNumber();
  const int32_t indexCount =
      std::min<int32_t>(FIndexOwner->IndexCount(), int32_t(FIndexHeaders.size()));
  bool result = TZQBTableFileManager::VerifyBuffers(FoundErrors, RepairErrors);
  if (!result) return result;
  TZQBIndexHeaders counters(static_cast<size_t>(indexCount), TZQBIndexHeader());
  // Cleared for all indexes first, so that after a full run the flags show the result of this
  // verification only.
  for (int32_t i = 0; i < FIndexOwner->IndexCount(); ++i)
    if (TZQBIndexDefinition* index = FIndexOwner->GetIndex(i)) index->SetRequiresRebuild(false);
  TZQBBitmap visited;
  visited.SetBitCount(last);
  TZQBBitmap rows;
  bool rebuild = false;
  bool freeListFinding = false;
  const int32_t savedIndexNumber = FIndexNumber;

  // 1. The free list, as far as the pages no tree holds reach by the
  // stored counters: a page it names past them (`beyond`) is judged once
  // the trees and their counters have been found sound.
  const int32_t room = std::min(FreePageRoom(), last);
  int32_t number = FNextFreeNumber;
  int32_t walked = 0;
  int32_t beyond = 0, lastWithin = 0;
  while (number >= 1 && number <= last && result) {
    // The stored counters may themselves be wrong, so a list longer than the room is no finding
    // yet. The page is noted and the verdict waits until the trees have been counted.
    if (walked >= room) {
      beyond = number;
      break;
    }
    bool foundChanges = false;
    auto* page = static_cast<TZQBIndexPage*>(RetrieveBuffer(number, false, 0, 0, foundChanges));
    if (page == nullptr) break;
    visited.SetBit(number);
    const int32_t next = page->NextNumber();
    bool finding = true;
    if (next < 0 || next > last + 1)
      ReportVerifyError(FormatMessageText(u"Invalid next free %s pointer (%s)", {name, Text(next)}),
                        u"", u"", RepairErrors);
    else if (next != 0 && visited.BitSet(next))
      ReportVerifyError(FormatMessageText(u"Recursive next %s pointer (%s)", {name, Text(next)}),
                        u"", u"", RepairErrors);
    else
      finding = false;
    if (finding) {
      FoundErrors = true;
      freeListFinding = true;
      if (RepairErrors) {
        page->SetNextNumber(0);
        // With repair on, a broken list leads to the rebuild in step 3, because the trees are not
        // checked after such a finding.
        rebuild = true;
      }
    }
    ReleaseBuffer(page);
    if (finding) break;
    // Remembers the last good page, where the list can be cut if the page after it turns out not
    // to belong there.
    lastWithin = number;
    number = next;
    if (!t.CheckProgressInterval(Percent(++walked, last))) result = false;
  }
  bool counterFinding = false;

  // 2. Every tree.
  for (int32_t i = 0; i < indexCount && result && !freeListFinding; ++i) {
    // VerifyPage takes its index definition from the active number, so that is moved along here
    // and put back after the loop.
    FIndexNumber = i;
    TZQBIndexDefinition* index = FIndexOwner->GetIndex(i);
    const TZQBIndexHeader& header = FIndexHeaders[size_t(i)];
    t.ReportVerifyStatus(0, FormatMessageText(u"Verifying %s %s (structure-only)",
                                              {index->TypeName(), index->Name()}));
    t.StartProgress();
    bool indexErrors = false;
    if (header.RootNumber != 0) {
      // Marked already means that the free list or an earlier tree holds this page.
      if (visited.BitSet(header.RootNumber)) {
        ReportVerifyError(FormatMessageText(u"Invalid recursive root %s pointer (%s)",
                                            {name, Text(header.RootNumber)}),
                          index->TypeName(), index->Name(), RepairErrors);
        indexErrors = true;
      } else {
        // Going through zero size drops the marks of the index before, whose rows would otherwise
        // count as duplicates in this one.
        rows.SetBitCount(0);
        rows.SetBitCount(FIndexOwner->RowFileLastNumber());
        // Damaged counters may add up beyond an integer: the progress total
        // is held within its range.
        const int32_t total = int32_t(std::clamp<int64_t>(
            int64_t(header.InternalPages) + header.ExternalPages, 0,
            std::numeric_limits<int32_t>::max()));
        if (!VerifyPage(indexErrors, RepairErrors, visited, rows, header.RootNumber, nullptr, total,
                        counters[size_t(i)]))
          result = false;
      }
    }
    if (result) {
      if (indexErrors) {
        FoundErrors = true;
        rebuild = true;
      } else {
        TZQBIndexHeader& stored = FIndexHeaders[size_t(i)];
        const TZQBIndexHeader& counted = counters[size_t(i)];
        // Counters are compared only for a tree without errors, so the counted value is taken as
        // right and can replace the stored one. This does not call for a rebuild, but it does hold
        // back the verdict on the free list, whose limit came from the stored values.
        auto compare = [&](const char16_t* Template, int32_t& Stored, int32_t Counted) {
          if (Stored == Counted) return;
          counterFinding = true;
          ReportVerifyError(FormatMessageText(Template, {name, Text(Stored)}), index->TypeName(),
                            index->Name(), RepairErrors);
          FoundErrors = true;
          if (RepairErrors) {
            Stored = Counted;
            FModified = true;
          }
        };
        compare(u"Invalid internal %s count (%s)", stored.InternalPages, counted.InternalPages);
        compare(u"Invalid internal %s key count (%s)", stored.InternalKeys, counted.InternalKeys);
        compare(u"Invalid external %s count (%s)", stored.ExternalPages, counted.ExternalPages);
        compare(u"Invalid external %s key count (%s)", stored.ExternalKeys, counted.ExternalKeys);
      }
    }
    t.EndProgress();
  }
  FIndexNumber = savedIndexNumber;

  // The trees whole and counted as stored, the list names a page that one
  // of them holds (or one of no use to anybody): it is cut before it.
  if (result && beyond != 0 && !freeListFinding && !rebuild && !counterFinding) {
    ReportVerifyError(FormatMessageText(u"Invalid next free %s pointer (%s)", {name, Text(beyond)}), u"", u"",
                      RepairErrors);
    FoundErrors = true;
    if (RepairErrors) {
      // Example: with room for 3 and a list of 5, 8, 2, 6, page 6 lies beyond and the link of page
      // 2 is set to 0. If not even the first page was within the room, there is no page to cut
      // after, and the head itself is cleared.
      if (lastWithin == 0) {
        SetNextFreeNumber(0);
      } else {
        bool foundChanges = false;
        if (TZQBTableFileBuffer* page = RetrieveBuffer(lastWithin, false, 0, 0, foundChanges)) {
          page->SetNextNumber(0);
          page->SetModified(true);
          ReleaseBuffer(page);
        }
      }
      FModified = true;
    }
  }

  // 3. Damaged trees are rebuilt from the rows.
  if (result && rebuild) {
    if (RepairErrors) Empty();
    // The flags are set without repair too, so the owner of the indexes can tell that a rebuild is
    // needed. All indexes are marked and not only the damaged ones, because Empty applies to the
    // whole file they share.
    for (int32_t i = 0; i < FIndexOwner->IndexCount(); ++i)
      if (TZQBIndexDefinition* index = FIndexOwner->GetIndex(i)) index->SetRequiresRebuild(true);
  }
  return result;
}
