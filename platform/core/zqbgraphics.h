// TJPEGImage: a JPEG picture kept as its encoded bytes. The platform draws
// nothing; what the framework does with a picture is store, load and hand
// it on, so the image is its file form: LoadFromStream reads the stream's
// remaining bytes, which must start with the JPEG start-of-image marker
// (FF D8) or be empty, and SaveToStream writes them back unchanged.
//
// Threading: an image is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

class TStream;

class TJPEGImage : public TPersistent {
  ZQB_CLASS(TJPEGImage, TPersistent)
 public:
  // Bytes that are not a JPEG picture raise EConvertError "JPEG error #53"
  // and leave the image as it was.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  bool Empty() const { return FData.empty(); }
  int64_t Size() const { return int64_t(FData.size()); }
  const std::vector<uint8_t>& Data() const { return FData; }

 private:
  std::vector<uint8_t> FData;
};
