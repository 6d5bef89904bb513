// Doubles of the table-file tests: a recording table manager
// (TZQBTableFileOwner, its quiet part in zqblocaldoubles.h) over a small
// column list (ID Integer, Name VarChar(20), Amount Integer identity, Data
// BLOB), a table with index definitions for the index file, a recording
// memory file manager that can fail the n-th write,
// a shared operating-system file manager (row locks at 128,000,000,000 + n),
// a scratch folder, a forked child and helpers to read and patch file bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbmemfilemgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/files/zqblocaldoubles.h"
#include "tests/engine/values/zqbtestcolumns.h"
#include "tests/platform/zqbtestfolder.h"

namespace zqblocaltest {

// One write that reached a file: where, how much, and byte 53 (the Writing
// flag of an unencrypted header) when it was a header write at offset 0.
struct TWriteRecord {
  int64_t Offset = 0;
  int32_t Count = 0;
  int32_t WritingByte = -1;
};

class TRecordingMemoryFileManager;

class TRecordingMemoryFile : public TZQBMemoryFile {
 public:
  TRecordingMemoryFile(TRecordingMemoryFileManager* Owner, const std::u16string& Name,
                       TZQBFileOptions Options);
  using TZQBMemoryFile::Write;
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override;

 private:
  TRecordingMemoryFileManager* FRecorder;
};

class TRecordingMemoryFileManager : public TZQBMemoryFileManager {
 public:
  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override {
    return std::make_unique<TRecordingMemoryFile>(this, FileName, Options);
  }
  int64_t GetMaximumLockedFileSize() override { return MaxLocked; }
  int64_t GetMaximumFileSize() override { return MaxLocked; }

  std::vector<TWriteRecord> Writes;
  int32_t FailWriteNumber = 0;  // 1-based index of a write that comes up short
  int64_t MaxLocked = 2000000000;
};

inline TRecordingMemoryFile::TRecordingMemoryFile(TRecordingMemoryFileManager* Owner,
                                                  const std::u16string& Name,
                                                  TZQBFileOptions Options)
    : TZQBMemoryFile(Owner, Name, Options), FRecorder(Owner) {}

inline int32_t TRecordingMemoryFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  TWriteRecord record;
  record.Offset = Offset;
  record.Count = Count;
  if (Offset == 0 && Count > ZQBTableFileWritingOffset)
    record.WritingByte = static_cast<const uint8_t*>(Buffer)[ZQBTableFileWritingOffset];
  FRecorder->Writes.push_back(record);
  if (FRecorder->FailWriteNumber == int32_t(FRecorder->Writes.size())) return Count / 2;
  return TZQBMemoryFile::Write(Offset, Count, Buffer);
}

// Plain OS files shared between processes, as the engine's OS manager.
class TSharedOSFileManager : public TZQBOSFileManager {
 public:
  TSharedOSFileManager() { Initialize(); }
  bool GetExclusiveFileAccess() override { return false; }
  int64_t GetMaximumLockedFileSize() override { return 128000000000; }
};

