// The JPEG picture as its encoded bytes (see zqbgraphics.h).
#include "platform/core/zqbgraphics.h"

#include "platform/core/zqbstreams.h"
#include "platform/core/zqbsysutils.h"

// Reads into a local vector and moves it into FData only after the marker check, so a throw keeps
// the old picture.
void TJPEGImage::LoadFromStream(TStream& Stream) {
  const int64_t left = Stream.Size() - Stream.Position();
  std::vector<uint8_t> data(size_t(left > 0 ? left : 0));
  if (!data.empty()) Stream.ReadBuffer(data.data(), int32_t(data.size()));
  // A single byte is refused by the size test before data[1] is read.
  if (!data.empty() && (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8))
    throw EConvertError(u"JPEG error #53");
  FData = std::move(data);
}

void TJPEGImage::SaveToStream(TStream& Stream) const {
  if (!FData.empty()) Stream.WriteBuffer(FData.data(), int32_t(FData.size()));
}
