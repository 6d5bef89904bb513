// Table manager: index DDL (create, alter, drop with the index file's backup
// copy as the way back), the index builds, the key operations of the row
// writes, constraint checks and verification (keys built into the reused
// key buffer of each index, ordinary and text-index keys inserted, updated,
// deleted, verified and searched), and the two column-value preparations of
// a row write: identity values and generated columns. See README, Table
// manager: index changes and keys.
//
// Key buffers: FKeyValues[N] belongs to index N. An ordinary key buffer
// holds references to the row values it was built from (it owns none), so a
// key is only good while those row values are; a text-index buffer owns its
// one value, the word.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbtextfilters.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/files/zqbindexbuild.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbtablemgrguards.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbtoken.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

using zqbtablemgr::TRowPin;
using zqbtablemgr::TValuesBinding;
using zqbtablemgr::TProgressBracket;

// Search retries after another session's changes dropped the cache: each
// retry reads the changed file once; a search that keeps meeting changes
// gives up with the row lock error rather than spinning.
constexpr int32_t kMaxSearchRetries = 1000;

// Trunc(Number / Last x 100) without floating point.
int32_t PercentOf(int32_t Number, int32_t Last) {
  return Last <= 0 ? 100 : int32_t(int64_t(Number) * 100 / int64_t(Last));
}

// A search that kept meeting other sessions' changes: the row lock error;
// should an override return, the error still leaves.
[[noreturn]] void RaiseSearchRetriesError(TZQBTableManager* Manager) {
  Manager->RaiseLockRowError();
  throw EZQBException(ZQBLockRowErrorCode, u"Cannot lock the row");
}

// Byte counts of an index beyond the Integer range answer its largest value.
int32_t ClampToInteger(int64_t Value) {
  return int32_t(std::min<int64_t>(Value, std::numeric_limits<int32_t>::max()));
}

bool KeyCarriesRowID(int32_t IndexType) {
  return IndexType == ZQBIndexTypeIndex || IndexType == ZQBIndexTypeForeignKey ||
         IndexType == ZQBIndexTypeUnique;
}

}  // namespace

// ---- Index backup copy --------------------------------------------------------------

void TZQBTableManager::CreateIndexBackupCopy() {
  // The copy is taken from disk: changes still waiting in the caches are
  // written first, so that putting the copy back returns to this moment.
  WritePendingChanges();
  FIndexManager->CreateBackupCopy(false);
  JournalSyncPoint("index:backed-up");
}

void TZQBTableManager::WriteIndexFileChange() {
  // The changed index file reaches the disk before the catalogue names the
  // change; the other files keep their headers (and the previous checksum)
  // until the catalogue is written (see ../database/README.md, Interrupted file exchanges).
  FIndexManager->SetModified(true);
  FIndexManager->FlushFile(Owner()->FlushWrites());
  JournalSyncPoint("index:built");
}

void TZQBTableManager::RestoreIndexBackupCopy() {
  FIndexManager->RestoreBackupCopy(false);
  DeleteIndexBackupFile();
  // What the caches hold belongs to the abandoned change, and so do the
  // headers in memory (an index build may have removed rows): the files'
  // own headers come back with the copy.
  DiscardFileBuffers();
  FRowsetManager->ReadFileHeader(false);
  FIndexManager->ReadFileHeader(false);
}

void TZQBTableManager::DropIndexBackupCopy() {
  DeleteIndexBackupFile();
  // Dropping the cached buffers never drops a change that is not written.
  WritePendingChanges();
  DiscardFileBuffers();
}

void TZQBTableManager::DeleteIndexBackupFile() {
  // The file itself stays open: only the copy goes (the base's drop would
  // also reset the open file's header in memory).
  TZQBFileManager& files = FileManager();
  const std::u16string copy = FIndexManager->FullBackupCopyFileName();
  if (files.FileExists(copy, TZQBFileOptions())) files.DeleteFile(copy);
}

void TZQBTableManager::WritePendingChanges() {
  if (InTransaction()) return;
  for (TZQBTableFileManager* file : PresentFiles())
    if (file->Modified() || file->WriteBufferCount() > 0) {
      Write(false);
      return;
    }
}

// ---- Index DDL ------------------------------------------------------------------------

bool TZQBTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  CreateIndexBackupCopy();
  bool result = false;
  try {
    CreateIndexNavigator(IndexNumber);
    CreateIndexKeyValues(IndexNumber);
    FIndexManager->CreateIndex(IndexNumber);
    result = CreateEmpty || BuildIndex(IndexNumber, false);
  } catch (...) {
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
    RestoreIndexBackupCopy();
    throw;
  }
  if (!result) {
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
    RestoreIndexBackupCopy();
    return false;
  }
  try {
    WriteIndexFileChange();
  } catch (...) {
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
    RestoreIndexBackupCopy();
    throw;
  }
  return true;
}

void TZQBTableManager::BeginAlterIndex(int32_t IndexNumber) {
  CreateIndexBackupCopy();
  try {
    FIndexManager->AlterIndex(IndexNumber);
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
  } catch (...) {
    RestoreIndexBackupCopy();
    throw;
  }
}

bool TZQBTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  bool result = false;
  try {
    FreeIndexKeyValues(IndexNumber);
    FreeIndexNavigator(IndexNumber);
    CreateIndexNavigator(IndexNumber);
    CreateIndexKeyValues(IndexNumber);
    result = BuildIndex(IndexNumber, RemoveDuplicateRows);
    if (result) {
      // Rows a build removed as duplicates are in the row file: it is written
      // with the index file.
      if (FIndexBuildDeletedRows) MarkFilesModified();
      WriteIndexFileChange();
    }
  } catch (...) {
    RestoreIndexBackupCopy();
    throw;
  }
  if (!result) {
    RestoreIndexBackupCopy();
    return false;
  }
  return true;
}

