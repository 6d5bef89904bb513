// Table manager: loading change records made by another copy of the table
// (LOAD UPDATES, cached updates), listing them as rows, and switching the
// table's publishing on and off.
//
// Loading one record (LoadUpdate), the record in FPublishedUpdatesStream:
//
//   route read --this table's PublishID on it--> skipped (no ping-pong)
//   route read --else--> operation applied through the virtual table
//     manager's Insert / Update / Delete (checks, row locks, triggers),
//     between the table's BEFORE LOAD and AFTER LOAD triggers; the change a
//     published table logs meanwhile carries the route plus its own ID.
//
// Rows are matched by primary key, never by row ID. An insert whose key is
// already stored is a duplicate: merged into the stored row when asked
// (loMergeDuplicateInserts: the stored row, then the recorded values over
// it), else dropped. The duplicate is found by looking the key up in the
// primary-key index before the insert, never by reading an error's text;
// every other failed insert, update or delete goes to the ERROR LOAD
// triggers, else stops the load with 1305.
#include <algorithm>
#include <exception>
#include <string>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbstrlist.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "engine/values/zqbrowlist.h"
#include "platform/zqbpltext.h"

namespace {

constexpr int32_t ZQBLoadUpdatesErrorCode = 1305;
// A record, compressed or not, is never larger than a change-log value can
// be; a length beyond it is a damaged section, refused before allocating.
constexpr int64_t kMaxRecordSize = 256 * 1024 * 1024;

// Bytes a value's stream form takes after its NULL flag, for a column the
// table no longer has; -1 for a data type no value has.
int32_t FixedStreamWidth(int32_t DataType) {
  switch (DataType) {
    case ZQB_DT_BOOLEAN:
      return 1;
    case ZQB_DT_SMALLINT:
      return 2;
    case ZQB_DT_INTEGER:
    case ZQB_DT_DATE:
    case ZQB_DT_TIME:
    case ZQB_DT_YEARMONTH_INTERVAL:
      return 4;
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
    case ZQB_DT_TIMESTAMP:
    case ZQB_DT_DAYTIME_INTERVAL:
      return 8;
    default:
      return -1;
  }
}

// Clears a flag when the scope ends, however it ends.
class TFlagReset {
 public:
  explicit TFlagReset(TZQBBaseTable* Table) : FTable(Table) { FTable->SetLoadingUpdates(true); }
  ~TFlagReset() { FTable->SetLoadingUpdates(false); }
  TFlagReset(const TFlagReset&) = delete;
  TFlagReset& operator=(const TFlagReset&) = delete;

 private:
  TZQBBaseTable* FTable;
};

// Releases the table's read lock that change detection takes, at the end
// of a scope.
class TReadLockRelease {
 public:
  explicit TReadLockRelease(TZQBTableManager* Manager) : FManager(Manager) {}
  ~TReadLockRelease() {
    try {
      FManager->UnlockObject(ltRead);
    } catch (...) {
    }
  }
  TReadLockRelease(const TReadLockRelease&) = delete;
  TReadLockRelease& operator=(const TReadLockRelease&) = delete;

 private:
  TZQBTableManager* FManager;
};

// The detail text of any failure.
std::u16string FailureText(const std::exception_ptr& Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const EZQBException& E) {
    return E.ErrorMsg();
  } catch (const EZQBBaseException& E) {
    return E.Message();
  } catch (const std::exception& E) {
    return zqbpl::Utf8ToUtf16(E.what());
  } catch (...) {
    return u"unknown failure";
  }
}

}  // namespace

// Runs Body; a 1305 error passes, every other failure becomes the table's
// unknown load error.
template <typename TBody>
static void WithLoadErrors(TZQBTableManager* Manager, TBody&& Body) {
  try {
    Body();
  } catch (const EZQBException& E) {
    if (E.ErrorCode() == ZQBLoadUpdatesErrorCode) throw;
    Manager->RaiseLoadUpdatesUnknownError(E.ErrorMsg());
  } catch (...) {
    Manager->RaiseLoadUpdatesUnknownError(FailureText(std::current_exception()));
  }
}

// ---- The loading bracket -------------------------------------------------------------------

