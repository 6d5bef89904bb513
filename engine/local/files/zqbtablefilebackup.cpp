// Table file base: backup and restore of one file in the chunk form of a
// database backup, and the file-level structure check with optional repair.
// The kinds add their buffer checks in VerifyBuffers (rows: below; BLOB and
// change-log files: their own units). See zqbtablefile.h and README, Table
// file backup and verification.
//
// Backup form of one table file (at the backup file's position, LE):
//
//   element       width  meaning
//   chunk length  4 s    byte count L of the chunk that follows; 0 ends
//   chunk data    L      the next up to 65536 bytes of the table file, raw,
//                        or compressed as one zlib stream (BackupCompression
//                        >= 1)
//   ...                  more chunks, covering the file from offset 0 to its
//                        end, header area included, bytes as stored
//   end marker    4      0
//
// Invariants: a backup always ends with the end marker, also when the
// progress asked to stop; a restored chunk never inflates beyond 65536 bytes
// and a chunk length beyond what the form allows is a read error, so a
// damaged backup cannot make a restore allocate without limit. Failures
// leave as 1300 (backup) or 1301 (restore) naming the file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbcolumns.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace {

// Trunc(Current / Total x 100), computed without overflow or a division by 0.
int32_t PercentOf(int64_t Current, int64_t Total) {
  if (Total <= 0) return 100;
  const long double percent = (long double)(Current)*100.0L / (long double)(Total);
  if (percent <= 0) return 0;
  if (percent >= (long double)(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return int32_t(percent);
}

// The longest chunk a backup of either form can hold: 65536 raw bytes, or
// their zlib stream (deflate's stored blocks add 5 bytes per 16 KiB, zlib 6).
constexpr int32_t MaxChunkLength = ZQBTableFileBackupChunkSize + 1024;

// The Int32 in front of every chunk and its little-endian store and load.
constexpr int32_t kChunkLengthSize = 4;
// A backup's chunks leave in writes of this size (and the last one shorter).
constexpr int32_t kBackupWriteSize = 1 << 20;
void StoreChunkLength(uint8_t* P, int32_t Length) {
  const uint32_t v = uint32_t(Length);
  for (int32_t i = 0; i < kChunkLengthSize; ++i) P[i] = uint8_t(v >> (8 * i));
}
int32_t LoadChunkLength(const uint8_t* P) {
  uint32_t v = 0;
  for (int32_t i = 0; i < kChunkLengthSize; ++i) v |= uint32_t(P[i]) << (8 * i);
  return int32_t(v);
}

}  // namespace

// ---- Owner raisers ---------------------------------------------------------------

void TZQBTableFileOwner::RaiseRowDeletedError() {
  throw EZQBException(ZQBRowDeletedErrorCode,
                      FormatMessageText(ZQBRowDeletedText, {TableTypeName(), TableName()}));
}

void TZQBTableFileOwner::RaiseBackupError(const std::u16string& Message) {
  throw EZQBException(
      ZQBBackupErrorCode,
      FormatMessageText(ZQBBackupErrorText, {u"database", DatabaseName(), Message}));
}

void TZQBTableFileOwner::RaiseRestoreError(const std::u16string& Message) {
  throw EZQBException(
      ZQBRestoreErrorCode,
      FormatMessageText(ZQBRestoreErrorText, {u"database", DatabaseName(), Message}));
}

// ---- Raisers of the file ------------------------------------------------------------

// An override of the owner's raisers must raise; should one return, the
// standard error still leaves.
namespace {

[[noreturn]] void BackupFailed(TZQBTableFileOwner& Owner, const std::u16string& Message) {
  Owner.RaiseBackupError(Message);
  throw EZQBException(
      ZQBBackupErrorCode,
      FormatMessageText(ZQBBackupErrorText, {u"database", Owner.DatabaseName(), Message}));
}

[[noreturn]] void RestoreFailed(TZQBTableFileOwner& Owner, const std::u16string& Message) {
  Owner.RaiseRestoreError(Message);
  throw EZQBException(
      ZQBRestoreErrorCode,
      FormatMessageText(ZQBRestoreErrorText, {u"database", Owner.DatabaseName(), Message}));
}

}  // namespace

void TZQBTableFileManager::RaiseBackupReadError() {
  BackupFailed(*FTableManager, FormatMessageText(u"Error reading the file %s", {FullFileName()}));
}

void TZQBTableFileManager::RaiseBackupWriteError() {
  BackupFailed(*FTableManager,
               FormatMessageText(u"Error writing the file %s to the backup", {FullFileName()}));
}

void TZQBTableFileManager::RaiseBackupError(const std::u16string& Detail) {
  BackupFailed(*FTableManager, FormatMessageText(u"Unknown error occurred with the file %s (%s)",
                                                 {FullFileName(), Detail}));
}

void TZQBTableFileManager::RaiseRestoreReadError() {
  RestoreFailed(*FTableManager,
                FormatMessageText(u"Error reading the file %s from the backup", {FullFileName()}));
}

void TZQBTableFileManager::RaiseRestoreWriteError() {
  RestoreFailed(*FTableManager,
                FormatMessageText(u"Error writing the backup to the file %s", {FullFileName()}));
}

void TZQBTableFileManager::RaiseRestoreError(const std::u16string& Detail) {
  RestoreFailed(*FTableManager, FormatMessageText(u"Unknown error occurred with the file %s (%s)",
                                                  {FullFileName(), Detail}));
}

// ---- Backup and restore ----------------------------------------------------------------

bool TZQBTableFileManager::Backup(TZQBFileStream& TargetFileStream, int64_t TotalBackupSize,
                                  int64_t& CurrentSize, int32_t BackupCompression,
                                  bool WriteEmpty) {
  bool result = true;
  try {
    // The chunks, each its length in front of its bytes, gather in Out and
    // leave in writes of about kBackupWriteSize: a write per chunk of
    // 65540 bytes would leave every page of the target cut by two writes.
    std::vector<uint8_t> out;
    out.reserve(size_t(kBackupWriteSize + kChunkLengthSize + MaxChunkLength));
    auto writeOut = [&] {
      const int32_t count = int32_t(out.size());
      if (count > 0 && TargetFileStream.Write(out.data(), count) != count) RaiseBackupWriteError();
      out.clear();
    };
    if (!WriteEmpty) {
      if (!FFileStream) RaiseBackupReadError();
      const int32_t charset = FTableManager->Settings().CharacterSet();
      TZQBMemoryStream raw(charset);
      TZQBMemoryStream packed(charset);
      const int64_t size = FFileStream->GetSize();
      int64_t position = FFileStream->Seek(0, orBeginning);
      while (position < size) {
        const int32_t want =
            int32_t(std::min<int64_t>(ZQBTableFileBackupChunkSize, size - position));
        const size_t at = out.size();
        out.resize(at + size_t(kChunkLengthSize + want));
        uint8_t* chunk = out.data() + at;
        int32_t got = 0;
        int32_t length = 0;
        if (BackupCompression < 1) {
          got = FFileStream->Read(chunk + kChunkLengthSize, want);
          if (got <= 0) RaiseBackupReadError();
          length = got;
        } else {
          raw.SetSize(want);
          got = FFileStream->Read(raw.Memory(), want);
          if (got <= 0) RaiseBackupReadError();
          raw.SetSize(got);
          TZQBCompressionManager& compression = FTableManager->CompressionManager();
          compression.SetCompressionLevel(BackupCompression);
          raw.Position(0);
          packed.SetSize(0);
          compression.Compress(raw, packed);
          length = packed.Size();
          if (length > MaxChunkLength) RaiseBackupWriteError();
          out.resize(at + size_t(kChunkLengthSize + length));
          chunk = out.data() + at;
          std::memcpy(chunk + kChunkLengthSize, packed.Memory(), size_t(length));
        }
        out.resize(at + size_t(kChunkLengthSize + length));
        StoreChunkLength(chunk, length);
        position += got;
        CurrentSize += got;
        if (int32_t(out.size()) >= kBackupWriteSize) writeOut();
        if (!FTableManager->CheckProgressInterval(PercentOf(CurrentSize, TotalBackupSize))) {
          result = false;
          break;
        }
      }
    }
    const size_t at = out.size();
    out.resize(at + size_t(kChunkLengthSize));
    StoreChunkLength(out.data() + at, 0);
    writeOut();
  } catch (const EZQBException& E) {
    if (E.ErrorCode() == ZQBBackupErrorCode) throw;
    RaiseBackupError(E.Message());
  } catch (const EZQBBaseException& E) {
    RaiseBackupError(E.Message());
  } catch (const std::exception& E) {
    RaiseBackupError(zqbpl::Utf8ToUtf16(E.what()));
  }
  return result;
}

bool TZQBTableFileManager::Restore(TZQBFileStream& SourceFileStream, int64_t TotalBackupSize,
                                   int64_t& CurrentSize, int32_t BackupCompression) {
  bool result = true;
  try {
    if (!FFileStream) RaiseRestoreWriteError();
    // The restored bytes bypass the journal: none of its records may name
    // the file afterwards.
    CheckpointJournal();
    FStoredCounterKnown = false;
    FKnownEnd = -1;
    const int32_t charset = FTableManager->Settings().CharacterSet();
    TZQBMemoryStream packed(charset);
    TZQBMemoryStream raw(charset);
    FFileStream->SetSize(0);
    FFileStream->Seek(0, orBeginning);
    // Each chunk is read in one piece with the length of the next one
    // behind it (the end marker last).
    std::vector<uint8_t> chunk(size_t(MaxChunkLength + kChunkLengthSize));
    int32_t length = 0;
    if (SourceFileStream.ReadInteger(length) != 4) RaiseRestoreReadError();
    for (;;) {
      if (length == 0) break;
      // A length the form cannot hold is a damaged backup.
      if (length < 0 || length > MaxChunkLength ||
          (BackupCompression < 1 && length > ZQBTableFileBackupChunkSize))
        RaiseRestoreReadError();
      if (SourceFileStream.Read(chunk.data(), length + kChunkLengthSize) !=
          length + kChunkLengthSize)
        RaiseRestoreReadError();
      const int32_t next = LoadChunkLength(chunk.data() + length);
      const uint8_t* bytes = chunk.data();
      int32_t count = length;
      if (BackupCompression >= 1) {
        packed.SetSize(length);
        std::memcpy(packed.Memory(), chunk.data(), size_t(length));
        packed.Position(0);
        raw.SetSize(0);
        FTableManager->CompressionManager().Decompress(packed, raw, ZQBTableFileBackupChunkSize);
        bytes = raw.Memory();
        count = raw.Size();
      }
      const int32_t put = count > 0 ? FFileStream->Write(bytes, count) : 0;
      if (put != count) RaiseRestoreWriteError();
      CurrentSize += put;
      if (!FTableManager->CheckProgressInterval(PercentOf(CurrentSize, TotalBackupSize))) {
        result = false;
        break;
      }
      length = next;
    }
  } catch (const EZQBException& E) {
    if (E.ErrorCode() == ZQBRestoreErrorCode) throw;
    RaiseRestoreError(E.Message());
  } catch (const EZQBBaseException& E) {
    RaiseRestoreError(E.Message());
  } catch (const std::exception& E) {
    RaiseRestoreError(zqbpl::Utf8ToUtf16(E.what()));
  }
  return result;
}

// ---- Verification ----------------------------------------------------------------------

void TZQBTableFileManager::ReportVerifyError(const std::u16string& Message,
                                             const std::u16string& ObjTypeName,
                                             const std::u16string& ObjName, bool Repaired) {
  TZQBTableFileOwner& t = *FTableManager;
  const std::u16string fixed = Repaired ? u"Fixed" : u"Not Fixed";
  if (!ObjTypeName.empty())
    t.LogMessage(FormatMessageText(
        u"Verification error for the %s %s in the %s %s file %s (%s) - %s",
        {ObjTypeName, ObjName, t.TableName(), t.TableTypeName(), FullFileName(), Message, fixed}));
  else
    t.LogMessage(
        FormatMessageText(u"Verification error for the %s %s file %s (%s) - %s",
                          {t.TableName(), t.TableTypeName(), FullFileName(), Message, fixed}));
}

bool TZQBTableFileManager::Verify(bool& FoundErrors, bool RepairErrors) {
  // A NextNumber below the buffers stored is VerifyFile's finding: the walks
  // read what the file holds.
  TZQBStoredEndChecksOff endChecksOff({this});
  bool fileErrors = false;
  bool bufferErrors = false;
  bool result = VerifyFile(fileErrors, RepairErrors);
  if (result) result = VerifyBuffers(bufferErrors, RepairErrors);
  FoundErrors = fileErrors || bufferErrors;
  return result;
}

bool TZQBTableFileManager::VerifyFile(bool& FoundErrors, bool RepairErrors) {
  const std::u16string name = GetBufferName();
  auto report = [&](const std::u16string& Message) {
    ReportVerifyError(Message, u"", u"", RepairErrors);
    FoundErrors = true;
  };
  if (FWriting) {
    report(u"Write interrupted");
    if (RepairErrors) {
      FWriting = false;
      FModified = true;
    }
  }
  if (!FFileStream) return true;
  const int64_t size = FFileStream->GetSize();
  const int64_t available = GetAvailableHeaderSize();
  const int64_t bufferSize = std::max(1, GetBufferSize());
  if (size > available) {
    const int64_t whole = (size - available) / bufferSize;
    // More buffers than a number can name cannot be counted as buffers.
    const int32_t n = int32_t(std::min<int64_t>(whole, std::numeric_limits<int32_t>::max() - 1));
    if ((size - available) % bufferSize != 0) {
      report(FormatMessageText(u"Invalid %s boundary detected", {name}));
      if (RepairErrors) {
        FFileStream->SetSize(int64_t(n) * bufferSize + available);
        FKnownEnd = -1;
      }
    }
    if (FNextNumber != n + 1) {
      report(FormatMessageText(u"Invalid total %s count (%s)",
                               {name, LargeIntToString(int64_t(FNextNumber) - 1)}));
      if (RepairErrors) {
        FNextNumber = n + 1;
        FModified = true;
      }
    }
    if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) {
      report(FormatMessageText(u"Invalid free %s list pointer (%s)",
                               {name, LargeIntToString(FNextFreeNumber)}));
      if (RepairErrors) SetNextFreeNumber(0);
    }
  } else {
    if (FNextNumber != 1) {
      report(FormatMessageText(u"Invalid total %s count (%s)",
                               {name, LargeIntToString(int64_t(FNextNumber) - 1)}));
      if (RepairErrors) {
        FNextNumber = 1;
        FModified = true;
      }
    }
    if (FNextFreeNumber != 0) {
      report(FormatMessageText(u"Invalid free %s list pointer (%s)",
                               {name, LargeIntToString(FNextFreeNumber)}));
      if (RepairErrors) SetNextFreeNumber(0);
    }
  }
  return true;
}