void TZQBTableManager::CancelAlterIndex(int32_t) { RestoreIndexBackupCopy(); }

bool TZQBTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  if (CreateBackup) CreateIndexBackupCopy();
  bool dropped = false;
  try {
    dropped = FIndexManager->DropIndex(IndexNumber);
    if (dropped) {
      RemoveIndexKeyValues(IndexNumber);
      RemoveIndexNavigator(IndexNumber);
      WriteIndexFileChange();
    }
  } catch (...) {
    if (CreateBackup) RestoreIndexBackupCopy();
    throw;
  }
  if (!dropped && CreateBackup) RestoreIndexBackupCopy();
  return dropped;
}

int32_t TZQBTableManager::CalculateIndexSpace(int32_t IndexNumber) {
  return ClampToInteger(FIndexManager->CalculateSpace(IndexNumber));
}

int32_t TZQBTableManager::CalculateIndexSlackSpace(int32_t IndexNumber) {
  return ClampToInteger(FIndexManager->CalculateSlackSpace(IndexNumber));
}

int32_t TZQBTableManager::CalculateIndexInternalPages(int32_t IndexNumber) {
  return FIndexManager->CalculateInternalPages(IndexNumber);
}

std::u16string TZQBTableManager::DumpIndex(int32_t IndexNumber, bool RowIDs) {
  return FIndexManager->DumpIndex(IndexNumber, RowIDs);
}

// ---- Index build ----------------------------------------------------------------------

namespace {

// Calls Action(key) for each word of Words with the key's one value set to
// the word and its row ID to RowID.
template <typename TAction>
void ForEachWordKey(TZQBIndexKeyValues* Key, const TZQBWordList& Words, int32_t RowID,
                    TAction Action) {
  for (int32_t i = 0; i < Words.NumWords(); ++i) {
    Key->Items(0)->SetAsString(Words.Words()[size_t(i)]->Value());
    Key->SetRowID(RowID);
    if (!Action(Key)) return;
  }
}

}  // namespace

namespace {

// The bytes of one row's key as a page holds them, for a bulk build. Stored
// fixed-width and character columns are copied from their row slots (the
// slot and the key column share one layout; bytes a value does not use are
// zeroed as a key written in a page has them); any other key (computed
// columns, text-index words) is written into a scratch key on a page of the
// index exactly as an insert writes it (Clear, then Assign of the key
// values) and copied from there.
class TKeyImage {
 public:
  TKeyImage(TZQBIndexManager* Manager, TZQBIndexDefinition* Index, int32_t RowSize)
      : FKeySize(Index->KeySize()),
        FPage(Manager->CreateNewPage()),
        FKey(Manager->CharacterSet(), Index) {
    TZQBMemoryStream* stream = FPage->BufferStream();
    if (stream->Size() < FPage->GetHeaderSize() + FKeySize)
      stream->SetSize(FPage->GetHeaderSize() + FKeySize);
    FKey.SetIndexPage(FPage.get());
    FKey.MoveTo(0);
    FDirect = !Index->TextIndex();
    for (int32_t i = 0; FDirect && i < Index->IndexColumnCount(); ++i) {
      TZQBRowColumn* column = Index->GetIndexColumn(i)->SourceColumn();
      auto* value = static_cast<TZQBIndexKeyValue*>(FKey.Items(i));
      TSlot slot;
      slot.RowOffset = column->RowOffset();
      slot.KeyOffset = value->KeyOffset();
      slot.Size = column->Size() + 1;
      const TZQBSlotComparator comparator(*value, *value);
      slot.Width = comparator.Covered() ? comparator.Width() : 0;
      slot.Text = column->DataType() == ZQB_DT_CHAR;
      slot.Variable = column->SubType() == ZQB_ST_VARIABLE;
      slot.Boolean = column->DataType() == ZQB_DT_BOOLEAN;
      slot.Unit = Manager->CharacterSet() == 1 ? 2 : 1;
      slot.Length = std::max(column->Length(), 0);
      if (column->Computed() || (!slot.Text && slot.Width == 0) ||
          slot.RowOffset + slot.Size > RowSize || slot.KeyOffset + slot.Size > FKeySize ||
          (slot.Text && slot.Variable && 3 + slot.Length * slot.Unit > slot.Size) ||
          (!slot.Text && slot.Width + 1 > slot.Size))
        FDirect = false;
      FSlots.push_back(slot);
    }
  }

  // The key can be copied from the row's slots.
  bool Direct() const { return FDirect; }

  void FromRow(const uint8_t* Row, uint8_t* Key) const {
    for (const TSlot& slot : FSlots) {
      const uint8_t* from = Row + slot.RowOffset;
      uint8_t* to = Key + slot.KeyOffset;
      if (from[0] == 0) continue;  // NULL: the zeroed slot
      to[0] = 1;
      if (!slot.Text) {
        std::memcpy(to + 1, from + 1, size_t(slot.Width));
        if (slot.Boolean) to[1] = from[1] != 0 ? 1 : 0;
      } else if (!slot.Variable) {
        std::memcpy(to + 1, from + 1, size_t(slot.Size - 1));
      } else {
        const int32_t count =
            std::min<int32_t>(int32_t(from[1] | (from[2] << 8)), slot.Length);
        to[1] = uint8_t(count & 0xFF);
        to[2] = uint8_t((count >> 8) & 0xFF);
        if (count > 0) std::memcpy(to + 3, from + 3, size_t(count * slot.Unit));
      }
    }
  }

  // Writes Values into the scratch key as an insert does and copies it out.
  void FromValues(TZQBKeyValues* Values, uint8_t* Key) {
    FKey.MoveTo(0);
    FKey.Clear();
    FKey.Assign(Values);
    std::memcpy(Key, FPage->BufferStream()->Memory() + FKey.PageOffset(), size_t(FKeySize));
  }