void TZQBTableManager::BeginLoadUpdates(bool NoTriggers) {
  // Rows are matched by a primary key of the table's own columns; the
  // system key over the row ID would match unrelated rows.
  FPublishedUpdatesIndexNumber = GetIndexNumberForType(1);
  if (FPublishedUpdatesIndexNumber < 0 ||
      FTable->Indexes()->GetIndex(FPublishedUpdatesIndexNumber)->Hidden()) {
    FPublishedUpdatesIndexNumber = -1;
    RaiseNoPrimaryKeyError();
  }
  if (NoTriggers) {
    TZQBTriggers* triggers = FTable->Triggers();
    for (int32_t i = 0; i < triggers->Count(); ++i) {
      triggers->GetTrigger(i)->SaveEnabled();
      triggers->GetTrigger(i)->SetEnabled(false);
    }
  }
}

void TZQBTableManager::EndLoadUpdates(bool NoTriggers) {
  if (FPublishedUpdatesStream) FPublishedUpdatesStream->Truncate();
  if (NoTriggers) {
    TZQBTriggers* triggers = FTable->Triggers();
    for (int32_t i = 0; i < triggers->Count(); ++i) triggers->GetTrigger(i)->RestoreEnabled();
  }
}

int32_t TZQBTableManager::LoadNextUpdate(TZQBStream* SourceFileStream, int64_t TotalUpdatesSize,
                                         int64_t& CurrentSize, int32_t UpdatesCompression) {
  (void)TotalUpdatesSize;
  int32_t length = 0;
  WithLoadErrors(this, [&] {
    TZQBMemoryStream& record = *FPublishedUpdatesStream;
    record.Truncate();
    if (SourceFileStream->ReadInteger(length) != 4) RaiseUpdateFileReadError();
    if (length < 0 || length > kMaxRecordSize ||
        length > SourceFileStream->GetSize() - SourceFileStream->GetPosition())
      RaiseUpdateFileReadError();
    if (length > 0) {
      record.SetSize(length);
      if (SourceFileStream->Read(record.Memory(), length) != length) RaiseUpdateFileReadError();
      if (UpdatesCompression > 0) {
        TZQBMemoryStream& inflated = *FPublishedUpdatesCompressStream;
        inflated.Truncate();
        try {
          record.Position(0);
          FOwner->CompressionManager().Decompress(record, inflated, kMaxRecordSize);
          record.Truncate();
          inflated.Position(0);
          if (inflated.Size() > 0 &&
              record.Write(inflated.Memory(), inflated.Size()) != inflated.Size())
            RaiseUpdateFileReadError();
        } catch (...) {
          inflated.Truncate();
          throw;
        }
        inflated.Truncate();
      }
      record.Position(0);
    }
  });
  CurrentSize += int64_t(length) + 4;
  return length + 4;
}

// ---- Reading a record ----------------------------------------------------------------------

void TZQBTableManager::ReadLoadedColumns(TZQBRowValues* Values, std::u16string* Text) {
  TZQBMemoryStream& record = *FPublishedUpdatesStream;
  auto need = [&](int64_t Bytes) {
    if (Bytes < 0 || record.Available() < Bytes) RaiseUpdateFileReadError();
  };
  need(4);
  const int32_t count = record.ReadInteger();
  if (count < 0 || count > record.Available()) RaiseUpdateFileReadError();
  const int64_t unit = record.CharacterSet() == 1 ? 2 : 1;
  for (int32_t i = 0; i < count; ++i) {
    need(4);
    const int32_t at = record.Position();
    const int32_t nameLength = record.ReadInteger();
    need(int64_t(nameLength) * unit);
    record.Position(at);
    std::u16string name;
    record.ReadString(name);
    need(8);
    const int32_t dataType = record.ReadInteger();
    record.ReadInteger();  // subtype
    TZQBColumn* column = FTable->Columns()->FindColumn(name, false);
    if (column != nullptr && !column->Hidden()) {
      if (column->DataType() != dataType) RaiseUpdateFileMetadataError(column);
      TZQBRowValue* value = Values->RowValue(column->Position());
      try {
        value->Load(record);
      } catch (const EZQBPlainException&) {
        RaiseUpdateFileReadError();
      }
      if (Text != nullptr)
        *Text += name + u": " + (value->Null() ? std::u16string() : value->AsString()) + u"\r\n";
      continue;
    }
    // A column the table no longer has: its value is passed over.
    need(1);
    if (record.ReadByte() != 0) continue;  // NULL
    int64_t skip = FixedStreamWidth(dataType);
    if (dataType == ZQB_DT_CHAR || dataType == ZQB_DT_BYTES || dataType == ZQB_DT_BLOB) {
      need(4);
      const int32_t size = record.ReadInteger();
      skip = int64_t(size) * (dataType == ZQB_DT_CHAR ? unit : 1);
    }
    need(skip);
    record.Position(record.Position() + int32_t(skip));
  }
}

