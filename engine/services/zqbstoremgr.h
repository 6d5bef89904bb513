// The abstract manager of one file store that a session opens, and the store
// directory (TZQBStoreFilesList) that RefreshFiles fills and that a server
// sends to a client. A read or a write is always bracketed: Begin, any number
// of ReadFile / WriteFile calls, then End, or Cancel when anything failed.
//
// Stream form of one TZQBStoreFile (typed memory stream: little-endian
// integers; a string is a 4-byte character count followed by the characters
// in the stream's character set):
//
//   order  field             encoding                         FileType
//   1      FileType          int32                            all
//   2      Name              string                           all
//   3      DatabaseName      string                           1, 2
//   4      DatabasePath      string                           1, 2
//   5      CreatedOn         int64 TimeStamp                  0, 1, 2
//   6      CreatedBy         string                           1, 2
//   7      CompressionLevel  int32                            1, 2
//   8      Size              int64                            0, 1, 2
//   9      ModifiedOn        int64 TimeStamp                  0, 1, 2
//   10     IncludesCatalog   Boolean, 1 byte                  1
//   11     CatalogVersion    Currency, int64 ten-thousandths  1
//   12     NumTables         int32                            1, 2
//   13     Tables            NumTables strings                1, 2
//
// Any other FileType writes FileType and Name only. Description is not part of
// the stream form. The list: NumStoreFiles as int32, then the entries in order
// (an empty list is 00 00 00 00).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"

class TZQBMemoryStream;
enum TZQBLockType : int32_t;

// File types of a store directory entry.
constexpr int32_t ZQB_STORE_FILE_ORDINARY = 0;
constexpr int32_t ZQB_STORE_FILE_BACKUP = 1;
constexpr int32_t ZQB_STORE_FILE_UPDATE = 2;

class TZQBStoreFile : public TZQBBaseObject {
 public:
  TZQBStoreFile() = default;
  TZQBStoreFile(const TZQBStoreFile&) = delete;
  TZQBStoreFile& operator=(const TZQBStoreFile&) = delete;

  // Copies every field, Description and the table names included.
  void Assign(const TZQBStoreFile& FromFile);
  void Save(TZQBMemoryStream& Stream) const;
  // Reads the stream form; fields the entry's type does not carry are left as
  // they were.
  void Load(TZQBMemoryStream& Stream);

  // 0 ordinary file, 1 backup file, 2 update file.
  int32_t FileType() const { return FType; }
  void SetFileType(int32_t Value) { FType = Value; }
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value) { FName = Value; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(const std::u16string& Value) { FDescription = Value; }
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::u16string& Value) { FDatabaseName = Value; }
  const std::u16string& DatabasePath() const { return FDatabasePath; }
  void SetDatabasePath(const std::u16string& Value) { FDatabasePath = Value; }
  int64_t CreatedOn() const { return FCreatedOn; }
  void SetCreatedOn(int64_t Value) { FCreatedOn = Value; }
  const std::u16string& CreatedBy() const { return FCreatedBy; }
  void SetCreatedBy(const std::u16string& Value) { FCreatedBy = Value; }
  int32_t CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(int32_t Value) { FCompressionLevel = Value; }
  int64_t Size() const { return FSize; }
  void SetSize(int64_t Value) { FSize = Value; }
  int64_t ModifiedOn() const { return FModifiedOn; }
  void SetModifiedOn(int64_t Value) { FModifiedOn = Value; }
  bool IncludesCatalog() const { return FIncludesCatalog; }
  void SetIncludesCatalog(bool Value) { FIncludesCatalog = Value; }
  // Currency: ten-thousandths.
  int64_t CatalogVersion() const { return FCatalogVersion; }
  void SetCatalogVersion(int64_t Value) { FCatalogVersion = Value; }
  int32_t NumTables() const { return static_cast<int32_t>(FTables.size()); }
  // Resizes Tables (a negative count empties it).
  void SetNumTables(int32_t Value);
  const TZQBStringsArray& Tables() const { return FTables; }
  const std::u16string& Tables(int32_t Index) const { return FTables[Index]; }
  void SetTables(int32_t Index, const std::u16string& Value) { FTables[Index] = Value; }

 private:
  int32_t FType = ZQB_STORE_FILE_ORDINARY;
  std::u16string FName;
  std::u16string FDescription;
  std::u16string FDatabaseName;
  std::u16string FDatabasePath;
  int64_t FCreatedOn = 0;
  std::u16string FCreatedBy;
  int32_t FCompressionLevel = 0;
  int64_t FSize = 0;
  int64_t FModifiedOn = 0;
  bool FIncludesCatalog = false;
  int64_t FCatalogVersion = 0;
  TZQBStringsArray FTables;
};

class TZQBStoreFilesList : public TZQBBaseObject {
 public:
  TZQBStoreFilesList() = default;
  ~TZQBStoreFilesList() override;
  TZQBStoreFilesList(const TZQBStoreFilesList&) = delete;
  TZQBStoreFilesList& operator=(const TZQBStoreFilesList&) = delete;

  // Appends Value; the list takes ownership.
  void AddStoreFile(std::unique_ptr<TZQBStoreFile> Value);
  void Clear();
  // Clears, then appends a deep copy of each source entry.
  void Assign(const TZQBStoreFilesList& FromFilesList);
  void Save(TZQBMemoryStream& Stream) const;
  // Clears, then one entry per record. A count that the stream cannot hold
  // (negative, or more records than bytes left) reads no entries.
  void Load(TZQBMemoryStream& Stream);

  int32_t NumStoreFiles() const { return static_cast<int32_t>(FStoreFiles.size()); }
  TZQBStoreFile& StoreFiles(int32_t Index) const { return *FStoreFiles[Index]; }

 private:
  std::vector<std::unique_ptr<TZQBStoreFile>> FStoreFiles;
};

class TZQBStoreManager : public TZQBHandleObject {
 public:
  TZQBStoreManager();
  ~TZQBStoreManager() override;

  bool Opened() const { return FOpened; }
  // Files found by the last RefreshFiles.
  TZQBStoreFilesList& FilesList() const { return *FFilesList; }

  virtual void Open(TZQBLockType StoreLockType);
  virtual void Close(bool ForceClose);
  // Replaces FilesList by the store's files that match the mask.
  virtual void RefreshFiles(const std::u16string& FilesToList) = 0;
  // Opens the file for reading; returns its size in bytes.
  virtual int64_t BeginReadFile(const std::u16string& FileToRead) = 0;
  // Reads up to BytesToRead bytes into DestStream at its position; the count
  // read, 0 on failure.
  virtual int32_t ReadFile(TZQBMemoryStream& DestStream, int32_t BytesToRead) = 0;
  virtual void CancelReadFile() = 0;
  virtual void EndReadFile() = 0;
  virtual void BeginWriteFile(const std::u16string& FileToWrite) = 0;
  // Writes BytesToWrite bytes from SourceStream's position; the count written.
  virtual int32_t WriteFile(TZQBMemoryStream& SourceStream, int32_t BytesToWrite) = 0;
  // Abandons the write; the partial file does not remain.
  virtual void CancelWriteFile() = 0;
  virtual void EndWriteFile() = 0;
  virtual void CopyFile(const std::u16string& FileToCopy, const std::u16string& NewFileName) = 0;
  virtual void RenameFile(const std::u16string& FileToRename,
                          const std::u16string& NewFileName) = 0;
  virtual void DeleteFile(const std::u16string& FileToDelete) = 0;

 private:
  bool FOpened = false;
  std::unique_ptr<TZQBStoreFilesList> FFilesList;
};