 private:
  struct TSlot {
    int32_t RowOffset = 0;
    int32_t KeyOffset = 0;
    int32_t Size = 0;
    int32_t Width = 0;
    bool Text = false;
    bool Variable = false;
    bool Boolean = false;
    int32_t Unit = 1;
    int32_t Length = 0;
  };
  int32_t FKeySize;
  std::unique_ptr<TZQBIndexPage> FPage;
  TZQBIndexKey FKey;
  std::vector<TSlot> FSlots;
  bool FDirect = false;
};

// The status byte of a row buffer (zqbrowfile.h).
constexpr int32_t kRowStatusOffset = 4;

// The row ID of a row buffer: the Integer of column 0 (0 when NULL).
int32_t RowIDOfBuffer(const uint8_t* Row) {
  if (Row[17] == 0) return 0;
  return int32_t(uint32_t(Row[18]) | (uint32_t(Row[19]) << 8) | (uint32_t(Row[20]) << 16) |
                 (uint32_t(Row[21]) << 24));
}

}  // namespace

bool TZQBTableManager::CanBuildIndexInBulk(int32_t IndexNumber) {
  TZQBIndexDefinition* definition = GetIndex(IndexNumber);
  if (definition == nullptr ||
      !TZQBIndexBuilder::Supports(definition, FIndexManager->CharacterSet()))
    return false;
  FIndexManager->SetIndexNumber(IndexNumber);
  return FIndexManager->RootNumber() == 0;
}

bool TZQBTableManager::BuildIndexInBulk(TZQBRowsetManager* Rows, int32_t IndexNumber,
                                        bool RemoveDuplicateRows,
                                        std::vector<int32_t>& DuplicateRows, int32_t& FailedRow) {
  DuplicateRows.clear();
  FailedRow = 0;
  TZQBIndexDefinition* definition = GetIndex(IndexNumber);
  const bool text = definition->TextIndex();
  TZQBIndexBuilder builder(FIndexManager.get(), IndexNumber);
  TKeyImage image(FIndexManager.get(), definition, Rows->BufferSize());
  TZQBIndexKeyValues* keyValues = FKeyValues.at(size_t(IndexNumber)).get();
  TZQBRowsetRowValues values(Rows, true);
  const bool carriesRowID = text || KeyCarriesRowID(definition->IndexType());
  const int32_t last = Rows->LastNumber();
  builder.Reserve(text ? int64_t(last) : int64_t(Rows->RowCount()));
  bool proceed = true;
  const bool direct = image.Direct() && Rows->WriteBufferCount() == 0;
  if (direct) {
    // The keys come from the row slots: the rows are read straight from the
    // file in runs of about 1 MB, past the cache, which holds nothing newer.
    const int32_t rowSize = Rows->BufferSize();
    const int32_t run = std::max(1, ZQBTableFileMaxWriteRunSize / std::max(rowSize, 1));
    for (int32_t first = 1; proceed && first <= last; first += run) {
      const int32_t count = std::min(run, last - first + 1);
      const uint8_t* bytes = Rows->ReadDirectBuffers(first, count);
      for (int32_t k = 0; proceed && k < count; ++k, bytes += rowSize) {
        const int32_t i = first + k;
        if (bytes[kRowStatusOffset] != ZQBRowStatusDeleted)
          image.FromRow(bytes, builder.AddEntry(carriesRowID ? RowIDOfBuffer(bytes) : 0, i));
        // The progress every 256 rows and at the end of each run: asking
        // for every row costs more than the row itself.
        if ((i & 255) == 0 || k + 1 == count) proceed = CheckProgressInterval(PercentOf(i, last));
      }
    }
  }
  for (int32_t i = 1; !direct && proceed && i <= last; ++i) {
    TZQBRowsetRow* row = Rows->GetRow(i, true, 1, Rows->MaxReadAheadBufferCount());
    TRowPin pin(Rows, row);
    if (row->Status() != ZQBRowStatusDeleted) {
      const uint8_t* bytes = row->BufferStream()->Memory();
      if (image.Direct()) {
        image.FromRow(bytes, builder.AddEntry(carriesRowID ? RowIDOfBuffer(bytes) : 0, i));
      } else {
        TValuesBinding binding(values, row);
        if (text) {
          const std::unique_ptr<TZQBWordList> words = BuildIndexWordList(&values, IndexNumber);
          const int32_t rowID = values.Items(0)->AsInteger();
          ForEachWordKey(keyValues, *words, rowID, [&](TZQBIndexKeyValues* Key) {
            image.FromValues(Key, builder.AddEntry(rowID, i));
            return true;
          });
        } else {
          BuildIndexKey(&values, IndexNumber, true);
          image.FromValues(keyValues, builder.AddEntry(keyValues->RowID(), i));
          keyValues->DeleteAll();
        }
      }
    }
    proceed = CheckProgressInterval(PercentOf(i, last));
  }
  if (!proceed) return false;
  builder.Sort();
  if (!builder.DuplicateRows().empty()) {
    if (!RemoveDuplicateRows) {
      FailedRow = builder.DuplicateRows().front();
      FIndexManager->RaiseCorruptError(
          FormatMessageText(ZQBIndexDuplicateKeysText, {definition->Name()}));
    }
    DuplicateRows = builder.DuplicateRows();
  }
  builder.Write(Owner()->FlushWrites());
  return true;
}

bool TZQBTableManager::DeferIndex(int32_t IndexNumber) {
  if (FDeferredIndex >= 0 || !CanBuildIndexInBulk(IndexNumber)) return false;
  FDeferredIndex = IndexNumber;
  return true;
}

void TZQBTableManager::BuildDeferredIndex() {
  const int32_t index = FDeferredIndex;
  if (index < 0) return;
  FDeferredIndex = -1;
  std::vector<int32_t> duplicateRows;
  int32_t failedRow = 0;
  FProgressMuted = true;
  try {
    BuildIndexInBulk(FRowsetManager.get(), index, false, duplicateRows, failedRow);
  } catch (...) {
    FProgressMuted = false;
    throw;
  }
  FProgressMuted = false;
}

