// Byte streams. TStream is the abstract stream (Read, Write, Seek from the
// beginning, the current position or the end, Size, Position, CopyFrom).
// TMemoryStream keeps its bytes in memory and grows on write; a seek past
// the end is allowed and a later write fills the gap with zeros.
// TStringStream is a memory stream whose bytes are the UTF-8 form of a text
// (DataString).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
  ZQB_CLASS(TStream, TObject)
 public:
  // Bytes read (0 at the end).
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Bytes written.
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // The new position; an origin outside the three raises EConvertError.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
  // Count bytes of Source from its position (0: from its start to its end);
  // bytes copied. A short read raises EConvertError "Stream read error".
  int64_t CopyFrom(TStream& Source, int64_t Count);
  // Read and Write that must move all Count bytes ("Stream read error",
  // "Stream write error").
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
};

class TMemoryStream : public TStream {
  ZQB_CLASS(TMemoryStream, TStream)
 public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return int64_t(FData.size()); }
  void SetSize(int64_t NewSize) override;
  void Clear();
  const uint8_t* Memory() const { return FData.data(); }

 protected:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

class TStringStream : public TMemoryStream {
  ZQB_CLASS(TStringStream, TMemoryStream)
 public:
  explicit TStringStream(const std::u16string& AString = {});
  // The stream's bytes read as UTF-8.
  std::u16string DataString() const;
};