bool TZQBTableFileManager::VerifyBuffers(bool& /*FoundErrors*/, bool /*RepairErrors*/) {
  return true;
}

// ---- Row file structure check ------------------------------------------------------------
// Findings are about the file ("row" for %s); the walk of the free list stops
// at its first finding, so a list that loops is reported once.

bool TZQBRowsetManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  TZQBTableFileOwner& t = *FTableManager;
  const std::u16string name = GetBufferName();
  // Bounded by the file: a damaged header's count is VerifyFile's finding.
  const int32_t last = GetReachableLastNumber();
  // Read-ahead that stays within the stored buffers.
  auto readAhead = [&](int32_t Number) {
    return std::max(1, std::min(MaxReadAheadBufferCount(), last - Number + 1));
  };
  auto report = [&](const std::u16string& Template, const TZQBStringsArray& Args) {
    ReportVerifyError(FormatMessageText(Template, Args), u"", u"", RepairErrors);
    FoundErrors = true;
  };
  t.ReportVerifyStatus(0, u"Verifying rows (structure-only)");
  t.StartProgress();
  TZQBRowsetRow* row = nullptr;
  TZQBRowsetRowValues values(this, false);
  bool cancelled = false;
  // Rows are read whatever their status, to report it.
  FUncheckedStatus = true;
  try {
    // 1. The free list.
    bool rebuildFreeList = false;
    bool listFinding = false;
    TZQBBitmap visited;
    visited.SetBitCount(last);
    int32_t k = GetNextFreeNumber();
    while (k > 0 && k <= last) {
      row = GetRow(k, true, 1, readAhead(k));
      visited.SetBit(k);
      bool finding = true;
      const int32_t next = row->NextNumber();
      if (row->Status() != 1)
        report(u"Invalid next free %s pointer (%s)", {name, LargeIntToString(k)});
      else if (next < 0 || next > last + 1)
        report(u"Invalid next free %s pointer (%s)", {name, LargeIntToString(next)});
      else if (next > 0 && visited.BitSet(next))
        report(u"Recursive next %s pointer (%s)", {name, LargeIntToString(next)});
      else
        finding = false;
      if (finding && RepairErrors) {
        row->SetNextNumber(0);
        SetNextFreeNumber(0);
        rebuildFreeList = true;
      }
      PutRow(row);
      row = nullptr;
      if (finding) {
        listFinding = true;
        break;
      }
      k = next;
    }
    // Whether the table's indexes name a row (an index that cannot answer
    // is the index file's finding, not the row's).
    auto indexed = [&](TZQBRowsetRow* Row) {
      try {
        return t.RowIndexed(Row);
      } catch (const EZQBBaseException&) {
        return false;
      }
    };
    // 2. The rows.
    std::unordered_set<int32_t> ids;
    const int32_t columns = t.Columns() ? values.Count() : 0;
    std::vector<int64_t> largestValues(size_t(columns), std::numeric_limits<int64_t>::min());
    int32_t largestID = 0, largestVersion = 0, count = 0;
    for (int32_t number = 1; number <= last && !cancelled; ++number) {
      row = GetRow(number, true, 1, readAhead(number));
      // A status that is neither live nor deleted: the row's data is kept
      // as a live row's, so that the index rebuild of a repair finds it.
      if (row->Status() != ZQBRowStatusLive && row->Status() != ZQBRowStatusDeleted) {
        report(u"Invalid %s %s status (%s)",
               {name, LargeIntToString(number), LargeIntToString(row->Status())});
        if (RepairErrors) row->SetStatus(ZQBRowStatusLive);
      }
      // A deleted row is on the free list. One that an index names is a
      // live row whose status was damaged: repair makes it live again. One
      // off a list walked whole was lost from it: repair puts it back.
      if (row->Status() == ZQBRowStatusDeleted && (listFinding || !visited.BitSet(number))) {
        if (indexed(row)) {
          report(u"Invalid %s %s status (%s)",
                 {name, LargeIntToString(number), LargeIntToString(row->Status())});
          if (RepairErrors) {
            row->SetStatus(ZQBRowStatusLive);
            row->SetNextNumber(0);
          }
        } else if (!listFinding) {
          report(u"Invalid deleted %s %s (not on the free list)", {name, LargeIntToString(number)});
          if (RepairErrors) SetNextFreeRow(row);
        }
      }
      if (row->Status() != 1) {
        if (row->NextNumber() != 0) {
          report(u"Invalid next %s pointer (%s)", {name, LargeIntToString(row->NextNumber())});
          if (RepairErrors) row->SetNextNumber(0);
        }
        if (row->Version() < 0) {
          report(u"Invalid %s %s version (%s)", {name, LargeIntToString(number), LargeIntToString(row->Version())});
          if (RepairErrors) row->SetVersion(GetLastVersion());
        }
        if (row->UpdateCounter() < 0) {
          report(u"Invalid %s %s update counter (%s)",
                 {name, LargeIntToString(number), LargeIntToString(row->UpdateCounter())});
          if (RepairErrors) row->SetUpdateCounter(1);
        }
        int32_t id = row->RowID();
        if (id <= 0 || ids.count(id) != 0) {
          report(u"Invalid %s %s ID (%s)", {name, LargeIntToString(number), LargeIntToString(id)});
          if (RepairErrors) {
            id = GetLastRowID();
            row->SetRowID(id);
            ids.insert(id);
          }
        } else {
          ids.insert(id);
        }
        largestID = std::max(largestID, id);
        values.SetRow(row);
        for (int32_t i = 0; i < columns; ++i) {
          if (!t.ColumnIdentity(i) || values.Items(i)->GetNull()) continue;
          largestValues[size_t(i)] =
              std::max<int64_t>(largestValues[size_t(i)], values.Items(i)->GetInteger());
        }
        values.SetRow(nullptr);
        ++count;
      } else if (RepairErrors && rebuildFreeList) {
        SetNextFreeRow(row);
      }
      largestVersion = std::max(largestVersion, row->Version());
      PutRow(row);
      row = nullptr;
      if (!t.CheckProgressInterval(int32_t(int64_t(number) * 100 / last))) cancelled = true;
    }
    // 3. The header's counters.
    if (!cancelled) {
      if (FRowCount != count) {
        report(u"Invalid %s count (%s)", {name, LargeIntToString(FRowCount)});
        if (RepairErrors) SetRowCount(count);
      }
      if (FLastRowID < largestID) {
        report(u"Invalid last %s ID (%s)", {name, LargeIntToString(FLastRowID)});
        if (RepairErrors) SetLastRowID(largestID);
      }
      if (FLastVersion < largestVersion) {
        report(u"Invalid last %s version (%s)", {name, LargeIntToString(FLastVersion)});
        if (RepairErrors) SetLastVersion(largestVersion);
      }
      for (int32_t i = 0; i < columns && i < int32_t(FLastValues.size()); ++i) {
        if (!t.ColumnIdentity(i) || largestValues[size_t(i)] == std::numeric_limits<int64_t>::min())
          continue;
        if (FLastValues[size_t(i)] < largestValues[size_t(i)]) {
          report(u"Invalid last %s identity value (%s)", {name, LargeIntToString(FLastValues[size_t(i)])});
          if (RepairErrors) SetLastValue(i, int32_t(largestValues[size_t(i)]));
        }
      }
    }
  } catch (...) {
    FUncheckedStatus = false;
    values.SetRow(nullptr);
    if (row) PutRow(row);
    t.EndProgress();
    throw;
  }
  FUncheckedStatus = false;
  t.EndProgress();
  return !cancelled;
}
