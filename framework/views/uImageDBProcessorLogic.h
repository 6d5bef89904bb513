// The sizes of the three stored versions of a picture, without a window:
// only the width is limited and a picture is never enlarged. No Qt.
#pragma once

#include <cstdint>

namespace kvimages {

struct TVersionSize {
  bool Scaled = false;  // False: the picture itself is kept
  int32_t Width = 0, Height = 0;
};

// The size of a picture of aWidth x aHeight scaled to aToWidth (0: the
// thumbnail width), the width lowered to the picture's own: the height is
// the rounded aToWidth x aHeight / aWidth. A picture of width 0 gives 0 x 0.
TVersionSize ScaledToWidth(int32_t aWidth, int32_t aHeight, int32_t aToWidth, int32_t aThumbNailWidth = 200);
// The large, medium and thumbnail versions: the picture itself when both
// sides are within the limit (1800, 3 x thumbnail width), else scaled to
// the width min(limit, width); the thumbnail always scaled.
TVersionSize LargeVersion(int32_t aWidth, int32_t aHeight, int32_t aMaxImageSize = 1800);
TVersionSize MediumVersion(int32_t aWidth, int32_t aHeight, int32_t aThumbNailWidth = 200);
TVersionSize ThumbVersion(int32_t aWidth, int32_t aHeight, int32_t aThumbNailWidth = 200);

}  // namespace kvimages
