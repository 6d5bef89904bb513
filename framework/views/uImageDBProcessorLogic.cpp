// The sizes of the stored versions of a picture (see uImageDBProcessorLogic.h).
#include "framework/views/uImageDBProcessorLogic.h"

#include <algorithm>
#include <cmath>

namespace kvimages {

// Works out the stored sizes by arithmetic alone: the large and medium versions go through
// Limited, which keeps the picture or passes it to ScaledToWidth, while the thumbnail goes there
// directly.
TVersionSize ScaledToWidth(int32_t aWidth, int32_t aHeight, int32_t aToWidth, int32_t aThumbNailWidth) {
  TVersionSize s;
  s.Scaled = true;
  if (aWidth <= 0) return s;
  int32_t w = aToWidth == 0 ? aThumbNailWidth : aToWidth;
  w = std::min(w, aWidth);
  s.Width = w;
  s.Height = int32_t(std::lround(double(w) * double(aHeight) / double(aWidth)));
  return s;
}

namespace {
TVersionSize Limited(int32_t aWidth, int32_t aHeight, int32_t aLimit, int32_t aThumb) {
  if (aWidth <= aLimit && aHeight <= aLimit) return {false, aWidth, aHeight};
  // Only the width is capped. With a limit of 1800, 4000 x 3000 becomes 1800 x 1350, while 1000 x
  // 3000 keeps its size but still counts as Scaled.
  return ScaledToWidth(aWidth, aHeight, std::min(aLimit, aWidth), aThumb);
}
}  // namespace

TVersionSize LargeVersion(int32_t aWidth, int32_t aHeight, int32_t aMaxImageSize) {
  return Limited(aWidth, aHeight, aMaxImageSize, 200);
}
TVersionSize MediumVersion(int32_t aWidth, int32_t aHeight, int32_t aThumbNailWidth) {
  return Limited(aWidth, aHeight, 3 * aThumbNailWidth, aThumbNailWidth);
}
TVersionSize ThumbVersion(int32_t aWidth, int32_t aHeight, int32_t aThumbNailWidth) {
  return ScaledToWidth(aWidth, aHeight, std::min(aThumbNailWidth, aWidth), aThumbNailWidth);
}

}  // namespace kvimages
