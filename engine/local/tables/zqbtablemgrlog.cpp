// Table manager: change records of a published table and the saving of them.
// Every insert, update and delete of a published table appends one change
// record to its change-log file (zqbchangelog.h): the record is built in
// FLoggedRowStream, which is reused and left empty after each record, also
// when building it fails. SAVE UPDATES copies the records into a section of
// an update file (SaveUpdates); the cached-updates session copies them into a
// stream (SaveUpdatesToStream). Used by one session thread.
//
// Change record (integers little-endian; a string is an Int32 character count
// followed by the characters, one byte each in character set 0, UTF-16LE in
// character set 1, the session's character set):
//
//   #  field           type            present  meaning
//   1  PublishIDCount  Int32           always   number of publish IDs (>= 1)
//   2  PublishIDs      strings         always   the route: the IDs carried by a change
//                                               being loaded, then this table's PublishID
//   3  Operation       Int32           always   1 insert, 2 update, 3 delete
//   4  TimeStamp       Int64           always   the engine's next time stamp
//   5  KeyColumnCount  Int32           2, 3     columns of the primary-key index (0 for a
//                                               table without one: no key is looked up)
//   6  KeyColumns      entries         2, 3     per key column in index order: name
//                                               (string), data type, subtype (Int32), the
//                                               stored row's value (value stream form)
//   7  ColumnCount     Int32           1, 2     column entries that follow
//   8  Columns         entries         1, 2     per chosen column in column order: name,
//                                               data type, subtype, the new value
//
// Field 8 holds, by the table's PublishType, 0 (BY COLUMN) the columns whose
// new value is marked modified, 1 (BY ROW) every column; any other type none.
// Hidden columns ("__RowID") are never written.
//
// Update-file section (SaveUpdates): per record, in change-log order, an Int32
// length and that many bytes: the record, or at a compression level of 1 or
// more the record as one zlib stream. No count, no terminator.
// Cached-updates stream (SaveUpdatesToStream): an optional Int32 total (the
// sum of length + 4 over the records), then per record an Int32 length and
// the record, uncompressed.
#include <exception>
#include <string>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "platform/zqbpltext.h"

namespace {

constexpr int32_t ZQBSaveUpdatesErrorCode = 1304;
// Records are staged and reach the update file in pieces of more than this.
constexpr int32_t ZQBSaveUpdatesStageSize = 65535;
constexpr int32_t ZQBSaveUpdatesStageCapacity = 65536;

// One column entry of a change record: name, data type, subtype, value.
void WriteColumnEntry(TZQBMemoryStream& Stream, TZQBRowValue* Value) {
  TZQBRowColumn* column = Value->Column();
  Stream.WriteString(column->Name());
  Stream.WriteInteger(column->DataType());
  Stream.WriteInteger(column->SubType());
  Value->Save(Stream);
}

// All the bytes of Source (from its start, whatever its position) written at
// the target's position; False when fewer reached it.
bool CopyWhole(TZQBMemoryStream& Source, TZQBStream& Target) {
  const int32_t size = Source.Size();
  if (size == 0) return true;
  return Target.Write(Source.Memory(), size) == size;
}

}  // namespace

void TZQBTableManagerOwner::RaiseSaveUpdatesError(const std::u16string& Message) {
  throw EZQBException(ZQBSaveUpdatesErrorCode,
                      FormatMessageText(u"Error saving updates for the %s %s (%s)",
                                        {u"database", DatabaseName(), Message}));
}

// ---- Change records --------------------------------------------------------------------

void TZQBTableManager::LogPublishedUpdate(int32_t RowNumber, TZQBRowValues* RowValues,
                                          int32_t Operation) {
  TZQBMemoryStream& record = *FLoggedRowStream;
  try {
    record.Position(0);
    // The route: a change applied while loading updates carries the IDs it
    // came through, so that it never returns to a table already on it.
    TZQBStringsList* route = FTable->LoadingUpdates() ? FTable->UpdatePublishIDs() : nullptr;
    const int32_t routeCount = route ? route->Count() : 0;
    record.WriteInteger(routeCount + 1);
    for (int32_t i = 0; i < routeCount; ++i) record.WriteString(route->Strings()[size_t(i)]);
    record.WriteString(FTable->PublishID());
    record.WriteInteger(Operation + 1);
    const int64_t timeStamp = FOwner->GetNextTimeStamp();
    FPublishedUpdatesManager->SetLastTimeStamp(timeStamp);
    record.WriteLargeInt(timeStamp);
    if (Operation != 0) WriteLoggedKeyColumns(RowNumber);
    if (Operation != 2) WriteLoggedColumns(RowValues);
    WritePublishedUpdatesStream(&record, FTable->PublishCompression());
  } catch (...) {
    record.Truncate();
    throw;
  }
  record.Truncate();
}

