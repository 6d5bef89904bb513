// Byte streams (see zqbstreams.h).
#include "platform/core/zqbstreams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/core/zqbsysutils.h"

// Moves bytes between streams and keeps them in a growing memory buffer. The base class works
// through Read, Write and Seek: Size seeks to the end and back, and CopyFrom moves blocks with
// ReadBuffer and WriteBuffer, which turn a short transfer into EConvertError. The memory stream
// uses one FPosition for reading and writing, so text loaded by the TStringStream constructor is
// read from position 0.
int64_t TStream::Size() {
  const int64_t at = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(at, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EConvertError(u"Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EConvertError(u"Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  // Count runs down in the loop, so the total is kept for the result. 150000 bytes go in blocks of
  // 65536, 65536 and 18928; if one fails, the earlier blocks stay written.
  const int64_t result = Count;
  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(std::max<int64_t>(Count, 1), 65536)));
  while (Count > 0) {
    const int32_t n = int32_t(std::min<int64_t>(Count, int64_t(buffer.size())));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    Count -= n;
  }
  return result;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= int64_t(FData.size())) return 0;
  const int64_t n = std::min<int64_t>(Count, int64_t(FData.size()) - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, size_t(n));
  FPosition += n;
  return int32_t(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = FPosition + Count;
  // With 3 bytes held and the position at 5, writing 2 bytes grows the data to 7 and leaves bytes
  // 3 and 4 zero.
  if (end > int64_t(FData.size())) FData.resize(size_t(end), 0);
  std::memcpy(FData.data() + FPosition, Buffer, size_t(Count));
  FPosition = end;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = int64_t(FData.size()); break;
    default: throw EConvertError(u"Invalid stream origin");
  }
  // The base is never negative, so only a positive offset can overflow. Both tests come before the
  // assignment, so a failed seek leaves the position alone.
  if ((Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset) || base + Offset < 0)
    throw EConvertError(u"Invalid stream position");
  FPosition = base + Offset;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EConvertError(u"Invalid stream size");
  FData.resize(size_t(NewSize), 0);
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

TStringStream::TStringStream(const std::u16string& AString) {
  const std::string bytes = ZQBToUtf8(AString);
  FData.assign(bytes.begin(), bytes.end());
}

std::u16string TStringStream::DataString() const {
  return ZQBFromUtf8(std::string(FData.begin(), FData.end()));
}