bool TZQBTableManager::BuildIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  TProgressBracket progress(this);
  if (CanBuildIndexInBulk(IndexNumber)) {
    std::vector<int32_t> duplicateRows;
    int32_t failedRow = 0;
    const bool proceed = BuildIndexInBulk(FRowsetManager.get(), IndexNumber, RemoveDuplicateRows,
                                          duplicateRows, failedRow);
    if (proceed && !duplicateRows.empty()) RemoveIndexBuildRows(IndexNumber, duplicateRows);
    return proceed;
  }
  TZQBRowsetRowValues values(FRowsetManager.get(), true);
  TZQBIndexDefinition* definition = GetIndex(IndexNumber);
  const bool text = definition->TextIndex();
  // The index file's own text for a duplicate key of this index: the only
  // insert failure a build absorbs, and only when it removes such rows.
  const std::u16string duplicateText =
      FormatMessageText(ZQBIndexDuplicateKeysText, {definition->Name()});
  std::vector<int32_t> duplicateRows;
  const int32_t last = FRowsetManager->LastNumber();
  bool proceed = true;
  for (int32_t i = 1; proceed && i <= last; ++i) {
    TZQBRowsetRow* row =
        FRowsetManager->GetRow(i, true, 1, FRowsetManager->MaxReadAheadBufferCount());
    TRowPin pin(FRowsetManager.get(), row);
    if (row->Status() != ZQBRowStatusDeleted) {
      TValuesBinding binding(values, row);
      if (text) {
        InsertTextIndexKeys(&values, i, IndexNumber);
      } else {
        try {
          InsertIndexKey(&values, i, IndexNumber);
        } catch (const EZQBException& E) {
          if (!RemoveDuplicateRows || E.ErrorCode() != ZQBTableFileCorruptErrorCode ||
              E.ErrorMsg().find(duplicateText) == std::u16string::npos)
            throw;
          duplicateRows.push_back(i);
        }
      }
    }
    proceed = CheckProgressInterval(PercentOf(i, last));
  }
  if (proceed && !duplicateRows.empty()) RemoveIndexBuildRows(IndexNumber, duplicateRows);
  return proceed;
}

void TZQBTableManager::RemoveIndexBuildRows(int32_t IndexNumber,
                                            const std::vector<int32_t>& RowNumbers) {
  TZQBRowsetRowValues values(FRowsetManager.get(), true);
  // First the rows' keys in the other indexes that are intact (an index
  // marked for rebuilding gets its keys from its own build): these changes
  // are all in the index file, which the caller can still put back.
  for (int32_t number : RowNumbers) {
    TZQBRowsetRow* row = FRowsetManager->GetRow(number, false, 0, 1);
    TRowPin pin(FRowsetManager.get(), row);
    TValuesBinding binding(values, row);
    for (int32_t i = 0; i < int32_t(FIndexNavigators.size()); ++i) {
      if (i == IndexNumber || !FIndexNavigators[size_t(i)]) continue;
      TZQBIndexDefinition* definition = GetIndex(i);
      if (definition == nullptr || definition->RequiresRebuild()) continue;
      if (definition->TextIndex())
        DeleteTextIndexKeys(&values, number, i);
      else
        DeleteIndexKey(&values, number, i);
    }
  }
  // Then the rows themselves, through the row file's delete: onto the free
  // list and out of the row count.
  for (int32_t number : RowNumbers) {
    int32_t updateCounter = 0;
    FRowsetNavigator->Delete(nullptr, number, updateCounter);
    FIndexBuildDeletedRows = true;
  }
}

// ---- Navigators and key buffers -------------------------------------------------------

void TZQBTableManager::CreateIndexNavigator(int32_t IndexNumber) {
  const size_t count = size_t(std::max(FTable->Indexes()->Count(), IndexNumber + 1));
  if (FIndexNavigators.size() < count) FIndexNavigators.resize(count);
  FIndexNavigators[size_t(IndexNumber)] =
      std::make_unique<TZQBIndexNavigator>(FIndexManager.get(), IndexNumber);
}

void TZQBTableManager::CreateIndexKeyValues(int32_t IndexNumber) {
  DropKeyColumnPlans();
  const size_t count = size_t(std::max(FTable->Indexes()->Count(), IndexNumber + 1));
  if (FKeyValues.size() < count) FKeyValues.resize(count);
  TZQBIndexDefinition* definition = GetIndex(IndexNumber);
  const int32_t characterSet = Owner()->CharacterSet();
  std::unique_ptr<TZQBIndexKeyValues> key;
  if (definition->TextIndex())
    key = std::make_unique<TZQBContainedIndexKeyValues>(characterSet, definition);
  else
    key = std::make_unique<TZQBIndexKeyValues>(characterSet, definition);
  key->SetCapacity(definition->IndexColumnCount());
  FKeyValues[size_t(IndexNumber)] = std::move(key);
}

void TZQBTableManager::FreeIndexNavigator(int32_t IndexNumber) {
  if (IndexNumber >= 0 && size_t(IndexNumber) < FIndexNavigators.size())
    FIndexNavigators[size_t(IndexNumber)].reset();
}

void TZQBTableManager::FreeIndexKeyValues(int32_t IndexNumber) {
  DropKeyColumnPlans();
  if (IndexNumber >= 0 && size_t(IndexNumber) < FKeyValues.size())
    FKeyValues[size_t(IndexNumber)].reset();
}