void TZQBTableManager::PrepareLoadRows() {
  FPublishedUpdatesRow->Initialize();
  FPublishedUpdatesRowValues->SetRow(FPublishedUpdatesRow.get());
  FPublishedUpdatesRowValues->Clear();
  FPublishedUpdatesRowValues->SetModified(false);
  FPublishedUpdatesNewRow->Initialize();
  FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
  FPublishedUpdatesNewRowValues->Clear();
  FPublishedUpdatesNewRowValues->SetModified(false);
}

bool TZQBTableManager::FindLoadedRow(int32_t Operation, TZQBLoadUpdatesOptions LoadOptions,
                                     int32_t& RowNumber, int32_t& RowVersion,
                                     int32_t& RowUpdateCounter) {
  const int32_t index = FPublishedUpdatesIndexNumber;
  BuildIndexKey(FPublishedUpdatesRowValues.get(), index, false);
  TZQBIndexKeyValues* key = GetIndexKeyValues(index);
  // A read that looked for other sessions' changes keeps the table's read
  // lock: it goes when the row is read.
  TReadLockRelease readLock(this);
  if (SearchIndexNavigator(IndexNavigator(index), key) == 0) {
    ReadCurrentIndexRow(FPublishedUpdatesNewRow.get(), index);
    // The new row values show the stored row.
    FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
    FPublishedUpdatesNewRowValues->SetModified(false);
    RowNumber = FPublishedUpdatesNewRow->Number();
    RowVersion = FPublishedUpdatesNewRow->Version();
    RowUpdateCounter = FPublishedUpdatesNewRow->UpdateCounter();
    return true;
  }
  if (Operation == 2 && !HasLoadUpdatesOption(LoadOptions, loInsertMissingUpdates) &&
      !HasLoadUpdatesOption(LoadOptions, loIgnoreMissingUpdates)) {
    std::u16string text;
    for (int32_t i = 0; i < key->Count(); ++i) {
      if (i > 0) text += u",";
      text += key->Items(i)->AsString();
    }
    RaiseUpdateRowNotFoundError(text);
  }
  return false;
}

// ---- Applying a record ---------------------------------------------------------------------

void TZQBTableManager::LoadUpdate(TZQBLoadUpdatesOptions LoadOptions) {
  WithLoadErrors(this, [&] { ApplyLoadedUpdate(LoadOptions); });
}