void TZQBTableManager::WriteLoggedKeyColumns(int32_t RowNumber) {
  TZQBMemoryStream& record = *FLoggedRowStream;
  // A table without a primary key has no key to record; its records carry
  // an empty key section (loading refuses such a table).
  const int32_t keyIndex = GetIndexNumberForType(1);
  if (keyIndex < 0) {
    record.WriteInteger(0);
    return;
  }
  TZQBIndexColumns* keyColumns = FTable->Indexes()->GetIndex(keyIndex)->IndexColumns();
  // The key as stored before the change.
  FLoggedRow = GetRow(RowNumber, 0);
  try {
    FLoggedRowValues->SetRow(FLoggedRow);
    record.WriteInteger(keyColumns->Count());
    for (int32_t i = 0; i < keyColumns->Count(); ++i) {
      TZQBColumn* column = keyColumns->GetIndexColumn(i)->GetSourceColumn();
      WriteColumnEntry(record, FLoggedRowValues->RowValue(column->Position()));
    }
  } catch (...) {
    FLoggedRowValues->SetRow(nullptr);
    PutRow(FLoggedRow);
    FLoggedRow = nullptr;
    throw;
  }
  FLoggedRowValues->SetRow(nullptr);
  PutRow(FLoggedRow);
  FLoggedRow = nullptr;
}

void TZQBTableManager::WriteLoggedColumns(TZQBRowValues* RowValues) {
  TZQBMemoryStream& record = *FLoggedRowStream;
  const int32_t countAt = record.Position();
  record.WriteInteger(0);
  int32_t count = 0;
  const int32_t publishType = FTable->PublishType();
  if (publishType == 0 || publishType == 1) {
    for (int32_t i = 0; i < RowValues->Count(); ++i) {
      TZQBRowValue* value = RowValues->RowValue(i);
      if (value->Column()->Hidden()) continue;
      if (publishType == 0 && !value->Modified()) continue;
      WriteColumnEntry(record, value);
      ++count;
    }
  }
  const int32_t end = record.Position();
  record.Position(countAt);
  record.WriteInteger(count);
  record.Position(end);
}

int64_t TZQBTableManager::GetNextUpdateTimestamp() {
  TZQBMemoryStream& record = *FPublishedUpdatesStream;
  record.Position(0);
  const int32_t count = record.ReadInteger();
  std::u16string publishID;
  // Each ID takes at least its 4-byte length: a damaged count ends with the
  // record's bytes, never after 2^31 reads that no longer move.
  for (int32_t i = 0; i < count && record.Available() >= 4; ++i) record.ReadString(publishID);
  record.ReadInteger();  // Operation
  return record.ReadLargeInt();
}

// ---- Saving updates ----------------------------------------------------------------------