void TZQBTableManager::RemoveIndexNavigator(int32_t IndexNumber) {
  if (IndexNumber < 0 || size_t(IndexNumber) >= FIndexNavigators.size()) return;
  FIndexNavigators.erase(FIndexNavigators.begin() + IndexNumber);
  FIndexNavigators.resize(size_t(std::max(FTable->Indexes()->Count() - 1, 0)));
  for (size_t i = size_t(IndexNumber); i < FIndexNavigators.size(); ++i)
    if (FIndexNavigators[i]) FIndexNavigators[i]->RenumberIndex(int32_t(i));
}

void TZQBTableManager::RemoveIndexKeyValues(int32_t IndexNumber) {
  DropKeyColumnPlans();
  if (IndexNumber < 0 || size_t(IndexNumber) >= FKeyValues.size()) return;
  FKeyValues.erase(FKeyValues.begin() + IndexNumber);
  FKeyValues.resize(size_t(std::max(FTable->Indexes()->Count() - 1, 0)));
}

TZQBIndexKeyValues* TZQBTableManager::GetIndexKeyValues(int32_t IndexNumber) {
  return FKeyValues.at(size_t(IndexNumber)).get();
}

// ---- Keys -----------------------------------------------------------------------------

void TZQBTableManager::BuildIndexKey(TZQBRowValues* RowValues, int32_t IndexNumber,
                                     bool IncludeRowID) {
  TZQBIndexKeyValues* key = FKeyValues.at(size_t(IndexNumber)).get();
  if (IndexNumber == FProbedIndex) FProbedKeyRows = nullptr;
  TZQBIndexDefinition* definition = key->OwnerIndex();
  if (definition->TextIndex()) {
    // A text-index key is one word the buffer owns; the whole value of the
    // indexed column stands for it here.
    TZQBIndexColumnDefinition* column = definition->GetIndexColumn(0);
    key->Items(0)->SetAsString(RowValues->Items(column->SourceColumn()->Position())->AsString());
    key->SetRowID(IncludeRowID ? RowValues->Items(0)->AsInteger() : 0);
    return;
  }
  key->DeleteAll();
  const int32_t count = definition->IndexColumnCount();
  for (int32_t i = 0; i < count; ++i)
    key->Add(RowValues->Items(definition->GetIndexColumn(i)->SourceColumn()->Position()));
  key->SetRowID(IncludeRowID && KeyCarriesRowID(definition->IndexType())
                    ? RowValues->Items(0)->AsInteger()
                    : 0);
}

bool TZQBTableManager::IsIndexKeyNull(int32_t IndexNumber) {
  TZQBIndexKeyValues* key = FKeyValues.at(size_t(IndexNumber)).get();
  for (int32_t i = 0; i < key->Count(); ++i)
    if (!key->Items(i)->Null()) return false;
  return true;
}

bool TZQBTableManager::IndexKeyHasNull(int32_t IndexNumber) {
  TZQBIndexKeyValues* key = FKeyValues.at(size_t(IndexNumber)).get();
  for (int32_t i = 0; i < key->Count(); ++i)
    if (key->Items(i)->Null()) return true;
  return false;
}

bool TZQBTableManager::IndexKeyEquals(TZQBValues* Values, int32_t IndexNumber) {
  return Values->Compare(FKeyValues.at(size_t(IndexNumber)).get(), 0, false) == 0;
}

const TZQBTableManager::TKeyColumnPlan* TZQBTableManager::KeyColumnPlan(int32_t IndexNumber) {
  if (IndexNumber < 0 || size_t(IndexNumber) >= FKeyValues.size()) return nullptr;
  const TZQBIndexKeyValues* key = FKeyValues[size_t(IndexNumber)].get();
  if (key == nullptr) return nullptr;
  if (size_t(IndexNumber) < FKeyColumnPlans.size() &&
      FKeyColumnPlans[size_t(IndexNumber)].Key == key)
    return &FKeyColumnPlans[size_t(IndexNumber)];
  // The definition first: finding the catalogue changed, it syncs the
  // definitions, which drops the plans.
  TZQBIndexDefinition* definition = GetIndex(IndexNumber);
  if (FKeyValues.at(size_t(IndexNumber)).get() != key) return nullptr;
  if (FKeyColumnPlans.size() <= size_t(IndexNumber)) FKeyColumnPlans.resize(FKeyValues.size());
  TKeyColumnPlan& plan = FKeyColumnPlans[size_t(IndexNumber)];
  plan.Key = nullptr;
  plan.Columns.clear();
  const int32_t count = definition->IndexColumnCount();
  plan.Columns.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TZQBIndexColumnDefinition* column = definition->GetIndexColumn(i);
    plan.Columns.emplace_back(column->SourceColumn()->Position(), column->Collation());
  }
  plan.Key = key;
  return &plan;
}

bool TZQBTableManager::IndexKeyChanged(TZQBRowValues* RowValues, int32_t IndexNumber) {
  // The row UpdateTableRow writes: each index's answer is kept for the rest
  // of its write.
  const bool kept = FKeyChanges.Row == RowValues && IndexNumber >= 0 && IndexNumber < 64;
  const uint64_t bit = kept ? uint64_t(1) << IndexNumber : 0;
  if (kept && (FKeyChanges.Known & bit) != 0) return (FKeyChanges.Changed & bit) != 0;
  TZQBRowValues* stored = FRowsetNavigator->RowValues();
  bool changed = false;
  // The plan made for the index's current key buffer, else made now.
  const TKeyColumnPlan* plan =
      size_t(IndexNumber) < FKeyColumnPlans.size() && size_t(IndexNumber) < FKeyValues.size() &&
              FKeyColumnPlans[size_t(IndexNumber)].Key != nullptr &&
              FKeyColumnPlans[size_t(IndexNumber)].Key == FKeyValues[size_t(IndexNumber)].get()
          ? &FKeyColumnPlans[size_t(IndexNumber)]
          : KeyColumnPlan(IndexNumber);
  if (plan != nullptr) {
    for (const auto& [position, collation] : plan->Columns) {
      TZQBRowValue* value = RowValues->RowValue(position);
      if (value->Modified() && value->Compare(stored->Items(position), 0, false, collation) != 0) {
        changed = true;
        break;
      }
    }
  } else {
    // An index without a key buffer (one being altered): straight from the
    // definition.
    TZQBIndexDefinition* definition = GetIndex(IndexNumber);
    const int32_t count = definition->IndexColumnCount();
    for (int32_t i = 0; i < count && !changed; ++i) {
      TZQBIndexColumnDefinition* column = definition->GetIndexColumn(i);
      const int32_t position = column->SourceColumn()->Position();
      TZQBRowValue* value = RowValues->RowValue(position);
      changed = value->Modified() &&
                value->Compare(stored->Items(position), 0, false, column->Collation()) != 0;
    }
  }
  if (kept) {
    FKeyChanges.Known |= bit;
    if (changed) FKeyChanges.Changed |= bit;
  }
  return changed;
}

