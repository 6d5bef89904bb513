// The abstract store manager and the store directory: see zqbstoremgr.h.
#include "engine/services/zqbstoremgr.h"

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqbdbmgr.h"

namespace {

// The least a record of each kind takes in a stream: an int32 and one string
// count for an entry, one string count for a table name.
constexpr int32_t kMinimumEntryBytes = 8;
constexpr int32_t kMinimumStringBytes = 4;

// Selects the types whose entries carry the database names, creator, compression level and table
// names; Save and Load both branch on it, so their layouts stay in step.
bool IsBackupOrUpdate(int32_t FileType) {
  return FileType == ZQB_STORE_FILE_BACKUP || FileType == ZQB_STORE_FILE_UPDATE;
}

}  // namespace

// ---- TZQBStoreFile -------------------------------------------------------------

void TZQBStoreFile::Assign(const TZQBStoreFile& FromFile) {
  if (&FromFile == this) return;
  FType = FromFile.FType;
  FName = FromFile.FName;
  FDescription = FromFile.FDescription;
  FDatabaseName = FromFile.FDatabaseName;
  FDatabasePath = FromFile.FDatabasePath;
  FCreatedOn = FromFile.FCreatedOn;
  FCreatedBy = FromFile.FCreatedBy;
  FCompressionLevel = FromFile.FCompressionLevel;
  FSize = FromFile.FSize;
  FModifiedOn = FromFile.FModifiedOn;
  FIncludesCatalog = FromFile.FIncludesCatalog;
  FCatalogVersion = FromFile.FCatalogVersion;
  FTables = FromFile.FTables;
}

// Names below the new count are kept and added ones start empty: going from 3 to 5 leaves three
// names and two empty strings.
void TZQBStoreFile::SetNumTables(int32_t Value) {
  const size_t count = Value < 0 ? 0 : static_cast<size_t>(Value);
  if (count != FTables.size()) FTables.resize(count);
}

// The fields carry no tags or lengths, so Load must read them in exactly this order and under the
// same type tests.
void TZQBStoreFile::Save(TZQBMemoryStream& Stream) const {
  Stream.WriteInteger(FType);
  Stream.WriteString(FName);
  const bool known = FType == ZQB_STORE_FILE_ORDINARY || IsBackupOrUpdate(FType);
  if (!known) return;
  if (IsBackupOrUpdate(FType)) {
    Stream.WriteString(FDatabaseName);
    Stream.WriteString(FDatabasePath);
  }
  Stream.WriteLargeInt(FCreatedOn);
  if (IsBackupOrUpdate(FType)) {
    Stream.WriteString(FCreatedBy);
    Stream.WriteInteger(FCompressionLevel);
  }
  Stream.WriteLargeInt(FSize);
  Stream.WriteLargeInt(FModifiedOn);
  if (FType == ZQB_STORE_FILE_BACKUP) {
    Stream.WriteBoolean(FIncludesCatalog);
    Stream.WriteCurrency(FCatalogVersion);
  }
  if (IsBackupOrUpdate(FType)) {
    Stream.WriteInteger(NumTables());
    for (const std::u16string& table : FTables) Stream.WriteString(table);
  }
}

void TZQBStoreFile::Load(TZQBMemoryStream& Stream) {
  // The type has to be known first, because it decides which of the later fields are in the
  // stream.
  FType = Stream.ReadInteger();
  Stream.ReadString(FName);
  const bool known = FType == ZQB_STORE_FILE_ORDINARY || IsBackupOrUpdate(FType);
  if (!known) return;
  if (IsBackupOrUpdate(FType)) {
    Stream.ReadString(FDatabaseName);
    Stream.ReadString(FDatabasePath);
  }
  FCreatedOn = Stream.ReadLargeInt();
  if (IsBackupOrUpdate(FType)) {
    Stream.ReadString(FCreatedBy);
    FCompressionLevel = Stream.ReadInteger();
  }
  FSize = Stream.ReadLargeInt();
  FModifiedOn = Stream.ReadLargeInt();
  if (FType == ZQB_STORE_FILE_BACKUP) {
    FIncludesCatalog = Stream.ReadBoolean();
    FCatalogVersion = Stream.ReadCurrency();
  }
  if (IsBackupOrUpdate(FType)) {
    // With 10 bytes left at most 10 / 4 = 2 names can follow, so a count of 3 is taken as 0.
    int32_t count = Stream.ReadInteger();
    // Each name takes at least its count: never size beyond what can follow.
    if (count < 0 || count > Stream.Available() / kMinimumStringBytes) count = 0;
    // Also drops names left from an earlier Load, even when the count is 0.
    SetNumTables(count);
    for (std::u16string& table : FTables) Stream.ReadString(table);
  }
}

// ---- TZQBStoreFilesList -----------------------------------------------------------

TZQBStoreFilesList::~TZQBStoreFilesList() { Clear(); }

// Null is ignored, so every entry in the list is non-null and Assign and Save can dereference
// without a test. When 64 entries fill the capacity, the next one reserves 128.
void TZQBStoreFilesList::AddStoreFile(std::unique_ptr<TZQBStoreFile> Value) {
  if (!Value) return;
  // The capacity grows to the next multiple of 64 entries.
  if (FStoreFiles.size() == FStoreFiles.capacity())
    FStoreFiles.reserve(static_cast<size_t>(RoundUpToMultiple(NumStoreFiles() + 1, 64)));
  FStoreFiles.push_back(std::move(Value));
}

// Destroys the entries, so references obtained from StoreFiles end here; the vector keeps its
// capacity for refilling.
void TZQBStoreFilesList::Clear() { FStoreFiles.clear(); }

void TZQBStoreFilesList::Assign(const TZQBStoreFilesList& FromFilesList) {
  // Without this test, Clear would empty the source before anything was copied.
  if (&FromFilesList == this) return;
  Clear();
  for (const auto& file : FromFilesList.FStoreFiles) {
    auto copy = std::make_unique<TZQBStoreFile>();
    copy->Assign(*file);
    AddStoreFile(std::move(copy));
  }
}

void TZQBStoreFilesList::Save(TZQBMemoryStream& Stream) const {
  Stream.WriteInteger(NumStoreFiles());
  for (const auto& file : FStoreFiles) file->Save(Stream);
}

void TZQBStoreFilesList::Load(TZQBMemoryStream& Stream) {
  Clear();
  const int32_t count = Stream.ReadInteger();
  // An entry of unknown type with an empty name takes 4 + 4 = 8 bytes. With 20 bytes left, 20 / 8
  // = 2, so a count of 3 leaves the list empty.
  if (count < 0 || count > Stream.Available() / kMinimumEntryBytes) return;
  for (int32_t i = 0; i < count; ++i) {
    // A fresh object per record means that fields its type does not carry hold their defaults, not
    // values from the entry before.
    auto file = std::make_unique<TZQBStoreFile>();
    file->Load(Stream);
    AddStoreFile(std::move(file));
  }
}

// ---- TZQBStoreManager ---------------------------------------------------------------

TZQBStoreManager::TZQBStoreManager() : FFilesList(std::make_unique<TZQBStoreFilesList>()) {}

TZQBStoreManager::~TZQBStoreManager() = default;

// Only sets the flag. FOpened is private and changes only here and in Close, so an override must
// call this for Opened() to report true.
void TZQBStoreManager::Open(TZQBLockType /*StoreLockType*/) { FOpened = true; }

void TZQBStoreManager::Close(bool /*ForceClose*/) { FOpened = false; }