// The table manager double over the test table's columns, recording what
// the table files tell their table manager. Several doubles may share one
// file manager: each is one session's table manager.
class TTestTable : public TTableDouble {
 public:
  TTestTable(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings)
      : TTableDouble(Files, Settings) {
    AddTestColumns();
  }

  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode,
                const std::u16string& Description) override {
    Events.push_back({Category, FunctionCode, ErrorCode});
    EventTexts.push_back(Description);
  }
  void LogMessage(const std::u16string& Text) override { Messages.push_back(Text); }
  void ReportVerifyStatus(int32_t Phase, const std::u16string& Detail) override {
    VerifyStatus.push_back(std::to_string(Phase) + " " + zqbpl::Utf16ToUtf8(Detail));
  }
  void StartProgress() override { ++ProgressDepth; }
  void EndProgress() override { --ProgressDepth; }
  // Answers False from the CancelAtCall-th call on (0: never).
  bool CheckProgressInterval(int32_t PercentDone) override {
    Percents.push_back(PercentDone);
    return CancelAtCall == 0 || int32_t(Percents.size()) < CancelAtCall;
  }
  void SetTimeStamp(int64_t Value) override { TimeStamps.push_back(Value); }
  void ReadBlobStream(int32_t, int32_t BlockNumber, TZQBMemoryStream* BlobStream,
                      bool) override {
    const TZQBBytes& data = BlobFile.at(BlockNumber);
    BlobStream->Position(0);
    BlobStream->Write(data.data(), int32_t(data.size()));
  }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, TZQBMemoryStream* BlobStream, int32_t,
                       int32_t& CompressedSize) override {
    if (BlockNumber == 0) BlockNumber = NextBlock++;
    BlobFile[BlockNumber] = TZQBBytes(BlobStream->Memory(), BlobStream->Memory() + BlobStream->Size());
    CompressedSize = BlobStream->Size();
  }

  // Creates (or opens) the row file and registers it for change checks.
  std::unique_ptr<TZQBRowsetManager> CreateRowFile(bool Create = true) {
    auto rows = std::make_unique<TZQBRowsetManager>(this);
    Files.push_back(rows.get());
    if (Create)
      rows->CreateAndOpen();
    else
      rows->Open();
    return rows;
  }
  void Forget(TZQBTableFileManager* File) { std::erase(Files, File); }

  std::vector<std::u16string> Messages;
  std::vector<std::string> VerifyStatus;
  int32_t ProgressDepth = 0;
  std::vector<int32_t> Percents;
  int32_t CancelAtCall = 0;
  std::vector<int64_t> TimeStamps;
  std::vector<std::vector<int32_t>> Events;
  std::vector<std::u16string> EventTexts;
  std::map<int32_t, TZQBBytes> BlobFile;
  int32_t NextBlock = 100;
};

// Index definitions for the index file (TZQBIndexFileOwner): columns of the
// table's column list, each with its collation and direction.
class TTestIndexColumn : public TZQBIndexColumnDefinition {
 public:
  TZQBRowColumn* SourceColumn() const override { return FSource; }
  int32_t Collation() const override { return FCollation; }
  bool Descending() const override { return FDescending; }
  TZQBRowColumn* FSource = nullptr;
  int32_t FCollation = 0;
  bool FDescending = false;
};

class TTestIndex : public TZQBIndexDefinition {
 public:
  std::u16string Name() const override { return FName; }
  int32_t IndexType() const override { return FIndexType; }
  bool UniqueKeys() const override { return FIndexType == ZQBIndexTypePrimaryKey; }
  int32_t IndexColumnCount() const override { return int32_t(FColumns.size()); }
  TZQBIndexColumnDefinition* GetIndexColumn(int32_t Index) const override {
    return FColumns[size_t(Index)].get();
  }
  int32_t TextWordLength() const override { return FTextWordLength; }
  int32_t KeySize() const override { return CalculateIndexKeySize(*this, FCharacterSet); }
  bool RequiresRebuild() const override { return FRequiresRebuild; }
  void SetRequiresRebuild(bool Value) override { FRequiresRebuild = Value; }

  std::u16string FName;
  int32_t FIndexType = ZQBIndexTypeIndex;
  int32_t FTextWordLength = 30;
  int32_t FCharacterSet = 0;
  bool FRequiresRebuild = false;
  std::vector<std::unique_ptr<TTestIndexColumn>> FColumns;
};

// A table with indexes: its index file asks it for the page size, the
// indexes and the row file's last row number.
class TTestIndexTable : public TTestTable, public TZQBIndexFileOwner {
 public:
  using TTestTable::TTestTable;

  int32_t IndexPageSize() override { return PageSize; }
  int32_t MaxIndexBufferSize() override { return MaxIndexBuffer; }
  int32_t IndexCount() override { return int32_t(Indexes.size()); }
  TZQBIndexDefinition* GetIndex(int32_t Index) override {
    return Index >= 0 && Index < IndexCount() ? Indexes[size_t(Index)].get() : nullptr;
  }
  int32_t RowFileLastNumber() override { return LastRowNumber; }