void TZQBTableManager::ApplyLoadedUpdate(TZQBLoadUpdatesOptions LoadOptions) {
  if (FPublishedUpdatesIndexNumber < 0) RaiseNoPrimaryKeyError();
  TFlagReset loading(FTable);
  TZQBMemoryStream& record = *FPublishedUpdatesStream;
  record.Position(0);
  auto need = [&](int64_t Bytes) {
    if (Bytes < 0 || record.Available() < Bytes) RaiseUpdateFileReadError();
  };
  // The route.
  TZQBStringsList* route = FTable->UpdatePublishIDs();
  route->Clear();
  need(4);
  const int32_t idCount = record.ReadInteger();
  if (idCount < 1 || idCount > record.Available()) RaiseUpdateFileReadError();
  const int64_t unit = record.CharacterSet() == 1 ? 2 : 1;
  bool passed = false;
  for (int32_t i = 0; i < idCount; ++i) {
    need(4);
    const int32_t at = record.Position();
    const int32_t length = record.ReadInteger();
    need(int64_t(length) * unit);
    record.Position(at);
    std::u16string id;
    record.ReadString(id);
    if (id == FTable->PublishID()) passed = true;
    route->Add(id);
  }
  // The change has already passed this table.
  if (passed) return;
  PrepareLoadRows();
  need(12);
  const int32_t operation = record.ReadInteger();
  record.ReadLargeInt();  // time stamp
  if (operation < 1 || operation > 3) return;
  ReadLoadedColumns(FPublishedUpdatesRowValues.get());
  const int32_t position = record.Position();

  TZQBRowValues* oldValues = FPublishedUpdatesRowValues.get();
  TZQBRowValues* newValues = FPublishedUpdatesNewRowValues.get();
  const TZQBTableOperation loadOperation =
      operation == 1 ? toInsertRow : operation == 2 ? toUpdateRow : toDeleteRow;
  int32_t number = 0, version = 0, counter = 0;
  // Assigns the recorded values (the first column list) over the new row.
  auto assignRecorded = [&] {
    for (int32_t i = 0; i < oldValues->Count(); ++i) {
      TZQBRowValue* value = oldValues->RowValue(i);
      if (value->Column()->Hidden() || !value->Modified()) continue;
      newValues->RowValue(i)->Assign(value);
    }
  };
  auto runOperation = [&]() -> void {
    bool abort = false;
    if (HasTriggers(ZQBTriggerBefore, toLoadRow)) {
      ExecuteBeforeTriggers(oldValues, newValues, toLoadRow, loadOperation, abort);
      if (abort) return;
    }
    if (operation == 1) {
      if (FindLoadedRow(operation, LoadOptions, number, version, counter)) {
        // A duplicate of a stored row: merged when asked, else dropped.
        if (!HasLoadUpdatesOption(LoadOptions, loMergeDuplicateInserts)) return;
        assignRecorded();
        Update(this, newValues, number, version, counter);
      } else {
        FPublishedUpdatesNewRow->Initialize();
        FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
        newValues->Clear();
        newValues->SetModified(false);
        assignRecorded();
        Insert(newValues, number, version, counter, false);
      }
    } else if (operation == 2) {
      if (FindLoadedRow(operation, LoadOptions, number, version, counter)) {
        ReadLoadedColumns(newValues);
        Update(this, newValues, number, version, counter);
      } else if (HasLoadUpdatesOption(LoadOptions, loInsertMissingUpdates) ||
                 HasLoadUpdatesOption(LoadOptions, loIgnoreMissingUpdates)) {
        FPublishedUpdatesNewRow->Initialize();
        FPublishedUpdatesNewRowValues->SetRow(FPublishedUpdatesNewRow.get());
        newValues->Clear();
        newValues->SetModified(false);
        assignRecorded();
        ReadLoadedColumns(newValues);
        Insert(newValues, number, version, counter, false);
      }
    } else {
      if (!FindLoadedRow(operation, LoadOptions, number, version, counter)) return;
      Delete(this, newValues, number, version, counter);
    }
    if (HasTriggers(ZQBTriggerAfter, toLoadRow))
      ExecuteAfterTriggers(oldValues, newValues, toLoadRow, loadOperation, abort);
  };
  // A record applied with LOAD triggers is a statement of its own: a failed
  // try leaves nothing of what it and its triggers wrote before an ERROR
  // trigger takes the failure over.
  TZQBStatementSavepoints* savepoints =
      HasTriggers(ZQBTriggerBefore, toLoadRow) || HasTriggers(ZQBTriggerAfter, toLoadRow) ||
              HasTriggers(ZQBTriggerError, toLoadRow)
          ? FOwner->StatementSavepoints()
          : nullptr;
  for (;;) {
    const uint64_t attempt = savepoints != nullptr ? savepoints->Begin() : 0;
    try {
      try {
        runOperation();
      } catch (...) {
        if (attempt != 0) savepoints->Rollback(attempt);
        throw;
      }
      if (attempt != 0) savepoints->Release(attempt);
      return;
    } catch (const EZQBException& E) {
      if (E.ErrorCode() == ZQBLoadUpdatesErrorCode || !HasTriggers(ZQBTriggerError, toLoadRow))
        throw;
      bool retry = false, abort = false;
      if (!ExecuteErrorTriggers(E, oldValues, newValues, toLoadRow, loadOperation, retry, abort))
        throw;
      if (abort || !retry) return;
      record.Position(position);
    }
  }
}

// ---- Listing a record as a row ---------------------------------------------------------------