bool TZQBTableManager::RowValuesChanged(TZQBRowValues* RowValues) {
  TZQBRowValues* stored = FRowsetNavigator->RowValues();
  const int32_t count = std::min(RowValues->Count(), stored->Count());
  for (int32_t i = 0; i < count; ++i) {
    TZQBRowValue* value = RowValues->RowValue(i);
    // A computed column holds nothing of its own: its change is a change of
    // the stored columns it reads.
    if (value->Column()->Computed()) continue;
    // Compared exactly: a change of letter case only is a change too, also
    // in a column that compares without case.
    if (value->Modified() && value->Compare(stored->Items(i), 0, false, 0) != 0) return true;
  }
  return false;
}

void TZQBTableManager::InsertIndexKey(TZQBRowValues* RowValues, int32_t RowNumber,
                                      int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  BuildIndexKey(RowValues, navigator->IndexNumber(), true);
  navigator->Insert(FKeyValues[size_t(navigator->IndexNumber())].get(), RowNumber);
}

void TZQBTableManager::DeleteIndexKey(TZQBRowValues* RowValues, int32_t RowNumber,
                                      int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  BuildIndexKey(RowValues, navigator->IndexNumber(), true);
  navigator->Delete(FKeyValues[size_t(navigator->IndexNumber())].get(), RowNumber);
}

void TZQBTableManager::UpdateIndexKey(TZQBRowValues* RowValues, int32_t RowNumber,
                                      int32_t IndexNumber) {
  if (!IndexKeyChanged(RowValues, IndexNumber)) return;
  DeleteIndexKey(FRowsetNavigator->RowValues(), FRowsetNavigator->GetRowNumber(), IndexNumber);
  InsertIndexKey(RowValues, RowNumber, IndexNumber);
}

bool TZQBTableManager::VerifyIndexKey(TZQBRowValues* RowValues, int32_t RowNumber,
                                      int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  BuildIndexKey(RowValues, navigator->IndexNumber(), true);
  return navigator->Verify(FKeyValues[size_t(navigator->IndexNumber())].get(), RowNumber);
}

bool TZQBTableManager::RowIndexed(TZQBRowsetRow* Row) {
  // One index that is kept whole is enough: a deleted row has no entry in
  // any of them. Keys that wait for a bulk build, an index being built or
  // marked for a rebuild, and text indexes (words, not the row's key) tell
  // nothing.
  if (FDeferIndexKeys || FRowsetManager == nullptr) return false;
  TZQBIndexes* indexes = FTable->Indexes();
  for (int32_t i = 0; i < indexes->Count(); ++i) {
    if (i == FDeferredIndex || !IndexNavigator(i)) continue;
    TZQBIndexDefinition* index = GetIndex(i);
    if (index->TextIndex() || index->RequiresRebuild()) continue;
    TZQBRowsetRowValues values(FRowsetManager.get(), true);
    values.SetRow(Row);
    const bool found = VerifyIndexKey(&values, Row->Number(), i);
    values.SetRow(nullptr);
    return found;
  }
  return false;
}

void TZQBTableManager::CheckIndexedRowStatus(TZQBRowsetRow* Row) {
  if (Row->Status() != ZQBRowStatusDeleted || !RowIndexed(Row)) return;
  FRowsetManager->RaiseCorruptError(
      FormatMessageText(u"Invalid row %s status (%s) of a row an index names",
                        {IntToString(Row->Number()), IntToString(Row->Status())}));
}

// ---- Text indexes ---------------------------------------------------------------------

std::unique_ptr<TZQBWordList> TZQBTableManager::BuildIndexWordList(TZQBRowValues* RowValues,
                                                                   int32_t IndexNumber) {
  TZQBIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  TZQBIndexColumn* column = index->IndexColumns()->GetIndexColumn(0);
  TZQBValue* value = RowValues->Items(column->GetSourceColumn()->Position());
  const std::u16string text = value->Null() ? std::u16string() : value->AsString();
  std::u16string filterType;
  if (TZQBColumn* filterColumn = index->GetTextFilterTypeColumn()) {
    TZQBValue* filterValue = RowValues->Items(filterColumn->Position());
    if (!filterValue->Null()) filterType = filterValue->AsString();
  }
  TZQBConfig* config = FTable->Config();
  TZQBWordGenerator* generator = nullptr;
  if (config != nullptr && config->WordGenerators() != nullptr &&
      !index->WordGeneratorName().empty())
    generator = static_cast<TZQBWordGenerator*>(
        config->WordGenerators()->FindByName(index->WordGeneratorName(), true));
  TZQBStringsList words;
  GetTextIndexWords(config, generator, column->Collation(), filterType, text,
                    index->TextWordLength(), false, words);
  auto list = std::make_unique<TZQBWordList>(uint32_t(column->Collation()));
  for (int32_t i = 0; i < words.Count(); ++i) list->Add(words.Strings()[size_t(i)]);
  return list;
}


