// The BLOB stream of a dataset field: reads and writes the large-object
// data of the field in the engine row of the dataset's active record
// buffer. bmRead refuses writes; bmWrite starts empty (the value null until
// written). See README.md, BLOB streams.
#pragma once

#include <cstdint>

#include "platform/data/zqbdataset.h"

class TZQBDataSet;
class TZQBRowValue;

class TZQBBlobStream : public TStream {
  ZQB_CLASS(TZQBBlobStream, TStream)
 public:
  TZQBBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TZQBBlobStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  // "Field '%s' cannot be modified" for a stream opened with bmRead.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;
  // Cuts the data at the position ("Field '%s' cannot be modified" for bmRead).
  void Truncate();
  bool Modified() const { return FModified; }

 private:
  void CheckWritable();

  TField* FField;
  TZQBDataSet* FDataSet;
  TRecordBuffer FBuffer = nullptr;
  int32_t FFieldNo;
  TBlobStreamMode FCreateMode;
  bool FModified = false;
  TZQBRowValue* FRowValue = nullptr;
};