void TZQBTableManager::LoadUpdatesIntoTable(TZQBTableManager* TargetTableManager) {
  WithLoadErrors(this, [&] {
    TZQBMemoryStream& record = *FPublishedUpdatesStream;
    record.Position(0);
    auto need = [&](int64_t Bytes) {
      if (Bytes < 0 || record.Available() < Bytes) RaiseUpdateFileReadError();
    };
    TZQBRowsetManager* targetRows = TargetTableManager->GetRowsetManager();
    std::unique_ptr<TZQBRowsetRow> row = targetRows->CreateNewRow();
    TZQBRowsetRowValues values(targetRows, true);
    row->Initialize();
    values.SetRow(row.get());
    values.Clear();
    TZQBColumns* columns = TargetTableManager->Table()->Columns();
    auto item = [&](const char16_t* Name) {
      return values.RowValue(columns->FindColumn(Name, true)->Position());
    };
    item(u"TableName")->SetAsString(FTable->Name());
    TZQBStringsList* route = FTable->UpdatePublishIDs();
    route->Clear();
    need(4);
    const int32_t idCount = record.ReadInteger();
    if (idCount < 1 || idCount > record.Available()) RaiseUpdateFileReadError();
    const int64_t unit = record.CharacterSet() == 1 ? 2 : 1;
    std::u16string manifest;
    for (int32_t i = 0; i < idCount; ++i) {
      need(4);
      const int32_t at = record.Position();
      const int32_t length = record.ReadInteger();
      need(int64_t(length) * unit);
      record.Position(at);
      std::u16string id;
      record.ReadString(id);
      route->Add(id);
      if (i > 0) manifest += u"\r\n";
      manifest += id;
    }
    need(12);
    const int32_t operation = record.ReadInteger();
    const int64_t timeStamp = record.ReadLargeInt();
    if (operation < 1 || operation > 3) return;
    item(u"UpdateType")->SetAsString(operation == 1 ? u"Insert" : operation == 2 ? u"Update"
                                                                                : u"Delete");
    item(u"UpdateTimeStamp")->SetAsTimeStamp(timeStamp);
    item(u"Manifest")->SetAsString(manifest);
    // A column list as "name: value\r\n" lines.
    auto listText = [&]() {
      PrepareLoadRows();
      std::u16string text;
      ReadLoadedColumns(FPublishedUpdatesNewRowValues.get(), &text);
      return text;
    };
    if (operation != 1) item(u"KeyData")->SetAsString(listText());
    if (operation != 3) item(u"RowData")->SetAsString(listText());
    int32_t number = 0, version = 0, counter = 0;
    TargetTableManager->Insert(&values, number, version, counter, false);
  });
}

void TZQBTableManager::LoadUpdatesFromStream(TZQBStream* SourceStream,
                                             int64_t TotalTableUpdatesSize,
                                             TZQBLoadUpdatesOptions LoadOptions) {
  if (TotalTableUpdatesSize < 1) return;
  WithLoadErrors(this, [&] {
    int64_t consumed = 0;
    while (consumed < TotalTableUpdatesSize) {
      int64_t ignored = 0;
      consumed += LoadNextUpdate(SourceStream, TotalTableUpdatesSize, ignored, 0);
      ApplyLoadedUpdate(LoadOptions);
      FPublishedUpdatesStream->Truncate();
    }
  });
}

// ---- Publish and unpublish ---------------------------------------------------------------------

void TZQBTableManager::Publish(int32_t PublishBy) {
  FTable->SetIsPublished(true);
  CreateFileManagers();
  try {
    InitializeFileHeaders();
    // The change log is the one file an existing table may lack here.
    TZQBTableFileManager::CreateAndOpenTableFiles(PresentFiles(), {FPublishedUpdatesManager.get()});
    FTable->SetPublishType(PublishBy);
    FTable->SetCheckSum();
    MarkFilesModified();
    CloseTableFiles();
  } catch (...) {
    try {
      CloseTableFiles();
    } catch (...) {
    }
    FreeFileManagers();
    throw;
  }
  FreeFileManagers();
}

void TZQBTableManager::Unpublish() {
  CreateFileManagers();
  try {
    InitializeFileHeaders();
    OpenTableFiles();
    // The change log stays beside the table as its backup copy.
    FPublishedUpdatesManager->Close();
    FPublishedUpdatesManager->CreateBackupCopy(true);
    FTable->SetIsPublished(false);
    FTable->SetCheckSum();
    MarkFilesModified();
    CloseTableFiles();
  } catch (...) {
    try {
      CloseTableFiles();
    } catch (...) {
    }
    FreeFileManagers();
    throw;
  }
  FreeFileManagers();
}