void TZQBTableManager::InsertTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber,
                                           int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  const std::unique_ptr<TZQBWordList> words = BuildIndexWordList(RowValues, IndexNumber);
  ForEachWordKey(FKeyValues.at(size_t(IndexNumber)).get(), *words, RowValues->Items(0)->AsInteger(),
                 [&](TZQBIndexKeyValues* Key) {
                   navigator->Insert(Key, RowNumber);
                   return true;
                 });
}

void TZQBTableManager::DeleteTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber,
                                           int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  const std::unique_ptr<TZQBWordList> words = BuildIndexWordList(RowValues, IndexNumber);
  ForEachWordKey(FKeyValues.at(size_t(IndexNumber)).get(), *words, RowValues->Items(0)->AsInteger(),
                 [&](TZQBIndexKeyValues* Key) {
                   navigator->Delete(Key, RowNumber);
                   return true;
                 });
}

void TZQBTableManager::UpdateTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber,
                                           int32_t IndexNumber) {
  TZQBIndex* index = FTable->Indexes()->GetIndex(IndexNumber);
  const int32_t position = index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn()->Position();
  if (!RowValues->RowValue(position)->Modified()) return;
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  TZQBIndexKeyValues* key = FKeyValues.at(size_t(IndexNumber)).get();
  TZQBRowValues* stored = FRowsetNavigator->RowValues();
  const std::unique_ptr<TZQBWordList> oldWords = BuildIndexWordList(stored, IndexNumber);
  const std::unique_ptr<TZQBWordList> newWords = BuildIndexWordList(RowValues, IndexNumber);
  const std::unique_ptr<TZQBWordList> gone = oldWords->Difference(*newWords);
  const std::unique_ptr<TZQBWordList> added = newWords->Difference(*oldWords);
  ForEachWordKey(key, *gone, stored->Items(0)->AsInteger(), [&](TZQBIndexKeyValues* Key) {
    navigator->Delete(Key, RowNumber);
    return true;
  });
  ForEachWordKey(key, *added, RowValues->Items(0)->AsInteger(), [&](TZQBIndexKeyValues* Key) {
    navigator->Insert(Key, RowNumber);
    return true;
  });
}

bool TZQBTableManager::VerifyTextIndexKeys(TZQBRowValues* RowValues, int32_t RowNumber,
                                           int32_t IndexNumber) {
  bool result = true;
  try {
    TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
    const std::unique_ptr<TZQBWordList> words = BuildIndexWordList(RowValues, IndexNumber);
    ForEachWordKey(FKeyValues.at(size_t(IndexNumber)).get(), *words,
                   RowValues->Items(0)->AsInteger(), [&](TZQBIndexKeyValues* Key) {
                     result = navigator->Verify(Key, RowNumber);
                     return result;
                   });
  } catch (const EZQBBaseException&) {
    return false;
  }
  return result;
}

// ---- Searches and rows under an index position ---------------------------------------

int32_t TZQBTableManager::SearchIndexNavigator(TZQBIndexNavigator* Navigator,
                                               TZQBValues* KeyValues) {
  for (int32_t tries = 0; tries < kMaxSearchRetries; ++tries) {
    bool foundChanges = false;
    const int32_t result = Navigator->Search(KeyValues, 0, false, foundChanges);
    if (!foundChanges) return result;
  }
  RaiseSearchRetriesError(this);
}

bool TZQBTableManager::FindIndexKey(TZQBValues* KeyValues, int32_t IndexNumber,
                                    int32_t ExcludeRowNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  if (SearchIndexNavigator(navigator, KeyValues) != 0) return false;
  if (ExcludeRowNumber == 0 || navigator->GetRowNumber() != ExcludeRowNumber) return true;
  for (int32_t tries = 0; tries < kMaxSearchRetries; ++tries) {
    bool foundChanges = false;
    const bool moved = navigator->Next(foundChanges);
    if (foundChanges) {
      // The cache was dropped: find the excluded entry again and step on.
      if (SearchIndexNavigator(navigator, KeyValues) != 0) return false;
      if (navigator->GetRowNumber() != ExcludeRowNumber) return true;
      continue;
    }
    if (!moved) return false;
    return navigator->Key()->Compare(KeyValues, 0, false) == 0;
  }
  RaiseSearchRetriesError(this);
}

bool TZQBTableManager::FindIndexKeyForInsert(TZQBIndexKeyValues* KeyValues, int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  TZQBIndexDefinition* definition = KeyValues->OwnerIndex();
  if (FDeferIndexKeys || IndexNumber == FDeferredIndex || definition == nullptr ||
      !definition->UniqueKeys() || definition->TextIndex() ||
      KeyCarriesRowID(definition->IndexType()))
    return FindIndexKey(KeyValues, IndexNumber, 0);
  FProbedKeyRows = nullptr;
  for (int32_t tries = 0; tries < kMaxSearchRetries; ++tries) {
    bool foundChanges = false;
    const int32_t result = navigator->ProbeInsert(KeyValues, foundChanges);
    if (foundChanges) continue;
    if (result == 0) return true;
    FProbedIndex = IndexNumber;
    return false;
  }
  RaiseSearchRetriesError(this);
}

void TZQBTableManager::InsertProbedIndexKey(TZQBRowValues* RowValues, int32_t RowNumber,
                                            int32_t IndexNumber) {
  // The probe's key buffer holds this row's key still: a probed key never
  // carries the row ID, so the insert's key is the probe's.
  const bool built = RowValues != nullptr && FProbedKeyRows == RowValues;
  FProbedIndex = -1;
  FProbedKeyRows = nullptr;
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  if (!built) BuildIndexKey(RowValues, navigator->IndexNumber(), true);
  navigator->InsertAtProbe(FKeyValues[size_t(navigator->IndexNumber())].get(), RowNumber);
}

