// TColor: a colour as the 32-bit $00BBGGRR integer that stored settings
// and the framework's constants use (blue in the high byte of the three);
// negative values from $FF000000 on are the system colours, whose low byte
// is the number of a palette role (clHighlight is $FF00000D).
//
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

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clSystemColor = int32_t(0xFF000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;

// The red, green and blue parts of a colour that is not a system colour.
constexpr TColor RGBToColor(int32_t R, int32_t G, int32_t B) { return TColor((B << 16) | (G << 8) | R); }
constexpr int32_t ColorRed(TColor C) { return C & 0xFF; }
constexpr int32_t ColorGreen(TColor C) { return (C >> 8) & 0xFF; }
constexpr int32_t ColorBlue(TColor C) { return (C >> 16) & 0xFF; }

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