bool TZQBTableManager::SaveUpdates(TZQBFileStream* TargetFileStream, int64_t TotalUpdatesSize,
                                   int64_t& CurrentSize, int64_t& LastTimeStamp,
                                   int32_t UpdatesCompression) {
  bool result = true;
  TZQBMemoryStream& record = *FPublishedUpdatesStream;
  try {
    try {
      if (!Published()) RaiseNotPublishedError();
      TZQBPublishedUpdatesManager& log = *FPublishedUpdatesManager;
      if (log.LastNumber() == 0) return true;
      TZQBMemoryStream staging(FOwner->CharacterSet());
      staging.SetBlockSize(FTable->PublishBlockSize());
      staging.SetCapacity(ZQBSaveUpdatesStageCapacity);
      // The staged records go to the update file from the staging stream's start.
      auto flushStaging = [&] {
        if (!CopyWhole(staging, *TargetFileStream)) RaiseUpdateFileWriteError();
        staging.Truncate();
      };
      TZQBMemoryStream& compressed = *FPublishedUpdatesCompressStream;
      int32_t block = 1;
      while (block <= log.LastNumber()) {
        const int32_t first = block;
        ReadPublishedUpdatesStream(block, &record, FTable->PublishCompression() > 0);
        LastTimeStamp = GetNextUpdateTimestamp();
        TZQBMemoryStream* piece = &record;
        if (UpdatesCompression >= 1) {
          compressed.Truncate();
          TZQBCompressionManager& compressor = FOwner->CompressionManager();
          compressor.SetCompressionLevel(UpdatesCompression);
          record.Position(0);
          compressor.Compress(record, compressed);
          piece = &compressed;
        }
        staging.WriteInteger(piece->Size());
        const bool copied = CopyWhole(*piece, staging);
        compressed.Truncate();
        if (!copied) RaiseUpdateFileWriteError();
        if (staging.Size() > ZQBSaveUpdatesStageSize) flushStaging();
        CurrentSize += int64_t(log.BufferSize()) * (block - first);
        int32_t percent = 100;
        if (TotalUpdatesSize > 0)
          percent = int32_t(std::min<int64_t>(100, CurrentSize * 100 / TotalUpdatesSize));
        result = FOwner->CheckProgressInterval(percent);
      }
      flushStaging();
    } catch (...) {
      record.Truncate();
      FPublishedUpdatesCompressStream->Truncate();
      throw;
    }
    record.Truncate();
  } catch (const EZQBException& E) {
    result = false;
    if (E.ErrorCode() == ZQBSaveUpdatesErrorCode) throw;
    RaiseSaveUpdatesUnknownError(E.Message());
  } catch (const EZQBBaseException& E) {
    result = false;
    RaiseSaveUpdatesUnknownError(E.Message());
  } catch (const std::exception& E) {
    result = false;
    RaiseSaveUpdatesUnknownError(zqbpl::Utf8ToUtf16(E.what()));
  }
  return result;
}

void TZQBTableManager::SaveUpdatesToStream(TZQBStream* TargetStream, bool WriteSize) {
  TZQBMemoryStream& record = *FPublishedUpdatesStream;
  try {
    try {
      if (!Published()) RaiseNotPublishedError();
      const int64_t sizeAt = TargetStream->Position();
      if (WriteSize && TargetStream->WriteInteger(0) != 4) RaiseUpdateFileWriteError();
      int64_t total = 0;
      TZQBPublishedUpdatesManager& log = *FPublishedUpdatesManager;
      int32_t block = 1;
      while (block <= log.LastNumber()) {
        ReadPublishedUpdatesStream(block, &record, FTable->PublishCompression() > 0);
        record.Position(0);
        if (TargetStream->WriteInteger(record.Size()) != 4 || !CopyWhole(record, *TargetStream))
          RaiseUpdateFileWriteError();
        total += int64_t(record.Size()) + 4;
      }
      if (WriteSize) {
        const int64_t end = TargetStream->Position();
        TargetStream->SetPosition(sizeAt);
        const bool written = TargetStream->WriteInteger(int32_t(total)) == 4;
        TargetStream->SetPosition(end);
        if (!written) RaiseUpdateFileWriteError();
      }
    } catch (...) {
      record.Truncate();
      throw;
    }
    record.Truncate();
  } catch (const EZQBException& E) {
    if (E.ErrorCode() == ZQBSaveUpdatesErrorCode) throw;
    RaiseSaveUpdatesUnknownError(E.Message());
  } catch (const EZQBBaseException& E) {
    RaiseSaveUpdatesUnknownError(E.Message());
  } catch (const std::exception& E) {
    RaiseSaveUpdatesUnknownError(zqbpl::Utf8ToUtf16(E.what()));
  }
}

void TZQBTableManager::EmptyUpdates() {
  if (!Published()) return;
  FPublishedUpdatesManager->Empty();
  FPublishedUpdatesManager->FlushFile(true);
}

// ---- Errors ------------------------------------------------------------------------------

void TZQBTableManager::RaiseNotPublishedError() {
  FOwner->RaiseSaveUpdatesError(FormatMessageText(u"The %s %s is not published",
                                                  {FTable->GetTypeName(), FTable->GetName()}));
}

void TZQBTableManager::RaiseUpdateFileWriteError() {
  FOwner->RaiseSaveUpdatesError(FormatMessageText(u"Error writing the %s %s to the update file",
                                                  {FTable->GetTypeName(), FTable->GetName()}));
}

void TZQBTableManager::RaiseSaveUpdatesUnknownError(const std::u16string& Detail) {
  FOwner->RaiseSaveUpdatesError(
      FormatMessageText(u"Unknown error occurred with the %s %s (%s)",
                        {FTable->GetTypeName(), FTable->GetName(), Detail}));
}
