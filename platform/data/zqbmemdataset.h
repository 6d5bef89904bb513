// The in-memory client dataset and its provider. TMemDataSet keeps its rows
// itself, each in the record-buffer form of its fields (BLOB and memo data
// beside them): FieldDefs.Add then CreateDataSet, or a TDataProvider that
// copies the field definitions and the rows of a source dataset (through
// ReadRecords). It navigates, keeps bookmarks, locates, edits, tells each
// row's UpdateStatus and undoes every change since the rows were loaded
// (CancelUpdates). No expression filters, indexes or resolver: only
// OnFilterRecord. See README.md, Client dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/zqbdataset.h"

class TDataProvider : public TComponent {
  ZQB_CLASS(TDataProvider, TComponent)
 public:
  explicit TDataProvider(TComponent* AOwner) : TComponent(AOwner) {}
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value) { FDataSet = Value; }

 private:
  TDataSet* FDataSet = nullptr;
};

class TMemDataSet : public TDataSet {
  ZQB_CLASS(TMemDataSet, TDataSet)
 public:
  explicit TMemDataSet(TComponent* AOwner);
  ~TMemDataSet() override;

  // Opens empty with the field definitions as they are.
  void CreateDataSet();
  // Removes every row (the dataset stays open).
  void EmptyDataSet();
  // Every change since the rows were loaded undone.
  void CancelUpdates();
  TUpdateStatus UpdateStatus();
  // Whether any row was changed, inserted or deleted since the rows were
  // loaded (an edit or insert in progress counts).
  bool HasUpdates();
  TDataProvider* Provider() const { return FProvider; }
  void SetProvider(TDataProvider* Value) { FProvider = Value; }

  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  bool Locate(const std::u16string& KeyFields, const Variant& KeyValues,
              TLocateOptions Options) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int32_t CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;

  // The BLOB data of a field in the active record (the memory BLOB stream).
  std::string& BlobOf(TField* Field);
  // While a provider's rows are copied in.
  bool Loading() const { return FLoadBuffer != nullptr; }

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalDelete() override;
  void ClearCalcFields(TRecordBuffer Buffer) override;

 private:
  struct TRow {
    int32_t Id = 0;
    TUpdateStatus Status = usUnmodified;
    std::vector<uint8_t> Data;        // the data area of a record buffer
    std::vector<std::string> Blobs;   // per field position
  };
  struct TBufferBlobs {
    std::vector<std::string> Blobs;
  };

  TRecordBuffer ActiveRecord();
  int32_t IndexOfId(int32_t Id) const;
  void ReadRow(TRecordBuffer Buffer, int32_t Index);
  void WriteRow(TRecordBuffer Buffer, TRow& Row);
  void LoadFromProvider();
  bool Accepted(TRecordBuffer Buffer);

  TDataProvider* FProvider = nullptr;
  std::vector<std::unique_ptr<TRow>> FRows;
  std::vector<TRow> FOriginal;  // the rows as loaded
  int32_t FNextId = 1;
  int32_t FPos = -1;
  int32_t FDataSize = 0;
  std::vector<int32_t> FOffsets;  // per field position: null byte, then the data
  std::unordered_map<TRecordBuffer, TBufferBlobs> FBlobs;
  TRecordBuffer FOldBuffer = nullptr;
  TRecordBuffer FLoadBuffer = nullptr;  // the buffer a provider load writes
  TRecordBuffer FFilterBuffer = nullptr;  // owned: the probe of Locate
  TRecordBuffer FFilterView = nullptr;    // what dsFilter reads
};
