// The table manager double of the table-file tests, the table-file fuzz
// target and the local-storage benchmarks (no test framework here): a
// TZQBTableFileOwner whose answers are fields, over a column list of its
// own, with quiet session services (no log, no progress, no BLOB values).
// The tests' double (zqblocaltest.h) records what the quiet services drop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace zqblocaltest {

// Stands in for a table manager so that table files can run without a real table. Table files call
// back through the TZQBTableFileOwner overrides, which mostly return public fields that a test may
// set beforehand or change between calls. The file manager and settings are held by reference and
// the column list is its own, so the first two must outlive the double. AddTestColumns is a
// separate step that the constructor leaves to its user, and logging, progress and BLOB calls do
// nothing until a derived double overrides them.
class TTableDouble : public TZQBTableFileOwner {
 public:
  TTableDouble(TZQBFileManager& Files, TZQBEngineManagerSettings& Settings)
      : FFiles(Files), FSettings(Settings), FColumns(Settings.CharacterSet()) {}

  // The columns of the test table: ID Integer, Name VarChar(20), Amount
  // Integer (the identity column), Data BLOB.
  void AddTestColumns() {
    // The order of these calls fixes the positions used elsewhere: Amount lands at 2, which is the
    // default IdentityColumn, and Data at 3.
    FColumns.Add(u"ID", ZQB_DT_INTEGER);
    FColumns.Add(u"Name", ZQB_DT_CHAR, 0, 20);
    FColumns.Add(u"Amount", ZQB_DT_INTEGER);
    FColumns.Add(u"Data", ZQB_DT_BLOB);
    // Layout runs after the last Add, since it has to take in the whole column list; a column
    // added later needs another Layout call.
    FColumns.Layout();
  }

  std::u16string TableName() override { return Name; }
  std::u16string TableTypeName() override { return u"table"; }
  std::u16string InternalName() override { return Name; }
  uint32_t TableCheckSum() override { return CheckSum; }
  bool TableEncrypted() override { return Encrypted; }
  bool SystemObject() override { return System; }
  bool Temporary() override { return IsTemporary; }
  bool SessionTemporary() override { return false; }
  bool Maintenance() override { return false; }
  bool TemporaryMaintenance() override { return false; }
  bool SuppressCreateWarning() override { return SuppressWarning; }
  bool ReadOnly() override { return IsReadOnly; }
  // Writes the same field that ReadOnly returns, so a table file that calls this changes the
  // answer it gets next.
  void SetReadOnly(bool Value) override { IsReadOnly = Value; }
  bool InformationTable() override { return false; }
  bool InRepair() override { return Repairing; }
  bool UpdatingCheckSum() override { return false; }
  TZQBLockStates TableLockState() override { return LockState; }
  // Rounds the columns' row size up to a multiple of 8, so 45 bytes would give 48.
  int32_t RowsetRowSize() override { return RoundUpToMultiple(FColumns.RowsetRowSize(), 8); }
  int32_t MaxRowBufferSize() override { return MaxRowBuffer; }
  int32_t BlobBlockSize() override { return BlobBlock; }
  int32_t MaxBlobBufferSize() override { return MaxBlobBuffer; }
  int32_t PublishBlockSize() override { return PublishBlock; }
  int32_t MaxPublishBufferSize() override { return MaxPublishBuffer; }
  TZQBRowColumns* Columns() override { return &FColumns; }
  bool ColumnIdentity(int32_t Index) override { return Index == IdentityColumn; }
  // With Increment at 5, the row-file test expects 105 as the first value handed out for Amount:
  // the seed 100 plus one step.
  int32_t ColumnSeedValue(int32_t Index) override { return Index == IdentityColumn ? 100 : 0; }
  int32_t ColumnIncrementValue(int32_t Index) override {
    return Index == IdentityColumn ? Increment : 1;
  }
  int32_t ColumnOldPosition(int32_t Index) override { return Index; }
  bool ColumnAlterRestartIdentity(int32_t) override { return false; }
  TZQBEngineManagerSettings& Settings() override { return FSettings; }
  TZQBFileManager& FileManager() override { return FFiles; }
  std::u16string SessionProcessName() override { return ProcessName; }
  int32_t SessionHandle() override { return Handle; }
  std::u16string SessionName() override { return Session; }
  std::u16string DatabaseName() override { return Database; }
  std::u16string DatabasePath() override { return Path; }
  bool DatabaseSessionIsolated() override { return false; }
  void LogEvent(int32_t, int32_t, int32_t, const std::u16string&) override {}
  void LogMessage(const std::u16string&) override {}
  void ReportVerifyStatus(int32_t, const std::u16string&) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  // True lets the operation go on; TTestTable overrides this to answer false and so cancel.
  bool CheckProgressInterval(int32_t) override { return true; }
  TZQBCompressionManager& CompressionManager() override { return Compression; }
  void SetTimeStamp(int64_t) override {}
  // The virtual table manager's check over the table's files (Files).
  bool CheckForChanges(bool) override {
    ++ChangeChecks;
    bool changed = false;
    // Files holds plain pointers that the double does not own, so a file destroyed before a later
    // check must first be taken out, as Forget does. The loop runs on after a change is found, so
    // that each registered file gets its own check.
    for (TZQBTableFileManager* file : Files)
      if (file->CheckForChanges()) changed = true;
    return changed;
  }
  void ReadBlobStream(int32_t, int32_t, TZQBMemoryStream* BlobStream, bool) override {
    BlobStream->SetSize(0);
  }
  // Both reference parameters stay as the caller passed them, so no block number is assigned here.
  void WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t, int32_t&) override {}
  void EvaluateExpr(TZQBRowValues*, TZQBExprToken*, TZQBValue*) override {}

  TZQBFileManager& FFiles;
  TZQBEngineManagerSettings& FSettings;
  zqbtest::TTestColumns FColumns;
  std::u16string Name = u"T1";
  uint32_t CheckSum = 0x12345678;
  // The enciphered row-file test sets this before creating the file, and again on the double that
  // reopens it in the child process.
  bool Encrypted = false;
  bool System = false;
  bool IsTemporary = false;
  bool SuppressWarning = false;
  bool IsReadOnly = false;
  bool Repairing = false;
  TZQBLockStates LockState;
  int32_t MaxRowBuffer = 0;
  int32_t BlobBlock = 512;
  int32_t MaxBlobBuffer = 0;
  int32_t PublishBlock = 512;
  int32_t MaxPublishBuffer = 0;
  int32_t IdentityColumn = 2;  // -1: none
  int32_t Increment = 1;
  std::u16string ProcessName = u"Proc";
  int32_t Handle = 7;
  std::u16string Session = u"Session";
  std::u16string Database = u"DB";
  std::u16string Path;
  TZQBCompressionManager Compression;
  // The files that CheckForChanges asks.
  std::vector<TZQBTableFileManager*> Files;
  // Counts calls to CheckForChanges, not files asked: one call over three files adds 1.
  int32_t ChangeChecks = 0;
};

}  // namespace zqblocaltest