  // Adds a column to the table's columns (laid out again).
  TZQBRowColumn* AddColumn(const std::u16string& Name, int32_t DataType, int32_t SubType = 0,
                           int32_t Length = 0, int32_t Scale = 0, int32_t Collation = 0) {
    zqbtest::TTestColumn& column = FColumns.Add(Name, DataType, SubType, Length, Scale);
    if (Collation != 0) column.FCollation = Collation;
    FColumns.Layout();
    return &column;
  }
  // Adds an index over the columns at Positions (Descending per column,
  // default ascending); each index column takes its column's collation.
  TTestIndex& AddIndex(const std::u16string& Name, int32_t IndexType,
                       const std::vector<int32_t>& Positions,
                       const std::vector<bool>& Descending = {}) {
    auto index = std::make_unique<TTestIndex>();
    index->FName = Name;
    index->FIndexType = IndexType;
    index->FCharacterSet = FSettings.CharacterSet();
    for (size_t i = 0; i < Positions.size(); ++i) {
      auto column = std::make_unique<TTestIndexColumn>();
      column->FSource = FColumns.GetColumn(Positions[i]);
      column->FCollation = column->FSource->Collation();
      column->FDescending = i < Descending.size() && Descending[i];
      index->FColumns.push_back(std::move(column));
    }
    Indexes.push_back(std::move(index));
    return *Indexes.back();
  }

  int32_t PageSize = 4096;
  int32_t MaxIndexBuffer = 65536;
  int32_t LastRowNumber = 1000000;
  std::vector<std::unique_ptr<TTestIndex>> Indexes;
};

// A row to insert: ID, Name and Amount over a buffer of the row size.
class TNewRow {
 public:
  explicit TNewRow(TTestTable& Table) : FValues(Table.FSettings.CharacterSet(), Table.FColumns) {}
  TZQBRowValues* Set(int32_t ID, const std::u16string& Name, int32_t Amount) {
    FValues.Clear();
    FValues.Items(0)->SetAsInteger(ID);
    FValues.Items(1)->SetAsString(Name);
    FValues.Items(2)->SetAsInteger(Amount);
    return &FValues;
  }
  zqbtest::TTestRowValues FValues;
};

inline std::vector<uint8_t> ReadAll(TZQBFileManager& Files, const std::u16string& Name) {
  auto stream = Files.OpenFile(Name, {foLockable});
  std::vector<uint8_t> bytes(size_t(stream->GetSize()));
  stream->Seek(0, orBeginning);
  if (!bytes.empty()) stream->Read(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

inline void Patch(TZQBFileManager& Files, const std::u16string& Name, int64_t Offset,
                  const std::vector<uint8_t>& Bytes) {
  auto stream = Files.OpenFile(Name, {foLockable});
  stream->Seek(Offset, orBeginning);
  stream->Write(Bytes.data(), int32_t(Bytes.size()));
}

inline int32_t Int32At(const std::vector<uint8_t>& Bytes, size_t Offset) {
  int32_t v = 0;
  std::memcpy(&v, Bytes.data() + Offset, 4);
  return v;
}

inline std::vector<uint8_t> Int32Bytes(int32_t Value) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &Value, 4);
  return b;
}

// The engine error code of what Action raises (0: none); Message gets the text.
inline int32_t ErrorCodeOf(const std::function<void()>& Action, std::u16string* Message = nullptr) {
  try {
    Action();
  } catch (const EZQBException& E) {
    if (Message) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

inline std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

class TScratchFolder {
 public:
  TScratchFolder() {
    FPath = std::filesystem::temp_directory_path() /
            ("zqblocal-" + std::to_string(getpid()) + "-" + std::to_string(++Counter()));
    std::filesystem::create_directories(FPath);
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::u16string Path() const { return zqbpl::Utf8ToUtf16(FPath.string()); }

 private:
  static int& Counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path FPath;
};

// A navigator move's result with the row number, BOF and EOF after it.
struct TPosition {
  bool Result;
  int32_t Number;
  bool Bof;
  bool Eof;
  bool operator==(const TPosition&) const = default;
};

inline void PrintTo(const TPosition& P, std::ostream* Out) {
  *Out << "{result " << P.Result << ", row " << P.Number << ", BOF " << P.Bof << ", EOF " << P.Eof
       << "}";
}

}  // namespace zqblocaltest