bool TZQBTableManager::SearchIndexRow(TZQBRowsetRow* Row, TZQBRowValues* RowValues,
                                      int32_t IndexNumber, bool LoadRow) {
  BuildIndexKey(RowValues, IndexNumber, false);
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  const bool found = SearchIndexNavigator(navigator, FKeyValues[size_t(IndexNumber)].get()) == 0;
  if (found && LoadRow) ReadCurrentIndexRow(Row, IndexNumber);
  return found;
}

bool TZQBTableManager::ReadFirstIndexRow(TZQBRowsetRow* Row, int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  for (int32_t tries = 0; tries < kMaxSearchRetries; ++tries) {
    bool foundChanges = false;
    const bool moved = navigator->First(foundChanges);
    if (foundChanges) continue;
    if (!moved || navigator->GetRowNumber() == 0) return false;
    ReadCurrentIndexRow(Row, IndexNumber);
    return true;
  }
  RaiseSearchRetriesError(this);
}

bool TZQBTableManager::ReadNextIndexRow(TZQBRowsetRow* Row, int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  for (int32_t tries = 0; tries < kMaxSearchRetries; ++tries) {
    bool foundChanges = false;
    const bool moved = navigator->Next(foundChanges);
    if (foundChanges) continue;
    if (!moved) return false;
    ReadCurrentIndexRow(Row, IndexNumber);
    return true;
  }
  RaiseSearchRetriesError(this);
}

void TZQBTableManager::ReadCurrentIndexRow(TZQBRowsetRow* Row, int32_t IndexNumber) {
  TZQBIndexNavigator* navigator = FIndexNavigators.at(size_t(IndexNumber)).get();
  const int32_t number = navigator->GetRowNumber();
  TZQBRowsetRow* stored = FRowsetManager->GetRow(number, false, 0, 1);
  TRowPin pin(FRowsetManager.get(), stored);
  // An index names live rows only: a deleted status here is damage, and the
  // row's place may already be on the free list for the next insert.
  if (stored->Status() == ZQBRowStatusDeleted)
    FRowsetManager->RaiseCorruptError(
        FormatMessageText(u"Invalid row %s of the index %s (the row is deleted)",
                          {IntToString(number), GetIndex(IndexNumber)->Name()}));
  Row->Assign(stored);
}

// ---- Identity and generated values ----------------------------------------------------

namespace {

// A value is drawn or generated for Column only outside maintenance, or
// while the table is rebuilt row by row and the column is new in the
// alteration.
bool MayGenerate(TZQBBaseTable* Table, TZQBColumn* Column) {
  return !Table->Maintenance() ||
         (Table->AlterState().Has(asRebuildRows) && Column->OldPosition() == -1);
}

}  // namespace

void TZQBTableManager::AssignIdentityValues(TZQBRowValues* RowValues) {
  TZQBColumns* columns = FTable->Columns();
  if (!columns->HasIdentityColumns()) return;
  if (FTable->Cached() && FTable->LoadingCache()) return;
  TZQBSelectedColumns* identities = columns->IdentityColumns();
  for (int32_t i = 0; i < identities->Count(); ++i) {
    TZQBColumn* column = identities->GetColumn(i);
    TZQBValue* value = RowValues->Items(column->Position());
    if (column->DefaultIdentity() && !value->Null()) continue;
    if (!MayGenerate(FTable, column)) continue;
    const int32_t next = FRowsetManager->GetLastValue(column->Position());
    column->SetLastValue(next);
    value->SetAsInteger(next);
  }
}

void TZQBTableManager::AssignGeneratedValues(TZQBRowValues* RowValues, bool All) {
  TZQBColumns* columns = FTable->Columns();
  if (!FTable->GeneratedEnabled() || !columns->HasGeneratedColumns()) return;
  TZQBSelectedColumns* generated = columns->GeneratedColumns();
  WithRowContext(RowValues, [&] {
    for (int32_t i = 0; i < generated->Count(); ++i) {
      TZQBColumn* column = generated->GetColumn(i);
      if (!MayGenerate(FTable, column)) continue;
      TZQBRowValue* value = RowValues->RowValue(column->Position());
      if (!All && !column->ReferencesFunctions() && !value->Modified()) continue;
      TZQBExprToken* tokens = column->GenerateExpr()->Tokens();
      Evaluator().Evaluate(tokens);
      value->Assign(tokens->Value.get());
    }
  });
}

namespace {

template <typename TAction>
void ForEachColumnExpr(TZQBColumns* Columns, bool Generated, TAction Action) {
  for (int32_t i = 0; i < Columns->Count(); ++i) {
    TZQBColumn* column = Columns->GetColumn(i);
    TZQBCatalogExpr* expr = Generated ? static_cast<TZQBCatalogExpr*>(column->GenerateExpr())
                                      : static_cast<TZQBCatalogExpr*>(column->DefaultExpr());
    if (expr != nullptr && expr->Tokens() != nullptr) Action(expr->Tokens());
  }
}

}  // namespace

void TZQBTableManager::InitializeDefaultExpressions() {
  ForEachColumnExpr(FTable->Columns(), false,
                    [&](TZQBExprToken* Tokens) { Evaluator().Initialize(Tokens); });
}

void TZQBTableManager::ResetDefaultExpressions() {
  ForEachColumnExpr(FTable->Columns(), false,
                    [&](TZQBExprToken* Tokens) { Evaluator().Reset(Tokens); });
}

void TZQBTableManager::InitializeGeneratedExpressions() {
  ForEachColumnExpr(FTable->Columns(), true,
                    [&](TZQBExprToken* Tokens) { Evaluator().Initialize(Tokens); });
}

void TZQBTableManager::ResetGeneratedExpressions() {
  ForEachColumnExpr(FTable->Columns(), true,
                    [&](TZQBExprToken* Tokens) { Evaluator().Reset(Tokens); });
}
